// A blank disk of the volume, made in memory.
#include <d88reader/volume_edit.h>

#include <algorithm>

namespace d88 {

namespace {

// Stores value low byte first whatever the host's byte order; out must already hold at + 4 bytes.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int32_t blankTracks(uint8_t mediaType) {
  switch (mediaType) {
    case kMedia2D: return 80;
    case kMedia2DD: return 160;
    default: return 0;
  }
}

std::vector<uint8_t> makeBlankDisk(const BlankDisk& disk) {
  constexpr size_t kRecord = SectorHeader::kSize + Layout::kSectorSize;
  // A count of zero or less gives a header alone, and the upper bound keeps the offsets written
  // below inside the header's track table.
  const int32_t tracks = std::clamp(disk.trackCount, 0, kTrackCount);
  const size_t size = DiskHeader::kSize + static_cast<size_t>(tracks) * Layout::kSectorsPerTrack * kRecord;
  std::vector<uint8_t> out(size, disk.fill);
  std::fill_n(out.begin(), DiskHeader::kSize, 0);
  std::copy_n(disk.name.begin(), std::min<size_t>(disk.name.size(), kDiskNameSize), out.begin());
  out[27] = disk.mediaType;
  put32(out, 28, static_cast<uint32_t>(size));
  size_t at = DiskHeader::kSize;
  for (int32_t t = 0; t < tracks; ++t) {
    // Offsets count from the start of the image. Tracks past the count keep the zero of the
    // cleared header, which marks them as absent.
    put32(out, 32 + 4 * static_cast<size_t>(t), static_cast<uint32_t>(at));
    for (int32_t r = 1; r <= Layout::kSectorsPerTrack; ++r) {
      uint8_t* h = &out[at];
      std::fill_n(h, SectorHeader::kSize, 0);
      // Two sides to a cylinder: track 3 becomes C 1, H 1.
      h[0] = static_cast<uint8_t>(t >> 1);
      h[1] = static_cast<uint8_t>(t & 1);
      h[2] = static_cast<uint8_t>(r);
      h[3] = Layout::kSizeCode;
      // The sector count is two bytes wide; its high byte, h[5], stays zero from the clearing
      // above.
      h[4] = Layout::kSectorsPerTrack;
      h[14] = Layout::kSectorSize & 0xFF;
      h[15] = Layout::kSectorSize >> 8;
      // The directory: track 1, R 1 and 2.
      if (t == 1 && r <= 2) std::fill_n(h + SectorHeader::kSize, Layout::kSectorSize, 0xFF);
      at += kRecord;
    }
  }
  return out;
}

}  // namespace d88
