/*
 * Builds the prefix of temporary names and lists the files in a folder that carry it, removing the
 * stale ones on request. What follows the prefix is parsed as the PID-N that
 * InFlight::createBeside writes, so the two must change together.
 */
#include <d88reader/leftovers.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace d88 {

namespace {

// The PID of a name that goes on from the prefix as "PID-N"; 0 otherwise.
long pidOf(const std::string& rest) {
  // 123-4 gives 123; -4, 123-, 12-3-4 and 12a-4 give 0.
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
  }
  return dash > 10 ? 0 : std::strtol(rest.c_str(), nullptr, 10);
}

bool isStale(int dirFd, const std::string& name, long pid) {
  // O_NONBLOCK keeps a FIFO of that name from hanging the open.
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool free = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  // A free lock is not enough, as a prepared file waits for its rename unlocked. Signal 0 only
  // probes: ESRCH means no such process, while EPERM means there is one.
  return free && pid != getpid() && (pid > INT32_MAX || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH));
}

}  // namespace

// Appended piece by piece: GCC 12 takes "." + a temporary string for an
// overlapping copy (-Wrestrict) in an optimised build.
std::string temporaryPrefix(const std::string& name) {
  std::string prefix = ".";
  prefix.append(name, 0, kKeptBytes);
  prefix += ".dorvamp-";
  return prefix;
}

std::vector<Leftover> findLeftovers(int dirFd, const std::string& name, bool remove) {
  std::vector<Leftover> found;
  std::string prefix = temporaryPrefix(name);
  // closedir closes the descriptor it was given, so the listing gets its own and dirFd stays open
  // for the caller.
  int listed = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return found;
  }
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    long pid = pidOf(entry.substr(prefix.size()));
    if (pid <= 0) continue;
    Leftover l{entry, isStale(dirFd, entry, pid)};
    l.removed = l.stale && remove && unlinkat(dirFd, entry.c_str(), 0) == 0;
    found.push_back(l);
  }
  closedir(dir);
  return found;
}

}  // namespace d88
