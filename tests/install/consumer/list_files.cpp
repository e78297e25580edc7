// Prints the 8.3 name of every file in the directory of every disk of a D88
// image, one a line, through the installed reader library alone.
#include <cstdio>

#include <d88reader/d88_reader.h>
#include <d88reader/volume.h>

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
  // The disks as the reader recognises them, as the command lists them: a
  // stretch of the image where no disk begins is none to list.
  d88::Recognition recognition = reader.recognise();
  for (int32_t disk = 0; disk < recognition.disks; ++disk) {
    if (!recognition.findings[static_cast<size_t>(disk)].read()) continue;
    d88::Volume volume(reader, reader.getFoundDisk(disk));
    if (!volume.disk().valid()) return 1;
    if (volume.getDirectoryBytes() != d88::Volume::kDirectorySize) {
      std::fprintf(stderr, "disk %d: no directory\n", static_cast<int>(disk));
      return 1;
    }
    d88::DirEntry entry;
    for (int32_t slot = 0; slot < d88::Volume::kEntryCount; ++slot) {
      if (volume.getEntry(slot, entry)) std::printf("%s\n", entry.name.data());
    }
  }
  return 0;
}
