// Fuzz target: the mount's model (tool/mount/mounted_image.h) driven without
// the kernel by sequences of the operations programs make on a mount:
// create, open, write, truncate, flush, fsync, close, unlink, rename, with
// the batch written now and then, under names in either case, and edits
// of the image by another program (a file put, a file removed, as another
// dorvamp makes them once the batch is written). After every operation
// that may have saved, the image is read by a fresh reader: still a D88
// image of the same disks, every directory read whole that was, and every
// file whose save the model answered with 0 holding the bytes it was
// given. Two spellings of a name are always the one file (the same name as
// stored, the same attributes), and another program's edit shows in the
// folder at once. Any crash, sanitizer report or failed check is a finding.
//
// Input: byte 0 the options (bit 0: -u, bit 1: --force), byte 1 the number
// of operations (up to 32), then 4 bytes an operation (kind, two operands,
// a size), then the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <d88reader/d88_reader.h>
#include <d88reader/image_transaction.h>
#include <d88reader/volume.h>
#include <d88reader/volume_rules.h>

#include "fuzz_check.h"
#include "fuzz_image.h"
#include "mount/mounted_image.h"
#include "report/console.h"
#include "report/report.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kOpSize = 4;
constexpr int kHandles = 4;

// Names the disk holds, names it cannot, and the names programs give their
// temporary files.
const char* const kNames[] = {"A", "B.TXT", "LONGNAME.BAS", ".tmp", "x~", ("\x83" "B.TXT"), "A B", "c.dat",
                              "\xE3\x82\xA2.TXT", "NEW", "BIG.DAT", "DIR", "a", "b.txt", "new", ".TMP"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

const std::string& imagePath() { return d88fuzz::imagePath("mount-fuzz"); }

void writeImage(const Bytes& bytes) { d88fuzz::writeImage(imagePath(), bytes, 0600); }

// Names that differ only in the case of their letters.
const char* const kSpellings[][2] = {{"A", "a"}, {"B.TXT", "b.txt"}, {"NEW", "new"}, {".tmp", ".TMP"}};

// What a fresh reader finds: the disks, and of each disk read, whether its
// directory reads whole and its files by their names as shown.
struct Seen {
  int32_t disks = 0;
  bool d88 = false;
  std::map<int32_t, bool> whole;
  std::map<std::string, Bytes> files;  // of the first disk read
  int32_t first = 0;                   // its index
};

// Another program's edit of the first disk read, as another dorvamp makes
// it: the file of the name put with these bytes, or removed. Whether it
// was made.
bool editByAnother(int32_t disk, bool force, const std::string& name, const Bytes* bytes) {
  d88::ImageTransaction image;
  if (image.open(imagePath()) != 0 || image.openDisk(disk, force)) return false;
  d88::PackedName fields;
  if (d88::hostName(name, false, fields)) return false;
  d88::EditResult result = bytes != nullptr
                               ? image.editor()->put(fields, bytes->data(), static_cast<int32_t>(bytes->size()), true)
                               : image.editor()->remove(fields);
  return result.status == d88::EditStatus::kDone && image.save({force, false}).status == d88::SaveResult::kDone;
}

Seen readBack() {
  Seen seen;
  d88::D88Reader reader;
  if (!reader.open(imagePath().c_str())) return seen;
  d88::Recognition recognition = reader.recognise();
  seen.d88 = recognition.isD88();
  seen.disks = recognition.disks;
  bool first = true;
  Bytes buffer(d88::Volume::kMaxFileSize);
  for (int32_t i = 0; i < recognition.disks; ++i) {
    if (!recognition.findings[static_cast<size_t>(i)].read()) continue;
    if (first) seen.first = i;
    d88::Volume volume(reader, reader.getFoundDisk(i));
    seen.whole[i] = volume.getDirectoryBytes() == d88::Volume::kDirectorySize;
    for (int32_t slot = 0; first && slot < volume.getEntryCount(); ++slot) {
      d88::DirEntry entry;
      if (!volume.getEntry(slot, entry)) continue;
      int32_t got = volume.readFile(entry, buffer.data());
      // A name held twice shows its last entry, as the mount shows it.
      seen.files[entry.name.data()] = Bytes(buffer.begin(), buffer.begin() + got);
    }
    first = false;
  }
  return seen;
}

}  // namespace

