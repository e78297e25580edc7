#include "read/pattern.h"

#include <fnmatch.h>
#include <locale.h>

#include <cstdint>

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

bool fnmatches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

Pattern::Pattern(const std::string& given) : given_(given), byCharacter_(byCharacter(given)) {}

bool Pattern::matches(const std::string& stored, const std::string& decoded, bool utf8) const {
  InLocale locale(utf8Locale());
  return fnmatches(byCharacter_, byCharacter(stored)) || (utf8 && fnmatches(given_, decoded));
}

}  // namespace tool
