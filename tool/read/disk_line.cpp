/*
 * Words a disk's line and counts what its directory claims. The caller makes the sector map once
 * with sectorMap and passes it to the other functions, except diskTotals, which needs only the
 * directory. diskLine joins what diskLineParts gives, whose last part comes from totalsText. No
 * state is kept between calls.
 */
#include "read/disk_line.h"

#include "report/listing.h"
#include "report/read.h"

namespace tool {

std::unique_ptr<d88::SectorMap> sectorMap(Reading& run, const DiskFacts& disk) {
  return std::make_unique<d88::SectorMap>(run.reader(), *disk.volume, d88::SectorMap::Scope::kMap);
}

DiskTotals diskTotals(const DiskFacts& disk) {
  DiskTotals totals;
  const d88::Directory& directory = disk.volume->directory();
  if (!disk.thisVolume() || directory.entryCount() == 0) return totals;
  // Known from here on, even if every slot is skipped below: no files is then a count of 0, not an
  // unknown.
  totals.known = true;
  for (int32_t slot = 0; slot < directory.entryCount(); ++slot) {
    d88::DirEntry entry;
    if (!directory.entry(slot, entry)) continue;
    ++totals.files;
    totals.bytes += entry.fileSize;
  }
  return totals;
}

std::string totalsText(const DiskFacts& disk, const d88::SectorMap& map) {
  DiskTotals totals = diskTotals(disk);
  if (!totals.known) return {};
  // Widened before the multiplication, so the free bytes are computed in 64 bits.
  return report::totals(totals.files, totals.bytes, map.freeSpaceKnown(), int64_t{map.freeSectors()} * map.kSectorSize);
}

std::vector<std::string> diskLineParts(Reading& run, const DiskFacts& disk, const d88::SectorMap& map) {
  std::string name = run.options().utf8 ? run.decoder().decode(disk.name) : disk.name;
  std::string line = report::diskHead(disk.index, shown(name, run.console().terminal()), disk.mediaType,
                                      disk.writeProtected);
  // Appended piece by piece: GCC 12 takes " " + a temporary string for an
  // overlapping copy (-Wrestrict) in an optimised build.
  if (!disk.thisVolume()) {
    line += ' ';
    line += report::notThisVolumeMark(report::trackHolds(disk.layout));
  } else if (!disk.readWhole()) {
    line += ' ';
    line += report::shortDirectoryMark(disk.directoryBytes);
  }
  std::vector<std::string> parts{line, report::freeText(map), totalsText(disk, map)};
  // An empty part would leave two spaces at the end of the joined line.
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

std::string diskLine(Reading& run, const DiskFacts& disk, const d88::SectorMap& map) {
  std::string line;
  for (const std::string& part : diskLineParts(run, disk, map)) line += (line.empty() ? "" : "  ") + part;
  return line + "\n";
}

// Does not test thisVolume() itself: the map calls it only for a disk that passes.
Claims claimsOf(const DiskFacts& disk, const d88::SectorMap& map) {
  Claims claims;
  claims.slots = d88::claimantsOf(disk.volume->directory());
  claims.sectors = map.tracks() * map.kSectorsPerTrack;
  for (int32_t s = claims.sectors; s < map.kSectorCount; ++s) {
    // With 400 sectors on the disk and sector 412 claimed, sectors becomes 413, so the unclaimed
    // 400 to 411 are drawn too.
    if (!claims.slots[static_cast<size_t>(s)].empty()) claims.sectors = s + 1;
  }
  return claims;
}

}  // namespace tool
