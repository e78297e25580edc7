#include <d88reader/image_transaction.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

#include "image/image_lock.h"

namespace d88 {

namespace {

ImageMetadata captured(const struct stat& st) { return {st.st_mode & 07777}; }

int applyMetadata(int fd, const ImageMetadata& metadata) { return fchmod(fd, metadata.mode) != 0 ? errno : 0; }

}  // namespace

ImageMetadata ImageMetadata::newFile() {
  mode_t mask = umask(0);
  umask(mask);
  return {static_cast<mode_t>(0666 & ~mask)};
}

ImageTransaction::ImageTransaction() = default;

ImageTransaction::~ImageTransaction() {
  discard();
  if (memory_ >= 0) close(memory_);
}

int ImageTransaction::open(const std::string& path) {
  path_ = resolvedPath(path);
  lock_ = std::make_unique<ImageLock>();
  if (int error = lock_->lock(path_); error != 0) return error;
  source_ = lock_->fd();
  metadata_ = captured(lock_->status());
  // An error of 0 is a file of another kind, as the lock finds it too.
  if (!reader_.open(source_)) return reader_.getOpenError() != 0 ? reader_.getOpenError() : EINVAL;
  return 0;
}

int ImageTransaction::openNew(const std::vector<uint8_t>& image) {
  memory_ = memfd_create("dorvamp-blank", MFD_CLOEXEC);
  if (memory_ < 0) return errno;
  if (writeFull(memory_, image.data(), image.size()) != 0) return EIO;
  source_ = memory_;
  if (!reader_.open(source_)) return reader_.getOpenError() != 0 ? reader_.getOpenError() : EIO;
  return reader_.getDiskCount() > 0 ? 0 : EIO;
}

VolumeEditor& ImageTransaction::editDisk(int32_t index) {
  if (!editor_) {
    volume_ = std::make_unique<Volume>(reader_, reader_.getFoundDisk(index));
    editor_ = std::make_unique<VolumeEditor>(reader_, *volume_);
  }
  return *editor_;
}

CommitResult ImageTransaction::prepare(const std::string& destination, const ImageMetadata& metadata,
                                       bool replace) {
  discard();
  if (!replace && pathExists(destination)) return {CommitResult::kExists, EEXIST};
  base_ = baseName(destination);
  dir_ = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return {CommitResult::kFailed, errno};
  replace_ = replace;
  // Private until it is whole and given the image's metadata.
  int fd = file_.createBeside(dir_, base_, temp_, 0600);
  if (fd < 0) {
    int error = errno;
    close(dir_);
    dir_ = -1;
    return {CommitResult::kFailed, error};
  }
  int error = copyWhole(source_, fd);
  const std::vector<Patch> none;
  for (const Patch& p : editor_ ? editor_->patches() : none) {
    if (error == 0) error = writeFullAt(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset));
  }
  if (error == 0) error = applyMetadata(fd, metadata);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    discard();
    return {CommitResult::kFailed, error};
  }
  return {};
}

CommitResult ImageTransaction::commit() {
  if (dir_ < 0) return {CommitResult::kFailed, EBADF};
  // Without replace, a name that appeared meanwhile is kept all the same.
  int renamed = replace_ ? renameat(dir_, temp_.c_str(), dir_, base_.c_str())
                         : renameat2(dir_, temp_.c_str(), dir_, base_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) {
    int error = errno;
    discard();
    return {error == EEXIST ? CommitResult::kExists : CommitResult::kFailed, error};
  }
  file_.release();
  fsync(dir_);
  close(dir_);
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

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace d88
