// Folder reader/d88: the D88 container. The reader (this file: the index of
// disks, their headers and sector reads; recognition.cpp: which disks the
// evidence of their headers and tracks finds, and where each ends, over
// table_reading.cpp: what one header's table leads to, record_walk: the
// walk over a track's records, record_scan: the records found where they
// lie when table and records disagree, plain_table: a refused header's
// table walked as the chain's reader walks it; sector_place.cpp: where sectors and track walks lie in the file), the
// image file it reads
// through (image_file, mapping_guard: a mapping that a shrinking file cannot
// crash), the walk over a track's records and the index that remembers it
// (track_index), and the record header (sector_header.h). It knows nothing
// of the file system on the disks: that is reader/volume.
#include <d88reader/d88_reader.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "d88/image_file.h"
#include "d88/recognition.h"
#include "d88/sector_header.h"
#include "d88/track_index.h"

namespace d88 {

namespace {

int32_t le32(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return static_cast<int32_t>(v);
}

// 128 << N is a positive 32-bit count only for these size codes.
constexpr int32_t kMaxSizeCode = 23;

}  // namespace

int32_t DiskHeader::diskSize() const { return le32(&bytes[28]); }

int32_t DiskHeader::trackOffset(int track) const { return le32(&bytes[32 + 4 * track]); }

D88Reader::D88Reader() : imageFile(std::make_unique<ImageFile>()), trackIndex(std::make_unique<TrackIndex>()) {}

D88Reader::~D88Reader() = default;

bool D88Reader::open(const char* path) {
  if (imageFile->isOpen()) {
    imageFile->close();
    diskCount = 0;
    // The selected disk's name stays in getDiskName's buffer; nothing else of it.
    std::array<char, kDiskNameSize + 1> name = selected.name;
    selected = Disk{};
    selected.name = name;
    loopingDisk = -1;
    recognition_ = {};
  }
  indexStop = -1;
  if (path == nullptr) return true;
  bool opened = imageFile->open(path, openError);
  // A file of another kind has no error number of its own.
  if (!opened && openError == 0) openError = EINVAL;
  return indexImage(opened);
}

bool D88Reader::open(int fd) {
  open(nullptr);
  bool opened = imageFile->open(fd, openError);
  if (!opened && openError == 0) openError = EINVAL;
  return indexImage(opened);
}

bool D88Reader::indexImage(bool opened) {
  if (!opened) return false;
  trackIndex->clear();
  do {
    indexDisks();
    recognition_ = recogniseImage(*imageFile);
    recognisedSize_ = imageFile->size();
  } while (imageShrank());
  return true;
}

void D88Reader::indexDisks() {
  // Each disk starts where the one before it ends. The size is unsigned and
  // the sum is kept in 64 bits, so it never goes back; an offset that
  // leaves the signed 32-bit range ends the index. A size of 0 would make
  // the disk its own next one, 64 times over: the index ends with it.
  int64_t offset = 0;
  diskCount = 0;
  loopingDisk = -1;
  while (true) {
    if (diskCount == kMaxDisks || offset > std::numeric_limits<int32_t>::max()) break;
    DiskHeader header;
    if (imageFile->readAt(offset, header.bytes.data(), DiskHeader::kSize) != DiskHeader::kSize) break;
    diskOffsets[diskCount++] = static_cast<int32_t>(offset);
    auto size = static_cast<uint32_t>(header.diskSize());
    if (size == 0) {
      loopingDisk = diskCount - 1;
      break;
    }
    offset += size;
  }
  indexStop = offset;
}

bool D88Reader::getImageIdentity(dev_t& device, ino_t& inode) const { return imageFile->identity(device, inode); }

int64_t D88Reader::getImageSize() const { return imageFile->size(); }

HeaderFault D88Reader::checkDisk(int32_t index) {
  if (!imageFile->isOpen() || index < 0 || index > diskCount) return {};
  int64_t offset = index < diskCount ? int64_t{diskOffsets[static_cast<size_t>(index)]} : indexStop;
  if (offset < 0 || imageFile->size() - offset <= 0) return {};
  return readTable(*imageFile, offset).fault;
}

Disk D88Reader::getDisk(int32_t index) {
  if (!imageFile->isOpen() || index < 0 || index >= diskCount) return {};
  Disk disk = readDisk(index, diskOffsets[static_cast<size_t>(index)]);
  if (disk.valid()) {
    disk.end = disk.offset + static_cast<uint32_t>(disk.size);
    disk.damaged = static_cast<bool>(checkDisk(index));
  }
  return disk;
}

const Recognition& D88Reader::recognise() {
  if (imageFile->isOpen() && imageFile->size() != recognisedSize_) {
    recognition_ = recogniseImage(*imageFile);
    recognisedSize_ = imageFile->size();
  }
  return recognition_;
}

Disk D88Reader::getFoundDisk(int32_t index) {
  if (!imageFile->isOpen() || index < 0 || index >= recognition_.disks) return {};
  const DiskFinding& found = recognition_.findings[static_cast<size_t>(index)];
  if (!found.read()) return {};
  Disk disk = readDisk(index, found.offset);
  if (disk.valid()) {
    // An entry that leads astray is still walked first, as the table says
    // (what a walk of the table reads whole is read whole); a track with no
    // entry begins where its records were found.
    for (const FoundTrack& f : found.found) {
      int32_t& entry = disk.trackOffsets[static_cast<size_t>(f.track)];
      if (entry == 0) entry = static_cast<int32_t>(f.records.front() - found.offset);
    }
    disk.end = found.end;
    disk.damaged = found.misleads();
    disk.fromRecords = true;
  }
  return disk;
}

Disk D88Reader::readDisk(int32_t index, int64_t offset) {
  Disk disk;
  DiskHeader header;
  if (reread([&] { return static_cast<int32_t>(imageFile->readAt(offset, header.bytes.data(), DiskHeader::kSize)); }) !=
      DiskHeader::kSize) {
    return disk;
  }
  disk.index = index;
  disk.offset = offset;
  for (int i = 0; i < kTrackCount; ++i) disk.trackOffsets[static_cast<size_t>(i)] = header.trackOffset(i);
  disk.mediaType = header.mediaType();
  disk.writeProtect = header.writeProtect();
  disk.size = header.diskSize();
  // At most 16 bytes, so byte 16 stays the terminating zero.
  const uint8_t* name = header.name();
  for (size_t i = 0; i < kDiskNameSize && name[i] != 0; ++i) disk.name[i] = static_cast<char>(name[i]);
  return disk;
}

bool D88Reader::selectDisk(int32_t index) {
  if (!imageFile->isOpen()) return false;
  selected = getDisk(index);
  return selected.valid();
}

// The file position of the track's first record, or false when there is no
// image, the index is out of range, or the track is absent or lies past the
// end of the disk (for a disk of the index, past its size field).
bool D88Reader::findTrack(const Disk& disk, int32_t track, int64_t& position) const {
  if (!imageFile->isOpen() || !disk.valid() || track < 0 || track >= kTrackCount) return false;
  auto offset = static_cast<uint32_t>(disk.trackOffsets[static_cast<size_t>(track)]);
  if (offset == 0 || disk.offset + offset > disk.end) return false;
  position = disk.offset + offset;
  return true;
}

// True when the image has shrunk since it was last looked at: what was
// read from it may hold bytes past its new end, which read as zeros, and
// must be read again. The track index may have learnt records from those
// zeros, so it starts afresh.
bool D88Reader::imageShrank() {
  if (!imageFile->shrank()) return false;
  trackIndex->clear();
  return true;
}

template <class Read>
int32_t D88Reader::reread(Read read) {
  int32_t result;
  do {
    result = read();
  } while (imageShrank());
  return result;
}

int32_t D88Reader::readSector(const Disk& disk, const SectorAddress& address, uint8_t* buffer, int32_t limit) {
  return reread([&] { return readOneSector(disk, address, buffer, limit); });
}

int32_t D88Reader::readSectors(const Disk& disk, SectorRange range, const SectorAddress& start, uint8_t* buffer,
                               int32_t total) {
  return reread([&] { return readRun(disk, range, start, buffer, total); });
}

int32_t D88Reader::readSectorIds(const Disk& disk, int32_t track, uint8_t* out, int32_t capacity) {
  return reread([&] { return readIds(disk, track, out, capacity); });
}

bool D88Reader::findRecord(const Disk& disk, const SectorAddress& address, SectorLocation& at) {
  // An ID field outside 0..255 matches no header, so the walk could only
  // end without a match.
  auto isByte = [](int32_t v) { return v >= 0 && v <= 255; };
  if (!isByte(address.c) || !isByte(address.h) || !isByte(address.r) || !isByte(address.n)) return false;
  uint32_t id = packId(static_cast<uint8_t>(address.c), static_cast<uint8_t>(address.h),
                       static_cast<uint8_t>(address.r), static_cast<uint8_t>(address.n));
  int64_t position = 0;
  if (findTrack(disk, address.track, position)) {
    at = indexing ? trackIndex->find(*imageFile, position, id) : walkTrack(*imageFile, position, id);
    if (at.found()) return true;
  }
  const FoundTrack* found = foundTrack(disk, address.track);
  if (found == nullptr) return false;
  for (int64_t record : found->records) {
    SectorHeader header;
    if (!readSectorHeader(*imageFile, record, header)) break;
    if (packId(header.c, header.h, header.r, header.n) == id) {
      at = {record + SectorHeader::kSize, header.dataSize};
      return true;
    }
  }
  return false;
}

// Whether the recognition found the entry of a track of a disk it handed
// out to lead astray.
bool D88Reader::entryAstray(const Disk& disk, int32_t track) const {
  if (!disk.fromRecords || disk.index < 0 || disk.index >= recognition_.disks) return false;
  const DiskFinding& finding = recognition_.findings[static_cast<size_t>(disk.index)];
  return std::any_of(finding.damage.begin(), finding.damage.end(),
                     [&](const TrackDamage& d) { return d.track == track && d.kind != TrackDamage::kNoEntry; });
}

// The records the recognition found of a track of a disk it handed out,
// beside those its table leads to; null when it found none.
const FoundTrack* D88Reader::foundTrack(const Disk& disk, int32_t track) const {
  if (!disk.fromRecords || disk.index < 0 || disk.index >= recognition_.disks) return nullptr;
  const DiskFinding& finding = recognition_.findings[static_cast<size_t>(disk.index)];
  if (finding.offset != disk.offset) return nullptr;
  for (const FoundTrack& f : finding.found) {
    if (f.track == track) return &f;
  }
  return nullptr;
}

int32_t D88Reader::readOneSector(const Disk& disk, const SectorAddress& address, uint8_t* buffer, int32_t limit) {
  SectorLocation at;
  if (limit < 0 || !findRecord(disk, address, at)) return 0;
  // Only what the image holds is counted: data cut short by the end of the
  // file gives a short result, never stale buffer bytes.
  return static_cast<int32_t>(imageFile->readAt(at.data, buffer, std::min<int32_t>(at.size, limit)));
}

int32_t D88Reader::readRun(const Disk& disk, SectorRange range, const SectorAddress& start, uint8_t* buffer,
                           int32_t total) {
  if (start.n < 0 || start.n > kMaxSizeCode) return 0;
  SectorAddress at = start;
  int32_t piece = int32_t{128} << start.n;
  int32_t done = 0;
  while (done < total) {
    piece = std::min(piece, total - done);
    if (readOneSector(disk, at, buffer + done, piece) < piece) break;
    done += piece;
    // A sector was found, so C, H and R are all 0..255 here and the track
    // index is below 164: none of the steps can overflow.
    if (at.r == range.last) {
      ++at.track;
      if (at.h == 0) {
        at.h = 1;
      } else {
        at.h = 0;
        ++at.c;
      }
      at.r = range.first;
    } else {
      ++at.r;
    }
  }
  return done;
}

int32_t D88Reader::readIds(const Disk& disk, int32_t track, uint8_t* out, int32_t capacity) {
  int32_t stored = 0;
  auto store = [&](const SectorHeader& header) {
    uint8_t* entry = out + stored;
    entry[0] = header.c;
    entry[1] = header.h;
    entry[2] = header.r;
    entry[3] = header.n;
    stored += 4;
  };
  int64_t position = 0;
  // A track the table does not lead to, or whose entry leads astray: the
  // records found of it.
  const FoundTrack* found = foundTrack(disk, track);
  if (found != nullptr && (!findTrack(disk, track, position) || entryAstray(disk, track))) {
    for (int64_t record : found->records) {
      SectorHeader header;
      if (capacity - stored < 4 || !readSectorHeader(*imageFile, record, header)) break;
      store(header);
    }
    return stored;
  }
  if (!findTrack(disk, track, position)) return 0;
  for (int64_t k = 0; capacity - stored >= 4; ++k) {
    SectorHeader header;
    if (!readSectorHeader(*imageFile, position, header)) break;
    store(header);
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) break;
  }
  return stored;
}

}  // namespace d88
