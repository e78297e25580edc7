// What the user's terminal can show: whether the locale's character set is
// UTF-8, and whether bytes are UTF-8 text. Any thread.
#pragma once

#include <string_view>

namespace report {

// True when the locale the environment names (LC_ALL, LC_CTYPE, LANG) has
// UTF-8 as its character set. The process's own locale is left as it is,
// so that matching and decoding do not change with the environment.
bool utf8Locale();

// True when the standard error stream is a terminal of a UTF-8 locale,
// which shows UTF-8 text and garbles Shift_JIS.
bool utf8Terminal();

// True when the bytes are well-formed UTF-8 (ASCII is).
bool isUtf8(std::string_view bytes);

}  // namespace report
