// Where sectors and tracks lie in the image file, for a caller that patches
// the file in place.
#include <d88reader/d88_reader.h>

#include <algorithm>

#include "d88/image_file.h"
#include "d88/sector_header.h"
#include "d88/track_index.h"

namespace d88 {

bool D88Reader::locateSector(const Disk& disk, const SectorAddress& address, SectorPlace& place) {
  SectorLocation at;
  if (!findRecord(disk, address, at)) return false;
  // The walk read the whole header, so its bytes are in the image.
  uint8_t raw[SectorHeader::kSize];
  if (imageFile->readAt(at.data - SectorHeader::kSize, raw, SectorHeader::kSize) != SectorHeader::kSize) return false;
  place.offset = at.data;
  place.dataSize = at.size;
  place.available = std::clamp<int64_t>(imageFile->size() - at.data, 0, at.size);
  place.deleted = raw[7] == 0x10;
  place.status = raw[8];
  return true;
}

namespace {

// The walk over a track from position, as getTrackWalk tells it; sought
// holds the n IDs not met yet, sorted and each once (none: every record).
void walk(ImageFile& file, int64_t position, uint32_t* sought, size_t n, int64_t maxRecords, int64_t diskEnd,
          TrackWalk& out) {
  bool untilMet = n != 0;
  for (int64_t k = 0; !untilMet || n != 0; ++k) {
    SectorHeader header;
    if (k == maxRecords) {
      out.cut = true;
      out.end = std::min(std::max(position, diskEnd), file.size());
      return;
    }
    if (!readSectorHeader(file, position, header)) break;
    out.headers.push_back(position);
    if (header.sectorCount == 0) {
      position += SectorHeader::kSize;
      break;
    }
    const uint32_t id = packId(header.c, header.h, header.r, header.n);
    uint32_t* met = std::lower_bound(sought, sought + n, id);
    if (met != sought + n && *met == id) std::copy(met + 1, sought + n--, met);
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) break;
  }
  out.end = std::min(position, file.size());
}

}  // namespace

bool D88Reader::getTrackWalk(const Disk& disk, int32_t track, const std::vector<SectorAddress>& seek,
                             int64_t maxRecords, TrackWalk& out) {
  int64_t position = 0;
  if (!findTrack(disk, track, position)) return false;
  auto isByte = [](int32_t v) { return v >= 0 && v <= 255; };
  // The IDs sought, sorted and each once: a track's few on the stack.
  constexpr size_t kFew = 32;
  uint32_t few[kFew];
  std::vector<uint32_t> many(seek.size() > kFew ? seek.size() : 0);
  uint32_t* sought = seek.size() > kFew ? many.data() : few;
  size_t n = 0;
  for (const SectorAddress& a : seek) {
    if (isByte(a.c) && isByte(a.h) && isByte(a.r) && isByte(a.n)) {
      sought[n++] = packId(static_cast<uint8_t>(a.c), static_cast<uint8_t>(a.h), static_cast<uint8_t>(a.r),
                           static_cast<uint8_t>(a.n));
    }
  }
  std::sort(sought, sought + n);
  n = static_cast<size_t>(std::unique(sought, sought + n) - sought);
  // The headers' room is kept for a caller that walks track after track.
  out.begin = out.end = position;
  out.headers.clear();
  out.cut = false;
  walk(*imageFile, position, sought, n, maxRecords, disk.end, out);
  return true;
}

}  // namespace d88
