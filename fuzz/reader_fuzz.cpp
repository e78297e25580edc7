// Fuzz target over the reader alone. The input is a block of parameters
// (reader_params.h) followed by the image. The image is written to a file,
// opened and indexed; every disk is selected, and so are indexes out of
// range; on each disk every track's sector IDs are listed and sectors are
// looked up by those IDs, by an address from the parameters, and read as a
// run. Each result is compared with a plain walk over the image bytes in
// memory, so a lookup that returns something else than walking the track
// record by record would give is a finding, not only a crash.
//
// Every buffer is allocated at exactly the size the call is given, so
// AddressSanitizer catches a write past it. A second pass reads a changed
// image through the same reader object, so that anything the reader kept
// from the first image shows up as a wrong answer; it uses the reader's
// track index or its plain walk as the parameters say.
//
// Each pass then checks the salvage against the plain walk: every file of
// the flat volume (its directory too) that the plain walk of a disk's
// table reads whole is read whole, with the same bytes, from the disk that
// the recognition hands out at the same offset (getFoundDisk), unless the
// plain walk read another disk's bytes: its disk's header lies inside a
// disk the recognition found elsewhere, or a sector it read lies outside
// the found disk, past its end or before its start.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <d88reader/d88_reader.h>
#include <d88reader/directory.h>

#include "d88/chain_reader.h"
#include "fuzz_check.h"
#include "reader_params.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Bounds on the work one input can ask for, so that inputs stay fast.
constexpr int32_t kMaxCapacity = 1024;   // 256 IDs a track
constexpr int32_t kMaxTotal = 1 << 17;   // bytes of one run read
constexpr int kLookupsPerPass = 512;     // lookups by listed IDs
constexpr int kFilesPerPass = 48;        // files compared with the salvage

int32_t le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// The reader's behaviour, written as directly as it reads: each disk header
// at the running sum of disk sizes (unsigned; a size of 0 ends the index
// with its disk), each lookup a walk of the track from its first record. No
// caching of any kind.
class PlainWalk {
 public:
  explicit PlainWalk(const Bytes& image) : image_(image) {
    int64_t offset = 0;
    while (count_ < d88::kMaxDisks && has(offset, d88::DiskHeader::kSize)) {
      diskOffsets_[count_++] = offset;
      auto size = static_cast<uint32_t>(le32(&image_[static_cast<size_t>(offset) + 28]));
      if (size == 0) {
        looping_ = count_ - 1;
        break;
      }
      offset += size;
      if (offset > std::numeric_limits<int32_t>::max()) break;
    }
  }

  int32_t diskCount() const { return count_; }
  int64_t diskOffset(int32_t index) const { return diskOffsets_[index]; }
  // Where the data of each sector read from now on lies: from, to.
  void trace(std::vector<std::pair<int64_t, int64_t>>* into) { trace_ = into; }
  int32_t loopingDisk() const { return looping_; }
  const std::string& diskName() const { return name_; }
  int32_t mediaType() const { return mediaType_; }

  bool selectDisk(int32_t index) {
    selected_ = false;
    name_.clear();
    mediaType_ = -1;
    if (index < 0 || index >= count_) return false;
    selected_ = true;
    diskOffset_ = diskOffsets_[index];
    const uint8_t* header = &image_[static_cast<size_t>(diskOffset_)];
    for (int i = 0; i < d88::kDiskNameSize && header[i] != 0; ++i) name_ += static_cast<char>(header[i]);
    mediaType_ = header[27];
    diskSize_ = static_cast<uint32_t>(le32(header + 28));
    return true;
  }

  void setSectorRange(int32_t first, int32_t last) {
    first_ = first;
    last_ = last;
  }

  int32_t readSector(const d88::SectorAddress& a, uint8_t* buffer, int32_t limit) const {
    int64_t position = 0;
    if (limit < 0 || !findTrack(a.track, position)) return 0;
    for (int64_t k = 0;; ++k) {
      if (!has(position, 16)) return 0;
      const uint8_t* h = &image_[static_cast<size_t>(position)];
      int32_t sectorCount = h[4] | h[5] << 8;
      int32_t dataSize = h[14] | h[15] << 8;
      if (sectorCount == 0) return 0;
      position += 16;
      if (a.c == h[0] && a.h == h[1] && a.r == h[2] && a.n == h[3]) {
        int64_t length = std::min<int64_t>({dataSize, limit, available(position)});
        if (length <= 0) return 0;
        if (trace_ != nullptr) trace_->push_back({position, position + length});
        std::memcpy(buffer, &image_[static_cast<size_t>(position)], static_cast<size_t>(length));
        return static_cast<int32_t>(length);
      }
      position += dataSize;
      if (k == sectorCount - 1) return 0;
    }
  }

