// The plain walk of a refused header's table: the records of a track by
// their IDs, and the flat volume's files read through them.
#include "d88/plain_table.h"

#include <algorithm>

#include <d88reader/directory.h>

#include "d88/record_walk.h"

namespace d88 {

PlainTable::PlainTable(ImageFile& file, int64_t base, int64_t& budget) : file_(file), base_(base), budget_(budget) {
  // A header cut short leaves ok_ false, and readsFileWhole() then stops before it looks up a
  // track entry in raw_.
  ok_ = file.readAt(base, raw_.data(), DiskHeader::kSize) == DiskHeader::kSize;
}

bool PlainTable::readsFileWhole() {
  if (!ok_) return false;
  Directory dir;
  // The size grows only after a sector is read, so when the second fails the first one's entries
  // are still searched.
  for (int32_t s = 0; s < 2 && readSector(sectorAddress(Layout::kDirectorySector + s), Layout::kSectorSize,
                                          dir.bytes.data() + dir.size);
       ++s) {
    dir.size += Layout::kSectorSize;
  }
  for (int32_t slot = 0; slot < dir.entryCount(); ++slot) {
    DirEntry e;
    if (!dir.entry(slot, e) || e.fileSize == 0) continue;
    int32_t i = 0;
    // The last sector need hold only what is left of the file: with 256-byte sectors, 600 bytes
    // ask for 256, 256 and 88.
    while (i < e.sectorCount() &&
           readSector(sectorAddress(e.startSector + i), std::min(Layout::kSectorSize, e.fileSize - i * Layout::kSectorSize),
                      nullptr)) {
      ++i;
    }
    if (i == e.sectorCount()) return true;
  }
  return false;
}

bool PlainTable::readSector(const SectorAddress& a, int32_t want, uint8_t* out) {
  // A part above 255 would spill into its neighbour's byte in the key below and could match
  // another record.
  if (a.track < 0 || a.track >= kTrackCount || a.c > 255 || a.h > 255 || a.r > 255 || a.n > 255) return false;
  const Records& records = track(a.track);
  // C 1, H 0, R 3, N 1 make the key 0x01030001, packed as track() packs it.
  auto r = records.find(static_cast<uint32_t>(a.c) | static_cast<uint32_t>(a.h) << 8 |
                        static_cast<uint32_t>(a.r) << 16 | static_cast<uint32_t>(a.n) << 24);
  if (r == records.end() || r->second.length < want) return false;
  return out == nullptr || file_.readAt(r->second.at, out, want) == want;
}

const PlainTable::Records& PlainTable::track(int32_t index) {
  auto i = static_cast<size_t>(index);
  if (walked_[i]) return records_[i];
  // Set before the walk, so a track with no usable entry keeps its empty map and is not tried
  // again.
  walked_[i] = true;
  uint32_t v = le32(&raw_[static_cast<size_t>(32 + 4 * index)]);
  if (v == 0 || v > le32(&raw_[28])) return records_[i];
  int64_t position = base_ + v;
  for (int64_t k = 0; budget_ > 0; ++k, --budget_) {
    SectorHeader h;
    if (!readSectorHeader(file_, position, h) || h.sectorCount == 0) break;
    position += SectorHeader::kSize;
    const uint32_t id = uint32_t{h.c} | uint32_t{h.h} << 8 | uint32_t{h.r} << 16 | uint32_t{h.n} << 24;
    // With 100 bytes left in the file, a 256-byte record keeps length 100, and readSector()
    // refuses a want of 256.
    records_[i].try_emplace(id, Data{position, std::min<int64_t>(h.dataSize, file_.size() - position)});
    position += h.dataSize;
    if (k == h.sectorCount - 1 || position >= file_.size()) break;
  }
  return records_[i];
}

}  // namespace d88
