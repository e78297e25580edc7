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

bool encodeShiftJis(Decoder&, const std::string& utf8, std::string& out) { return d88::shiftJisOf(utf8, out); }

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

std::string quoted(std::string_view name, bool utf8) {
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte < 0x7F && (byte != '\\' || utf8)) || (utf8 && byte >= 0x80)) {
      out += c;
    } else {
      appendHex(out, byte);
    }
  }
  return out;
}

}  // namespace tool
