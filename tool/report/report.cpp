#include "report/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "report/names.h"

namespace report {

namespace {

// Fixed texts go out whole, in one write, with nothing substituted.
void say(const char* text, size_t length) { std::fwrite(text, 1, length, stderr); }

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

void usage() {
  static const char text[] = "Usage: dorvamp [d88file]\nTry 'dorvamp --help' for more information.\n";
  say(text, sizeof text - 1);
}

void unknownOption(const char* option) {
  std::string line = format("dorvamp: unknown option '%s'; try 'dorvamp --help'\n", tool::quoted(option, true).c_str());
  say(line.data(), line.size());
}

void missingArgument(const char* option) {
  std::string line = format("dorvamp: option '%s' needs an argument; try 'dorvamp --help'\n", option);
  say(line.data(), line.size());
}

void unexpectedArgument(const char* option) {
  std::string line = format("dorvamp: option '%s' takes no argument; try 'dorvamp --help'\n", option);
  say(line.data(), line.size());
}

void badArgument(const char* option, const char* value, const char* wanted) {
  std::string line = format("dorvamp: %s: '%s' is not %s\n", option, tool::quoted(value, true).c_str(), wanted);
  say(line.data(), line.size());
}

void conflictingModes() {
  static const char text[] = "dorvamp: -l, -t, -p, --map, -c, -r and --delete exclude one another; try 'dorvamp --help'\n";
  say(text, sizeof text - 1);
}

void cannotOpen(const char* path, int error, bool utf8) {
  if (!utf8) {
    std::string line = std::string(kCannotOpen) + "\n";
    say(line.data(), line.size());
    return;
  }
  tool::Decoder decoder;
  std::string line = decoder.decode(kCannotOpen) + "\n" +
                     format("dorvamp: %s: %s\n", tool::quoted(path, true).c_str(),
                            error != 0 ? std::strerror(error) : "not a regular file");
  say(line.data(), line.size());
}

void cannotMakeFolder(const std::string& folder, int error) {
  std::string line = format("dorvamp: %s: the folder cannot be made: %s\n", tool::quoted(folder, true).c_str(),
                            std::strerror(error));
  say(line.data(), line.size());
}

namespace {

// Standard output flushed; when that fails, the reason on standard error.
bool flushed(const char* what) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int error = errno != 0 ? errno : EIO;
  std::string line = format("dorvamp: the %s could not be written to standard output: %s\n", what, std::strerror(error));
  say(line.data(), line.size());
  return false;
}

}  // namespace

bool help() {
  static const char text[] =
      "Usage: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
      "  or:  dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
      "Unpack the files of every disk of a D88 floppy-disk image, or put files back.\n"
      "With PATTERNs (shell wildcards, letters of either case), only the files\n"
      "whose names match one of them.\n"
      "\n"
      "Modes (the default writes the files and logs one line for each):\n"
      "  -l, --list             list the disks and their files; write no file\n"
      "      --json             the listing as one JSON document (implies -l)\n"
      "  -t, --test             read every file as an extraction would; write no file\n"
      "  -p, --pipe             write the files' bytes to standard output, one after another\n"
      "      --map              draw each disk: a row a track, a cell a sector, and a legend\n"
      "\n"
      "Editing (one disk, --disk=N when the image holds more; all or nothing: the image\n"
      "is replaced whole by rename, or left as it was):\n"
      "  -c, --create           make IMAGE, one blank disk, and add the FILEs to it\n"
      "  -r, --append           add each FILE under its own name; a name that exists is\n"
      "                         replaced, and with -n refused\n"
      "      --delete           delete the files NAME... from the disk\n"
      "  -o, --output=OUT       write the edited image to OUT and leave IMAGE as it is\n"
      "      --dry-run          say what would be done and change nothing\n"
      "      --force            edit a write-protected disk; replace an existing OUT, or\n"
      "                         IMAGE with -c\n"
      "      --disk-name=NAME   with -c: the disk's name, up to 16 bytes\n"
      "      --media=TYPE       with -c: 2D (80 tracks, the default) or 2DD (160)\n"
      "      --fill=BYTE        with -c: every sector's byte but the directory's (0xE5)\n"
      "\n"
      "Selection and output:\n"
      "      --disk=LIST        only these disks, from 0: such as 0,2-3\n"
      "  -d, --directory=DIR    write under DIR (made if missing), not the current folder\n"
      "  -D, --disk-folders     each disk's files in a folder of their own, disk00 to disk63\n"
      "  -n, --no-clobber       never replace a file that exists\n"
      "  -U, --unlink-first     replace an existing file even when it holds the same\n"
      "                         bytes (by default such a file is left as it is)\n"
      "  -u, --utf8             show and write names in UTF-8, decoded from Shift_JIS\n"
      "  -q, --quiet            no log lines; warnings still\n"
      "  -j, --jobs=N           threads that create and write files (default 2 after\n"
      "                         the first 128 files where the run may use two\n"
      "                         processors, else 1)\n"
      "\n"
      "  -h, --help             show this help and exit\n"
      "  -V, --version          show the version and exit\n"
      "\n"
      "Exit status: 0 when every selected file was saved (or read, or listed) whole,\n"
      "1 for a wrong command line or an image that cannot be opened, 2 when the image\n"
      "was read to the end but something could not be saved; each such thing has a\n"
      "warning on standard error. An edit ends 0 when made, 1 when refused for any\n"
      "reason (also a file that is not a D88 image), 2 when made but its log could\n"
      "not be written.\n";
  errno = 0;
  std::fwrite(text, 1, sizeof text - 1, stdout);
  return flushed("help");
}

bool version() {
  errno = 0;
  std::fputs("dorvamp " DORVAMP_VERSION "\n", stdout);
  return flushed("version");
}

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

std::string headerFault(const d88::HeaderFault& fault) {
  switch (fault.kind) {
    case d88::HeaderFault::kNone: break;
    case d88::HeaderFault::kShort:
      return format("%lld byte%s, fewer than the 688 of a disk header", static_cast<long long>(fault.value),
                    plural(fault.value));
    case d88::HeaderFault::kSize:
      return format("its disk size field is %lld, less than its own 688-byte header",
                    static_cast<long long>(fault.value));
    case d88::HeaderFault::kFirstTrack:
      return format("its first track, %d, begins at offset %lld and not at 688, where the header ends",
                    static_cast<int>(fault.track), static_cast<long long>(fault.value));
  }
  return {};
}

std::string loopsBack() { return ", so the disk table would loop back to it"; }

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
  return format("disk %d: not this volume: track 1 holds %s\n", static_cast<int>(disk), holds.c_str());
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

void editLogNotWritten(const std::string& image, bool dryRun) {
  std::string line = warningPrefix(image) + "the log of the edit could not be written to standard output; " +
                     (dryRun ? "nothing changed\n" : "the edit was made\n");
  say(line.data(), line.size());
}

void refused(const std::string& image, const std::string& what) {
  std::string line = warningPrefix(image) + what;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line += "; nothing changed\n";
  say(line.data(), line.size());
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
    case P::kShiftJis: why = "bytes above 0x7F (only with -u, as Shift_JIS characters)"; break;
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

std::string outputWithCreate() { return "-o goes with -r and --delete; --create writes IMAGE itself\n"; }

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

}  // namespace report

// The volume check.
namespace report {

namespace {

std::string place(int32_t sector) {
  return format("trk %02x sec %02x", static_cast<unsigned>(sector / 5), static_cast<unsigned>(sector % 5 + 1));
}

}  // namespace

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

}  // namespace report