  int32_t readSectors(const d88::SectorAddress& start, uint8_t* buffer, int32_t total) const {
    if (start.n < 0 || start.n > 23) return 0;
    d88::SectorAddress at = start;
    int32_t piece = int32_t{128} << start.n;
    int32_t done = 0;
    while (done < total) {
      piece = std::min(piece, total - done);
      if (readSector(at, buffer + done, piece) < piece) break;
      done += piece;
      if (at.r == last_) {
        ++at.track;
        if (at.h == 0) {
          at.h = 1;
        } else {
          at.h = 0;
          ++at.c;
        }
        at.r = first_;
      } else {
        ++at.r;
      }
    }
    return done;
  }

  int32_t readSectorIds(int32_t track, uint8_t* out, int32_t capacity) const {
    int64_t position = 0;
    if (!findTrack(track, position)) return 0;
    int32_t stored = 0;
    for (int64_t k = 0; capacity - stored >= 4; ++k) {
      if (!has(position, 16)) break;
      const uint8_t* h = &image_[static_cast<size_t>(position)];
      std::memcpy(out + stored, h, 4);
      stored += 4;
      position += 16 + (h[14] | h[15] << 8);
      if (k == (h[4] | h[5] << 8) - 1) break;
    }
    return stored;
  }

 private:
  bool has(int64_t offset, int64_t length) const {
    return offset >= 0 && offset + length <= static_cast<int64_t>(image_.size());
  }
  int64_t available(int64_t offset) const { return static_cast<int64_t>(image_.size()) - offset; }

  bool findTrack(int32_t track, int64_t& position) const {
    if (!selected_ || track < 0 || track >= d88::kTrackCount) return false;
    auto offset = static_cast<uint32_t>(le32(&image_[static_cast<size_t>(diskOffset_) + 32 + 4 * track]));
    if (offset == 0 || offset > diskSize_) return false;
    position = diskOffset_ + offset;
    return true;
  }

  const Bytes& image_;
  int32_t count_ = 0;
  int32_t looping_ = -1;
  std::array<int64_t, d88::kMaxDisks> diskOffsets_{};
  bool selected_ = false;
  int64_t diskOffset_ = 0;
  uint32_t diskSize_ = 0;
  std::string name_;
  int32_t mediaType_ = -1;
  int32_t first_ = 1;
  int32_t last_ = 16;
  std::vector<std::pair<int64_t, int64_t>>* trace_ = nullptr;
};

// A heap buffer of exactly the given size (none for a negative one). fresh
// fills it with a marker, so that bytes a call did not write compare equal.
class Buffer {
 public:
  explicit Buffer(int32_t size) : size_(std::max(size, 0)), bytes_(new uint8_t[static_cast<size_t>(size_)]) {}
  uint8_t* fresh() {
    std::memset(bytes_.get(), 0xA5, static_cast<size_t>(size_));
    return bytes_.get();
  }
  const uint8_t* data() const { return bytes_.get(); }
  bool operator==(const Buffer& other) const {
    return size_ == other.size_ && std::memcmp(bytes_.get(), other.bytes_.get(), static_cast<size_t>(size_)) == 0;
  }

 private:
  int32_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

d88::SectorAddress addressOf(const std::array<int16_t, 5>& v) { return {v[0], v[1], v[2], v[3], v[4]}; }

// Kept across inputs on purpose: reopening must forget the previous image.
d88::ChainReader reader;
std::string imagePath;

class Pass {
 public:
  Pass(const Bytes& image, const d88fuzz::ReaderParams& params)
      : walk_(image),
        p_(params),
        capacity_(params.capacity > 0 ? params.capacity % (kMaxCapacity + 1) : params.capacity),
        total_(params.total > 0 ? params.total % (kMaxTotal + 1) : params.total),
        idsGot_(capacity_),
        idsWant_(capacity_),
        sectorGot_(params.limit),
        sectorWant_(params.limit),
        runGot_(total_),
        runWant_(total_) {}

