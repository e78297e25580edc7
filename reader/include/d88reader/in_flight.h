// The files a process is writing and that an interrupt must not leave
// behind: one table of the process, which a new file is registered in from
// the moment it exists until it is whole (or, for a temporary file, renamed
// or removed). A signal handler of the program calls removeInFlight() to
// remove every file still registered before the process ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace d88 {

// One file in flight. create() makes the file, exclusively, and registers
// it in the same step: every signal is blocked on the calling thread in
// between, and removeInFlight() running on another thread waits for the
// step to end. The file is let go by release() or the destructor, once it
// is whole, renamed, or removed by its writer. Any thread may use its own.
class InFlight {
 public:
  InFlight() = default;
  ~InFlight() { release(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode):
  // the descriptor, or -1 with errno set (EINTR once removeInFlight() has
  // run). At most one file at a time; dirFd stays open until the file is
  // let go.
  int create(int dirFd, const std::string& name, mode_t mode = 0666);
  // A temporary file beside name in the folder dirFd, made as create()
  // makes it. Its name, set in tempName, begins with a dot and is unique to
  // the process. The descriptor, or -1 with errno set.
  int createBeside(int dirFd, const std::string& name, std::string& tempName, mode_t mode = 0666);
  void release();

 private:
  int slot_ = -1;
};

// Unlinks every file registered and closes the table for good, so that no
// file is created after it has looked. Async-signal-safe: for a handler of
// a signal that ends the process.
void removeInFlight();

}  // namespace d88
