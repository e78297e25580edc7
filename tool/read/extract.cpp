// Extraction and its dry run, --test, on one path: the log line of each
// selected entry, the warnings about reading and naming, and (unless
// testing) the file, handed to the writers. Everything is worded and
// printed here, on the walk's thread, as each result comes back in entry
// order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "output/pool.h"
#include "output/writer.h"
#include "read/disk_line.h"
#include "read/modes.h"
#include "report/charset.h"
#include "report/guidance.h"
#include "report/read.h"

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

// What is done with a name that exists already.
Existing existing(const Options& options) {
  if (options.noClobber) return Existing::kKeep;
  return options.unlinkFirst ? Existing::kReplace : Existing::kReplaceChanged;
}

FileId imageIdentity(Reading& run) {
  dev_t device;
  ino_t inode;
  if (run.reader().getImageIdentity(device, inode)) return {device, inode, true};
  return {};
}

// One entry's output, or a warning of its own, waiting for its turn: for
// an entry whose file is being written, until the writers give its result
// back.
struct Pending {
  bool entry = false;   // an entry's log line and outcome; else only notes
  bool job = false;     // its file is with the writers
  std::vector<std::string> notes;  // warnings, after the log line
  std::vector<std::string> remarks;  // notes, which change no status, before them
  std::string logName;
  int32_t disk = 0;
  int32_t track = 0;
  int32_t r = 0;
  int32_t size = 0;
  int32_t readable = 0;
  bool unwritable = false;  // no file can be made for it
  std::string shownName;
  std::string key;  // the file's name, with its folder under -D
};

class Extract : public Handler {
 public:
  Extract(Reading& run, bool test, int outDir)
      : run_(run),
        options_(run.options()),
        test_(test),
        outDir_(outDir),
        plan_(test ? WriterPlan{} : writerPlan(options_.jobs)),
        pool_(plan_.threads, plan_.filesFirst, existing(options_), test ? FileId{} : imageIdentity(run)),
        watchNames_(!test && !options_.utf8 && report::utf8Locale()) {}
  ~Extract() override {
    settleAll();
    closeFolder();
  }

  void beginDisk(const DiskFacts& disk) override {
    // The files of the disk before are written into its folder, which
    // closes here.
    if (folderFd_ >= 0) settleAll();
    closeFolder();
    sayStartsInCut();
    disk_ = disk.index;
    folderError_ = 0;
    folderReported_ = false;
    if (std::string warning = diskWarning(disk); !warning.empty()) say(std::move(warning));
    findings_.clear();
    seen_.clear();
    if (test_ && disk.thisVolume()) {
      std::unique_ptr<d88::SectorMap> map = sectorMap(run_, disk);
      tracks_ = map->tracks();
      findings_ = d88::checkVolume(disk.volume->directory(), *map);
      const d88::DiskFinding& found = run_.recognition().findings[static_cast<size_t>(disk.index)];
      tracksCut_ = found.lostTracks() ? found.tracksLost : 0;
    }
  }

  void entry(const EntryFacts& facts) override;
  void finish() override {
    sayStartsInCut();
    settleAll();
    // A note, not a warning: written without counting, so the status stays.
    if (namesNotUtf8_) run_.console().sum(report::namesNotUtf8());
  }

 private:
  std::string fileName(const EntryFacts& facts) {
    return options_.utf8 ? run_.decoder().fileName(facts.stored) : fileNameOf(facts.stored);
  }
  std::string key(int32_t disk, const std::string& name) const {
    return options_.diskFolders ? std::to_string(disk) + "/" + name : name;
  }
  int folder();
  // The steps of an entry: its log line and the warning of a file cut
  // short; the name of its file, or why it has none; the folder it goes
  // to, or why it cannot; the file handed to the writers.
  Pending logged(const EntryFacts& facts);
  std::string fileNameOr(const EntryFacts& facts, Pending& p);
  int folderOr(Pending& p);
  void handOver(Pending p, const EntryFacts& facts, int dir, const std::string& name);
  // Waits for its turn among the files' output.
  void queue(Pending p) {
    pending_.push_back(std::move(p));
    settle(false);
  }
  void closeFolder() {
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
  }
  // A warning of its own, in its place among the files' output.
  void say(std::string warning) {
    Pending p;
    p.notes.push_back(std::move(warning));
    queue(std::move(p));
  }
  // Words and prints what is waiting, in order, as far as results are
  // back; with wait, also the first one whose result is not back yet.
  void settle(bool wait);
  void settleAll() {
    while (!pending_.empty()) settle(true);
  }
  void print(Pending& p, const WriteJob* job);
  // The check's findings about the entry, as warnings after its line.
  void faults(const EntryFacts& facts, std::vector<std::string>& notes);
  // -t: the files of the disk that start in the tracks that the image's
  // end cut off, said once after its files, in place of a warning each
  // that it starts past the disk and that none of its bytes was read.
  void sayStartsInCut() {
    if (!startsInCut_.empty()) say(report::startsInCut(disk_, tracks_, startsInCut_));
    startsInCut_.clear();
  }

