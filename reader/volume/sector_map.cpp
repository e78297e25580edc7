// The sector map of a volume: where each logical sector lies, whether it can
// be written without changing another record, and which entries claim it.
#include <d88reader/sector_map.h>

#include <algorithm>
#include <vector>

namespace d88 {

namespace {

// A walk over a track of the volume meets five records, and one that runs
// on to the end of a whole disk some 820; one that goes on longer still is
// taken to cover the rest of the disk, so that a crafted track costs no
// more than this many header reads.
constexpr int64_t kMaxWalk = 1024;

// The volume's sectors of track index t: those its lookups seek. Every
// record of track 1 is read to tell this layout from another.
void sectorsOf(int32_t t, std::vector<SectorAddress>& out) {
  out.clear();
  if (t == 1) return;
  for (int32_t r = 0; r < Layout::kSectorsPerTrack; ++r) out.push_back(sectorAddress(t * Layout::kSectorsPerTrack + r));
}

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
// record inside the disk, with status 0 and not deleted; the directory's
// records are written whatever their flags, which stay as they are.
void SectorMap::locate(D88Reader& reader, const Disk& disk) {
  int64_t first = disk.offset + DiskHeader::kSize;
  int64_t end = std::min<int64_t>(disk.end, reader.getImageSize());
  for (int32_t s = 0; s < kSectorCount; ++s) {
    SectorPlace place;
    Place& p = places_[static_cast<size_t>(s)];
    if (!reader.locateSector(disk, sectorAddress(s), place)) continue;
    p.offset = place.offset;
    p.held = place.dataSize >= kSectorSize && place.available >= kSectorSize;
    p.deleted = place.deleted;
    p.status = place.status;
    bool directory = s == kDirectorySector || s == kDirectorySector + 1;
    if (place.dataSize < kSectorSize || place.available < kSectorSize) {
      p.why = BadSector::kShort;
    } else if (place.dataSize != kSectorSize) {
      p.why = BadSector::kOtherSize;
    } else if (place.offset - SectorHeader::kSize < first || place.offset + kSectorSize > end) {
      p.why = BadSector::kOutsideDisk;
    } else if (!directory && (place.status != 0 || place.deleted)) {
      p.why = BadSector::kFlagged;
    } else {
      p.why = BadSector::kNone;
    }
  }
}

// Writing a sector must change no header that a reading takes as one: not
// a record header that the walk over any track reads (of this disk, or
// with kEdit of any disk of the image), nor a disk's header. A walk over a
// track that runs on into the next track's records, unchanged, reads only
// headers, and so leaves their data writable.
void SectorMap::markUnsafe(D88Reader& reader, const Disk& disk, Scope scope) {
  // The sectors writable so far, by where their data begins. Each stretch
  // read as headers is checked against them as it is met, so that what is
  // kept does not grow with the walks (a crafted disk's run to 1,024
  // records a track, and with kEdit every disk's).
  std::vector<std::pair<int64_t, int32_t>> open;
  for (int32_t s = 0; s < kSectorCount; ++s) {
    const Place& p = places_[static_cast<size_t>(s)];
    if (p.why == BadSector::kNone) open.push_back({p.offset, s});
  }
  // The sectors of a disk whose tracks lie in the order of their indexes
  // come sorted.
  if (!std::is_sorted(open.begin(), open.end())) std::sort(open.begin(), open.end());
  // The sectors whose data the bytes from begin to end overlap.
  auto read = [&](int64_t begin, int64_t end) {
    auto it = std::upper_bound(open.begin(), open.end(), begin - kSectorSize,
                               [](int64_t at, const std::pair<int64_t, int32_t>& o) { return at < o.first; });
    for (; it != open.end() && it->first < end; ++it) places_[static_cast<size_t>(it->second)].why = BadSector::kHeaderInside;
  };
  int32_t disks = scope == Scope::kEdit ? reader.recognise().disks : 0;
  // One of each for every track, so that their room is made once.
  TrackWalk walk;
  std::vector<SectorAddress> seek;
  for (int32_t d = -1; d < disks; ++d) {
    if (d == disk.index) continue;
    Disk other = d < 0 ? disk : reader.getFoundDisk(d);
    if (!other.valid()) continue;
    read(other.offset, other.offset + DiskHeader::kSize);
    for (int32_t t = 0; t < kTrackCount; ++t) {
      sectorsOf(t, seek);
      if (!reader.getTrackWalk(other, t, seek, kMaxWalk, walk)) continue;
      if (d < 0) trackStarts_[static_cast<size_t>(t)] = walk.begin;
      // A walk cut short leaves the rest of its way unknown.
      if (walk.cut) read(walk.begin, walk.end);
      for (int64_t at : walk.headers) read(at, at + SectorHeader::kSize);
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
    } else if (places_[at].why != BadSector::kNone) {
      use = SectorUse::kBad;
    } else if (claims_[at] > 1) {
      use = SectorUse::kShared;
    } else if (claims_[at] == 1) {
      use = SectorUse::kFile;
    }
    uses_[at] = use;
  }
}

int32_t SectorMap::tracks() const {
  int32_t tracks = kTrackCount;
  while (tracks > 0 && !holdsTrack(tracks - 1)) --tracks;
  return tracks;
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
    if (places_[at].why != BadSector::kNone || s < kFirstFileSector) return false;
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
