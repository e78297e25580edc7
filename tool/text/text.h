// tool/text: text files between the host and the disk (-a). On the disk a
// text file ends its lines with CR LF and ends at its first 0x1A; on the
// host lines end with LF and nothing marks the end. With -u the disk's
// Shift_JIS (code page 932) is UTF-8 on the host. Nothing else changes: a
// lone CR, a CR before a CR LF and every other byte pass as they are.
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tool {

struct TextFault {
  enum Kind {
    kNone,
    kHoldsEnd,    // the host text holds a 0x1A, which would end it on the disk
    kNoShiftJis,  // a character with no exact form in the other encoding
  };
  Kind kind = kNone;
  size_t at = 0;  // the offset, in the bytes given, of the byte that is not converted

  explicit operator bool() const { return kind != kNone; }
};

// Host text to its form on the disk: with utf8 UTF-8 to Shift_JIS, exactly
// (a character whose Shift_JIS form decodes to another is no form); every
// LF as CR LF; a 0x1A after the last byte. out is set only without a fault.
TextFault textToDisk(const uint8_t* bytes, size_t size, bool utf8, std::vector<uint8_t>& out);

// Whether a file's bytes on the disk are text of these machines, which -a
// converts: printable ASCII (0x20-0x7E), TAB, LF, FF, CR, half-width
// katakana (0xA1-0xDF) and two-byte Shift_JIS characters (a lead byte
// 0x81-0x9F or 0xE0-0xFC and a trail byte 0x40-0xFC but 0x7F), up to a
// 0x1A that ends the text in the file's last 1024-byte sector, whatever
// the machine left after it there. Returns the offset of the first byte
// that breaks the rule (a 0x1A before the last sector among them), or
// kAllText.
constexpr size_t kAllText = static_cast<size_t>(-1);
size_t firstNonText(const uint8_t* bytes, size_t size);

// A text file's bytes on the disk to the host's form: up to the first
// 0x1A, each CR LF as LF, and with utf8 Shift_JIS to UTF-8. When a byte
// does not decode, out holds the text with its line ends converted but
// still in Shift_JIS, and the fault says where.
TextFault textFromDisk(const uint8_t* bytes, size_t size, bool utf8, std::vector<uint8_t>& out);

}  // namespace tool
