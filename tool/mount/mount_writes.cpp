// The mount's model, its writing side. A file is written in memory and
// saved when it is closed or flushed, as one all-or-nothing edit of the
// image: the image transaction locks the image, checks that it is still the
// file the mount last read, makes the edit on the disk's volume editor and
// renames the edited image into place. A name the disk cannot hold is
// refused, but for the names programs give their temporary files (see
// heldName), which are held in memory until renamed to one it can.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <d88reader/image_transaction.h>
#include <d88reader/path_name.h>
#include <d88reader/volume_rules.h>

#include "mount/disk_view.h"
#include "mount/mounted_image.h"
#include "report/guidance.h"
#include "report/mount.h"
#include "report/edit.h"
#include "report/read.h"

namespace tool {

namespace {

// A file held in memory (an editor's swap file, say) may grow past what an
// entry holds, up to this; renamed to a name the disk holds, it must fit.
constexpr off_t kMostHeld = off_t{16} << 20;

// How long the files closed first wait in a batch before it is written: a
// kill of the mount loses at most the files closed in this last stretch.
constexpr double kBatchSeconds = 0.5;

struct timespec now() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

}  // namespace

// The names that rsync (".NAME.XXXXXX"), editors (".NAME.swp", "NAME~")
// and sed -i ("sedXXXXXX") give the files they write before renaming them
// into place.
bool MountedImage::heldName(const std::string& name) const {
  return name.starts_with('.') || name.ends_with('~') || (name.size() == 9 && name.starts_with("sed"));
}

// Sets the file's name from the one a program gave: 0 for a name the disk
// holds, or one held in memory; for any other, the rule's error, said
// (d88::errorOf: ENAMETOOLONG for one too long for an entry, else EINVAL).
int MountedImage::nameOf(const DiskView& disk, const std::string& name, MountedFile& file) {
  file.disk = disk.index;
  d88::VolumeRefusal refusal = d88::hostName(name, o_.utf8, file.fields);
  file.fits = !refusal;
  file.name = file.fits ? folderName(file.fields) : name;
  if (file.fits || heldName(name)) return 0;
  return refuse(refusal, name);
}

// The most bytes the file can take: the longest free run, or one that its
// own sectors begin.
int32_t MountedImage::capacity(const DiskView& disk, MountedFile& file) {
  if (file.room < 0) file.room = d88::largestFile(*disk.map, file.inImage ? file.slot : -1);
  return file.room;
}

int MountedImage::refuse(const d88::VolumeRefusal& refusal, const std::string& name) {
  console_.warn(report::refused(report::volumeRefused(refusal, warnName(name))));
  return -d88::errorOf(refusal);
}

int MountedImage::open(const std::string& path, int flags, uint64_t& handle) {
  refresh();
  Where where = locate(path);
  if (where.folder) return -EISDIR;
  if (where.disk == nullptr) return -ENOENT;
  DiskView& disk = *where.disk;
  bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  if (writing && !disk.writable) return -EROFS;
  if (writing) ++changes_;
  FilePtr file = fileAt(disk, where.name);
  if (!file) return -ENOENT;
  disk.live[file->name] = file;
  if ((flags & O_TRUNC) != 0) {
    file->failed = 0;
    file->bytes.clear();
    file->readable = 0;
    file->dirty = true;
    file->mtime = now();
  } else if (writing && file->readable < static_cast<int32_t>(file->bytes.size())) {
    console_.warn(
        report::readShort(disk.index, warnName(file->name), file->readable, static_cast<int32_t>(file->bytes.size())));
    if (file->handles == 0) disk.live.erase(file->name);
    return -EIO;
  }
  ++file->handles;
  handle = nextHandle_++;
  handles_[handle] = file;
  return 0;
}

MountedImage::FilePtr MountedImage::fileAt(DiskView& disk, const std::string& name) {
  if (FilePtr file = findLive(disk, name)) return file;
  const d88::DirEntry* entry = findEntry(disk, name);
  if (entry == nullptr) return nullptr;
  auto file = std::make_shared<MountedFile>();
  file->disk = disk.index;
  file->name = folderName(entry->fields);
  file->fields = entry->fields;
  file->fits = file->inImage = true;
  file->slot = entry->slot;
  file->mtime = timeOf(&disk, file->name);
  loadFile(disk, *file);
  return file;
}

int MountedImage::create(const std::string& path, uint64_t& handle) {
  refresh();
  Where where = locate(path);
  if (where.folder) return -EEXIST;
  if (where.disk == nullptr) return where.root || several_ ? -EPERM : -ENOENT;
  DiskView& disk = *where.disk;
  if (!disk.writable) return -EROFS;
  ++changes_;
  if (findLive(disk, where.name) || findEntry(disk, where.name) != nullptr) return open(path, O_RDWR | O_TRUNC, handle);
  auto file = std::make_shared<MountedFile>();
  if (int error = nameOf(disk, where.name, *file); error != 0) return error;
  if (d88::VolumeRefusal full = d88::freeEntry(disk.index, disk.volume->directory()); file->fits && full) {
    return refuse(full, file->name);
  }
  file->dirty = true;
  file->mtime = now();
  file->handles = 1;
  disk.live[file->name] = file;
  handle = nextHandle_++;
  handles_[handle] = file;
  return 0;
}

// Makes the file size bytes long, zeros added; EFBIG past what an entry
// holds (or, held in memory, past kMostHeld), ENOSPC past what the disk has
// room for, as the volume's rules say (d88::roomFor).
int MountedImage::resize(MountedFile& file, off_t size) {
  if (!file.fits && size > kMostHeld) return -EFBIG;
  DiskView* disk = viewOf(file.disk);
  if (disk == nullptr) return -EIO;
  if (file.fits && size > static_cast<off_t>(file.bytes.size()) && size > capacity(*disk, file)) {
    // Said once: a program writes on after the first refusal.
    d88::VolumeRefusal r = d88::roomFor(file.disk, *disk->map, size, file.inImage ? file.slot : -1);
    int error = file.said ? -d88::errorOf(r) : refuse(r, file.name);
    file.said = true;
    return error != 0 ? error : -ENOSPC;
  }
  file.bytes.resize(static_cast<size_t>(size));
  file.readable = static_cast<int32_t>(size);
  file.dirty = true;
  file.mtime = now();
  return 0;
}

int MountedImage::write(uint64_t handle, const char* buffer, size_t size, off_t offset) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  MountedFile& file = *it->second;
  off_t end = offset + static_cast<off_t>(size);
  if (end > static_cast<off_t>(file.bytes.size())) {
    if (int error = resize(file, end); error != 0) {
      file.failed = -error;
      return error;
    }
  }
  std::memcpy(file.bytes.data() + offset, buffer, size);
  file.dirty = true;
  file.mtime = now();
  return static_cast<int>(size);
}

