#include "edit/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

namespace tool {

namespace {

// The bytes of a regular file to add, at most one past the largest size an
// entry holds, so that a larger file is told from one that fits, and what
// the file is (st_dev and st_ino tell one file given twice). Anything but a
// regular file is refused before it is opened, so that neither a FIFO
// without a writer nor a device is waited for or read.
Refusal readHostFile(const std::string& path, std::vector<uint8_t>& out, struct stat& st) {
  if (stat(path.c_str(), &st) != 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = errno};
  if (!S_ISREG(st.st_mode)) return {.problem = Refusal::kNotARegularFile, .given = path, .fileMode = st.st_mode};
  // Nonblocking all the same, in case the name now names a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = errno};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {.problem = Refusal::kNotARegularFile, .given = path, .fileMode = st.st_mode};
  }
  out.resize(d88::Volume::kMaxFileSize + 1);
  d88::ReadResult r = d88::readFull(fd, out.data(), out.size());
  close(fd);
  out.resize(r.done);
  if (r.error != 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = r.error};
  return {};
}

Refusal packed(const std::string& name, bool utf8, Decoder& decoder, d88::PackedName& out) {
  std::string bytes = name;
  // Bytes above 0x7F are read as UTF-8 with -u only; without it they are
  // most likely UTF-8 all the same, and -u is what the user needs to hear of.
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!utf8 && !ascii) return {.problem = Refusal::kNotAscii, .given = name};
  if (utf8 && !encodeShiftJis(decoder, name, bytes)) return {.problem = Refusal::kNoShiftJis, .given = name};
  if (d88::NameProblem p = d88::packName(bytes, utf8, out); p != d88::NameProblem::kNone) {
    return {.problem = Refusal::kBadName, .given = name, .nameProblem = p};
  }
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
  // An empty file holds no disk either: it is told as too short a file is.
  if (recognition.disks == 0 && !recognition.fault) {
    recognition.fault = {d88::HeaderFault::kShort, reader.getImageSize()};
  }
  if (recognition.disks == 0) return {.problem = Refusal::kNotD88, .fault = recognition.fault};
  if (Refusal r = chooseDisk(disks, recognition.disks, disk)) return r;
  // Damage elsewhere in the image leaves this disk's sectors where they
  // are; damage to this disk would make the edit guess at them.
  const d88::DiskFinding& found = recognition.findings[static_cast<size_t>(disk)];
  if (found.misleads()) {
    return {.problem = Refusal::kDiskDamaged, .disk = disk, .found = found, .imageSize = reader.getImageSize()};
  }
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

namespace {

// The edit, then a deletion for each other entry of its name that it dropped.
void madeWithDropped(const Made& edit, std::vector<Made>& made) {
  made.push_back(edit);
  for (const d88::Dropped& d : edit.result.dropped) {
    made.push_back({Made::kDeleted, edit.name, {d88::EditStatus::kDone, false, d.slot, d.startSector, d.size}});
  }
}

// A name already edited: which operand gave it, and the file it came from.
struct Seen {
  d88::PackedName name;
  std::string operand;
  dev_t device = 0;
  ino_t inode = 0;
};

}  // namespace

Refusal makeEdits(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, Decoder& decoder,
                  std::vector<Made>& made) {
  // A name given twice is one edit: deleted once, or added once from one
  // file; two files of one name are refused, as neither is clearly meant.
  std::vector<Seen> seen;
  auto earlier = [&seen](const d88::PackedName& name) {
    return std::find_if(seen.begin(), seen.end(), [&name](const Seen& s) { return s.name == name; });
  };
  for (const std::string& operand : edits.operands) {
    d88::PackedName name;
    if (edits.remove) {
      if (Refusal r = packed(operand, edits.utf8, decoder, name)) return r;
      if (earlier(name) != seen.end()) continue;
      seen.push_back({name, operand});
      d88::EditResult result = editor.remove(name);
      if (result.status != d88::EditStatus::kDone) return editRefused(disk, name, result.status, 0, 0);
      madeWithDropped({Made::kDeleted, name, result}, made);
      continue;
    }
    std::vector<uint8_t> bytes;
    struct stat st;
    if (Refusal r = readHostFile(operand, bytes, st)) return r;
    if (Refusal r = packed(d88::baseName(operand), edits.utf8, decoder, name)) return r;
    if (auto it = earlier(name); it != seen.end()) {
      if (it->device == st.st_dev && it->inode == st.st_ino) continue;
      return {.problem = Refusal::kGivenTwice, .given = it->operand, .other = operand, .name = name};
    }
    seen.push_back({name, operand, st.st_dev, st.st_ino});
    d88::EditResult result = editor.put(name, bytes.data(), static_cast<int32_t>(bytes.size()), edits.replace);
    if (result.status != d88::EditStatus::kDone) {
      auto needed = static_cast<int32_t>((bytes.size() + 1023) / 1024);
      return editRefused(disk, name, result.status, needed, editor.map().largestFreeRun());
    }
    madeWithDropped({result.replaced ? Made::kReplaced : Made::kAdded, name, result}, made);
  }
  return {};
}

}  // namespace tool
