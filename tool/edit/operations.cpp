#include "edit/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

namespace tool {

namespace {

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
  d88::ReadResult r = d88::readFull(fd, out.data(), out.size());
  close(fd);
  out.resize(r.done);
  return r.error;
}

Refusal packed(const std::string& name, bool utf8, Decoder& decoder, d88::PackedName& out) {
  std::string bytes = name;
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
  if (!recognition.isD88()) return {.problem = Refusal::kNotD88, .fault = recognition.fault};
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

Refusal makeEdits(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, Decoder& decoder,
                  std::vector<Made>& made) {
  for (const std::string& operand : edits.operands) {
    d88::PackedName name;
    if (edits.remove) {
      if (Refusal r = packed(operand, edits.utf8, decoder, name)) return r;
      d88::EditResult result = editor.remove(name);
      if (result.status != d88::EditStatus::kDone) return editRefused(disk, name, result.status, 0, 0);
      made.push_back({Made::kDeleted, name, result});
      continue;
    }
    std::vector<uint8_t> bytes;
    if (int error = readHostFile(operand, bytes); error != 0) {
      return {.problem = Refusal::kHostFileUnreadable, .given = operand, .error = error};
    }
    if (Refusal r = packed(d88::baseName(operand), edits.utf8, decoder, name)) return r;
    d88::EditResult result = editor.put(name, bytes.data(), static_cast<int32_t>(bytes.size()), edits.replace);
    if (result.status != d88::EditStatus::kDone) {
      auto needed = static_cast<int32_t>((bytes.size() + 1023) / 1024);
      return editRefused(disk, name, result.status, needed, editor.map().largestFreeRun());
    }
    made.push_back({result.replaced ? Made::kReplaced : Made::kAdded, name, result});
  }
  return {};
}

}  // namespace tool
