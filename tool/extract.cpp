// Extraction and its dry run, --test: the log line of each selected entry,
// the warnings about reading, and (unless testing) the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "digest.h"
#include "sink.h"
#include "report.h"
#include "walk.h"
#include "writer.h"

namespace tool {

namespace {

// What became of a file, as a warning; empty when nothing is worth saying.
std::string outcome(const WriteResult& result, int32_t disk, const std::string& name) {
  switch (result.what) {
    case Written::kNew:
    case Written::kReplaced:
    case Written::kUnchanged:
    case Written::kKept: return {};
    case Written::kImage: return report::wouldOverwriteImage(disk, name);
    case Written::kFolder: return report::folderInTheWay(disk, name);
    case Written::kCreateFailed: return report::cannotCreate(disk, name, result.error);
    case Written::kNewFailed: return report::cannotWriteNew(disk, name, result.error);
    case Written::kReplaceFailed: return report::cannotReplace(disk, name, result.error);
  }
  return {};
}

class Extract : public Handler {
 public:
  Extract(Run& run, bool test, int outDir)
      : run_(run),
        options_(run.options()),
        test_(test),
        outDir_(outDir),
        existing_(options_.noClobber     ? Existing::kKeep
                  : options_.unlinkFirst ? Existing::kReplace
                                         : Existing::kReplaceChanged) {
    if (!test) {
      dev_t device;
      ino_t inode;
      if (run.reader().getImageIdentity(device, inode)) image_ = {device, inode, true};
    }
  }
  ~Extract() override {
    if (sink_) sink_->drain();
    closeFolder();
  }

  bool wantsPreview() const override { return !test_; }
  void preview(const EntryFacts& facts) override {
    if (facts.stored.empty()) return;
    ++uses_[key(facts.disk, fileName(facts))];
    ++files_;
  }

  void beginDisk(const DiskFacts& disk) override {
    if (folderFd_ >= 0) sink().drain();  // its files may still be being written
    closeFolder();
    disk_ = disk.index;
    folderError_ = 0;
    folderReported_ = false;
    if (disk.directoryBytes < d88::Volume::kDirectorySize) {
      say(report::shortDirectory(disk.index, disk.directoryBytes, disk.entryCount));
    }
  }

  void entry(const EntryFacts& facts) override;
  void finish() override { sink().drain(); }

 private:
  std::string fileName(const EntryFacts& facts) {
    std::string name = fileNameOf(facts.stored);
    return options_.utf8 ? run_.decoder().decode(name) : name;
  }
  std::string key(int32_t disk, const std::string& name) const {
    return options_.diskFolders ? std::to_string(disk) + "/" + name : name;
  }
  int folder();
  void closeFolder() {
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
  }
  // A warning of its own, in its place among the files' output.
  void say(std::string warning) {
    sink().next().notes.push_back(std::move(warning));
    sink().submit();
  }
  // Runs in a writer: makes the file and words what became of it.
  void perform(Job& job) {
    if (!job.write) return;
    WriteResult result = writeFile(job.dir, job.name, job.bytes.data(), job.bytes.size(), existing_, image_);
    job.result = static_cast<int>(result.what);
    job.after = outcome(result, job.disk, job.shownName);
  }
  void checkRepeat(const EntryFacts& facts, const std::string& name);

  struct Earlier {
    int32_t disk;
    Sha256 digest;
  };

  // The writers start at the first disk, once the preview has counted the
  // files to write.
  Sink& sink() {
    if (!sink_) {
      sink_.emplace(run_.console(), test_ ? 1 : writerThreads(options_, files_), [this](Job& job) { perform(job); });
    }
    return *sink_;
  }

