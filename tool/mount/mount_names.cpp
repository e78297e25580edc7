// The mount's model: names as the folder shows them, unlink and rename,
// each one edit of the image, and files' times. A file still open when its
// name goes keeps its bytes for its handles, and is saved no more.
#include <fcntl.h>
#include <sys/stat.h>

#include <time.h>

#include <cerrno>

#include "mount/disk_view.h"
#include "mount/mounted_image.h"

namespace tool {

namespace {

using Results = std::vector<d88::EditResult>;

int saved(int error) { return error == -ESTALE ? -EIO : error; }

}  // namespace

void MountedImage::forget(DiskView& disk, const FilePtr& file) {
  auto it = disk.live.find(file->name);
  if (it != disk.live.end() && it->second == file) disk.live.erase(it);
}

void MountedImage::orphan(DiskView& disk, const FilePtr& file) {
  forget(disk, file);
  file->fits = file->inImage = file->dirty = false;
}

int MountedImage::unlink(const std::string& path) {
  Where where = locate(path);
  if (where.folder) return -EISDIR;
  if (where.disk == nullptr) return -ENOENT;
  DiskView& disk = *where.disk;
  FilePtr file = fileAt(disk, where.name);
  if (!file) return -ENOENT;
  if (!disk.writable) return -EROFS;
  if (file->pending) commitBatch();
  if (file->inImage) {
    int error =
        save(disk, file->name, 0, [&](d88::VolumeEditor& editor) { return Results{editor.remove(file->fields)}; });
    if (error != 0) return saved(error);
  }
  disk.times.erase(file->name);
  orphan(disk, file);
  return 0;
}

// A rename between two names the disk holds renames the entry, its sectors
// kept (and the entry the new name had, if any, deleted in the same edit);
// a held file renamed to such a name is saved under it; a file of the disk
// renamed to a held name leaves the disk for memory.
int MountedImage::rename(const std::string& from, const std::string& to, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
  Where a = locate(from), b = locate(to);
  if (a.folder || b.folder) return -EPERM;
  if (a.disk == nullptr || b.disk == nullptr) return -ENOENT;
  if (a.disk != b.disk) return -EXDEV;
  DiskView& disk = *a.disk;
  FilePtr file = fileAt(disk, a.name);
  if (!file) return -ENOENT;
  if (!disk.writable) return -EROFS;
  MountedFile target;
  if (int error = nameOf(disk, b.name, target); error != 0) return error;
  FilePtr there = fileAt(disk, target.name);
  // A staged file is written before it moves, and so is one it replaces.
  if (file->pending || (there && there->pending)) commitBatch();
  bool same = there && (there == file || (there->inImage && file->inImage && there->slot == file->slot));
  if (there && !same && (flags & RENAME_NOREPLACE) != 0) return -EEXIST;
  int error = 0;
  if (same && target.fits && target.fields == file->fields) {
    return 0;
  } else if (target.fits && file->inImage) {
    error = save(disk, file->name, 0, [&](d88::VolumeEditor& editor) {
      Results results;
      if (there && !same && there->inImage) results.push_back(editor.remove(there->fields));
      if (results.empty() || results.back().status == d88::EditStatus::kDone) {
        results.push_back(editor.rename(file->fields, target.fields));
      }
      return results;
    });
  } else if (target.fits) {
    // A held file renamed to a name the disk holds is staged under it.
    error = stage(disk, file, target.name, target.fields);
    if (error == 0) file->dirty = false;
  } else if (file->inImage) {
    error = save(disk, file->name, 0, [&](d88::VolumeEditor& editor) { return Results{editor.remove(file->fields)}; });
  }
  if (error != 0) return saved(error);
  if (there && !same) orphan(disk, there);
  disk.times.erase(file->name);
  disk.times[target.name] = file->mtime;
  forget(disk, file);
  file->name = target.name;
  file->fields = target.fields;
  file->fits = target.fits;
  file->inImage = target.fits && !file->pending;
  const d88::DirEntry* entry = target.fits ? findEntry(disk, target.name) : nullptr;
  file->slot = entry != nullptr ? entry->slot : -1;
  file->room = -1;
  if (file->handles > 0 || !file->fits || file->pending) disk.live[file->name] = file;
  return 0;
}

int MountedImage::keepNothing(const std::string& path) {
  struct stat st;
  return getattr(path, st);
}

int MountedImage::setTime(const std::string& path, uint64_t handle, const struct timespec* time) {
  struct timespec t {};
  if (time != nullptr) {
    t = *time;
  } else {
    clock_gettime(CLOCK_REALTIME, &t);
  }
  FilePtr file;
  DiskView* disk = nullptr;
  if (handle != 0) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    file = it->second;
    disk = viewOf(file->disk);
  } else {
    Where where = locate(path);
    if (where.folder) return 0;
    if (where.disk == nullptr) return -ENOENT;
    disk = where.disk;
    file = findLive(*disk, where.name);
    if (!file) {
      auto entry = disk->entries.find(nameIn(path));
      if (entry == disk->entries.end()) return -ENOENT;
      disk->times[entry->first] = t;
      return 0;
    }
  }
  file->mtime = t;
  // A file with unsaved bytes takes its time when they are saved.
  if (disk != nullptr && file->inImage && !file->dirty && !file->stale) disk->times[file->name] = t;
  return 0;
}

std::string MountedImage::nameIn(const std::string& path) {
  Where where = locate(path);
  std::string given = path.substr(path.rfind('/') + 1);
  if (where.disk == nullptr || where.folder) return given;
  if (FilePtr file = findLive(*where.disk, where.name)) return file->name;
  const d88::DirEntry* entry = findEntry(*where.disk, where.name);
  return entry != nullptr ? folderName(entry->fields) : given;
}

}  // namespace tool
