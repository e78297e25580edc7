/*
 * Runs one command from its arguments to its exit status. run() parses the options and sends edits
 * to runEdit(); for other modes it builds a Run, whose execute() opens the image, picks a handler
 * for the mode and walks the selected disks. walk() filters the entries and passes each to the
 * handler, with its contents except in a preview. The walk also counts the matches of each
 * pattern, which warnMissing() reads afterwards to report patterns that found nothing.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dorvamp.h"
#include "edit.h"
#include "report.h"
#include "walk.h"

namespace tool {

// The file buffer is left uninitialised, since readFile() fills it before use, but the pattern
// counters must start at zero and make_unique() sees to that.
Run::Run(const Options& options)
    : options_(options),
      fileBuffer_(std::make_unique_for_overwrite<uint8_t[]>(d88::Volume::kMaxFileSize)),
      patternHits_(std::make_unique<int64_t[]>(options.patterns.size())) {
  reader_.setTrackIndex(options.trackIndex);
}

Run::~Run() = default;

// With no disk list every disk is selected. Both ends of a range belong to it.
bool Run::diskSelected(int32_t disk) const {
  if (!options_.disks) return true;
  for (const DiskRange& range : *options_.disks) {
    if (disk >= range.first && disk <= range.last) return true;
  }
  return false;
}

// count is false during a preview, so that a file seen in both walks is counted once.
bool Run::entrySelected(const EntryFacts& facts, bool count) {
  if (options_.patterns.empty()) return true;
  bool any = false;
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    const char* pattern = options_.patterns[i].c_str();
    if (fnmatch(pattern, facts.stored.c_str(), FNM_CASEFOLD) == 0 ||
        (options_.utf8 && fnmatch(pattern, facts.decoded.c_str(), FNM_CASEFOLD) == 0)) {
      // The loop goes on after a match, so every pattern that fits is credited. Stopping at the
      // first would make warnMissing() report an overlapping pattern as not found.
      if (count) ++patternHits_[i];
      any = true;
    }
  }
  return any;
}

std::string Run::logName(const EntryFacts& facts) {
  // A UTF-8 name's byte count is not its width on screen, so the column count from the decoder is
  // used; the stored name is padded by its bytes.
  if (options_.utf8) return padded(shown(facts.decoded, console_.terminal()), facts.decodedColumns, 12);
  return padded(shown(facts.stored, console_.terminal()), facts.stored.size(), 12);
}

std::string Run::warnName(const EntryFacts& facts) const {
  return options_.utf8 ? quoted(facts.decoded, true) : quoted(facts.stored, false);
}

// A preview passes only names and directory entries: it reads no file, begins no disk and counts
// no pattern hits.
void Run::walk(Handler& handler, bool preview) {
  bool decode = options_.utf8 || options_.mode == Mode::kJson;
  int32_t count = reader_.getDiskCount();
  for (int32_t disk = 0; disk < count; ++disk) {
    if (!diskSelected(disk)) continue;
    reader_.selectDisk(disk);
    d88::Volume volume(reader_);
    DiskFacts diskFacts;
    if (!preview) {
      diskFacts.index = disk;
      diskFacts.name = reader_.getDiskName();
      diskFacts.mediaType = reader_.getMediaType();
      diskFacts.writeProtected = reader_.getWriteProtect() == 0x10;
      diskFacts.directoryBytes = volume.getDirectoryBytes();
      diskFacts.entryCount = volume.getEntryCount();
      handler.beginDisk(diskFacts);
    }
    for (int32_t slot = 0; slot < volume.getEntryCount(); ++slot) {
      d88::DirEntry entry;
      // A slot that yields no entry is skipped, so slot numbers and the entries handled need not
      // run in step.
      if (!volume.getEntry(slot, entry)) continue;
      EntryFacts facts;
      facts.disk = disk;
      // This points at a local of the loop, so a handler must not keep it after its call returns.
      facts.entry = &entry;
      facts.stored = entry.name.data();
      if (decode) facts.decoded = decoder_.decode(facts.stored, &facts.decodedColumns);
      if (preview) {
        if (entrySelected(facts, false)) handler.preview(facts);
        continue;
      }
      if (!entrySelected(facts, true)) continue;
      // All files share this one buffer and the next read overwrites it, so a handler that needs
      // the bytes later has to copy them.
      facts.readable = volume.readFile(entry, fileBuffer_.get());
      facts.bytes = fileBuffer_.get();
      handler.entry(facts);
    }
  }
}

// Call it after the full walk: before that, every pattern still has zero hits and would be
// reported.
void Run::warnMissing() {
  int32_t count = reader_.getDiskCount();
  if (options_.disks) {
    for (const DiskRange& range : *options_.disks) {
      // Only the part of the range beyond the image is named: with 2 disks, a range of 1 to 4 is
      // reported as 2 to 4.
      if (range.last >= count) console_.warn(report::noSuchDisks(std::max(range.first, count), range.last, count));
    }
  }
  for (size_t i = 0; i < options_.patterns.size(); ++i) {
    if (patternHits_[i] == 0) console_.warn(report::notFound(options_.patterns[i]));
  }
  if (reader_.isIndexCut()) {
    int64_t end = reader_.getIndexEnd();
    console_.warn(report::imageGoesOn(count - 1, end, reader_.getImageSize() - end));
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
  // An empty directory means the current one. The descriptor belongs to the caller, who closes it.
  int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) report::cannotMakeFolder(directory.empty() ? "." : directory, errno);
  return fd;
}

// Why the image cannot be opened, as the system words it.
int openError(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  // Tested before the open, because a directory can be opened for reading and would otherwise seem
  // to have no error.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  // The path opens after all, so there is no system reason; cannotOpen() words 0 as not being a
  // regular file.
  return 0;
}

}  // namespace

int Run::execute() {
  if (!reader_.open(options_.image.c_str())) {
    report::cannotOpen(options_.image.c_str(), options_.utf8 ? openError(options_.image.c_str()) : 0,
                       options_.utf8);
    return 1;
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
    // run() hands these modes to runEdit() before it builds a Run.
    case Mode::kDelete: return 1;  // runEdit's
  }
  // The preview has to be complete before the first real entry is handled, hence two whole walks.
  if (handler->wantsPreview()) walk(*handler, true);
  walk(*handler, false);
  handler->finish();
  // The handler goes before the folder is closed, since an extracting handler was given that
  // descriptor.
  handler.reset();
  if (outDir >= 0) close(outDir);
  warnMissing();
  return console_.finish(options_.mode);
}

}  // namespace tool

int run(int argc, char** argv) { return run(argc, argv, true); }

int run(int argc, char** argv, bool trackIndex) {
  // A write that fails is reported and the run goes on: neither a file-size
  // limit nor a reader that went away may kill it.
  signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, writing to a closed pipe fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  int status = 1;
  std::optional<tool::Options> options = tool::parseOptions(argc, argv, status);
  // Without options there is nothing to run, and the status that parseOptions() left is the exit
  // status.
  if (!options) return status;
  options->trackIndex = trackIndex;
  if (tool::isEdit(options->mode)) return tool::runEdit(*options);
  tool::Run r(*options);
  return r.execute();
}
