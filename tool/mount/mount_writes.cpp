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

#include "edit/operations.h"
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
// holds, or one held in memory; -ENAMETOOLONG, said, for one too long for
// an entry, -EINVAL for any other.
int MountedImage::nameOf(const DiskView& disk, const std::string& name, MountedFile& file) {
  file.disk = disk.index;
  std::string bytes = name;
  d88::NameProblem problem = d88::NameProblem::kNone;
  bool encoded = !o_.utf8 || encodeShiftJis(decoder_, name, bytes);
  if (encoded) problem = d88::packName(bytes, o_.utf8, file.fields);
  file.fits = encoded && problem == d88::NameProblem::kNone;
  file.name = file.fits ? folderName(file.fields) : name;
  if (file.fits || heldName(name)) return 0;
  console_.warn(encoded ? report::badName(warnName(name), problem) : report::noShiftJis(warnName(name)));
  bool tooLong = problem == d88::NameProblem::kNameTooLong || problem == d88::NameProblem::kExtensionTooLong;
  return encoded && tooLong ? -ENAMETOOLONG : -EINVAL;
}

// The most sectors the file can take: the longest free run, or one that
// its own sectors begin.
int32_t MountedImage::capacity(const DiskView& disk, MountedFile& file) {
  if (file.room >= 0) return file.room;
  int32_t most = d88::sectorsFor(d88::Layout::kMaxFileSize);
  int32_t n = most;
  while (n > 0 && disk.map->findRun(n, file.inImage ? file.slot : -1) < 0) --n;
  file.room = n;
  return n;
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
  if (file->fits && disk.unusedSlots() == 0) {
    console_.warn(
        report::refused(report::editRefused(disk.index, warnName(file->name), d88::EditStatus::kDirectoryFull, 0, 0)));
    return -ENOSPC;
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
// holds, ENOSPC past what the disk has room for.
int MountedImage::resize(MountedFile& file, off_t size) {
  if (size > (file.fits ? d88::Layout::kMaxFileSize : kMostHeld)) return -EFBIG;
  DiskView* disk = viewOf(file.disk);
  if (disk == nullptr) return -EIO;
  if (file.fits && size > static_cast<off_t>(file.bytes.size()) &&
      d88::sectorsFor(static_cast<int32_t>(size)) > capacity(*disk, file)) {
    if (!file.said) {
      console_.warn(report::refused(report::editRefused(file.disk, warnName(file.name), d88::EditStatus::kNoRoom,
                                                        d88::sectorsFor(static_cast<int32_t>(size)),
                                                        disk->map->largestFreeRun())));
    }
    file.said = true;
    return -ENOSPC;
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
  d88::EditResult result = batch_->image.editDisk(disk.index).put(fields, file->bytes.data(), size, true);
  if (result.status != d88::EditStatus::kDone) return editError(disk, name, result, size);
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
  if (Refusal r = openDisk(image, std::vector<DiskRange>{{index, index}}, o_.force, index)) {
    console_.warn(report::notSaved(disk.index, warnName(name), report::directoryNotWhole(disk.index)));
    return -EROFS;
  }
  return mayWrite(image, disk.index, name);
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
  for (d88::EditResult result : edits(batch.image.editDisk(disk.index))) {
    if (result.status != d88::EditStatus::kDone) return editError(disk, name, result, size);
  }
  if (int error = writeImage(batch.image, disk.index, {name}); error != 0) return error;
  ++changes_;
  reload(false);
  return 0;
}

// What an edit of the image keeps of the file is what -r keeps: an image
// this process may not write, or one with other hard links, is replaced
// only with --force, as is one whose owner, group, mode or attributes the
// new file cannot be given. The refusal is EACCES where the file's
// permissions (or its folder's) stand in the way, EPERM where the edit
// would lose something of the file.
int MountedImage::mayWrite(d88::ImageTransaction& image, int32_t disk, const std::string& name) {
  const d88::ImageMetadata& metadata = image.metadata();
  auto refuse = [&](const std::string& why, int error) {
    console_.warn(report::notSaved(disk, warnName(name), why));
    return -error;
  };
  if (!metadata.writable && !o_.force) return refuse(report::notWritable({}, metadata.mode), EACCES);
  if (metadata.links > 1 && !o_.force) return refuse(report::otherLinks({}, metadata.links - 1), EPERM);
  return 0;
}

int MountedImage::writeImage(d88::ImageTransaction& image, int32_t disk, const std::vector<std::string>& names) {
  const d88::ImageMetadata& metadata = image.metadata();
  auto refuse = [&](const std::string& why, int error) {
    for (const std::string& name : names) console_.warn(report::notSaved(disk, warnName(name), why));
    return -error;
  };
  if (metadata.links > 1) console_.warn(report::otherLinksKeepOldBytes({}, metadata.links - 1));
  for (const d88::Leftover& l : image.leftovers(image.path(), true)) {
    console_.warn(report::leftover(d88::folderOf(image.path()) + "/" + l.name, l.stale, l.removed));
  }
  d88::CommitResult c = image.prepare(image.path(), metadata, {true, o_.force, false});
  if (c.status == d88::CommitResult::kDone) c = image.commit();
  switch (c.status) {
    case d88::CommitResult::kDone: return 0;
    case d88::CommitResult::kLost: return refuse(report::metadataLost({}, metadata, c.lost), EPERM);
    case d88::CommitResult::kFolder:
      return refuse(report::folderCannotTake(d88::folderOf(image.path()), c.error), c.error == EROFS ? EROFS : EACCES);
    default: break;
  }
  int error = c.error == ENOSPC || c.error == EDQUOT || c.error == EFBIG ? c.error : EIO;
  return refuse(report::cannotWriteImage({}, c.error), error);
}

int MountedImage::editError(DiskView& disk, const std::string& name, const d88::EditResult& result, int32_t size) {
  console_.warn(report::refused(report::editRefused(disk.index, warnName(name), result.status, d88::sectorsFor(size),
                                                    disk.map->largestFreeRun())));
  switch (result.status) {
    case d88::EditStatus::kTooLarge:
      return -EFBIG;
    case d88::EditStatus::kDirectoryFull:
    case d88::EditStatus::kNoRoom:
      return -ENOSPC;
    case d88::EditStatus::kExists:
      return -EEXIST;
    case d88::EditStatus::kNotFound:
      return -ENOENT;
    default:
      return -EROFS;
  }
}

}  // namespace tool
