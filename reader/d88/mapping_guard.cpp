// The process-wide SIGBUS handler that keeps mapped images from ending the
// process when their files shrink.
#include "d88/image_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace d88 {

constinit thread_local const std::atomic<uint32_t>* ImageFile::reading_ = nullptr;

// What the handler asks of the image file: whether the calling thread is
// the one reading the mapping of the counter.
struct MappingGuard {
  static bool reads(const std::atomic<uint32_t>& faults) { return ImageFile::reading_ == &faults; }
};

namespace {

// A registered mapping. A slot is in use while its base is not 0; the length
// is set after the base and cleared before it, so the handler never matches
// a slot that is half set up.
struct Slot {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<uint32_t> faults{0};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// Signal handlers belong to the process, and so does this table.
constexpr int kSlots = 32;
std::array<Slot, kSlots> slots;
struct sigaction previous;  // the handler before ours; read only after ours is installed
uintptr_t pageSize = 4096;

// Does what would have happened without our handler.
void passOn(int signal, siginfo_t* info, void* context) {
  void (*plain)(int) = previous.sa_handler;
  bool fault = info->si_code > 0;  // raised by the kernel for an access, not sent
  if (plain == SIG_IGN && !fault) return;
  if (plain == SIG_DFL || plain == SIG_IGN) {
    // A fault cannot be ignored: returning would only repeat it. Blocked
    // while the handler runs, the raised signal ends the process on return.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  } else if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else {
    plain(signal);
  }
}

void onBusError(int signal, siginfo_t* info, void* context) {
  if (info->si_code > 0) {
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
      uintptr_t base = slot.base.load();
      size_t length = slot.length.load();
      // Unsigned, so an address below base is out of range too.
      if (base == 0 || address - base >= length) continue;
      // Only the reader's own accesses are mended; the mapping is nothing
      // to any other thread.
      if (!MappingGuard::reads(slot.faults)) break;
      // The pages from the faulting one on are past the file's end: they
      // read as zeros from now on, and the owner sees the counter move.
      int saved = errno;
      uintptr_t page = address & ~(pageSize - 1);
      void* zeros = mmap(reinterpret_cast<void*>(page), base + length - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved;
      if (zeros == MAP_FAILED) break;
      slot.faults.fetch_add(1);
      return;
    }
  }
  passOn(signal, info, context);
}

bool install() {
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize = static_cast<uintptr_t>(page);
  // The handler in force is saved before ours replaces it, so that ours
  // never passes a signal on to a half-written record.
  if (sigaction(SIGBUS, nullptr, &previous) != 0) return false;
  struct sigaction ours {};
  ours.sa_sigaction = onBusError;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  return sigaction(SIGBUS, &ours, nullptr) == 0;
}

}  // namespace

const std::atomic<uint32_t>* ImageFile::guardMapping(const void* base, size_t length) {
  static const bool installed = install();
  if (!installed || base == nullptr || length == 0) return nullptr;
  auto at = reinterpret_cast<uintptr_t>(base);
  for (Slot& slot : slots) {
    uintptr_t free = 0;
    if (!slot.base.compare_exchange_strong(free, at)) continue;
    slot.faults.store(0);
    slot.length.store(length);
    return &slot.faults;
  }
  return nullptr;
}

void ImageFile::unguardMapping(const void* base) {
  auto at = reinterpret_cast<uintptr_t>(base);
  for (Slot& slot : slots) {
    if (slot.base.load() != at) continue;
    slot.length.store(0);
    slot.base.store(0);
    return;
  }
}

}  // namespace d88
