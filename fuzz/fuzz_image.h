// The image file of a fuzz target that works on a real file: in a folder
// of the process made once, in memory where /dev/shm is there so that a
// flush costs little, removed at exit; and the input of such a target.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace d88fuzz {

// The input of a target that works on an image file: a byte of its own, a
// byte that counts the records after them (modulo most + 1), the records of
// recordSize bytes, then the image. False for an input too short.
struct FileInput {
  size_t count = 0;
  const uint8_t* records = nullptr;
  std::vector<uint8_t> image;
};
inline bool splitInput(const uint8_t* data, size_t size, size_t most, size_t recordSize, FileInput& out) {
  if (size < 2) return false;
  out.count = data[1] % (most + 1);
  size_t imageAt = 2 + out.count * recordSize;
  if (size < imageAt) return false;
  out.records = data + 2;
  out.image.assign(data + imageAt, data + size);
  return true;
}

// The image's path; prefix names the folder (such as "edit-fuzz").
inline const std::string& imagePath(const char* prefix) {
  static const std::string path = [prefix] {
    struct stat st;
    std::string folder = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm/" : "/tmp/") +
                         std::string(prefix) + "-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
    return folder + "/image.d88";
  }();
  static const bool removedAtExit = std::atexit([] {
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }) == 0;
  (void)removedAtExit;
  return path;
}

// The bytes as a new file at path, of the given mode.
inline void writeImage(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  FUZZ_CHECK(fchmod(fd, mode) == 0);
  close(fd);
}

// The bytes of the file at path.
inline std::vector<uint8_t> readImage(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  uint8_t buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
  close(fd);
  return out;
}

}  // namespace d88fuzz
