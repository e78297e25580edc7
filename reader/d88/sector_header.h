// Reading the header of a sector record from the image file.
#pragma once

#include <cstdint>

#include <d88reader/d88_reader.h>

#include "d88/image_file.h"

namespace d88 {

// The header at an absolute file position; false when the file ends before
// its 16 bytes do. Every walk is made of these reads, so it stays inline.
inline bool readSectorHeader(ImageFile& file, int64_t position, SectorHeader& header) {
  if (const uint8_t* raw = file.view(position, SectorHeader::kSize)) {
    header = SectorHeader::parse(raw);
    return true;
  }
  // The header crosses from one block to the next, or the file ends.
  uint8_t raw[SectorHeader::kSize];
  if (file.readAt(position, raw, SectorHeader::kSize) != SectorHeader::kSize) return false;
  header = SectorHeader::parse(raw);
  return true;
}

}  // namespace d88
