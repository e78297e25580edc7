#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "dorvamp.h"
#include "fs/interrupt.h"

namespace {

// Descriptors 0-2 stay taken for the whole run: one that came closed is
// opened on /dev/null, standard input for writing only and standard output
// and error for reading only, so that reading or writing it fails as on a
// closed descriptor (standard input given as a file is refused as
// unreadable) and no file the run opens takes its number.
void keepStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

// The process's signals and standard descriptors are set here, once, for
// the run.
int main(int argc, char** argv) {
  keepStandardDescriptors();
  // A write that fails is reported and the run goes on: neither a file-size
  // limit nor a reader that went away may kill it.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP remove the file in flight, then end the run.
  tool::InterruptHandlers interrupts;
  return run(argc, argv);
}
