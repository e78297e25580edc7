/*
 * Tells whether a locale's character set is UTF-8, whether standard error is a terminal under such
 * a locale, and whether bytes are well-formed UTF-8.
 */
#include "report/charset.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>

namespace report {

bool utf8Locale() {
  // A separate locale object leaves the process's global locale untouched; it is freed only after
  // the comparison, since the codeset string may belong to it.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

bool utf8Terminal() { return isatty(STDERR_FILENO) == 1 && utf8Locale(); }

bool isUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    // The length of the sequence and the smallest value it may encode, so
    // that overlong forms, surrogates and values past U+10FFFF are refused.
    size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    // Keeps the lead byte's payload: for 0xE3, length 3, the mask is 0x0F and value starts at 3.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 required of two bytes.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace report
