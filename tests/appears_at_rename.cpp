// Preloaded into the command by a test (LD_PRELOAD): a file appears at the
// path that DORVAMP_TEST_APPEARS names just before each renameat2, as if
// another program made it between an edit's checks and its rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  if (const char* appears = std::getenv("DORVAMP_TEST_APPEARS"); appears != nullptr) {
    int fd = open(appears, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
