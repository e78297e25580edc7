// The mount's model, its reading side: the image read (and read again
// after each save, or when another program replaced it), paths found,
// and files' attributes and bytes served from memory.
#include "mount/mounted_image.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <d88reader/volume_rules.h>

#include "mount/disk_view.h"
#include "report/mount.h"
#include "report/edit.h"
#include "report/read.h"

namespace tool {

// Device and inode tell a renamed replacement apart; size and the two times, to the nanosecond,
// tell a rewrite in place. A change of mode alone moves st_ctim, so it counts as another file too
// and leads to a fresh reading.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

namespace {

// ASCII letters only, whatever the locale: the bytes of a multibyte UTF-8 character pass
// unchanged, so accented or Japanese names match only when their bytes are equal.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The exact spelling wins before letter case is ignored, so when both "A.BAS" and "a.bas" are
// there each is found by its own name. Any other spelling takes the first match in map order, by a
// walk of the whole map.
template <class Map>
auto findName(Map& map, const std::string& name) {
  auto it = map.find(name);
  if (it != map.end()) return it;
  return std::find_if(map.begin(), map.end(), [&](const auto& item) { return sameName(item.first, name); });
}

}  // namespace

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

int32_t MountedImage::DiskView::unusedSlots() const { return d88::unusedEntries(volume->directory()); }

MountedImage::MountedImage(const Options& options, const MountOptions& mountOptions, Console& console)
    : o_(options), mo_(mountOptions), console_(console), reader_(std::make_unique<d88::D88Reader>()) {}

MountedImage::~MountedImage() {
  if (image_ >= 0) close(image_);
}

bool MountedImage::load() {
  // Links are resolved once, here, so later readings follow the file itself even when the link is
  // pointed elsewhere. When realpath() fails the path stays as given, and the open in reload()
  // then reports the error.
  char* real = realpath(o_.image.c_str(), nullptr);
  path_ = real != nullptr ? real : o_.image;
  std::free(real);
  readOnly_ = mo_.readOnly;
  if (!reload(true)) return false;
  // Taken after reload(), which sets identity_. It stays the time shown for files that did not
  // change, even when a later reading moves identity_ on.
  mounted_ = identity_.st_mtim;
  readsWhole_ = true;
  // Worked out once, for the image as mounted: one disk with a fault or one entry claiming missing
  // sectors turns it off for the whole mount. Later readings do not update it.
  for (auto& disk : disks_) {
    readsWhole_ = readsWhole_ && disk->map->fault() == d88::VolumeFault::kNone && !disk->volume->layout();
    for (auto& [name, entry] : disk->entries) readsWhole_ = readsWhole_ && !disk->map->claimsMissing(entry.slot);
  }
  return true;
}

// Reads the image afresh through a descriptor of its own: the file a save
// renamed into place, or another program's. The views keep their open and
// held files. False, with the views as they were, when it cannot be read.
bool MountedImage::reload(bool first, bool others, std::string* why) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  auto reader = std::make_unique<d88::D88Reader>();
  bool opened = fd >= 0 && fstat(fd, &st) == 0 && reader->open(fd);
  // errno is taken before anything else is called, as close() below could overwrite it.
  int error = fd < 0 ? errno : reader->getOpenError();
  if (!opened) {
    if (fd >= 0) close(fd);
    if (first) printError(report::cannotOpen(o_.image.c_str(), error, o_.utf8));
    if (why != nullptr) *why = std::strerror(error);
    return false;
  }
  // Kept open from here on when it reads as an image to mount.
  auto fail = [fd] {
    // From here until image_ takes the descriptor, each failing return has to go through this, or
    // the descriptor leaks.
    close(fd);
    return false;
  };
  d88::Recognition recognition = reader->recognise();
  if (!recognition.isD88()) {
    if (first) console_.warn(report::notD88(recognition.fault));
    if (why != nullptr) *why = report::notD88(recognition.fault);
    return fail();
  }
  std::vector<int32_t> indexes;
  int32_t chosen = 0;
  switch (chooseOneDisk(o_.disks, recognition.disks, chosen)) {
    case DiskChoice::kAll:
      for (int32_t i = 0; i < recognition.disks; ++i) indexes.push_back(i);
      break;
    case DiskChoice::kOne: indexes.push_back(chosen); break;
    case DiskChoice::kSeveral:
      if (first) console_.warn(report::oneDiskOnly());
      return fail();
    case DiskChoice::kMissing:
      if (first) console_.warn(report::noSuchDisks(chosen, chosen, recognition.disks));
      if (why != nullptr) *why = report::noSuchDisks(chosen, chosen, recognition.disks);
      return fail();
  }
  // The disks as a reading finds them, each said once: a stretch where no
  // disk begins has no folder.
  several_ = indexes.size() > 1;
  if (first) {
    for (int32_t index : indexes) {
      const d88::DiskFinding& found = recognition.findings[static_cast<size_t>(index)];
      for (const std::string& said : report::findingWarnings(index, found, reader->getImageSize())) {
        console_.warn(said);
      }
    }
    if (std::string said = report::imageEnd(recognition, reader->getImageSize()); !said.empty()) console_.warn(said);
  }
  // Dropped only after the warnings above, so those cover unreadable disks too. several_ was
  // settled before this: with two disks chosen and one that reads, the one left still sits in its
  // disk folder and not at the root.
  std::erase_if(indexes, [&](int32_t index) { return !recognition.findings[static_cast<size_t>(index)].read(); });
  if (indexes.empty()) {
    if (why != nullptr) *why = report::noDiskRead();
    return fail();
  }
  // A view that was there stays, read afresh, so that what points at it
  // stays good; one of a disk no longer there goes.
  std::vector<std::unique_ptr<DiskView>> views;
  for (int32_t index : indexes) {
    std::unique_ptr<DiskView> view;
    for (auto& old : disks_) {
      // Moving the pointer leaves the object at its address and a null in disks_, which is why old
      // is tested first. What is still in disks_ after the loop belongs to disks that are gone.
      if (old && old->index == index) view = std::move(old);
    }
    if (!view) view = std::make_unique<DiskView>();
    view->index = index;
    view->folder.clear();
    if (several_) view->folder = diskFolderName(index);
    readDisk(*reader, *view, recognition.findings[static_cast<size_t>(index)], first, others);
    views.push_back(std::move(view));
  }
  // The views read with the old reader go before it does.
  disks_ = std::move(views);
  reader_ = std::move(reader);
  // The identity comes from fstat() on the descriptor that was read, not from the path: if the
  // path was replaced during the reading, the next refresh() sees a difference and reads again.
  identity_ = st;
  if (image_ >= 0) close(image_);
  image_ = fd;
  return true;
}

