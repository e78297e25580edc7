// Fuzz target over the volume editor. The input is a header of edits
// followed by an image:
//
//   byte 0       the disk to edit (modulo the disks the image holds)
//   byte 1       the number of edits, modulo 8
//   4 bytes an edit:  op (modulo 8), a selector, a size (16 bits)
//                op 0 adds a new file F<selector>.DAT of that size (its
//                     selector's low bit replaces an existing one or not);
//                op 1 replaces the entry the selector picks with new bytes;
//                op 2 deletes that entry; op 3 replaces it by its own bytes;
//                op 4 renames it R<selector>.DAT; op 5 compacts the disk;
//                op 6 sets the disk's name to D<selector> and its write
//                     protection to the selector's low bit;
//                op 7 edits nothing: text made from the selector and the
//                     size goes to its form on the disk and back.
//   the rest     the image
//
// The patches the editor makes are applied to a copy of the image, which is
// read back through a fresh reader. Then: every patch lies inside the edited
// disk (or, for op 6, in its header); every file put reads back as put and
// every entry deleted is unused; every other entry of the disk is as it was
// but for a new name or a new start sector, and (unless it claims the
// directory's sectors, which every edit writes) reads as it did, moved or
// not; a compaction moves files only down; the header holds the name and
// protection set; and a file replaced by its own bytes in its own place
// leaves the image byte for byte. A disk the volume's rules refuse gets no
// editor, an editor made on a disk whose directory is not whole refuses
// every edit of its sectors, and the image is left byte for byte. Text
// without 0x1A comes back from the disk byte for byte, every line ending
// included, with -u's conversion too when it takes the text.
//
// The edits are made through an image transaction on a real file, mode
// 0640 with an extended attribute: when every edit was made, the save
// leaves the file holding the patched bytes with its owner, mode and
// attribute; when one was refused, a save that only checks leaves the file
// byte for byte and no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <d88reader/image_transaction.h>
#include <d88reader/volume_edit.h>

#include "fuzz_check.h"
#include "fuzz_image.h"
#include "d88/chain_reader.h"
#include "text/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kEditSize = 4;

