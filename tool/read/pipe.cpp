// -p: the bytes of every selected file on standard output, one after
// another, with the warnings of an extraction.
#include <memory>

#include "read/modes.h"
#include "report/read.h"

namespace tool {

namespace {

class Pipe : public Handler {
 public:
  explicit Pipe(Reading& run) : run_(run), console_(run.console()) {}

  void beginDisk(const DiskFacts& disk) override {
    if (std::string warning = diskWarning(disk); !warning.empty()) console_.warn(warning);
  }

  void entry(const EntryFacts& facts) override {
    int32_t size = facts.entry->fileSize;
    // None of the warnings here holds the file back: a cut file is still written, after its
    // warning.
    if (facts.readable < size) {
      console_.warn(report::shortFile(facts.disk, run_.warnName(facts), facts.readable, size));
    }
    // A negative position means no fault; 0 already counts as one.
    if (facts.textFault >= 0) {
      console_.warn(report::textNotShiftJis(facts.disk, run_.warnName(facts), facts.textFault));
    }
    if (facts.notText >= 0) {
      console_.note(report::notText(facts.disk, run_.warnName(facts), facts.notText, facts.bytes));
    }
    // The output is facts.length bytes, while the count below goes by the readable bytes and the
    // file size. A file whose write fails is tallied as not written and left out of that count.
    if (!console_.data(facts.bytes, facts.length)) {
      ++run_.tally().notWritten;
    } else {
      run_.countHandedOn(facts.readable, size);
    }
  }

 private:
  Reading& run_;
  Console& console_;
};

}  // namespace

std::unique_ptr<Handler> makePipe(Reading& run) { return std::make_unique<Pipe>(run); }

}  // namespace tool
