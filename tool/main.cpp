#include <signal.h>

#include "dorvamp.h"

int main(int argc, char** argv) {
  // A write that fails is reported and the run goes on: neither a file-size
  // limit nor a reader that went away may kill it.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return run(argc, argv);
}
