/*
 * Builds the text of a disk listing and of its sector map as strings; nothing is printed and no
 * state is kept. Disk heads, free space, totals and reasons come back without a line feed, for the
 * caller to join or end, while table rows, the legend and the map notes are whole lines. Names and
 * marks are inserted as given, so callers pass them ready to show.
 */
#include "report/listing.h"

#include <cstdio>

#include <d88reader/d88_reader.h>

#include "report/read.h"
#include "report/wording.h"

namespace report {

std::string mediaName(int32_t type) {
  switch (type) {
    case d88::kMedia2D: return "2D";
    case d88::kMedia2DD: return "2DD";
    case d88::kMedia2HD: return "2HD";
    case d88::kMedia1D: return "1D";
    case d88::kMedia1DD: return "1DD";
    default: {
      // Eight bytes hold "0x", five digits and the terminator; snprintf cuts a longer value short.
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", static_cast<int>(type));
      return text;
    }
  }
}

std::string freeText(const d88::SectorMap& map) {
  if (!map.freeSpaceKnown()) return "free space unknown";
  // Flags are reported only when free space is known; with none, the text ends without a stray
  // comma.
  std::string flags = report::directoryFlags(map);
  return "free " + std::to_string(map.freeSectors()) + " sectors, largest run " + std::to_string(map.largestFreeRun()) +
         (flags.empty() ? "" : ", " + flags);
}

std::string diskHead(int32_t disk, const std::string& shownName, int32_t mediaType, bool writeProtected) {
  std::string line = "disk " + std::to_string(disk) + " \"" + shownName + "\" " + mediaName(mediaType);
  if (writeProtected) line += " write-protected";
  return line;
}

std::string totals(int64_t files, int64_t bytes, bool freeKnown, int64_t freeBytes) {
  std::string text =
      files == 0 ? std::string("no files")
                 : std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(bytes) + " bytes";
  if (freeKnown) text += ", " + std::to_string(freeBytes) + " bytes free";
  return text;
}

std::string entryHeads() { return "  slot  name          trk  sec   size   read\n"; }

std::string entryLine(int32_t slot, const std::string& logName, int32_t track, int32_t r, int32_t size,
                      int32_t readable, EntryMarks marks) {
  // The name has no width here, so it must come padded to 12 columns to stay under entryHeads().
  // Track and sector are hexadecimal: track 10 prints as " 0a".
  return format("%6d  %s  %3.2x  %3.2x  %5d  %5d%s%s%s\n", static_cast<int>(slot), logName.c_str(),
                static_cast<unsigned>(track), static_cast<unsigned>(r), static_cast<int>(size),
                static_cast<int>(readable), marks.incomplete ? "  incomplete" : "", marks.overlaps ? "  overlaps" : "",
                marks.claimsMissing ? "  claims missing sectors" : "");
}

std::string whyBad(const d88::SectorMap& map, int32_t sector) {
  // The range test comes first, so the map is asked only about sectors below its track count; the
  // map's own reason is left for sectors that are present and held.
  if (sector / map.kSectorsPerTrack >= map.tracks()) return "past the disk";
  if (map.offset(sector) < 0) return "missing";
  if (!map.held(sector)) return "not whole";
  return report::badSector(map.whyBad(sector));
}

std::string directoryOwner() { return "the directory"; }

std::string mapLegend(const std::string& reserved, const std::string& directory, const std::string& free,
                      const std::string& bad, const std::string& shared) {
  return "  " + reserved + " tracks 0-1  " + directory + " directory  " + free + " free  " + bad + " missing or bad  " +
         shared + " shared\n";
}

std::string mapRebuilt() { return "  its header begins no disk: rebuilt from its sector records\n"; }

std::string mapSalvaged(const std::string& mark, const std::string& tracks) {
  return "  " + mark + " " + tracks + ": read from sector records the table does not lead to\n";
}

}  // namespace report
