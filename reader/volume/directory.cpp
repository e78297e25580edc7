// The volume's directory codec: entries, names and logical sectors.
#include <d88reader/directory.h>

#include <algorithm>

#include <d88reader/shift_jis.h>

namespace d88 {

namespace {

// The low byte comes first: bytes 0x34 0x12 read as 0x1234. The shift binds tighter than the or.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Appends the bytes of a space-padded field up to its first space.
char* appendField(char* out, const uint8_t* field, int width) {
  // A field without a space is taken at its full width. No terminator is written; the returned end
  // lets showName go on from there.
  for (int i = 0; i < width && field[i] != ' '; ++i) *out++ = static_cast<char>(field[i]);
  return out;
}

// Checks one part of a name and copies it upper-cased into out.
NameProblem packPart(std::string_view part, bool shiftJis, uint8_t* out, uint8_t* bad) {
  // There is no bounds check on out, so packName compares the lengths with 8 and 3 before it calls
  // this.
  for (size_t i = 0; i < part.size(); ++i) {
    auto b = static_cast<uint8_t>(part[i]);
    if (b >= 0x80) {
      if (!shiftJis) return NameProblem::kShiftJis;
      if (isSingleKana(b)) {
        out[i] = b;
        continue;
      }
      // A lead byte that ends its part is refused, so no character runs from the name field into
      // the extension.
      if (!isLeadByte(b) || i + 1 >= part.size() || !isTrailByte(static_cast<uint8_t>(part[i + 1]))) {
        return NameProblem::kShiftJis;
      }
      out[i] = b;
      out[i + 1] = static_cast<uint8_t>(part[i + 1]);
      // The trail byte must be skipped: it can have an ASCII value, such as 0x5C or a lower-case
      // letter, and would be refused or upper-cased as one.
      ++i;
      continue;
    }
    // A '.' here is a second one, since packName splits at the first: "A.B.C" fails on the
    // extension "B.C".
    if (b < 0x20 || b == 0x7F || b == ' ' || b == '/' || b == '\\' || b == ':' || b == '.') {
      if (bad != nullptr) *bad = b;
      return NameProblem::kBadByte;
    }
    out[i] = (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 'a' + 'A') : b;
  }
  return NameProblem::kNone;
}

}  // namespace

// Sectors count from 0 but records from 1: sector 7 is on track 1, so cylinder 0, head 1, record
// 3.
SectorAddress sectorAddress(int32_t sector) {
  int32_t track = sector / Layout::kSectorsPerTrack;
  return {track, track >> 1, track & 1, sector % Layout::kSectorsPerTrack + 1, Layout::kSizeCode};
}

ShownName showName(const PackedName& fields) {
  ShownName name{};
  // The name part ends at its first space; a '.' comes only with an
  // extension whose first byte is not a space.
  char* end = appendField(name.data(), fields.data(), 8);
  if (fields[8] != ' ') *end++ = '.';
  appendField(end, fields.data() + 8, 3);
  return name;
}

NameProblem packName(std::string_view name, bool shiftJis, PackedName& out, uint8_t* bad) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // Packed apart from out, which stays as it was when either part fails.
  PackedName packed;
  packed.fill(' ');
  if (base.empty()) return NameProblem::kEmpty;
  if (base.size() > 8) return NameProblem::kNameTooLong;
  if (extension.size() > 3) return NameProblem::kExtensionTooLong;
  if (NameProblem p = packPart(base, shiftJis, packed.data(), bad); p != NameProblem::kNone) return p;
  if (NameProblem p = packPart(extension, shiftJis, packed.data() + 8, bad); p != NameProblem::kNone) return p;
  // "NAME." would otherwise be stored with the same fields as "NAME".
  if (dot != std::string_view::npos && extension.empty()) return NameProblem::kDotWithoutExtension;
  out = packed;
  return NameProblem::kNone;
}

bool decodeEntry(const uint8_t* raw, int32_t slot, DirEntry& entry) {
  // The first byte alone marks an unused entry, and entry is then left untouched.
  if (raw[0] == Layout::kUnused) return false;
  entry.slot = slot;
  std::copy_n(raw, entry.fields.size(), entry.fields.begin());
  entry.name = showName(entry.fields);
  entry.byte11 = raw[11];
  entry.fileSize = le16(raw + 12);
  entry.startSector = le16(raw + 14);
  return true;
}

void encodeEntry(const DirEntry& entry, uint8_t* raw) {
  // The stored fields are written, not the shown name, so bytes hidden after a space survive
  // decoding and encoding.
  std::copy(entry.fields.begin(), entry.fields.end(), raw);
  raw[11] = entry.byte11;
  put16(raw + 12, entry.fileSize);
  put16(raw + 14, entry.startSector);
}

}  // namespace d88
