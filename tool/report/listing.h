// The words of the listing (-l), of the disk line that -l and --map share,
// of the map's legend and of --json's media and bad sectors. See report.h.
#pragma once

#include <cstdint>
#include <string>

#include <d88reader/sector_map.h>

namespace report {

// The media-type byte by its name; another value in hexadecimal.
std::string mediaName(int32_t type);
// The start of a disk's line: its index, its name as shown, its media, and
// whether it is write-protected.
std::string diskHead(int32_t disk, const std::string& shownName, int32_t mediaType, bool writeProtected);
// "free N sectors, largest run M", or what keeps it from being known.
std::string freeText(const d88::SectorMap& map);
// "2 files, 3028 bytes, 6144 bytes free", "no files, ...", without the
// free bytes when free space is unknown.
std::string totals(int64_t files, int64_t bytes, bool freeKnown, int64_t freeBytes);

// The listing's column heads, and an entry's line: logName as the log line
// pads it, and what is wrong with the entry.
std::string entryHeads();
struct EntryMarks {
  bool incomplete = false;
  bool overlaps = false;
  bool claimsMissing = false;
};
std::string entryLine(int32_t slot, const std::string& logName, int32_t track, int32_t r, int32_t size,
                      int32_t readable, EntryMarks marks);

// Why the map draws the sector as missing or bad: "past the disk",
// "missing" (no record), "not whole" (its record is short or cut by the
// image's end) or "bad" (held, but not as a writer leaves it).
std::string whyBad(const d88::SectorMap& map, int32_t sector);
// The map's legend of the symbols besides the files', each as painted.
std::string directoryOwner();
std::string mapLegend(const std::string& reserved, const std::string& directory, const std::string& free,
                      const std::string& bad, const std::string& shared);

// The map of a disk read from elsewhere than its table leads: the line under
// the disk's line of one rebuilt from its records, and the legend line of
// the tracks marked, listed in hexadecimal as in the log ("02, 28").
std::string mapRebuilt();
std::string mapSalvaged(const std::string& mark, const std::string& tracks);

}  // namespace report