// After another program's change, a file whose entry or bytes changed takes
// the time it was seen, and a file held open on it leaves the folder for
// its handles: new opens read the new bytes, and the old handles' unsaved
// changes would overwrite it (stale).
void MountedImage::readDisk(d88::D88Reader& reader, DiskView& view, const d88::DiskFinding& found, bool first,
                            bool others) {
  // The former volume is kept to compare bytes with. It reads through the former reader, which
  // reload() replaces only after every disk has been through here.
  std::unique_ptr<d88::Volume> old = std::move(view.volume);
  std::map<std::string, d88::DirEntry> before;
  before.swap(view.entries);
  view.volume = std::make_unique<d88::Volume>(reader, reader.getFoundDisk(view.index));
  view.map = std::make_unique<d88::SectorMap>(reader, *view.volume, d88::SectorMap::Scope::kMap);
  const d88::Volume& volume = *view.volume;
  std::string why;
  using R = d88::VolumeRefusal;
  // Only the four rules below give a reason, and an empty reason leaves the disk writable. Any
  // other refusal falls to the default and does not make the disk read-only.
  R refusal = d88::mayEdit(view.index, found, reader.getImageSize(), volume, *view.map, o_.force);
  switch (refusal.rule) {
    case R::kNotThisVolume: why = report::notThisVolume(view.index, report::trackHolds(volume.layout())); break;
    case R::kDamagedHeader: why = report::mountedReadOnly(view.index, report::ReadOnlyBecause::kDamagedHeader); break;
    case R::kDirectoryNotWhole: why = report::mountedReadOnly(view.index, report::ReadOnlyBecause::kDirectory); break;
    case R::kWriteProtected: why = report::mountedReadOnly(view.index, report::ReadOnlyBecause::kWriteProtected); break;
    default: break;
  }
  // Set anew at each reading, so a disk that seeChange() made read-only can be written again once
  // the image reads well.
  view.writable = !readOnly_ && why.empty();
  if (first && !why.empty() && !readOnly_) console_.warn(why);
  for (int32_t slot = 0; slot < volume.getEntryCount(); ++slot) {
    d88::DirEntry entry;
    if (!volume.getEntry(slot, entry)) continue;
    std::string name = folderName(entry.fields);
    // An empty name cannot be listed, and "." and ".." mean the folder itself and its parent. When
    // two slots give the same name, the later slot replaces the earlier one in the map.
    if (name.empty() || name == "." || name == "..") continue;
    view.entries[name] = entry;
  }
  if (others && old) {
    struct timespec seen {};
    clock_gettime(CLOCK_REALTIME, &seen);
    std::vector<uint8_t> a, b;
    // The directory fields are compared first, as they cost no reading; a file that merely moved
    // to another start sector counts as changed. The buffers are zeroed for each file, so bytes
    // that did not read cannot be leftovers of the file before, and a different count of readable
    // bytes is a change in itself.
    auto differ = [&](const d88::DirEntry& was, const d88::DirEntry& is) {
      if (was.fileSize != is.fileSize || was.startSector != is.startSector || was.fields != is.fields) return true;
      a.assign(was.fileSize, 0);
      b.assign(is.fileSize, 0);
      int32_t readA = old->readFile(was, a.data()), readB = view.volume->readFile(is, b.data());
      return readA != readB || a != b;
    };
    for (auto& [name, entry] : view.entries) {
      auto was = before.find(name);
      if (was == before.end() || differ(was->second, entry)) view.times[name] = seen;
    }
    for (auto it = view.live.begin(); it != view.live.end();) {
      const FilePtr& file = it->second;
      auto was = before.find(it->first);
      auto is = view.entries.find(it->first);
      // Only a file that had an entry can be overtaken: one created here and not yet saved has
      // inImage false and stays in the folder.
      bool moved = file->inImage && (was == before.end() || is == view.entries.end() || differ(was->second, is->second));
      if (moved && file->fits) {
        // Marked before the erase, since file is a reference into the map's element. Open handles
        // share the object and keep it alive after it leaves the folder.
        file->stale = true;
        it = view.live.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The files still in the folder are tied to the new directory: an entry may sit in another slot
  // now, and the room worked out earlier may no longer hold, so it is reset to be worked out
  // again.
  for (auto& [name, file] : view.live) {
    const d88::DirEntry* entry = file->fits ? findEntry(view, name) : nullptr;
    file->inImage = entry != nullptr;
    file->slot = entry != nullptr ? entry->slot : -1;
    file->room = -1;
  }
}

std::string MountedImage::folderName(const d88::PackedName& fields) {
  std::string stored = d88::showName(fields).data();
  return o_.utf8 ? decoder_.fileName(stored) : fileNameOf(stored);
}

// Another program's change of the image is shown, and said, as soon as the
// mount next looks at a folder or opens a file.
void MountedImage::refresh() {
  struct stat now;
  // When the path cannot be looked up, nothing is said here and the last reading goes on being
  // served through the open descriptor.
  if (stat(path_.c_str(), &now) != 0 || sameFile(now, identity_)) return;
  // A file already found unfit is not read again at each look, only once it differs from the one
  // that failed.
  if (broken_ && sameFile(now, brokenIdentity_)) return;
  seeChange();
}

bool MountedImage::seeChange() {
  struct stat now {};
  // When the path is gone, now stays all zeros, and that serves as the identity of the missing
  // image, so its absence is said once.
  stat(path_.c_str(), &now);
  std::string why;
  // Counted whether or not the new image can be read, as both outcomes change what the folder
  // shows.
  ++changes_;
  if (reload(false, true, &why)) {
    broken_ = false;
    console_.warn(report::imageChanged());
    return true;
  }
  if (!broken_ || !sameFile(now, brokenIdentity_)) console_.warn(report::noLongerShown(why));
  broken_ = true;
  brokenIdentity_ = now;
  for (auto& disk : disks_) disk->writable = false;
  return false;
}

bool MountedImage::changed() {
  struct stat now;
  // Unlike in refresh(), a path that cannot be looked up counts as a change here.
  return stat(path_.c_str(), &now) != 0 || !sameFile(now, identity_);
}

// Splits a path without asking whether the file exists. For several disks "/diskNN/A" gives that
// disk and the name "A", and "/diskNN" its folder; for one disk "/A" gives the name at once. An
// unknown disk or a deeper path such as "/A/B" gives an empty Where: no disk and not a folder.
MountedImage::Where MountedImage::locate(const std::string& path) {
  Where where;
  std::string rest = path.size() > 1 ? path.substr(1) : "";
  if (rest.empty()) {
    where.folder = true;
    // With one disk the root is that disk's own folder; with several the disk stays null, which
    // callers take as the root above them all.
    if (!several_ && !disks_.empty()) where.disk = disks_.front().get();
    where.root = true;
    return where;
  }
  size_t slash = rest.find('/');
  if (several_) {
    std::string folder = rest.substr(0, slash);
    for (auto& disk : disks_) {
      if (disk->folder == folder) where.disk = disk.get();
    }
    if (where.disk == nullptr) return {};
    if (slash == std::string::npos) {
      where.folder = true;
      return where;
    }
    rest = rest.substr(slash + 1);
    slash = rest.find('/');
  } else if (!disks_.empty()) {
    where.disk = disks_.front().get();
  }
  if (slash != std::string::npos || rest.empty()) return {};
  where.name = rest;
  return where;
}

// The pointer is into the disk's map and is good only until the disk is next read, when readDisk()
// replaces the entries.
const d88::DirEntry* MountedImage::findEntry(const DiskView& disk, const std::string& name) const {
  auto it = findName(disk.entries, name);
  return it != disk.entries.end() ? &it->second : nullptr;
}

MountedImage::FilePtr MountedImage::findLive(DiskView& disk, const std::string& name) {
  auto it = findName(disk.live, name);
  return it != disk.live.end() ? it->second : nullptr;
}

// The file's bytes, read once into memory: those that read, then zeros.
void MountedImage::loadFile(const DiskView& disk, MountedFile& file) {
  const d88::DirEntry* entry = findEntry(disk, file.name);
  if (entry == nullptr) return;
  // The size comes from the entry even when fewer bytes read, so the folder shows the full size
  // while readable marks where reads begin to fail.
  file.bytes.assign(entry->fileSize, 0);
  file.readable = disk.volume->readFile(*entry, file.bytes.data());
}

struct timespec MountedImage::timeOf(const DiskView* disk, const std::string& name) const {
  if (disk == nullptr) return mounted_;
  auto it = disk->times.find(name);
  return it != disk->times.end() ? it->second : mounted_;
}

// A file gives its size and time from memory, an entry from the directory, and neither of them
// means a folder. name is used only to find an entry's time.
void MountedImage::fillStat(const DiskView* disk, const MountedFile* file, const d88::DirEntry* entry,
                            struct stat& st, const std::string& name) const {
  st = {};
  st.st_uid = mo_.owner.value_or(identity_.st_uid);
  st.st_gid = mo_.group.value_or(identity_.st_gid);
  st.st_atim = st.st_mtim = st.st_ctim = mounted_;
  // With umask 022 a file gets 0644; without one, an image of mode 0640 gives its files 0640. On a
  // disk that cannot be written the write bits then go, so 0644 becomes 0444.
  mode_t mode = mo_.umask ? 0666 & ~*mo_.umask : identity_.st_mode & 0666;
  bool writable = disk != nullptr ? disk->writable : !readOnly_;
  if (!writable) mode &= ~0222;
  if (file == nullptr && entry == nullptr) {
    // A folder needs search bits to be entered. With a umask they are what it leaves of 0111, so
    // 022 gives 0755; without one each read bit brings its search bit, so 0640 gives 0750.
    mode_t search = mo_.umask ? 0111 & ~*mo_.umask : (mode & 0444) >> 2;
    st.st_mode = S_IFDIR | mode | search;
    st.st_nlink = 2;
    return;
  }
  st.st_mode = S_IFREG | mode;
  st.st_nlink = 1;
  st.st_size = file != nullptr ? static_cast<off_t>(file->bytes.size()) : entry->fileSize;
  // st_blocks counts 512-byte units on Linux whatever st_blksize says, hence two for each sector.
  st.st_blocks = d88::sectorsFor(static_cast<int32_t>(st.st_size)) * 2;
  st.st_blksize = d88::Layout::kSectorSize;
  st.st_atim = st.st_mtim = st.st_ctim = file != nullptr ? file->mtime : timeOf(disk, name);
}

int MountedImage::getattr(const std::string& path, struct stat& st) {
  Where where = locate(path);
  if (where.folder) {
    refresh();
    fillStat(where.disk, nullptr, nullptr, st);
    return 0;
  }
  if (where.disk == nullptr) return -ENOENT;
  // The file in memory comes before the entry, as it may hold a size and time not yet saved.
  if (FilePtr file = findLive(*where.disk, where.name)) {
    fillStat(where.disk, file.get(), nullptr, st);
    return 0;
  }
  auto entry = findName(where.disk->entries, where.name);
  if (entry == where.disk->entries.end()) return -ENOENT;
  // Passes the entry's own spelling, since timeOf() looks names up exactly while the path may
  // differ in letter case.
  fillStat(where.disk, nullptr, &entry->second, st, entry->first);
  return 0;
}

int MountedImage::getattr(uint64_t handle, struct stat& st) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  fillStat(viewOf(it->second->disk), it->second.get(), nullptr, st);
  return 0;
}

int MountedImage::readdir(const std::string& path, Listing& names) {
  // Comes before locate(), as a new reading can drop a disk's view and the path must be resolved
  // to one that is still there.
  refresh();
  Where where = locate(path);
  if (!where.folder) return where.disk == nullptr ? -ENOENT : -ENOTDIR;
  struct stat st;
  if (where.root && several_) {
    for (auto& disk : disks_) {
      fillStat(disk.get(), nullptr, nullptr, st);
      names.emplace_back(disk->folder, st);
    }
    return 0;
  }
  if (where.disk == nullptr) return 0;
  std::map<std::string, struct stat> all;
  for (auto& [name, entry] : where.disk->entries) fillStat(where.disk, nullptr, &entry, all[name], name);
  // Second, so that a file in memory overwrites the attributes its entry gave under the same name,
  // and one with no entry yet is listed too.
  for (auto& [name, file] : where.disk->live) fillStat(where.disk, file.get(), nullptr, all[name]);
  names.assign(all.begin(), all.end());
  return 0;
}

int MountedImage::statfs(const std::string& path, struct statvfs& st) {
  Where where = locate(path);
  st = {};
  st.f_bsize = st.f_frsize = d88::Layout::kSectorSize;
  st.f_namemax = 12;
  for (auto& disk : disks_) {
    // A path within one disk counts that disk alone; the root of several adds them all up.
    if (where.disk != nullptr && where.disk != disk.get()) continue;
    const d88::SectorMap& map = *disk->map;
    for (int32_t s = d88::Layout::kFirstFileSector; s < d88::Layout::kSectorCount; ++s) {
      // Adds one for each sector not marked bad, so bad ones do not count towards the size.
      st.f_blocks += map.use(s) != d88::SectorUse::kBad;
    }
    // A disk whose free space is not known adds nothing, and so shows as full.
    if (map.freeSpaceKnown()) st.f_bfree += static_cast<fsblkcnt_t>(map.freeSectors());
    st.f_files += d88::Layout::kEntryCount;
    st.f_ffree += static_cast<fsfilcnt_t>(disk->unusedSlots());
  }
  st.f_bavail = st.f_bfree;
  st.f_favail = st.f_ffree;
  if (readOnly_) st.f_flag |= ST_RDONLY;
  return 0;
}

int MountedImage::read(uint64_t handle, char* buffer, size_t size, off_t offset) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  MountedFile& file = *it->second;
  int done = copyOut(file, buffer, size, offset);
  // The flag is on the file, not the handle, so programs sharing it cause one warning however
  // often they retry. The error itself is still answered each time.
  if (done == -EIO && !file.said) {
    console_.warn(
        report::readShort(file.disk, warnName(file.name), file.readable, static_cast<int32_t>(file.bytes.size())));
    file.said = true;
  }
  return done;
}

bool MountedImage::imageEntry(const std::string& path, int32_t& disk, d88::DirEntry& entry) {
  Where where = locate(path);
  // A file in memory is turned down even when it has an entry, because its bytes may differ from
  // the image's. The entry is copied out, so the caller keeps no pointer into the maps.
  if (where.disk == nullptr || where.folder || findLive(*where.disk, where.name)) return false;
  const d88::DirEntry* found = findEntry(*where.disk, where.name);
  if (found == nullptr) return false;
  disk = where.disk->index;
  entry = *found;
  return true;
}

int MountedImage::readAt(const std::string& path, char* buffer, size_t size, off_t offset) {
  Where where = locate(path);
  if (where.folder) return -EISDIR;
  FilePtr file = where.disk != nullptr ? fileAt(*where.disk, where.name) : nullptr;
  return file ? copyOut(*file, buffer, size, offset) : -ENOENT;
}

int MountedImage::copyOut(MountedFile& file, char* buffer, size_t size, off_t offset) {
  auto total = static_cast<off_t>(file.bytes.size());
  // The end is tested before the readable part, so an empty file or a read past the end answers 0
  // and not an error. With 5000 bytes of which 3072 read, 4096 asked at 0 give 3072, the next read
  // at 3072 gives -EIO, and one at 5000 gives 0.
  if (offset >= total) return 0;
  if (offset >= file.readable) return -EIO;
  off_t end = std::min<off_t>({total, offset + static_cast<off_t>(size), file.readable});
  std::copy(file.bytes.begin() + offset, file.bytes.begin() + end, buffer);
  return static_cast<int>(end - offset);
}

bool MountedImage::readsShort(uint64_t handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && it->second->readable < static_cast<int32_t>(it->second->bytes.size());
}

// The vector is the open file's own, not a copy: a later write or truncation can move or change
// the bytes, so the pointer is not one to keep.
const std::vector<uint8_t>* MountedImage::wholeBytes(uint64_t handle) const {
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second->readable < static_cast<int32_t>(it->second->bytes.size())) return nullptr;
  return &it->second->bytes;
}

std::string MountedImage::warnName(const std::string& name) { return quoted(name, o_.utf8); }

void MountedImage::unmounted() {
  // Before the warnings, so staged files get their last chance to be written. What is then left to
  // say are the files whose names the disk cannot hold.
  commitBatch();
  for (auto& disk : disks_) {
    for (auto& [name, file] : disk->live) {
      if (!file->fits) console_.warn(report::heldNotWritten(disk->index, warnName(name)));
    }
  }
}

}  // namespace tool
