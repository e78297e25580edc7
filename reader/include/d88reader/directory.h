// The flat volume's layout and its directory as bytes and as entries: the
// one place where an entry's fields are decoded and encoded, where a name is
// packed into them and shown from them, and where a logical sector becomes a
// sector address. Pure functions and plain values: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <d88reader/d88_reader.h>

namespace d88 {

// Five 1024-byte sectors a track, logical sector n at track index n / 5 and
// R n % 5 + 1, a 2048-byte directory of 128 sixteen-byte entries in logical
// sectors 5 and 6, and every file in consecutive sectors from its start
// sector, the first file sector being track 2's R 1.
struct Layout {
  static constexpr int32_t kSectorSize = 1024;
  static constexpr int32_t kSizeCode = 3;  // 128 << 3 = 1024
  static constexpr int32_t kSectorsPerTrack = 5;
  static constexpr int32_t kEntrySize = 16;
  static constexpr int32_t kEntryCount = 128;
  static constexpr int32_t kDirectorySize = kEntrySize * kEntryCount;
  static constexpr int32_t kMaxFileSize = 65535;
  static constexpr int32_t kSectorCount = kTrackCount * kSectorsPerTrack;  // 820
  static constexpr int32_t kDirectorySector = 5;                          // and 6
  static constexpr int32_t kFirstFileSector = 2 * kSectorsPerTrack;
  static constexpr uint8_t kUnused = 0xFF;  // the first byte of an unused entry
};

// Where logical sector n is looked for: track index, C, H, R and N. Any n
// gives an address; past sector 819 its track is one the disk lacks.
SectorAddress sectorAddress(int32_t sector);
// The sectors a file of size bytes takes.
inline int32_t sectorsFor(int32_t size) { return (size + Layout::kSectorSize - 1) / Layout::kSectorSize; }

// The name and extension fields of a directory entry (bytes 0-7 and 8-10),
// space-padded.
using PackedName = std::array<uint8_t, 11>;
// The fields as the listing shows them: the name up to its first space, and
// when the extension's first byte is not a space, a '.' and the extension
// up to its first space; zero-terminated, so a zero byte ends it too.
using ShownName = std::array<char, 8 + 1 + 3 + 1>;
ShownName showName(const PackedName& fields);

enum class NameProblem {
  kNone,
  kEmpty,              // no name before the dot
  kNameTooLong,        // more than 8 bytes before the dot
  kExtensionTooLong,   // more than 3 bytes after it
  kBadByte,            // a space, control byte, '/', '\', ':' or a second dot
  kShiftJis,           // a byte above 0x7F where none is allowed, or a broken character
  kDotWithoutExtension // "NAME.": the listing would show "NAME"
};

// Packs NAME or NAME.EXT (1-8 bytes, and 1-3 after a dot) into the entry's fields,
// ASCII letters upper-cased, so that the listing shows it back as given
// but for case. Bytes above 0x7F are taken only when shiftJis is set, as
// code page 932 characters (a lead byte takes the byte after it as its
// trail, which is never upper-cased). out is set only when kNone.
// bad, when given, is set to the byte that breaks the rule (kBadByte).
NameProblem packName(std::string_view name, bool shiftJis, PackedName& out, uint8_t* bad = nullptr);

// One used directory entry, decoded. Byte 11 means nothing to a reader:
// any value reads the same. The editor keeps it when it replaces a file.
struct DirEntry {
  static constexpr int kNameSize = sizeof(ShownName);

  int32_t slot = 0;           // 0..127, the entry's place in the directory
  ShownName name{};           // the 8.3 name as shown
  uint16_t fileSize = 0;
  uint16_t startSector = 0;   // logical sector number
  PackedName fields{};        // bytes 0-10 as stored
  uint8_t byte11 = 0;

  // Where the file's first sector is looked for: track index, C, H, R, N.
  SectorAddress start() const { return sectorAddress(startSector); }
  int32_t sectorCount() const { return sectorsFor(fileSize); }
};

// Decodes the 16 bytes of the entry in slot; false, with entry unchanged,
// for an unused entry (first byte kUnused).
bool decodeEntry(const uint8_t* raw, int32_t slot, DirEntry& entry);
// Writes the entry's fields, byte 11, size and start sector as 16 bytes.
void encodeEntry(const DirEntry& entry, uint8_t* raw);

// A disk's directory as read: the entries read whole are its first
// size / 16; the bytes past them are zero.
struct Directory {
  std::array<uint8_t, Layout::kDirectorySize> bytes{};
  int32_t size = 0;  // 0..2048

  int32_t entryCount() const { return size / Layout::kEntrySize; }
  // The entry in slot, when it was read whole and is used; false otherwise.
  bool entry(int32_t slot, DirEntry& out) const {
    return slot >= 0 && slot < entryCount() && decodeEntry(raw(slot), slot, out);
  }
  const uint8_t* raw(int32_t slot) const { return bytes.data() + slot * Layout::kEntrySize; }
  uint8_t* raw(int32_t slot) { return bytes.data() + slot * Layout::kEntrySize; }
};

}  // namespace d88
