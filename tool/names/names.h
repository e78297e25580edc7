// The forms a name from a disk takes: as stored, as shown, as the name of
// a file and inside a warning (a name given in UTF-8 goes to Shift_JIS by
// the library's rule, d88::shiftJisOf). Names are Shift_JIS (code page 932): ASCII, half-width katakana
// 0xA1-0xDF, and two-byte characters whose lead byte is 0x81-0x9F or
// 0xE0-0xFC.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <d88reader/shift_jis.h>

namespace tool {

using d88::isLeadByte;
using d88::isTrailByte;

// The name a file is created under without -u: '/', ':' and a '\' that is no trail
// byte of a two-byte character would reach outside the folder or name a
// drive, so each becomes '_'. The log line keeps the name as stored.
std::string fileNameOf(std::string_view stored);

// The folder of a disk's files, in an extraction with -D and in a mount of
// several disks: disk00 to disk63.
std::string diskFolderName(int32_t disk);

// Decodes code page 932 to UTF-8 with iconv. A byte that does not decode is
// written as \xHH.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The UTF-8 text, and its width in terminal columns: a one-byte
  // character takes one, a two-byte character two, a \xHH four.
  std::string decode(std::string_view bytes, size_t* columns = nullptr);
  // The name a file is created under with -u: decode() of the stored name,
  // with each '/', ':' and '\' that stands as a character of its own as
  // '_', so that it is the name shown but for those. Bytes are decoded
  // first: a separator is never replaced inside a pair, nor made into one.
  std::string fileName(std::string_view stored);

 private:
  bool decodeOne(const char* in, size_t length, std::string& out);
  std::string decodeAll(std::string_view bytes, size_t* columns, bool separators);

  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool opened_ = false;
};

// The name as the log line and the listing show it: each control byte
// (0x00-0x1F, 0x7F) becomes '?' when the output is a terminal.
std::string shown(std::string_view name, bool terminal);

// Pads a name of the given width in columns with spaces to width columns.
std::string padded(std::string name, size_t columns, size_t width);

// A name inside a warning: control bytes, the backslash and (unless the text
// is UTF-8 already) bytes above 0x7F as \xHH, so the line stays readable;
// with utf8, the bytes that form no UTF-8 character (or a C1 control) too.
std::string quoted(std::string_view name, bool utf8);

}  // namespace tool
