// The copy limit: the least work an extraction can do. Reads the image once,
// front to back in large reads (skipping long stretches that no file needs), and writes every file from the byte offsets
// that the manifest lists, into the current directory; it parses nothing of
// the image and prints nothing.
//
//   copy_limit IMAGE MANIFEST
//
// MANIFEST is what make_bench_image writes: one line per file,
//   NAME SIZE EXTENTS OFFSET LENGTH ...
// Per file it makes three system calls: open, one writev of the file's
// pieces straight from the read buffer, close (an empty file: open, close).
// Files are created as fopen(name, "wb") would create them.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "floor.h"

namespace {

using bench::Extent;

// A file of the manifest and the stretch of the image that it needs.
struct File {
  const bench::ManifestFile* entry;
  uint64_t low = 0;   // first image byte the file needs
  uint64_t high = 0;  // one past the last
};

#ifndef COPY_LIMIT_READ_KIB
#define COPY_LIMIT_READ_KIB 256
#endif
constexpr size_t kReadSize = size_t{COPY_LIMIT_READ_KIB} << 10;  // bytes asked for by one read

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "copy_limit: %s: %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

// Each file's stretch; an empty one sits where the file before it starts.
std::vector<File> spans(const std::vector<bench::ManifestFile>& entries, const std::vector<Extent>& extents) {
  std::vector<File> files;
  for (const bench::ManifestFile& entry : entries) {
    File file{&entry};
    for (size_t k = 0; k < entry.extentCount; ++k) {
      const Extent& e = extents[entry.firstExtent + k];
      if (k == 0 || e.offset < file.low) file.low = e.offset;
      file.high = std::max<uint64_t>(file.high, e.offset + e.length);
    }
    if (entry.extentCount == 0) file.low = file.high = files.empty() ? 0 : files.back().low;
    files.push_back(file);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: copy_limit IMAGE MANIFEST\n", stderr);
    return 2;
  }
  std::vector<bench::ManifestFile> entries;
  std::vector<Extent> extents;
  if (!bench::readManifest(argv[2], entries, extents)) {
    std::fprintf(stderr, "copy_limit: %s: cannot be read or is not a manifest\n", argv[2]);
    return 1;
  }
  std::vector<File> files = spans(entries, extents);
  // The image is read front to back once, so the files go in order of
  // their first byte (the generator writes them in that order already).
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.low < b.low; });
  uint64_t widest = 0;
  size_t mostExtents = 1;
  for (const File& file : files) {
    widest = std::max(widest, file.high - file.low);
    mostExtents = std::max(mostExtents, file.entry->extentCount);
  }

  int image = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (image < 0) fail("cannot open", argv[1]);
  // The buffer holds image bytes [base, base + held).
  // Not zero-filled: only bytes read into it are ever used.
  size_t capacity = kReadSize + static_cast<size_t>(widest);
  std::unique_ptr<uint8_t[]> storage(new uint8_t[capacity]);
  uint8_t* buffer = storage.get();
  uint64_t base = 0;
  size_t held = 0;
  std::vector<iovec> pieces(mostExtents);

  for (const File& file : files) {
    const bench::ManifestFile& entry = *file.entry;
    while (base + held < file.high) {
      if (file.low > base + held + kReadSize) {
        // A long stretch that no file needs (the unused end of a disk, the
        // next disk's header and directory): skipped rather than read.
        if (::lseek(image, static_cast<off_t>(file.low), SEEK_SET) < 0) fail("cannot seek in", argv[1]);
        base = file.low;
        held = 0;
      } else if (file.low > base) {
        // Keep what this file still needs from the bytes held.
        uint64_t keep = std::min<uint64_t>(file.low, base + held);
        size_t kept = static_cast<size_t>(base + held - keep);
        std::memmove(buffer, buffer + (keep - base), kept);
        base = keep;
        held = kept;
      }
      // The buffer now starts at or before file.low, and it is wider than
      // any file's span, so there is room to read on.
      ssize_t n = ::read(image, buffer + held, capacity - held);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read", argv[1]);
      if (n == 0) {
        std::fprintf(stderr, "copy_limit: %s: the image ends before %s\n", argv[1], entry.name.c_str());
        return 1;
      }
      held += static_cast<size_t>(n);
    }
    for (size_t k = 0; k < entry.extentCount; ++k) {
      const Extent& e = extents[entry.firstExtent + k];
      pieces[k] = {buffer + (e.offset - base), static_cast<size_t>(e.length)};
    }

    int out = ::open(entry.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) fail("cannot create", entry.name.c_str());
    if (!bench::writePieces(out, pieces.data(), entry.extentCount)) fail("cannot write", entry.name.c_str());
    if (::close(out) != 0) fail("cannot close", entry.name.c_str());
  }
  ::close(image);
  return 0;
}