// A reader over bytes in memory, by a file descriptor's path.
class MemoryImage {
 public:
  explicit MemoryImage(const Bytes& bytes) : fd_(memfd_create("edit-fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryImage() { close(fd_); }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

struct Entry {
  std::array<uint8_t, 16> raw{};
  Bytes bytes;  // as read
};

// The disk's directory entries by slot, raw, with the bytes each file reads.
std::map<int32_t, Entry> entriesOf(d88::ChainReader& reader, int32_t disk) {
  std::map<int32_t, Entry> out;
  d88::Disk handle = reader.getDisk(disk);
  if (!handle.valid()) return out;
  d88::Volume volume(reader, handle);
  Bytes buffer(d88::Volume::kMaxFileSize);
  for (int32_t slot = 0; slot < volume.getEntryCount(); ++slot) {
    d88::DirEntry entry;
    if (!volume.getEntry(slot, entry)) continue;
    Entry& e = out[slot];
    std::copy_n(volume.directory().raw(slot), 16, e.raw.begin());
    int32_t got = volume.readFile(entry, buffer.data());
    e.bytes.assign(buffer.begin(), buffer.begin() + got);
  }
  return out;
}

d88::PackedName nameOf(const Entry& e) {
  d88::PackedName name;
  std::copy_n(e.raw.begin(), name.size(), name.begin());
  return name;
}

bool claimsDirectory(const Entry& e) {
  int32_t start = e.raw[14] | e.raw[15] << 8;
  int32_t count = ((e.raw[12] | e.raw[13] << 8) + 1023) / 1024;
  return count > 0 && start < 7 && start + count > 5;
}

Bytes contentFor(int seed, int32_t size) {
  Bytes out(static_cast<size_t>(size));
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// The file the transaction edits.
const std::string& imagePath() { return d88fuzz::imagePath("edit-fuzz"); }

void writeImage(const std::string& path, const Bytes& bytes) { d88fuzz::writeImage(path, bytes, 0640); }

// The files in the image's folder: the image alone, once a transaction ends.
size_t filesBesideImage() {
  std::string folder = imagePath().substr(0, imagePath().rfind('/'));
  DIR* dir = opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr);
  size_t count = 0;
  while (dirent* e = readdir(dir)) count += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
  closedir(dir);
  return count;
}

// The transaction's end: saved when every edit was made, else only checked; what the file holds and keeps afterwards.
void finish(std::optional<d88::ImageTransaction>& transaction, bool made, bool attribute, const Bytes& image,
            const Bytes& edited) {
  const std::string& path = imagePath();
  struct stat before;
  FUZZ_CHECK(stat(path.c_str(), &before) == 0);
  FUZZ_CHECK(transaction->save({.force = false, .checkOnly = !made}).status == d88::SaveResult::kDone);
  transaction.reset();
  FUZZ_CHECK(d88fuzz::readImage(path) == (made ? edited : image));
  FUZZ_CHECK(filesBesideImage() == 1);
  struct stat after;
  FUZZ_CHECK(stat(path.c_str(), &after) == 0);
  FUZZ_CHECK((after.st_mode & 07777) == 0640 && after.st_uid == before.st_uid && after.st_gid == before.st_gid);
  char value[8];
  if (attribute) FUZZ_CHECK(getxattr(path.c_str(), "user.fuzz", value, sizeof value) == 4);
}

// A disk that the volume's rules refuse to edit (write protection aside,
// which force overrides) gets no editor nor volume, and the same refusal
// when asked again; where its directory cannot be read or written whole,
// an editor made on its volume all the same refuses every edit of its
// sectors. The transaction then ends with a check of the save: the file
// byte for byte as it was, its metadata kept, nothing left beside it.
void checkRefused(std::optional<d88::ImageTransaction>& transaction, int32_t disk, const d88::VolumeRefusal& refused,
                  const uint8_t* edits, size_t count, bool attribute, const Bytes& image) {
  using R = d88::VolumeRefusal;
  FUZZ_CHECK(refused.ofDisk() && refused.rule != R::kOtherDisk && refused.rule != R::kWriteProtected);
  FUZZ_CHECK(transaction->editor() == nullptr && transaction->volume() == nullptr);
  FUZZ_CHECK(transaction->openDisk(disk, true).rule == refused.rule);
  if (refused.rule == R::kDirectoryNotWhole) {
    d88::D88Reader& reader = transaction->reader();
    d88::Volume volume(reader, reader.getFoundDisk(disk));
    d88::VolumeEditor editor(reader, volume);
    FUZZ_CHECK(editor.fault() != d88::VolumeEditor::Fault::kNone);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = edits + i * kEditSize;
      char text[16];
      std::snprintf(text, sizeof text, "F%02X.DAT", e[1]);
      d88::PackedName name, to;
      FUZZ_CHECK(d88::packName(text, false, name) == d88::NameProblem::kNone);
      std::snprintf(text, sizeof text, "R%02X.DAT", e[1]);
      FUZZ_CHECK(d88::packName(text, false, to) == d88::NameProblem::kNone);
      Bytes bytes = contentFor(e[1], e[2] | e[3] << 8);
      std::vector<d88::Move> moves;
      d88::EditResult r;
      switch (e[0] % 4) {
        case 0: r = editor.put(name, bytes.data(), static_cast<int32_t>(bytes.size()), (e[1] & 1) != 0); break;
        case 1: r = editor.remove(name); break;
        case 2: r = editor.rename(name, to); break;
        default: r = editor.compact(moves); break;
      }
      FUZZ_CHECK(r.status == d88::EditStatus::kRefused && moves.empty());
    }
    FUZZ_CHECK(editor.patches().empty());
  }
  finish(transaction, false, attribute, image, image);
}

// Text of the size, rich in CR, LF and 0x1A, from the seed.
Bytes textFor(int seed, int32_t size) {
  static constexpr uint8_t kBytes[] = {'\n', '\r', 0x1A, 'a', ' ', 0x83, 0x65, 0xE3, 0x83, 0x86};
  Bytes out = contentFor(seed, size % 512);
  for (uint8_t& b : out) b = b < 0xA0 ? kBytes[b % sizeof kBytes] : b;
  return out;
}

// Text mode: what goes to the disk comes back as it was.
void checkText(int seed, int32_t size) {
  Bytes host = textFor(seed, size);
  auto end = std::find(host.begin(), host.end(), 0x1A);
  for (bool utf8 : {false, true}) {
    Bytes disk, back;
    tool::TextFault f = tool::textToDisk(host.data(), host.size(), utf8, disk);
    if (end != host.end()) {
      FUZZ_CHECK(f.kind == tool::TextFault::kHoldsEnd && f.at == static_cast<size_t>(end - host.begin()));
      continue;
    }
    FUZZ_CHECK(utf8 || !f);
    if (f) continue;
    FUZZ_CHECK(!disk.empty() && disk.back() == 0x1A && std::count(disk.begin(), disk.end(), 0x1A) == 1);
    FUZZ_CHECK(!tool::textFromDisk(disk.data(), disk.size(), utf8, back));
    FUZZ_CHECK(back == host);
  }
}

}  // namespace

FUZZ_INITIALIZE_SAVING_STDERR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d88fuzz::FileInput input;
  if (!d88fuzz::splitInput(data, size, 7, kEditSize, input)) return 0;
  size_t edits = input.count;
  const Bytes& image = input.image;
  writeImage(imagePath(), image);
  bool attribute = setxattr(imagePath().c_str(), "user.fuzz", "kept", 4, 0) == 0;
  std::optional<d88::ImageTransaction> transaction;
  transaction.emplace();
  FUZZ_CHECK(transaction->open(imagePath()) == 0);
  // The disks by the chain of size fields, read beside the transaction.
  d88::ChainReader reader;
  FUZZ_CHECK(reader.open(imagePath().c_str()));
  if (reader.getDiskCount() == 0) return 0;
  int32_t disk = data[0] % reader.getDiskCount();
  std::map<int32_t, Entry> old = entriesOf(reader, disk);
  std::vector<std::map<int32_t, Entry>> others;
  for (int32_t d = 0; d < reader.getDiskCount(); ++d) others.push_back(d == disk ? std::map<int32_t, Entry>() : entriesOf(reader, d));
  std::vector<int32_t> slots;
  for (const auto& [slot, e] : old) slots.push_back(slot);

