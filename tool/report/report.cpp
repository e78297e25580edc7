#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cli/table.h"
#include "report/charset.h"
#include "report/guidance.h"
#include "report/names.h"

namespace report {

namespace {

// printf into a string of whatever length the text takes.
[[gnu::format(printf, 1, 2)]] std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string aboutFile(int32_t disk, const std::string& name, const std::string& what) {
  return format("disk %d: \"%s\": %s\n", static_cast<int>(disk), name.c_str(), what.c_str());
}

const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

// "The file cannot be opened." in Shift_JIS, whatever the host's own
// character set.
constexpr char kCannotOpen[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.";

}  // namespace

// The first line as it has always been, for scripts that read it; then the
// two forms, which show that the image is not optional.
std::string usage() {
  return "Usage: dorvamp [d88file]\n"
         "Reading: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
         "Editing: dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
         "Mounting: dorvamp --mount [OPTION]... IMAGE DIR\n"
         "Try 'dorvamp --help' for more information.\n";
}

std::string unknownOption(const char* option) {
  return format("dorvamp: unknown option '%s'; try 'dorvamp --help'\n", tool::quoted(option, true).c_str());
}

std::string missingArgument(const char* option) {
  return format("dorvamp: option '%s' needs an argument; try 'dorvamp --help'\n", option);
}

std::string unexpectedArgument(const char* option) {
  return format("dorvamp: option '%s' takes no argument; try 'dorvamp --help'\n", option);
}

std::string badArgument(const char* option, const char* value, const char* wanted) {
  return format("dorvamp: %s: '%s' is not %s\n", option, tool::quoted(value, true).c_str(), wanted);
}

std::string conflictingModes() {
  std::vector<std::string> names;
  for (const tool::ModeRow& mode : tool::modeRows()) {
    if (mode.option == nullptr || mode.refines != mode.mode) continue;
    const tool::OptionRow* row = tool::findOption(mode.option);
    names.push_back(row->letter != 0 ? std::string("-") + row->letter : std::string("--") + row->name);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return "dorvamp: " + list + " exclude one another; try 'dorvamp --help'\n";
}

// The fixed line in Shift_JIS where a script may read it; in UTF-8 with -u
// and on a terminal that shows UTF-8, where Shift_JIS would be garbled.
// Either way the image and the reason follow.
std::string cannotOpen(const char* path, int error, bool utf8) {
  std::string fixed = kCannotOpen;
  if (utf8 || utf8Terminal()) fixed = tool::Decoder().decode(kCannotOpen);
  return fixed + "\n" +
         format("dorvamp: %s: %s\n", tool::quoted(path, true).c_str(),
                error != 0 ? std::strerror(error) : "not a regular file");
}

std::string cannotMakeFolder(const std::string& folder, int error) {
  return format("dorvamp: %s: the folder cannot be made: %s\n", tool::quoted(folder, true).c_str(),
                std::strerror(error));
}

namespace {

constexpr char kHelpTop[] =
    "Usage: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
    "  or:  dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
    "  or:  dorvamp --rename [OPTION]... IMAGE OLD NEW...\n"
    "  or:  dorvamp --label=NAME|--protect|--unprotect|--compact [OPTION]... IMAGE\n"
    "  or:  dorvamp --mount [OPTION]... IMAGE DIR\n"
    "Unpack the files of every disk of a D88 floppy-disk image, or put files back.\n"
    "With PATTERNs (shell wildcards, letters of either case), only the files\n"
    "whose names match one of them.\n";

// The heading of each section of --help, in the order of HelpSection.
constexpr const char* kHelpHeadings[] = {
    "Modes (the default writes the files and logs one line for each):\n",
    ("Editing (one disk, --disk=N when the image holds more; all or nothing: the image\n"
     "is replaced whole by rename, or left as it was):\n"),
    "Selection and output:\n",
    "",
};

constexpr char kHelpEnd[] =
    "Exit status: 0 when every selected file was saved (or read, or listed) whole,\n"
    "1 for a wrong command line or an image that cannot be opened, 2 when the image\n"
    "was read to the end but something could not be saved; each such thing has a\n"
    "warning on standard error. An edit ends 0 when made, 1 when refused for any\n"
    "reason (also a file that is not a D88 image), 2 when made but its log could\n"
    "not be written.\n";

// The help lines begin in this column; an option's column is padded to it.
constexpr size_t kHelpColumn = 25;

// An option's lines in --help: "  -d, --directory=DIR", padded, then its
// help, each further line of it indented to the same column.
std::string helpLines(const tool::OptionRow& row) {
  std::string line = row.letter != 0 ? format("  -%c, --%s", row.letter, row.name) : format("      --%s", row.name);
  if (row.argument != nullptr) line += format("=%s", row.argument);
  line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
  for (const char* p = row.help; *p != 0; ++p) {
    line += *p;
    if (*p == '\n') line.append(kHelpColumn, ' ');
  }
  return line + "\n";
}

std::string notWritten(const char* what, int error) {
  return format("dorvamp: the %s could not be written to standard output: %s\n", what, std::strerror(error));
}

}  // namespace

std::string help() {
  std::string text = kHelpTop;
  for (size_t section = 0; section < std::size(kHelpHeadings); ++section) {
    text += "\n";
    text += kHelpHeadings[section];
    for (const tool::OptionRow& row : tool::optionRows()) {
      if (static_cast<size_t>(row.section) == section) text += helpLines(row);
    }
  }
  return text + "\n" + optionsByMode() + "\n" + kHelpEnd;
}

std::string version() { return "dorvamp " DORVAMP_VERSION "\n"; }

std::string helpNotWritten(int error) { return notWritten("help", error); }

std::string versionNotWritten(int error) { return notWritten("version", error); }

std::string warningPrefix(const std::string& image) { return "dorvamp: " + tool::quoted(image, true) + ": "; }

std::string logLine(Logged how, const std::string& name, int32_t track, int32_t r, int32_t size, int32_t readable) {
  static const char* const words[] = {"cutting", "keeping", "testing", "adding", "replacing", "deleting"};
  // The word and dots fill 11 columns, so that the names line up.
  std::string word = words[static_cast<int>(how)];
  word += ' ';
  word.append(word.size() < 11 ? 11 - word.size() : 1, '.');
  std::string line = format("%s %s  trk = %02x sec = %02x size = %5d", word.c_str(), name.c_str(),
                            static_cast<unsigned>(track), static_cast<unsigned>(r), static_cast<int>(size));
  if (how == Logged::kTested) {
    line += readable < size ? format("  incomplete: %d read", static_cast<int>(readable)) : std::string("  whole");
  }
  return line + "\n";
}

namespace {

// What a track table leads to, for a header that begins no disk.
std::string tableFault(const d88::HeaderFault& f) {
  std::string astray;
  auto add = [&](int32_t count, const char* where) {
    if (count == 0) return;
    astray += astray.empty() ? "" : ", ";
    astray += format("%d point%s %s", static_cast<int>(count), count == 1 ? "s" : "", where);
  };
  add(f.intoHeader, "into the header");
  add(f.pastFile, "past the end of the file");
  add(f.noRecord, "at no sector record");
  if (f.tracks == 0) return "no entry of its track table leads to a track: " + astray;
  return format("only %d entr%s of its track table lead%s to a track: ", static_cast<int>(f.tracks),
                f.tracks == 1 ? "y" : "ies", f.tracks == 1 ? "s" : "") +
         astray;
}

}  // namespace

std::string headerFault(const d88::HeaderFault& fault) {
  switch (fault.kind) {
    case d88::HeaderFault::kNone: break;
    case d88::HeaderFault::kShort:
      return format("%lld byte%s, fewer than the 688 of a disk header", static_cast<long long>(fault.value),
                    plural(fault.value));
    case d88::HeaderFault::kSize:
      return format("its disk size field is %lld, less than its own 688-byte header",
                    static_cast<long long>(fault.value));
    case d88::HeaderFault::kNoTrack:
    case d88::HeaderFault::kDamagedTable: return tableFault(fault);
    case d88::HeaderFault::kNothingAtHeaderEnd:
      return format("no sector record begins where its header ends, at %lld", static_cast<long long>(fault.value));
    case d88::HeaderFault::kNoWholeTrack: return "none of its first tracks holds the sectors it counts";
  }
  return {};
}

std::string notD88(const d88::HeaderFault& fault) { return "not a D88 image (" + headerFault(fault) + ")\n"; }

std::string trackHolds(const d88::LayoutFault& layout) {
  int32_t records = layout.records;
  if (records == 0) return "no sector";
  std::string count = format("%s%d sector%s", layout.more ? "more than " : "", static_cast<int>(records),
                             plural(layout.more ? 2 : records));
  if (layout.smallest == layout.largest) return count + format(" of %lld bytes", static_cast<long long>(layout.smallest));
  return count + format(" of %lld to %lld bytes", static_cast<long long>(layout.smallest),
                        static_cast<long long>(layout.largest));
}

std::string notThisVolume(int32_t disk, const std::string& holds) {
  return format("disk %d: %s\n", static_cast<int>(disk), notThisVolumeMark(holds).c_str());
}

std::string shortDirectory(int32_t disk, int32_t bytesRead, int32_t entries) {
  return format(
      "disk %d: directory damaged: only %d of 2048 bytes could be read, so only %d of its 128 entries were "
      "examined\n",
      static_cast<int>(disk), static_cast<int>(bytesRead), static_cast<int>(entries));
}

std::string shortFile(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size) {
  return aboutFile(disk, name,
                   format("only %d of %d bytes could be read; the file holds those and is incomplete",
                          static_cast<int>(bytesRead), static_cast<int>(size)));
}

std::string reservedName(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "this name cannot be given to a file; not written");
}

std::string blankName(int32_t disk, int32_t size) {
  return aboutFile(disk, "", format("a blank name cannot be given to a file; its %d byte%s not written",
                                    static_cast<int>(size), size == 1 ? " is" : "s are"));
}

std::string wouldOverwriteImage(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "this is the image being read; not overwritten");
}

std::string folderInTheWay(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "a folder of this name is in the way; kept, and the file not written");
}