  Run& run_;
  const Options& options_;
  bool test_;
  int outDir_;
  Existing existing_;
  int64_t files_ = 0;  // selected entries with a name, from the preview
  FileId image_;
  int32_t disk_ = 0;
  int folderFd_ = -1;
  int folderError_ = 0;
  bool folderReported_ = false;
  std::map<std::string, int> uses_;        // selected entries of each file name
  std::map<std::string, Earlier> written_; // of the names used more than once
  std::optional<Sink> sink_;
};

// The folder of the current disk's files: the output folder, or with -D
// diskNN inside it, made on the disk's first file. A link of that name is
// not followed. -1 when it cannot be had; folderError_ then says why.
int Extract::folder() {
  if (!options_.diskFolders) return outDir_;
  if (folderFd_ >= 0 || folderError_ != 0) return folderFd_;
  char name[16];
  std::snprintf(name, sizeof name, "disk%02d", static_cast<int>(disk_));
  if (mkdirat(outDir_, name, 0777) != 0 && errno != EEXIST) {
    folderError_ = errno;
  } else if ((folderFd_ = openat(outDir_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    folderError_ = errno == ELOOP ? ENOTDIR : errno;
  }
  return folderFd_;
}

// A name given to more than one selected entry: the later file replaces the
// earlier, which is worth a word when its bytes differ.
void Extract::checkRepeat(const EntryFacts& facts, const std::string& name) {
  Sha256 digest = sha256(facts.bytes, static_cast<size_t>(facts.readable));
  auto [earlier, first] = written_.try_emplace(key(facts.disk, name), Earlier{facts.disk, digest});
  if (first) return;
  if (earlier->second.digest != digest) {
    say(report::replacesEarlier(facts.disk, run_.warnName(facts), earlier->second.disk));
  }
  earlier->second = {facts.disk, digest};
}

void Extract::entry(const EntryFacts& facts) {
  const d88::DirEntry& entry = *facts.entry;
  Job& job = sink().next();
  if (!options_.quiet) {
    d88::SectorAddress start = entry.start();
    char place[64];
    std::snprintf(place, sizeof place, "  trk = %02x sec = %02x size = %5d\n", static_cast<unsigned>(start.track),
                  static_cast<unsigned>(start.r), static_cast<int>(entry.fileSize));
    job.line = "cutting ... " + run_.logName(facts) + place;
  }
  job.disk = facts.disk;
  job.shownName = run_.warnName(facts);
  std::string shortNote;
  if (facts.readable < entry.fileSize) shortNote = report::shortFile(facts.disk, job.shownName, facts.readable, entry.fileSize);
  if (test_) {
    if (!shortNote.empty()) job.notes.push_back(shortNote);
    sink().submit();
    return;
  }

  // An empty name cannot be created; nothing is said about it.
  std::string name = facts.stored.empty() ? std::string() : fileName(facts);
  if (name == "." || name == "..") job.notes.push_back(report::reservedName(facts.disk, job.shownName));
  if (name.empty() || name == "." || name == "..") {
    sink().submit();
    return;
  }
  // Only the bytes read are written, never what an earlier file left in
  // the buffer.
  if (!shortNote.empty()) job.notes.push_back(shortNote);
  int dir = folder();
  if (dir < 0) {
    // Said once, at the disk's first file: none of them is written.
    if (!folderReported_) {
      char folderName[16];
      std::snprintf(folderName, sizeof folderName, "disk%02d", static_cast<int>(disk_));
      job.notes.push_back(report::diskFolderFailed(disk_, folderName, folderError_));
      folderReported_ = true;
    }
    sink().submit();
    return;
  }
  job.write = true;
  job.dir = dir;
  job.name = name;
  job.bytes.assign(facts.bytes, facts.bytes + facts.readable);
  auto uses = uses_.find(key(facts.disk, name));
  bool repeated = uses != uses_.end() && uses->second > 1;
  sink().submit();
  if (!repeated) return;
  // The earlier file of the name must be written before this one, and
  // whether this one was is known only when it is done.
  sink().drain();
  auto what = static_cast<Written>(job.result);
  if (what == Written::kNew || what == Written::kReplaced || what == Written::kUnchanged) checkRepeat(facts, name);
}

}  // namespace

std::unique_ptr<Handler> makeExtract(Run& run, bool test, int outDir) {
  return std::make_unique<Extract>(run, test, outDir);
}

}  // namespace tool
