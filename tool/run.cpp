#include <cstdio>

#include "dorvamp.h"
#include "report.h"

namespace {

// Constructed before run starts and destroyed at process exit, which closes
// the image.
d88::D88Reader reader;
const char* openedPath = "";

}  // namespace

d88::D88Reader& imageReader() { return reader; }

const char* imagePath() { return openedPath; }

int run(int argc, char** argv) {
  if (argc != 2) {
    report::usage();
    return 1;
  }
  if (!reader.open(argv[1])) {
    report::cannotOpen();
    return 1;
  }
  openedPath = argv[1];
  int32_t count = reader.getDiskCount();
  for (int32_t disk = 0; disk < count; ++disk) {
    reader.selectDisk(disk);
    walkDirectory(disk);
  }
  // Flushed here rather than at exit, so that a log that could not be
  // written still shows in the status.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) report::logNotWritten();
  return report::anyWarning() ? 2 : 0;
}
