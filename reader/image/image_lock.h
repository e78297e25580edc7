// reader/image: an edit of an image as one transaction
// (d88reader/image_transaction.h), and what it stands on: the files in
// flight that an interrupt removes (d88reader/in_flight.h), the metadata
// an edited image keeps (d88reader/image_metadata.h), the temporary files
// killed runs left (d88reader/leftovers.h), reads and writes in full
// (d88reader/file_io.h), and here the lock an edit holds on its image and
// the copy it makes of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace d88 {

// An exclusive lock on the image, held while the object lives: flock(2) on
// the image file itself. An edit replaces the image by rename, so a lock
// won on a file that is no longer at the path is dropped and taken again on
// the file that is; the second of two edits waits for the first and then
// edits its result.
class ImageLock {
 public:
  ImageLock() = default;
  ~ImageLock();
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // 0, or the error that kept the lock from being taken: EINVAL for a file
  // that is not a regular file. waiting, when set, runs once when the lock
  // has been waited for a second.
  int lock(const std::string& path, const std::function<void()>& waiting = {});
  // The locked file, open for reading: the one the edit copies.
  int fd() const { return fd_; }
  // The locked file's status, as fstat(2) gave it once the lock was won.
  const struct stat& status() const { return status_; }

 private:
  int fd_ = -1;
  struct stat status_ {};
};


// Copies the whole of in to out, which is empty: a reflink where the file
// system has one, else copy_file_range(2), else read and write. 0, or the
// error (EIO when in shrank while it was copied).
int copyWhole(int in, int out);

}  // namespace d88
