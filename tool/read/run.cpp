#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dorvamp.h"
#include "edit/edit.h"
#include "report/report.h"
#include "read/walk.h"

namespace tool {

Run::Run(const Options& options)
    : options_(options),
      console_(report::warningPrefix(options.image)),
      fileBuffer_(std::make_unique_for_overwrite<uint8_t[]>(d88::Volume::kMaxFileSize)),
      patternHits_(std::make_unique<int64_t[]>(options.patterns.size())) {
  reader_.setTrackIndex(options.trackIndex);
}

Run::~Run() = default;

bool Run::diskSelected(int32_t disk) const {
  if (!options_.disks) return true;
  for (const DiskRange& range : *options_.disks) {
    if (disk >= range.first && disk <= range.last) return true;
  }
  return false;
}

bool Run::entrySelected(const EntryFacts& facts) {
  if (options_.patterns.empty()) return true;
  bool any = false;
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    const char* pattern = options_.patterns[i].c_str();
    if (fnmatch(pattern, facts.stored.c_str(), FNM_CASEFOLD) == 0 ||
        (options_.utf8 && fnmatch(pattern, facts.decoded.c_str(), FNM_CASEFOLD) == 0)) {
      ++patternHits_[i];
      any = true;
    }
  }
  return any;
}

std::string Run::logName(const EntryFacts& facts) {
  if (options_.utf8) return padded(shown(facts.decoded, console_.terminal()), facts.decodedColumns, 12);
  return padded(shown(facts.stored, console_.terminal()), facts.stored.size(), 12);
}

std::string Run::warnName(const EntryFacts& facts) const {
  return options_.utf8 ? quoted(facts.decoded, true) : quoted(facts.stored, false);
}

void Run::recognise() { disks_ = reader_.countSoundDisks(fault_); }

bool Run::thisVolume(DiskFacts& facts) {
  d88::LayoutFault layout = d88::checkLayout(reader_);
  if (!layout) return true;
  facts.thisVolume = false;
  facts.holds = report::trackHolds(layout);
  return false;
}

void Run::walk(Handler& handler) {
  bool decode = options_.utf8 || options_.mode == Mode::kJson;
  for (int32_t disk = 0; disk < disks_; ++disk) {
    if (!diskSelected(disk)) continue;
    reader_.selectDisk(disk);
    d88::Volume volume(reader_);
    DiskFacts diskFacts;
    diskFacts.index = disk;
    diskFacts.name = reader_.getDiskName();
    diskFacts.mediaType = reader_.getMediaType();
    diskFacts.writeProtected = reader_.getWriteProtect() == 0x10;
    diskFacts.directoryBytes = volume.getDirectoryBytes();
    diskFacts.entryCount = volume.getEntryCount();
    if (!thisVolume(diskFacts)) {
      diskFacts.directoryBytes = 0;
      diskFacts.entryCount = 0;
    }
    if (!diskFacts.thisVolume || diskFacts.directoryBytes < d88::Volume::kDirectorySize) ++tally_.disksNotRead;
    handler.beginDisk(diskFacts);
    for (int32_t slot = 0; slot < diskFacts.entryCount; ++slot) {
      d88::DirEntry entry;
      if (!volume.getEntry(slot, entry)) continue;
      EntryFacts facts;
      facts.disk = disk;
      facts.entry = &entry;
      facts.stored = entry.name.data();
      if (decode) facts.decoded = decoder_.decode(facts.stored, &facts.decodedColumns);
      if (!entrySelected(facts)) continue;
      facts.readable = volume.readFile(entry, fileBuffer_.get());
      facts.bytes = fileBuffer_.get();
      handler.entry(facts);
    }
  }
}

void Run::warnMissing() {
  if (options_.disks) {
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
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    if (patternHits_[i] != 0) continue;
    // Most likely a second image, given as if a run took several.
    struct stat st;
    bool isFile = stat(options_.patterns[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
    console_.warn(report::notFound(options_.patterns[i], isFile));
  }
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
      printError(report::cannotMakeFolder(directory, ec.value()));
      return -1;
    }
  }
  int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) printError(report::cannotMakeFolder(directory.empty() ? "." : directory, errno));
  return fd;
}

}  // namespace

int Run::execute() {
  if (!reader_.open(options_.image.c_str())) {
    printError(report::cannotOpen(options_.image.c_str(), reader_.getOpenError(), options_.utf8));
    return 1;
  }
  recognise();
  if (disks_ == 0 && fault_) {
    // Not a D88 image: one line says so, and nothing is walked.
    if (options_.mode == Mode::kJson) {
      console_.out(notD88Document(options_.image, report::headerFault(fault_)));
    }
    console_.warn(report::notD88(fault_));
    console_.finish(options_.mode);
    return 2;
  }
  int outDir = -1;
  std::unique_ptr<Handler> handler;
  switch (options_.mode) {
    case Mode::kExtract:
      outDir = openOutputFolder(options_.directory);
      if (outDir < 0) return 1;
      handler = makeExtract(*this, false, outDir);
      break;
    case Mode::kTest: handler = makeExtract(*this, true, -1); break;
    case Mode::kList: handler = makeListing(*this); break;
    case Mode::kJson: handler = makeJson(*this); break;
    case Mode::kPipe: handler = makePipe(*this); break;
    case Mode::kMap: handler = makeMap(*this); break;
    case Mode::kCreate:
    case Mode::kAppend:
    case Mode::kDelete: return 1;  // runEdit's
  }
  walk(*handler);
  handler->finish();
  handler.reset();
  if (outDir >= 0) close(outDir);
  warnMissing();
  console_.finish(options_.mode);
  if (!console_.anyWarning() && tally_.disksNotRead == 0) return 0;
  console_.sum(report::summary(modeRow(options_.mode).summed, tally_));
  return 2;
}

}  // namespace tool

int run(int argc, char** argv) { return run(argc, argv, true); }

int run(int argc, char** argv, bool trackIndex) {
  int status = 1;
  std::optional<tool::Options> options = tool::parseOptions(argc, argv, status);
  if (!options) return status;
  options->trackIndex = trackIndex;
  if (tool::modeRow(options->mode).edits) return tool::runEdit(*options);
  tool::Run r(*options);
  return r.execute();
}
