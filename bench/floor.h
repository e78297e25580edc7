// What the floor programs (copy_limit, mmap_writer, create_only) share: the
// manifest that make_bench_image writes beside its image, one line per file
// in image order,
//   NAME SIZE EXTENTS OFFSET LENGTH OFFSET LENGTH ...
// and one whole writev. Plain C++ and POSIX: no part of the reader or the
// tool.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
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

namespace detail {

// The next token of [at, end): skips blanks, then takes everything up to the
// next blank.
inline std::string_view token(const char*& at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\n' || *at == '\t' || *at == '\r')) ++at;
  const char* first = at;
  while (at < end && *at != ' ' && *at != '\n' && *at != '\t' && *at != '\r') ++at;
  return {first, static_cast<size_t>(at - first)};
}

inline bool number(const char*& at, const char* end, uint64_t& value) {
  std::string_view t = token(at, end);
  auto [last, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  return !t.empty() && error == std::errc() && last == t.data() + t.size();
}

}  // namespace detail

// Reads the whole manifest at path; false when it cannot be read, a line
// does not parse, or a file's extents do not add up to its size. The file
// is read in one go and parsed in place: the floors should spend next to
// nothing on their own input.
inline bool readManifest(const char* path, std::vector<ManifestFile>& files, std::vector<Extent>& extents) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  struct stat about {};
  if (::fstat(fd, &about) == 0 && about.st_size > 0) text.reserve(static_cast<size_t>(about.st_size));
  char chunk[1 << 16];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0) return false;

  const char* at = text.data();
  const char* end = at + text.size();
  while (true) {
    std::string_view name = detail::token(at, end);
    if (name.empty()) return true;  // the end of the manifest
    ManifestFile file;
    uint64_t count = 0;
    if (!detail::number(at, end, file.size) || !detail::number(at, end, count)) return false;
    file.name = name;
    file.firstExtent = extents.size();
    file.extentCount = static_cast<size_t>(count);
    uint64_t total = 0;
    for (uint64_t k = 0; k < count; ++k) {
      Extent e{};
      if (!detail::number(at, end, e.offset) || !detail::number(at, end, e.length)) return false;
      extents.push_back(e);
      total += e.length;
    }
    if (total != file.size) return false;
    files.push_back(std::move(file));
  }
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
