#include "sink.h"

#include <system_error>

namespace tool {

namespace {

void clear(Job& job) {
  job.line.clear();
  job.notes.clear();
  job.write = false;
  job.name.clear();
  job.bytes.clear();  // keeps its room: no allocation per file
  job.shownName.clear();
  job.result = 0;
  job.after.clear();
}

}  // namespace

Sink::Sink(Console& console, int threads, Perform perform)
    : console_(console), perform_(std::move(perform)), slots_(threads > 1 ? kSlots : 1), done_(slots_.size()) {
  // A thread that cannot be started (no memory for its stack, no process
  // left under the user's limit) is done without: with none at all, the
  // files are written in this thread, as with threads = 1.
  for (int i = 0; threads > 1 && i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

Sink::~Sink() {
  drain();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Sink::emitBefore(const Job& job) {
  if (!job.line.empty()) console_.out(job.line);
  for (const std::string& note : job.notes) console_.warn(note);
}

void Sink::emitAfter(const Job& job) {
  if (!job.after.empty()) console_.warn(job.after);
}

Job& Sink::next() {
  if (threads_.empty()) {
    clear(slots_[0]);
    return slots_[0];
  }
  // The slot after the last one handed on is free once its earlier job's
  // output is out; only this thread touches it until submit(). The walk
  // is far quicker than the writers, so the ring is mostly full: once it
  // is, the walk sleeps until half of it is free, rather than being woken
  // for every file written.
  std::unique_lock lock(mutex_);
  if (submitted_ - written_ == kSlots) {
    wantFree_ = kSlots / 2;
    emitted_.wait(lock, [this] { return kSlots - (submitted_ - written_) >= wantFree_; });
    wantFree_ = 0;
  }
  Job& job = slots_[submitted_ % kSlots];
  lock.unlock();
  clear(job);
  return job;
}

void Sink::submit() {
  if (threads_.empty()) {
    // The line is out before the file is made, as with no threads at all.
    Job& job = slots_[0];
    emitBefore(job);
    perform_(job);
    emitAfter(job);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    done_[submitted_ % kSlots] = false;
    ++submitted_;
  }
  queued_.notify_one();
}

void Sink::drain() {
  if (threads_.empty()) return;
  std::unique_lock lock(mutex_);
  wantFree_ = kSlots;
  emitted_.wait(lock, [this] { return written_ == submitted_; });
  wantFree_ = 0;
}

void Sink::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
    if (taken_ == submitted_) return;  // stopping, and nothing left
    uint64_t index = taken_++;
    Job& job = slots_[index % kSlots];
    lock.unlock();
    perform_(job);
    lock.lock();
    done_[index % kSlots] = true;
    // Whichever writer finds the oldest job done writes out the output of
    // every job done in a row from there, so the order is the jobs'.
    bool any = false;
    while (written_ < submitted_ && done_[written_ % kSlots]) {
      const Job& out = slots_[written_ % kSlots];
      emitBefore(out);
      emitAfter(out);
      ++written_;
      any = true;
    }
    // Only the walk waits here, and only for as much room as it asked for.
    if (any && wantFree_ > 0 && kSlots - (submitted_ - written_) >= wantFree_) emitted_.notify_one();
  }
}

}  // namespace tool
