#include "image/image_lock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <d88reader/file_io.h>

namespace d88 {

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
      status_ = held;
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

int copyWhole(int in, int out) {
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
  for (off_t at = 0; at < st.st_size;) {
    size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(buffer.size())));
    ReadResult r = readFullAt(in, buffer.data(), want, at);
    if (r.done == 0) return r.error != 0 ? r.error : EIO;
    if (int e = writeFullAt(out, buffer.data(), r.done, at); e != 0) return e;
    at += static_cast<off_t>(r.done);
  }
  return 0;
}

}  // namespace d88
