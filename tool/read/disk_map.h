// The free space of a disk and the map of its sectors, as -l, --json and
// --map show them.
#pragma once

#include <string>

#include <d88reader/sector_map.h>

namespace tool {

// "free N sectors, largest run M", or what keeps it from being known.
std::string freeText(const d88::SectorMap& map);

// Whether the map is drawn in colour: on a terminal, unless NO_COLOR is set
// to anything but the empty string.
bool mapInColour(bool terminal);

}  // namespace tool
