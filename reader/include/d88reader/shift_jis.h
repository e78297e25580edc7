// The byte classes of Shift_JIS (code page 932), the encoding of names on
// the disks: ASCII, half-width katakana 0xA1-0xDF, and two-byte characters
// whose lead byte is 0x81-0x9F or 0xE0-0xFC. Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace d88 {

// A byte that begins a two-byte character.
inline bool isLeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
// A byte that may follow a lead byte as the second of its pair.
inline bool isTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }
// A half-width katakana: one byte, one character.
inline bool isSingleKana(unsigned char byte) { return byte >= 0xA1 && byte <= 0xDF; }

// UTF-8 text in code page 932, exactly (iconv): false when the text has no
// form in Shift_JIS that decodes back to it.
bool shiftJisOf(std::string_view utf8, std::string& out);

}  // namespace d88
