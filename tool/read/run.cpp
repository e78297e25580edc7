#include "read/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "read/modes.h"

namespace tool {

Run::Run(const Options& options) : options_(options), console_(report::warningPrefix(options.image)) {
  reader_.setTrackIndex(options.trackIndex);
}

Run::~Run() = default;

std::string Run::logName(const EntryFacts& facts) {
  if (options_.utf8) return padded(shown(facts.decoded, console_.terminal()), facts.decodedColumns, 12);
  return padded(shown(facts.stored, console_.terminal()), facts.stored.size(), 12);
}

std::string Run::warnName(const EntryFacts& facts) const {
  return options_.utf8 ? quoted(facts.decoded, true) : quoted(facts.stored, false);
}

bool Run::open() {
  if (reader_.open(options_.image.c_str())) return true;
  report::cannotOpen(options_.image.c_str(), reader_.getOpenError(), options_.utf8);
  return false;
}

void Run::recognise() { disks_ = reader_.countSoundDisks(fault_); }

int Run::notD88() {
  if (options_.mode == Mode::kJson) console_.out(notD88Document(options_.image, report::headerFault(fault_)));
  console_.warn(report::notD88(fault_));
  console_.finish(options_.mode);
  return 2;
}

void Run::warnMissingDisks() {
  if (!options_.disks) return;
  // The missing part of each range, merged where ranges overlap or touch,
  // so that each missing disk is named once.
  std::vector<DiskRange> missing;
  for (const DiskRange& range : *options_.disks) {
    if (range.last >= disks_) missing.push_back({std::max(range.first, disks_), range.last});
  }
  std::sort(missing.begin(), missing.end(), [](const DiskRange& a, const DiskRange& b) { return a.first < b.first; });
  for (size_t i = 0; i < missing.size();) {
    DiskRange merged = missing[i];
    for (++i; i < missing.size() && missing[i].first <= merged.last + 1; ++i) {
      merged.last = std::max(merged.last, missing[i].last);
    }
    console_.warn(report::noSuchDisks(merged.first, merged.last, disks_));
  }
}

void Run::warnUnmatched(const Walker& walker) {
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    if (walker.hits(i) != 0) continue;
    // Most likely a second image, given as if a run took several.
    struct stat st;
    bool isFile = stat(options_.patterns[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
    console_.warn(report::notFound(options_.patterns[i], isFile));
  }
}

void Run::warnImageGoesOn() {
  // What the image holds past the last disk read, and why it is no disk.
  int64_t size = reader_.getImageSize();
  if (disks_ < reader_.getDiskCount()) {
    int64_t offset = reader_.getDiskOffset(disks_);
    std::string why = report::headerFault(fault_);
    if (fault_.kind == d88::HeaderFault::kSize && fault_.value == 0) why += report::loopsBack();
    console_.warn(report::imageGoesOn(disks_ - 1, offset, size - offset, why));
  } else if (reader_.isIndexCut()) {
    int64_t end = reader_.getIndexEnd();
    console_.warn(report::imageGoesOn(disks_ - 1, end, size - end,
                                      disks_ == d88::kMaxDisks ? report::tooManyDisks() : report::pastTheOffsetRange()));
  } else if (d88::HeaderFault tail = reader_.checkDisk(disks_)) {
    int64_t end = reader_.getIndexStop();
    console_.warn(report::imageGoesOn(disks_ - 1, end, size - end, report::headerFault(tail)));
  }
}

namespace {

// The folder the files go to, made with its missing parents; -1 after the
// error was reported.
int openOutputFolder(const std::string& directory) {
  if (!directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
      report::cannotMakeFolder(directory, ec.value());
      return -1;
    }
  }
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) report::cannotMakeFolder(directory.empty() ? "." : directory, errno);
  return fd;
}

}  // namespace

std::unique_ptr<Handler> Run::handler(int outDir) {
  switch (options_.mode) {
    case Mode::kTest: return makeExtract(*this, true, -1);
    case Mode::kList: return makeListing(*this);
    case Mode::kJson: return makeJson(*this);
    case Mode::kPipe: return makePipe(*this);
    case Mode::kMap: return makeMap(*this);
    default: return makeExtract(*this, false, outDir);  // the mode of a plain call
  }
}

int Run::sumUp() {
  if (!console_.anyWarning() && tally_.disksNotRead == 0) return 0;
  // A map shows the files as a listing does, and is summed up as one.
  bool listed = options_.mode == Mode::kList || options_.mode == Mode::kJson || options_.mode == Mode::kMap;
  report::Summed summed = options_.mode == Mode::kTest ? report::Summed::kTested
                          : listed                     ? report::Summed::kListed
                                                       : report::Summed::kWritten;
  console_.sum(report::summary(summed, tally_));
  return 2;
}

int Run::execute() {
  if (!open()) return 1;
  recognise();
  if (disks_ == 0 && fault_) return notD88();
  int outDir = -1;
  if (options_.mode == Mode::kExtract) {
    outDir = openOutputFolder(options_.directory);
    if (outDir < 0) return 1;
  }
  Walker walker(options_, reader_, decoder_);
  std::unique_ptr<Handler> handler = this->handler(outDir);
  walker.walk(disks_, *handler);
  handler->finish();
  handler.reset();
  if (outDir >= 0) close(outDir);
  tally_.disksNotRead = walker.disksNotReadWhole();
  warnMissingDisks();
  warnUnmatched(walker);
  warnImageGoesOn();
  console_.finish(options_.mode);
  return sumUp();
}

std::string diskWarning(const DiskFacts& disk) {
  if (!disk.thisVolume()) return report::notThisVolume(disk.index, report::trackHolds(disk.layout));
  if (!disk.readWhole()) return report::shortDirectory(disk.index, disk.directoryBytes, disk.entryCount);
  return {};
}

}  // namespace tool