int MountedImage::truncate(const std::string& path, off_t size, uint64_t handle) {
  if (size < 0) return -EINVAL;
  ++changes_;
  if (handle != 0) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    int error = resize(*it->second, size);
    if (error == 0) it->second->failed = 0;
    return error;
  }
  // By path: done at once, as if opened, changed and closed.
  uint64_t opened = 0;
  if (int error = open(path, O_RDWR, opened); error != 0) return error;
  int error = resize(*handles_[opened], size);
  int saved = error == 0 ? flush(opened) : 0;
  release(opened);
  return error != 0 ? error : saved;
}

int MountedImage::flush(uint64_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  MountedFile& file = *it->second;
  // A file whose write failed is not saved whole, so not at all.
  if (file.failed != 0) return -file.failed;
  if (!file.dirty || !file.fits) return 0;
  return saveFile(it->second);
}

int MountedImage::release(uint64_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -EBADF;
  FilePtr file = it->second;
  handles_.erase(it);
  --file->handles;
  DiskView* disk = viewOf(file->disk);
  if (file->handles > 0 || !file->fits || file->pending || disk == nullptr) return 0;
  auto live = disk->live.find(file->name);
  if (live != disk->live.end() && live->second == file) disk->live.erase(live);
  return 0;
}

MountedImage::DiskView* MountedImage::viewOf(int32_t index) {
  for (auto& disk : disks_) {
    if (disk->index == index) return disk.get();
  }
  return nullptr;
}

