#include "read/pattern.h"

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <d88reader/shift_jis.h>

namespace tool {

namespace {

// Appends the code point as UTF-8.
void appendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Shift_JIS bytes as UTF-8 of one code point a character: ASCII as it is,
// a two-byte character as U+100000 + its two bytes, any other byte above
// 0x7F as U+E000 + the byte (private use, which no case folding touches).
std::string byCharacter(const std::string& shiftJis) {
  std::string out;
  for (size_t i = 0; i < shiftJis.size(); ++i) {
    auto b = static_cast<unsigned char>(shiftJis[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (d88::isLeadByte(b) && i + 1 < shiftJis.size() &&
               d88::isTrailByte(static_cast<unsigned char>(shiftJis[i + 1]))) {
      appendUtf8(0x100000u + (b << 8 | static_cast<unsigned char>(shiftJis[i + 1])), out);
      ++i;
    } else {
      appendUtf8(0xE000u + b, out);
    }
  }
  return out;
}

// A UTF-8 locale for fnmatch, so that it takes a character at a time: one
// for the process, made at the first match and kept; null where there is
// none, and the process's own locale is used.
locale_t utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return utf8;
}

// On this thread only, for the matches of one call.
class InLocale {
 public:
  explicit InLocale(locale_t locale) : before_(locale != nullptr ? uselocale(locale) : nullptr) {}
  ~InLocale() {
    if (before_ != nullptr) uselocale(before_);
  }
  InLocale(const InLocale&) = delete;
  InLocale& operator=(const InLocale&) = delete;

 private:
  locale_t before_;
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char otherCase(char c) { return static_cast<char>(isUpper(c) ? c - 'A' + 'a' : c - 'a' + 'A'); }
std::string eitherCase(char c) { return {'[', c, otherCase(c), ']'}; }

// The letters of the other case that a range lo-hi of ASCII holds, as
// ranges of a bracket expression.
std::string otherCaseRange(char lo, char hi) {
  std::string out;
  for (auto [first, last] : {std::pair{'A', 'Z'}, std::pair{'a', 'z'}}) {
    char from = std::max(lo, first), to = std::min(hi, last);
    if (from <= to) out += std::string{otherCase(from), '-', otherCase(to)};
  }
  return out;
}

// The bracket expression at p[at] ('[') with the other case of each ASCII
// letter it names, alone or in a range, added; false where it has no end,
// and fnmatch takes the '[' as itself. end is set to its ']'.
bool bracketEitherCase(const std::string& p, size_t at, std::string& out, size_t& end) {
  size_t j = at + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
  std::string added;
  bool lastIsDash = false;
  // Each element: a class such as [:upper:] (kept), an escaped byte or a
  // byte; a byte above 0x7F is part of a character that no case touches.
  auto element = [&](size_t& k, char& c) {
    if (p[k] == '[' && k + 1 < p.size() && (p[k + 1] == ':' || p[k + 1] == '=' || p[k + 1] == '.')) {
      size_t close = p.find(std::string{p[k + 1], ']'}, k + 2);
      if (close == std::string::npos) return false;
      k = close + 2;
      c = '\0';
      return true;
    }
    if (p[k] == '\\' && k + 1 < p.size()) ++k;
    c = p[k++];
    return true;
  };
  for (bool first = true; j < p.size() && (first || p[j] != ']'); first = false) {
    char lo;
    if (!element(j, lo)) return false;
    lastIsDash = lo == '-';
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      ++j;
      char hi;
      if (!element(j, hi)) return false;
      lastIsDash = false;
      if (lo > 0 && hi > 0) added += otherCaseRange(lo, hi);
    } else if (isUpper(lo) || isLower(lo)) {
      added += otherCase(lo);
    }
  }
  if (j >= p.size()) return false;
  end = j;
  // Before a '-' that ends the list, which would otherwise start a range.
  size_t at_end = lastIsDash ? j - 1 : j;
  out += p.substr(at, at_end - at) + added + p.substr(at_end, j + 1 - at_end);
  return true;
}

// The pattern with each ASCII letter standing for itself in either case,
// and no other letter: outside a bracket expression as one of both ([aA]),
// in one with the other case added. FNM_CASEFOLD would fold every letter
// the locale knows (Ａ and ａ, Д and д), where a disk's names fold only
// ASCII. A class ([:upper:]) still tests the name's own letters.
std::string asciiEitherCase(const std::string& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '[') {
      if (!bracketEitherCase(p, i, out, i)) out += "\\[";  // before a bracket of its own
      continue;
    }
    if (c == '\\' && i + 1 < p.size() && (isUpper(p[i + 1]) || isLower(p[i + 1]))) c = p[++i];
    if (isUpper(c) || isLower(c)) {
      out += eitherCase(c);
    } else {
      out += c;
      if (c == '\\' && i + 1 < p.size()) out += p[++i];
    }
  }
  return out;
}

bool fnmatches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

Pattern::Pattern(const std::string& given)
    : given_(asciiEitherCase(given)), byCharacter_(asciiEitherCase(byCharacter(given))) {}

bool Pattern::matches(const std::string& stored, const std::string& decoded, bool utf8) const {
  InLocale locale(utf8Locale());
  return fnmatches(byCharacter_, byCharacter(stored)) || (utf8 && fnmatches(given_, decoded));
}

}  // namespace tool
