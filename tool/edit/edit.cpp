// --create, --append and --delete: one disk of an image edited in place,
// all or nothing. The edits are made on the volume editor's view of the
// disk; only when every one of them is accepted is the image written, whole,
// under a temporary name beside it and renamed over it.
#include "edit/edit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <d88reader/volume.h>

#include "report/console.h"
#include "report/names.h"
#include "report/report.h"
#include "fs/safe_write.h"

namespace tool {

namespace {

constexpr int kTracks2D = 80;
constexpr int kTracks2DD = 160;

// The bytes of a file to add, at most one past the largest size an entry
// holds, so that a larger file is told from one that fits. 0 or the error.
int readHostFile(const std::string& path, std::vector<uint8_t>& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  // Opened without waiting for a FIFO's writer; read as any file after.
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return EISDIR;
  }
  out.resize(d88::Volume::kMaxFileSize + 1);
  size_t got = 0;
  int error = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return error;
}

std::string baseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The name fields as the listing shows them: the name up to its first
// space, a dot and the extension when it has one.
std::string storedName(const d88::PackedName& packed) {
  std::string out;
  for (int i = 0; i < 8 && packed[static_cast<size_t>(i)] != ' '; ++i) out += static_cast<char>(packed[static_cast<size_t>(i)]);
  if (packed[8] != ' ') out += '.';
  for (int i = 8; i < 11 && packed[static_cast<size_t>(i)] != ' '; ++i) out += static_cast<char>(packed[static_cast<size_t>(i)]);
  return out;
}

class Edit {
 public:
  explicit Edit(const Options& options) : o_(options), terminal_(isatty(STDOUT_FILENO) == 1) {}
  int run();

 private:
  bool pickDisk(int32_t count, int32_t& disk);
  bool packed(const std::string& name, d88::PackedName& out);
  bool edit(d88::VolumeEditor& editor, int32_t disk);
  std::string shownName(const d88::PackedName& packed);
  std::string warnName(const d88::PackedName& packed);
  void refuse(const std::string& what) { report::refused(o_.image, what); }
  void logEdit(report::Logged how, const d88::PackedName& name, const d88::EditResult& r) {
    int32_t track = r.startSector / d88::Volume::kSectorsPerTrack;
    int32_t sector = r.startSector % d88::Volume::kSectorsPerTrack + 1;
    log_ += report::logLine(how, shownName(name), track, sector, r.size, r.size);
  }
  int write(const std::string& destination, const std::string& outside, int source,
            const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode, bool replace);

