// The create floor: what an extraction costs that creates every file and
// writes no byte, one thread.
//
//   create_only [--unlink] MANIFEST
//
// MANIFEST is what make_bench_image writes; only its names are used. Per
// file, in manifest order: openat(".", name, O_WRONLY|O_CREAT|O_EXCL, 0666)
// and close, so every file is left empty. An existing name is an error;
// --unlink removes each name first (unlinkat, ENOENT ignored). It prints
// nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "floor.h"

namespace {

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "create_only: %s: %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  bool unlinkFirst = argc == 3 && std::strcmp(argv[1], "--unlink") == 0;
  if (argc != 2 + (unlinkFirst ? 1 : 0)) {
    std::fputs("usage: create_only [--unlink] MANIFEST\n", stderr);
    return 2;
  }
  const char* manifestPath = argv[argc - 1];
  std::vector<bench::ManifestFile> files;
  std::vector<bench::Extent> extents;
  if (!bench::readManifest(manifestPath, files, extents)) {
    std::fprintf(stderr, "create_only: %s: cannot be read or is not a manifest\n", manifestPath);
    return 1;
  }
  int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("cannot open", ".");
  for (const bench::ManifestFile& file : files) {
    const char* name = file.name.c_str();
    if (unlinkFirst && ::unlinkat(folder, name, 0) != 0 && errno != ENOENT) fail("cannot remove", name);
    int out = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) fail("cannot create", name);
    if (::close(out) != 0) fail("cannot close", name);
  }
  return 0;
}
