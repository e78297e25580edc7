// What SIGTERM, SIGINT and SIGHUP leave of the files being written: none
// of them cut short. Every file the writer creates is registered in one
// table of the process from the moment it exists until it is whole (or, for
// a temporary file, renamed or removed); the signal handler removes each
// file still registered, then ends the process by the same signal at its
// default disposition, so that the caller sees how the run ended. SIGKILL
// cannot be caught: it can leave a new file cut short under its name, or a
// temporary file beside the name it was to replace.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <string>

namespace tool {

// The handlers, installed for as long as the object lives, for each of the
// signals not ignored already; the dispositions before are put back
// afterwards.
class InterruptHandlers {
 public:
  InterruptHandlers();
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  std::array<struct sigaction, 3> previous_{};
};

// One file in flight. create() makes the file, exclusively, and registers
// it in the same step: the signals are blocked on the calling thread in
// between, and a handler running on another thread waits for the step to
// end. The file is let go by release() or the destructor, once it is
// whole, renamed, or removed by its writer.
class InFlight {
 public:
  InFlight() = default;
  ~InFlight() { release(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode):
  // the descriptor, or -1 with errno set (EINTR when a handler has already
  // begun to end the process). At most one file at a time; dirFd stays
  // open until the file is let go.
  int create(int dirFd, const std::string& name, mode_t mode = 0666);
  void release();

 private:
  int slot_ = -1;
};

}  // namespace tool
