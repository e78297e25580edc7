// The free space of a disk and the map of its sectors, as -l, --json and
// --map show them.
#pragma once

#include <string>

#include <d88reader/volume_check.h>
#include <d88reader/volume_edit.h>

namespace tool {

// "free N sectors, largest run M", or what keeps it from being known.
std::string freeText(const d88::VolumeEditor& editor);

// The disk's track indexes: one more than the last it holds; 0 for none.
int32_t diskTracks(const d88::VolumeEditor& editor);

// What the volume check is given of the disk the editor was made for.
d88::VolumeView volumeView(const d88::VolumeEditor& editor);

// Whether the map is drawn in colour: on a terminal, unless NO_COLOR is set
// to anything but the empty string.
bool mapInColour(bool terminal);

}  // namespace tool