// A closed file is staged: put on the editor of the batch, where the
// volume's rules answer at once, and written with the batch.
int MountedImage::saveFile(const FilePtr& file) {
  DiskView* disk = viewOf(file->disk);
  if (disk == nullptr) return -EIO;
  if (file->stale) {
    console_.warn(report::changedBeforeSave(file->disk, warnName(file->name)));
    file->dirty = false;
    return -EIO;
  }
  int error = stage(*disk, file, file->name, file->fields);
  // A file the image changed under is not saved again at its next flush.
  if (error == 0 || error == -ESTALE) file->dirty = false;
  return error == -ESTALE ? -EIO : error;
}

int MountedImage::stage(DiskView& disk, const FilePtr& file, const std::string& name, const d88::PackedName& fields) {
  if (!disk.writable) return -EROFS;
  if (batch_ && batch_->disk != disk.index) commitBatch();
  if (!batch_) {
    auto batch = std::make_unique<Batch>();
    if (int error = begin(disk, name, file.get(), *batch); error != 0) return error;
    clock_gettime(CLOCK_REALTIME, &batch->since);
    batch_ = std::move(batch);
  }
  auto size = static_cast<int32_t>(file->bytes.size());
  d88::VolumeEditor& editor = *batch_->image.editor();
  d88::EditResult result = editor.put(fields, file->bytes.data(), size, true);
  if (result.status != d88::EditStatus::kDone) return editError(disk, editor, name, result, size);
  batch_->files.push_back({file, name, file->mtime});
  file->pending = true;
  return 0;
}

int MountedImage::begin(DiskView& disk, const std::string& name, const MountedFile* file, Batch& batch) {
  // Said once, on standard error: the save goes on once the other edit is done.
  auto waiting = [this] { printError(report::waitingForEdit(o_.image)); };
  d88::ImageTransaction& image = batch.image;
  if (int error = image.open(path_, waiting); error != 0) {
    console_.warn(report::notSaved(disk.index, warnName(name), report::cannotWriteImage({}, error)));
    return -EIO;
  }
  // Under the lock: an edit by another dorvamp has waited, or is done. Its
  // change is read; the edit goes on unless it would overwrite the file.
  int32_t index = disk.index;
  if (changed() && (!seeChange() || viewOf(index) != &disk || !disk.writable || (file != nullptr && file->stale))) {
    console_.warn(report::changedBeforeSave(index, warnName(name)));
    return -ESTALE;
  }
  batch.disk = index;
  batch.identity = identity_;
  if (d88::VolumeRefusal r = image.openDisk(index, o_.force)) return refuse(r, name);
  // The save's checks of the image file, answered before the edits are made.
  d88::SaveResult checked = image.mayReplace({o_.force, false});
  return checked.status == d88::SaveResult::kDone ? 0 : saveError(checked, image.path(), index, {name});
}

// The batch written as one edit of the image, and the image read again:
// its files are then the image's. On failure, said for each, they are
// dropped, the image as it was.
int MountedImage::commitBatch() {
  if (!batch_) return 0;
  std::unique_ptr<Batch> batch = std::move(batch_);
  std::vector<std::string> names;
  for (const Staged& staged : batch->files) names.push_back(staged.name);
  int error = 0;
  struct stat now {};
  if (stat(path_.c_str(), &now) != 0 || !sameFile(now, batch->identity)) {
    for (const std::string& name : names) console_.warn(report::changedBeforeSave(batch->disk, warnName(name)));
    error = -EIO;
  } else {
    error = writeImage(batch->image, batch->disk, names);
  }
  int32_t index = batch->disk;
  std::vector<Staged> files = std::move(batch->files);
  batch.reset();  // the lock goes
  ++changes_;
  if (error == 0) reload(false);
  DiskView* disk = viewOf(index);
  for (const Staged& staged : files) {
    MountedFile& file = *staged.file;
    file.pending = false;
    if (disk == nullptr) continue;
    if (error == 0 && file.name == staged.name && file.fits) {
      file.inImage = true;
      disk->times[staged.name] = staged.time;
    }
    if (file.handles == 0 && file.fits) forget(*disk, staged.file);
  }
  if (error == 0 && disk != nullptr) {
    for (auto& [name, file] : disk->live) {
      const d88::DirEntry* entry = file->inImage ? findEntry(*disk, name) : nullptr;
      file->slot = entry != nullptr ? entry->slot : -1;
      file->room = -1;
    }
  }
  return error;
}

