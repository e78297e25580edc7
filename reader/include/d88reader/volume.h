// The flat file system of the disks: five 1024-byte sectors a track, logical
// sector n at track index n / 5 and R n % 5 + 1, a 2048-byte directory of
// 128 sixteen-byte entries in logical sectors 5 and 6, and every file in
// consecutive sectors from its start sector.
#pragma once

#include <array>
#include <cstdint>

#include <d88reader/d88_reader.h>

namespace d88 {

// One used directory entry. Byte 11 of the stored entry carries nothing.
struct DirEntry {
  static constexpr int kNameSize = 8 + 1 + 3 + 1;  // name, '.', extension, zero byte

  int32_t slot = 0;           // 0..127, the entry's place in the directory
  std::array<char, kNameSize> name{};  // the 8.3 name as stored, zero-terminated
  uint16_t fileSize = 0;
  uint16_t startSector = 0;   // logical sector number

  // Where the file's first sector is looked for: track index, C, H, R, N.
  SectorAddress start() const;
};

// The volume on the selected disk of a reader: its directory, read when the
// object is made, and the bytes of each file. It keeps a reference to the
// reader, whose selected disk must stay the same while it is used.
class Volume {
 public:
  static constexpr int32_t kSectorSize = 1024;
  static constexpr int32_t kSizeCode = 3;  // 128 << 3 = 1024
  static constexpr int32_t kSectorsPerTrack = 5;
  static constexpr int32_t kEntrySize = 16;
  static constexpr int32_t kEntryCount = 128;
  static constexpr int32_t kDirectorySize = kEntrySize * kEntryCount;
  static constexpr int32_t kMaxFileSize = 65535;

  // Sets the reader's sector range to 1..5 and reads the directory.
  explicit Volume(D88Reader& reader);

  // The directory bytes that could be read, 0..2048. Only entries read whole
  // belong to the disk.
  int32_t getDirectoryBytes() const { return directoryBytes; }
  int32_t getEntryCount() const { return directoryBytes / kEntrySize; }

  // The entry in slot, when it was read whole and its first byte is not
  // 0xFF; false otherwise.
  bool getEntry(int32_t slot, DirEntry& entry) const;

  // Reads the entry's file into buffer, which holds at least fileSize bytes.
  // Returns the bytes that could be read: fileSize for a sound file, fewer
  // up to the first sector that is missing or short.
  int32_t readFile(const DirEntry& entry, uint8_t* buffer) const;

 private:
  D88Reader& reader;
  int32_t directoryBytes = 0;
  std::array<uint8_t, kDirectorySize> directory{};
};

// The volume keeps its directory in 1024-byte sectors R 1 and 2 of track
// index 1. A track 1 that holds records, none of them one of those, is
// another layout, told apart from a volume whose directory sectors were
// lost (no track 1, or only one of them): that is this volume, damaged. A
// record of a size code above 7 (more than 16 KiB) is no sector any layout
// has: such a track is damage too. For another layout, what track 1 holds:
// the records looked at (at most kMostRecords; more says there were more)
// and the smallest and largest of their data sizes, 128 << N.
struct LayoutFault {
  static constexpr int32_t kMostRecords = 4096;

  bool otherLayout = false;
  int32_t records = 0;
  int64_t smallest = 0;
  int64_t largest = 0;
  bool more = false;

  explicit operator bool() const { return otherLayout; }
};

// Checks track index 1 of the reader's selected disk against that rule.
LayoutFault checkLayout(D88Reader& reader);

}  // namespace d88

// The editing side of the volume.
#include <d88reader/volume_edit.h>
