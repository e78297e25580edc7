#include "d88/image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <d88reader/file_io.h>

namespace d88 {

ImageFile::ImageFile() : storage_(std::make_unique_for_overwrite<uint8_t[]>(kBlockCount * kBlockSize)) {
  for (int i = 0; i < kBlockCount; ++i) blocks_[static_cast<size_t>(i)].data = &storage_[static_cast<size_t>(i * kBlockSize)];
}

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const char* path, int& error) {
  close();
  error = 0;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  return adopt(fd, error);
}

bool ImageFile::open(int fd, int& error) {
  close();
  error = 0;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = errno;
    return false;
  }
  return adopt(own, error);
}

bool ImageFile::adopt(int fd, int& error) {
  struct stat st {};
  int64_t size = -1;
  if (fstat(fd, &st) == 0) {
    if (S_ISREG(st.st_mode)) size = st.st_size;
    if (S_ISBLK(st.st_mode)) size = lseek(fd, 0, SEEK_END);
  }
  // Reads of a file or a device ignore the flag; it is cleared all the same.
  int flags = size >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = size >= 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = size;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  for (Block& block : blocks_) block.index = -1;
  if (S_ISREG(st.st_mode)) map();
  return true;
}

void ImageFile::close() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ImageFile::identity(dev_t& device, ino_t& inode) const {
  if (fd_ < 0) return false;
  device = device_;
  inode = inode_;
  return true;
}

// A mapping that cannot be made or guarded leaves the file to the blocks.
void ImageFile::map() {
  if (size_ <= 0 || static_cast<uint64_t>(size_) > std::numeric_limits<size_t>::max()) return;
  auto length = static_cast<size_t>(size_);
  void* at = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return;
  faults_ = guardMapping(at, length);
  if (faults_ == nullptr) {
    munmap(at, length);
    return;
  }
  map_ = static_cast<const uint8_t*>(at);
  resident_.fill(-1);
}

void ImageFile::unmap() {
  if (map_ == nullptr) return;
  if (reading_ == faults_) reading_ = nullptr;
  unguardMapping(map_);
  munmap(const_cast<uint8_t*>(map_), static_cast<size_t>(size_));
  map_ = nullptr;
  faults_ = nullptr;
}

// The file has lost pages: its size now bounds every read, and the reads
// go to the blocks from here on, the one that found the loss too, so that
// it gets what the file holds.
void ImageFile::leaveMapping() {
  unmap();
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_size < size_) size_ = std::max<int64_t>(st.st_size, 0);
}

bool ImageFile::shrank() {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= size_) return false;
  unmap();
  size_ = std::max<int64_t>(st.st_size, 0);
  for (Block& block : blocks_) block.index = -1;
  return true;
}

// Marks the chunks first..last as read most recently, dropping from the
// resident set those that no longer fit among the recent ones. The pages
// stay in the page cache; a later read maps them in again.
void ImageFile::noteChunks(int64_t first, int64_t last) {
  for (int64_t chunk = first; chunk <= last; ++chunk) {
    auto it = std::find(resident_.begin(), resident_.end(), chunk);
    if (it == resident_.end()) {
      it = resident_.end() - 1;
      if (*it >= 0) {
        int64_t start = *it << kChunkShift;
        auto length = static_cast<size_t>(std::min(int64_t{1} << kChunkShift, size_ - start));
        madvise(const_cast<uint8_t*>(map_) + start, length, MADV_DONTNEED);
      }
      *it = chunk;
    }
    std::rotate(resident_.begin(), it, it + 1);
  }
}

const ImageFile::Block& ImageFile::load(int64_t index) {
  Block& block = blocks_[static_cast<size_t>(index % kBlockCount)];
  if (block.index == index) return block;
  block.index = index;
  block.length = 0;
  int64_t start = index * kBlockSize;
  int64_t want = std::min(kBlockSize, size_ - start);
  // A read that fails delivers what arrived before it.
  auto size = static_cast<size_t>(std::max<int64_t>(want, 0));
  block.length = static_cast<int64_t>(readFullAt(fd_, block.data, size, start).done);
  // A short block is not kept: the next read asks the file again.
  if (block.length < want) block.index = -1;
  return block;
}

int64_t ImageFile::readThrough(int64_t offset, uint8_t* dst, int64_t count) {
  if (fd_ < 0 || offset < 0 || count <= 0 || offset >= size_) return 0;
  count = std::min(count, size_ - offset);
  int64_t done = 0;
  while (done < count) {
    int64_t at = offset + done;
    const Block& block = load(at >> kBlockShift);
    int64_t within = at & (kBlockSize - 1);
    int64_t n = std::min(count - done, block.length - within);
    if (n <= 0) break;
    std::memcpy(dst + done, block.data + within, static_cast<size_t>(n));
    done += n;
  }
  return done;
}

const uint8_t* ImageFile::viewThrough(int64_t offset, int64_t count) {
  if (fd_ < 0 || offset < 0 || count <= 0 || offset >= size_) return nullptr;
  const Block& block = load(offset >> kBlockShift);
  int64_t within = offset & (kBlockSize - 1);
  return count <= block.length - within ? block.data + within : nullptr;
}

}  // namespace d88
