#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace d88 {

ImageFile::ImageFile() : storage_(std::make_unique_for_overwrite<uint8_t[]>(kBlockCount * kBlockSize)) {
  for (int i = 0; i < kBlockCount; ++i) blocks_[static_cast<size_t>(i)].data = &storage_[static_cast<size_t>(i * kBlockSize)];
}

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const char* path) {
  close();
  // Opened without blocking, so that a FIFO cannot hang the open; only a
  // regular file or a device can be read by offset.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0) {
    std::fclose(file);
    return false;
  }
  // Reads go straight into the cache blocks; stdio's own buffer would only
  // copy them twice.
  std::setvbuf(file, nullptr, _IONBF, 0);
  file_ = file;
  size_ = size;
  position_ = -1;
  for (Block& block : blocks_) block.index = -1;
  return true;
}

bool ImageFile::identity(dev_t& device, ino_t& inode) const {
  struct stat st;
  if (file_ == nullptr || fstat(fileno(file_), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

void ImageFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
}

const ImageFile::Block& ImageFile::load(int64_t index) {
  Block& block = blocks_[static_cast<size_t>(index % kBlockCount)];
  if (block.index == index) return block;
  block.index = index;
  block.length = 0;
  int64_t start = index * kBlockSize;
  auto want = static_cast<size_t>(std::min(kBlockSize, size_ - start));
  // Blocks are mostly read in order, so the file often stands at the start
  // already. A seek that fails counts as a read that delivers nothing.
  if (position_ == start || std::fseek(file_, static_cast<long>(start), SEEK_SET) == 0) {
    block.length = static_cast<int64_t>(std::fread(block.data, 1, want, file_));
  }
  position_ = block.length == static_cast<int64_t>(want) ? start + block.length : -1;
  std::clearerr(file_);
  // A short block is not kept: the next read asks the file again.
  if (block.length < static_cast<int64_t>(want)) block.index = -1;
  return block;
}

int64_t ImageFile::readThrough(int64_t offset, uint8_t* dst, int64_t count) {
  if (file_ == nullptr || offset < 0 || count <= 0 || offset >= size_) return 0;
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
  if (file_ == nullptr || offset < 0 || count <= 0 || offset >= size_) return nullptr;
  const Block& block = load(offset >> kBlockShift);
  int64_t within = offset & (kBlockSize - 1);
  return count <= block.length - within ? block.data + within : nullptr;
}

}  // namespace d88