  // Write protection refuses the disk without force, and makes no editor
  // then; with force, only the other rules refuse it.
  d88::VolumeRefusal refused = transaction->openDisk(disk, false);
  if (refused.rule == d88::VolumeRefusal::kWriteProtected) {
    FUZZ_CHECK(transaction->editor() == nullptr);
    refused = transaction->openDisk(disk, true);
  }
  if (refused) {
    checkRefused(transaction, disk, refused, input.records, edits, attribute, image);
    return 0;
  }
  d88::VolumeEditor& editor = *transaction->editor();
  const d88::Volume& volume = *transaction->volume();
  int32_t diskCount = reader.getDiskCount();
  bool allMade = true;
  int64_t diskBegin = volume.disk().offset + d88::DiskHeader::kSize;
  int64_t diskEnd = volume.disk().offset + volume.disk().size;
  std::map<int32_t, std::optional<Bytes>> changed;  // by slot: the bytes put, or none when deleted
  std::map<int32_t, d88::PackedName> renamed;       // by slot: the new name
  std::map<int32_t, uint16_t> moved;                // by slot: the start sector now
  std::optional<std::string> label;
  std::optional<bool> protect;
  bool ownReplace = false, ownInPlace = false;
  for (size_t i = 0; i < edits; ++i) {
    const uint8_t* e = input.records + i * kEditSize;
    int op = e[0] % 8;
    int32_t length = e[2] | e[3] << 8;
    d88::EditResult r;
    Bytes bytes;
    if (op == 7) {
      checkText(e[1], length);
      continue;
    }
    if (op == 6) {
      std::string name = "D" + std::to_string(e[1]);
      r = editor.setDiskName(name);
      if (r.status == d88::EditStatus::kDone) r = editor.setWriteProtected((e[1] & 1) != 0);
      FUZZ_CHECK(r.status == (volume.disk().valid() ? d88::EditStatus::kDone : d88::EditStatus::kRefused));
      allMade = allMade && r.status == d88::EditStatus::kDone;
      if (r.status == d88::EditStatus::kDone) {
        label = name;
        protect = (e[1] & 1) != 0;
      }
      continue;
    }
    if (op == 5) {
      std::vector<d88::Move> moves;
      r = editor.compact(moves);
      if (editor.fault() != d88::VolumeEditor::Fault::kNone) FUZZ_CHECK(r.status == d88::EditStatus::kRefused);
      allMade = allMade && r.status == d88::EditStatus::kDone;
      for (const d88::Move& m : moves) {
        FUZZ_CHECK(m.to < m.from && m.to >= d88::Volume::kFirstFileSector);
        moved[m.slot] = m.to;
      }
      continue;
    }
    if (op == 0) {
      char text[16];
      std::snprintf(text, sizeof text, "F%02X.DAT", e[1]);
      d88::PackedName name;
      FUZZ_CHECK(d88::packName(text, false, name) == d88::NameProblem::kNone);
      bytes = contentFor(e[1], length);
      r = editor.put(name, bytes.data(), length, (e[1] & 1) != 0);
    } else {
      if (slots.empty()) continue;
      int32_t slot = slots[e[1] % slots.size()];
      const Entry& picked = old[slot];
      if (changed.count(slot) || renamed.count(slot)) continue;  // its name may be another's by now
      if (op == 4) {
        char text[16];
        std::snprintf(text, sizeof text, "R%02X.DAT", e[1]);
        d88::PackedName to;
        FUZZ_CHECK(d88::packName(text, false, to) == d88::NameProblem::kNone);
        r = editor.rename(nameOf(picked), to);
        if (editor.fault() != d88::VolumeEditor::Fault::kNone) FUZZ_CHECK(r.status == d88::EditStatus::kRefused);
        allMade = allMade && r.status == d88::EditStatus::kDone;
        // The entry renamed is the first of the name, which may be another
        // slot than the one picked.
        if (r.status == d88::EditStatus::kDone) renamed[r.slot] = to;
        continue;
      }
      if (op == 2) {
        r = editor.remove(nameOf(picked));
      } else {
        bytes = op == 3 ? picked.bytes : contentFor(e[1] + 7, length);
        int32_t n = static_cast<int32_t>(bytes.size());
        r = editor.put(nameOf(picked), bytes.data(), n, true);
        if (op == 3 && edits == 1 && r.status == d88::EditStatus::kDone && r.slot == slot &&
            picked.bytes.size() == static_cast<size_t>(picked.raw[12] | picked.raw[13] << 8)) {
          ownReplace = true;
          ownInPlace = r.startSector == (picked.raw[14] | picked.raw[15] << 8);
        }
      }
    }
    if (editor.fault() != d88::VolumeEditor::Fault::kNone) FUZZ_CHECK(r.status == d88::EditStatus::kRefused);
    allMade = allMade && r.status == d88::EditStatus::kDone;
    if (r.status != d88::EditStatus::kDone) continue;
    FUZZ_CHECK(r.slot >= 0 && r.slot < d88::Volume::kEntryCount);
    if (op == 2) {
      changed[r.slot] = std::nullopt;
    } else {
      changed[r.slot] = bytes;
    }
    // Every other entry of the name was marked unused.
    for (const d88::Dropped& dropped : r.dropped) changed[dropped.slot] = std::nullopt;
  }
  if (editor.patches().empty()) return 0;

