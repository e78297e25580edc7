// The free space of a disk and the map of its sectors, as -l, --json and
// --map show them.
#pragma once

#include <string>
#include <vector>

#include <d88reader/volume_check.h>
#include <d88reader/volume_edit.h>

namespace tool {

class Run;
struct DiskFacts;

// "free N sectors, largest run M", or what keeps it from being known.
std::string freeText(const d88::VolumeEditor& editor);

// The files of a disk's directory, as far as it was read, and the bytes
// they and the free sectors hold. Nothing is known of a disk that is not
// this volume or of which no entry was read.
struct DiskTotals {
  bool known = false;
  int32_t files = 0;
  int64_t bytes = 0;
};
DiskTotals diskTotals(const d88::VolumeEditor& editor);
// "2 files, 3028 bytes, 6144 bytes free", "no files, ...", without the
// free bytes when free space is unknown; empty when nothing is known.
std::string totalsText(const d88::VolumeEditor& editor);

// The disk's track indexes: one more than the last it holds; 0 for none.
int32_t diskTracks(const d88::VolumeEditor& editor);

// What the volume check is given of the disk the editor was made for.
d88::VolumeView volumeView(const d88::VolumeEditor& editor);

// The slots claiming each sector, as far as the map goes: to the disk's
// last sector, or to the last one an entry claims when that is further.
struct Claims {
  d88::Claimants slots;
  int32_t sectors = 0;  // drawn: 0..sectors-1
};
Claims claimsOf(const d88::VolumeEditor& editor);
// Why the map draws the sector as missing or bad: "past the disk",
// "missing" (no record), "not whole" (its record is short or cut by the
// image's end) or "bad" (held, but not as a writer leaves it).
std::string whyBad(const d88::VolumeEditor& editor, int32_t sector);

// The first line of a disk in -l and --map, in parts that are printed two
// spaces apart: index, name, media and marks; free space; totals.
std::vector<std::string> diskLine(Run& run, const DiskFacts& disk, const d88::VolumeEditor& editor);

// Whether the map is drawn in colour: on a terminal, unless NO_COLOR is set
// to anything but the empty string.
bool mapInColour(bool terminal);

}  // namespace tool
