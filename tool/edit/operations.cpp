#include "edit/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

#include "edit/selection.h"
#include "text/text.h"

namespace tool {

namespace {

// The bytes of a file to add (standard input for "-"), at most limit,
// so that a larger file is told from one that fits. 0 or the error; kind
// says what a path that is no regular file is, and nothing is read then.
int readHostFile(const HostOperand& file, size_t limit, std::vector<uint8_t>& out, const char*& kind) {
  int fd = file.standardInput ? STDIN_FILENO : open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  // Opened without waiting for a FIFO's writer, which is then refused.
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  int error = fstat(fd, &st) != 0 || flags < 0 ? errno : 0;
  kind = error == 0 && !file.standardInput ? notAddable(st.st_mode) : nullptr;
  if (error == 0 && kind == nullptr && !file.standardInput && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0 && kind == nullptr) {
    out.resize(limit);
    d88::ReadResult r = d88::readFull(fd, out.data(), out.size());
    out.resize(r.done);
    error = r.error;
  }
  if (!file.standardInput) close(fd);
  return error;
}

}  // namespace

Refusal packNewName(const std::string& name, bool utf8, Decoder& decoder, d88::PackedName& out) {
  std::string bytes = name;
  if (utf8 && !encodeShiftJis(decoder, name, bytes)) return {.problem = Refusal::kNoShiftJis, .given = name};
  if (d88::NameProblem p = d88::packName(bytes, true, out); p != d88::NameProblem::kNone) {
    return {.problem = Refusal::kBadName, .given = name, .nameProblem = p};
  }
  return {};
}

namespace {

// The name fields a file given under this name goes to: those of the
// entry the name reaches as stored, else the name packed for a new entry.
Refusal targetName(const d88::VolumeEditor& editor, const std::string& name, bool utf8, Decoder& decoder,
                   d88::PackedName& out) {
  std::vector<int32_t> slots = selectEntries(editor.directory(), name, utf8, false, decoder);
  if (slots.empty()) return packNewName(name, utf8, decoder, out);
  std::copy_n(editor.directory().raw(slots.front()), out.size(), out.begin());
  return {};
}

Refusal editRefused(int32_t disk, const d88::PackedName& name, d88::EditStatus status, int32_t needed,
                    int32_t largestRun) {
  return {.problem = Refusal::kEditRefused, .disk = disk, .name = name, .status = status, .needed = needed,
          .largestRun = largestRun};
}

// The disk to edit, of the count that a reading of the image takes.
Refusal chooseDisk(const std::optional<std::vector<DiskRange>>& disks, int32_t count, int32_t& disk) {
  if (!disks) {
    disk = 0;
    return count > 1 ? Refusal{.problem = Refusal::kChooseDisk, .count = count} : Refusal{};
  }
  if (disks->size() != 1 || disks->front().first != disks->front().last) return {.problem = Refusal::kOneDiskOnly};
  disk = disks->front().first;
  if (disk >= count) return {.problem = Refusal::kNoSuchDisk, .disk = disk, .count = count};
  return {};
}

}  // namespace

Refusal openDisk(d88::ImageTransaction& image, const std::optional<std::vector<DiskRange>>& disks, bool force,
                 int32_t& disk) {
  // The disks are recognised as a reading of the image recognises them.
  d88::D88Reader& reader = image.reader();
  d88::Recognition recognition = reader.recognise();
  if (!recognition.isD88()) return {.problem = Refusal::kNotD88, .fault = recognition.fault};
  if (Refusal r = chooseDisk(disks, recognition.disks, disk)) return r;
  d88::VolumeEditor& editor = image.editDisk(disk);
  const d88::Volume& volume = *image.volume();
  if (volume.layout()) return {.problem = Refusal::kNotThisVolume, .disk = disk, .layout = volume.layout()};
  if (editor.fault() != d88::VolumeEditor::Fault::kNone) {
    return {.problem = Refusal::kDirectoryNotWhole, .disk = disk};
  }
  if (volume.disk().isWriteProtected() && !force) return {.problem = Refusal::kWriteProtected, .disk = disk};
  return {};
}

d88::BlankDisk blankDisk(const std::string& name, bool media2dd, int fill) {
  uint8_t media = media2dd ? d88::kMedia2DD : d88::kMedia2D;
  return {name, media, d88::blankTracks(media), static_cast<uint8_t>(fill)};
}

HostOperand hostOperand(const std::string& operand) {
  HostOperand file{operand, {}, operand == "-", false};
  size_t slash = operand.rfind('/');
  size_t equals = operand.rfind('=');
  if (equals != std::string::npos && (slash == std::string::npos || equals > slash)) {
    file.path = operand.substr(0, equals);
    file.name = operand.substr(equals + 1);
    file.standardInput = file.path == "-";
    file.named = !file.name.empty();
  }
  if (!file.named) file.name = d88::baseName(file.path);
  return file;
}

const char* notAddable(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

namespace {

Refusal deleteEntries(d88::VolumeEditor& editor, int32_t disk, const std::string& given, bool utf8, Decoder& decoder,
                      std::vector<Made>& made) {
  std::vector<int32_t> slots = selectEntries(editor.directory(), given, utf8, true, decoder);
  if (slots.empty()) return {.problem = Refusal::kNotOnDisk, .given = given, .disk = disk};
  std::vector<d88::PackedName> names;
  for (int32_t slot : slots) {
    d88::PackedName name;
    std::copy_n(editor.directory().raw(slot), name.size(), name.begin());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const d88::PackedName& name : names) {
    d88::EditResult result = editor.remove(name);
    if (result.status != d88::EditStatus::kDone) return editRefused(disk, name, result.status, 0, 0);
    made.push_back({Made::kDeleted, name, result});
  }
  return {};
}

Refusal addFile(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, const std::string& operand,
                Decoder& decoder, std::vector<Made>& made) {
  HostOperand file = hostOperand(operand);
  if (file.standardInput && !file.named) return {.problem = Refusal::kStdinUnnamed};
  // A UTF-8 text may be up to three times its Shift_JIS form.
  size_t limit = (edits.text && edits.utf8 ? 3 : 1) * (d88::Volume::kMaxFileSize + 1);
  std::vector<uint8_t> bytes;
  const char* kind = nullptr;
  if (int error = readHostFile(file, limit, bytes, kind); error != 0) {
    return {.problem = Refusal::kHostFileUnreadable, .given = file.path, .error = error};
  }
  if (kind != nullptr) return {.problem = Refusal::kNotRegular, .given = file.path, .kind = kind};
  d88::PackedName name;
  if (Refusal r = targetName(editor, file.name, edits.utf8, decoder, name)) return r;
  if (edits.text && bytes.size() < limit) {
    std::vector<uint8_t> text;
    TextFault f = textToDisk(bytes.data(), bytes.size(), edits.utf8, text);
    if (f) {
      Refusal::Problem problem = f.kind == TextFault::kHoldsEnd ? Refusal::kTextHoldsEnd : Refusal::kTextNoShiftJis;
      return {.problem = problem, .given = file.path, .at = static_cast<int64_t>(f.at)};
    }
    bytes = std::move(text);
  }
  auto size = static_cast<int32_t>(std::min<size_t>(bytes.size(), d88::Volume::kMaxFileSize + 1));
  d88::EditResult result = editor.put(name, bytes.data(), size, edits.replace);
  if (result.status != d88::EditStatus::kDone) {
    Refusal r = editRefused(disk, name, result.status, d88::sectorsFor(size), editor.map().largestFreeRun());
    r.freeSectors = editor.map().freeSectors();
    return r;
  }
  made.push_back({result.replaced ? Made::kReplaced : Made::kAdded, name, result});
  return {};
}

}  // namespace

Refusal makeEdits(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, Decoder& decoder,
                  std::vector<Made>& made) {
  for (const std::string& operand : edits.operands) {
    Refusal r = edits.remove ? deleteEntries(editor, disk, operand, edits.utf8, decoder, made)
                             : addFile(editor, disk, edits, operand, decoder, made);
    if (r) return r;
  }
  return {};
}

}  // namespace tool
