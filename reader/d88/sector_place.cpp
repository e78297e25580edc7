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

// The walk over a track from position: where it ends, as getTrackSpan says.
int64_t walkEnd(ImageFile& file, int64_t position, int64_t maxRecords, int64_t diskEnd) {
  for (int64_t k = 0;; ++k) {
    SectorHeader header;
    if (k == maxRecords) return std::min(std::max(position, diskEnd), file.size());
    if (!readSectorHeader(file, position, header)) break;
    if (header.sectorCount == 0) {
      position += SectorHeader::kSize;
      break;
    }
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) break;
  }
  return std::min(position, file.size());
}

}  // namespace

bool D88Reader::getTrackSpan(const Disk& disk, int32_t track, int64_t maxRecords, int64_t& begin, int64_t& end) {
  int64_t position = 0;
  if (!findTrack(disk, track, position)) return false;
  begin = position;
  end = walkEnd(*imageFile, position, maxRecords, disk.end);
  return true;
}

}  // namespace d88
