#include "text/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <d88reader/shift_jis.h>

namespace tool {

namespace {

constexpr uint8_t kEnd = 0x1A;

// One iconv conversion, opened and closed with it.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the bytes whole, appending to out; false when a byte does not
  // convert, with done the bytes of the input converted before it.
  bool convert(const uint8_t* bytes, size_t size, std::string& out, size_t& done) {
    done = 0;
    if (!ok()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
    size_t left = size;
    char buffer[4096];
    while (left > 0) {
      char* to = buffer;
      size_t room = sizeof buffer;
      size_t r = iconv(cd_, &in, &left, &to, &room);
      out.append(buffer, static_cast<size_t>(to - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        done = size - left;
        return false;
      }
    }
    done = size;
    return true;
  }

 private:
  iconv_t cd_;
};

// The bytes of the UTF-8 character that starts with this byte; 1 for a
// byte that starts none, which then fails to convert.
size_t utf8Length(uint8_t lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// UTF-8 to Shift_JIS a character at a time, each checked to decode back to
// itself.
TextFault toShiftJis(const uint8_t* bytes, size_t size, std::string& out) {
  Converter encode("CP932", "UTF-8"), decode("UTF-8", "CP932");
  size_t done = 0;
  for (size_t i = 0; i < size;) {
    if (bytes[i] < 0x80) {
      out += static_cast<char>(bytes[i++]);
      continue;
    }
    size_t length = std::min(utf8Length(bytes[i]), size - i);
    std::string one, back;
    if (!encode.convert(bytes + i, length, one, done) ||
        !decode.convert(reinterpret_cast<const uint8_t*>(one.data()), one.size(), back, done) ||
        back != std::string(reinterpret_cast<const char*>(bytes + i), length)) {
      return {TextFault::kNoShiftJis, i};
    }
    out += one;
    i += length;
  }
  return {};
}

}  // namespace

TextFault textToDisk(const uint8_t* bytes, size_t size, bool utf8, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == kEnd) return {TextFault::kHoldsEnd, i};
  }
  std::string text;
  if (utf8) {
    if (TextFault f = toShiftJis(bytes, size, text)) return f;
  } else {
    text.assign(reinterpret_cast<const char*>(bytes), size);
  }
  std::vector<uint8_t> disk;
  disk.reserve(text.size() + text.size() / 16 + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b == '\n') disk.push_back('\r');
    disk.push_back(b);
  }
  disk.push_back(kEnd);
  out = std::move(disk);
  return {};
}

size_t firstNonText(const uint8_t* bytes, size_t size) {
  constexpr size_t kSector = 1024;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = bytes[i];
    if (b == kEnd) return size <= (i / kSector + 1) * kSector ? kAllText : i;
    if (b == '\t' || b == '\n' || b == '\f' || b == '\r' || (b >= 0x20 && b < 0x7F) || d88::isSingleKana(b)) continue;
    if (!d88::isLeadByte(b) || i + 1 >= size || !d88::isTrailByte(bytes[i + 1])) return i;
    ++i;
  }
  return kAllText;
}

TextFault textFromDisk(const uint8_t* bytes, size_t size, bool utf8, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<uint8_t> lines;
  std::vector<size_t> from;  // where each byte of lines was on the disk
  for (size_t i = 0; i < size && bytes[i] != kEnd; ++i) {
    if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') continue;
    lines.push_back(bytes[i]);
    if (utf8) from.push_back(i);
  }
  if (utf8) {
    std::string text;
    size_t done = 0;
    if (!Converter("UTF-8", "CP932").convert(lines.data(), lines.size(), text, done)) {
      out = std::move(lines);
      return {TextFault::kNoShiftJis, done < from.size() ? from[done] : 0};
    }
    out.assign(text.begin(), text.end());
    return {};
  }
  out = std::move(lines);
  return {};
}

}  // namespace tool
