/*
 * Holds the option and mode tables as constant arrays and turns each option's argument into fields
 * of Options. parseOptions looks up every value getopt_long returns with findOption and calls that
 * row's apply function, if it has one; a false result becomes a usage error worded with the row's
 * wanted text. The mode is settled once all options are read, so an apply function knows neither
 * the mode nor the options still to come. The lookups scan the tables from the top and change no
 * state.
 */
#include "cli/table.h"

#include <cstdlib>
#include <cstring>

#include <d88reader/d88_reader.h>
#include <d88reader/shift_jis.h>


namespace tool {

namespace {

constexpr ModeSet kReading =
    bit(Mode::kExtract) | bit(Mode::kTest) | bit(Mode::kList) | bit(Mode::kJson) | bit(Mode::kPipe) | bit(Mode::kMap);
// The edits of an image that exists, and those of its disk as a whole.
constexpr ModeSet kDiskEdits = bit(Mode::kRename) | bit(Mode::kLabel) | bit(Mode::kProtect) |
                               bit(Mode::kUnprotect) | bit(Mode::kCompact);
// --create is left out: a row with this set, such as -o or --disk, is refused by parseOptions when
// the mode is kCreate.
constexpr ModeSet kInPlace = bit(Mode::kAppend) | bit(Mode::kDelete) | kDiskEdits;
constexpr ModeSet kEditing = bit(Mode::kCreate) | kInPlace;
constexpr ModeSet kEvery = kReading | kEditing | bit(Mode::kMount);
// The modes that log a line for each file.
constexpr ModeSet kLogging = bit(Mode::kExtract) | bit(Mode::kTest) | kEditing;

// An index past the image's last disk but within this limit still parses, so that chooseOneDisk
// can answer kMissing for it instead of the argument being called malformed.
constexpr int32_t kMaxIndex = 9999;  // far past the 64 disks an image can hold
// The help and wanted texts of the jobs row spell this number out, so they change with it.
constexpr int32_t kMaxJobs = 16;

// A decimal number 0..max, whole string; false otherwise.
bool parseNumber(const char* begin, const char* end, int32_t max, int32_t& out) {
  // Refuses the empty pieces that parseDiskList passes on, as in "0,,2", "-3" or "2-".
  if (begin == end) return false;
  int64_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after every digit, so value is at most max before the next multiplication and cannot
    // overflow however long the text is: with max 16, "170" stops at 17. Leading zeros pass.
    if (value > max) return false;
  }
  // Written on success alone; a caller's variable keeps its value when the text is refused.
  out = static_cast<int32_t>(value);
  return true;
}

bool applyDirectory(Options& o, const char* argument) {
  o.directory = argument;
  // An empty name is refused because an empty directory in Options means the current one.
  return *argument != 0;
}

// The list is parsed into a local, so a malformed one leaves o.disks as it was. A second --disk
// replaces the first rather than adding to it, and an accepted list holds at least one range.
bool applyDisk(Options& o, const char* argument) {
  std::vector<DiskRange> ranges;
  if (!parseDiskList(argument, ranges)) return false;
  o.disks = std::move(ranges);
  return true;
}

bool applyJobs(Options& o, const char* argument) {
  int32_t jobs = 0;
  // parseNumber accepts 0, which is refused here because 0 in Options::jobs stands for a number
  // chosen by the work.
  if (!parseNumber(argument, argument + std::strlen(argument), kMaxJobs, jobs) || jobs < 1) return false;
  o.jobs = jobs;
  return true;
}

// Empty, it would leave the edit to write IMAGE itself. A mount takes
// every -o given.
bool applyOutput(Options& o, const char* argument) {
  // Both meanings of -o are recorded because the mode is not known yet; parseOptions clears output
  // for a mount. Of several -o the last is kept as output, while mountOptions gathers them all: -o
  // ro -o noatime gives "ro,noatime".
  o.output = argument;
  if (!o.mountOptions.empty()) o.mountOptions += ',';
  o.mountOptions += argument;
  return *argument != 0;
}

// Up to the bytes a disk header holds, or a UTF-8 name whose Shift_JIS
// form, which -u stores, has no more. The help and the message of the rows
// below say 16.
static_assert(d88::kDiskNameSize == 16);
// Either length is accepted because -u may still follow on the command line. Eight kanji take 24
// bytes in UTF-8 and fail the first test, but take 16 in Shift_JIS and pass the second. The name
// is kept as typed; the converted form serves to measure it.
bool applyDiskName(Options& o, const char* argument) {
  o.diskName = argument;
  if (o.diskName.size() <= d88::kDiskNameSize) return true;
  std::string stored;
  return d88::shiftJisOf(o.diskName, stored) && stored.size() <= d88::kDiskNameSize;
}

// The spellings are matched whole, so "2Dd" is refused. The length tells the two types apart, and
// a later 2D undoes an earlier 2DD.
bool applyMedia(Options& o, const char* argument) {
  for (const char* type : {"2D", "2DD", "2d", "2dd"}) {
    if (std::strcmp(argument, type) == 0) {
      o.media2dd = std::strlen(argument) == 3;
      return true;
    }
  }
  return false;
}

bool applyFill(Options& o, const char* argument) {
  char* end = nullptr;
  // Base 0 reads the prefix: 0xE5, 229 and 0345 all give 229. A number too large for long comes
  // back as the nearest limit, which the range test below refuses.
  long value = std::strtol(argument, &end, 0);
  // The empty text needs its own test: strtol returns 0 for it with end at the terminator, which
  // would pass as a fill of 0. A character left over, as in "12x", leaves end short of the
  // terminator.
  if (*argument == 0 || *end != 0 || value < 0 || value > 255) return false;
  o.fill = static_cast<int>(value);
  return true;
}

using HS = HelpSection;
// In a row's argument column this makes longOptions declare the option as taking no argument, and
// shortOptions add no ':' after its letter.
constexpr const char* kNone = nullptr;

// An option without an argument that sets the member of Options.
template <bool Options::*member>
bool flag(Options& o, const char*) {
  // The member is a template parameter, so each instance is a plain function that fits the row's
  // apply pointer. Giving the option twice changes nothing more.
  o.*member = true;
  return true;
}

// A row's place is both its place in --help and, without a letter, part of its getopt_long value.
// Letters must be unique, since findOption returns the first match. An option that selects a mode
// must list that mode in its own set, or parseOptions would refuse it; "list" also has kJson so
// that -l with --json passes.
const OptionRow kOptions[] = {
    {"list", 'l', kNone, bit(Mode::kList) | bit(Mode::kJson), HS::kModes,
     "list the disks and their files; write no file", nullptr, nullptr},
    {"json", 0, kNone, bit(Mode::kJson), HS::kModes, "the listing as one JSON document (implies -l)", nullptr, nullptr},
    {"test", 't', kNone, bit(Mode::kTest), HS::kModes, "read every file and check the volume; write no file",
     nullptr, nullptr},
    {"pipe", 'p', kNone, bit(Mode::kPipe), HS::kModes,
     "write the files' bytes to standard output, one after another", nullptr, nullptr},
    {"map", 0, kNone, bit(Mode::kMap), HS::kModes, "draw each disk: a cell a sector, eight tracks a row",
     nullptr, nullptr},
    {"create", 'c', kNone, bit(Mode::kCreate), HS::kEditing, "make IMAGE, one blank disk, and add the FILEs to it",
     nullptr, nullptr},
    {"append", 'r', kNone, bit(Mode::kAppend), HS::kEditing,
     "add each FILE under its own name, or FILE=NAME under NAME\n(-- -=NAME: standard input); a name that exists is\n"
     "replaced, and with -n refused",
     nullptr, nullptr},
    {"delete", 0, kNone, bit(Mode::kDelete), HS::kEditing, "delete the files NAME... (names or patterns)", nullptr,
     nullptr},
    {"rename", 0, kNone, bit(Mode::kRename), HS::kEditing, "rename each file OLD to NEW, given in pairs", nullptr,
     nullptr},
    {"label", 0, "NAME", bit(Mode::kLabel), HS::kEditing, "set the disk's name, up to 16 bytes", applyDiskName,
     "a name of at most 16 bytes"},
    {"protect", 0, kNone, bit(Mode::kProtect), HS::kEditing, "set the disk's write protection", nullptr, nullptr},
    {"unprotect", 0, kNone, bit(Mode::kUnprotect), HS::kEditing, "clear the disk's write protection", nullptr,
     nullptr},
    {"compact", 0, kNone, bit(Mode::kCompact), HS::kEditing,
     "move files down so that the free sectors form one run", nullptr, nullptr},
    {"mount", 0, kNone, bit(Mode::kMount), HS::kEditing,
     "mount IMAGE on the folder DIR: its files for any program,\neach file saved whole into the image when closed",
     nullptr, nullptr},
    {"foreground", 'f', kNone, bit(Mode::kMount), HS::kEditing,
     "with --mount: stay in the foreground until unmounted", flag<&Options::foreground>, nullptr},
    {"output", 'o', "OUT", kInPlace | bit(Mode::kMount), HS::kEditing,
     "write the edited image to OUT and leave IMAGE as it is;\nwith --mount, -o ro mounts it read-only", applyOutput,
     "a file name"},
    {"dry-run", 0, kNone, kEditing, HS::kEditing, "say what would be done and change nothing", flag<&Options::dryRun>,
     nullptr},
    {"force", 0, kNone, kEditing | bit(Mode::kMount), HS::kEditing,
     "edit a write-protected disk; replace an existing OUT, or\nIMAGE with -c; with --mount, save into such a disk",
     flag<&Options::force>, nullptr},
    {"disk-name", 0, "NAME", bit(Mode::kCreate), HS::kEditing, "with -c: the disk's name, up to 16 bytes",
     applyDiskName, "a name of at most 16 bytes"},
    {"media", 0, "TYPE", bit(Mode::kCreate), HS::kEditing, "with -c: 2D (80 tracks, the default) or 2DD (160)",
     applyMedia, "2D or 2DD"},
    {"fill", 0, "BYTE", bit(Mode::kCreate), HS::kEditing,
     "with -c: every sector's byte but the directory's (0xE5)", applyFill, "a byte from 0 to 255, such as 0xE5"},
    {"text", 'a', kNone, bit(Mode::kExtract) | bit(Mode::kPipe) | bit(Mode::kCreate) | bit(Mode::kAppend),
     HS::kEditing, "text files: LF as CR LF and a final 0x1A on the disk\n(with -u, UTF-8 as Shift_JIS)",
     flag<&Options::text>, nullptr},
    {"disk", 0, "LIST", kReading | kInPlace | bit(Mode::kMount), HS::kSelection,
     "only these disks, from 0: such as 0,2-3", applyDisk, "a list of disk indexes such as 0,2-3"},
    {"directory", 'd', "DIR", bit(Mode::kExtract), HS::kSelection,
     "write under DIR (made if missing), not the current folder", applyDirectory, "a folder name"},
    {"disk-folders", 'D', kNone, bit(Mode::kExtract), HS::kSelection,
     "each disk's files in a folder of their own, disk00 to disk63", flag<&Options::diskFolders>, nullptr},
    {"no-clobber", 'n', kNone, bit(Mode::kExtract) | bit(Mode::kAppend), HS::kSelection,
     "never replace a file that exists", flag<&Options::noClobber>, nullptr},
    {"unlink-first", 'U', kNone, bit(Mode::kExtract), HS::kSelection,
     "replace an existing file even when it holds the same\nbytes (by default such a file is left as it is)",
     flag<&Options::unlinkFirst>, nullptr},
    {"fill-holes", 0, kNone, bit(Mode::kExtract), HS::kSelection,
     "write a file whose sectors cannot all be read whole,\nwith zeros in place of each one that cannot",
     flag<&Options::fillHoles>, nullptr},
    {"utf8", 'u', kNone, kEvery, HS::kSelection, "show and write names in UTF-8, decoded from Shift_JIS", flag<&Options::utf8>,
     nullptr},
    {"quiet", 'q', kNone, kLogging, HS::kSelection, "no log lines; warnings still", flag<&Options::quiet>, nullptr},
    {"jobs", 'j', "N", bit(Mode::kExtract), HS::kSelection,
     "threads that create and write files (default 2 after\nthe first 128 files where the run may use two\n"
     "processors, else 1)",
     applyJobs, "a number of threads from 1 to 16"},
    {"help", 'h', kNone, kEvery, HS::kEnds, "show this help and exit", nullptr, nullptr},
    {"version", 'V', kNone, kEvery, HS::kEnds, "show the version and exit", nullptr, nullptr},
};

using S = report::Summed;
// In the order the message for modes given together names them. A map
// shows the files as a listing does and is summed up as one; a failure of
// its standard output is worded as the log's.
const ModeRow kModes[] = {
    {Mode::kExtract, nullptr, Mode::kExtract, false, Output::kLog, S::kWritten},
    {Mode::kList, "list", Mode::kList, false, Output::kListing, S::kListed},
    {Mode::kJson, "json", Mode::kList, false, Output::kListing, S::kListed},
    {Mode::kTest, "test", Mode::kTest, false, Output::kLog, S::kTested},
    {Mode::kPipe, "pipe", Mode::kPipe, false, Output::kBytes, S::kWritten},
    {Mode::kMap, "map", Mode::kMap, false, Output::kLog, S::kListed},
    {Mode::kCreate, "create", Mode::kCreate, true, Output::kLog, S::kWritten},
    {Mode::kAppend, "append", Mode::kAppend, true, Output::kLog, S::kWritten},
    {Mode::kDelete, "delete", Mode::kDelete, true, Output::kLog, S::kWritten},
    {Mode::kRename, "rename", Mode::kRename, true, Output::kLog, S::kWritten},
    {Mode::kLabel, "label", Mode::kLabel, true, Output::kLog, S::kWritten},
    {Mode::kProtect, "protect", Mode::kProtect, true, Output::kLog, S::kWritten},
    {Mode::kUnprotect, "unprotect", Mode::kUnprotect, true, Output::kLog, S::kWritten},
    {Mode::kCompact, "compact", Mode::kCompact, true, Output::kLog, S::kWritten},
    {Mode::kMount, "mount", Mode::kMount, true, Output::kLog, S::kWritten},
};

}  // namespace

