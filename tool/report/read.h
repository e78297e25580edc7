// The reading modes' words: the warnings of an extraction, -t, -l,
// --json, -p and --map, the line that sums up a run, the listing's marks
// and the volume check's findings. See report.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <d88reader/volume.h>
#include <d88reader/image_metadata.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume_check.h>
#include <d88reader/volume_edit.h>

#include "report/report.h"

namespace report {

// What track 1 of another layout holds, such as "16 sectors of 256 bytes".
std::string trackHolds(const d88::LayoutFault& layout);
std::string notThisVolume(int32_t disk, const std::string& holds);

std::string shortDirectory(int32_t disk, int32_t bytesRead, int32_t entries);
std::string shortFile(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size);
// With --fill-holes: the byte ranges of a file written with zeros in place
// of the sectors that could not be read whole.
std::string filledFile(int32_t disk, const std::string& name, const std::vector<std::pair<int32_t, int32_t>>& holes,
                       int32_t size);
std::string reservedName(int32_t disk, const std::string& name);
std::string blankName(int32_t disk, int32_t size);
std::string wouldOverwriteImage(int32_t disk, const std::string& name);
std::string folderInTheWay(int32_t disk, const std::string& name);
std::string cannotCreate(int32_t disk, const std::string& name, int error);
std::string cannotWriteNew(int32_t disk, const std::string& name, int error);
std::string cannotReplace(int32_t disk, const std::string& name, int error);
std::string replacesEarlier(int32_t disk, const std::string& name, int32_t earlierDisk);
std::string diskFolderFailed(int32_t disk, const std::string& folder, int error);
std::string noSuchDisks(int32_t first, int32_t last, int32_t count);
// isFile: the pattern names an existing file, most likely a second image.
std::string notFound(const std::string& pattern, bool isFile);
// reason: why no disk was read from offset on (headerFault(), or below).
std::string imageGoesOn(int32_t lastDisk, int64_t offset, int64_t bytes, const std::string& reason);
std::string tooManyDisks();
std::string pastTheOffsetRange();
std::string logNotWritten(bool listing);
std::string dataNotWritten(int error);

// What a run that ends with status 2 sums up in its last line.
struct Tally {
  int64_t whole = 0;       // files written (read, listed) whole
  int64_t cut = 0;         // files that hold only the bytes read
  int64_t notWritten = 0;  // files left unwritten
  int64_t disksNotRead = 0;  // disks not this volume, damaged, or lost past the last one read
  int64_t faults = 0;        // findings of the volume check (-t)
};
enum class Summed { kWritten, kTested, kListed };
std::string summary(Summed what, const Tally& tally);

// The listing's line of a disk whose entries were not all read: what it
// says after the disk's media and write protection, without a line feed.
std::string notThisVolumeMark(const std::string& holds);
std::string shortDirectoryMark(int32_t bytesRead);

// The flags of the directory's records (R1 and R2 of track 1) that carry
// the deleted mark or a status: "" when neither does. For the listing's
// disk line and the map's, after the free space.
std::string directoryFlags(const d88::SectorMap& map);
// An edit of such a disk (dryRun: one that would be made): one notice.
// Why a sector cannot be written, as the map's legend and the JSON say it.
std::string badSector(d88::BadSector why);

}  // namespace report

// The volume check of -t. A finding about an entry is a warning naming it
// (and, for a pair, the other entry as shown in a warning); the size is
// the entry's, tracks the disk's track indexes, for the findings past the
// disk. Sectors are named by track index and R, in hexadecimal as in the
// log line: "trk 02 sec 05, trk 03 sec 01-02".
namespace report {

struct FaultContext {
  std::string other;
  int32_t size = 0;
  int32_t tracks = 0;
};
std::string volumeFault(int32_t disk, const std::string& name, const d88::Finding& finding,
                        const FaultContext& context);
// -t, in place of a "starts past the disk" and a file read short each: the
// files (as warnings name them) that start in the tracks that the image's
// end cut off the disk, which holds tracks of them.
std::string startsInCut(int32_t disk, int32_t tracks, const std::vector<std::string>& names);

// What the recognition found on one disk of an image (d88::DiskFinding),
// each a warning line of its own: its entries that lead astray, a size
// field that its tracks or the end of the file overrule, the stretches no
// track covers, and a stretch where no disk begins. fileSize: the image's.
std::string trackDamage(int32_t disk, const d88::DiskFinding& found);
std::string diskBoundary(int32_t disk, const d88::DiskFinding& found, int64_t fileSize);
std::string unreadBytes(int32_t disk, const std::vector<std::pair<int64_t, int64_t>>& unread);
std::string noDiskThere(int32_t disk, const d88::DiskFinding& found);
// Those that apply to the disk, in that order; none for a sound disk.
std::vector<std::string> findingWarnings(int32_t disk, const d88::DiskFinding& found, int64_t fileSize);
// The first of them; empty when none applies.
std::string findingWarning(int32_t disk, const d88::DiskFinding& found, int64_t fileSize);
// What the image holds past the last disk recognised, and why it is no
// disk; empty when the image ends there.
std::string imageEnd(const d88::Recognition& recognition, int64_t imageSize);

}  // namespace report

namespace report {

// Extraction and -p with -a -u: a text file whose bytes do not all decode.
std::string textNotShiftJis(int32_t disk, const std::string& name, int64_t at);

// -a of a file whose bytes are not text: at, the offset of the first byte
// that is not, in bytes, the file as read. A note: the file is written as
// stored.
std::string notText(int32_t disk, const std::string& name, int64_t at, const uint8_t* bytes);

// -t's last line, on standard output, when every file read whole and the
// volume holds no fault.
std::string testVerdict(const std::string& image, int64_t whole);

}  // namespace report
