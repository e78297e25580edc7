// tool/fs: what the command does about the signals that end a run. The
// files being written, the lock on an image and its commit are the
// library's (d88reader/in_flight.h, d88reader/image_transaction.h).
//
// SIGTERM, SIGINT and SIGHUP leave none of the files being written cut
// short: every file the command creates is registered in flight from the
// moment it exists until it is whole (or, for a temporary file, renamed or
// removed); the handler removes each file still registered, then ends the
// process by the same signal at its default disposition, so that the
// caller sees how the run ended. SIGKILL cannot be caught: it can leave a
// new file cut short under its name, or a temporary file beside the name it
// was to replace.
#pragma once

#include <signal.h>

#include <array>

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

}  // namespace tool
