/*
 * Builds the text of command-line errors, the help, the log lines and the reasons an image is
 * refused. Each function returns a string; nothing here prints or keeps state between calls, so
 * the caller picks the stream and the moment. Lines with values in them mostly go through
 * format(). The help and the list of clashing modes are put together from the option and mode
 * tables at each call, so those tables decide what they say and in which order.
 */
#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "names/names.h"
#include "report/wording.h"
#include "cli/table.h"
#include "report/charset.h"
#include "report/guidance.h"

namespace report {

namespace {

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

// Only here is the option itself passed through tool::quoted(); the three functions below insert
// theirs as given, so they expect a name that can be printed as it stands.
std::string unknownOption(const char* option) {
  return format("dorvamp: unknown option '%s'; try 'dorvamp --help'\n", tool::quoted(option, true).c_str());
}

std::string missingArgument(const char* option) {
  return format("dorvamp: option '%s' needs an argument; try 'dorvamp --help'\n", option);
}

std::string unexpectedArgument(const char* option) {
  return format("dorvamp: option '%s' takes no argument; try 'dorvamp --help'\n", option);
}

// wanted completes the sentence after "is not", so it has to be a phrase such as "a number", with
// no full stop or line feed.
std::string badArgument(const char* option, const char* value, const char* wanted) {
  return format("dorvamp: %s: '%s' is not %s\n", option, tool::quoted(value, true).c_str(), wanted);
}

std::string conflictingModes() {
  std::vector<std::string> names;
  for (const tool::ModeRow& mode : tool::modeRows()) {
    // A row stands for a mode of its own when refines equals its mode.
    if (mode.option == nullptr || mode.refines != mode.mode) continue;
    const tool::OptionRow* row = tool::findOption(mode.option);
    // The short form wins where there is one. The row is used without a null check, so every
    // option named in the mode table must also be in the option table.
    names.push_back(row->letter != 0 ? std::string("-") + row->letter : std::string("--") + row->name);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // The first name is tested for first, so a lone name gets no separator. With three names, i =
    // 1 adds a comma and i = 2 adds " and ", giving "-a, -b and -c".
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
  // The UTF-8 form is decoded from the same constant, so the two forms cannot drift apart.
  if (utf8 || utf8Terminal()) fixed = tool::Decoder().decode(kCannotOpen);
  // An error of 0 means that the system gave no reason, and EINVAL is worded the same way. Any
  // other value goes to strerror(), so ENOENT gives the system's own text for a missing file.
  return fixed + "\n" +
         format("dorvamp: %s: %s\n", tool::quoted(path, true).c_str(),
                error != 0 && error != EINVAL ? std::strerror(error) : "not a regular file");
}

// error must be a real errno value: unlike cannotOpen(), this has no wording of its own for 0.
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
  // Without a letter, six spaces take the place of "  -d, ", so the long names of all options
  // begin in the same column.
  std::string line = row.letter != 0 ? format("  -%c, --%s", row.letter, row.name) : format("      --%s", row.name);
  if (row.argument != nullptr) line += format("=%s", row.argument);
  // "  -d, --directory=DIR" is 21 characters, so 4 spaces bring it to 25. An option that already
  // reaches the column gets one space, which keeps it apart from its help.
  line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
  for (const char* p = row.help; *p != 0; ++p) {
    line += *p;
    // The indent is added right after each line feed, so a help text should not end in one: that
    // would leave a line of blanks. The last line feed comes from the return below.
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
  // The option table is gone through once for each heading, so options are grouped by section and
  // keep their table order within it. An empty heading leaves just the blank line before its
  // group.
  for (size_t section = 0; section < std::size(kHelpHeadings); ++section) {
    text += "\n";
    text += kHelpHeadings[section];
    for (const tool::OptionRow& row : tool::optionRows()) {
      // Sections are matched by number alone. A row whose section has no entry in kHelpHeadings
      // would be left out of the help without any error.
      if (static_cast<size_t>(row.section) == section) text += helpLines(row);
    }
  }
  return text + "\n" + optionsByMode() + "\n" + kHelpEnd;
}

// DORVAMP_VERSION has to be a string literal, because it is joined to its neighbours at compile
// time.
std::string version() { return "dorvamp " DORVAMP_VERSION "\n"; }

std::string helpNotWritten(int error) { return notWritten("help", error); }

std::string versionNotWritten(int error) { return notWritten("version", error); }

std::string warningPrefix(const std::string& image) { return "dorvamp: " + tool::quoted(image, true) + ": "; }

std::string logLine(Logged how, const std::string& name, int32_t track, int32_t r, int32_t size, int32_t readable) {
  // Indexed by the value of Logged, so the words must keep the order of the enum, and a new
  // enumerator needs a word here.
  static const char* const words[] = {"cutting", "keeping", "testing", "adding", "replacing", "deleting"};
  // The word and dots fill 11 columns, so that the names line up.
  std::string word = words[static_cast<int>(how)];
  word += ' ';
  // "cutting " has 8 characters and gets 3 dots; "replacing ", the longest with 10, still gets
  // one.
  word.append(word.size() < 11 ? 11 - word.size() : 1, '.');
  // Track and sector are in hexadecimal, so track 10 shows as 0a, while the size is decimal. The
  // name is not padded here; the caller must have done it.
  std::string line = format("%s %s  trk = %02x sec = %02x size = %5d", word.c_str(), name.c_str(),
                            static_cast<unsigned>(track), static_cast<unsigned>(r), static_cast<int>(size));
  if (how == Logged::kTested) {
    // readable matters only for a tested file: 1000 of 1024 bytes gives "incomplete: 1000 read",
    // and an equal count gives "whole".
    line += readable < size ? format("  incomplete: %d read", static_cast<int>(readable)) : std::string("  whole");
  }
  return line + "\n";
}

namespace {

// What a track table leads to, for a header that begins no disk.
std::string tableFault(const d88::HeaderFault& f) {
  std::string astray;
  auto add = [&](int32_t count, const char* where) {
    // A count of zero adds nothing, not even a comma. Counts of 1, 0 and 3 give "1 points into the
    // header, 3 point at no sector record".
    if (count == 0) return;
    astray += astray.empty() ? "" : ", ";
    astray += format("%d point%s %s", static_cast<int>(count), count == 1 ? "s" : "", where);
  };
  add(f.intoHeader, "into the header");
  add(f.pastFile, "past the end of the file");
  add(f.noRecord, "at no sector record");
  // Zero has a sentence of its own; the one below would read "only 0 entries". Below, noun and
  // verb change together: "1 entry leads", "2 entries lead".
  if (f.tracks == 0) return "no entry of its track table leads to a track: " + astray;
  return format("only %d entr%s of its track table lead%s to a track: ", static_cast<int>(f.tracks),
                f.tracks == 1 ? "y" : "ies", f.tracks == 1 ? "s" : "") +
         astray;
}

}  // namespace

// The result is a phrase without a line feed, meant to be set inside a longer message. What
// fault.value holds depends on the kind: the number of bytes present, the disk size field or an
// offset in the file.
std::string headerFault(const d88::HeaderFault& fault) {
  switch (fault.kind) {
    // No fault gives an empty string, through the return after the switch.
    case d88::HeaderFault::kNone: break;
    case d88::HeaderFault::kShort:
      return format("%lld byte%s, fewer than the 688 of a disk header", static_cast<long long>(fault.value),
                    plural(fault.value));
    case d88::HeaderFault::kSize:
      return format("its disk size field is %lld, less than its own 688-byte header",
                    static_cast<long long>(fault.value));
    case d88::HeaderFault::kSizePastFile:
      return format("its track table is empty and its disk size field, %lld, runs past the end of the file",
                    static_cast<long long>(fault.value));
    // Both kinds share one wording function, which goes by the number of usable tracks and not by
    // the kind.
    case d88::HeaderFault::kNoTrack:
    case d88::HeaderFault::kDamagedTable: return tableFault(fault);
    case d88::HeaderFault::kNothingAtHeaderEnd:
      return format("no sector record begins where its header ends, at %lld", static_cast<long long>(fault.value));
    case d88::HeaderFault::kNoWholeTrack: return "none of its first tracks holds the sectors it counts";
  }
  return {};
}

// Expects a real fault: kNone would leave the parentheses empty.
std::string notD88(const d88::HeaderFault& fault) { return "not a D88 image (" + headerFault(fault) + ")\n"; }

}  // namespace report
