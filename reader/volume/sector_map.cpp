// The sector map of a volume: where each logical sector lies, whether it can
// be written without changing another record, and which entries claim it.
#include <d88reader/sector_map.h>

#include <algorithm>

namespace d88 {

namespace {

// A walk over a track of the volume meets five records; one that goes on
// far longer is taken to cover the rest of the disk, so that a crafted
// track costs no more than this many header reads.
constexpr int64_t kMaxWalk = 256;

}  // namespace

SectorMap::SectorMap(D88Reader& reader, const Volume& volume, Scope scope) {
  const Disk& disk = volume.disk();
  trackStarts_.fill(-1);
  if (!disk.valid()) {
    fault_ = VolumeFault::kNoDisk;
    uses_.fill(SectorUse::kBad);
    owners_.fill(-1);
    return;
  }
  // A header that leads astray (see DiskFinding); only what the image holds
  // is located below.
  if (disk.damaged) fault_ = VolumeFault::kNotD88;
  directoryWhole_ = volume.directory().size == kDirectorySize;
  locate(reader, disk);
  markUnsafe(reader, disk, scope);
  // Not this volume by checkLayout's rule; damaged when a directory sector
  // is missing or cannot be written.
  if (fault_ == VolumeFault::kNone && volume.layout()) fault_ = VolumeFault::kNotThisVolume;
  if (fault_ == VolumeFault::kNone &&
      (!directoryWhole_ || !writable(kDirectorySector) || !writable(kDirectorySector + 1))) {
    fault_ = VolumeFault::kDirectoryDamaged;
  }
  claim(volume.directory());
}

// A sector can be written when the reader finds it as a whole 1024-byte
// record with status 0, not deleted, inside the disk.
void SectorMap::locate(D88Reader& reader, const Disk& disk) {
  int64_t first = disk.offset + DiskHeader::kSize;
  int64_t end = std::min<int64_t>(disk.end, reader.getImageSize());
  for (int32_t s = 0; s < kSectorCount; ++s) {
    SectorPlace place;
    Place& p = places_[static_cast<size_t>(s)];
    if (!reader.locateSector(disk, sectorAddress(s), place)) continue;
    p.offset = place.offset;
    p.held = place.dataSize >= kSectorSize && place.available >= kSectorSize;
    p.good = place.dataSize == kSectorSize && place.available == kSectorSize && place.status == 0 && !place.deleted &&
             place.offset - SectorHeader::kSize >= first && place.offset + kSectorSize <= end;
  }
}

// Writing a sector must change no record but its own: its data may not
// reach into the walk over any other track, or that walk could find other
// headers afterwards.
void SectorMap::markUnsafe(D88Reader& reader, const Disk& disk, Scope scope) {
  auto clearWithin = [this](int64_t begin, int64_t end) {
    for (Place& p : places_) {
      if (p.good && p.offset < end && begin < p.offset + kSectorSize) p.good = false;
    }
  };
  if (scope == Scope::kEdit) {
    for (int32_t before = 0; before < disk.index; ++before) {
      Disk other = reader.getFoundDisk(before);
      for (int32_t t = 0; t < kTrackCount; ++t) {
        int64_t begin = 0, end = 0;
        if (reader.getTrackSpan(other, t, kMaxWalk, begin, end) && end > disk.offset) clearWithin(begin, end);
      }
    }
  }
  // The walks in order of their first header, each with the furthest end
  // of the walks up to it, so that a sector meets only the few walks that
  // can reach it.
  struct Span {
    int64_t begin, end, reach;
    int32_t track;
  };
  std::array<Span, kTrackCount> spans{};
  size_t count = 0;
  for (int32_t t = 0; t < kTrackCount; ++t) {
    int64_t begin = 0, end = 0;
    if (!reader.getTrackSpan(disk, t, kMaxWalk, begin, end)) continue;
    trackStarts_[static_cast<size_t>(t)] = begin;
    spans[count++] = {begin, end, end, t};
  }
  std::sort(spans.begin(), spans.begin() + static_cast<ptrdiff_t>(count),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < count; ++i) spans[i].reach = std::max(spans[i].end, spans[i - 1].reach);
  for (int32_t s = 0; s < kSectorCount; ++s) {
    Place& p = places_[static_cast<size_t>(s)];
    if (!p.good) continue;
    int32_t own = s / kSectorsPerTrack;
    int64_t last = p.offset + kSectorSize;
    // The walks that begin before the sector's data ends, from the latest
    // back while any of them reaches past its start.
    auto first = std::lower_bound(spans.begin(), spans.begin() + static_cast<ptrdiff_t>(count), last,
                                  [](const Span& a, int64_t at) { return a.begin < at; });
    for (auto it = first; it != spans.begin() && p.good;) {
      --it;
      if (it->reach <= p.offset) break;
      if (it->track != own && it->end > p.offset) p.good = false;
    }
  }
}

void SectorMap::claim(const Directory& directory) {
  claims_.fill(0);
  owners_.fill(-1);
  for (int32_t slot = 0; slot < kEntryCount; ++slot) {
    Claim& c = entries_[static_cast<size_t>(slot)];
    DirEntry entry;
    c = {};
    if (!directory.entry(slot, entry)) continue;
    c = {entry.startSector, entry.sectorCount(), true};
    for (int32_t s = c.start; s < std::min(c.start + c.count, kSectorCount); ++s) {
      auto at = static_cast<size_t>(s);
      if (claims_[at] < 255) ++claims_[at];
      if (owners_[at] < 0) owners_[at] = slot;
    }
  }
  for (int32_t s = 0; s < kSectorCount; ++s) {
    auto at = static_cast<size_t>(s);
    SectorUse use = SectorUse::kFree;
    if (s == kDirectorySector || s == kDirectorySector + 1) {
      use = SectorUse::kDirectory;
    } else if (s < kFirstFileSector) {
      use = places_[at].held ? SectorUse::kReserved : SectorUse::kBad;
    } else if (!places_[at].good) {
      use = SectorUse::kBad;
    } else if (claims_[at] > 1) {
      use = SectorUse::kShared;
    } else if (claims_[at] == 1) {
      use = SectorUse::kFile;
    }
    uses_[at] = use;
  }
}

int32_t SectorMap::freeSectors() const {
  return static_cast<int32_t>(std::count(uses_.begin(), uses_.end(), SectorUse::kFree));
}

int32_t SectorMap::largestFreeRun() const {
  int32_t best = 0, run = 0;
  for (SectorUse use : uses_) {
    run = use == SectorUse::kFree ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool SectorMap::overlaps(int32_t slot) const {
  if (slot < 0 || slot >= kEntryCount) return false;
  const Claim& c = entries_[static_cast<size_t>(slot)];
  if (!c.used || c.count == 0) return false;
  for (int32_t s = c.start; s < std::min(c.start + c.count, kSectorCount); ++s) {
    if (claims_[static_cast<size_t>(s)] > 1) return true;
  }
  // Past the last sector of the map only the entries themselves tell.
  if (c.start + c.count <= kSectorCount) return false;
  for (int32_t other = 0; other < kEntryCount; ++other) {
    const Claim& o = entries_[static_cast<size_t>(other)];
    if (other == slot || !o.used || o.count == 0) continue;
    if (std::max(o.start, kSectorCount) < c.start + c.count && std::max(c.start, kSectorCount) < o.start + o.count) {
      return true;
    }
  }
  return false;
}

bool SectorMap::claimsMissing(int32_t slot) const {
  if (slot < 0 || slot >= kEntryCount) return false;
  const Claim& c = entries_[static_cast<size_t>(slot)];
  if (!c.used) return false;
  for (int32_t s = c.start; s < c.start + c.count; ++s) {
    if (s >= kSectorCount || !places_[static_cast<size_t>(s)].held) return true;
  }
  return false;
}

int32_t SectorMap::findRun(int32_t count, int32_t slot) const {
  auto usable = [&](int32_t s) {
    auto at = static_cast<size_t>(s);
    if (!places_[at].good || s < kFirstFileSector) return false;
    return claims_[at] == 0 || (slot >= 0 && claims_[at] == 1 && owners_[at] == slot);
  };
  int32_t run = 0;
  for (int32_t s = kFirstFileSector; s < kSectorCount; ++s) {
    run = usable(s) ? run + 1 : 0;
    if (count == 0 && run == 1) return s;
    if (count > 0 && run == count) return s - count + 1;
  }
  return count == 0 ? kFirstFileSector : -1;
}

}  // namespace d88
