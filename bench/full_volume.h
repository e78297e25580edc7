// A well-formed volume of the bench images: all 128 directory entries used,
// files of 1 to 6,144 bytes back to back from logical sector 7, named
// <letter><disk>F<entry>.DAT. The sizes follow from the disk and entry
// numbers alone, so the same call gives the same volume.
#pragma once

#include <cstdio>

#include "image_builder.h"

inline d88test::Volume fullVolume(int disk, char letter) {
  constexpr int kEntries = 128;
  d88test::Volume volume;
  int next = 7;
  for (int e = 0; e < kEntries; ++e) {
    char name[24];
    std::snprintf(name, sizeof name, "%c%02dF%03d", letter, disk, e);
    auto size = static_cast<uint16_t>(1 + (static_cast<uint32_t>(disk * kEntries + e) * 2654435761u >> 7) % 6144);
    volume.addFile(e, name, "DAT", size, static_cast<uint16_t>(next), static_cast<uint8_t>(disk * kEntries + e));
    next += (size + d88test::Volume::kSectorSize - 1) / d88test::Volume::kSectorSize;
  }
  return volume;
}