  void run() {
    int32_t count = reader.getDiskCount();
    FUZZ_CHECK(count == walk_.diskCount());
    FUZZ_CHECK(reader.getLoopingDisk() == walk_.loopingDisk());
    reader.setSectorRange(p_.firstSector, p_.lastSector);
    walk_.setSectorRange(p_.firstSector, p_.lastSector);

    // No disk is selected after a failed selectDisk: nothing can be read.
    select(-1);
    for (int32_t disk = 0; disk < count; ++disk) {
      select(disk);
      for (int32_t track = 0; track < d88::kTrackCount; ++track) listAndLookUp(track);
      compareReads();
    }
    for (int32_t index : {count, d88::kMaxDisks, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max(), p_.extraDisk}) {
      select(index);
      compareReads();
    }
    compareSalvage();
  }

 private:
  void select(int32_t index) {
    bool selected = reader.selectDisk(index);
    FUZZ_CHECK(selected == walk_.selectDisk(index));
    FUZZ_CHECK(walk_.diskName() == reader.getDiskName());
    FUZZ_CHECK(reader.getMediaType() == walk_.mediaType());
    if (!selected) {
      uint8_t ids[16];
      FUZZ_CHECK(reader.readSectorIds(0, ids, 16) == 0);
    }
  }

  void listAndLookUp(int32_t track) {
    int32_t n = reader.readSectorIds(track, idsGot_.fresh(), capacity_);
    FUZZ_CHECK(n == walk_.readSectorIds(track, idsWant_.fresh(), capacity_));
    FUZZ_CHECK(idsGot_ == idsWant_);
    // Each ID on its own track, and on the track before: where the walk of
    // that one ends early, a lookup that read on would find it.
    std::vector<d88::SectorAddress> ids;
    for (int32_t i = 0; i + 4 <= n; i += 4) {
      const uint8_t* id = idsWant_.data() + i;
      ids.push_back({track, id[0], id[1], id[2], id[3]});
    }
    for (d88::SectorAddress a : ids) {
      if (lookups_ >= kLookupsPerPass) break;
      compareSector(a);
      a.track = track - 1;
      compareSector(a);
      lookups_ += 2;
    }
  }

  void compareReads() {
    compareSector(addressOf(p_.address));
    // Twice: the second run may be answered from what the first one found.
    for (int i = 0; i < 2; ++i) {
      d88::SectorAddress start = addressOf(p_.start);
      int32_t n = reader.readSectors(start, runGot_.fresh(), total_);
      FUZZ_CHECK(n == walk_.readSectors(start, runWant_.fresh(), total_));
      FUZZ_CHECK(runGot_ == runWant_);
    }
  }

  void compareSector(const d88::SectorAddress& a) {
    int32_t n = reader.readSector(a, sectorGot_.fresh(), p_.limit);
    FUZZ_CHECK(n == walk_.readSector(a, sectorWant_.fresh(), p_.limit));
    FUZZ_CHECK(sectorGot_ == sectorWant_);
  }

  // The differential property of the salvage, over every disk of the plain
  // walk's chain of size fields.
  void compareSalvage() {
    d88::Recognition recognition = reader.recognise();
    walk_.setSectorRange(1, 5);
    for (int32_t disk = 0; disk < walk_.diskCount() && files_ < kFilesPerPass; ++disk) {
      int64_t offset = walk_.diskOffset(disk);
      int32_t found = -1;
      bool inside = false;  // the header lies inside a disk found elsewhere
      for (int32_t i = 0; i < recognition.disks; ++i) {
        const d88::DiskFinding& f = recognition.findings[static_cast<size_t>(i)];
        if (!f.read()) continue;
        if (f.offset == offset) found = i;
        inside = inside || (f.offset < offset && offset < f.end);
      }
      walk_.selectDisk(disk);
      if (found < 0) {
        // A header no disk of the recognition begins at, inside none: the
        // plain walk reads no file whole there (a directory alone loses
        // no file).
        if (!inside) FUZZ_CHECK(!readsAnyFileWhole());
        continue;
      }
      compareFiles(reader.getFoundDisk(found), recognition.findings[static_cast<size_t>(found)]);
    }
    walk_.setSectorRange(p_.firstSector, p_.lastSector);
  }

