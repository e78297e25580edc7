// Extraction and its dry run, --test: the log line of each selected entry,
// the warnings about reading, and (unless testing) the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "digest.h"
#include "report.h"
#include "walk.h"
#include "writer.h"

namespace tool {

namespace {

class Extract : public Handler {
 public:
  Extract(Run& run, bool test, int outDir) : run_(run), options_(run.options()), test_(test), outDir_(outDir) {
    if (!test) {
      dev_t device;
      ino_t inode;
      if (run.reader().getImageIdentity(device, inode)) image_ = {device, inode, true};
    }
  }
  ~Extract() override { closeFolder(); }

  bool wantsPreview() const override { return !test_; }
  void preview(const EntryFacts& facts) override {
    std::string name = fileName(facts);
    if (!name.empty()) ++uses_[key(facts.disk, name)];
  }

  void beginDisk(const DiskFacts& disk) override {
    closeFolder();
    disk_ = disk.index;
    folderFailed_ = false;
    if (disk.directoryBytes < d88::Volume::kDirectorySize) {
      run_.console().warn(report::shortDirectory(disk.index, disk.directoryBytes, disk.entryCount));
    }
  }

  void entry(const EntryFacts& facts) override;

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
  void checkRepeat(const EntryFacts& facts, const std::string& name);

  struct Earlier {
    int32_t disk;
    Sha256 digest;
  };

  Run& run_;
  const Options& options_;
  bool test_;
  int outDir_;
  FileId image_;
  int32_t disk_ = 0;
  int folderFd_ = -1;
  bool folderFailed_ = false;
  std::map<std::string, int> uses_;        // selected entries of each file name
  std::map<std::string, Earlier> written_; // of the names used more than once
};

// The folder of the current disk's files: the output folder, or with -D
// diskNN inside it, made on the disk's first file. A link of that name is
// not followed. -1 when it cannot be had (warned once a disk).
int Extract::folder() {
  if (!options_.diskFolders) return outDir_;
  if (folderFd_ >= 0 || folderFailed_) return folderFd_;
  char name[16];
  std::snprintf(name, sizeof name, "disk%02d", static_cast<int>(disk_));
  if (mkdirat(outDir_, name, 0777) != 0 && errno != EEXIST) {
    run_.console().warn(report::diskFolderFailed(disk_, name, errno));
  } else if ((folderFd_ = openat(outDir_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    run_.console().warn(report::diskFolderFailed(disk_, name, errno == ELOOP ? ENOTDIR : errno));
  }
  folderFailed_ = folderFd_ < 0;
  return folderFd_;
}

// A name given to more than one selected entry: the later file replaces the
// earlier, which is worth a word when its bytes differ.
void Extract::checkRepeat(const EntryFacts& facts, const std::string& name) {
  std::string k = key(facts.disk, name);
  auto uses = uses_.find(k);
  if (uses == uses_.end() || uses->second < 2) return;
  Sha256 digest = sha256(facts.bytes, static_cast<size_t>(facts.readable));
  auto [earlier, first] = written_.try_emplace(k, Earlier{facts.disk, digest});
  if (first) return;
  if (earlier->second.digest != digest) {
    run_.console().warn(report::replacesEarlier(facts.disk, run_.warnName(facts), earlier->second.disk));
  }
  earlier->second = {facts.disk, digest};
}

void Extract::entry(const EntryFacts& facts) {
  const d88::DirEntry& entry = *facts.entry;
  d88::SectorAddress start = entry.start();
  if (!options_.quiet) {
    char place[64];
    std::snprintf(place, sizeof place, "  trk = %02x sec = %02x size = %5d\n", static_cast<unsigned>(start.track),
                  static_cast<unsigned>(start.r), static_cast<int>(entry.fileSize));
    run_.console().out("cutting ... " + run_.logName(facts) + place);
  }
  Console& console = run_.console();
  std::string shownName = run_.warnName(facts);
  bool complete = facts.readable == entry.fileSize;
  if (test_) {
    if (!complete) console.warn(report::shortFile(facts.disk, shownName, facts.readable, entry.fileSize));
    return;
  }

  // An empty name cannot be created; nothing is said about it.
  if (facts.stored.empty()) return;
  std::string name = fileName(facts);
  if (name == "." || name == "..") {
    console.warn(report::reservedName(facts.disk, shownName));
    return;
  }
  // Only the bytes read are written, never what an earlier file left in
  // the buffer.
  if (!complete) console.warn(report::shortFile(facts.disk, shownName, facts.readable, entry.fileSize));
  int dir = folder();
  if (dir < 0) return;

  WriteResult result =
      writeFile(dir, name, facts.bytes, static_cast<size_t>(facts.readable), options_.noClobber, image_);
  switch (result.what) {
    case Written::kNew:
    case Written::kReplaced: checkRepeat(facts, name); break;
    case Written::kKept: break;
    case Written::kImage: console.warn(report::wouldOverwriteImage(facts.disk, shownName)); break;
    case Written::kFolder: console.warn(report::folderInTheWay(facts.disk, shownName)); break;
    case Written::kCreateFailed: console.warn(report::cannotCreate(facts.disk, shownName, result.error)); break;
    case Written::kNewFailed: console.warn(report::cannotWriteNew(facts.disk, shownName, result.error)); break;
    case Written::kReplaceFailed: console.warn(report::cannotReplace(facts.disk, shownName, result.error)); break;
  }
}

}  // namespace

std::unique_ptr<Handler> makeExtract(Run& run, bool test, int outDir) {
  return std::make_unique<Extract>(run, test, outDir);
}

}  // namespace tool
