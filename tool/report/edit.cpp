#include "report/edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "names/names.h"
#include "report/guidance.h"
#include "report/read.h"
#include "report/wording.h"

namespace report {

std::string editLogNotWritten(bool dryRun) {
  return std::string("the log of the edit could not be written to standard output; ") +
         (dryRun ? "nothing changed\n" : "the edit was made\n");
}

std::string refused(const std::string& what) {
  std::string line = what;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line + "; nothing changed\n";
}

std::string createdLine(const std::string& image) { return "creating .. " + image + "\n"; }

std::string dryRunLine() { return "dry run: nothing written\n"; }

std::string badName(const std::string& name, d88::NameProblem problem, uint8_t bad) {
  using P = d88::NameProblem;
  std::string why;
  switch (problem) {
    case P::kNone: break;
    case P::kEmpty: why = "no name before the dot"; break;
    case P::kNameTooLong: why = "more than 8 bytes before the dot"; break;
    case P::kExtensionTooLong: why = "more than 3 bytes after the dot"; break;
    case P::kBadByte:
      if (bad == ' ') {
        why = "a space";
      } else if (bad == '.') {
        why = "a second dot (one dot parts the name from its extension)";
      } else if (bad < 0x20 || bad == 0x7F) {
        why = format("a control byte, 0x%02X", static_cast<unsigned>(bad));
      } else {
        why = format("a '%c'", static_cast<char>(bad));
      }
      break;
    case P::kShiftJis:
      why = "bytes above 0x7F that form no Shift_JIS character (-u reads the name as UTF-8)";
      break;
    case P::kDotWithoutExtension: why = "a dot with no extension after it"; break;
  }
  return format("\"%s\": not a name the disk can hold: %s\n", name.c_str(), why.c_str());
}

std::string noShiftJis(const std::string& name) {
  return format("\"%s\": not a name the disk can hold: it has no exact form in Shift_JIS\n", name.c_str());
}

std::string editRefused(int32_t disk, const std::string& name, d88::EditStatus status, int32_t sectorsNeeded,
                        int32_t largestRun) {
  using S = d88::EditStatus;
  std::string why;
  switch (status) {
    case S::kDone: break;
    case S::kNotFound: why = "not on the disk"; break;
    case S::kExists: why = "exists on the disk, and -n keeps it"; break;
    case S::kTooLarge: why = "over 65535 bytes, more than an entry can hold"; break;
    case S::kDirectoryFull: why = "no unused entry: the directory is full"; break;
    case S::kNoRoom:
      why = format("no room: it needs %d sector%s in a row, the largest free run is %d", static_cast<int>(sectorsNeeded),
                   plural(sectorsNeeded), static_cast<int>(largestRun));
      break;
    case S::kRefused: why = "the disk cannot be edited"; break;
  }
  return aboutFile(disk, name, why);
}

std::string volumeRefused(const d88::VolumeRefusal& r, const std::string& name) {
  using R = d88::VolumeRefusal;
  switch (r.rule) {
    case R::kNone: break;
    case R::kNoDisk: return noSuchDisks(r.disk, r.disk, r.disks);
    case R::kOtherDisk: return format("disk %d: the edit is of another disk\n", static_cast<int>(r.disk));
    case R::kDamagedHeader: return findingWarning(r.disk, r.found, r.imageSize);
    case R::kNotThisVolume: return notThisVolume(r.disk, trackHolds(r.layout));
    case R::kDirectoryNotWhole: return directoryNotWhole(r.disk);
    case R::kWriteProtected: return writeProtected(r.disk);
    case R::kNoShiftJis: return noShiftJis(name);
    case R::kNotAscii: return notAsciiWithoutUtf8(name);
    case R::kBadName: return badName(name, r.nameProblem, r.badByte);
    case R::kTooLarge:
      // The size told when it is known: past the limit.
      if (r.size <= r.limit) return editRefused(r.disk, name, d88::EditStatus::kTooLarge, 0, 0);
      return aboutFile(r.disk, name,
                       format("%lld bytes, over the %d an entry can hold", static_cast<long long>(r.size),
                              static_cast<int>(r.limit)));
    case R::kDirectoryFull: return editRefused(r.disk, name, d88::EditStatus::kDirectoryFull, 0, 0);
    case R::kNoRoom: {
      std::string why = editRefused(r.disk, name, d88::EditStatus::kNoRoom, r.needed, r.largestRun);
      if (r.freeSectors < r.needed) return why;
      return why.substr(0, why.size() - 1) + compactionWouldMakeRoom(r.freeSectors);
    }
  }
  return {};
}

std::string directoryNotWhole(int32_t disk) {
  return format("disk %d: the directory cannot be read or written whole\n", static_cast<int>(disk));
}

std::string writeProtected(int32_t disk) {
  return format("disk %d: write-protected; --force edits it all the same\n", static_cast<int>(disk));
}

std::string chooseDisk(int32_t count) {
  return format("the image holds %d disks; choose one with --disk\n", static_cast<int>(count));
}

std::string oneDiskOnly() { return "--disk names more than one disk; an edit takes one\n"; }

std::string nothingToEdit(bool remove) { return remove ? "no NAME to delete\n" : "no FILE to add\n"; }

std::string hostFileUnreadable(const std::string& path, int error) {
  // Only standard input is given as "-" (a file of that name as ./-).
  if (path == "-") return format("standard input cannot be read: %s\n", std::strerror(error));
  return format("%s: cannot be read: %s\n", tool::quoted(path, true).c_str(), std::strerror(error));
}

std::string blankDiskFailed(int error) {
  return format("the blank disk cannot be made: %s\n", std::strerror(error));
}

std::string destinationExists(const std::string& destination) {
  if (destination.empty()) return "exists; --force replaces it\n";
  return format("%s: exists; --force replaces it\n", tool::quoted(destination, true).c_str());
}

std::string cannotWriteImage(const std::string& destination, int error) {
  if (destination.empty()) return format("cannot be written: %s\n", std::strerror(error));
  return format("%s: cannot be written: %s\n", tool::quoted(destination, true).c_str(), std::strerror(error));
}

// What an edit keeps of the file it replaces, its waits and leftovers.

namespace {

std::string aboutDestination(const std::string& destination, const std::string& what) {
  if (destination.empty()) return what;
  return tool::quoted(destination, true) + ": " + what;
}

}  // namespace

std::string metadataLost(const std::string& destination, const d88::ImageMetadata& kept,
                         const d88::MetadataLoss& lost) {
  std::vector<std::string> parts;
  if (lost.owner) parts.push_back(format("its owner (user %lu)", static_cast<unsigned long>(kept.owner)));
  if (lost.group) parts.push_back(format("its group (group %lu)", static_cast<unsigned long>(kept.group)));
  for (const std::string& name : lost.attributes) {
    if (name == "system.posix_acl_access" || name == "system.posix_acl_default") {
      parts.push_back(name == "system.posix_acl_access" ? "its ACL" : "its default ACL");
    } else {
      parts.push_back("its extended attribute " + tool::quoted(name, true));
    }
  }
  return aboutDestination(destination, "the edited image cannot keep " + joined(parts) +
                                           "; --force edits it all the same\n");
}

std::string otherLinks(const std::string& destination, nlink_t others) {
  auto n = static_cast<unsigned long>(others);
  return aboutDestination(destination, format("the file has %lu other hard link%s, which would keep the old bytes; "
                                              "--force edits it all the same\n",
                                              n, plural(static_cast<int64_t>(n))));
}

std::string otherLinksKeepOldBytes(const std::string& destination, nlink_t others) {
  auto n = static_cast<unsigned long>(others);
  return aboutDestination(destination, format("the file's %lu other hard link%s the old bytes\n", n,
                                              n == 1 ? " keeps" : "s keep"));
}

std::string notWritable(const std::string& destination, mode_t mode) {
  return aboutDestination(destination, format("the file is write-protected (mode %04o); --force edits it all the "
                                              "same\n",
                                              static_cast<unsigned>(mode)));
}

std::string waitingForEdit(const std::string& image) {
  return "dorvamp: waiting for another edit of " + tool::quoted(image, true) + "\n";
}

std::string leftover(const std::string& path, bool stale, bool removed) {
  std::string shown = tool::quoted(path, true);
  if (removed) return "removed " + shown + ", a temporary image left by an edit that was killed\n";
  if (stale) return shown + ", a temporary image left by an edit that was killed, would be removed\n";
  return shown + ", a temporary image of an edit still running, is left as it is\n";
}

std::string directoryFlagsKept(int32_t disk, const d88::SectorMap& map, bool dryRun) {
  return format("disk %d: the directory's record %s; only their data %s rewritten\n", static_cast<int>(disk),
                recordFlags(map).c_str(), dryRun ? "would be" : "was");
}

std::string notOnDisk(int32_t disk, const std::string& name) { return aboutFile(disk, name, "not on the disk"); }

std::string standardInputUnnamed() { return "-: standard input needs a name on the disk: give it as -=NAME\n"; }

std::string standardInputAfterDashes() {
  return "dorvamp: -=NAME (standard input, as NAME) is an operand only after --, as in: dorvamp -r IMAGE -- -=NAME\n";
}

std::string textHoldsEnd(const std::string& path, int64_t at) {
  return format("%s: byte %lld is 0x1A, which would end the text on the disk; add it without -a\n",
                tool::quoted(path, true).c_str(), static_cast<long long>(at));
}

std::string textNoShiftJis(const std::string& path, int64_t at) {
  return format("%s: the character at byte %lld has no exact form in Shift_JIS\n", tool::quoted(path, true).c_str(),
                static_cast<long long>(at));
}

std::string renamePairs(const std::string& name) {
  return format("--rename takes OLD NEW in pairs; \"%s\" has no NEW after it\n", name.c_str());
}

std::string renameTaken(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "exists on the disk; a rename replaces no file");
}

