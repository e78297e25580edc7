// The mount's table of operations (fuse_table.cpp) and what its requests
// are served with; the mount's life, its request loop and signals, are
// session.cpp's.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "mount/cache_filler.h"
#include "mount/mounted_image.h"
#include "mount/nodes.h"

namespace tool {

// What the bytes of a file's pages in the kernel's cache were: its time
// and size then.
struct Stamp {
  struct timespec time {};
  off_t size = 0;
  static Stamp of(const struct stat& st) { return {st.st_mtim, st.st_size}; }
  bool operator==(const Stamp& o) const {
    return time.tv_sec == o.time.tv_sec && time.tv_nsec == o.time.tv_nsec && size == o.size;
  }
};

// What the requests are served with; libfuse's user data.
struct Served {
  explicit Served(MountedImage& model) : image(model) {}
  MountedImage& image;
  fuse_session* session = nullptr;  // once mounted
  Nodes nodes;
  // Files are read by path without an open: a read-only mount of sound
  // disks, once the kernel agrees.
  bool withoutOpen = false;
  std::optional<CacheFiller> filler;
  std::vector<char> buffer;  // a read's bytes
  // The handles open on each node: the kernel asks for the attributes of
  // an open file whose name went without its handle.
  std::map<fuse_ino_t, std::set<uint64_t>> handles;
  // The files whose bytes were handed to the kernel's cache, with their
  // size and time then: a folder listed again, even after other files
  // changed, sends them again only once they changed.
  std::unordered_map<fuse_ino_t, Stamp> filled;
  // The files whose pages the kernel may keep at their next open, with the
  // stamp of those pages: set when they were cached (an open to read, a
  // listing's files handed to the cache), dropped by an open to write.
  std::unordered_map<fuse_ino_t, Stamp> cached;
  // The size and time the kernel was last given for each node.
  std::unordered_map<fuse_ino_t, Stamp> told;

  void opened(fuse_ino_t node, uint64_t handle) { handles[node].insert(handle); }
  void closed(fuse_ino_t node, uint64_t handle) {
    auto it = handles.find(node);
    if (it != handles.end() && it->second.erase(handle) == 1 && it->second.empty()) handles.erase(it);
  }
  uint64_t handleOf(fuse_ino_t node) const {
    auto it = handles.find(node);
    return it != handles.end() ? *it->second.begin() : 0;
  }
};

// The operations over the model; a read-only mount's take no flush.
fuse_lowlevel_ops table(bool readOnly);

}  // namespace tool
