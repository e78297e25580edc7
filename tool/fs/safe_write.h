// Writing an image whole under a temporary name beside it and renaming it
// into place, so that the old image stays whole until the rename. The
// temporary file is removed on every failure, and is registered as a file
// in flight (interrupt.h), which SIGHUP, SIGINT and SIGTERM remove.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <d88reader/volume_edit.h>

namespace tool {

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

  // 0, or the error that kept the lock from being taken.
  int lock(const std::string& path);
  // The locked file, open for reading: the one the edit copies.
  int fd() const { return fd_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  mode_t mode() const { return mode_; }

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t mode_ = 0;
};

// The file a path names, links followed: the one an edit replaces.
std::string resolvedPath(const std::string& path);

struct WriteOutcome {
  int error = 0;      // 0 when the image is in place
  bool exists = false;  // the destination exists and may not be replaced
};

// Writes the destination: a temporary file beside it takes a copy of the
// file open as source (a reflink where the file system has one, else
// copy_file_range, else read and write), or the bytes of blank when source
// is -1, then the
// patches, is flushed and renamed over the destination with the given mode.
// Without replace an existing destination is left alone. beforeRename runs
// once the temporary file is whole and flushed. On any failure the
// destination is as it was and no temporary file is left.
WriteOutcome writeImage(const std::string& destination, int source,
                        const std::vector<uint8_t>& blank, const std::vector<d88::Patch>& patches, mode_t mode,
                        bool replace, const std::function<void()>& beforeRename);

}  // namespace tool