  Bytes edited = image;
  for (const d88::Patch& p : editor.patches()) {
    int64_t end = p.offset + static_cast<int64_t>(p.bytes.size());
    bool inHeader = label && p.offset >= volume.disk().offset && end <= diskBegin;
    FUZZ_CHECK(inHeader || (p.offset >= diskBegin && end <= diskEnd));
    FUZZ_CHECK(p.offset + static_cast<int64_t>(p.bytes.size()) <= static_cast<int64_t>(edited.size()));
    std::copy(p.bytes.begin(), p.bytes.end(), edited.begin() + p.offset);
  }
  if (ownReplace && ownInPlace) FUZZ_CHECK(edited == image);
  finish(transaction, allMade, attribute, image, edited);

  MemoryImage after(edited);
  d88::ChainReader again;
  FUZZ_CHECK(again.open(after.path()));
  FUZZ_CHECK(again.getDiskCount() == diskCount);
  std::map<int32_t, Entry> now = entriesOf(again, disk);
  for (const auto& [slot, put] : changed) {
    auto it = now.find(slot);
    if (!put) {
      FUZZ_CHECK(it == now.end());
      continue;
    }
    FUZZ_CHECK(it != now.end());
    FUZZ_CHECK(it->second.bytes == *put);
  }
  for (const auto& [slot, e] : old) {
    if (changed.count(slot)) continue;
    auto it = now.find(slot);
    FUZZ_CHECK(it != now.end());
    std::array<uint8_t, 16> want = e.raw;
    if (auto name = renamed.find(slot); name != renamed.end()) {
      std::copy(name->second.begin(), name->second.end(), want.begin());
    }
    if (auto to = moved.find(slot); to != moved.end()) {
      want[14] = static_cast<uint8_t>(to->second);
      want[15] = static_cast<uint8_t>(to->second >> 8);
    }
    FUZZ_CHECK(it->second.raw == want);
    if (!claimsDirectory(e)) FUZZ_CHECK(it->second.bytes == e.bytes);
  }
  d88::Disk header = again.getDisk(disk);
  if (label) FUZZ_CHECK(header.name.data() == *label && header.isWriteProtected() == *protect);
  for (int32_t d = 0; d < again.getDiskCount(); ++d) {
    if (d == disk) continue;
    std::map<int32_t, Entry> other = entriesOf(again, d);
    FUZZ_CHECK(other.size() == others[static_cast<size_t>(d)].size());
    for (const auto& [slot, e] : others[static_cast<size_t>(d)]) {
      FUZZ_CHECK(other.count(slot) && other[slot].bytes == e.bytes);
    }
  }
  return 0;
}
