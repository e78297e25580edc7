#include "output/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <d88reader/file_io.h>
#include <d88reader/in_flight.h>

namespace tool {

namespace {

bool isImage(const struct stat& st, const FileId& image) {
  return image.known && st.st_dev == image.device && st.st_ino == image.inode;
}

// Writes everything and closes fd; 0, or the error that stopped it.
int writeAndClose(int fd, const uint8_t* bytes, size_t size) {
  int error = d88::writeFull(fd, bytes, size);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Whether the name is a regular file that holds exactly these bytes. Opened
// for reading only, never through a link (O_NOFOLLOW) and never waiting on
// a FIFO put there since the name was looked at (O_NONBLOCK); what is open
// must itself be a regular file of that size. The sizes go first, so a
// file of another length costs no open at all.
bool holdsBytes(int dirFd, const std::string& name, const struct stat& st, const uint8_t* bytes, size_t size,
                const FileId& image) {
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) return false;
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  bool same = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !isImage(opened, image) &&
              static_cast<uint64_t>(opened.st_size) == size;
  // Files are at most 65,535 bytes: one buffer each.
  uint8_t buffer[65536];
  same = same && size <= sizeof buffer && d88::readFull(fd, buffer, size).done == size &&
         (size == 0 || std::memcmp(buffer, bytes, size) == 0);
  close(fd);
  return same;
}

WriteResult replace(int dirFd, const std::string& name, const uint8_t* bytes, size_t size, Existing existing,
                    const FileId& image) {
  // The name as it stands, and what it leads to: the image itself, by any
  // name or link, is never replaced; nor is a folder.
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {Written::kCreateFailed, errno};
  if (isImage(st, image)) return {Written::kImage, 0};
  if (S_ISDIR(st.st_mode)) return {Written::kFolder, 0};
  struct stat target;
  if (S_ISLNK(st.st_mode) && fstatat(dirFd, name.c_str(), &target, 0) == 0 && isImage(target, image)) {
    return {Written::kImage, 0};
  }
  if (existing == Existing::kReplaceChanged && holdsBytes(dirFd, name, st, bytes, size, image)) {
    return {Written::kUnchanged, 0};
  }

  // Until it is renamed or removed, a signal that ends the run removes
  // the temporary file; the earlier file is whole all along.
  std::string tempName;
  d88::InFlight file;
  int fd = file.createBeside(dirFd, name, tempName);
  if (fd < 0) return {Written::kReplaceFailed, errno};
  // The new file takes the permission bits of the one it replaces; a link
  // is replaced by a file made as a new one would be.
  int error = 0;
  if (!S_ISLNK(st.st_mode) && fchmod(fd, st.st_mode & 0777) != 0) error = errno;
  if (error != 0) {
    close(fd);
  } else {
    error = writeAndClose(fd, bytes, size);
  }
  if (error == 0 && renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(dirFd, tempName.c_str(), 0);
    return {Written::kReplaceFailed, error};
  }
  return {Written::kReplaced, 0};
}

}  // namespace

WriteResult writeFile(int dirFd, const std::string& name, const uint8_t* bytes, size_t size, Existing existing,
                      const FileId& image) {
  // O_EXCL also fails on a link of that name, dangling or not, so nothing
  // is ever opened through one. Until the file is whole, a signal that ends
  // the run removes it.
  d88::InFlight file;
  int fd = file.create(dirFd, name);
  if (fd >= 0) {
    int error = writeAndClose(fd, bytes, size);
    if (error == 0) return {Written::kNew, 0};
    unlinkat(dirFd, name.c_str(), 0);
    return {Written::kNewFailed, error};
  }
  if (errno != EEXIST) return {Written::kCreateFailed, errno};
  if (existing == Existing::kKeep) return {Written::kKept, 0};
  return replace(dirFd, name, bytes, size, existing, image);
}

}  // namespace tool