FUZZ_INITIALIZE_SAVING_STDERR()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d88fuzz::FileInput input;
  if (!d88fuzz::splitInput(data, size, 32, kOpSize, input)) return 0;
  size_t ops = input.count;
  writeImage(input.image);

  tool::Options options;
  options.mode = tool::Mode::kMount;
  options.image = imagePath();
  options.utf8 = (data[0] & 1) != 0;
  options.force = (data[0] & 2) != 0;
  tool::MountOptions mountOptions;
  tool::Console console(report::warningPrefix(options.image));
  tool::MountedImage model(options, mountOptions, console);
  if (!model.load()) return 0;
  const Seen before = readBack();
  FUZZ_CHECK(before.d88);

  // The folder of the first disk: the root for one disk, else its own.
  std::string folder = "/";
  tool::MountedImage::Listing root;
  if (model.readdir("/", root) == 0) {
    for (const auto& [name, st] : root) {
      if (S_ISDIR(st.st_mode) && name != "." && name != "..") {
        folder = "/" + name + "/";
        break;
      }
    }
  }

  uint64_t handles[kHandles] = {};
  std::string opened[kHandles];
  // By the name the disk stores: the bytes of each file that its last
  // flush staged, and those of each file whose batch was written.
  std::map<std::string, Bytes> staged, saved;
  // The name a file staged under stores on the disk; empty for one held in memory.
  auto stored = [&](const std::string& name) {
    d88::PackedName fields;
    if (d88::hostName(name, options.utf8, fields)) return std::string();
    return std::string(d88::showName(fields).data());
  };
  // Every spelling of a name finds the one file, or none.
  auto spellings = [&] {
    for (const auto& pair : kSpellings) {
      struct stat a {}, b {};
      int foundA = model.getattr(folder + pair[0], a), foundB = model.getattr(folder + pair[1], b);
      FUZZ_CHECK(foundA == foundB);
      FUZZ_CHECK(foundA != 0 || (a.st_size == b.st_size && a.st_mode == b.st_mode));
      FUZZ_CHECK(foundA != 0 || model.nameIn(folder + pair[0]) == model.nameIn(folder + pair[1]));
    }
  };
  auto check = [&] {
    spellings();
    Seen now = readBack();
    FUZZ_CHECK(now.d88 && now.disks == before.disks);
    for (const auto& [disk, whole] : before.whole) FUZZ_CHECK(!whole || now.whole[disk]);
    for (const auto& [name, bytes] : saved) {
      auto it = now.files.find(name);
      FUZZ_CHECK(it != now.files.end() && it->second == bytes);
    }
  };
  // A batch written: what its flushes staged is the image's.
  auto committed = [&](int error) {
    if (error == 0) {
      for (auto& [name, bytes] : staged) saved[name] = bytes;
    }
    staged.clear();
    check();
  };

  for (size_t i = 0; i < ops; ++i) {
    const uint8_t* op = input.records + i * kOpSize;
    int h = op[1] % kHandles;
    std::string path = folder + kNames[op[2] % kNameCount];
    size_t length = static_cast<size_t>(op[3]) * 300;
    switch (op[0] % 12) {
      case 0:  // create
      case 1:  // open for writing
        if (handles[h] != 0) break;
        if ((op[0] % 10 == 0 ? model.create(path, handles[h]) : model.open(path, O_RDWR, handles[h])) != 0) {
          handles[h] = 0;
          break;
        }
        opened[h] = model.nameIn(path);
        break;
      case 2: {  // write at the end
        if (handles[h] == 0) break;
        Bytes bytes(length, static_cast<uint8_t>(op[2]));
        struct stat st {};
        FUZZ_CHECK(model.getattr(handles[h], st) == 0);
        model.write(handles[h], reinterpret_cast<const char*>(bytes.data()), bytes.size(), st.st_size);
        break;
      }
      case 3:  // truncate
        if (handles[h] != 0) model.truncate(path, static_cast<off_t>(length), handles[h]);
        break;
      case 4:  // flush: staged when the rules take it
      case 5: {  // fsync: staged and written
        if (handles[h] == 0) break;
        // The bytes read through the handle are the file's, whatever was given.
        struct stat st {};
        FUZZ_CHECK(model.getattr(handles[h], st) == 0);
        Bytes bytes(static_cast<size_t>(st.st_size));
        int got = model.read(handles[h], reinterpret_cast<char*>(bytes.data()), bytes.size(), 0);
        std::string name = stored(opened[h]);
        if (model.flush(handles[h]) == 0 && got == st.st_size && !name.empty()) staged[name] = bytes;
        if (op[0] % 10 == 5) committed(model.commitBatch());
        break;
      }
      case 6:  // close
        if (handles[h] == 0) break;
        model.flush(handles[h]);
        model.release(handles[h]);
        handles[h] = 0;
        break;
      case 7:  // unlink: the batch goes first, then the entry
      case 8: {  // rename
        std::string to = folder + kNames[op[3] % kNameCount];
        int error = op[0] % 10 == 7 ? model.unlink(path) : model.rename(path, to, 0);
        (void)error;
        // What the names now hold is the mount's to say: only the structure is checked.
        saved.clear();
        staged.clear();
        check();
        break;
      }
      case 10:    // another program puts a file, once the batch is written
      case 11: {  // another program removes one
        committed(model.commitBatch());
        std::string name = op[0] % 12 == 10 ? "OTHER" + std::to_string(op[2] % 4) : stored(kNames[op[2] % kNameCount]);
        if (name.empty()) break;
        Bytes bytes(length, static_cast<uint8_t>(op[3]));
        if (!editByAnother(before.first, options.force, name, op[0] % 12 == 10 ? &bytes : nullptr)) break;
        saved.erase(name);
        // The folder shows it as soon as it is looked at.
        tool::MountedImage::Listing now;
        FUZZ_CHECK(model.readdir(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder, now) == 0);
        bool listed = false;
        for (const auto& [shown, st] : now) listed = listed || (shown == name && st.st_size == static_cast<off_t>(length));
        FUZZ_CHECK(listed == (op[0] % 12 == 10));
        if (op[0] % 12 == 10) saved[name] = bytes;
        check();
        break;
      }
      default:  // the batch written
        committed(model.commitBatch());
        break;
    }
  }
  for (uint64_t& handle : handles) {
    if (handle != 0) model.release(handle);
  }
  committed(model.commitBatch());
  model.unmounted();
  return 0;
}
