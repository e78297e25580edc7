#include <d88reader/file_io.h>

#include <unistd.h>

#include <cerrno>

namespace d88 {

namespace {

// Calls step(done) for the bytes from done on until size have moved; a
// step that moves nothing ends the loop (with EIO when writing).
template <class Step>
ReadResult inFull(size_t size, int emptyError, Step step) {
  ReadResult r;
  while (r.done < size) {
    ssize_t n = step(r.done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.error = n < 0 ? errno : emptyError;
      break;
    }
    r.done += static_cast<size_t>(n);
  }
  return r;
}

}  // namespace

ReadResult readFull(int fd, uint8_t* buffer, size_t size) {
  return inFull(size, 0, [&](size_t done) { return read(fd, buffer + done, size - done); });
}

ReadResult readFullAt(int fd, uint8_t* buffer, size_t size, off_t at) {
  return inFull(size, 0, [&](size_t done) {
    return pread(fd, buffer + done, size - done, at + static_cast<off_t>(done));
  });
}

int writeFull(int fd, const uint8_t* bytes, size_t size) {
  return inFull(size, EIO, [&](size_t done) { return write(fd, bytes + done, size - done); }).error;
}

int writeFullAt(int fd, const uint8_t* bytes, size_t size, off_t at) {
  return inFull(size, EIO, [&](size_t done) {
    return pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
  }).error;
}

}  // namespace d88
