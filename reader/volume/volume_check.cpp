// The volume check: claims compared with one another, with the directory
// and with the sectors the disk holds, and names compared with how they are
// stored.
#include <d88reader/volume_check.h>

#include <algorithm>

namespace d88 {

namespace {

// Turns a directory and the map of its disk into findings, changing neither. checkVolume takes the
// decoded entries in slot order and gives for each its overlaps with later entries, then what
// checkSectors finds, then repeated names, then name fields that hide bytes. Findings start from
// about(), which leaves the other slot at -1 and the sectors and text empty until a check fills
// them. The map must describe the directory's own disk, since its track count bounds the sector
// checks.
std::vector<DirEntry> entriesOf(const Directory& directory) {
  std::vector<DirEntry> entries;
  for (int32_t slot = 0; slot < directory.entryCount(); ++slot) {
    DirEntry entry;
    if (directory.entry(slot, entry)) entries.push_back(entry);
  }
  return entries;
}

Finding about(const DirEntry& e, Finding::Kind kind) { return {kind, e.slot, e.name.data(), -1, {}, {}}; }

// A field as a writer leaves it: bytes that are neither space nor zero,
// then spaces to its end.
bool padded(const uint8_t* field, int width) {
  // "AB CD   " stops at 2 and fails on the C. A zero byte also ends the scan and then fails, not
  // being a space. A field filled to its width leaves nothing to test and passes.
  int end = 0;
  while (end < width && field[end] != ' ' && field[end] != 0) ++end;
  return std::all_of(field + end, field + width, [](uint8_t b) { return b == ' '; });
}

void checkSectors(const SectorMap& map, const DirEntry& e, std::vector<Finding>& out) {
  int32_t diskSectors = map.tracks() * Layout::kSectorsPerTrack;
  int32_t start = e.startSector, end = start + e.sectorCount();
  if (end == start) return;
  if (start >= diskSectors) {
    out.push_back(about(e, Finding::Kind::kStartsPastDisk));
    out.back().sectors.push_back(start);
    return;
  }
  Finding directory = about(e, Finding::Kind::kOnDirectory);
  Finding notWhole = about(e, Finding::Kind::kNotWhole);
  Finding bad = about(e, Finding::Kind::kBad);
  // The order of the tests puts a sector in one list at most. With 20 tracks the disk has 100
  // sectors, so three sectors from 98 give end 101: 98 and 99 are examined here, and the overrun
  // is told below.
  for (int32_t s = start; s < std::min(end, diskSectors); ++s) {
    if (s == Layout::kDirectorySector || s == Layout::kDirectorySector + 1) {
      directory.sectors.push_back(s);
    } else if (!map.held(s)) {
      notWhole.sectors.push_back(s);
    } else if (!map.writable(s)) {
      // The record is whole but its flags, its size or a header within its data rule out writing.
      bad.sectors.push_back(s);
    }
  }
  if (!directory.sectors.empty()) out.push_back(std::move(directory));
  if (end > diskSectors) {
    out.push_back(about(e, Finding::Kind::kRunsPastDisk));
    out.back().sectors.push_back(start);
  }
  for (Finding* f : {&notWhole, &bad}) {
    if (!f->sectors.empty()) out.push_back(std::move(*f));
  }
}

}  // namespace

// Slots are listed in ascending order for each sector, where the map keeps just a count and the
// first owner. Sectors past kSectorCount have no place in the array and are left out.
Claimants claimantsOf(const Directory& directory) {
  Claimants claimants;
  for (const DirEntry& e : entriesOf(directory)) {
    for (int32_t s = e.startSector; s < std::min(e.startSector + e.sectorCount(), Layout::kSectorCount); ++s) {
      claimants[static_cast<size_t>(s)].push_back(e.slot);
    }
  }
  return claimants;
}

std::vector<Finding> checkVolume(const Directory& directory, const SectorMap& map) {
  std::vector<DirEntry> entries = entriesOf(directory);
  int32_t diskSectors = map.tracks() * Layout::kSectorsPerTrack;
  // Compares the names as shown, up to the first zero, so entries whose raw fields differ can
  // still count as the same name.
  auto same = [](const DirEntry& a, const DirEntry& b) { return std::string(a.name.data()) == b.name.data(); };
  std::vector<Finding> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    for (size_t j = i + 1; j < entries.size(); ++j) {
      const DirEntry& d = entries[j];
      Finding shared = about(e, Finding::Kind::kShares);
      shared.other = d.slot;
      shared.text = d.name.data();
      // Entries at 10-11 and 11 give first 11 and end 12, so sector 11 is shared. Ranges that do
      // not meet, or an entry without sectors, give end <= first and no finding.
      int32_t first = std::max<int32_t>(e.startSector, d.startSector);
      int32_t end = std::min({e.startSector + e.sectorCount(), d.startSector + d.sectorCount(), diskSectors});
      for (int32_t s = first; s < end; ++s) shared.sectors.push_back(s);
      if (!shared.sectors.empty()) out.push_back(std::move(shared));
    }
    checkSectors(map, e, out);
    // A name given again is told at its first entry, once for each later
    // one. A blank name makes no file, so it meets none.
    bool earlier = std::any_of(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(i),
                               [&](const DirEntry& other) { return same(other, e); });
    for (size_t j = i + 1; j < entries.size() && e.name[0] != 0 && !earlier; ++j) {
      if (!same(entries[j], e)) continue;
      out.push_back(about(e, Finding::Kind::kNameAgain));
      out.back().other = entries[j].slot;
      out.back().text = e.name.data();
    }
    for (int field : {0, 8}) {
      int width = field == 0 ? 8 : 3;
      const uint8_t* bytes = e.fields.data() + field;
      if (padded(bytes, width)) continue;
      out.push_back(about(e, field == 0 ? Finding::Kind::kNameHidden : Finding::Kind::kExtensionHidden));
      // Copied by width, so that zero bytes inside the field are kept.
      out.back().text.assign(bytes, bytes + width);
    }
  }
  return out;
}

}  // namespace d88
