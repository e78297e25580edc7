// Prints the 8.3 name of every file in the directory of every disk of a D88
// image, one a line, through the installed reader library alone.
#include <cstdio>
#include <string>

#include "d88_reader.h"

namespace {

// A space-padded directory field up to its first space.
std::string field(const uint8_t* bytes, size_t width) {
  std::string text(reinterpret_cast<const char*>(bytes), width);
  return text.substr(0, text.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: list_files IMAGE\n", stderr);
    return 2;
  }
  d88::D88Reader reader;
  if (!reader.open(argv[1])) {
    std::perror(argv[1]);
    return 1;
  }
  // The directory: 128 entries of 16 bytes in R 1 and R 2 of track index 1
  // (C 0, H 1), five 1024-byte sectors a track.
  reader.setSectorRange(1, 5);
  for (int32_t disk = 0; disk < reader.getDiskCount(); ++disk) {
    uint8_t directory[2048];
    if (!reader.selectDisk(disk) || reader.readSectors({1, 0, 1, 1, 3}, directory, sizeof directory) != 2048) {
      std::fprintf(stderr, "disk %d: no directory\n", static_cast<int>(disk));
      return 1;
    }
    for (const uint8_t* entry = directory; entry < directory + sizeof directory; entry += 16) {
      if (entry[0] == 0xFF) continue;
      std::string extension = field(entry + 8, 3);
      std::printf("%s%s%s\n", field(entry, 8).c_str(), extension.empty() ? "" : ".", extension.c_str());
    }
  }
  return 0;
}
