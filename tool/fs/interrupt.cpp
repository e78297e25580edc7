#include "fs/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tool {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// A file in flight: set up while its state is kCreating, read by the
// handler only once it is kCreated. The handler takes every slot for good
// (kTaken), so that no file is created after it has looked.
enum State : int { kFree, kCreating, kCreated, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  char name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only use lock-free atomics");

// Signal handlers belong to the process, and so does this table: one slot
// for each thread that writes files, with room to spare.
constexpr int kSlots = 32;
std::array<Slot, kSlots> slots;

void onSignal(int signal) {
  int saved = errno;
  for (Slot& slot : slots) {
    int state = slot.state.load();
    // A file being created on another thread is waited for: that thread
    // has the signals blocked and goes on to the end of its step.
    while (state == kCreating || !slot.state.compare_exchange_weak(state, kTaken)) state = slot.state.load();
    if (state == kCreated) unlinkat(slot.dir, slot.name, 0);
  }
  // Blocked while the handler runs, the signal raised again ends the
  // process at its default as soon as the handler returns.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  raise(signal);
  errno = saved;
}

sigset_t signalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

// A signal ignored when the run begins (nohup, a background job of a
// shell without job control) stays ignored: it cannot end the run.
InterruptHandlers::InterruptHandlers() {
  struct sigaction ours {};
  ours.sa_handler = onSignal;
  ours.sa_mask = signalSet();
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (sigaction(kSignals[i], nullptr, &previous_[i]) == 0 && previous_[i].sa_handler != SIG_IGN) {
      sigaction(kSignals[i], &ours, nullptr);
    }
  }
}

InterruptHandlers::~InterruptHandlers() {
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

int InFlight::create(int dirFd, const std::string& name, mode_t mode) {
  release();
  if (name.size() >= sizeof Slot::name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t block = signalSet(), saved;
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

void InFlight::release() {
  if (slot_ < 0) return;
  // Taken by a handler already: the process is ending, and the handler
  // has the file.
  int created = kCreated;
  slots[static_cast<size_t>(slot_)].state.compare_exchange_strong(created, kFree);
  slot_ = -1;
}

}  // namespace tool
