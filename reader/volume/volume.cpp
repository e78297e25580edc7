#include <d88reader/volume.h>

#include <algorithm>
#include <vector>

namespace d88 {

namespace {

// Appends the bytes of a space-padded field up to its first space.
char* appendField(char* out, const uint8_t* field, int width) {
  for (int i = 0; i < width && field[i] != ' '; ++i) *out++ = static_cast<char>(field[i]);
  return out;
}

}  // namespace

SectorAddress DirEntry::start() const {
  int32_t track = startSector / Volume::kSectorsPerTrack;
  int32_t r = startSector % Volume::kSectorsPerTrack + 1;
  return {track, track >> 1, track & 1, r, Volume::kSizeCode};
}

Volume::Volume(D88Reader& reader) : reader(reader) {
  reader.setSectorRange(1, kSectorsPerTrack);
  directoryBytes = reader.readSectors({1, 0, 1, 1, kSizeCode}, directory.data(), kDirectorySize);
}

bool Volume::getEntry(int32_t slot, DirEntry& entry) const {
  if (slot < 0 || slot >= getEntryCount()) return false;
  const uint8_t* raw = directory.data() + slot * kEntrySize;
  if (raw[0] == 0xFF) return false;
  entry.slot = slot;
  // The name part ends at its first space; a '.' comes only with an
  // extension whose first byte is not a space. A zero byte ends the name.
  char* end = appendField(entry.name.data(), raw, 8);
  if (raw[8] != ' ') *end++ = '.';
  end = appendField(end, raw + 8, 3);
  *end = 0;
  entry.fileSize = static_cast<uint16_t>(raw[12] | raw[13] << 8);
  entry.startSector = static_cast<uint16_t>(raw[14] | raw[15] << 8);
  return true;
}

int32_t Volume::readFile(const DirEntry& entry, uint8_t* buffer) const {
  if (entry.fileSize == 0) return 0;
  return std::min<int32_t>(reader.readSectors(entry.start(), buffer, entry.fileSize), entry.fileSize);
}

LayoutFault checkLayout(D88Reader& reader) {
  constexpr int32_t kMost = LayoutFault::kMostRecords;
  std::vector<uint8_t> ids(4 * (kMost + 1));
  int32_t records = reader.readSectorIds(1, ids.data(), static_cast<int32_t>(ids.size())) / 4;
  if (records == 0) return {};
  LayoutFault fault;
  for (int32_t i = 0; i < std::min(records, kMost); ++i) {
    const uint8_t* id = &ids[static_cast<size_t>(4 * i)];
    if ((id[2] == 1 || id[2] == 2) && id[3] == Volume::kSizeCode) return {};
    if (id[3] > 7) return {};
    int64_t size = int64_t{128} << id[3];
    fault.smallest = i == 0 ? size : std::min(fault.smallest, size);
    fault.largest = std::max(fault.largest, size);
  }
  fault.otherLayout = true;
  fault.records = std::min(records, kMost);
  fault.more = records > kMost;
  return fault;
}

}  // namespace d88
