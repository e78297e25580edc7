#include <signal.h>

#include "dorvamp.h"
#include "fs/interrupt.h"

// The process's signals are set here, once, for the run.
int main(int argc, char** argv) {
  // A write that fails is reported and the run goes on: neither a file-size
  // limit nor a reader that went away may kill it.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP remove the file in flight, then end the run.
  tool::InterruptHandlers interrupts;
  return run(argc, argv);
}
