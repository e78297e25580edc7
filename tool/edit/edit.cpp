// --create, --append and --delete: one disk of an image edited in place,
// all or nothing. The operations (operations.h) make the edits on the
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

#include "edit/operations.h"
#include "report/console.h"
#include "report/guidance.h"
#include "report/names.h"
#include "report/report.h"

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
  switch (how) {
    case Made::kAdded: return report::Logged::kAdded;
    case Made::kReplaced: return report::Logged::kReplaced;
    case Made::kDeleted: break;
  }
  return report::Logged::kDeleted;
}

class Edit {
 public:
  explicit Edit(const Options& options) : o_(options), console_(report::warningPrefix(options.image)) {}
  int create();
  int editImage();

 private:
  bool edit(d88::VolumeEditor& editor, int32_t disk);
  bool mayReplace(const d88::ImageMetadata& metadata, const std::string& outside);
  int write(d88::ImageTransaction& image, const std::string& destination, const std::string& outside,
            const d88::ImageMetadata& metadata, bool replace);
  int refuse(const std::string& what) {
    console_.warn(report::refused(what));
    return 1;
  }
  int refuse(const Refusal& r);
  std::string shownName(const d88::PackedName& packed);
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
};

int Edit::refuse(const Refusal& r) {
  switch (r.problem) {
    case Refusal::kNone: return 0;
    case Refusal::kNoShiftJis: return refuse(report::noShiftJis(quoted(r.given, true)));
    case Refusal::kBadName: return refuse(report::badName(quoted(r.given, true), r.nameProblem));
    case Refusal::kEditRefused:
      return refuse(report::editRefused(r.disk, warnName(r.name), r.status, r.needed, r.largestRun));
    case Refusal::kHostFileUnreadable: return refuse(report::hostFileUnreadable(r.given, r.error));
    case Refusal::kNotARegularFile: return refuse(report::notARegularFile(r.given, r.fileMode));
    case Refusal::kNotAscii: return refuse(report::notAsciiWithoutUtf8(quoted(r.given, true)));
    case Refusal::kGivenTwice: return refuse(report::givenTwice(warnName(r.name), r.given, r.other));
    case Refusal::kOneDiskOnly: return refuse(report::oneDiskOnly());
    case Refusal::kNoSuchDisk: return refuse(report::noSuchDisks(r.disk, r.disk, r.count));
    case Refusal::kChooseDisk: return refuse(report::chooseDisk(r.count));
    case Refusal::kNotD88: return refuse(report::notD88(r.fault));
    case Refusal::kNotThisVolume: return refuse(report::notThisVolume(r.disk, report::trackHolds(r.layout)));
    case Refusal::kDirectoryNotWhole: return refuse(report::directoryNotWhole(r.disk));
    case Refusal::kWriteProtected: return refuse(report::writeProtected(r.disk));
    case Refusal::kDiskDamaged: return refuse(report::findingWarning(r.disk, r.found, r.imageSize));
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

// Makes every edit of the command line on the editor's view and logs each;
// false after the first refusal, which is said.
bool Edit::edit(d88::VolumeEditor& editor, int32_t disk) {
  std::vector<Made> made;
  Refusal r = makeEdits(editor, disk, {o_.mode == Mode::kDelete, o_.utf8, !o_.noClobber, o_.operands}, decoder_,
                        made);
  for (const Made& m : made) {
    d88::SectorAddress start = d88::sectorAddress(m.result.startSector);
    log_ += report::logLine(logged(m.how), shownName(m.name), start.track, start.r, m.result.size, m.result.size);
  }
  if (!r) return true;
  refuse(r);
  return false;
}

// Refuses to replace a file that keeps something the edit would lose (its
// other hard links, a mode without write permission for this process)
// unless --force; with it, says what the other links keep.
bool Edit::mayReplace(const d88::ImageMetadata& metadata, const std::string& outside) {
  if (!metadata.taken) return true;
  if (!metadata.writable && !o_.force) return refuse(report::notWritable(outside, metadata.mode)) == 0;
  if (metadata.links <= 1) return true;
  if (!o_.force) return refuse(report::otherLinks(outside, metadata.links - 1)) == 0;
  console_.warn(report::otherLinksKeepOldBytes(outside, metadata.links - 1));
  return true;
}

// Writes the destination; outside names the -o file in messages, and is
// empty for the image itself. A dry run makes every check of the run up to
// the rename, writing none of the image's bytes; the log is printed once
// the rename (or, for a dry run, the last check) has succeeded.
int Edit::write(d88::ImageTransaction& image, const std::string& destination, const std::string& outside,
                const d88::ImageMetadata& metadata, bool replace) {
  // Said before anything is written; the rename itself never replaces a
  // file that appears meanwhile.
  if (!replace && d88::pathExists(destination)) return refuse(report::destinationExists(outside));
  if (!mayReplace(metadata, outside)) return 1;
  for (const d88::Leftover& l : image.leftovers(destination, !o_.dryRun)) {
    console_.warn(report::leftover(d88::folderOf(destination) + "/" + l.name, l.stale, l.removed));
  }
  d88::CommitResult c = image.prepare(destination, metadata, {replace, o_.force, o_.dryRun});
  if (c.status == d88::CommitResult::kDone && !o_.dryRun) c = image.commit();
  if (c.status == d88::CommitResult::kExists) return refuse(report::destinationExists(outside));
  if (c.status == d88::CommitResult::kLost) return refuse(report::metadataLost(outside, metadata, c.lost));
  if (c.status == d88::CommitResult::kFolder) {
    std::string folder = outside.empty() ? folderShown(o_.image, destination) : d88::folderOf(outside);
    return refuse(report::folderCannotTake(folder, c.error));
  }
  if (c.status == d88::CommitResult::kFailed) return refuse(report::cannotWriteImage(outside, c.error));
  if (!made_.empty()) console_.warn(made_);
  // A log that cannot be written is said once the edit is done (or not
  // done, for a dry run): the image is as the status says either way.
  bool written = printLog();
  if (o_.dryRun) written = writeFlushed(report::dryRunLine()) && written;
  return logStatus(written);
}

int Edit::create() {
  d88::ImageTransaction image;
  if (int error = image.openNew(d88::makeBlankDisk(blankDisk(o_.diskName, o_.media2dd, o_.fill))); error != 0) {
    return refuse(report::blankDiskFailed(error));
  }
  if (!edit(image.editDisk(0), 0)) return 1;
  log_.insert(0, report::createdLine(o_.image));
  // An existing image is replaced as an edit replaces it: through a link,
  // keeping what the file is.
  std::string destination = d88::resolvedPath(o_.image);
  return write(image, destination, {}, d88::ImageMetadata::ofPath(destination), o_.force);
}

int Edit::editImage() {
  if (o_.operands.empty()) return refuse(report::nothingToEdit(o_.mode == Mode::kDelete));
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
  if (Refusal r = openDisk(image, o_.disks, o_.force, disk)) return refuse(r);
  if (!edit(image.editDisk(disk), disk)) return 1;
  // The directory's records are written in their data; flags they carry
  // stay, and are said once the edit is made.
  if (!report::directoryFlags(image.editDisk(disk).map()).empty()) {
    made_ = report::directoryFlagsKept(disk, image.editDisk(disk).map(), o_.dryRun);
  }
  // The copy is of the file locked, never of whatever the path names now.
  if (!o_.output.empty()) return write(image, o_.output, o_.output, d88::ImageMetadata::ofPath(o_.output), o_.force);
  return write(image, image.path(), {}, image.metadata(), true);
}

}  // namespace

int runEdit(const Options& options) {
  Edit edit(options);
  return options.mode == Mode::kCreate ? edit.create() : edit.editImage();
}

}  // namespace tool
