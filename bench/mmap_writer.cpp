// The mapped-write floor: what an extraction costs when the image is a
// read-only mapping and every file is written straight from it, one thread.
//
//   mmap_writer [--unlink] IMAGE MANIFEST
//
// MANIFEST is what make_bench_image writes. Per file, in manifest order:
// openat(".", name, O_WRONLY|O_CREAT|O_EXCL, 0666), one writev of the file's
// sector pieces from the mapping, close. An existing name is an error;
// --unlink removes each name first (unlinkat, ENOENT ignored), as an
// extraction over existing files must. It parses nothing of the image and
// prints nothing.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "floor.h"

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "mmap_writer: %s: %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  bool unlinkFirst = argc == 4 && std::strcmp(argv[1], "--unlink") == 0;
  if (argc != 3 + (unlinkFirst ? 1 : 0)) {
    std::fputs("usage: mmap_writer [--unlink] IMAGE MANIFEST\n", stderr);
    return 2;
  }
  const char* imagePath = argv[argc - 2];
  const char* manifestPath = argv[argc - 1];
  std::vector<bench::ManifestFile> files;
  std::vector<bench::Extent> extents;
  if (!bench::readManifest(manifestPath, files, extents)) {
    std::fprintf(stderr, "mmap_writer: %s: cannot be read or is not a manifest\n", manifestPath);
    return 1;
  }

  int image = ::open(imagePath, O_RDONLY | O_CLOEXEC);
  if (image < 0) fail("cannot open", imagePath);
  struct stat about {};
  if (::fstat(image, &about) != 0) fail("cannot stat", imagePath);
  auto size = static_cast<uint64_t>(about.st_size);
  for (const bench::Extent& e : extents) {
    if (e.offset > size || e.length > size - e.offset) {
      std::fprintf(stderr, "mmap_writer: %s: the image ends before a piece of the manifest\n", imagePath);
      return 1;
    }
  }
  const uint8_t* mapped = nullptr;
  if (size > 0) {
    void* at = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, image, 0);
    if (at == MAP_FAILED) fail("cannot map", imagePath);
    mapped = static_cast<const uint8_t*>(at);
  }
  int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("cannot open", ".");

  size_t mostExtents = 1;
  for (const bench::ManifestFile& file : files) mostExtents = std::max(mostExtents, file.extentCount);
  std::vector<iovec> pieces(mostExtents);
  for (const bench::ManifestFile& file : files) {
    const char* name = file.name.c_str();
    for (size_t k = 0; k < file.extentCount; ++k) {
      const bench::Extent& e = extents[file.firstExtent + k];
      // writev only reads through the pointer; iovec has no const member.
      pieces[k] = {const_cast<uint8_t*>(mapped + e.offset), static_cast<size_t>(e.length)};
    }
    if (unlinkFirst && ::unlinkat(folder, name, 0) != 0 && errno != ENOENT) fail("cannot remove", name);
    int out = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) fail("cannot create", name);
    if (!bench::writePieces(out, pieces.data(), file.extentCount)) fail("cannot write", name);
    if (::close(out) != 0) fail("cannot close", name);
  }
  return 0;
}
