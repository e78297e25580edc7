// --create, --append and --delete: one disk of an image edited in place,
// all or nothing. The edits are made on the volume editor's view of the
// disk; only when every one of them is accepted is the image written, whole,
// under a temporary name beside it and renamed over it.
#include "edit.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <d88reader/volume.h>

#include "edit_report.h"
#include "names.h"
#include "safe_write.h"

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
  bool pickDisk(d88::D88Reader& reader, int32_t& disk);
  bool packed(const std::string& name, d88::PackedName& out);
  bool edit(d88::VolumeEditor& editor, const std::string& where);
  std::string shownName(const d88::PackedName& packed);
  int write(const std::string& destination, const std::string& shownAs, const std::string& source,
            const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode, bool replace);

  const Options& o_;
  bool terminal_;
  Decoder decoder_;
  std::string log_;
};

// UTF-8 to code page 932, exactly: a name whose decoding is not the name
// given has no place on the disk.
bool encodeShiftJis(Decoder& decoder, const std::string& utf8, std::string& out) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = buffer.data();
  size_t left = utf8.size(), room = buffer.size();
  bool ok = iconv(cd, &in, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
  iconv_close(cd);
  if (!ok) return false;
  out.assign(buffer.data(), static_cast<size_t>(to - buffer.data()));
  return decoder.decode(out) == utf8;
}

