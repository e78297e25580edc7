#include <d88reader/d88_reader.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "d88/image_file.h"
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

HeaderFault checkHeader(const uint8_t* bytes, int64_t available) {
  if (available < DiskHeader::kSize) return {HeaderFault::kShort, std::max<int64_t>(available, 0), 0};
  auto size = static_cast<uint32_t>(le32(bytes + 28));
  if (size < static_cast<uint32_t>(DiskHeader::kSize)) return {HeaderFault::kSize, size, 0};
  // The lowest offset among the first 160 entries; when it is 672, the
  // table ends there and the last four entries are bytes of that track.
  uint32_t lowest = 0;
  int32_t track = 0;
  auto consider = [&](int first, int last) {
    for (int i = first; i < last; ++i) {
      auto offset = static_cast<uint32_t>(le32(bytes + 32 + 4 * i));
      if (offset != 0 && (lowest == 0 || offset < lowest)) {
        lowest = offset;
        track = i;
      }
    }
  };
  consider(0, 160);
  if (lowest == 672) return {};
  consider(160, kTrackCount);
  if (lowest == 0 || lowest == static_cast<uint32_t>(DiskHeader::kSize)) return {};
  return {HeaderFault::kFirstTrack, lowest, track};
}

D88Reader::D88Reader() : imageFile(std::make_unique<ImageFile>()), trackIndex(std::make_unique<TrackIndex>()) {}

D88Reader::~D88Reader() = default;

bool D88Reader::open(const char* path) {
  if (imageFile->isOpen()) {
    imageFile->close();
    diskCount = 0;
    mediaType = -1;
    writeProtect = -1;
    indexEnd = -1;
    loopingDisk = -1;
  }
  indexStop = -1;
  if (path == nullptr) return true;
  return indexImage(imageFile->open(path, openError));
}

bool D88Reader::open(int fd) {
  open(nullptr);
  return indexImage(imageFile->open(fd, openError));
}