  // The plain walk's read of total bytes from start, and whether every
  // sector it read lies inside the disk found.
  int32_t plainRead(const d88::SectorAddress& start, uint8_t* buffer, int32_t total, const d88::DiskFinding* within,
                    bool& inDisk) {
    std::vector<std::pair<int64_t, int64_t>> read;
    walk_.trace(&read);
    int32_t n = walk_.readSectors(start, buffer, total);
    walk_.trace(nullptr);
    inDisk = within != nullptr && std::all_of(read.begin(), read.end(), [&](const auto& r) {
               return r.first >= within->offset && r.second <= within->end;
             });
    return n;
  }

  // The directory of the plain walk's selected disk, as far as read whole.
  int32_t plainDirectory(d88::Directory& dir, const d88::DiskFinding* within, bool& inDisk) {
    dir.size = plainRead(d88::sectorAddress(d88::Layout::kDirectorySector), dir.bytes.data(),
                         d88::Layout::kDirectorySize, within, inDisk);
    return dir.size;
  }

  bool readsAnyFileWhole() {
    d88::Directory dir;
    bool unused = false;
    plainDirectory(dir, nullptr, unused);
    for (int32_t slot = 0; slot < dir.entryCount() && files_ < kFilesPerPass; ++slot) {
      d88::DirEntry e;
      if (!dir.entry(slot, e) || e.fileSize == 0) continue;
      ++files_;
      std::vector<uint8_t> want(e.fileSize);
      if (plainRead(e.start(), want.data(), e.fileSize, nullptr, unused) == e.fileSize) return true;
    }
    return false;
  }

  void compareFiles(const d88::Disk& disk, const d88::DiskFinding& finding) {
    FUZZ_CHECK(disk.valid());
    constexpr d88::SectorRange kRange{1, 5};
    d88::Directory dir;
    bool inDisk = false;
    if (plainDirectory(dir, &finding, inDisk) == d88::Layout::kDirectorySize && inDisk) {
      d88::Directory got;
      got.size = reader.readSectors(disk, kRange, d88::sectorAddress(d88::Layout::kDirectorySector), got.bytes.data(),
                                    d88::Layout::kDirectorySize);
      FUZZ_CHECK(got.size == d88::Layout::kDirectorySize && got.bytes == dir.bytes);
    }
    for (int32_t slot = 0; slot < dir.entryCount() && files_ < kFilesPerPass; ++slot) {
      d88::DirEntry e;
      if (!dir.entry(slot, e) || e.fileSize == 0) continue;
      ++files_;
      std::vector<uint8_t> want(e.fileSize), got(e.fileSize);
      if (plainRead(e.start(), want.data(), e.fileSize, &finding, inDisk) != e.fileSize || !inDisk) continue;
      FUZZ_CHECK(reader.readSectors(disk, kRange, e.start(), got.data(), e.fileSize) == e.fileSize);
      FUZZ_CHECK(got == want);
    }
  }

  PlainWalk walk_;
  const d88fuzz::ReaderParams& p_;
  int32_t capacity_;
  int32_t total_;
  Buffer idsGot_, idsWant_, sectorGot_, sectorWant_, runGot_, runWant_;
  int lookups_ = 0;
  int files_ = 0;
};

void writeImage(const Bytes& image) {
  std::FILE* f = std::fopen(imagePath.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(image.data(), 1, image.size(), f) == image.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

void checkImage(const Bytes& image, const d88fuzz::ReaderParams& params) {
  writeImage(image);
  FUZZ_CHECK(reader.open(imagePath.c_str()));
  Pass(image, params).run();
}

void removeScratch() {
  std::error_code ec;
  fs::remove_all(fs::path(imagePath).parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  d88fuzz::saveStderr();
  std::string dir = (fs::temp_directory_path() / "dorvamp-reader-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
  imagePath = dir + "/image.d88";
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto params = d88fuzz::ReaderParams::decode(data, size);
  size_t skip = std::min(size, d88fuzz::ReaderParams::kSize);
  Bytes image(data + skip, data + size);
  reader.setTrackIndex(true);
  checkImage(image, params);

  // The second pass: the same reader, another image at the same path, and
  // for an odd flipMask the reader's own plain walk.
  image.resize(image.size() * (size_t{params.cut} + 1) >> 16);
  if (!image.empty()) image[image.size() * params.flipAt >> 16] ^= params.flipMask;
  reader.setTrackIndex((params.flipMask & 1) == 0);
  checkImage(image, params);
  return 0;
}
