#include "edit/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>
#include <d88reader/shift_jis.h>

#include "edit/selection.h"
#include "read/pattern.h"
#include "text/text.h"

namespace tool {

namespace {

// The bytes of a file to add, at most limit, so that a larger file is told
// from one that fits, and what the file is (st_dev and st_ino tell one file
// given twice): standard input for "-", whatever it is; else only a regular
// file, refused before it is opened, so that neither a FIFO without a writer
// nor a device is waited for or read. The one answer to whether a path may
// be added.
Refusal readHostFile(const HostOperand& file, size_t limit, std::vector<uint8_t>& out, struct stat& st) {
  const std::string& path = file.path;
  int fd = STDIN_FILENO;
  if (!file.standardInput) {
    if (stat(path.c_str(), &st) != 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = errno};
    if (!S_ISREG(st.st_mode)) return {.problem = Refusal::kNotARegularFile, .given = path, .fileMode = st.st_mode};
    // Nonblocking all the same, in case the name now names a FIFO.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = errno};
  }
  if (fstat(fd, &st) != 0 || (!file.standardInput && !S_ISREG(st.st_mode))) {
    close(fd);
    return {.problem = Refusal::kNotARegularFile, .given = path, .fileMode = st.st_mode};
  }
  out.resize(limit);
  d88::ReadResult r = d88::readFull(fd, out.data(), out.size());
  if (!file.standardInput) close(fd);
  out.resize(r.done);
  if (r.error != 0) return {.problem = Refusal::kHostFileUnreadable, .given = path, .error = r.error};
  return {};
}

}  // namespace

Refusal packNewName(const std::string& name, bool utf8, d88::PackedName& out) {
  if (d88::VolumeRefusal r = d88::hostName(name, utf8, out)) {
    return {.problem = Refusal::kVolume, .given = name, .volume = r, .suggestion = fittedName(name, utf8)};
  }
  return {};
}

namespace {

// Drops the last character of a name's part: UTF-8 with utf8, else Shift_JIS.
void dropLastCharacter(std::string& part, bool utf8) {
  if (part.empty()) return;
  if (utf8) {
    size_t at = part.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(part[at]) & 0xC0) == 0x80) --at;
    part.erase(at);
    return;
  }
  size_t last = 0;
  for (size_t i = 0; i < part.size(); ++i) {
    last = i;
    if (d88::isLeadByte(static_cast<unsigned char>(part[i])) && i + 1 < part.size()) ++i;
  }
  part.erase(last);
}

}  // namespace

std::string fittedName(const std::string& name, bool utf8) {
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty()) std::swap(base, extension);
  // Each round mends the one cause the rule gives, until it takes the name.
  constexpr int kRounds = 64;
  for (int round = 0; round < kRounds && !base.empty(); ++round) {
    std::string candidate = extension.empty() ? base : base + "." + extension;
    d88::PackedName packed;
    d88::VolumeRefusal r = d88::hostName(candidate, utf8, packed);
    if (!r) {
      if (!utf8) return d88::showName(packed).data();
      for (char& c : candidate) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      return candidate;
    }
    if (r.rule != d88::VolumeRefusal::kBadName) return {};
    switch (r.nameProblem) {
      case d88::NameProblem::kNameTooLong: dropLastCharacter(base, utf8); break;
      case d88::NameProblem::kExtensionTooLong: dropLastCharacter(extension, utf8); break;
      case d88::NameProblem::kBadByte:
        std::replace(base.begin(), base.end(), static_cast<char>(r.badByte), '_');
        std::replace(extension.begin(), extension.end(), static_cast<char>(r.badByte), '_');
        break;
      default: return {};
    }
  }
  return {};
}

