// What the files of report/ share in wording a message: printf into a
// string, a warning about a file of a disk, plurals, lists, a shell's word. Not for use
// outside report/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <d88reader/sector_map.h>

namespace report {

// printf into a string of whatever length the text takes.
[[gnu::format(printf, 1, 2)]] std::string format(const char* format, ...);
// "disk D: "NAME": what" and a line feed.
std::string aboutFile(int32_t disk, const std::string& name, const std::string& what);
// "s" unless count is 1.
const char* plural(int64_t count);
// "a, b and c".
std::string joined(const std::vector<std::string>& parts);
// "R1 carries the deleted mark and R2 status 0xa0": the flags of the
// directory's records that carry any.
std::string recordFlags(const d88::SectorMap& map);
// The word of a log line and its dots, in 11 columns, and a space.
std::string logWord(const char* word);
// The text as one word of a shell's command line, for a suggestion to be
// pasted: as it is where every byte stands for itself unquoted (letters,
// digits, _ @ % + = : , . / - and bytes above 0x7F), else in single quotes,
// each ' as '\''.
std::string shellWord(const std::string& text);

}  // namespace report