std::string cannotCreate(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s", std::strerror(error)));
}

std::string cannotWriteNew(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s; the part written was removed", std::strerror(error)));
}

std::string cannotReplace(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s; the earlier file was kept", std::strerror(error)));
}

std::string replacesEarlier(int32_t disk, const std::string& name, int32_t earlierDisk) {
  std::string what = format("replaces the file of that name written from disk %d", static_cast<int>(earlierDisk));
  if (earlierDisk != disk) what += " (-D keeps each disk's files apart)";
  return aboutFile(disk, name, what);
}

std::string diskFolderFailed(int32_t disk, const std::string& folder, int error) {
  return format("disk %d: the folder %s cannot be made: %s; none of its files is written\n", static_cast<int>(disk),
                tool::quoted(folder, true).c_str(), std::strerror(error));
}

std::string noSuchDisks(int32_t first, int32_t last, int32_t count) {
  std::string which = first == last ? format("disk %d", static_cast<int>(first))
                                    : format("disks %d-%d", static_cast<int>(first), static_cast<int>(last));
  return format("%s: not in the image, which holds %d disk%s\n", which.c_str(), static_cast<int>(count),
                plural(count));
}

std::string notFound(const std::string& pattern, bool isFile) {
  return format("%s: not found in the image%s\n", tool::quoted(pattern, true).c_str(),
                isFile ? "; it names a file, but one image is taken per run and the words after it are patterns"
                       : "");
}

