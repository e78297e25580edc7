#include "names/names.h"

#include <cstdio>

namespace tool {

std::string diskFolderName(int32_t disk) {
  char name[16];
  std::snprintf(name, sizeof name, "disk%02d", static_cast<int>(disk));
  return name;
}

namespace {

void appendHex(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

}  // namespace

std::string fileNameOf(std::string_view stored) {
  std::string out(stored);
  for (size_t i = 0; i < out.size(); ++i) {
    auto byte = static_cast<unsigned char>(out[i]);
    if (isLeadByte(byte) && i + 1 < out.size() && isTrailByte(static_cast<unsigned char>(out[i + 1]))) {
      ++i;  // the trail byte belongs to the character, '\' included
    } else if (byte == '/' || byte == '\\' || byte == ':') {
      out[i] = '_';
    }
  }
  return out;
}

Decoder::Decoder() = default;

Decoder::~Decoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool Decoder::decodeOne(const char* in, size_t length, std::string& out) {
  // Opened at the first byte that is not ASCII: loading the converter costs
  // a run of ASCII names more than the rest of a small listing.
  if (!opened_) {
    cd_ = iconv_open("UTF-8", "CP932");
    opened_ = true;
  }
  if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
  char buffer[16];
  char* source = const_cast<char*>(in);
  char* target = buffer;
  size_t left = length, room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd_, &source, &left, &target, &room) == static_cast<size_t>(-1) || left != 0) return false;
  out.append(buffer, static_cast<size_t>(target - buffer));
  return true;
}

std::string Decoder::decode(std::string_view bytes, size_t* columns) { return decodeAll(bytes, columns, false); }

std::string Decoder::fileName(std::string_view stored) { return decodeAll(stored, nullptr, true); }

std::string Decoder::decodeAll(std::string_view bytes, size_t* columns, bool separators) {
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      bool separator = byte == '/' || byte == '\\' || byte == ':';
      out += separators && separator ? '_' : static_cast<char>(byte);  // ASCII is itself in code page 932
      ++width;
      ++i;
      continue;
    }
    size_t length = isLeadByte(byte) && i + 1 < bytes.size() ? 2 : 1;
    if (decodeOne(bytes.data() + i, length, out)) {
      width += length;
      i += length;
    } else {
      appendHex(out, byte);
      width += 4;
      ++i;
    }
  }
  if (columns != nullptr) *columns = width;
  return out;
}

std::string shown(std::string_view name, bool terminal) {
  std::string out(name);
  if (terminal) {
    for (char& c : out) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
  }
  return out;
}

std::string padded(std::string name, size_t columns, size_t width) {
  if (columns < width) name.append(width - columns, ' ');
  return name;
}

namespace {

// The length of the well-formed UTF-8 character at the start of bytes (no
// overlong form, surrogate or code point past U+10FFFF, nor a C1 control
// U+0080-U+009F), 0 for none.
size_t utf8Character(std::string_view bytes) {
  auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  unsigned lead = at(0);
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0) return 0;
  unsigned second = at(1);
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high || (lead == 0xC2 && second < 0xA0)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string quoted(std::string_view name, bool utf8) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte < 0x7F && (byte != '\\' || utf8)) {
      out += name[i];
      continue;
    }
    // Under UTF-8, a character passes whole; a byte that begins none is shown.
    if (size_t length = utf8 && byte >= 0x80 ? utf8Character(name.substr(i)) : 0; length > 0) {
      out.append(name.substr(i, length));
      i += length - 1;
      continue;
    }
    appendHex(out, byte);
  }
  return out;
}

}  // namespace tool
