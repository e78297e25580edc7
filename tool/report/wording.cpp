/*
 * Supplies the small text helpers that messages are built from: printf into a string, lists,
 * plurals, padded log words and shell quoting. They hold no state, and the others build on
 * format() and joined() where they need numbers or lists.
 */
#include "report/wording.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace report {

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf() uses up args, so a second pass over a long text needs its own copy,
  // taken beforehand.
  va_copy(again, args);
  // Most lines fit here, and are formatted once.
  char line[256];
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string text;
  // length leaves out the closing null, so 255 characters still fit and 256 take the second pass.
  // A negative length, a formatting error, gives an empty string.
  if (length > 0 && static_cast<size_t>(length) < sizeof line) {
    text.assign(line, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length));
    // The extra byte is for the null, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string aboutFile(int32_t disk, const std::string& name, const std::string& what) {
  return format("disk %d: \"%s\": %s\n", static_cast<int>(disk), name.c_str(), what.c_str());
}

const char* plural(int64_t count) { return count == 1 ? "" : "s"; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

std::string recordFlags(const d88::SectorMap& map) {
  std::vector<std::string> records;
  for (int32_t s = d88::Layout::kDirectorySector; s <= d88::Layout::kDirectorySector + 1; ++s) {
    std::vector<std::string> flags;
    if (map.deleted(s)) flags.push_back("the deleted mark");
    if (map.status(s) != 0) flags.push_back(format("status 0x%02x", map.status(s)));
    if (flags.empty()) continue;
    // Only the first record gets the verb; later ones rely on it.
    records.push_back(format("R%d %s", static_cast<int>(s - 4), records.empty() ? "carries " : "") + joined(flags));
  }
  return joined(records);
}

std::string logWord(const char* word) {
  std::string out = std::string(word) + ' ';
  if (out.size() < 11) out.append(11 - out.size(), '.');
  return out + ' ';
}

std::string shellWord(const std::string& text) {
  auto plain = [](unsigned char c) {
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // An empty text must be quoted, or the shell would see no word at all.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return text;
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace report
