// The volume editor's edits that add no file: a rename, the disk header's
// name and write-protect byte, and compaction, which moves whole sectors.
#include <d88reader/volume_edit.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace d88 {

namespace {

// Adds edits that keep file contents as they are, appending to the same patch list as put and
// remove. A rename or a move also changes the directory copy and renews the map's claims. The
// header edits touch neither, so they need only a valid disk and work even when the volume has a
// fault. Compaction reads through readSector, which lays earlier patches over the image, so it can
// follow other edits in the same session.
constexpr int64_t kNameAt = 0;          // 16 bytes, and a zero at 16
constexpr int64_t kWriteProtectAt = 26;

}  // namespace

EditResult VolumeEditor::rename(const PackedName& from, const PackedName& to) {
  if (fault() != Fault::kNone) return {EditStatus::kRefused};
  int32_t slot = findEntry(from);
  if (slot < 0) return {EditStatus::kNotFound};
  int32_t taken = findEntry(to);
  // Both names find the same slot only when they are equal; that case succeeds below without a
  // patch.
  if (taken >= 0 && taken != slot) return {EditStatus::kExists, false, taken};
  DirEntry entry;
  directory_.entry(slot, entry);
  EditResult result{EditStatus::kDone, false, slot, entry.startSector, entry.fileSize};
  if (from == to) return result;
  uint8_t* raw = directory_.raw(slot);
  std::copy(to.begin(), to.end(), raw);
  addPatch(entryOffset(slot), raw, to.size());
  map_.claim(directory_);
  return result;
}

EditResult VolumeEditor::setDiskName(std::string_view name) {
  if (!disk_.valid()) return {EditStatus::kRefused};
  if (name.size() > static_cast<size_t>(kDiskNameSize)) return {EditStatus::kTooLarge};
  // Zero-filled and one byte longer than the longest name, so a short name wipes the rest of the
  // old one and a name of 16 bytes still ends in a zero.
  std::array<uint8_t, kDiskNameSize + 1> field{};
  std::copy(name.begin(), name.end(), field.begin());
  addPatch(disk_.offset + kNameAt, field.data(), field.size());
  return {};
}

EditResult VolumeEditor::setWriteProtected(bool on) {
  if (!disk_.valid()) return {EditStatus::kRefused};
  uint8_t byte = on ? kWriteProtected : 0;
  addPatch(disk_.offset + kWriteProtectAt, &byte, 1);
  return {};
}

bool VolumeEditor::readSector(int32_t s, uint8_t* out) {
  if (reader_.readSector(disk_, sectorAddress(s), out, kSectorSize) != kSectorSize) return false;
  // What earlier edits wrote over the sector.
  int64_t begin = map_.offset(s), end = begin + kSectorSize;
  // Applied in the order they were made, so the latest bytes win. For a sector at 5000, a patch of
  // 300 bytes at 4900 gives from 5000 and to 5200: its last 200 bytes land at the start of out.
  for (const Patch& p : patches_) {
    int64_t from = std::max(begin, p.offset);
    int64_t to = std::min(end, p.offset + static_cast<int64_t>(p.bytes.size()));
    if (from < to) {
      std::memcpy(out + (from - begin), p.bytes.data() + (from - p.offset), static_cast<size_t>(to - from));
    }
  }
  return true;
}

// A file may move when it has bytes and every sector it claims is a
// writable file sector that no other entry claims.
bool VolumeEditor::movable(int32_t slot, const DirEntry& entry) const {
  int32_t count = entry.sectorCount();
  // The range is tested first because the loop indexes the map with each sector.
  if (count == 0 || entry.startSector < kFirstFileSector || entry.startSector + count > kSectorCount) return false;
  for (int32_t s = entry.startSector; s < entry.startSector + count; ++s) {
    if (!map_.writable(s) || map_.claims(s) != 1 || map_.owner(s) != slot) return false;
  }
  return true;
}

EditResult VolumeEditor::compact(std::vector<Move>& moves) {
  if (fault() != Fault::kNone) return {EditStatus::kRefused};
  std::vector<DirEntry> files;
  for (int32_t slot = 0; slot < directory_.entryCount(); ++slot) {
    DirEntry entry;
    if (directory_.entry(slot, entry) && movable(slot, entry)) files.push_back(entry);
  }
  // Lowest first, so that the room one file leaves is open to those after it.
  std::stable_sort(files.begin(), files.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.startSector < b.startSector; });
  std::vector<uint8_t> bytes;
  for (DirEntry& entry : files) {
    int32_t count = entry.sectorCount();
    // The file's own sectors count as free, so it can slide by less than its length: from 12-14 to
    // 10-12 when 10 and 11 are free. A result equal to its present start means it stays.
    int32_t to = map_.findRun(count, entry.slot);
    if (to < 0 || to >= entry.startSector) continue;
    // Every sector is read before any is written: the runs may overlap.
    bytes.resize(static_cast<size_t>(count) * kSectorSize);
    bool whole = true;
    for (int32_t i = 0; i < count && whole; ++i) {
      whole = readSector(entry.startSector + i, bytes.data() + static_cast<ptrdiff_t>(i) * kSectorSize);
    }
    // A file that cannot be read whole stays where it is, still claimed, and later files are
    // placed around it.
    if (!whole) continue;
    for (int32_t i = 0; i < count; ++i) {
      addPatch(map_.offset(to + i), bytes.data() + static_cast<ptrdiff_t>(i) * kSectorSize, kSectorSize);
    }
    // Recorded before the next line replaces the old start.
    moves.push_back({entry.slot, entry.fields, entry.startSector, static_cast<uint16_t>(to), entry.fileSize});
    entry.startSector = static_cast<uint16_t>(to);
    uint8_t* raw = directory_.raw(entry.slot);
    encodeEntry(entry, raw);
    addPatch(entryOffset(entry.slot), raw, kEntrySize);
    // Must happen inside the loop: after a file moves from 12-13 to 10-11, the next findRun can
    // offer 12 only once the claims are renewed.
    map_.claim(directory_);
  }
  return {};
}

}  // namespace d88
