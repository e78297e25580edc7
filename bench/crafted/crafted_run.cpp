// Runs the command in-process on one image, with the reader's track index
// on or off:
//
//   crafted_run indexed|literal IMAGE
//
// "literal" turns the index off before run starts, so every sector lookup
// walks its track from the first record: the reference that the indexed
// lookups are timed against. Everything else is the command as shipped: the
// files go to the current directory, the log to standard output, and the
// exit status is run's.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "dorvamp.h"

int main(int argc, char** argv) {
  bool indexed = argc == 3 && std::strcmp(argv[1], "indexed") == 0;
  bool literal = argc == 3 && std::strcmp(argv[1], "literal") == 0;
  if (!indexed && !literal) {
    std::fputs("usage: crafted_run indexed|literal IMAGE\n", stderr);
    return 64;
  }
  // As the command's own main sets them.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  char* args[] = {argv[0], argv[2], nullptr};
  return run(2, args, indexed);
}
