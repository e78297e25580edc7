/*
 * Turns settable disk descriptions into little-endian image bytes, and a flat run of logical
 * sectors into such a description. A test fills a Volume with entries and file data, disk() copies
 * its sectors into the records of a Disk, and bytes() serialises those. Because disk() copies,
 * later changes to the volume don't reach a Disk already made.
 */
#include "image_builder.h"

#include <algorithm>

namespace d88test {

// Overwrites in place and never grows the vector, so at + 1 must already be inside it; 0x1234 is
// stored as 34 12.
void put16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Disk::bytes() const {
  Bytes out(kHeaderSize, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), out.begin());
  if (writeProtected) out[kWriteProtectAt] = 0x10;
  out[kMediaTypeAt] = mediaType;
  for (const auto& [track, records] : tracks) {
    // Must run before the track's records are appended, while the size of out is still the offset
    // of its first record: 688 for the first track in the map.
    put32(out, 32 + 4 * track, static_cast<uint32_t>(out.size()));
    for (const Record& record : records) {
      Bytes header(kRecordHeaderSize, 0);
      header[0] = record.c;
      header[1] = record.h;
      header[2] = record.r;
      header[3] = record.n;
      put16(header, 4, record.sectorCount);
      // A size taken from the data keeps its low 16 bits only, so 65536 bytes would be stored as
      // 0.
      put16(header, 14, record.dataSize.value_or(static_cast<uint16_t>(record.data.size())));
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), record.data.begin(), record.data.end());
    }
  }
  // Runs after the true offsets are in place so that these replace them; a track without records
  // can be given one too.
  for (const auto& [track, offset] : trackOffsets) put32(out, 32 + 4 * track, static_cast<uint32_t>(offset));
  put32(out, 28, static_cast<uint32_t>(diskSize.value_or(static_cast<int32_t>(out.size()))));
  return out;
}

// Repeats the layout of bytes() and steps by the real data length, so an overridden dataSize
// doesn't move the result.
size_t Disk::recordAt(int track, size_t i) const {
  size_t at = kHeaderSize;
  for (const auto& [t, records] : tracks) {
    for (size_t k = 0; k < records.size(); ++k) {
      if (t == track && k == i) return at;
      at += kRecordHeaderSize + records[k].data.size();
    }
  }
  return at;
}

Volume::Volume() : sectors_(kSectors * kSectorSize, 0) {
  std::fill_n(entry(0), 2 * kSectorSize, 0xFF);
}

void Volume::setEntry(int index, std::string_view name, std::string_view extension, uint16_t size,
                      uint16_t start, uint8_t attribute) {
  uint8_t* e = entry(index);
  std::fill_n(e, 11, ' ');
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 8), e);
  std::copy_n(extension.begin(), std::min<size_t>(extension.size(), 3), e + 8);
  e[11] = attribute;
  e[12] = static_cast<uint8_t>(size);
  e[13] = static_cast<uint8_t>(size >> 8);
  e[14] = static_cast<uint8_t>(start);
  e[15] = static_cast<uint8_t>(start >> 8);
}

void Volume::write(int n, const Bytes& bytes) {
  // Bytes past the last sector of the volume have no place on it.
  size_t at = static_cast<size_t>(n) * kSectorSize;
  // Also keeps the subtraction below from wrapping; a negative n converts to a huge offset and
  // returns here.
  if (at >= sectors_.size()) return;
  size_t length = std::min(bytes.size(), sectors_.size() - at);
  std::copy_n(bytes.begin(), length, sectors_.begin() + static_cast<long>(at));
}

Bytes Volume::addFile(int index, std::string_view name, std::string_view extension, uint16_t size,
                      uint16_t start, uint8_t seed) {
  Bytes content = pattern(size, seed);
  setEntry(index, name, extension, size, start);
  write(start, content);
  return content;
}

Disk Volume::disk(int trackCount, std::string name) const {
  Disk disk;
  disk.name = std::move(name);
  for (int t = 0; t < trackCount; ++t) {
    std::vector<Record>& records = disk.tracks[t];
    for (int r = 1; r <= 5; ++r) {
      // Track 2, R 3 starts at logical sector 12, byte 12288. trackCount must not exceed 164, or
      // this runs past the sectors.
      auto first = sectors_.begin() + (5 * t + r - 1) * kSectorSize;
      records.push_back({static_cast<uint8_t>(t >> 1), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r), 3,
                         5, Bytes(first, first + kSectorSize), std::nullopt});
    }
  }
  return disk;
}

Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  // Adding 1 keeps seed 0 from starting at zero.
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace d88test
