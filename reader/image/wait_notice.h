// A call made once, a while after a wait began, unless the wait ended
// first: for a process that blocks on a lock to say that it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace d88 {

// start() begins the wait (again: no more than once counts); stop(), or the
// destructor, ends it. notice runs on a thread of its own, at most once,
// when delay passes between the first start() and stop(). Used from one
// thread.
class WaitNotice {
 public:
  WaitNotice(std::function<void()> notice, std::chrono::milliseconds delay)
      : notice_(std::move(notice)), delay_(delay) {}
  ~WaitNotice() { stop(); }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

  void start();
  void stop();

 private:
  std::function<void()> notice_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace d88
