#include "output/pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tool {

// Until this many files are written, writer threads cost more than they
// save: starting them and handing them the first files takes about a
// millisecond, which the overlap of creates and writes wins back only over
// some sixty files started from the first, and not over the rest of one
// disk when they start part way through it (bench/README.md, "Small
// images"). A disk lists at most 128 files, so one disk is written here.
constexpr uint64_t kFilesBeforeWriters = 128;

// By default, two writers when the process may run on two cores or more
// (taskset and cgroup cpusets narrow what is online), started once the
// walk has written the first files itself.
WriterPlan writerPlan(int jobs) {
  if (jobs > 0) return {jobs, 0};
  cpu_set_t usable;
  long cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : sysconf(_SC_NPROCESSORS_ONLN);
  return {cores >= 2 ? 2 : 1, kFilesBeforeWriters};
}


WriterPool::WriterPool(int threads, uint64_t filesFirst, Existing existing, const FileId& image)
    : existing_(existing),
      image_(image),
      threadsWanted_(threads > 1 ? threads : 0),
      filesFirst_(filesFirst),
      slots_(threads > 1 ? kSlots : 1),
      done_(slots_.size(), 0) {
  if (filesFirst_ == 0) start();
}

void WriterPool::start() {
  // Every job handed over so far is done and taken back or waiting to be:
  // the writers begin at the next. A thread that cannot be started (no
  // memory for its stack, no process left under the user's limit) is done
  // without: with none at all, each file is written in this thread as it
  // is handed over, as with threads = 1.
  for (int i = 0; i < threadsWanted_; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  threadsWanted_ = 0;
}

WriterPool::~WriterPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

WriteResult WriterPool::write(const WriteJob& job) const {
  Existing existing = job.repeat && existing_ == Existing::kReplace ? Existing::kReplaceChanged : existing_;
  if (job.lent != nullptr) return writeFile(job.dir, job.name, job.lent, job.lentSize, existing, image_);
  return writeFile(job.dir, job.name, job.bytes.data(), job.bytes.size(), existing, image_);
}

WriteJob& WriterPool::next() {
  // The slot is free: its earlier job was taken back, and no writer touches
  // a slot between being done and being handed over again.
  WriteJob& job = slots_[handed_ % slots_.size()];
  job.dir = -1;
  job.name.clear();
  job.bytes.clear();  // keeps its room: no allocation per file
  job.repeat = false;
  job.lent = nullptr;
  job.lentSize = 0;
  job.result = {};
  return job;
}

void WriterPool::submit() {
  if (threadsWanted_ > 0 && handed_ >= filesFirst_) start();
  if (threads_.empty()) {
    WriteJob& job = slots_[handed_ % slots_.size()];
    job.result = write(job);
    done_[handed_ % slots_.size()] = 1;
    ++handed_;
    // A replacement (a new file renamed over one that differs) costs many
    // times a create: from the first one on, the writers pay.
    if (job.result.what == Written::kReplaced && filesFirst_ > handed_) filesFirst_ = handed_;
    taken_ = doneInRow_ = handed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    done_[handed_ % slots_.size()] = 0;
    ++handed_;
  }
  queued_.notify_one();
}

bool WriterPool::frontDone() {
  if (threads_.empty()) return true;
  std::lock_guard lock(mutex_);
  return doneInRow_ > head_;
}

WriteJob& WriterPool::front(size_t soon) {
  if (!threads_.empty()) {
    std::unique_lock lock(mutex_);
    if (doneInRow_ <= head_) {
      wanted_ = head_ + std::clamp<uint64_t>(soon, 1, handed_ - head_);
      doneCv_.wait(lock, [this] { return doneInRow_ >= wanted_; });
      wanted_ = 0;
    }
  }
  return slots_[head_ % slots_.size()];
}

void WriterPool::pop() {
  if (threads_.empty()) {
    ++head_;
    return;
  }
  std::lock_guard lock(mutex_);
  ++head_;
}

void WriterPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || taken_ < handed_; });
    if (taken_ == handed_) return;  // stopping, and nothing left
    uint64_t index = taken_++;
    WriteJob& job = slots_[index % slots_.size()];
    lock.unlock();
    job.result = write(job);
    lock.lock();
    done_[index % slots_.size()] = 1;
    uint64_t before = doneInRow_;
    while (doneInRow_ < handed_ && done_[doneInRow_ % slots_.size()]) ++doneInRow_;
    // Only the walk waits here, and only until as many are done as it asked.
    if (wanted_ > 0 && before < wanted_ && doneInRow_ >= wanted_) doneCv_.notify_one();
  }
}

}  // namespace tool
