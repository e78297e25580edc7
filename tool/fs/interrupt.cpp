#include "fs/interrupt.h"

#include <cerrno>

#include <d88reader/in_flight.h>

namespace tool {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal) {
  int saved = errno;
  d88::removeInFlight();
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

}  // namespace tool
