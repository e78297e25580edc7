// Where the extraction's files are written: in the main thread, or by a
// small fixed pool of threads so that one file's create overlaps another's
// data. Either way every job's lines and warnings come out in the order the
// jobs were given, so the log, the warnings and the files are the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"

namespace tool {

// One entry's share of the output: its log line, the warnings that come
// before its file is written, and the file, which perform() writes and
// words the outcome of in after.
struct Job {
  std::string line;
  std::vector<std::string> notes;
  bool write = false;
  int dir = -1;
  std::string name;
  std::vector<uint8_t> bytes;
  int32_t disk = 0;
  std::string shownName;
  int result = 0;     // what perform() made of the file, for the caller
  std::string after;  // perform()'s warning, if any
};

class Sink {
 public:
  using Perform = std::function<void(Job&)>;

  // threads: 1 writes in the calling thread; more start that many writers,
  // or as many as can be started, and with none the calling thread writes.
  Sink(Console& console, int threads, Perform perform);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // The job to fill next, cleared. Valid until submit().
  Job& next();
  // Hands the job from next() on. With one thread it is done on return.
  void submit();
  // Waits until every job handed on is done and its output written.
  void drain();

 private:
  static constexpr size_t kSlots = 32;

  void emitBefore(const Job& job);
  void emitAfter(const Job& job);
  void work();

  Console& console_;
  Perform perform_;
  std::vector<Job> slots_;
  std::vector<bool> done_;
  std::mutex mutex_;
  std::condition_variable queued_;  // a job to take, or the end
  std::condition_variable emitted_; // the room the walk waits for
  uint64_t submitted_ = 0;
  uint64_t taken_ = 0;
  uint64_t written_ = 0;  // jobs whose output is out
  uint64_t wantFree_ = 0; // free slots the waiting walk needs; 0 when it does not wait
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tool
