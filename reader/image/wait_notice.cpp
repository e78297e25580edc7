#include "image/wait_notice.h"

#include <system_error>

namespace d88 {

void WaitNotice::start() {
  if (!notice_ || thread_.joinable() || done_) return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (ended_.wait_for(lock, delay_, [this] { return done_; })) return;
      done_ = true;
      lock.unlock();
      notice_();
    });
  } catch (const std::system_error&) {
    // No thread, no notice: the wait itself goes on as before.
  }
}

void WaitNotice::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace d88
