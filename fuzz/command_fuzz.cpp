// Fuzz target over the whole command: the input is written as an image file
// and run(2, argv) unpacks it, in this process, into a scratch directory of
// its own. The layout, made once per process:
//
//   BASE/image.d88   the input
//   BASE/out/        the current directory while run works, emptied after
//
// After each run BASE must hold exactly those two entries, the image must
// be unchanged, and everything in out/ must be a regular file. Standard
// output goes to /dev/null; fuzz/run.sh hides the warnings on stderr.
//
// The target steps into out/ only while run works, since libFuzzer reads
// and writes its corpus by the paths it was given. A crash or a timeout
// inside run leaves libFuzzer in out/, so give it an absolute
// -artifact_prefix, as fuzz/run.sh does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "dorvamp.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path base;
int startDir = -1;
fs::path outDir;
std::string imageName;

Bytes readBack(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeBase() {
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  d88fuzz::saveStderr();
  FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
  std::string dir = (fs::temp_directory_path() / "dorvamp-command-fuzz-XXXXXX").string();
  FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
  base = dir;
  outDir = base / "out";
  imageName = (base / "image.d88").string();
  fs::create_directory(outDir);
  startDir = open(".", O_RDONLY | O_DIRECTORY);
  FUZZ_CHECK(startDir >= 0);
  std::atexit(removeBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(imageName.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  static char program[] = "dorvamp";
  std::string path = imageName;
  char* argv[] = {program, path.data(), nullptr};
  FUZZ_CHECK(chdir(outDir.c_str()) == 0);
  int status = run(2, argv);
  FUZZ_CHECK(fchdir(startDir) == 0);
  // The image is a readable file, so the run gets past the open; the
  // warnings of earlier inputs stay counted, so 0 or 2 is all one can say.
  FUZZ_CHECK(status == 0 || status == 2);

  int entries = 0;
  for (const auto& entry : fs::directory_iterator(base)) {
    ++entries;
    FUZZ_CHECK(entry.path() == outDir || entry.path() == imageName);
  }
  FUZZ_CHECK(entries == 2);
  FUZZ_CHECK(fs::is_directory(fs::symlink_status(outDir)));
  FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(imageName)));
  Bytes image = readBack(imageName);
  FUZZ_CHECK(image.size() == size && std::equal(image.begin(), image.end(), data));

  for (const auto& entry : fs::directory_iterator(outDir)) {
    FUZZ_CHECK(fs::is_regular_file(entry.symlink_status()));
    FUZZ_CHECK(entry.path().filename().string().size() <= 12);
    fs::remove(entry.path());
  }
  return 0;
}