namespace {

// The name fields a file given under this name goes to: those of the
// entry the name reaches as stored, else the name packed for a new entry.
Refusal targetName(const d88::VolumeEditor& editor, const std::string& name, bool utf8, Decoder& decoder,
                   d88::PackedName& out) {
  std::vector<int32_t> slots = selectEntries(editor.directory(), name, utf8, false, decoder);
  if (slots.empty()) return packNewName(name, utf8, out);
  std::copy_n(editor.directory().raw(slots.front()), out.size(), out.begin());
  return {};
}

Refusal editRefused(int32_t disk, const d88::PackedName& name, d88::EditStatus status) {
  return {.problem = Refusal::kEditRefused, .disk = disk, .name = name, .status = status};
}

// The disk to edit, of the count that a reading of the image takes.
Refusal chooseDisk(const std::optional<std::vector<DiskRange>>& disks, int32_t count, int32_t& disk) {
  disk = 0;
  switch (chooseOneDisk(disks, count, disk)) {
    case DiskChoice::kAll: return count > 1 ? Refusal{.problem = Refusal::kChooseDisk, .count = count} : Refusal{};
    case DiskChoice::kOne: return {};
    case DiskChoice::kSeveral: return {.problem = Refusal::kOneDiskOnly};
    case DiskChoice::kMissing: return {.problem = Refusal::kNoSuchDisk, .disk = disk, .count = count};
  }
  return {};
}

}  // namespace

Refusal openDisk(d88::ImageTransaction& image, const std::optional<std::vector<DiskRange>>& disks, bool force,
                 int32_t& disk) {
  // The disks are recognised as a reading of the image recognises them.
  d88::D88Reader& reader = image.reader();
  d88::Recognition recognition = image.recognition();
  // An empty file holds no disk either: it is told as too short a file is.
  if (recognition.disks == 0 && !recognition.fault) {
    recognition.fault = {d88::HeaderFault::kShort, reader.getImageSize()};
  }
  if (recognition.disks == 0) return {.problem = Refusal::kNotD88, .fault = recognition.fault};
  if (Refusal r = chooseDisk(disks, recognition.disks, disk)) return r;
  if (d88::VolumeRefusal r = image.openDisk(disk, force)) return {.problem = Refusal::kVolume, .disk = disk, .volume = r};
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

// A name given twice is one edit: deleted once, or added once from one
// file; two files of one name are refused, as neither is clearly meant.
class Edits {
 public:
  Edits(d88::VolumeEditor& editor, int32_t disk, const EditList& list, Decoder& decoder, std::vector<Made>& made)
      : editor_(editor), disk_(disk), list_(list), decoder_(decoder), made_(made) {}
  Refusal remove(const std::string& given);
  Refusal add(const std::string& operand);

 private:
  std::vector<Seen>::iterator earlier(const d88::PackedName& name) {
    return std::find_if(seen_.begin(), seen_.end(), [&name](const Seen& s) { return s.name == name; });
  }

  // Whether an earlier NAME deleted an entry that this one names.
  bool deletedBefore(const std::string& given);

  d88::VolumeEditor& editor_;
  int32_t disk_;
  const EditList& list_;
  Decoder& decoder_;
  std::vector<Made>& made_;
  std::vector<Seen> seen_;
  std::string standardInput_;  // the operand that read it
};

bool Edits::deletedBefore(const std::string& given) {
  Pattern pattern(given);
  return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) {
    std::string stored = d88::showName(s.name).data();
    std::string decoded = list_.utf8 ? decoder_.decode(stored) : std::string();
    return s.operand == given || (list_.utf8 ? decoded : stored) == given ||
           (list_.utf8 ? decoder_.fileName(stored) : fileNameOf(stored)) == given ||
           pattern.matches(stored, decoded, list_.utf8);
  });
}

Refusal Edits::remove(const std::string& given) {
  std::vector<int32_t> slots = selectEntries(editor_.directory(), given, list_.utf8, true, decoder_);
  if (slots.empty()) {
    // A name or pattern whose entries went with an earlier one.
    d88::PackedName name;
    if (deletedBefore(given) || (!packNewName(given, list_.utf8, name) && earlier(name) != seen_.end())) {
      return {};
    }
    return {.problem = Refusal::kNotOnDisk, .given = given, .disk = disk_};
  }
  std::vector<d88::PackedName> names;
  for (int32_t slot : slots) {
    d88::PackedName name;
    std::copy_n(editor_.directory().raw(slot), name.size(), name.begin());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const d88::PackedName& name : names) {
    seen_.push_back({name, given});
    d88::EditResult result = editor_.remove(name);
    if (result.status != d88::EditStatus::kDone) return editRefused(disk_, name, result.status);
    madeWithDropped({Made::kDeleted, name, result}, made_);
  }
  return {};
}

