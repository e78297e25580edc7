// Writes the sample image shipped in samples/: two small disks holding a few
// text files, one of them crossing from one track to the next.
#include <cstdio>
#include <string>

#include "image_builder.h"

using d88test::Bytes;
using d88test::Volume;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void addText(Volume& volume, int index, const char* name, const char* extension, uint16_t start,
             const std::string& content) {
  volume.setEntry(index, name, extension, static_cast<uint16_t>(content.size()), start);
  volume.write(start, text(content));
}

std::string program(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i) {
    out += std::to_string(i * 10) + " PRINT \"LINE " + std::to_string(i) + " OF A LONGER PROGRAM\"\r\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample OUTPUT\n", stderr);
    return 2;
  }
  Volume first;
  addText(first, 0, "HELLO", "BAS", 10, "10 PRINT \"HELLO, WORLD\"\r\n20 END\r\n");
  addText(first, 1, "README", "", 11, "A sample disk for dorvamp.\r\n");
  addText(first, 2, "LONG", "BAS", 14, program(60));  // starts at R 5, crosses to the next track
  Volume second;
  addText(second, 0, "DISK2", "TXT", 10, "The second disk of the sample image.\r\n");
  addText(second, 1, "EMPTY", "DAT", 11, "");

  Bytes image = d88test::concat({first.disk(6, "SAMPLE 1").bytes(), second.disk(6, "SAMPLE 2").bytes()});
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
