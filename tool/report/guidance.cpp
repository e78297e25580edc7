#include "report/guidance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "names/names.h"

namespace report {

namespace {

struct Habit {
  const char* option;
  const char* hint;
};

// What tar and unzip users type, and dorvamp's way of saying it. -t, -l,
// -d, -p, -n and -q mean here what they mean to one of the two.
constexpr Habit kHabits[] = {
    {"-x", "extracting is what dorvamp does with no mode option: dorvamp IMAGE"},
    {"--extract", "extracting is what dorvamp does with no mode option: dorvamp IMAGE"},
    {"--get", "extracting is what dorvamp does with no mode option: dorvamp IMAGE"},
    {"-f", "the image is the first word that is not an option, with no -f before it: dorvamp IMAGE"},
    {"--file", "the image is the first word that is not an option, with no --file before it: dorvamp IMAGE"},
    {"-C", "-d DIR (--directory=DIR) writes the files under DIR"},
    {"-O", "-p (--pipe) writes the files' bytes to standard output"},
    {"--to-stdout", "-p (--pipe) writes the files' bytes to standard output"},
    {"-v", "a line is logged for each file without -v (-q for none); -V shows the version"},
    {"--verbose", "a line is logged for each file without --verbose (-q for none)"},
    {"-k", "-n (--no-clobber) keeps the files that exist"},
    {"--keep-old-files", "-n (--no-clobber) keeps the files that exist"},
    {"--skip-old-files", "-n (--no-clobber) keeps the files that exist"},
};

// How a message names a mode: by the short form of its option, else the
// long one; the default by what it does.
std::string modeName(const tool::ModeRow& mode, const char* otherwise) {
  if (mode.option == nullptr) return otherwise;
  const tool::OptionRow* row = tool::findOption(mode.option);
  return row->letter != 0 ? std::string("-") + row->letter : std::string("--") + row->name;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

std::string optionOutsideModes(const std::string& typed, tool::ModeSet modes, tool::Mode given) {
  // The mount reads and writes: it is neither a reading mode nor an edit,
  // and is named by itself, before the edits.
  auto edit = [](const tool::ModeRow& mode) { return mode.edits && mode.mode != tool::Mode::kMount; };
  auto read = [](const tool::ModeRow& mode) { return !mode.edits; };
  tool::ModeSet reading = 0, editing = 0;
  for (const tool::ModeRow& mode : tool::modeRows()) {
    if (edit(mode)) editing |= tool::bit(mode.mode);
    if (read(mode)) reading |= tool::bit(mode.mode);
  }
  // The edits are named as a whole, or as the whole but one, when they can be.
  const tool::ModeRow* missing = nullptr;
  int missed = 0;
  for (const tool::ModeRow& mode : tool::modeRows()) {
    if (edit(mode) && (modes & tool::bit(mode.mode)) == 0 && ++missed == 1) missing = &mode;
  }
  bool edits = (modes & editing) != 0 && missed <= 1;
  std::vector<std::string> names;
  if ((modes & reading) == reading) names.emplace_back("every reading mode");
  for (const tool::ModeRow& mode : tool::modeRows()) {
    bool in = (modes & tool::bit(mode.mode)) != 0;
    bool named = in && (edit(mode) ? !edits : read(mode) && (modes & reading) != reading);
    if (named) names.push_back(modeName(mode, "an extraction"));
  }
  if ((modes & tool::bit(tool::Mode::kMount)) != 0) names.push_back(modeName(tool::modeRow(tool::Mode::kMount), ""));
  if (edits) names.push_back(missed == 0 ? "every edit" : "every edit but " + modeName(*missing, ""));
  return "dorvamp: " + typed + " goes with " + listed(names) + ", not with " +
         modeName(tool::modeRow(given), "an extraction") + "; try 'dorvamp --help'\n";
}

std::string optionsByMode() {
  std::string text = "Options by mode (any other is refused):\n";
  // A mode's option that takes an argument is shown with it, as --help's
  // items show it; the options start in one column, a space past the longest.
  auto label = [](const tool::ModeRow& mode) {
    std::string line = "  " + modeName(mode, "(none)");
    const tool::OptionRow* selector = mode.option != nullptr ? tool::findOption(mode.option) : nullptr;
    if (selector != nullptr && selector->argument != nullptr) line += std::string("=") + selector->argument;
    return line;
  };
  size_t column = 0;
  for (const tool::ModeRow& mode : tool::modeRows()) column = std::max(column, label(mode).size() + 1);
  for (const tool::ModeRow& mode : tool::modeRows()) {
    std::string line = label(mode);
    line.append(column - line.size(), ' ');
    std::string options;
    // The options that only select a mode or end the run have no apply;
    // one that selects a mode and takes its argument (--label) is the mode.
    for (const tool::OptionRow& row : tool::optionRows()) {
      if (row.apply == nullptr || (row.modes & tool::bit(mode.mode)) == 0) continue;
      if (mode.option != nullptr && std::string_view(mode.option) == row.name) continue;
      options += options.empty() ? "" : " ";
      options += row.letter != 0 ? std::string("-") + row.letter : std::string("--") + row.name;
    }
    text += line + options + "\n";
  }
  return text;
}

std::string habitHint(std::string_view option) {
  for (const Habit& habit : kHabits) {
    if (option == habit.option) return std::string("dorvamp: ") + habit.hint + "\n";
  }
  return {};
}

std::string ambiguousOption(std::string_view typed, std::vector<std::string> candidates) {
  std::sort(candidates.begin(), candidates.end());
  std::string names;
  for (const std::string& name : candidates) names += (names.empty() ? "--" : ", --") + name;
  return "dorvamp: option '" + tool::quoted(typed, true) + "' is ambiguous: " + names + "; try 'dorvamp --help'\n";
}

std::string notARegularFile(const std::string& path, mode_t mode) {
  const char* what = S_ISDIR(mode)                       ? "a folder"
                     : S_ISFIFO(mode)                    ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode)    ? "a device"
                     : S_ISSOCK(mode)                    ? "a socket"
                                                         : "not a regular file";
  return tool::quoted(path, true) + ": " + what + "; only regular files can be added\n";
}

std::string folderCannotTake(const std::string& folder, int error) {
  return "the folder " + tool::quoted(folder, true) + " cannot take the new image: " + std::strerror(error) + "\n";
}

std::string notAsciiWithoutUtf8(const std::string& name) {
  return "\"" + name +
         "\": not a name the disk can hold without -u: its bytes are not ASCII; -u reads it as UTF-8 and stores it "
         "in Shift_JIS\n";
}

std::string givenTwice(const std::string& name, const std::string& first, const std::string& second) {
  return "\"" + name + "\": two FILEs would take this name: " + tool::quoted(first, true) + " and " +
         tool::quoted(second, true) + "\n";
}

std::string namesNotUtf8() {
  return "names that are not UTF-8 were given to the files as stored (Shift_JIS); -u gives readable names\n";
}

}  // namespace report