Refusal Edits::add(const std::string& operand) {
  HostOperand file = hostOperand(operand);
  if (file.standardInput && !file.named) return {.problem = Refusal::kStdinUnnamed};
  if (file.path.empty()) return {.problem = Refusal::kNoHostFile, .given = operand};
  // Standard input can be read once.
  if (file.standardInput && !standardInput_.empty()) {
    return {.problem = Refusal::kStdinTwice, .given = standardInput_, .other = operand};
  }
  if (file.standardInput) standardInput_ = operand;
  // A UTF-8 text may be up to three times its Shift_JIS form.
  size_t limit = (list_.text && list_.utf8 ? 3 : 1) * (d88::Volume::kMaxFileSize + 1);
  std::vector<uint8_t> bytes;
  struct stat st;
  if (Refusal r = readHostFile(file, limit, bytes, st)) return r;
  d88::PackedName name;
  if (Refusal r = targetName(editor_, file.name, list_.utf8, decoder_, name)) {
    // The name to try goes with the FILE given.
    if (!r.suggestion.empty()) r.suggestion = (file.standardInput ? "-" : file.path) + "=" + r.suggestion;
    return r;
  }
  if (auto it = earlier(name); it != seen_.end()) {
    if (it->device == st.st_dev && it->inode == st.st_ino && !file.standardInput) return {};
    return {.problem = Refusal::kGivenTwice, .given = it->operand, .other = operand, .name = name};
  }
  seen_.push_back({name, operand, st.st_dev, st.st_ino});
  // Without replace, a name the disk holds is kept, and the rest is done.
  d88::DirEntry kept;
  if (int32_t slot = list_.replace ? -1 : editor_.findEntry(name);
      slot >= 0 && editor_.directory().entry(slot, kept)) {
    made_.push_back({Made::kKept, name, {d88::EditStatus::kDone, false, slot, kept.startSector, kept.fileSize}});
    return {};
  }
  int64_t hostSize = file.standardInput ? (bytes.size() < limit ? static_cast<int64_t>(bytes.size()) : -1)
                                        : static_cast<int64_t>(st.st_size);
  int64_t diskSize = -1;
  if (list_.text && bytes.size() < limit) {
    std::vector<uint8_t> text;
    TextFault f = textToDisk(bytes.data(), bytes.size(), list_.utf8, text);
    if (f) {
      Refusal::Problem problem = f.kind == TextFault::kHoldsEnd ? Refusal::kTextHoldsEnd : Refusal::kTextNoShiftJis;
      return {.problem = problem, .given = file.path, .at = static_cast<int64_t>(f.at)};
    }
    bytes = std::move(text);
    diskSize = static_cast<int64_t>(bytes.size());
  }
  auto size = static_cast<int32_t>(std::min<size_t>(bytes.size(), d88::Volume::kMaxFileSize + 1));
  d88::EditResult result = editor_.put(name, bytes.data(), size, list_.replace);
  if (result.status != d88::EditStatus::kDone) {
    if (d88::VolumeRefusal r = d88::refusalOf(disk_, result.status, editor_.map(), static_cast<int64_t>(bytes.size()))) {
      return {.problem = Refusal::kVolume, .disk = disk_, .name = name, .volume = r, .hostSize = hostSize,
              .diskSize = diskSize};
    }
    return editRefused(disk_, name, result.status);
  }
  madeWithDropped({result.replaced ? Made::kReplaced : Made::kAdded, name, result}, made_);
  return {};
}

}  // namespace

Refusal makeEdits(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, Decoder& decoder,
                  std::vector<Made>& made) {
  Edits all(editor, disk, edits, decoder, made);
  Refusal room;  // the first addition refused for room or a free entry
  for (const std::string& operand : edits.operands) {
    Refusal r = edits.remove ? all.remove(operand) : all.add(operand);
    if (!r) continue;
    bool full = r.problem == Refusal::kVolume && (r.volume.rule == d88::VolumeRefusal::kNoRoom ||
                                                  r.volume.rule == d88::VolumeRefusal::kDirectoryFull);
    if (!full) return r;
    if (!room) room = r;
    room.left.push_back(r.name);
  }
  if (!room) return {};
  room.fit = static_cast<int32_t>(
      std::count_if(made.begin(), made.end(), [](const Made& m) { return m.how == Made::kAdded || m.how == Made::kReplaced; }));
  return room;
}

}  // namespace tool
