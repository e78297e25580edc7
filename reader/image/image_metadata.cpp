/*
 * Takes the mode, owner, group, link count, writability and extended attributes of a file, by
 * descriptor or by path, and gives owner, group and attributes to another open file. Both ways of
 * taking share takeStatus and takeAttributes, and fall back on newFile's mode when the status
 * cannot be had. The mode is left for the caller to set.
 */
#include <d88reader/image_metadata.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace d88 {

namespace {

// Calls fill with a buffer and its size until the buffer is large enough;
// the bytes filled, or -1 when fill fails otherwise.
ssize_t sized(std::vector<char>& buffer, const std::function<ssize_t(char*, size_t)>& fill) {
  // The data may grow between the call that asks its size and the one that reads it: ERANGE then
  // starts over, eight times at most.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = fill(nullptr, 0);
    if (size < 0) return -1;
    // The spare byte keeps the room above 0 for an empty value: given a size of 0, the call would
    // only report the size again.
    buffer.resize(static_cast<size_t>(size) + 1);
    ssize_t got = fill(buffer.data(), buffer.size());
    if (got >= 0) return got;
    if (errno != ERANGE) return -1;
  }
  return -1;
}

using Lister = std::function<ssize_t(char*, size_t)>;
using Getter = std::function<ssize_t(const char*, void*, size_t)>;

void takeAttributes(ImageMetadata& m, const Lister& list, const Getter& get) {
  std::vector<char> names;
  ssize_t size = sized(names, list);
  // The names lie back to back, each ended by a zero byte: user.a and user.bc fill 15 bytes and
  // begin at 0 and 7.
  for (ssize_t at = 0; size > 0 && at < size;) {
    std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::vector<char> value;
    ssize_t got = sized(value, [&](char* to, size_t room) { return get(name.c_str(), to, room); });
    if (got < 0) continue;
    m.attributes.emplace_back(name, std::vector<uint8_t>(value.begin(), value.begin() + got));
  }
}

void takeStatus(ImageMetadata& m, const struct stat& st, const std::string& path) {
  m.mode = st.st_mode & 07777;
  m.taken = true;
  m.owner = st.st_uid;
  m.group = st.st_gid;
  m.links = st.st_nlink;
  // Only EACCES makes this false: after another failure, such as a read-only file system, it stays
  // true.
  m.writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

bool isLoss(int error) { return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL; }

}  // namespace

ImageMetadata ImageMetadata::newFile() {
  // umask tells its value only by being set, so the second call puts it back. A mask of 022 gives
  // 0644.
  mode_t mask = umask(0);
  umask(mask);
  ImageMetadata m;
  m.mode = 0666 & ~mask;
  return m;
}

ImageMetadata ImageMetadata::of(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return newFile();
  ImageMetadata m;
  takeStatus(m, st, path);
  takeAttributes(
      m, [fd](char* to, size_t room) { return flistxattr(fd, to, room); },
      [fd](const char* name, void* to, size_t room) { return fgetxattr(fd, name, to, room); });
  return m;
}

ImageMetadata ImageMetadata::ofPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return newFile();
  ImageMetadata m;
  takeStatus(m, st, path);
  const char* p = path.c_str();
  takeAttributes(
      m, [p](char* to, size_t room) { return llistxattr(p, to, room); },
      [p](const char* name, void* to, size_t room) { return lgetxattr(p, name, to, room); });
  return m;
}

MetadataLoss giveOwnerAndAttributes(int fd, const ImageMetadata& metadata) {
  MetadataLoss loss;
  if (!metadata.taken) return loss;
  // Each part on its own, so that a group this process may not give does
  // not cost the owner, nor the other way round.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    loss.error = errno;
    return loss;
  }
  // An ID of -1 leaves that one unchanged. EPERM sets only owner, while EIO sets error too, which
  // prepare takes as a failure.
  if (st.st_uid != metadata.owner && fchown(fd, metadata.owner, static_cast<gid_t>(-1)) != 0) {
    if (!isLoss(errno)) loss.error = errno;
    loss.owner = true;
  }
  if (st.st_gid != metadata.group && fchown(fd, static_cast<uid_t>(-1), metadata.group) != 0) {
    if (!isLoss(errno)) loss.error = errno;
    loss.group = true;
  }
  for (const auto& [name, value] : metadata.attributes) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    if (!isLoss(errno) && errno != EOPNOTSUPP) loss.error = errno;
    loss.attributes.push_back(name);
  }
  return loss;
}

}  // namespace d88