  const Options& o_;
  bool terminal_;
  Decoder decoder_;
  std::string log_;
};

bool Edit::packed(const std::string& name, d88::PackedName& out) {
  std::string bytes = name;
  if (o_.utf8 && !encodeShiftJis(decoder_, name, bytes)) {
    refuse(report::noShiftJis(quoted(name, true)));
    return false;
  }
  if (d88::NameProblem p = d88::packName(bytes, o_.utf8, out); p != d88::NameProblem::kNone) {
    refuse(report::badName(quoted(name, true), p));
    return false;
  }
  return true;
}

std::string Edit::shownName(const d88::PackedName& packed) {
  std::string stored = storedName(packed);
  if (!o_.utf8) return padded(shown(stored, terminal_), stored.size(), 12);
  size_t columns = 0;
  std::string decoded = decoder_.decode(stored, &columns);
  return padded(shown(decoded, terminal_), columns, 12);
}

std::string Edit::warnName(const d88::PackedName& packed) {
  std::string stored = storedName(packed);
  return o_.utf8 ? quoted(decoder_.decode(stored), true) : quoted(stored, false);
}

// Makes every edit of the command line on the editor's view; false after
// the first refusal, which is reported.
bool Edit::edit(d88::VolumeEditor& editor, int32_t disk) {
  for (const std::string& operand : o_.operands) {
    d88::PackedName name;
    if (o_.mode == Mode::kDelete) {
      if (!packed(operand, name)) return false;
      d88::EditResult r = editor.remove(name);
      if (r.status != d88::EditStatus::kDone) {
        refuse(report::editRefused(disk, warnName(name), r.status, 0, 0));
        return false;
      }
      logEdit(report::Logged::kDeleted, name, r);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (int error = readHostFile(operand, bytes); error != 0) {
      refuse(report::hostFileUnreadable(operand, error));
      return false;
    }
    if (!packed(baseName(operand), name)) return false;
    d88::EditResult r = editor.put(name, bytes.data(), static_cast<int32_t>(bytes.size()), !o_.noClobber);
    if (r.status != d88::EditStatus::kDone) {
      int32_t needed = static_cast<int32_t>((bytes.size() + 1023) / 1024);
      refuse(report::editRefused(disk, warnName(name), r.status, needed, editor.largestFreeRun()));
      return false;
    }
    logEdit(r.replaced ? report::Logged::kReplaced : report::Logged::kAdded, name, r);
  }
  return true;
}

// The disk to edit, of the count that a reading of the image takes.
bool Edit::pickDisk(int32_t count, int32_t& disk) {
  if (o_.disks) {
    if (o_.disks->size() != 1 || o_.disks->front().first != o_.disks->front().last) {
      refuse(report::oneDiskOnly());
      return false;
    }
    disk = o_.disks->front().first;
    if (disk >= count) {
      refuse(report::noSuchDisks(disk, disk, count));
      return false;
    }
    return true;
  }
  if (count > 1) {
    refuse(report::chooseDisk(count));
    return false;
  }
  disk = 0;
  return true;
}

// Writes the destination; outside names the -o file in messages, and is
// empty for the image itself.
int Edit::write(const std::string& destination, const std::string& outside, int source,
                const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode,
                bool replace) {
  // Said before anything is written, and by a dry run too; the rename
  // itself never replaces a file that appears meanwhile.
  struct stat st;
  if (!replace && lstat(destination.c_str(), &st) == 0) {
    refuse(report::destinationExists(outside));
    return 1;
  }
  // A log that cannot be written is said once the edit is done (or not
  // done, for a dry run): the image is as the status says either way.
  bool logFailed = false;
  auto printLog = [this, &logFailed] {
    if (!o_.quiet && std::fwrite(log_.data(), 1, log_.size(), stdout) != log_.size()) logFailed = true;
    if (std::fflush(stdout) != 0) logFailed = true;
  };
  auto logStatus = [this, &logFailed] {
    if (std::ferror(stdout) != 0) logFailed = true;
    if (!logFailed) return 0;
    report::editLogNotWritten(o_.image, o_.dryRun);
    return 2;
  };
  if (o_.dryRun) {
    printLog();
    std::string line = report::dryRunLine();
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) logFailed = true;
    return logStatus();
  }
  WriteOutcome w = writeImage(destination, source, blank, patches, mode, replace, printLog);
  if (w.exists) {
    refuse(report::destinationExists(outside));
    return 1;
  }
  if (w.error != 0) {
    refuse(report::cannotWriteImage(outside, w.error));
    return 1;
  }
  return logStatus();
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int Edit::run() {
  if (o_.mode == Mode::kCreate) {
    if (!o_.output.empty()) {
      refuse(report::outputWithCreate());
      return 1;
    }
    d88::BlankDisk spec{o_.diskName, static_cast<uint8_t>(o_.media2dd ? 0x10 : 0x00),
                        o_.media2dd ? kTracks2DD : kTracks2D, static_cast<uint8_t>(o_.fill)};
    std::vector<uint8_t> blank = d88::makeBlankDisk(spec);
    // The blank disk is read back from memory, to find where its sectors lie.
    int memory = memfd_create("dorvamp-blank", MFD_CLOEXEC);
    if (memory < 0 || ::write(memory, blank.data(), blank.size()) != static_cast<ssize_t>(blank.size())) {
      int error = memory < 0 ? errno : EIO;
      if (memory >= 0) close(memory);
      refuse(report::blankDiskFailed(error));
      return 1;
    }
    d88::D88Reader reader;
    std::string path = "/proc/self/fd/" + std::to_string(memory);
    bool opened = reader.open(path.c_str()) && reader.selectDisk(0);
    int error = opened ? 0 : reader.getOpenError() != 0 ? reader.getOpenError() : EIO;
    close(memory);
    if (!opened) {
      refuse(report::blankDiskFailed(error));
      return 1;
    }
    d88::VolumeEditor editor(reader);
    if (!edit(editor, 0)) return 1;
    log_.insert(0, report::createdLine(o_.image));
    return write(o_.image, {}, -1, blank, editor.patches(), newFileMode(), o_.force);
  }

  if (o_.operands.empty()) {
    refuse(report::nothingToEdit(o_.mode == Mode::kDelete));
    return 1;
  }
  // The file a link names is the one replaced; the lock is on it. An image
  // that cannot be opened is said as by every other mode.
  std::string target = resolvedPath(o_.image);
  ImageLock lock;
  if (int error = lock.lock(target); error != 0) {
    printError(report::cannotOpen(o_.image.c_str(), error == EINVAL ? 0 : error, o_.utf8));
    return 1;
  }
  d88::D88Reader reader;
  dev_t device;
  ino_t inode;
  if (!reader.open(target.c_str())) {
    printError(report::cannotOpen(o_.image.c_str(), reader.getOpenError(), o_.utf8));
    return 1;
  }
  if (!reader.getImageIdentity(device, inode) || device != lock.device() || inode != lock.inode()) {
    printError(report::cannotOpen(o_.image.c_str(), EAGAIN, o_.utf8));
    return 1;
  }
  // The disks are recognised as a reading of the image recognises them.
  d88::HeaderFault fault;
  int32_t count = reader.countSoundDisks(fault);
  if (count == 0 && fault) {
    refuse(report::notD88(fault));
    return 1;
  }
  int32_t disk = 0;
  if (!pickDisk(count, disk)) return 1;
  reader.selectDisk(disk);
  if (d88::LayoutFault layout = d88::checkLayout(reader)) {
    refuse(report::notThisVolume(disk, report::trackHolds(layout)));
    return 1;
  }
  d88::VolumeEditor editor(reader);
  if (editor.fault() != d88::VolumeEditor::Fault::kNone) {
    refuse(report::directoryNotWhole(disk));
    return 1;
  }
  if (reader.getWriteProtect() == 0x10 && !o_.force) {
    refuse(report::writeProtected(disk));
    return 1;
  }
  if (!edit(editor, disk)) return 1;
  // The copy is of the file locked, never of whatever the path names now.
  if (!o_.output.empty()) {
    return write(o_.output, o_.output, lock.fd(), {}, editor.patches(), newFileMode(), o_.force);
  }
  return write(target, {}, lock.fd(), {}, editor.patches(), lock.mode(), true);
}

}  // namespace

int runEdit(const Options& options) {
  Edit edit(options);
  return edit.run();
}

}  // namespace tool
