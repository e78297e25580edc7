// The volume editor: the patches that add, replace and delete files in
// place, made with the directory codec on the editor's copy of the
// directory and placed by its sector map.
#include <d88reader/volume_edit.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace d88 {

// Collects edits as a list of patches to the image instead of writing them. An edit looks up its
// entry in the editor's copy of the directory, changes the raw bytes there, appends the same bytes
// as a patch and has the map claim its sectors anew. That last step must follow each change of the
// directory, because the next edit chooses its sectors from the map's claims. Patches stay in the
// order they were made, and a later one may cover bytes of an earlier one.
VolumeEditor::VolumeEditor(D88Reader& reader, const Volume& volume)
    : reader_(reader), disk_(volume.disk()), directory_(volume.directory()), map_(reader, volume, SectorMap::Scope::kEdit) {}

int32_t VolumeEditor::findEntry(const PackedName& name, int32_t from) const {
  for (int32_t slot = std::max(from, 0); slot < directory_.entryCount(); ++slot) {
    const uint8_t* raw = directory_.raw(slot);
    if (raw[0] != kUnused && std::memcmp(raw, name.data(), name.size()) == 0) return slot;
  }
  return -1;
}

// Marks every later entry of this name unused, so that the name does not reappear once the first
// is replaced or removed. Just the first byte of each is patched; the sectors keep their data.
std::vector<Dropped> VolumeEditor::dropAfter(int32_t slot, const PackedName& name) {
  std::vector<Dropped> dropped;
  for (int32_t other = slot + 1; other < directory_.entryCount(); ++other) {
    uint8_t* raw = directory_.raw(other);
    DirEntry entry;
    if (!directory_.entry(other, entry) || entry.fields != name) continue;
    dropped.push_back({other, entry.startSector, entry.fileSize});
    raw[0] = kUnused;
    addPatch(entryOffset(other), raw, 1);
  }
  if (!dropped.empty()) map_.claim(directory_);
  return dropped;
}

int64_t VolumeEditor::entryOffset(int32_t slot) const {
  constexpr int32_t kPerSector = kSectorSize / kEntrySize;
  // The two directory sectors are located separately, because a record header or more may lie
  // between them in the file.
  return map_.offset(kDirectorySector + slot / kPerSector) + (slot % kPerSector) * kEntrySize;
}

void VolumeEditor::addPatch(int64_t offset, const uint8_t* bytes, size_t size) {
  // Sectors that follow one another in the file make one patch.
  if (!patches_.empty()) {
    Patch& last = patches_.back();
    // Only the latest patch is extended, which keeps the order of overlapping patches. The bytes
    // are copied, so callers may pass a local buffer.
    if (last.offset + static_cast<int64_t>(last.bytes.size()) == offset) {
      last.bytes.insert(last.bytes.end(), bytes, bytes + size);
      return;
    }
  }
  patches_.push_back({offset, std::vector<uint8_t>(bytes, bytes + size)});
}

EditResult VolumeEditor::put(const PackedName& name, const uint8_t* bytes, int32_t size, bool replace) {
  EditResult result;
  if (fault() != Fault::kNone) return {EditStatus::kRefused};
  if (size < 0 || size > kMaxFileSize) return {EditStatus::kTooLarge};
  int32_t slot = findEntry(name);
  if (slot >= 0 && !replace) return {EditStatus::kExists, false, slot};
  // Undone below on a refusal; saved only for a name held twice.
  std::optional<std::pair<Directory, std::vector<Patch>>> before;
  // The copy must be taken before dropAfter, which changes both the directory and the patches.
  // Dropping comes before placement so that the sectors of the duplicates can be used for the new
  // file.
  if (slot >= 0 && findEntry(name, slot + 1) >= 0) before.emplace(directory_, patches_);
  if (before) result.dropped = dropAfter(slot, name);
  auto refused = [&](EditResult r) {
    if (before) {
      directory_ = before->first;
      // The whole list is put back, since a drop may have lengthened an existing patch instead of
      // adding one.
      patches_ = std::move(before->second);
      map_.claim(directory_);
    }
    return r;
  };
  int32_t count = sectorsFor(size);
  int32_t start = -1;
  DirEntry entry;
  if (slot >= 0) {
    result.replaced = true;
    directory_.entry(slot, entry);
    int32_t oldStart = entry.startSector, oldCount = entry.sectorCount();
    // In place: the new sectors lie within the old ones, every old one is
    // this entry's alone, and every new one can be written.
    bool inPlace = count <= oldCount && oldStart + oldCount <= kSectorCount;
    // Old sectors beyond the new end count too: shrinking from three sectors to two still requires
    // the third to be unshared. The bound tested above keeps these lookups inside the map.
    for (int32_t s = oldStart; inPlace && s < oldStart + oldCount; ++s) inPlace = map_.claims(s) == 1;
    for (int32_t s = oldStart; inPlace && s < oldStart + count; ++s) {
      inPlace = s >= kFirstFileSector && map_.writable(s);
    }
    if (inPlace) start = oldStart;
  } else {
    for (int32_t s = 0; s < kEntryCount && slot < 0; ++s) {
      if (directory_.raw(s)[0] == kUnused) slot = s;
    }
    // Needs no undoing: duplicates are dropped only when the name already had a slot.
    if (slot < 0) return {EditStatus::kDirectoryFull};
  }
  // Passing the slot lets the run include the file's own sectors. A file at 10-11 that grows to
  // three sectors can stay at 10 if 12 is free.
  if (start < 0) start = map_.findRun(count, result.replaced ? slot : -1);
  if (start < 0) return refused({EditStatus::kNoRoom, result.replaced, slot});

  entry.fields = name;
  entry.fileSize = static_cast<uint16_t>(size);
  entry.startSector = static_cast<uint16_t>(start);
  uint8_t* raw = directory_.raw(slot);
  encodeEntry(entry, raw);
  for (int32_t i = 0; i < count; ++i) {
    // 3000 bytes go out as 1024, 1024 and 952; the rest of the last sector keeps what it held.
    int32_t piece = std::min(kSectorSize, size - i * kSectorSize);
    addPatch(map_.offset(start + i), bytes + static_cast<ptrdiff_t>(i) * kSectorSize, static_cast<size_t>(piece));
  }
  addPatch(entryOffset(slot), raw, kEntrySize);
  map_.claim(directory_);
  result.slot = slot;
  result.startSector = static_cast<uint16_t>(start);
  result.size = static_cast<uint16_t>(size);
  return result;
}

EditResult VolumeEditor::remove(const PackedName& name) {
  if (fault() != Fault::kNone) return {EditStatus::kRefused};
  int32_t slot = findEntry(name);
  if (slot < 0) return {EditStatus::kNotFound};
  DirEntry entry;
  directory_.entry(slot, entry);
  EditResult result{EditStatus::kDone, false, slot, entry.startSector, entry.fileSize};
  uint8_t* raw = directory_.raw(slot);
  raw[0] = kUnused;
  addPatch(entryOffset(slot), raw, 1);
  // dropAfter claims again only if it drops something, so the removal itself has to be claimed
  // here.
  map_.claim(directory_);
  result.dropped = dropAfter(slot, name);
  return result;
}

}  // namespace d88
