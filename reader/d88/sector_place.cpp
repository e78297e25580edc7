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
// holds the IDs not met yet (none: every record).
void walk(ImageFile& file, int64_t position, std::vector<uint32_t> sought, int64_t maxRecords, int64_t diskEnd,
          TrackWalk& out) {
  bool untilMet = !sought.empty();
  for (int64_t k = 0; !untilMet || !sought.empty(); ++k) {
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
    sought.erase(std::remove(sought.begin(), sought.end(), packId(header.c, header.h, header.r, header.n)),
                 sought.end());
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
  std::vector<uint32_t> sought;
  for (const SectorAddress& a : seek) {
    if (isByte(a.c) && isByte(a.h) && isByte(a.r) && isByte(a.n)) {
      sought.push_back(packId(static_cast<uint8_t>(a.c), static_cast<uint8_t>(a.h), static_cast<uint8_t>(a.r),
                              static_cast<uint8_t>(a.n)));
    }
  }
  out = {position, position, {}, false};
  walk(*imageFile, position, std::move(sought), maxRecords, disk.end, out);
  return true;
}

}  // namespace d88
