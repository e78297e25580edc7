#include "read/reading.h"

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

Reading::Reading(const Options& options) : options_(options), console_(report::warningPrefix(options.image)) {
  reader_.setTrackIndex(options.trackIndex);
}

Reading::~Reading() = default;

std::string Reading::logName(const EntryFacts& facts) {
  if (options_.utf8) return padded(shown(facts.decoded, console_.terminal()), facts.decodedColumns, 12);
  return padded(shown(facts.stored, console_.terminal()), facts.stored.size(), 12);
}

std::string Reading::warnName(const EntryFacts& facts) const {
  return options_.utf8 ? quoted(facts.decoded, true) : quoted(facts.stored, false);
}

bool Reading::open() {
  if (reader_.open(options_.image.c_str())) return true;
  printError(report::cannotOpen(options_.image.c_str(), reader_.getOpenError(), options_.utf8));
  return false;
}

void Reading::recognise() { recognition_ = reader_.recognise(); }

int Reading::notD88() {
  const d88::HeaderFault& fault = recognition_.fault;
  if (options_.mode == Mode::kJson) console_.out(notD88Document(options_.image, report::headerFault(fault)));
  console_.warn(report::notD88(fault));
  console_.finish(options_.mode);
  return 2;
}

void Reading::warnMissingDisks() {
  if (!options_.disks) return;
  // The missing part of each range, merged where ranges overlap or touch,
  // so that each missing disk is named once.
  int32_t disks = recognition_.disks;
  std::vector<DiskRange> missing;
  for (const DiskRange& range : *options_.disks) {
    if (range.last >= disks) missing.push_back({std::max(range.first, disks), range.last});
  }
  std::sort(missing.begin(), missing.end(), [](const DiskRange& a, const DiskRange& b) { return a.first < b.first; });
  for (size_t i = 0; i < missing.size();) {
    DiskRange merged = missing[i];
    for (++i; i < missing.size() && missing[i].first <= merged.last + 1; ++i) {
      merged.last = std::max(merged.last, missing[i].last);
    }
    console_.warn(report::noSuchDisks(merged.first, merged.last, disks));
  }
}

void Reading::warnUnmatched(const Walker& walker) {
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    if (walker.hits(i) != 0) continue;
    // Most likely a second image, given as if a run took several.
    struct stat st;
    bool isFile = stat(options_.patterns[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
    console_.warn(report::notFound(options_.patterns[i], isFile));
  }
}

void Reading::warnImageGoesOn() {
  // What the image holds past the last disk read, and why it is no disk.
  if (std::string said = report::imageEnd(recognition_, reader_.getImageSize()); !said.empty()) console_.warn(said);
}

void Reading::warnFindings() {
  // Each selected disk's findings, in disk order: a stretch where no disk
  // begins, a size field overruled, entries that lead astray, and bytes
  // of a disk otherwise sound that no track covers.
  for (int32_t disk = 0; disk < recognition_.disks; ++disk) {
    if (!diskSelected(options_.disks, disk)) continue;
    const d88::DiskFinding& found = recognition_.findings[static_cast<size_t>(disk)];
    for (const std::string& said : report::findingWarnings(disk, found, reader_.getImageSize())) console_.warn(said);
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
      printError(report::cannotMakeFolder(directory, ec.value()));
      return -1;
    }
  }
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) printError(report::cannotMakeFolder(directory.empty() ? "." : directory, errno));
  return fd;
}

}  // namespace

std::unique_ptr<Handler> Reading::handler(int outDir) {
  switch (options_.mode) {
    case Mode::kTest: return makeExtract(*this, true, -1);
    case Mode::kList: return makeListing(*this);
    case Mode::kJson: return makeJson(*this);
    case Mode::kPipe: return makePipe(*this);
    case Mode::kMap: return makeMap(*this);
    default: return makeExtract(*this, false, outDir);  // the mode of a plain call
  }
}

int Reading::sumUp() {
  if (!console_.anyWarning() && tally_.disksNotRead == 0 && tally_.cut == 0) return 0;
  console_.sum(report::summary(modeRow(options_.mode).summed, tally_));
  return 2;
}

int Reading::execute() {
  if (!open()) return 1;
  recognise();
  if (!recognition_.isD88()) return notD88();
  int outDir = -1;
  if (options_.mode == Mode::kExtract) {
    outDir = openOutputFolder(options_.directory);
    if (outDir < 0) return 1;
  }
  Walker walker(options_, reader_, decoder_);
  std::unique_ptr<Handler> handler = this->handler(outDir);
  walker.walk(recognition_.disks, *handler);
  handler->finish();
  handler.reset();
  if (outDir >= 0) close(outDir);
  // An image cut while it was read is recognised again, as if cut before.
  recognition_ = reader_.recognise();
  tally_.disksNotRead = walker.disksNotReadWhole(recognition_.findings);
  // A header after the last disk that announces a disk the file no longer
  // holds: one not read.
  if (recognition_.lostDisk && diskSelected(options_.disks, recognition_.disks)) {
    ++tally_.disksNotRead;
  }
  warnMissingDisks();
  warnUnmatched(walker);
  warnFindings();
  warnImageGoesOn();
  if (options_.mode == Mode::kTest && !options_.quiet && recognition_.disks > 0 && !console_.anyWarning() &&
      tally_.disksNotRead == 0 && tally_.cut == 0) {
    console_.out(report::testVerdict(options_.image, tally_.whole));
  }
  console_.finish(options_.mode);
  return sumUp();
}

std::string diskWarning(const DiskFacts& disk) {
  if (!disk.thisVolume()) return report::notThisVolume(disk.index, report::trackHolds(disk.layout));
  if (!disk.readWhole()) return report::shortDirectory(disk.index, disk.directoryBytes, disk.entryCount);
  return {};
}

}  // namespace tool
