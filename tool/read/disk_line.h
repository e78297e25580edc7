// What -l, --json and --map show of a disk besides its files: its line, its
// media and its free space, and the map of its sectors they are read from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "read/run.h"
#include "read/walk.h"
#include <d88reader/sector_map.h>

namespace tool {

// The owner of each sector of the disk, with its free space.
std::unique_ptr<d88::SectorMap> sectorMap(Run& run, const DiskFacts& disk);

// The media-type byte by its name; another value in hexadecimal.
std::string mediaName(int32_t type);

// "free N sectors, largest run M", or what keeps it from being known.
std::string freeText(const d88::SectorMap& map);

// The line of a disk, with its line feed: its index and name as shown,
// then (with details, as the listing has it) its media, write protection
// and what kept its entries from being read; then its free space.
std::string diskLine(Run& run, const DiskFacts& disk, const d88::SectorMap& map, bool details);

}  // namespace tool