bool Edit::packed(const std::string& name, d88::PackedName& out) {
  std::string bytes = name;
  if (o_.utf8 && !encodeShiftJis(decoder_, name, bytes)) {
    report::refused(name, "not a name the disk can hold: it has no exact form in Shift_JIS");
    return false;
  }
  if (d88::NameProblem p = d88::packName(bytes, o_.utf8, out); p != d88::NameProblem::kNone) {
    report::refused(name, "not a name the disk can hold: " + report::nameText(p));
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

// Makes every edit of the command line on the editor's view; false after
// the first refusal, which is reported.
bool Edit::edit(d88::VolumeEditor& editor, const std::string& where) {
  for (const std::string& operand : o_.patterns) {
    d88::PackedName name;
    if (o_.mode == Mode::kDelete) {
      if (!packed(operand, name)) return false;
      d88::EditResult r = editor.remove(name);
      if (r.status != d88::EditStatus::kDone) {
        report::refused(where + ": \"" + storedName(name) + "\"", report::editText(r.status, 0, 0));
        return false;
      }
      log_ += report::editLine("deleting .. ", shownName(name), r.startSector, r.size);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (int error = readHostFile(operand, bytes); error != 0) {
      report::refused(operand, std::string("cannot be read: ") + std::strerror(error));
      return false;
    }
    if (!packed(baseName(operand), name)) return false;
    d88::EditResult r = editor.put(name, bytes.data(), static_cast<int32_t>(bytes.size()), !o_.noClobber);
    if (r.status != d88::EditStatus::kDone) {
      int32_t needed = static_cast<int32_t>((bytes.size() + 1023) / 1024);
      report::refused(where + ": \"" + storedName(name) + "\"",
                      report::editText(r.status, needed, editor.largestFreeRun()));
      return false;
    }
    log_ += report::editLine(r.replaced ? "replacing . " : "adding .... ", shownName(name), r.startSector, r.size);
  }
  return true;
}

bool Edit::pickDisk(d88::D88Reader& reader, int32_t& disk) {
  int32_t count = reader.getDiskCount();
  if (o_.disks) {
    if (o_.disks->size() != 1 || o_.disks->front().first != o_.disks->front().last) {
      report::refused(o_.image, "--disk names more than one disk; an edit takes one");
      return false;
    }
    disk = o_.disks->front().first;
    if (disk >= count) {
      report::refused(o_.image, "no disk " + std::to_string(disk) + ": the image holds " + std::to_string(count) +
                                    " disk" + (count == 1 ? "" : "s"));
      return false;
    }
    return true;
  }
  if (count > 1) {
    report::refused(o_.image, "the image holds " + std::to_string(count) + " disks; choose one with --disk");
    return false;
  }
  disk = 0;
  return true;
}

// Writes the destination, named in messages as shownAs.
int Edit::write(const std::string& destination, const std::string& shownAs, const std::string& source,
                const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode,
                bool replace) {
  // Said before anything is written, and by a dry run too; the rename
  // itself never replaces a file that appears meanwhile.
  struct stat st;
  if (!replace && lstat(destination.c_str(), &st) == 0) {
    report::refused(shownAs, "exists; --force replaces it");
    return 1;
  }
  auto printLog = [this] {
    if (!o_.quiet) std::fwrite(log_.data(), 1, log_.size(), stdout);
    std::fflush(stdout);
  };
  if (o_.dryRun) {
    printLog();
    std::fputs("dry run: nothing written\n", stdout);
    return 0;
  }
  WriteOutcome w = writeImage(destination, source, blank, patches, mode, replace, printLog);
  if (w.exists) {
    report::refused(shownAs, "exists; --force replaces it");
    return 1;
  }
  if (w.error != 0) {
    report::refused(shownAs, std::string("cannot be written: ") + std::strerror(w.error));
    return 1;
  }
  return 0;
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int Edit::run() {
  if (o_.mode == Mode::kCreate) {
    if (!o_.output.empty()) {
      report::refused(o_.output, "-o goes with -r and --delete; --create writes IMAGE itself");
      return 1;
    }
    d88::BlankDisk spec{o_.diskName, static_cast<uint8_t>(o_.media2dd ? 0x10 : 0x00),
                        o_.media2dd ? kTracks2DD : kTracks2D, static_cast<uint8_t>(o_.fill)};
    std::vector<uint8_t> blank = d88::makeBlankDisk(spec);
    // The blank disk is read back from memory, to find where its sectors lie.
    int memory = memfd_create("dorvamp-blank", MFD_CLOEXEC);
    if (memory < 0 || ::write(memory, blank.data(), blank.size()) != static_cast<ssize_t>(blank.size())) {
      if (memory >= 0) close(memory);
      report::refused(o_.image, std::string("the blank disk cannot be made: ") + std::strerror(errno));
      return 1;
    }
    d88::D88Reader reader;
    std::string path = "/proc/self/fd/" + std::to_string(memory);
    bool opened = reader.open(path.c_str()) && reader.selectDisk(0);
    close(memory);
    if (!opened) {
      report::refused(o_.image, "the blank disk cannot be read back");
      return 1;
    }
    d88::VolumeEditor editor(reader);
    if (!edit(editor, report::onDisk(o_.image, 0))) return 1;
    log_.insert(0, "creating .. " + o_.image + "\n");
    return write(o_.image, o_.image, {}, blank, editor.patches(), newFileMode(), o_.force);
  }

  if (o_.patterns.empty()) {
    report::refused(o_.image, o_.mode == Mode::kDelete ? "no NAME to delete" : "no FILE to add");
    return 1;
  }
  // The file a link names is the one replaced; the lock is on it.
  std::string target = resolvedPath(o_.image);
  ImageLock lock;
  if (int error = lock.lock(target); error != 0) {
    report::refused(o_.image, error == EINVAL ? "not a regular file" : std::string("cannot be opened: ") + std::strerror(error));
    return 1;
  }
  d88::D88Reader reader;
  dev_t device;
  ino_t inode;
  if (!reader.open(target.c_str()) || !reader.getImageIdentity(device, inode) || device != lock.device() ||
      inode != lock.inode()) {
    report::refused(o_.image, "cannot be opened");
    return 1;
  }
  if (reader.getDiskCount() == 0) {
    report::refused(o_.image, report::faultText(d88::VolumeEditor::Fault::kNoDisk));
    return 1;
  }
  int32_t disk = 0;
  if (!pickDisk(reader, disk)) return 1;
  std::string where = report::onDisk(o_.image, disk);
  reader.selectDisk(disk);
  d88::VolumeEditor editor(reader);
  if (editor.fault() != d88::VolumeEditor::Fault::kNone) {
    report::refused(where, report::faultText(editor.fault()));
    return 1;
  }
  if (reader.getWriteProtect() == 0x10 && !o_.force) {
    report::refused(where, "write-protected; --force edits it all the same");
    return 1;
  }
  if (!edit(editor, where)) return 1;
  if (!o_.output.empty()) return write(o_.output, o_.output, target, {}, editor.patches(), newFileMode(), o_.force);
  return write(target, o_.image, target, {}, editor.patches(), lock.mode(), true);
}

}  // namespace

int runEdit(const Options& options) {
  Edit edit(options);
  return edit.run();
}

}  // namespace tool
