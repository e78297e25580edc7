// The option table: a row for each option, in the order --help shows them.
// getopt_long's short-option string and long-option array (options.cpp),
// --help and the message for modes given together (report/report.cpp) are made
// from these rows, and the mode table (options.h) names the option that
// selects each mode by its long name.
#pragma once

#include <cstdint>
#include <span>

#include "cli/options.h"

namespace tool {

// A set of modes, a bit for each.
using ModeSet = uint32_t;
constexpr ModeSet bit(Mode mode) { return ModeSet{1} << static_cast<int>(mode); }

// Where --help shows an option: under which heading.
enum class HelpSection { kModes, kEditing, kSelection, kEnds };

struct OptionRow {
  const char* name;      // the long name, without "--"
  char letter;           // the short option; 0 for none
  const char* argument;  // the argument as --help names it, such as "DIR"; null when it takes none
  ModeSet modes;         // the modes it goes with
  HelpSection section;
  const char* help;  // its lines in --help, a line feed between two
  // Fills Options from the argument (null when it takes none). False when
  // the argument is not what `wanted` says. Null for an option that
  // selects a mode (the mode table's) or ends the run (--help, --version).
  bool (*apply)(Options& options, const char* argument);
  const char* wanted;
};

// Every row, in the order of --help.
std::span<const OptionRow> optionRows();

// The row of a long name, or of a value that getopt_long returns; null for none.
const OptionRow* findOption(std::string_view name);
const OptionRow* findOption(int value);

// What getopt_long returns for the row: its letter, else 256 and its place in the table.
int optionValue(const OptionRow& row);

// Every row of the mode table, the default first.
std::span<const ModeRow> modeRows();

}  // namespace tool
