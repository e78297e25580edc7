// What -l, --json and --map show of a disk besides its files: its line, its
// media, its free space and totals, the map of its sectors they are read
// from, and what claims each sector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "read/reading.h"
#include "read/walk.h"
#include <d88reader/sector_map.h>
#include <d88reader/volume_check.h>

namespace tool {

// The owner of each sector of the disk, with its free space.
std::unique_ptr<d88::SectorMap> sectorMap(Reading& run, const DiskFacts& disk);

// The files of the disk's directory, as far as it was read, and the bytes
// they and the free sectors hold. Nothing is known of a disk that is not
// this volume or of which no entry was read.
struct DiskTotals {
  bool known = false;
  int32_t files = 0;
  int64_t bytes = 0;
};
DiskTotals diskTotals(const DiskFacts& disk);
// The totals as report::totals words them; empty when nothing is known.
std::string totalsText(const DiskFacts& disk, const d88::SectorMap& map);

// The line of a disk in parts, which the listing prints two spaces apart
// and the map on lines of their own where one would pass column 80: its
// index and name as shown, its media, write protection and what kept its
// entries from being read; its free space; its totals (when known).
std::vector<std::string> diskLineParts(Reading& run, const DiskFacts& disk, const d88::SectorMap& map);
// The parts on one line, with its line feed.
std::string diskLine(Reading& run, const DiskFacts& disk, const d88::SectorMap& map);

// The slots claiming each sector, as far as the map goes: to the disk's
// last sector, or to the last one an entry claims when that is further.
struct Claims {
  d88::Claimants slots;
  int32_t sectors = 0;  // drawn: 0..sectors-1
};
Claims claimsOf(const DiskFacts& disk, const d88::SectorMap& map);

}  // namespace tool
