/*
 * Words a disk's facts and its sector map as one line of text, and works out the figures behind
 * it. diskLine() joins what diskLineParts() gathers: the disk itself, the free space from
 * freeText() and the file counts from totalsText(), which diskTotals() feeds. claimsOf() and
 * whyBad() answer for single sectors instead.
 */
#include "read/disk_line.h"

#include <cstdio>

#include "report/report.h"

namespace tool {

std::unique_ptr<d88::SectorMap> sectorMap(Run& run, const DiskFacts& disk) {
  return std::make_unique<d88::SectorMap>(run.reader(), *disk.volume, d88::SectorMap::Scope::kMap);
}

std::string mediaName(int32_t type) {
  switch (type) {
    case d88::kMedia2D: return "2D";
    case d88::kMedia2DD: return "2DD";
    case d88::kMedia2HD: return "2HD";
    case d88::kMedia1D: return "1D";
    case d88::kMedia1DD: return "1DD";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", static_cast<int>(type));
      return text;
    }
  }
}

std::string freeText(const d88::SectorMap& map) {
  if (!map.freeSpaceKnown()) return "free space unknown";
  std::string flags = report::directoryFlags(map);
  return "free " + std::to_string(map.freeSectors()) + " sectors, largest run " +
         std::to_string(map.largestFreeRun()) + (flags.empty() ? "" : ", " + flags);
}

// known stays false for a disk that is not of this volume or has no entries at all; known with
// files at 0 means that the directory was gone through and no slot gave a file.
DiskTotals diskTotals(const DiskFacts& disk) {
  DiskTotals totals;
  const d88::Directory& directory = disk.volume->directory();
  if (!disk.thisVolume() || directory.entryCount() == 0) return totals;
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
  std::string text = totals.files == 0 ? std::string("no files")
                                       : std::to_string(totals.files) + (totals.files == 1 ? " file, " : " files, ") +
                                             std::to_string(totals.bytes) + " bytes";
  // Widened before the multiplication, so that the product is worked out in 64 bits.
  if (map.freeSpaceKnown()) text += ", " + std::to_string(int64_t{map.freeSectors()} * map.kSectorSize) + " bytes free";
  return text;
}

std::vector<std::string> diskLineParts(Run& run, const DiskFacts& disk, const d88::SectorMap& map) {
  std::string name = run.options().utf8 ? run.decoder().decode(disk.name) : disk.name;
  std::string line = "disk " + std::to_string(disk.index) + " \"" + shown(name, run.console().terminal()) + "\" " +
                     mediaName(disk.mediaType);
  if (disk.writeProtected) line += " write-protected";
  // Appended piece by piece: GCC 12 takes " " + a temporary string for an
  // overlapping copy (-Wrestrict) in an optimised build.
  if (!disk.thisVolume()) {
    line += ' ';
    line += report::notThisVolumeMark(report::trackHolds(disk.layout));
  } else if (!disk.readWhole()) {
    line += ' ';
    line += report::shortDirectoryMark(disk.directoryBytes);
  }
  std::vector<std::string> parts{line, freeText(map), totalsText(disk, map)};
  // Only the totals can be empty, and they come last, so dropping the last part leaves the others
  // in their places.
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

std::string diskLine(Run& run, const DiskFacts& disk, const d88::SectorMap& map) {
  std::string line;
  for (const std::string& part : diskLineParts(run, disk, map)) line += (line.empty() ? "" : "  ") + part;
  return line + "\n";
}

Claims claimsOf(const DiskFacts& disk, const d88::SectorMap& map) {
  Claims claims;
  claims.slots = d88::claimantsOf(disk.volume->directory());
  claims.sectors = map.tracks() * map.kSectorsPerTrack;
  // A slot may claim sectors past the disk's end: the count grows to take in the last one claimed.
  // With 1280 sectors on the disk and a claim on sector 1300, it becomes 1301.
  for (int32_t s = claims.sectors; s < map.kSectorCount; ++s) {
    if (!claims.slots[static_cast<size_t>(s)].empty()) claims.sectors = s + 1;
  }
  return claims;
}

// The first reason that fits is given, from the widest to the narrowest, so the map is asked about
// a sector only once it is known to lie within the tracks. With 80 tracks, sector 80 *
// kSectorsPerTrack is the first one past the disk.
std::string whyBad(const d88::SectorMap& map, int32_t sector) {
  if (sector / map.kSectorsPerTrack >= map.tracks()) return "past the disk";
  if (map.offset(sector) < 0) return "missing";
  if (!map.held(sector)) return "not whole";
  return report::badSector(map.whyBad(sector));
}

}  // namespace tool