void MountedImage::tick() {
  if (!batch_) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  double age = static_cast<double>(now.tv_sec - batch_->since.tv_sec) +
               static_cast<double>(now.tv_nsec - batch_->since.tv_nsec) / 1e9;
  if (age >= kBatchSeconds || age < 0) commitBatch();
}

int MountedImage::sync(uint64_t handle) {
  int error = flush(handle);
  int written = commitBatch();
  return error != 0 ? error : written;
}

int MountedImage::save(DiskView& disk, const std::string& name, int32_t size, const Edits& edits,
                       const MountedFile* file) {
  if (!disk.writable) return -EROFS;
  // What was staged goes first, so that the edits keep their order.
  commitBatch();
  Batch batch;
  if (int error = begin(disk, name, file, batch); error != 0) return error;
  d88::VolumeEditor& editor = *batch.image.editor();
  for (d88::EditResult result : edits(editor)) {
    if (result.status != d88::EditStatus::kDone) return editError(disk, editor, name, result, size);
  }
  if (int error = writeImage(batch.image, disk.index, {name}); error != 0) return error;
  ++changes_;
  reload(false);
  return 0;
}

// What an edit of the image keeps of the file is what -r keeps (the
// transaction's save): an image this process may not write, or one with
// other hard links, is replaced only with --force, as is one whose owner,
// group, mode or attributes the new file cannot be given. The refusal is
// EACCES where the file's permissions (or its folder's) stand in the way,
// EPERM where the edit would lose something of the file.
int MountedImage::writeImage(d88::ImageTransaction& image, int32_t disk, const std::vector<std::string>& names) {
  return saveError(image.save({o_.force, false}), image.path(), disk, names);
}

int MountedImage::saveError(const d88::SaveResult& s, const std::string& path, int32_t disk,
                            const std::vector<std::string>& names) {
  auto refuse = [&](const std::string& why, int error) {
    for (const std::string& name : names) console_.warn(report::notSaved(disk, warnName(name), why));
    return -error;
  };
  switch (s.status) {
    case d88::SaveResult::kNotWritable: return refuse(report::notWritable({}, s.mode), EACCES);
    case d88::SaveResult::kOtherLinks: return refuse(report::otherLinks({}, s.otherLinks), EPERM);
    default: break;
  }
  if (s.otherLinks > 0) console_.warn(report::otherLinksKeepOldBytes({}, s.otherLinks));
  for (const d88::Leftover& l : s.leftovers) {
    console_.warn(report::leftover(d88::folderOf(path) + "/" + l.name, l.stale, l.removed));
  }
  switch (s.status) {
    case d88::SaveResult::kDone: return 0;
    case d88::SaveResult::kLost: return refuse(report::metadataLost({}, s.metadata, s.lost), EPERM);
    case d88::SaveResult::kFolder:
      return refuse(report::folderCannotTake(d88::folderOf(path), s.error), s.error == EROFS ? EROFS : EACCES);
    default: break;
  }
  int error = s.error == ENOSPC || s.error == EDQUOT || s.error == EFBIG ? s.error : EIO;
  return refuse(report::cannotWriteImage({}, s.error), error);
}

// A refusal of the editor: a rule of the volume, or a name not there or taken.
int MountedImage::editError(DiskView& disk, const d88::VolumeEditor& editor, const std::string& name,
                            const d88::EditResult& result, int32_t size) {
  if (d88::VolumeRefusal r = d88::refusalOf(disk.index, result.status, editor.map(), size)) return refuse(r, name);
  console_.warn(report::refused(report::editRefused(disk.index, warnName(name), result.status, 0, 0)));
  switch (result.status) {
    case d88::EditStatus::kExists: return -EEXIST;
    case d88::EditStatus::kNotFound: return -ENOENT;
    default: return -EROFS;
  }
}

}  // namespace tool
