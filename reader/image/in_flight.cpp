#include <d88reader/in_flight.h>

#include <d88reader/leftovers.h>

#include <fcntl.h>
#include <sys/file.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace d88 {

namespace {

// A file in flight: set up while its state is kCreating, read by
// removeInFlight() only once it is kCreated. That takes every slot for
// good (kTaken), so that no file is created after it has looked.
enum State : int { kFree, kCreating, kCreated, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  char name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");

// Signal handlers belong to the process, and so does this table: one slot
// for each thread that writes files, with room to spare.
constexpr int kSlots = 32;
std::array<Slot, kSlots> slots;

}  // namespace

void removeInFlight() {
  for (Slot& slot : slots) {
    int state = slot.state.load();
    // A file being created on another thread is waited for: that thread
    // has the signals blocked and goes on to the end of its step.
    while (state == kCreating || !slot.state.compare_exchange_weak(state, kTaken)) state = slot.state.load();
    if (state == kCreated) unlinkat(slot.dir, slot.name, 0);
  }
}

int InFlight::create(int dirFd, const std::string& name, mode_t mode) {
  release();
  if (name.size() >= sizeof Slot::name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t block, saved;
  sigfillset(&block);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  int fd = -1, error = EINTR;
  for (int i = 0; i < kSlots; ++i) {
    int free = kFree;
    if (!slots[i].state.compare_exchange_strong(free, kCreating)) continue;
    Slot& slot = slots[i];
    slot.dir = dirFd;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    error = errno;
    slot.state.store(fd >= 0 ? kCreated : kFree);
    if (fd >= 0) slot_ = i;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return fd;
}

int InFlight::createBeside(int dirFd, const std::string& name, std::string& tempName, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%u", static_cast<long>(getpid()), counter++);
    tempName = temporaryPrefix(name) + suffix;
    int fd = create(dirFd, tempName, mode);
    // Held while the file is open here, so that a later run that finds it
    // can tell it from one that a killed run left (leftovers.h).
    if (fd >= 0) flock(fd, LOCK_EX);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void InFlight::release() {
  if (slot_ < 0) return;
  // Taken by removeInFlight() already: the process is ending, and the
  // handler has the file.
  int created = kCreated;
  slots[static_cast<size_t>(slot_)].state.compare_exchange_strong(created, kFree);
  slot_ = -1;
}

}  // namespace d88
