// Fuzz target over the whole command: the input is two bytes of options
// and an image, which run() unpacks, tests, lists, pipes or maps in this
// process, in a scratch directory of its own. The layout, made once per
// process:
//
//   BASE/image.d88   the image part of the input
//   BASE/out/        the current directory while run works, emptied after
//
// The option bytes, so that the fuzzer can reach every mode:
//   byte 0, bits 0-2: 0 extract, 1 -l, 2 --json, 3 -t, 4 -p, 5 --map,
//           6-7 extract; bit 3 -D, bit 4 -u, bit 5 -n, bit 6 -q,
//           bit 7 -d sub/dir
//   byte 1, bit 0: the pattern "*.?A*", bit 1: a Shift_JIS pattern, bit 2:
//           --disk=0,2-3, bit 3: --jobs=1, bit 4: --jobs=3, bit 5: -a (text
//           files) for an extraction or -p
//
// After each run BASE must hold exactly those two entries, the image must
// be unchanged, and out/ must hold only regular files, in the folders the
// options ask for and nowhere else (nothing at all for a mode that writes
// no file). Standard output goes to /dev/null; fuzz/run.sh hides the
// warnings on stderr.
//
// The target steps into out/ only while run works, since libFuzzer reads
// and writes its corpus by the paths it was given. A crash or a timeout
// inside run leaves libFuzzer in out/, so give it an absolute
// -artifact_prefix, as fuzz/run.sh does.
#include <fcntl.h>
#include <signal.h>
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
  // As main sets them: a failed write is reported, never a signal.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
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

namespace {

// Checks a folder of out/ that the options allow: regular files with names
// of an 8.3 entry (longer when decoded to UTF-8), and with -D only disk
// folders holding such files.
void checkFiles(const fs::path& dir, bool diskFolders, bool utf8) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    fs::file_status status = entry.symlink_status();
    std::string name = entry.path().filename().string();
    if (diskFolders) {
      FUZZ_CHECK(fs::is_directory(status) && name.size() == 6 && name.starts_with("disk"));
      checkFiles(entry.path(), false, utf8);
      continue;
    }
    FUZZ_CHECK(fs::is_regular_file(status));
    FUZZ_CHECK(name.size() <= (utf8 ? 48u : 12u));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  uint8_t first = data[0], second = data[1];
  data += 2;
  size -= 2;
  std::FILE* f = std::fopen(imageName.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  static const char* const modes[] = {nullptr, "-l", "--json", "-t", "-p", "--map", nullptr, nullptr};
  std::vector<std::string> args{"dorvamp"};
  int mode = first & 7;
  if (modes[mode] != nullptr) args.emplace_back(modes[mode]);
  bool writes = modes[mode] == nullptr;
  // Each option only in the modes it goes with, which refuse any other.
  bool diskFolders = writes && (first & 0x08), utf8 = first & 0x10, sub = writes && (first & 0x80);
  if (diskFolders) args.emplace_back("-D");
  if (utf8) args.emplace_back("-u");
  if (writes && (first & 0x20)) args.emplace_back("-n");
  if ((writes || mode == 3) && (first & 0x40)) args.emplace_back("-q");
  if (sub) args.emplace_back("--directory=sub/dir");
  if (second & 0x04) args.emplace_back("--disk=0,2-3");
  if (writes && (second & 0x08)) args.emplace_back("--jobs=1");
  if (writes && (second & 0x10)) args.emplace_back("--jobs=3");
  if ((second & 0x20) && (writes || modes[mode] == std::string("-p"))) args.emplace_back("-a");
  args.push_back(imageName);
  if (second & 0x01) args.emplace_back("*.?A*");
  if (second & 0x02) args.emplace_back("\x83\x51*");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  FUZZ_CHECK(chdir(outDir.c_str()) == 0);
  int status = run(static_cast<int>(args.size()), argv.data());
  FUZZ_CHECK(fchdir(startDir) == 0);
  // The image is a readable file and the options are sound, so the run
  // gets past the open; a warning makes it 2.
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

  if (!writes) {
    FUZZ_CHECK(fs::is_empty(outDir));
    return 0;
  }
  fs::path files = outDir;
  // A file that is no D88 image makes no folder.
  if (sub && fs::is_empty(outDir)) return 0;
  if (sub) {
    for (const auto& entry : fs::directory_iterator(outDir)) FUZZ_CHECK(entry.path() == outDir / "sub");
    for (const auto& entry : fs::directory_iterator(outDir / "sub")) FUZZ_CHECK(entry.path() == outDir / "sub/dir");
    files = outDir / "sub/dir";
  }
  checkFiles(files, diskFolders, utf8);
  for (const auto& entry : fs::directory_iterator(outDir)) fs::remove_all(entry.path());
  return 0;
}
