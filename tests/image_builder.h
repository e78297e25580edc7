// Builds D88 images in memory for the tests, with every stored field
// settable, so a damaged image is one changed field away from a sound one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d88test {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& bytes, size_t at, uint16_t value);
void put32(Bytes& bytes, size_t at, uint32_t value);
Bytes concat(const std::vector<Bytes>& parts);

// Where a disk's stored fields lie in its bytes: the header (name, fields
// and the table of track offsets), then the tracks' records.
constexpr size_t kHeaderSize = 688;
constexpr size_t kWriteProtectAt = 26;  // 0x10: write-protected
constexpr size_t kMediaTypeAt = 27;
constexpr size_t kRecordHeaderSize = 16;

// One sector record: a 16-byte header and its data.
struct Record {
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 1;
  uint8_t n = 3;
  uint16_t sectorCount = 1;
  Bytes data;
  std::optional<uint16_t> dataSize;  // stored length field; data.size() by default
};

// One disk image. Tracks are laid out in index order after the header;
// the stored disk size and track offsets are the true ones unless set.
struct Disk {
  std::string name;
  uint8_t mediaType = 0;
  bool writeProtected = false;
  std::map<int, std::vector<Record>> tracks;
  std::optional<int32_t> diskSize;
  std::map<int, int32_t> trackOffsets;

  Bytes bytes() const;
  // Where record i (from 0) of a track lies in bytes(), its header first;
  // the end of the records when there is no such one.
  size_t recordAt(int track, size_t i) const;
};

// The volume layout: 164 tracks of five 1024-byte sectors with C t >> 1,
// H t & 1, R 1..5, N 3, and logical sector n at track n / 5, R n % 5 + 1.
// The directory (logical sectors 5 and 6) starts with every entry unused.
class Volume {
 public:
  static constexpr int kSectorSize = 1024;
  static constexpr int kSectors = 164 * 5;

  Volume();

  // Sets the 16-byte entry: name and extension as stored (padded with
  // spaces to 8 and 3 bytes; longer strings are cut), size and start sector.
  void setEntry(int index, std::string_view name, std::string_view extension, uint16_t size,
                uint16_t start, uint8_t attribute = 0);
  uint8_t* entry(int index) { return &sectors_[5 * kSectorSize + 16 * index]; }
  // Writes bytes from the first byte of logical sector n on.
  void write(int n, const Bytes& bytes);
  // A file's data: entry plus content, the content made from the seed.
  Bytes addFile(int index, std::string_view name, std::string_view extension, uint16_t size,
                uint16_t start, uint8_t seed);

  // The disk: tracks 0..trackCount-1 present, the others absent.
  Disk disk(int trackCount = 164, std::string name = "") const;
  // Where logical sector n's record, and its data, lie in disk().bytes().
  static size_t recordAt(int n) { return kHeaderSize + static_cast<size_t>(n) * (kRecordHeaderSize + kSectorSize); }
  static size_t dataAt(int n) { return recordAt(n) + kRecordHeaderSize; }

 private:
  Bytes sectors_;
};

// Content of a given size made from a seed, so that files tell apart.
Bytes pattern(size_t size, uint8_t seed);

}  // namespace d88test
