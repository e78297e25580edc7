/*
 * Edits an image by building a whole new file next to the destination and renaming it into place,
 * so the source is never written to. open() or openNew() sets source_ and the reader, openDisk()
 * then picks the one disk whose editor collects patches, and both saves go through saveTo(), which
 * runs checked(), prepare() and commit() in that order. A dir_ of 0 or more means that a temporary
 * file is waiting for commit() or discard(). save() needs the path that open() sets, while
 * saveAs() works after either.
 */
#include <d88reader/image_transaction.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

#include "image/image_lock.h"

namespace d88 {

namespace {

// stat follows links, so a link to a folder counts as a folder too.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ImageTransaction::ImageTransaction() = default;

// source_ is not closed here: it is the descriptor of lock_, which closes its own, or the same one
// as memory_.
ImageTransaction::~ImageTransaction() {
  discard();
  if (memory_ >= 0) close(memory_);
}

int ImageTransaction::open(const std::string& path, const std::function<void()>& waiting) {
  // A rename replaces a link itself and not the file it points to, so links are resolved before
  // the path is kept for save().
  path_ = resolvedPath(path);
  lock_ = std::make_unique<ImageLock>();
  if (int error = lock_->lock(path_, waiting); error != 0) return error;
  source_ = lock_->fd();
  // Taken only once the lock is won, since the edit waited for may have put another file at the
  // path.
  metadata_ = ImageMetadata::of(source_, path_);
  // An error of 0 is a file of another kind, as the lock finds it too.
  if (!reader_.open(source_)) return reader_.getOpenError();
  return 0;
}

int ImageTransaction::openNew(const std::vector<uint8_t>& image) {
  memory_ = memfd_create("dorvamp-blank", MFD_CLOEXEC);
  if (memory_ < 0) return errno;
  if (writeFull(memory_, image.data(), image.size()) != 0) return EIO;
  source_ = memory_;
  if (!reader_.open(source_)) return reader_.getOpenError() != 0 ? reader_.getOpenError() : EIO;
  return recognition().disks > 0 ? 0 : EIO;
}

const Recognition& ImageTransaction::recognition() {
  if (!recognition_) recognition_ = reader_.recognise();
  return *recognition_;
}

VolumeRefusal ImageTransaction::openDisk(int32_t index, bool force) {
  // Asking again for the disk already open succeeds and keeps its editor with the patches made so
  // far.
  if (editor_) return index == disk_ ? VolumeRefusal{} : VolumeRefusal{.rule = VolumeRefusal::kOtherDisk, .disk = index};
  const Recognition& found = recognition();
  if (index < 0 || index >= found.disks) {
    return {.rule = VolumeRefusal::kNoDisk, .disk = index, .disks = found.disks};
  }
  // Both stay local until mayEdit() agrees, so a refusal leaves no disk chosen and another index
  // can be tried. Moving the pointers later does not move the volume, so its address stays good
  // for the editor.
  auto volume = std::make_unique<Volume>(reader_, reader_.getFoundDisk(index));
  auto editor = std::make_unique<VolumeEditor>(reader_, *volume);
  if (VolumeRefusal r = mayEdit(index, found.findings[static_cast<size_t>(index)], reader_.getImageSize(), *volume,
                                editor->map(), force)) {
    return r;
  }
  volume_ = std::move(volume);
  editor_ = std::move(editor);
  disk_ = index;
  return {};
}

SaveResult ImageTransaction::save(SaveMode mode) { return saveTo(path_, metadata_, true, mode); }

SaveResult ImageTransaction::saveAs(const std::string& destination, bool replace, SaveMode mode) {
  return saveTo(destination, ImageMetadata::ofPath(destination), replace, mode);
}

// A file that keeps something the save would lose (a mode without write
// permission for this process, its other hard links) is replaced only
// with force.
SaveResult ImageTransaction::checked(const ImageMetadata& metadata, SaveMode mode) {
  SaveResult result;
  result.metadata = metadata;
  if (!metadata.taken) return result;
  result.mode = metadata.mode;
  // A file with 3 links reports 2 others, and does so even when force lets the save go on.
  if (metadata.links > 1) result.otherLinks = metadata.links - 1;
  if (!metadata.writable && !mode.force) {
    result.status = SaveResult::kNotWritable;
    result.error = EACCES;
  } else if (metadata.links > 1 && !mode.force) {
    result.status = SaveResult::kOtherLinks;
    result.error = EPERM;
  }
  return result;
}

// The checks come before anything is written.
SaveResult ImageTransaction::saveTo(const std::string& destination, const ImageMetadata& metadata, bool replace,
                                    SaveMode mode) {
  // The rename itself never replaces a file that appears meanwhile.
  if (!replace && pathExists(destination)) {
    SaveResult exists{.status = SaveResult::kExists, .error = EEXIST};
    exists.metadata = metadata;
    return exists;
  }
  SaveResult result = checked(metadata, mode);
  if (result.status != SaveResult::kDone) return result;
  // After the checks, so that a refused save removes no leftovers; with checkOnly they are only
  // listed.
  result.leftovers = leftovers(destination, !mode.checkOnly);
  CommitResult c = prepare(destination, metadata, replace, mode);
  if (c.status == SaveResult::kDone && !mode.checkOnly) c = commit();
  result.status = c.status;
  result.error = c.error;
  result.lost = c.lost;
  return result;
}

std::vector<Leftover> ImageTransaction::leftovers(const std::string& destination, bool remove) {
  int dir = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An empty list is enough here, as prepare() opens the same folder and reports the error.
  if (dir < 0) return {};
  std::vector<Leftover> found = findLeftovers(dir, baseName(destination), remove);
  close(dir);
  return found;
}

ImageTransaction::CommitResult ImageTransaction::prepare(const std::string& destination,
                                                        const ImageMetadata& metadata, bool replace, SaveMode mode) {
  // A file prepared earlier must go first, or its name and folder descriptor would be overwritten
  // and lost.
  discard();
  if (!replace && pathExists(destination)) return {SaveResult::kExists, EEXIST};
  // The rename would fail on a folder only once the copy is made.
  if (isFolder(destination)) return {SaveResult::kFailed, EISDIR};
  base_ = baseName(destination);
  dir_ = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return {SaveResult::kFolder, errno};
  replace_ = replace;
  // Private until it is whole and given the image's mode.
  int fd = file_.createBeside(dir_, base_, temp_, 0600);
  if (fd < 0) {
    // Saved first because close() may change errno.
    int error = errno;
    close(dir_);
    dir_ = -1;
    return {SaveResult::kFolder, error};
  }
  CommitResult result;
  result.lost = giveOwnerAndAttributes(fd, metadata);
  int error = result.lost.error;
  if (error == 0 && result.lost.any() && !mode.force) result.status = SaveResult::kLost;
  if (error == 0 && result.status == SaveResult::kDone && !mode.checkOnly) error = copyWhole(source_, fd);
  const std::vector<Patch> none;
  // Patches go over the finished copy: 256 bytes at offset 688 replace bytes 688 to 943. With no
  // disk opened the list is empty and the copy stays as the source was.
  for (const Patch& p : editor_ && !mode.checkOnly ? editor_->patches() : none) {
    if (error == 0) error = writeFullAt(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset));
  }
  if (error == 0 && fchmod(fd, metadata.mode) != 0) error = errno;
  // The data must reach the disk before the rename, or a crash could leave the destination's name
  // on an incomplete file.
  if (error == 0 && !mode.checkOnly && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) result = {SaveResult::kFailed, error, result.lost};
  // Only a file that is ready for commit() outlives this call; a check has by now tried the
  // creation, attributes and mode without copying.
  if (result.status != SaveResult::kDone || mode.checkOnly) discard();
  return result;
}

ImageTransaction::CommitResult ImageTransaction::commit() {
  if (dir_ < 0) return {SaveResult::kFailed, EBADF};
  // Without replace, a name that appeared meanwhile is kept all the same.
  int renamed = replace_ ? renameat(dir_, temp_.c_str(), dir_, base_.c_str())
                         : renameat2(dir_, temp_.c_str(), dir_, base_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) {
    int error = errno;
    discard();
    return {error == EEXIST ? SaveResult::kExists : SaveResult::kFolder, error};
  }
  file_.release();
  // The rename is a change to the folder, so the folder is flushed as well.
  fsync(dir_);
  close(dir_);
  // Turns the destructor's discard() into a no-op; otherwise it would close this descriptor number
  // a second time.
  dir_ = -1;
  return {};
}

void ImageTransaction::discard() {
  if (dir_ < 0) return;
  unlinkat(dir_, temp_.c_str(), 0);
  file_.release();
  close(dir_);
  dir_ = -1;
}

// lstat looks at the link itself, so a link that points nowhere still counts as a name that is
// taken.
bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace d88