std::string renameMany(int32_t disk, const std::string& name, int32_t count) {
  return aboutFile(disk, name, format("selects %d files; a rename takes one", static_cast<int>(count)));
}

std::string takesNoOperands(const std::string& option, const std::string& operand) {
  return format("%s takes no FILE or NAME, and \"%s\" was given\n", option.c_str(), operand.c_str());
}

std::string nothingToRename() { return "no OLD NEW to rename\n"; }

std::string diskNameTooLong(const std::string& name) {
  return format("\"%s\": not a disk name: more than the %d bytes a disk header holds (with -u, in Shift_JIS)\n",
                name.c_str(), d88::kDiskNameSize);
}

std::string compactionWouldMakeRoom(int32_t freeSectors) {
  return format("; the %d free sectors would hold it: --compact makes them one run", static_cast<int>(freeSectors));
}

std::string renameLine(const std::string& name, const std::string& newName) {
  return logWord("renaming") + name + "  to " + newName + "\n";
}

std::string moveLine(const std::string& name, int32_t track, int32_t r, int32_t size, int32_t fromTrack,
                     int32_t fromR) {
  return logWord("moving") + format("%s  trk = %02x sec = %02x size = %5d  from trk = %02x sec = %02x\n", name.c_str(),
                                    static_cast<unsigned>(track), static_cast<unsigned>(r), static_cast<int>(size),
                                    static_cast<unsigned>(fromTrack), static_cast<unsigned>(fromR));
}