  Reading& run_;
  const Options& options_;
  bool test_;
  int outDir_;
  int32_t disk_ = 0;
  int folderFd_ = -1;
  int folderError_ = 0;
  bool folderReported_ = false;

  WriterPlan plan_;
  WriterPool pool_;
  // In a UTF-8 locale without -u, whether a file was given a name that is
  // not UTF-8, which the user's terminal shows garbled.
  bool watchNames_;
  bool namesNotUtf8_ = false;
  std::deque<Pending> pending_;
  std::map<std::string, int> inFlight_;    // names whose file is with the writers
  std::map<std::string, int32_t> written_; // every name written, with the disk of its latest file
  std::vector<d88::Finding> findings_;     // -t: the check of the current disk
  std::set<int32_t> seen_;                 // its slots selected so far
  int32_t tracks_ = 0;
  int32_t tracksCut_ = 0;                  // the tracks of its table that the image's end cut off
  std::vector<std::string> startsInCut_;   // the files that start in them, as warnings name them
};

void Extract::faults(const EntryFacts& facts, std::vector<std::string>& notes) {
  int32_t slot = facts.entry->slot;
  seen_.insert(slot);
  auto inWarning = [this](const std::string& stored) {
    return options_.utf8 ? quoted(run_.decoder().decode(stored), true) : quoted(stored, false);
  };
  for (const d88::Finding& f : findings_) {
    // A pair is told at the first of its two entries that is selected.
    bool first = f.slot == slot;
    if (!first && !(f.other == slot && seen_.count(f.slot) == 0)) continue;
    ++run_.tally().faults;
    // Where the image's cut took the start of a file, the cut is the one
    // cause of them all.
    if (f.kind == d88::Finding::Kind::kStartsPastDisk && tracksCut_ > 0 && !f.sectors.empty() &&
        d88::sectorAddress(f.sectors.front()).track < tracks_ + tracksCut_) {
      startsInCut_.push_back(run_.warnName(facts));
      // Which also says that none of its bytes could be read.
      std::erase(notes, report::shortFile(facts.disk, run_.warnName(facts), 0, facts.entry->fileSize));
      continue;
    }
    d88::Finding told = f;
    if (!first) {
      told.other = f.slot;
      told.text = f.name;
    }
    report::FaultContext context{inWarning(told.text), facts.entry->fileSize, tracks_};
    notes.push_back(report::volumeFault(facts.disk, run_.warnName(facts), told, context));
  }
}