// The span views a static array, so pointers to its rows stay valid for the whole run;
// parseOptions keeps such pointers.
std::span<const OptionRow> optionRows() { return kOptions; }

std::span<const ModeRow> modeRows() { return kModes; }

// The row must be the table's own element, not a copy, because its place is worked out from its
// address. "json", at place 1, gives 257; starting at 256 keeps these values clear of the letters.
int optionValue(const OptionRow& row) {
  return row.letter != 0 ? row.letter : 256 + static_cast<int>(&row - kOptions);
}

// Matches the full name exactly; shortened long options have already been resolved by getopt_long.
const OptionRow* findOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// No row has the letter '?' or ':', so getopt_long's two error results give null, which is how
// parseOptions notices them. A new row must not use either.
const OptionRow* findOption(int value) {
  for (const OptionRow& row : kOptions) {
    // Zero is no option: usageError passes optopt here, which is 0 after an unknown long option.
    if (value != 0 && optionValue(row) == value) return &row;
  }
  return nullptr;
}

// Every Mode has a row today; one added without a row would be treated as the default, kExtract,
// with no error.
const ModeRow& modeRow(Mode mode) {
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return row;
  }
  return kModes[0];
}

bool goesWith(std::string_view option, Mode mode) {
  const OptionRow* row = findOption(option);
  return row != nullptr && (row->modes & bit(mode)) != 0;
}

// Ranges are kept as given, neither sorted nor merged: "0,2-3" gives 0 to 0, then 2 to 3. On
// failure out may hold the ranges read before the bad one.
bool parseDiskList(const char* text, std::vector<DiskRange>& out) {
  out.clear();
  const char* p = text;
  while (true) {
    // Without a further comma, strcspn counts up to the terminator, so end is on a comma or on the
    // end of the text.
    const char* end = p + std::strcspn(p, ",");
    // The search stays within this piece, so that in "0,2-3" the dash of the second is not taken
    // for the first.
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)));
    DiskRange range;
    if (dash == nullptr) {
      if (!parseNumber(p, end, kMaxIndex, range.first)) return false;
      range.last = range.first;
    } else if (!parseNumber(p, dash, kMaxIndex, range.first) || !parseNumber(dash + 1, end, kMaxIndex, range.last) ||
               range.last < range.first) {
      // Reached also for "3-2", whose ends are reversed, and for "1-2-3", where "2-3" after the
      // first dash is no number.
      return false;
    }
    out.push_back(range);
    if (*end == 0) return true;
    // After a trailing comma the next piece is empty, so "0," is refused on the next turn.
    p = end + 1;
  }
}

}  // namespace tool