std::string imageGoesOn(int32_t lastDisk, int64_t offset, int64_t bytes, const std::string& reason) {
  return format("the image goes on past disk %d, the last one read: %lld bytes from offset %lld on were not read "
                "(%s)\n",
                static_cast<int>(lastDisk), static_cast<long long>(bytes), static_cast<long long>(offset),
                reason.c_str());
}

std::string tooManyDisks() { return "no more than 64 disks are read"; }

std::string pastTheOffsetRange() { return "no disk that starts 2 GiB or more into the file is read"; }

std::string logNotWritten(bool listing) {
  return listing ? "the listing could not be written to standard output\n"
                 : "the list of extracted files could not be written to standard output\n";
}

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

std::string badName(const std::string& name, d88::NameProblem problem) {
  using P = d88::NameProblem;
  const char* why = "";
  switch (problem) {
    case P::kNone: break;
    case P::kEmpty: why = "no name before the dot"; break;
    case P::kNameTooLong: why = "more than 8 bytes before the dot"; break;
    case P::kExtensionTooLong: why = "more than 3 bytes after the dot"; break;
    case P::kBadByte: why = "a space, control byte, '/', '\\', ':' or second dot"; break;
    case P::kShiftJis:
      why = "bytes above 0x7F that form no Shift_JIS character (-u reads the name as UTF-8)";
      break;
    case P::kDotWithoutExtension: why = "a dot with no extension after it"; break;
  }
  return format("\"%s\": not a name the disk can hold: %s\n", name.c_str(), why);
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

std::string summary(Summed what, const Tally& tally) {
  std::string files;
  auto n = [](int64_t v) { return static_cast<long long>(v); };
  switch (what) {
    case Summed::kWritten:
      files = format("%lld file%s written whole, %lld cut short, %lld not written", n(tally.whole),
                     plural(tally.whole), n(tally.cut), n(tally.notWritten));
      break;
    case Summed::kTested:
      files = format("%lld file%s read whole, %lld cut short, %lld that could not be written", n(tally.whole),
                     plural(tally.whole), n(tally.cut), n(tally.notWritten));
      break;
    case Summed::kListed:
      files = format("%lld file%s listed whole, %lld incomplete", n(tally.whole), plural(tally.whole), n(tally.cut));
      break;
  }
  files += format("; %lld disk%s not read whole", n(tally.disksNotRead), plural(tally.disksNotRead));
  if (what == Summed::kTested) files += format("; %lld volume fault%s", n(tally.faults), plural(tally.faults));
  return files + "\n";
}

std::string dataNotWritten(int error) {
  return format("the files' bytes could not be written to standard output: %s\n", std::strerror(error));
}

// The listing's line of a disk whose entries were not all read.

std::string notThisVolumeMark(const std::string& holds) { return "not this volume: track 1 holds " + holds; }

std::string shortDirectoryMark(int32_t bytesRead) {
  return format("directory damaged: only %d of 2048 bytes read", static_cast<int>(bytesRead));
}

// What an edit keeps of the file it replaces, its waits and leftovers.

namespace {

std::string aboutDestination(const std::string& destination, const std::string& what) {
  if (destination.empty()) return what;
  return tool::quoted(destination, true) + ": " + what;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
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

// The directory's record flags and the bad sectors of a map.

namespace {

// "R1 carries the deleted mark and R2 status 0xa0": the flags of the directory's
// records that carry any.
std::string recordFlags(const d88::SectorMap& map) {
  std::vector<std::string> records;
  for (int32_t s = d88::Layout::kDirectorySector; s <= d88::Layout::kDirectorySector + 1; ++s) {
    std::vector<std::string> flags;
    if (map.deleted(s)) flags.push_back("the deleted mark");
    if (map.status(s) != 0) flags.push_back(format("status 0x%02x", map.status(s)));
    if (flags.empty()) continue;
    records.push_back(format("R%d %s", static_cast<int>(s - 4), records.empty() ? "carries " : "") + joined(flags));
  }
  return joined(records);
}

}  // namespace

std::string directoryFlags(const d88::SectorMap& map) {
  std::string flags = recordFlags(map);
  return flags.empty() ? "" : "directory record " + flags;
}

std::string directoryFlagsKept(int32_t disk, const d88::SectorMap& map, bool dryRun) {
  return format("disk %d: the directory's record %s; only their data %s rewritten\n", static_cast<int>(disk),
                recordFlags(map).c_str(), dryRun ? "would be" : "was");
}

std::string badSector(d88::BadSector why) {
  using B = d88::BadSector;
  switch (why) {
    case B::kNone: break;
    case B::kMissing: return "missing";
    case B::kShort: return "not whole";
    case B::kOtherSize: return "a record longer than 1024 bytes";
    case B::kOutsideDisk: return "a record outside the disk";
    case B::kFlagged: return "a record marked deleted or with a status";
    case B::kHeaderInside: return "bytes a track's walk reads as a header";
  }
  return "bad";
}

}  // namespace report

// The volume check.
namespace report {

namespace {

std::string place(int32_t sector) {
  return format("trk %02x sec %02x", static_cast<unsigned>(sector / 5), static_cast<unsigned>(sector % 5 + 1));
}

std::string sectorList(const std::vector<int32_t>& sectors) {
  // Runs within a track as "trk 02 sec 01-03".
  std::string out;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1 && sectors[j + 1] / 5 == sectors[i] / 5) ++j;
    if (!out.empty()) out += ", ";
    out += place(sectors[i]);
    if (j > i) out += format("-%02x", static_cast<unsigned>(sectors[j] % 5 + 1));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string volumeFault(int32_t disk, const std::string& name, const d88::Finding& finding,
                        const FaultContext& context) {
  using K = d88::Finding::Kind;
  const std::vector<int32_t>& sectors = finding.sectors;
  int32_t first = sectors.empty() ? 0 : sectors.front();
  std::string what;
  switch (finding.kind) {
    case K::kShares:
      what = format("shares %s with \"%s\" in slot %d", sectorList(sectors).c_str(), context.other.c_str(),
                    static_cast<int>(finding.other));
      break;
    case K::kOnDirectory:
      what = format("claims %s, which hold%s the directory", sectorList(sectors).c_str(),
                    sectors.size() == 1 ? "s" : "");
      break;
    case K::kStartsPastDisk:
      what = format("starts at %s, past the disk, whose last track is %02x", place(first).c_str(),
                    static_cast<unsigned>(context.tracks - 1));
      break;
    case K::kRunsPastDisk:
      what = format("its %d bytes need %d sectors from %s, and the disk ends at %s", static_cast<int>(context.size),
                    static_cast<int>((context.size + 1023) / 1024), place(first).c_str(),
                    place(context.tracks * 5 - 1).c_str());
      break;
    case K::kNotWhole:
      what = "claims sectors that the disk does not hold whole: " + sectorList(sectors);
      break;
    case K::kBad: what = "claims bad sectors: " + sectorList(sectors); break;
    case K::kNameAgain:
      what = format("the directory holds this name again in slot %d", static_cast<int>(finding.other));
      break;
    case K::kNameHidden:
    case K::kExtensionHidden:
      what = format("its %s field \"%s\" goes on after a space or zero byte; the name shown leaves that out",
                    finding.kind == K::kNameHidden ? "name" : "extension", tool::quoted(finding.text, false).c_str());
      break;
  }
  return aboutFile(disk, name, what);
}

// What the recognition found on a disk.

std::string trackDamage(int32_t disk, const std::vector<d88::TrackDamage>& damage) {
  // A table of random bytes would fill a screen: the first few are named.
  constexpr size_t kNamed = 4;
  std::string list;
  for (size_t i = 0; i < damage.size(); ++i) {
    const d88::TrackDamage& d = damage[i];
    if (i == kNamed) {
      list += format("; %zu more entries", damage.size() - kNamed);
      break;
    }
    const char* where = "";
    switch (d.kind) {
      case d88::TrackDamage::kIntoHeader: where = "points into the header"; break;
      case d88::TrackDamage::kPastFile: where = "points past the end of the file"; break;
      case d88::TrackDamage::kNoRecord: where = "points at no sector record"; break;
      case d88::TrackDamage::kInsideTrack: where = "points inside another track"; break;
      case d88::TrackDamage::kPastDisk: where = "points past the end of the disk"; break;
    }
    list += list.empty() ? "" : "; ";
    list += format("track %d's entry, %lu, %s", static_cast<int>(d.track), static_cast<unsigned long>(d.value), where);
  }
  return format("disk %d: its track table is damaged: %s; %s not read\n", static_cast<int>(disk), list.c_str(),
                damage.size() == 1 ? "that track is" : "those tracks are");
}

std::string diskBoundary(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  auto n = [](int64_t v) { return static_cast<long long>(v); };
  if (found.boundary == d88::DiskFinding::kCutShort) {
    return format("disk %d: its size field says %llu bytes, but the file holds only %lld from its start: the "
                  "image is cut short\n",
                  static_cast<int>(disk), static_cast<unsigned long long>(found.sizeField), n(fileSize - found.offset));
  }
  return format("disk %d: its size field says %llu bytes, its tracks end at %lld; %s\n", static_cast<int>(disk),
                static_cast<unsigned long long>(found.sizeField), n(found.end),
                found.end < fileSize ? "the next disk is read from there" : "the image ends there");
}

std::string unreadBytes(int32_t disk, const std::vector<std::pair<int64_t, int64_t>>& unread) {
  std::string list;
  for (auto [begin, end] : unread) {
    list += list.empty() ? "" : ", ";
    list += format("%lld byte%s from offset %lld on", static_cast<long long>(end - begin), plural(end - begin),
                   static_cast<long long>(begin));
  }
  return format("disk %d: %s lie%s in no track of its table and %s not read\n", static_cast<int>(disk), list.c_str(),
                unread.size() == 1 && unread.front().second - unread.front().first == 1 ? "s" : "",
                unread.size() == 1 && unread.front().second - unread.front().first == 1 ? "was" : "were");
}

std::string noDiskThere(int32_t disk, const d88::DiskFinding& found) {
  return format("disk %d: no disk begins at offset %lld (%s); the %lld bytes up to the next disk, at offset %lld, "
                "were not read\n",
                static_cast<int>(disk), static_cast<long long>(found.offset), headerFault(found.fault).c_str(),
                static_cast<long long>(found.end - found.offset), static_cast<long long>(found.end));
}

std::vector<std::string> findingWarnings(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  if (!found.read()) return {noDiskThere(disk, found)};
  std::vector<std::string> said;
  if (found.boundary != d88::DiskFinding::kAsDeclared) said.push_back(diskBoundary(disk, found, fileSize));
  if (!found.damage.empty()) said.push_back(trackDamage(disk, found.damage));
  if (found.damage.empty() && !found.unread.empty()) said.push_back(unreadBytes(disk, found.unread));
  return said;
}

std::string findingWarning(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  std::vector<std::string> said = findingWarnings(disk, found, fileSize);
  return said.empty() ? std::string() : said.front();
}

std::string imageEnd(const d88::Recognition& r, int64_t imageSize) {
  std::string why;
  switch (r.stop) {
    case d88::Recognition::kFileEnd: return {};
    case d88::Recognition::kBadHeader: why = headerFault(r.fault); break;
    case d88::Recognition::kTooManyDisks: why = tooManyDisks(); break;
    case d88::Recognition::kOffsetRange: why = pastTheOffsetRange(); break;
  }
  return imageGoesOn(r.disks - 1, r.end, imageSize - r.end, why);
}

}  // namespace report

// The editor's names, files and disk edits.

namespace report {

namespace {

// The word of a log line and its dots, in 11 columns, and a space.
std::string logWord(const char* word) {
  std::string out = std::string(word) + ' ';
  if (out.size() < 11) out.append(11 - out.size(), '.');
  return out + ' ';
}

}  // namespace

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
  return format("\"%s\": not a disk name: more than the 16 bytes a disk header holds (with -u, in Shift_JIS)\n",
                name.c_str());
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

std::string textNotShiftJis(int32_t disk, const std::string& name, int64_t at) {
  return aboutFile(disk, name,
                   format("byte %lld is no Shift_JIS character; the file was written with its line ends converted "
                          "and its bytes as stored",
                          static_cast<long long>(at)));
}

// --mount.

std::string mountNeedsFolder() {
  return "dorvamp: --mount takes an image and the folder to mount it on: dorvamp --mount IMAGE DIR\n";
}

std::string badMountOption(const std::string& value) {
  return format("dorvamp: -o: '%s' is not a mount option: ro or rw\n", tool::quoted(value, true).c_str());
}

std::string cannotMount(const std::string& folder, int error) {
  return format("cannot be mounted on %s: %s\n", tool::quoted(folder, true).c_str(),
                error != 0 ? std::strerror(error) : "see libfuse's message above");
}

std::string mountedReadOnly(int32_t disk, ReadOnlyBecause why) {
  const char* reason = why == ReadOnlyBecause::kWriteProtected ? "write-protected; --force mounts it for writing"
                       : why == ReadOnlyBecause::kDirectory
                           ? "its directory cannot be read or written whole"
                           : "its header is damaged, and a save would have to guess where its sectors lie";
  return format("disk %d: mounted read-only: %s\n", static_cast<int>(disk), reason);
}

std::string readShort(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size) {
  return aboutFile(disk, name,
                   format("only %d of %d bytes could be read; a read past them fails with an I/O error",
                          static_cast<int>(bytesRead), static_cast<int>(size)));
}

std::string heldNotWritten(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "held in memory and never renamed to a name the disk holds; not written");
}

std::string imageChanged() { return "the image was changed by another program; the mount now shows it as it is\n"; }

std::string noLongerShown(const std::string& why) {
  std::string what = why;
  if (!what.empty() && what.back() == '\n') what.pop_back();
  return "the image is no longer one the mount can show: " + what +
         "; it shows the disks as last read, read-only\n";
}

std::string noDiskRead() { return "no disk of it can be read\n"; }

std::string changedBeforeSave(int32_t disk, const std::string& name) {
  return aboutFile(disk, name,
                   "not saved: the image was changed by another program since the mount read it; the mount now "
                   "shows it as it is, and the image was left as that program wrote it");
}

std::string notSaved(int32_t disk, const std::string& name, const std::string& why) {
  std::string what = why;
  if (!what.empty() && what.back() == '\n') what.pop_back();
  return aboutFile(disk, name, "not saved: " + what + "; the image is as it was");
}

}  // namespace report
