#include "read/disk_line.h"

#include <cstdio>

#include "report/report.h"

namespace tool {

std::unique_ptr<d88::VolumeEditor> sectorMap(Run& run) {
  return std::make_unique<d88::VolumeEditor>(run.reader(), d88::VolumeEditor::Scope::kMap);
}

std::string mediaName(int32_t type) {
  switch (type) {
    case 0x00: return "2D";
    case 0x10: return "2DD";
    case 0x20: return "2HD";
    case 0x30: return "1D";
    case 0x40: return "1DD";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", static_cast<int>(type));
      return text;
    }
  }
}

std::string freeText(const d88::VolumeEditor& map) {
  if (!map.freeSpaceKnown()) return "free space unknown";
  return "free " + std::to_string(map.freeSectors()) + " sectors, largest run " + std::to_string(map.largestFreeRun());
}

std::string diskLine(Run& run, const DiskFacts& disk, const d88::VolumeEditor& map, bool details) {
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
