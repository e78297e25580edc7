#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "cli/table.h"
#include "report/console.h"
#include "report/guidance.h"
#include "report/edit.h"
#include "report/report.h"

namespace tool {

namespace {

// getopt_long's short-option string, made from the option table: a leading
// ':' so that a missing argument is told from an unknown option.
std::string shortOptions() {
  std::string text = ":";
  for (const OptionRow& row : optionRows()) {
    if (row.letter == 0) continue;
    text += row.letter;
    if (row.argument != nullptr) text += ':';
  }
  return text;
}

// getopt_long's long-option array, made from the option table, ending in
// the null row.
std::vector<option> longOptions() {
  std::vector<option> out;
  for (const OptionRow& row : optionRows()) {
    out.push_back({row.name, row.argument != nullptr ? required_argument : no_argument, nullptr, optionValue(row)});
  }
  out.push_back({nullptr, 0, nullptr, 0});
  return out;
}

// The option as the user wrote it, for a usage error: the long option up
// to its '=', or the one letter of a short one.
std::string optionText(char** argv, int at, int shortOption) {
  std::string text = at > 0 ? argv[at] : "";
  if (text.starts_with("--")) return text.substr(0, text.find('='));
  return std::string("-") + static_cast<char>(shortOption);
}

// The usage error of what getopt_long returned as ':' or '?'.
std::string usageError(int c, char** argv) {
  if (c == ':') return report::missingArgument(optionText(argv, optind - 1, optopt).c_str());
  // A known option can only fail here in its long form, given an argument
  // it does not take: getopt then names it by its value. An unknown letter
  // may sit inside a cluster that getopt has not moved past; an unknown
  // long option has no value.
  if (optopt == '=') return report::standardInputAfterDashes();
  if (const OptionRow* known = findOption(optopt)) {
    return report::unexpectedArgument((std::string("--") + known->name).c_str());
  }
  std::string typed =
      optopt != 0 ? std::string("-").append(1, static_cast<char>(optopt)) : optionText(argv, optind - 1, 0);
  // getopt_long says no more of a long option that names none than of one
  // whose start several names share: the table tells them apart.
  if (typed.starts_with("--")) {
    std::vector<std::string> candidates;
    for (const OptionRow& row : optionRows()) {
      if (std::string_view(row.name).starts_with(std::string_view(typed).substr(2))) candidates.emplace_back(row.name);
    }
    if (candidates.size() > 1) return report::ambiguousOption(typed, candidates);
  }
  return report::unknownOption(typed.c_str()) + report::habitHint(typed);
}

// An option as the user gave it: its row and how a message names it.
struct Given {
  const OptionRow* row;
  std::string typed;  // "-o", or the long name in full however shortened
};

// The mode that the option selects, as a bit; 0 for an option that selects none.
ModeSet selects(const OptionRow& row) {
  for (const ModeRow& mode : modeRows()) {
    if (mode.option != nullptr && std::string_view(mode.option) == row.name) return bit(mode.mode);
  }
  return 0;
}

// The one mode of those given, a mode given with the one it wins over
// (--json with -l) counting once; false when more than one is left.
bool chooseMode(ModeSet given, Mode& mode) {
  for (const ModeRow& row : modeRows()) {
    if (row.refines != row.mode && (given & bit(row.mode)) != 0) given &= ~bit(row.refines);
  }
  if (std::popcount(given) > 1) return false;
  mode = Mode::kExtract;
  for (const ModeRow& row : modeRows()) {
    if ((given & bit(row.mode)) != 0) mode = row.mode;
  }
  return true;
}

}  // namespace

DiskChoice chooseOneDisk(const std::optional<std::vector<DiskRange>>& disks, int32_t count, int32_t& disk) {
  if (!disks) return DiskChoice::kAll;
  if (disks->size() != 1 || disks->front().first != disks->front().last) return DiskChoice::kSeveral;
  disk = disks->front().first;
  return disk < count ? DiskChoice::kOne : DiskChoice::kMissing;
}

bool diskSelected(const std::optional<std::vector<DiskRange>>& disks, int32_t disk) {
  if (!disks) return true;
  return std::any_of(disks->begin(), disks->end(),
                     [&](const DiskRange& range) { return disk >= range.first && disk <= range.last; });
}

std::optional<Options> parseOptions(int argc, char** argv, int& status) {
  static const std::string kShort = shortOptions();
  static const std::vector<option> kLong = longOptions();
  Options options;
  ModeSet modes = 0;
  status = 1;
  // getopt keeps its place in globals; 0 starts it afresh, as a second run
  // in one process needs.
  optind = 0;
  opterr = 0;
  std::vector<Given> given;
  int c;
  int longIndex = -1;
  while ((c = getopt_long(argc, argv, kShort.c_str(), kLong.data(), &longIndex)) != -1) {
    const OptionRow* row = findOption(c);
    if (row == nullptr) {
      printError(usageError(c, argv));
      return std::nullopt;
    }
    if (row->letter == 'h' || row->letter == 'V') {
      bool shown = row->letter == 'h' ? printOutput(report::help(), report::helpNotWritten)
                                      : printOutput(report::version(), report::versionNotWritten);
      status = shown ? 0 : 1;
      return std::nullopt;
    }
    modes |= selects(*row);
    given.push_back({row, longIndex >= 0 ? std::string("--") + row->name : std::string("-") + row->letter});
    longIndex = -1;
    if (row->apply != nullptr && !row->apply(options, optarg)) {
      printError(report::badArgument((std::string("--") + row->name).c_str(), optarg, row->wanted));
      return std::nullopt;
    }
  }
  if (!chooseMode(modes, options.mode)) {
    printError(report::conflictingModes());
    return std::nullopt;
  }
  // An option means something only in the modes of its row. One that tar
  // takes too (-f, the mount's) gets tar's hint after it.
  for (const Given& option : given) {
    if ((option.row->modes & bit(options.mode)) == 0) {
      printError(report::optionOutsideModes(option.typed, option.row->modes, options.mode) +
                 report::habitHint(option.typed));
      return std::nullopt;
    }
  }
  // -o is one letter for two things: the edit's output, the mount's options.
  if (options.mode == Mode::kMount) options.output.clear();
  if (optind >= argc) {
    printError(report::usage());
    return std::nullopt;
  }
  options.image = argv[optind++];
  std::vector<std::string>& words = modeRow(options.mode).edits ? options.operands : options.patterns;
  for (; optind < argc; ++optind) words.emplace_back(argv[optind]);
  status = 0;
  return options;
}

}  // namespace tool
