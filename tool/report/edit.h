// The editing modes' words: refusals, the log lines of the edits, what an
// edit keeps of the image file. See report.h.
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
#include <d88reader/volume_rules.h>

#include "report/report.h"

namespace report {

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
// bad: the byte that breaks the rule, for kBadByte.
std::string badName(const std::string& name, d88::NameProblem problem, uint8_t bad);
std::string noShiftJis(const std::string& name);
std::string editRefused(int32_t disk, const std::string& name, d88::EditStatus status, int32_t sectorsNeeded,
                        int32_t largestRun);
std::string directoryNotWhole(int32_t disk);
// A rule of the volume broken (d88/volume_rules.h), as the editor says it
// and the mount logs it; the refusals above are its words. name: for the
// rules of a name, the name as given, as shown in a warning; for those of
// a file, the file's name as shown.
std::string volumeRefused(const d88::VolumeRefusal& refusal, const std::string& name);
std::string writeProtected(int32_t disk);
std::string chooseDisk(int32_t count);
std::string oneDiskOnly();
std::string nothingToEdit(bool remove);
std::string hostFileUnreadable(const std::string& path, int error);
std::string blankDiskFailed(int error);
// destination: empty for the image itself, else the -o file.
std::string destinationExists(const std::string& destination);
std::string cannotWriteImage(const std::string& destination, int error);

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

std::string directoryFlagsKept(int32_t disk, const d88::SectorMap& map, bool dryRun);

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

// The end of a refusal for room or a free entry when more FILEs were
// given: how many fit, in order, and the names (as shown) of the others.
std::string filesThatFit(int32_t fit, const std::vector<std::string>& left);
std::string standardInputTwice(const std::string& first, const std::string& second);
// operand: as shown.
std::string noHostFile(const std::string& operand);
std::string renameHeldTwice(int32_t disk, const std::string& name, const std::vector<int32_t>& slots);

// The end of a refusal for room on a disk whose tracks the end of the
// file cut off: the cause.
std::string roomCutOff(int32_t tracksLost);

// A text file to add that only its text form (-a), of r.size bytes, makes
// too large: its size on the host, and that form's.
std::string grewTooLarge(const d88::VolumeRefusal& r, const std::string& name, int64_t hostSize);

// The end of a refusal of a name: what to give instead (FILE=NAME, or a
// NAME), as shown, in single quotes where a shell needs them.
std::string nameToTry(const std::string& suggestion);

}  // namespace report