// The folder of the current disk's files: the output folder, or with -D
// diskNN inside it, made on the disk's first file. A link of that name is
// not followed. -1 when it cannot be had; folderError_ then says why.
int Extract::folder() {
  if (!options_.diskFolders) return outDir_;
  if (folderFd_ >= 0 || folderError_ != 0) return folderFd_;
  std::string name = diskFolderName(disk_);
  if (mkdirat(outDir_, name.c_str(), 0777) != 0 && errno != EEXIST) {
    folderError_ = errno;
  } else if ((folderFd_ = openat(outDir_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    folderError_ = errno == ELOOP ? ENOTDIR : errno;
  }
  return folderFd_;
}

void Extract::settle(bool wait) {
  while (!pending_.empty()) {
    Pending& p = pending_.front();
    if (p.job) {
      if (!wait && !pool_.frontDone()) return;
      // Woken once for half the ring rather than for every file.
      print(p, &pool_.front(wait ? pool_.capacity() / 2 : 1));
      pool_.pop();
      auto flying = inFlight_.find(p.key);
      if (--flying->second == 0) inFlight_.erase(flying);
      wait = false;
    } else {
      print(p, nullptr);
    }
    pending_.pop_front();
  }
}

void Extract::print(Pending& p, const WriteJob* job) {
  Console& console = run_.console();
  if (!p.entry) {
    for (const std::string& note : p.notes) console.warn(note);
    return;
  }
  report::Logged how = test_ ? report::Logged::kTested : report::Logged::kWritten;
  std::string after;
  bool written = !p.unwritable;
  if (job != nullptr) {
    Written what = job->result.what;
    if (what == Written::kKept) how = report::Logged::kKept;
    after = outcome(job->result, p.disk, p.shownName);
    // A file left as it was, holding the very bytes, is written as much
    // as a new one.
    written = what == Written::kNew || what == Written::kReplaced || what == Written::kUnchanged;
    // A name written before in the run: the later file replaces the
    // earlier, which is worth a word when the bytes differ. The writer
    // compared them with the file there, which the earlier one made or
    // left: replaced means they differ.
    if (written) {
      auto [earlier, first] = written_.try_emplace(p.key, p.disk);
      if (!first) {
        if (what == Written::kReplaced) after += report::replacesEarlier(p.disk, p.shownName, earlier->second);
        earlier->second = p.disk;
      }
    }
  }
  if (!options_.quiet) console.out(report::logLine(how, p.logName, p.track, p.r, p.size, p.readable));
  for (const std::string& remark : p.remarks) console.note(remark);
  for (const std::string& note : p.notes) console.warn(note);
  if (!after.empty()) console.warn(after);
  // A kept file is no loss, nor an entry of no bytes that has no name.
  if (how == report::Logged::kKept || (p.unwritable && p.size == 0)) return;
  if (!written) {
    ++run_.tally().notWritten;
  } else {
    run_.countHandedOn(p.readable, p.size);
  }
}

Pending Extract::logged(const EntryFacts& facts) {
  const d88::DirEntry& entry = *facts.entry;
  Pending p;
  p.entry = true;
  d88::SectorAddress start = entry.start();
  // Under -D the log shows the path written: diskNN/ and the name, whose
  // 12 columns keep the columns after it in line.
  if (!options_.quiet) {
    p.logName = (options_.diskFolders && !test_ ? diskFolderName(facts.disk) + "/" : "") + run_.logName(facts);
  }
  p.disk = facts.disk;
  p.track = start.track;
  p.r = start.r;
  p.size = entry.fileSize;
  p.readable = facts.readable;
  p.shownName = run_.warnName(facts);
  if (!facts.holes.empty()) {
    p.notes.push_back(report::filledFile(facts.disk, p.shownName, facts.holes, entry.fileSize));
  } else if (facts.readable < entry.fileSize) {
    p.notes.push_back(report::shortFile(facts.disk, p.shownName, facts.readable, entry.fileSize));
  }
  if (facts.textFault >= 0) p.notes.push_back(report::textNotShiftJis(facts.disk, p.shownName, facts.textFault));
  if (facts.notText >= 0) p.remarks.push_back(report::notText(facts.disk, p.shownName, facts.notText, facts.bytes));
  return p;
}

std::string Extract::fileNameOr(const EntryFacts& facts, Pending& p) {
  // A blank name cannot be created: said when the entry has bytes to lose.
  std::string name = facts.stored.empty() ? std::string() : fileName(facts);
  if (name.empty() && p.size > 0) p.notes.push_back(report::blankName(facts.disk, p.size));
  if (name == "." || name == "..") p.notes.push_back(report::reservedName(facts.disk, p.shownName));
  p.unwritable = name.empty() || name == "." || name == "..";
  return name;
}

int Extract::folderOr(Pending& p) {
  int dir = folder();
  if (dir >= 0) return dir;
  // Said once, at the disk's first file: none of them is written.
  if (!folderReported_) {
    p.notes.push_back(report::diskFolderFailed(disk_, diskFolderName(disk_), folderError_));
    folderReported_ = true;
  }
  p.unwritable = true;
  return dir;
}

void Extract::handOver(Pending p, const EntryFacts& facts, int dir, const std::string& name) {
  // The earlier file of a name is written, and its result taken back,
  // before the later one is handed over; and a slot must be free.
  p.key = key(facts.disk, name);
  while (inFlight_.count(p.key) != 0 || pool_.full()) settle(true);
  ++inFlight_[p.key];
  p.job = true;
  WriteJob& job = pool_.next();
  job.dir = dir;
  job.name = name;
  job.repeat = written_.count(p.key) != 0;
  // Only the bytes read are written, never what an earlier file left in
  // the buffer; a file written here and now is written from it, one for
  // the writers from a copy.
  if (pool_.writesHere()) {
    job.lent = facts.bytes;
    job.lentSize = facts.length;
  } else {
    job.bytes.assign(facts.bytes, facts.bytes + facts.length);
  }
  pending_.push_back(std::move(p));
  pool_.submit();
  settle(false);
}

void Extract::entry(const EntryFacts& facts) {
  Pending p = logged(facts);
  std::string name = fileNameOr(facts, p);
  if (watchNames_ && !p.unwritable && !report::isUtf8(name)) namesNotUtf8_ = true;
  if (test_) faults(facts, p.notes);
  int dir = p.unwritable || test_ ? -1 : folderOr(p);
  if (dir < 0) return queue(std::move(p));
  handOver(std::move(p), facts, dir, name);
}

}  // namespace

std::unique_ptr<Handler> makeExtract(Reading& run, bool test, int outDir) {
  return std::make_unique<Extract>(run, test, outDir);
}

}  // namespace tool
