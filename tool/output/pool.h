// The threads that write files. They are given data only (a folder, a name,
// the bytes) and give back what became of each file, to the walk's thread,
// in the order the files were handed over. Nothing here words or prints:
// the walk does, once it takes each result back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/writer.h"

namespace tool {

// The threads that write files, and how many files the walk's thread
// writes itself before it starts them.
struct WriterPlan {
  int threads = 1;
  uint64_t filesFirst = 0;
};

// The jobs given (--jobs; 0: none), started from the first file; or by default 2 writers
// on two cores or more (else 1), started after the first 128 files.
WriterPlan writerPlan(int jobs);

struct WriteJob {
  int dir = -1;
  std::string name;
  std::vector<uint8_t> bytes;
  // The name was written earlier in the run: the file there is compared
  // with the bytes whatever the mode (Existing::kReplace too), so that the
  // result says whether they differ.
  bool repeat = false;
  // Bytes lent by the caller instead of bytes: only for a job that is
  // written before submit() returns (WriterPool::writesHere()).
  const uint8_t* lent = nullptr;
  size_t lentSize = 0;
  WriteResult result;  // set once the job is done
};

class WriterPool {
 public:
  // threads: 1 writes each file in the calling thread as it is handed
  // over; more start that many writers once filesFirst files have been
  // written so in the calling thread (or one of them replaced a file that
  // differs), or as many as can be started, and with none the calling
  // thread goes on writing.
  WriterPool(int threads, uint64_t filesFirst, Existing existing, const FileId& image);
  ~WriterPool();
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // True while every slot holds a job not taken back: one must be taken
  // back (front(), pop()) before the next is handed over.
  bool full() const { return handed_ - head_ == slots_.size(); }
  bool empty() const { return handed_ == head_; }

  // Whether the next job handed over is written in the calling thread
  // before submit() returns, so that it may lend its bytes.
  bool writesHere() const { return threads_.empty() && !(threadsWanted_ > 0 && handed_ >= filesFirst_); }

  // The job to fill next, cleared; valid until submit(). Not when full().
  WriteJob& next();
  // Hands the job from next() over. With one thread it is done on return.
  void submit();

  // The oldest job not taken back, waiting until it is done; then, at
  // least, the oldest `soon` jobs are done too (fewer when fewer are
  // handed over), so that a walk that waits is woken once for many. Not
  // when empty().
  WriteJob& front(size_t soon = 1);
  // Whether the oldest job is done, without waiting. Not when empty().
  bool frontDone();
  // Takes the oldest job back: its slot is free for next().
  void pop();

  // The most jobs handed over and not taken back.
  size_t capacity() const { return slots_.size(); }

 private:
  static constexpr size_t kSlots = 32;

  void start();
  void work();
  WriteResult write(const WriteJob& job) const;

  Existing existing_;
  FileId image_;
  int threadsWanted_;    // 0 once they are started, or tried
  uint64_t filesFirst_;  // written in the calling thread before they are
  std::vector<WriteJob> slots_;
  std::vector<uint8_t> done_;  // per slot, under mutex_
  // Counts of jobs, each one past the last: handed over, taken by a writer,
  // done in a row from the oldest, taken back. Only the walk's thread
  // changes handed_ and head_.
  uint64_t handed_ = 0;
  uint64_t taken_ = 0;
  uint64_t doneInRow_ = 0;
  uint64_t head_ = 0;
  uint64_t wanted_ = 0;  // doneInRow_ the waiting walk needs; 0 when it does not wait
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable queued_;  // a job to take, or the end
  std::condition_variable doneCv_;  // the jobs the walk waits for are done
  std::vector<std::thread> threads_;
};

}  // namespace tool
