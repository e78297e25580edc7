// tool/report: what the command says and how it prints it. report words
// every message (and prints nothing but the two edit refusals below);
// console prints them, the run's two streams and the lines written before
// any run exists; names gives the forms of a name from a disk, to Shift_JIS
// and back; guidance words the hints and refusals that say what to do
// next; charset tells whether the locale and the terminal are UTF-8.
//
// Everything the command says besides the listing, worded in this one
// place, on the walk's thread. Warnings are one line each, of any length,
// built here and written by the Console; any warning makes the exit status
// 2. Names in warnings are given as shown (quoted() of the stored or
// decoded name).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <d88reader/volume.h>
#include <d88reader/image_metadata.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume_check.h>
#include <d88reader/volume_edit.h>

namespace report {

// Usage errors and the open failure, each whole lines for standard error
// (tool::printError).
std::string usage();
std::string unknownOption(const char* option);
std::string missingArgument(const char* option);
std::string unexpectedArgument(const char* option);
std::string badArgument(const char* option, const char* value, const char* wanted);
// Names the option of every mode of the mode table but the default and
// those that refine another (--json).
std::string conflictingModes();
std::string cannotOpen(const char* path, int error, bool utf8);
std::string cannotMakeFolder(const std::string& folder, int error);

// --help, made from the option table, and --version, for standard output
// (tool::printOutput); and the line that says standard output could not
// take them, error saying why.
std::string help();
std::string version();
std::string helpNotWritten(int error);
std::string versionNotWritten(int error);

// Every warning of a run begins "dorvamp: IMAGE: ", IMAGE as given. The
// functions below word what follows, with its line feed; the Console puts
// the prefix in front.
std::string warningPrefix(const std::string& image);

// The log line of an entry: a word for what became of it, the name as
// shown (padded), where the file starts and its size. -t says whether the
// file reads whole. The editing modes log what each edit did.
enum class Logged { kWritten, kKept, kTested, kAdded, kReplaced, kDeleted };
std::string logLine(Logged how, const std::string& name, int32_t track, int32_t r, int32_t size, int32_t readable);

// Why the bytes at a disk's offset are no disk of a D88 image.
std::string headerFault(const d88::HeaderFault& fault);
std::string notD88(const d88::HeaderFault& fault);
// What track 1 of another layout holds, such as "16 sectors of 256 bytes".
std::string trackHolds(const d88::LayoutFault& layout);
std::string notThisVolume(int32_t disk, const std::string& holds);

std::string shortDirectory(int32_t disk, int32_t bytesRead, int32_t entries);
std::string shortFile(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size);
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

// The editing modes. A refusal is one warning line: what refused() is
// given, with "; nothing changed" before its line feed; the image is as it
// was and the exit status is 1.
std::string refused(const std::string& what);
// An edit that was made (or, with dryRun, only said) whose log lines could
// not be written to standard output: one warning line; the status is 2.
std::string editLogNotWritten(bool dryRun);
// The first log line of --create, and the last of --dry-run.
std::string createdLine(const std::string& image);
std::string dryRunLine();
// name: as shown in a warning (quoted()).
std::string badName(const std::string& name, d88::NameProblem problem);
std::string noShiftJis(const std::string& name);
std::string editRefused(int32_t disk, const std::string& name, d88::EditStatus status, int32_t sectorsNeeded,
                        int32_t largestRun);
std::string directoryNotWhole(int32_t disk);
std::string writeProtected(int32_t disk);
std::string chooseDisk(int32_t count);
std::string oneDiskOnly();
std::string nothingToEdit(bool remove);
std::string hostFileUnreadable(const std::string& path, int error);
std::string blankDiskFailed(int error);
// destination: empty for the image itself, else the -o file.
std::string destinationExists(const std::string& destination);
std::string cannotWriteImage(const std::string& destination, int error);

// What a run that ends with status 2 sums up in its last line.
struct Tally {
  int64_t whole = 0;       // files written (read, listed) whole
  int64_t cut = 0;         // files that hold only the bytes read
  int64_t notWritten = 0;  // files left unwritten
  int64_t disksNotRead = 0;  // disks not this volume or whose directory is damaged
  int64_t faults = 0;        // findings of the volume check (-t)
};
enum class Summed { kWritten, kTested, kListed };
std::string summary(Summed what, const Tally& tally);

// The listing's line of a disk whose entries were not all read: what it
// says after the disk's media and write protection, without a line feed.
std::string notThisVolumeMark(const std::string& holds);
std::string shortDirectoryMark(int32_t bytesRead);

// What an edit keeps of the file it replaces, its waits and the temporary
// images that killed edits left. destination: empty for the image itself,
// else the -o file, as for destinationExists().
std::string metadataLost(const std::string& destination, const d88::ImageMetadata& kept,
                         const d88::MetadataLoss& lost);
std::string otherLinks(const std::string& destination, nlink_t others);
// With --force: the other hard links keep the bytes the file had.
std::string otherLinksKeepOldBytes(const std::string& destination, nlink_t others);
std::string notWritable(const std::string& destination, mode_t mode);
// The whole line, "dorvamp: " first: the image waits for the lock.
std::string waitingForEdit(const std::string& image);
// path: the temporary image's, in its folder. stale: no process holds it;
// removed: and this run removed it (a dry run removes none).
std::string leftover(const std::string& path, bool stale, bool removed);

// The flags of the directory's records (R1 and R2 of track 1) that carry
// the deleted mark or a status: "" when neither does. For the listing's
// disk line and the map's, after the free space.
std::string directoryFlags(const d88::SectorMap& map);
// An edit of such a disk (dryRun: one that would be made): one notice.
std::string directoryFlagsKept(int32_t disk, const d88::SectorMap& map, bool dryRun);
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

// What the recognition found on one disk of an image (d88::DiskFinding),
// each a warning line of its own: its entries that lead astray, a size
// field that its tracks or the end of the file overrule, the stretches no
// track covers, and a stretch where no disk begins. fileSize: the image's.
std::string trackDamage(int32_t disk, const std::vector<d88::TrackDamage>& damage);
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

// The editor's names, files and disk edits. Names and paths are given as
// shown in a warning (quoted()).
std::string notOnDisk(int32_t disk, const std::string& name);
std::string standardInputUnnamed();
// The usage error of "-=NAME" before "--", which getopt takes for options.
std::string standardInputAfterDashes();
std::string textHoldsEnd(const std::string& path, int64_t at);
std::string textNoShiftJis(const std::string& path, int64_t at);
std::string renamePairs(const std::string& name);
std::string renameTaken(int32_t disk, const std::string& name);
std::string renameMany(int32_t disk, const std::string& name, int32_t count);
std::string takesNoOperands(const std::string& option, const std::string& operand);
std::string nothingToRename();
std::string diskNameTooLong(const std::string& name);
// Added to a refusal for room when the free sectors would hold the file.
std::string compactionWouldMakeRoom(int32_t freeSectors);
// The log lines of the disk edits. name, newName: as shown, padded.
std::string renameLine(const std::string& name, const std::string& newName);
std::string moveLine(const std::string& name, int32_t track, int32_t r, int32_t size, int32_t fromTrack,
                     int32_t fromR);
std::string compactedLine(int32_t disk, int32_t freeSectors, int32_t largestRun);
std::string labelLine(int32_t disk, const std::string& name);
std::string protectLine(int32_t disk, bool on);
// Extraction and -p with -a -u: a text file whose bytes do not all decode.
std::string textNotShiftJis(int32_t disk, const std::string& name, int64_t at);

// --mount. Usage errors, whole lines for standard error (tool::printError).
std::string mountNeedsFolder();
std::string badMountOption(const std::string& value);
// The mount's log: warnings, each after the image's prefix; names as
// quoted() shows them.
// error: why, or 0 when libfuse has said it on standard error already.
std::string cannotMount(const std::string& folder, int error);
// Why a disk is mounted read-only.
enum class ReadOnlyBecause { kWriteProtected, kDirectory, kDamagedHeader };
std::string mountedReadOnly(int32_t disk, ReadOnlyBecause why);
std::string readShort(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size);
std::string heldNotWritten(int32_t disk, const std::string& name);
std::string imageChanged();
// The image another program left is not one the mount can show (why: the
// reason as worded for the image, a line).
std::string noLongerShown(const std::string& why);
// Of an image whose disks all went.
std::string noDiskRead();
std::string changedBeforeSave(int32_t disk, const std::string& name);
std::string notSaved(int32_t disk, const std::string& name, const std::string& why);

}  // namespace report
