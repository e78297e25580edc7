// Folder reader/volume: the flat file system on a disk, above the D88
// container of reader/d88. The directory codec (directory.cpp: entries,
// names, logical sectors), reading a volume and checking its layout (this
// file), the map of its sectors (sector_map.cpp), the check of what is
// wrong with it (volume_check.cpp), the editor that patches it
// (volume_edit.cpp) and blank disks (blank_disk.cpp). The volume asks
// the reader for sectors by address and for where they lie; it never reads
// the image file itself.
#include <d88reader/volume.h>

#include <algorithm>
#include <vector>

namespace d88 {

namespace {

constexpr SectorRange kTrackRecords{1, Layout::kSectorsPerTrack};

}  // namespace

Volume::Volume(D88Reader& reader, const Disk& disk) : reader_(reader), disk_(disk) {
  directory_.size = reader.readSectors(disk, kTrackRecords, sectorAddress(kDirectorySector), directory_.bytes.data(),
                                       kDirectorySize);
  layout_ = checkLayout(reader, disk);
}

int32_t Volume::readFile(const DirEntry& entry, uint8_t* buffer) const {
  if (entry.fileSize == 0) return 0;
  return std::min<int32_t>(reader_.readSectors(disk_, kTrackRecords, entry.start(), buffer, entry.fileSize),
                           entry.fileSize);
}

LayoutFault checkLayout(D88Reader& reader, const Disk& disk) {
  constexpr int32_t kMost = LayoutFault::kMostRecords;
  std::vector<uint8_t> ids(4 * (kMost + 1));
  int32_t records = reader.readSectorIds(disk, 1, ids.data(), static_cast<int32_t>(ids.size())) / 4;
  if (records == 0) return {};
  LayoutFault fault;
  for (int32_t i = 0; i < std::min(records, kMost); ++i) {
    const uint8_t* id = &ids[static_cast<size_t>(4 * i)];
    if ((id[2] == 1 || id[2] == 2) && id[3] == Layout::kSizeCode) return {};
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
