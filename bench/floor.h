// What the floor programs (copy_limit, mmap_writer, create_only) share: the
// manifest that make_bench_image writes beside its image, one line per file
// in image order,
//   NAME SIZE EXTENTS OFFSET LENGTH OFFSET LENGTH ...
// and one whole writev. Plain C++ and POSIX: no part of the reader or the
// tool.
#pragma once

#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Extent {
  uint64_t offset;  // absolute byte offset into the image
  uint64_t length;
};

struct ManifestFile {
  std::string name;
  uint64_t size = 0;
  size_t firstExtent = 0;  // index into the extents
  size_t extentCount = 0;
};

// Reads the whole manifest at path; false when it cannot be opened, a line
// does not parse, or a file's extents do not add up to its size.
inline bool readManifest(const char* path, std::vector<ManifestFile>& files, std::vector<Extent>& extents) {
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return false;
  // glibc takes a buffer size only with the buffer itself.
  static char streamBuffer[1 << 20];
  std::setvbuf(in, streamBuffer, _IOFBF, sizeof streamBuffer);
  char name[64];
  unsigned long long size = 0;
  unsigned long long count = 0;
  bool ok = true;
  while (ok && std::fscanf(in, "%63s %llu %llu", name, &size, &count) == 3) {
    ManifestFile file;
    file.name = name;
    file.size = size;
    file.firstExtent = extents.size();
    file.extentCount = count;
    uint64_t total = 0;
    for (unsigned long long k = 0; ok && k < count; ++k) {
      unsigned long long offset = 0;
      unsigned long long length = 0;
      ok = std::fscanf(in, "%llu %llu", &offset, &length) == 2;
      extents.push_back({offset, length});
      total += length;
    }
    ok = ok && total == file.size;
    files.push_back(std::move(file));
  }
  ok = ok && std::feof(in) != 0;
  std::fclose(in);
  return ok;
}

// Writes all count pieces to fd, in as many writev calls as the kernel
// needs (one, unless it stops short); false with errno set on an error.
inline bool writePieces(int fd, iovec* pieces, size_t count) {
  size_t first = 0;
  while (first < count) {
    ssize_t n = ::writev(fd, pieces + first, static_cast<int>(count - first));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    auto left = static_cast<size_t>(n);
    while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (first < count) {
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace bench
