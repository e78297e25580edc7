// Checks for the fuzz targets. A failed check prints where and why on the
// standard error the process started with, then aborts, which libFuzzer
// reports as a crash and keeps the input for. The targets run with
// -close_fd_mask=2 (fuzz/run.sh), which hides what the code under test
// prints on stderr; saveStderr keeps a descriptor that stays visible.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace d88fuzz {

inline int& checkFd() {
  static int fd = 2;
  return fd;
}

// Called from LLVMFuzzerInitialize, before libFuzzer closes stderr.
inline void saveStderr() {
  int fd = dup(2);
  if (fd >= 0) checkFd() = fd;
}

[[noreturn]] inline void checkFailed(const char* file, int line, const char* what) {
  dprintf(checkFd(), "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace d88fuzz

// The LLVMFuzzerInitialize of a target that has nothing else to set up.
#define FUZZ_INITIALIZE_SAVING_STDERR()                \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    ::d88fuzz::saveStderr();                           \
    return 0;                                          \
  }

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::d88fuzz::checkFailed(__FILE__, __LINE__, #condition))
