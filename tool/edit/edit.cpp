// The editing modes (--create, --append, --delete, and the edits of a
// disk as a whole: --rename, --label, --protect, --unprotect, --compact):
// one disk of an image edited in place, all or nothing. The operations
// (operations.h, disk_edits.h) make the edits on the
// volume editor's view of the disk; only when every one of them is
// accepted does the image transaction write the image, whole, under a
// temporary name beside it and rename it over it. This front end words
// every result and prints it.
#include "edit/edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <d88reader/image_transaction.h>
#include <d88reader/path_name.h>
#include <d88reader/shift_jis.h>

#include "edit/disk_edits.h"
#include "edit/operations.h"
#include "cli/table.h"
#include "report/console.h"
#include "report/guidance.h"
#include "names/names.h"
#include "report/edit.h"

namespace tool {

namespace {

// The folder a new image is written into, as a message names it: as the
// image was given, unless the image is a link and the file it names lies
// elsewhere.
std::string folderShown(const std::string& image, const std::string& destination) {
  struct stat st;
  bool link = lstat(image.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return d88::folderOf(link ? destination : image);
}

// The name fields as the listing shows them.
std::string storedName(const d88::PackedName& packed) { return d88::showName(packed).data(); }

report::Logged logged(Made::How how) {
  if (how == Made::kAdded) return report::Logged::kAdded;
  if (how == Made::kKept) return report::Logged::kKept;
  return how == Made::kReplaced ? report::Logged::kReplaced : report::Logged::kDeleted;
}

// The edits of a whole disk, by mode; the others add or delete files.
bool diskEdit(Mode mode, DiskEdit::Kind& kind) {
  switch (mode) {
    case Mode::kRename: kind = DiskEdit::kRename; return true;
    case Mode::kLabel: kind = DiskEdit::kLabel; return true;
    case Mode::kProtect: kind = DiskEdit::kProtect; return true;
    case Mode::kUnprotect: kind = DiskEdit::kUnprotect; return true;
    case Mode::kCompact: kind = DiskEdit::kCompact; return true;
    default: return false;
  }
}

class Edit {
 public:
  explicit Edit(const Options& options) : o_(options), console_(report::warningPrefix(options.image)) {}
  int create();
  int editImage();

 private:
  bool edit(d88::VolumeEditor& editor, int32_t disk);
  int saved(const d88::SaveResult& s, const std::string& destination, const std::string& outside);
  int refuse(const std::string& what) {
    console_.warn(report::refused(what));
    return 1;
  }
  int refuse(const Refusal& r);
  std::string shownName(const d88::PackedName& packed);
  std::string logOf(const Made& m, int32_t disk);
  std::string warnName(const d88::PackedName& packed);
  bool printLog() { return writeFlushed(o_.quiet ? "" : log_); }
  int logStatus(bool written) {
    if (written) return 0;
    console_.warn(report::editLogNotWritten(o_.dryRun));
    return 2;
  }

  const Options& o_;
  Console console_;
  Decoder decoder_;
  std::string log_;
  std::string made_;  // a notice for once the edit is made
  bool changes_ = false;  // an edit changes the disk: not only files kept
  d88::DiskFinding found_;  // what the recognition found of the disk edited
};

int Edit::refuse(const Refusal& r) {
  switch (r.problem) {
    case Refusal::kNone: return 0;
    case Refusal::kVolume: {
      // A file's rule names the file as stored; a name's, the name given.
      bool ofFile = !r.volume.ofName() && !r.volume.ofDisk();
      std::string shown = ofFile ? warnName(r.name) : quoted(r.given, o_.utf8);
      // A file too large is told its size (read up to the limit, so the
      // host's), or the growth under -a that makes it so.
      d88::VolumeRefusal volume = r.volume;
      bool grew = volume.rule == d88::VolumeRefusal::kTooLarge && r.diskSize > volume.limit && r.hostSize >= 0 &&
                  r.hostSize <= volume.limit;
      if (volume.rule == d88::VolumeRefusal::kTooLarge && !grew) volume.size = r.hostSize;
      if (grew) volume.size = r.diskSize;
      std::string why = grew ? report::grewTooLarge(volume, shown, r.hostSize) : report::volumeRefused(volume, shown);
      if (!r.suggestion.empty()) why = why.substr(0, why.size() - 1) + report::nameToTry(quoted(r.suggestion, o_.utf8));
      // The room that the end of the file cut off is the cause.
      if (r.volume.rule == d88::VolumeRefusal::kNoRoom && found_.lostTracks()) {
        why = why.substr(0, why.size() - 1) + report::roomCutOff(found_.tracksLost);
      }
      // More FILEs given: how many fit, and which did not.
      if (r.left.size() > 1 || r.fit > 0) {
        std::vector<std::string> left;
        for (const d88::PackedName& name : r.left) left.push_back(warnName(name));
        why = why.substr(0, why.size() - 1) + report::filesThatFit(r.fit, left);
      }
      return refuse(why);
    }
    case Refusal::kNoShiftJis: return refuse(report::noShiftJis(quoted(r.given, o_.utf8)));
    case Refusal::kEditRefused: return refuse(report::editRefused(r.disk, warnName(r.name), r.status, 0, 0));
    case Refusal::kHostFileUnreadable: return refuse(report::hostFileUnreadable(r.given, r.error));
    case Refusal::kNotARegularFile: return refuse(report::notARegularFile(r.given, r.fileMode));
    case Refusal::kGivenTwice: return refuse(report::givenTwice(warnName(r.name), r.given, r.other));
    case Refusal::kOneDiskOnly: return refuse(report::oneDiskOnly());
    case Refusal::kNoSuchDisk: return refuse(report::noSuchDisks(r.disk, r.disk, r.count));
    case Refusal::kChooseDisk: return refuse(report::chooseDisk(r.count));
    case Refusal::kNotD88: return refuse(report::notD88(r.fault));
    case Refusal::kNotOnDisk: return refuse(report::notOnDisk(r.disk, quoted(r.given, o_.utf8)));
    case Refusal::kStdinUnnamed: return refuse(report::standardInputUnnamed());
    case Refusal::kTextHoldsEnd: return refuse(report::textHoldsEnd(r.given, r.at));
    case Refusal::kTextNoShiftJis: return refuse(report::textNoShiftJis(r.given, r.at));
    case Refusal::kRenamePairs: return refuse(report::renamePairs(quoted(r.given, o_.utf8)));
    case Refusal::kRenameMany: return refuse(report::renameMany(r.disk, quoted(r.given, o_.utf8), r.count));
    case Refusal::kTakesNoOperands:
      return refuse(report::takesNoOperands(std::string("--") + modeRow(o_.mode).option, quoted(r.given, o_.utf8)));
    case Refusal::kDiskNameTooLong: return refuse(report::diskNameTooLong(quoted(r.given, o_.utf8)));
    case Refusal::kRenameTaken: return refuse(report::renameTaken(r.disk, warnName(r.name)));
    case Refusal::kStdinTwice: return refuse(report::standardInputTwice(r.given, r.other));
    case Refusal::kNoHostFile: return refuse(report::noHostFile(quoted(r.given, false)));
    case Refusal::kRenameHeldTwice: return refuse(report::renameHeldTwice(r.disk, warnName(r.name), r.slots));
  }
  return 1;
}

std::string Edit::shownName(const d88::PackedName& packed) {
  std::string stored = storedName(packed);
  if (!o_.utf8) return padded(shown(stored, console_.terminal()), stored.size(), 12);
  size_t columns = 0;
  std::string decoded = decoder_.decode(stored, &columns);
  return padded(shown(decoded, console_.terminal()), columns, 12);
}

std::string Edit::warnName(const d88::PackedName& packed) {
  std::string stored = storedName(packed);
  return o_.utf8 ? quoted(decoder_.decode(stored), true) : quoted(stored, false);
}

std::string Edit::logOf(const Made& m, int32_t disk) {
  d88::SectorAddress start = d88::sectorAddress(m.result.startSector);
  switch (m.how) {
    case Made::kRenamed: {
      std::string to = shownName(m.newName);
      return report::renameLine(shownName(m.name), to.erase(to.find_last_not_of(' ') + 1));
    }
    case Made::kMoved: {
      d88::SectorAddress from = d88::sectorAddress(m.from);
      return report::moveLine(shownName(m.name), start.track, start.r, m.result.size, from.track, from.r);
    }
    case Made::kCompacted: return report::compactedLine(disk, m.freeSectors, m.largestRun);
    case Made::kLabelled: return report::labelLine(disk, o_.utf8 ? decoder_.decode(m.label) : quoted(m.label, false));
    case Made::kProtected:
    case Made::kUnprotected: return report::protectLine(disk, m.how == Made::kProtected);
    default:
      return report::logLine(logged(m.how), shownName(m.name), start.track, start.r, m.result.size, m.result.size);
  }
}

// Makes every edit of the command line on the editor's view and logs each;
// false after the first refusal, which is said.
bool Edit::edit(d88::VolumeEditor& editor, int32_t disk) {
  std::vector<Made> made;
  DiskEdit::Kind kind;
  Refusal r = diskEdit(o_.mode, kind)
                  ? makeDiskEdit(editor, disk, {kind, o_.utf8, o_.operands, o_.diskName}, decoder_, made)
                  : makeEdits(editor, disk, {o_.mode == Mode::kDelete, o_.utf8, !o_.noClobber, o_.operands, o_.text},
                              decoder_, made);
  for (const Made& m : made) {
    log_ += logOf(m, disk);
    changes_ = changes_ || m.how != Made::kKept;
  }
  if (!r) return true;
  refuse(r);
  return false;
}

// Says what became of the save of the destination; outside names the -o
// file in messages, and is empty for the image itself. A dry run makes
// every check of the save up to the rename, writing none of the image's
// bytes; the log is printed once the rename (or, for a dry run, the last
// check) has succeeded.
int Edit::saved(const d88::SaveResult& s, const std::string& destination, const std::string& outside) {
  switch (s.status) {
    case d88::SaveResult::kNotWritable: return refuse(report::notWritable(outside, s.mode));
    case d88::SaveResult::kOtherLinks: return refuse(report::otherLinks(outside, s.otherLinks));
    default: break;
  }
  // With --force, the other links keep the old bytes.
  if (s.otherLinks > 0) console_.warn(report::otherLinksKeepOldBytes(outside, s.otherLinks));
  // Also when the destination turned up after they were looked for (and
  // the stale ones removed): kExists at the rename.
  for (const d88::Leftover& l : s.leftovers) {
    console_.warn(report::leftover(d88::folderOf(destination) + "/" + l.name, l.stale, l.removed));
  }
  switch (s.status) {
    case d88::SaveResult::kExists: return refuse(report::destinationExists(outside));
    case d88::SaveResult::kLost: return refuse(report::metadataLost(outside, s.metadata, s.lost));
    case d88::SaveResult::kFolder: {
      std::string folder = outside.empty() ? folderShown(o_.image, destination) : d88::folderOf(outside);
      return refuse(report::folderCannotTake(folder, s.error));
    }
    case d88::SaveResult::kFailed: return refuse(report::cannotWriteImage(outside, s.error));
    default: break;
  }
  if (!made_.empty()) console_.warn(made_);
  // A log that cannot be written is said once the edit is done (or not
  // done, for a dry run): the image is as the status says either way.
  bool written = printLog();
  if (o_.dryRun) written = writeFlushed(report::dryRunLine()) && written;
  return logStatus(written);
}

int Edit::create() {
  std::string name = o_.diskName;
  if (o_.utf8 && !d88::shiftJisOf(o_.diskName, name)) return refuse(report::noShiftJis(o_.diskName));
  if (name.size() > d88::kDiskNameSize) return refuse(report::diskNameTooLong(quoted(o_.diskName, o_.utf8)));
  d88::ImageTransaction image;
  if (int error = image.openNew(d88::makeBlankDisk(blankDisk(name, o_.media2dd, o_.fill))); error != 0) {
    return refuse(report::blankDiskFailed(error));
  }
  if (d88::VolumeRefusal r = image.openDisk(0)) return refuse(report::volumeRefused(r, {}));
  if (!edit(*image.editor(), 0)) return 1;
  log_.insert(0, report::createdLine(o_.image));
  // An existing image is replaced as an edit replaces it: through a link,
  // keeping what the file is.
  std::string destination = d88::resolvedPath(o_.image);
  return saved(image.saveAs(destination, o_.force, {o_.force, o_.dryRun}), destination, {});
}

int Edit::editImage() {
  DiskEdit::Kind kind = DiskEdit::kRename;
  bool ofDisk = diskEdit(o_.mode, kind);
  if (o_.operands.empty() && kind == DiskEdit::kRename) {
    return refuse(ofDisk ? report::nothingToRename() : report::nothingToEdit(o_.mode == Mode::kDelete));
  }
  // The file a link names is the one replaced; the lock is on it. An image
  // that cannot be opened is said as by every other mode.
  d88::ImageTransaction image;
  // Said once, on standard error: the waiting does not end the edit.
  auto waiting = [this] { printError(report::waitingForEdit(o_.image)); };
  if (int error = image.open(o_.image, waiting); error != 0) {
    printError(report::cannotOpen(o_.image.c_str(), error == EINVAL ? 0 : error, o_.utf8));
    return 1;
  }
  int32_t disk = 0;
  // Write protection is what --protect and --unprotect set.
  bool protection = ofDisk && (kind == DiskEdit::kProtect || kind == DiskEdit::kUnprotect);
  if (Refusal r = openDisk(image, o_.disks, o_.force || protection, disk)) return refuse(r);
  found_ = image.recognition().findings[static_cast<size_t>(disk)];
  d88::VolumeEditor& editor = *image.editor();
  if (!edit(editor, disk)) return 1;
  // Every FILE kept (-n): the image stays as it is, unwritten.
  if (!changes_) {
    bool written = printLog();
    if (o_.dryRun) written = writeFlushed(report::dryRunLine()) && written;
    return logStatus(written);
  }
  // The directory's records are written in their data; flags they carry
  // stay, and are said once the edit is made.
  if (!report::directoryFlags(editor.map()).empty()) made_ = report::directoryFlagsKept(disk, editor.map(), o_.dryRun);
  // The copy is of the file locked, never of whatever the path names now.
  d88::SaveMode mode{o_.force, o_.dryRun};
  if (!o_.output.empty()) return saved(image.saveAs(o_.output, o_.force, mode), o_.output, o_.output);
  return saved(image.save(mode), image.path(), {});
}

}  // namespace

int runEdit(const Options& options) {
  Edit edit(options);
  return options.mode == Mode::kCreate ? edit.create() : edit.editImage();
}

}  // namespace tool
