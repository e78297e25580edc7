// Positional read access to an image file: mapped, or through a block cache.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace d88 {

// A file opened for binary reading, read by absolute offset. A regular file
// is mapped read-only and read from the mapping; what cannot be mapped (a
// block device, an empty file, a failed mapping) is read through a small
// fixed cache of aligned blocks, since reading a D88 image means many 16-byte
// header reads close together. Pages of the mapping are given back to the
// system as reads move on, so that a large image does not stay resident.
// The file is taken to stay as it was when it was opened; if it shrinks, the
// first read that reaches a lost page finds it gone and from then on the
// file is read in blocks, as if it had been that short from the start.
// That needs the SIGBUS handler that the first mapping installs for the
// process (guardMapping). The bytes past the new end in the page the file
// now ends in lose no page: they read as zeros, and only shrank() tells them
// from the file's, so a reader that must not take them for data asks it
// after its reads. The handler mends only a fault on a thread whose last
// read was of this file: a fault of any other thread ends the process as it
// would have. A program that replaces the handler afterwards loses it.
class ImageFile {
 public:
  ImageFile();
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens path for binary reading, closing any file held before. False when
  // the path cannot be opened or names anything but a regular file or a
  // block device (a directory, a pipe); the object then holds no file.
  // Opening never waits, not even for a FIFO without a writer. On failure
  // error is the error number, EISDIR for a directory, or 0 for another
  // kind of file.
  bool open(const char* path, int& error);
  bool open(const char* path) {
    int error = 0;
    return open(path, error);
  }
  // The same for the file open as fd, read through a duplicate of it: the
  // caller keeps fd, and closing either leaves the other open. The flag
  // O_NONBLOCK of the open file, which both share, is cleared.
  bool open(int fd, int& error);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // The file's size when it was opened, less what it was found to have lost
  // since; 0 with no file open.
  int64_t size() const { return size_; }
  // Looks at the file's size now: when the file has shrunk below size(),
  // size() becomes the new size and the mapping and the blocks held are let
  // go, so that no byte past the new end is delivered again, and the answer
  // is true. What was read before the call may hold such bytes, as zeros.
  bool shrank();
  // The device and inode numbers of the open file; false with none open.
  bool identity(dev_t& device, ino_t& inode) const;

  // Copies up to count bytes from the absolute offset into dst and returns
  // how many arrived: fewer at the end of the file or on a read error, 0 for
  // a negative offset or count.
  int64_t readAt(int64_t offset, uint8_t* dst, int64_t count) {
    if (map_ != nullptr) {
      if (offset < 0 || count <= 0 || offset >= size_) return 0;
      count = std::min(count, size_ - offset);
      reading_ = faults_;
      std::memcpy(dst, map_ + offset, static_cast<size_t>(count));
      if (lostPages()) {
        leaveMapping();
        return readThrough(offset, dst, count);
      }
      keepResident(offset, count);
      return count;
    }
    // Most reads are headers inside a block read already: they are copied
    // here, without a call.
    if (const uint8_t* bytes = cached(offset, count)) {
      std::memcpy(dst, bytes, static_cast<size_t>(count));
      return count;
    }
    return readThrough(offset, dst, count);
  }

  // A pointer to the count bytes at offset; null when they are not all in
  // the file or, for a file read in blocks, do not lie within one block.
  // Valid until the next read.
  const uint8_t* view(int64_t offset, int64_t count) {
    if (map_ != nullptr) {
      if (offset < 0 || count <= 0 || count > size_ - offset) return nullptr;
      const uint8_t* bytes = map_ + offset;
      reading_ = faults_;
      touch(bytes, count);
      if (lostPages()) {
        leaveMapping();
        return viewThrough(offset, count);
      }
      keepResident(offset, count);
      return bytes;
    }
    if (const uint8_t* bytes = cached(offset, count)) return bytes;
    return viewThrough(offset, count);
  }

 private:
  static constexpr int kBlockShift = 15;  // 32 KiB blocks
  static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
  static constexpr int kBlockCount = 16;
  // The mapping is given back in chunks: the chunks read most recently stay
  // resident, any other is dropped when a read reaches a chunk not among them.
  static constexpr int kChunkShift = 21;  // 2 MiB chunks
  static constexpr int kResidentChunks = 4;
  static constexpr int64_t kMinPageSize = 4096;

  struct Block {
    int64_t index = -1;  // block number held, -1 for none
    int64_t length = 0;  // valid bytes, short for the last block of the file
    uint8_t* data = nullptr;
  };

  bool adopt(int fd, int& error);
  const Block& load(int64_t index);
  int64_t readThrough(int64_t offset, uint8_t* dst, int64_t count);
  const uint8_t* viewThrough(int64_t offset, int64_t count);

  // In mapping_guard.cpp. Registers the read-only file mapping at base,
  // length bytes long, and returns its fault counter, which starts at 0.
  // From then on a SIGBUS raised by an access inside the mapping (the file
  // ended before the page did) on a thread whose reading_ is that counter
  // maps zero pages over the rest of the mapping from the faulting page on
  // and adds one to the counter. Every other SIGBUS, a fault of any other
  // thread included, goes to the handler installed before, or ends the
  // process as by default. The handler is installed for the whole process
  // on the first call and stays. Null, with nothing registered, when the
  // fixed table of mappings is full or the handler cannot be installed.
  static const std::atomic<uint32_t>* guardMapping(const void* base, size_t length);
  // Forgets the mapping at base: to be called before it is unmapped.
  static void unguardMapping(const void* base);
  friend struct MappingGuard;

  void map();
  void unmap();
  void leaveMapping();
  void noteChunks(int64_t first, int64_t last);

  // The bytes when a block held already has them all.
  const uint8_t* cached(int64_t offset, int64_t count) const {
    if (fd_ < 0 || offset < 0 || count <= 0) return nullptr;
    const Block& block = blocks_[static_cast<size_t>((offset >> kBlockShift) % kBlockCount)];
    int64_t within = offset & (kBlockSize - 1);
    if (block.index != offset >> kBlockShift || count > block.length - within) return nullptr;
    return block.data + within;
  }

  // Reads a byte of every page of the range, so that a page the file has
  // lost faults here and not in the caller.
  static void touch(const uint8_t* bytes, int64_t count) {
    const volatile uint8_t* v = bytes;
    for (int64_t i = 0; i < count; i += kMinPageSize) static_cast<void>(v[i]);
    static_cast<void>(v[count - 1]);
  }

  // True when the signal handler found a page of the mapping gone. The fence
  // keeps the compiler from moving the reads of the mapping past the check.
  bool lostPages() const {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return faults_->load(std::memory_order_relaxed) != 0;
  }

  void keepResident(int64_t offset, int64_t count) {
    int64_t first = offset >> kChunkShift;
    int64_t last = (offset + count - 1) >> kChunkShift;
    if (first != resident_[0] || last != first) noteChunks(first, last);
  }

  // The fault counter of the mapping the thread read last, set before each
  // access to a mapping. Only a fault on the thread that reads a mapping is
  // mended: a fault of any other thread is none of the reader's doing.
  static constinit thread_local const std::atomic<uint32_t>* reading_;

  int fd_ = -1;
  int64_t size_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  const uint8_t* map_ = nullptr;                  // the whole file, or null
  const std::atomic<uint32_t>* faults_ = nullptr;  // the mapping's, from its guard
  std::array<int64_t, kResidentChunks> resident_{};  // most recent first, -1 for none
  std::array<Block, kBlockCount> blocks_;
  // Left uninitialised: a block's bytes are only ever read after a load.
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace d88
