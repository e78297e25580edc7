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
  return "free " + std::to_string(map.freeSectors()) + " sectors, largest run " + std::to_string(map.largestFreeRun());
}

std::string diskLine(Run& run, const DiskFacts& disk, const d88::SectorMap& map, bool details) {
  std::string name = run.options().utf8 ? run.decoder().decode(disk.name) : disk.name;
  std::string line = "disk " + std::to_string(disk.index) + " \"" + shown(name, run.console().terminal()) + "\"";
  if (details) {
    line += " " + mediaName(disk.mediaType);
    if (disk.writeProtected) line += " write-protected";
    if (!disk.thisVolume()) {
      line += " " + report::notThisVolumeMark(report::trackHolds(disk.layout));
    } else if (!disk.readWhole()) {
      line += " " + report::shortDirectoryMark(disk.directoryBytes);
    }
  }
  return line + "  " + freeText(map) + "\n";
}

}  // namespace tool
