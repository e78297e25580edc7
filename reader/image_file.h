// Positional, cached read access to an image file.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace d88 {

// A file opened for binary reading, read by absolute offset through a small
// fixed cache of aligned blocks. Reading a D88 image means many 16-byte
// header reads close together; the cache turns them into a few large reads.
// The file is taken to stay as it was when it was opened.
class ImageFile {
 public:
  ImageFile();
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path for binary reading, closing any file held before. False when
  // the path cannot be opened, names a directory, or cannot be positioned
  // (a pipe); the object then holds no file.
  bool open(const char* path);
  void close();
  bool isOpen() const { return file_ != nullptr; }
  // The file's size in bytes; 0 when none is open.
  int64_t size() const { return size_; }
  // The device and inode of the open file, from its descriptor; false when
  // none is open.
  bool identity(dev_t& device, ino_t& inode) const;

  // Copies up to count bytes from the absolute offset into dst and returns
  // how many arrived: fewer at the end of the file or on a read error, 0 for
  // a negative offset or count.
  int64_t readAt(int64_t offset, uint8_t* dst, int64_t count) {
    // Most reads are headers inside a block read already: they are copied
    // here, without a call.
    if (const uint8_t* bytes = cached(offset, count)) {
      std::memcpy(dst, bytes, static_cast<size_t>(count));
      return count;
    }
    return readThrough(offset, dst, count);
  }

  // The count bytes at offset in the cache, read in when they are not there
  // yet; null when they do not lie within one block of the file. Valid
  // until the next read.
  const uint8_t* view(int64_t offset, int64_t count) {
    if (const uint8_t* bytes = cached(offset, count)) return bytes;
    return viewThrough(offset, count);
  }

 private:
  static constexpr int kBlockShift = 15;  // 32 KiB blocks
  static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
  static constexpr int kBlockCount = 16;

  struct Block {
    int64_t index = -1;  // block number held, -1 for none
    int64_t length = 0;  // valid bytes, short for the last block of the file
    uint8_t* data = nullptr;
  };

  const Block& load(int64_t index);
  int64_t readThrough(int64_t offset, uint8_t* dst, int64_t count);
  const uint8_t* viewThrough(int64_t offset, int64_t count);

  // The bytes when a block held already has them all.
  const uint8_t* cached(int64_t offset, int64_t count) const {
    if (file_ == nullptr || offset < 0 || count <= 0) return nullptr;
    const Block& block = blocks_[static_cast<size_t>((offset >> kBlockShift) % kBlockCount)];
    int64_t within = offset & (kBlockSize - 1);
    if (block.index != offset >> kBlockShift || count > block.length - within) return nullptr;
    return block.data + within;
  }

  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = -1;  // where the file stands, -1 when unknown
  std::array<Block, kBlockCount> blocks_;
  // Left uninitialised: a block's bytes are only ever read after a load.
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace d88
