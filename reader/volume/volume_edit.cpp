// The volume as an editor sees it: where each sector lies, which entries
// claim it, and the patches that add, replace and delete files in place.
#include <d88reader/volume_edit.h>

#include <algorithm>
#include <cstring>

namespace d88 {

namespace {

constexpr int32_t kDirectorySector = 5;  // logical sectors 5 and 6
// A walk over a track of the volume meets five records; one that goes on
// far longer is taken to cover the rest of the disk, so that a crafted
// track costs no more than this many header reads.
constexpr int64_t kMaxWalk = 256;

bool isLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
bool isSingleKana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// Checks one part of a name and copies it upper-cased into out.
NameProblem packPart(std::string_view part, bool shiftJis, uint8_t* out) {
  for (size_t i = 0; i < part.size(); ++i) {
    auto b = static_cast<uint8_t>(part[i]);
    if (b >= 0x80) {
      if (!shiftJis) return NameProblem::kShiftJis;
      if (isSingleKana(b)) {
        out[i] = b;
        continue;
      }
      if (!isLead(b) || i + 1 >= part.size() || !isTrail(static_cast<uint8_t>(part[i + 1]))) {
        return NameProblem::kShiftJis;
      }
      out[i] = b;
      out[i + 1] = static_cast<uint8_t>(part[i + 1]);
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F || b == ' ' || b == '/' || b == '\\' || b == ':' || b == '.') return NameProblem::kBadByte;
    out[i] = (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 'a' + 'A') : b;
  }
  return NameProblem::kNone;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t sectorsFor(int32_t size) { return (size + Volume::kSectorSize - 1) / Volume::kSectorSize; }

}  // namespace

NameProblem packName(std::string_view name, bool shiftJis, PackedName& out) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  PackedName packed;
  packed.fill(' ');
  if (base.empty()) return NameProblem::kEmpty;
  if (base.size() > 8) return NameProblem::kNameTooLong;
  if (extension.size() > 3) return NameProblem::kExtensionTooLong;
  if (NameProblem p = packPart(base, shiftJis, packed.data()); p != NameProblem::kNone) return p;
  if (NameProblem p = packPart(extension, shiftJis, packed.data() + 8); p != NameProblem::kNone) return p;
  if (dot != std::string_view::npos && extension.empty()) return NameProblem::kDotWithoutExtension;
  out = packed;
  return NameProblem::kNone;
}

VolumeEditor::VolumeEditor(D88Reader& reader, Scope scope) {
  trackStarts_.fill(-1);
  if (reader.getMediaType() < 0) {
    fault_ = Fault::kNoDisk;
    uses_.fill(SectorUse::kBad);
    owners_.fill(-1);
    return;
  }
  // The header rule of a D88 image, checked on the selected disk; a disk
  // size past the end of the image is damage, and only what the image holds
  // is located below.
  for (int32_t disk = 0; disk < reader.getDiskCount(); ++disk) {
    if (reader.getDiskOffset(disk) == reader.getDiskOffset() && reader.checkDisk(disk)) fault_ = Fault::kNotD88;
  }
  reader.setSectorRange(1, Volume::kSectorsPerTrack);
  directoryBytes_ = reader.readSectors({1, 0, 1, 1, Volume::kSizeCode}, directory_.data(), Volume::kDirectorySize);
  locate(reader);
  markUnsafe(reader, scope);
  // Not this volume by checkLayout's rule; damaged when a directory sector
  // is missing or cannot be written.
  if (fault_ == Fault::kNone && checkLayout(reader)) fault_ = Fault::kNotThisVolume;
  if (fault_ == Fault::kNone && (directoryBytes_ < Volume::kDirectorySize || !places_[kDirectorySector].good ||
                                 !places_[kDirectorySector + 1].good)) {
    fault_ = Fault::kDirectoryDamaged;
  }
  rebuildMap();
}

// A sector can be written when the reader finds it as a whole 1024-byte
// record with status 0, not deleted, inside the disk.
void VolumeEditor::locate(D88Reader& reader) {
  int64_t first = reader.getDiskOffset() + DiskHeader::kSize;
  int64_t end = std::min<int64_t>(reader.getDiskOffset() + reader.getDiskSize(), reader.getImageSize());
  for (int32_t s = 0; s < kSectorCount; ++s) {
    int32_t track = s / Volume::kSectorsPerTrack;
    SectorAddress at{track, track >> 1, track & 1, s % Volume::kSectorsPerTrack + 1, Volume::kSizeCode};
    SectorPlace place;
    Place& p = places_[static_cast<size_t>(s)];
    if (!reader.locateSector(at, place)) continue;
    p.offset = place.offset;
    p.held = place.dataSize >= Volume::kSectorSize && place.available >= Volume::kSectorSize;
    p.good = place.dataSize == Volume::kSectorSize && place.available == Volume::kSectorSize && place.status == 0 &&
             !place.deleted && place.offset - SectorHeader::kSize >= first && place.offset + Volume::kSectorSize <= end;
  }
}

// Writing a sector must change no record but its own: its data may not
// reach into the walk over any other track, or that walk could find other
// headers afterwards.
void VolumeEditor::markUnsafe(D88Reader& reader, Scope scope) {
  auto clearWithin = [this](int64_t begin, int64_t end) {
    for (Place& p : places_) {
      if (p.good && p.offset < end && begin < p.offset + Volume::kSectorSize) p.good = false;
    }
  };
  if (scope == Scope::kEdit) {
    int64_t own = reader.getDiskOffset();
    for (int32_t disk = 0; disk < reader.getDiskCount() && reader.getDiskOffset(disk) < own; ++disk) {
      for (int32_t t = 0; t < kTrackCount; ++t) {
        int64_t begin = 0, end = 0;
        if (reader.getTrackSpanOf(disk, t, kMaxWalk, begin, end) && end > own) clearWithin(begin, end);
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
    if (!reader.getTrackSpan(t, kMaxWalk, begin, end)) continue;
    trackStarts_[static_cast<size_t>(t)] = begin;
    spans[count++] = {begin, end, end, t};
  }
  std::sort(spans.begin(), spans.begin() + static_cast<ptrdiff_t>(count),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < count; ++i) spans[i].reach = std::max(spans[i].end, spans[i - 1].reach);
  for (int32_t s = 0; s < kSectorCount; ++s) {
    Place& p = places_[static_cast<size_t>(s)];
    if (!p.good) continue;
    int32_t own = s / Volume::kSectorsPerTrack;
    int64_t last = p.offset + Volume::kSectorSize;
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

bool VolumeEditor::claimRange(int32_t slot, int32_t& start, int32_t& count) const {
  if (slot < 0 || slot >= directoryBytes_ / Volume::kEntrySize) return false;
  const uint8_t* raw = directory_.data() + slot * Volume::kEntrySize;
  if (raw[0] == 0xFF) return false;
  start = le16(raw + 14);
  count = sectorsFor(le16(raw + 12));
  return true;
}

void VolumeEditor::rebuildMap() {
  claims_.fill(0);
  owners_.fill(-1);
  for (int32_t slot = 0; slot < Volume::kEntryCount; ++slot) {
    int32_t start = 0, count = 0;
    if (!claimRange(slot, start, count)) continue;
    for (int32_t s = start; s < std::min(start + count, kSectorCount); ++s) {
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

int32_t VolumeEditor::freeSectors() const {
  return static_cast<int32_t>(std::count(uses_.begin(), uses_.end(), SectorUse::kFree));
}

int32_t VolumeEditor::largestFreeRun() const {
  int32_t best = 0, run = 0;
  for (SectorUse use : uses_) {
    run = use == SectorUse::kFree ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

bool VolumeEditor::overlaps(int32_t slot) const {
  int32_t start = 0, count = 0;
  if (!claimRange(slot, start, count) || count == 0) return false;
  for (int32_t s = start; s < std::min(start + count, kSectorCount); ++s) {
    if (claims_[static_cast<size_t>(s)] > 1) return true;
  }
  // Past the last sector of the map only the entries themselves tell.
  if (start + count <= kSectorCount) return false;
  for (int32_t other = 0; other < Volume::kEntryCount; ++other) {
    int32_t s = 0, n = 0;
    if (other == slot || !claimRange(other, s, n) || n == 0) continue;
    if (std::max(s, kSectorCount) < start + count && std::max(start, kSectorCount) < s + n) return true;
  }
  return false;
}

bool VolumeEditor::claimsMissing(int32_t slot) const {
  int32_t start = 0, count = 0;
  if (!claimRange(slot, start, count)) return false;
  for (int32_t s = start; s < start + count; ++s) {
    if (s >= kSectorCount || !places_[static_cast<size_t>(s)].held) return true;
  }
  return false;
}

int32_t VolumeEditor::findEntry(const PackedName& name) const {
  for (int32_t slot = 0; slot < directoryBytes_ / Volume::kEntrySize; ++slot) {
    const uint8_t* raw = directory_.data() + slot * Volume::kEntrySize;
    if (raw[0] != 0xFF && std::memcmp(raw, name.data(), name.size()) == 0) return slot;
  }
  return -1;
}

// The first run of count sectors that are free, or claimed by slot alone;
// -1 when there is none. A run of 0 is the first such sector, or sector 10.
int32_t VolumeEditor::findRun(int32_t count, int32_t slot) const {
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

int64_t VolumeEditor::entryOffset(int32_t slot) const {
  constexpr int32_t kPerSector = Volume::kSectorSize / Volume::kEntrySize;
  return places_[static_cast<size_t>(kDirectorySector + slot / kPerSector)].offset +
         (slot % kPerSector) * Volume::kEntrySize;
}

void VolumeEditor::addPatch(int64_t offset, const uint8_t* bytes, size_t size) {
  // Sectors that follow one another in the file make one patch.
  if (!patches_.empty()) {
    Patch& last = patches_.back();
    if (last.offset + static_cast<int64_t>(last.bytes.size()) == offset) {
      last.bytes.insert(last.bytes.end(), bytes, bytes + size);
      return;
    }
  }
  patches_.push_back({offset, std::vector<uint8_t>(bytes, bytes + size)});
}

EditResult VolumeEditor::put(const PackedName& name, const uint8_t* bytes, int32_t size, bool replace) {
  EditResult result;
  if (fault_ != Fault::kNone) return {EditStatus::kRefused};
  if (size < 0 || size > Volume::kMaxFileSize) return {EditStatus::kTooLarge};
  int32_t slot = findEntry(name);
  if (slot >= 0 && !replace) return {EditStatus::kExists, false, slot};
  int32_t count = sectorsFor(size);
  int32_t start = -1;
  uint8_t attribute = 0;
  if (slot >= 0) {
    result.replaced = true;
    int32_t oldStart = 0, oldCount = 0;
    claimRange(slot, oldStart, oldCount);
    attribute = directory_[static_cast<size_t>(slot * Volume::kEntrySize + 11)];
    // In place: the new sectors lie within the old ones, every old one is
    // this entry's alone, and every new one can be written.
    bool inPlace = count <= oldCount && oldStart + oldCount <= kSectorCount;
    for (int32_t s = oldStart; inPlace && s < oldStart + oldCount; ++s) {
      inPlace = claims_[static_cast<size_t>(s)] == 1;
    }
    for (int32_t s = oldStart; inPlace && s < oldStart + count; ++s) {
      inPlace = s >= kFirstFileSector && places_[static_cast<size_t>(s)].good;
    }
    if (inPlace) start = oldStart;
  } else {
    for (int32_t s = 0; s < Volume::kEntryCount && slot < 0; ++s) {
      if (directory_[static_cast<size_t>(s * Volume::kEntrySize)] == 0xFF) slot = s;
    }
    if (slot < 0) return {EditStatus::kDirectoryFull};
  }
  if (start < 0) start = findRun(count, result.replaced ? slot : -1);
  if (start < 0) return {EditStatus::kNoRoom, result.replaced, slot};

  uint8_t* raw = directory_.data() + slot * Volume::kEntrySize;
  std::copy(name.begin(), name.end(), raw);
  raw[11] = attribute;
  raw[12] = static_cast<uint8_t>(size);
  raw[13] = static_cast<uint8_t>(size >> 8);
  raw[14] = static_cast<uint8_t>(start);
  raw[15] = static_cast<uint8_t>(start >> 8);
  for (int32_t i = 0; i < count; ++i) {
    int32_t piece = std::min(Volume::kSectorSize, size - i * Volume::kSectorSize);
    addPatch(places_[static_cast<size_t>(start + i)].offset, bytes + static_cast<ptrdiff_t>(i) * Volume::kSectorSize,
             static_cast<size_t>(piece));
  }
  addPatch(entryOffset(slot), raw, Volume::kEntrySize);
  rebuildMap();
  result.slot = slot;
  result.startSector = static_cast<uint16_t>(start);
  result.size = static_cast<uint16_t>(size);
  return result;
}

EditResult VolumeEditor::remove(const PackedName& name) {
  if (fault_ != Fault::kNone) return {EditStatus::kRefused};
  int32_t slot = findEntry(name);
  if (slot < 0) return {EditStatus::kNotFound};
  uint8_t* raw = directory_.data() + slot * Volume::kEntrySize;
  EditResult result{EditStatus::kDone, false, slot, le16(raw + 14), le16(raw + 12)};
  raw[0] = 0xFF;
  addPatch(entryOffset(slot), raw, 1);
  rebuildMap();
  return result;
}

}  // namespace d88