bool D88Reader::indexImage(bool opened) {
  if (!opened) return false;
  trackIndex->clear();
  do {
    indexDisks();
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
  indexEnd = -1;
  loopingDisk = -1;
  while (true) {
    if (diskCount == kMaxDisks || offset > std::numeric_limits<int32_t>::max()) {
      indexEnd = offset;
      break;
    }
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

bool D88Reader::isIndexCut() const { return indexEnd >= 0 && indexEnd <= imageFile->size() - DiskHeader::kSize; }

HeaderFault D88Reader::checkDisk(int32_t index) const {
  if (!imageFile->isOpen() || index < 0 || index > diskCount) return {};
  int64_t offset = index < diskCount ? int64_t{diskOffsets[static_cast<size_t>(index)]} : indexStop;
  int64_t available = offset >= 0 ? imageFile->size() - offset : 0;
  if (available <= 0) return {};
  DiskHeader header;
  int64_t got = imageFile->readAt(offset, header.bytes.data(), DiskHeader::kSize);
  return checkHeader(header.bytes.data(), got);
}

int32_t D88Reader::countSoundDisks(HeaderFault& fault) const {
  for (int32_t disk = 0; disk < diskCount; ++disk) {
    if ((fault = checkDisk(disk))) return disk;
  }
  // No disk at all: the bytes there, if any, are too few for a header.
  fault = diskCount == 0 ? checkDisk(0) : HeaderFault{};
  return diskCount;
}

bool D88Reader::selectDisk(int32_t index) {
  if (!imageFile->isOpen()) return false;
  diskOffset = -1;
  mediaType = -1;
  writeProtect = -1;
  diskSize = 0;
  diskName[0] = 0;
  if (index < 0 || index >= diskCount) return false;

  DiskHeader header;
  int32_t offset = diskOffsets[index];
  if (reread([&] { return static_cast<int32_t>(imageFile->readAt(offset, header.bytes.data(), DiskHeader::kSize)); }) !=
      DiskHeader::kSize) {
    return false;
  }
  diskOffset = offset;
  for (int i = 0; i < kTrackCount; ++i) trackOffsets[i] = header.trackOffset(i);
  mediaType = header.mediaType();
  writeProtect = header.writeProtect();
  diskSize = header.diskSize();
  // At most 16 bytes, so byte 16 stays the terminating zero.
  const uint8_t* name = header.name();
  size_t length = 0;
  while (length < kDiskNameSize && name[length] != 0) ++length;
  std::memcpy(diskName.data(), name, length);
  std::memset(diskName.data() + length, 0, kDiskNameSize - length);
  return true;
}

// The file position of the track's first record, or false when there is no
// image, the index is out of range, or the track is absent or lies past the
// end of the disk.
bool D88Reader::findTrack(int32_t track, int64_t& position) const {
  if (!imageFile->isOpen() || track < 0 || track >= kTrackCount) return false;
  auto offset = static_cast<uint32_t>(trackOffsets[track]);
  if (offset == 0 || offset > static_cast<uint32_t>(diskSize)) return false;
  position = int64_t{diskOffset} + offset;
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

int32_t D88Reader::readSector(const SectorAddress& address, uint8_t* buffer, int32_t limit) {
  return reread([&] { return readOneSector(address, buffer, limit); });
}

int32_t D88Reader::readSectors(const SectorAddress& start, uint8_t* buffer, int32_t total) {
  return reread([&] { return readRun(start, buffer, total); });
}

int32_t D88Reader::readSectorIds(int32_t track, uint8_t* out, int32_t capacity) {
  return reread([&] { return readIds(track, out, capacity); });
}

int32_t D88Reader::readOneSector(const SectorAddress& address, uint8_t* buffer, int32_t limit) {
  int64_t position = 0;
  if (limit < 0 || !findTrack(address.track, position)) return 0;
  // An ID field outside 0..255 matches no header, so the walk could only
  // end without a match.
  auto isByte = [](int32_t v) { return v >= 0 && v <= 255; };
  if (!isByte(address.c) || !isByte(address.h) || !isByte(address.r) || !isByte(address.n)) return 0;
  uint32_t id = packId(static_cast<uint8_t>(address.c), static_cast<uint8_t>(address.h),
                       static_cast<uint8_t>(address.r), static_cast<uint8_t>(address.n));
  SectorLocation at = indexing ? trackIndex->find(*imageFile, position, id) : walkTrack(*imageFile, position, id);
  if (!at.found()) return 0;
  // Only what the image holds is counted: data cut short by the end of the
  // file gives a short result, never stale buffer bytes.
  return static_cast<int32_t>(imageFile->readAt(at.data, buffer, std::min<int32_t>(at.size, limit)));
}

int32_t D88Reader::readRun(const SectorAddress& start, uint8_t* buffer, int32_t total) {
  if (start.n < 0 || start.n > kMaxSizeCode) return 0;
  SectorAddress at = start;
  int32_t piece = int32_t{128} << start.n;
  int32_t done = 0;
  while (done < total) {
    piece = std::min(piece, total - done);
    if (readOneSector(at, buffer + done, piece) < piece) break;
    done += piece;
    // A sector was found, so C, H and R are all 0..255 here and the track
    // index is below 164: none of the steps can overflow.
    if (at.r == lastSector) {
      ++at.track;
      if (at.h == 0) {
        at.h = 1;
      } else {
        at.h = 0;
        ++at.c;
      }
      at.r = firstSector;
    } else {
      ++at.r;
    }
  }
  return done;
}

int32_t D88Reader::readIds(int32_t track, uint8_t* out, int32_t capacity) {
  int64_t position = 0;
  if (!findTrack(track, position)) return 0;
  int32_t stored = 0;
  for (int64_t k = 0; capacity - stored >= 4; ++k) {
    SectorHeader header;
    if (!readSectorHeader(*imageFile, position, header)) break;
    uint8_t* entry = out + stored;
    entry[0] = header.c;
    entry[1] = header.h;
    entry[2] = header.r;
    entry[3] = header.n;
    stored += 4;
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) break;
  }
  return stored;
}

}  // namespace d88