std::string compactedLine(int32_t disk, int32_t freeSectors, int32_t largestRun) {
  return logWord("compacted") + format("disk %d: free %d sector%s, largest run %d\n", static_cast<int>(disk),
                                       static_cast<int>(freeSectors), plural(freeSectors),
                                       static_cast<int>(largestRun));
}

std::string labelLine(int32_t disk, const std::string& name) {
  return logWord("naming") + format("disk %d \"%s\"\n", static_cast<int>(disk), name.c_str());
}

std::string protectLine(int32_t disk, bool on) {
  return logWord(on ? "protecting" : "unprotecting") + format("disk %d\n", static_cast<int>(disk));
}


std::string filesThatFit(int32_t fit, const std::vector<std::string>& left) {
  constexpr size_t kNamed = 8;
  std::string names;
  for (size_t i = 0; i < left.size() && i < kNamed; ++i) {
    names += i == 0 ? "" : i + 1 == left.size() ? " and " : ", ";
    names += "\"" + left[i] + "\"";
  }
  if (left.size() > kNamed) names += format(" and %zu more", left.size() - kNamed);
  auto total = static_cast<int64_t>(fit) + static_cast<int64_t>(left.size());
  return format("; %d of the %lld files would fit, not %s\n", static_cast<int>(fit), static_cast<long long>(total),
                names.c_str());
}

std::string standardInputTwice(const std::string& first, const std::string& second) {
  return format("standard input is given twice, as %s and %s; it can be read only once\n",
                tool::quoted(first, true).c_str(), tool::quoted(second, true).c_str());
}

std::string noHostFile(const std::string& operand) {
  return format("\"%s\": FILE=NAME needs a FILE before the '='\n", operand.c_str());
}

std::string renameHeldTwice(int32_t disk, const std::string& name, const std::vector<int32_t>& slots) {
  std::string listed;
  for (size_t i = 0; i < slots.size(); ++i) {
    listed += i == 0 ? "" : i + 1 == slots.size() ? " and " : ", ";
    listed += format("%d", static_cast<int>(slots[i]));
  }
  return aboutFile(disk, name,
                   format("held by %zu entries (slots %s), and a rename would leave the others under the name; "
                          "-r FILE=%s replaces the first and drops the others, --delete deletes them all",
                          slots.size(), listed.c_str(), shellWord(name).c_str()));
}

std::string roomCutOff(int32_t tracksLost) {
  return format("; the image is cut short, which cuts off %d track%s of the disk and %s sectors\n",
                static_cast<int>(tracksLost), plural(tracksLost), tracksLost == 1 ? "its" : "their");
}

std::string grewTooLarge(const d88::VolumeRefusal& r, const std::string& name, int64_t hostSize) {
  return aboutFile(r.disk, name,
                   format("%lld bytes, %lld in text form (-a: each LF as CR LF, and a 0x1A at the end), over the "
                          "%d an entry can hold; without -a it goes as it is",
                          static_cast<long long>(hostSize), static_cast<long long>(r.size), static_cast<int>(r.limit)));
}

std::string nameToTry(const std::string& suggestion) { return "; try " + shellWord(suggestion) + "\n"; }

}  // namespace report
