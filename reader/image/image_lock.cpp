#include "image/image_lock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <d88reader/file_io.h>
#include <d88reader/path_name.h>

namespace d88 {

ImageLock::~ImageLock() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// Waits for the lock on fd. For its first second the wait is tries, each
// a little later than the one before; then waiting runs, once, and the
// wait is as long as it takes. start is when the wait began, for the
// waits of one lock() together.
class LockWait {
 public:
  explicit LockWait(const std::function<void()>& waiting) : waiting_(waiting) {}

  int on(int fd) {
    using namespace std::chrono;
    auto step = milliseconds(1);
    for (;;) {
      if (flock(fd, LOCK_EX | (told_ ? 0 : LOCK_NB)) == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return errno;
      auto now = steady_clock::now();
      if (!began_) start_ = now;
      began_ = true;
      if (now - start_ < seconds(1)) {
        std::this_thread::sleep_for(std::min<steady_clock::duration>(step, seconds(1) - (now - start_)));
        step = std::min(step * 2, milliseconds(16));
        continue;
      }
      if (waiting_) waiting_();
      told_ = true;
    }
  }

 private:
  const std::function<void()>& waiting_;
  std::chrono::steady_clock::time_point start_{};
  bool began_ = false;
  bool told_ = false;
};

}  // namespace

int ImageLock::lock(const std::string& path, const std::function<void()>& waiting) {
  LockWait wait(waiting);
  // Each time round, the file at the path has been replaced by the edit
  // that held the lock: the edits before this one end one by one, so the
  // loop ends too, however many of them there are.
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat held, now;
    int error = wait.on(fd);
    if (error == 0 && fstat(fd, &held) != 0) error = errno;
    if (error != 0) {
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
