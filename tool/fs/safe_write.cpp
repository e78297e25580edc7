#include "fs/safe_write.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/interrupt.h"
#include "output/writer.h"

namespace tool {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int writeAll(int fd, const uint8_t* bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return 0;
}

// Copies the whole of in to out, which is empty.
int copyAll(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0) return 0;
  struct stat st;
  if (fstat(in, &st) != 0) return errno;
  off_t left = st.st_size;
  bool plain = false;
  // In chunks, each handed to writeback as soon as it is copied, so that
  // the flush before the rename finds most of the file on its way already.
  constexpr off_t kChunk = off_t{8} << 20;
  off_t flushed = 0;
  while (left > 0 && !plain) {
    off_t copied = st.st_size - left;
    if (copied - flushed >= kChunk) {
      sync_file_range(out, flushed, copied - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = copied;
    }
    off_t from = copied;
    ssize_t n = copy_file_range(in, &from, out, nullptr, static_cast<size_t>(std::min(left, kChunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) &&
        left == st.st_size) {
      plain = true;
      break;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the image shrank while it was copied
    left -= n;
  }
  if (!plain) return 0;
  std::vector<uint8_t> buffer(1 << 20);
  off_t at = 0;
  while (at < st.st_size) {
    ssize_t n = pread(in, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    if (int e = writeAll(out, buffer.data(), static_cast<size_t>(n), at); e != 0) return e;
    at += n;
  }
  return 0;
}

int fill(int fd, int source, const std::vector<uint8_t>& blank) {
  return source < 0 ? writeAll(fd, blank.data(), blank.size(), 0) : copyAll(source, fd);
}

}  // namespace

ImageLock::~ImageLock() {
  if (fd_ >= 0) close(fd_);
}

int ImageLock::lock(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat held, now;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &held) != 0) {
      int error = errno;
      close(fd);
      return error;
    }
    if (!S_ISREG(held.st_mode)) {
      close(fd);
      return EINVAL;
    }
    // The edit before this one may have replaced the file while this one
    // waited: then the lock is on a file that is gone.
    if (stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      fd_ = fd;
      device_ = held.st_dev;
      inode_ = held.st_ino;
      mode_ = held.st_mode & 07777;
      return 0;
    }
    close(fd);
  }
  return EAGAIN;
}

std::string resolvedPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

WriteOutcome writeImage(const std::string& destination, int source,
                        const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode,
                        bool replace, const std::function<void()>& beforeRename) {
  std::string folder = folderOf(destination);
  std::string base = destination.substr(destination.rfind('/') == std::string::npos ? 0 : destination.rfind('/') + 1);
  struct stat st;
  if (!replace && lstat(destination.c_str(), &st) == 0) return {EEXIST, true};
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {errno};

  // Registered while it exists, so that a signal that ends the run removes
  // it; private until it is whole and given the image's mode.
  InFlight file;
  std::string temp;
  int fd = createTemporary(dir, base, temp, file, 0600);
  if (fd < 0) {
    int error = errno;
    close(dir);
    return {error};
  }
  int error = fill(fd, source, blank);
  for (size_t i = 0; error == 0 && i < patches.size(); ++i) {
    const d88::Patch& p = patches[i];
    error = writeAll(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset));
  }
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  bool exists = false;
  if (error == 0) beforeRename();
  if (error == 0) {
    // Without replace, a name that appeared meanwhile is kept all the same.
    int renamed = replace ? renameat(dir, temp.c_str(), dir, base.c_str())
                          : renameat2(dir, temp.c_str(), dir, base.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
      error = errno;
      exists = error == EEXIST;
    }
  }
  if (error != 0) unlinkat(dir, temp.c_str(), 0);
  file.release();
  if (error == 0) fsync(dir);
  close(dir);
  return {error, exists};
}

}  // namespace tool
