// A listed folder's files handed to the kernel's page cache, on a thread of
// its own. A program that lists a folder of a disk mostly reads its files
// next (find, cp -r, rsync, diff -r, grep -r), and a disk is small: its
// bytes in the cache spare each file a round trip to the mount (read
// without open, as a read-only mount is) or spare its open the store of
// them (a mount whose files are opened). Only for disks whose files all
// read whole.
//
// The thread reads the files through a reader of its own, opened on the
// image the mount last read. A store can wait for a page that a read of
// the same file has locked, a read only the mount's loop answers; so
// stores are never made on the loop's thread, and after the loop the mount
// answers requests until the store under way is done (finish()).
//
// On a mount whose files are opened, every open (and every change of a
// file by path) holds the file first (hold()): it waits for a store of it
// under way, and no store of it follows, so that the filler never writes
// the image's bytes over the pages of a file that changed through the
// mount. A store waits for no request then: a read or write of a file
// needs an open of it, which held it.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <d88reader/directory.h>

namespace tool {

class CacheFiller {
 public:
  // A file of the image, as its node and where the image holds it.
  struct File {
    fuse_ino_t node;
    int32_t disk;
    d88::DirEntry entry;
  };

  // changes: how many changes of the image by other programs the mount
  // has seen, read on the filler's thread; the files of one listing are
  // read and stored while it stays the same.
  CacheFiller(fuse_session* session, std::function<uint64_t()> changes);
  ~CacheFiller();
  CacheFiller(const CacheFiller&) = delete;
  CacheFiller& operator=(const CacheFiller&) = delete;

  // The files, read from image (a descriptor of the image as the mount read
  // it, when it had seen seen changes; duplicated, not kept).
  void fill(std::vector<File> files, uint64_t seen, int image);
  // The node held: no store of it from now on, until a listing hands it
  // again. True when its bytes went to the kernel's cache, whole, while
  // the mount had seen seen changes (and none since they went).
  bool hold(fuse_ino_t node, uint64_t seen);
  // Drops what is queued and ends the thread, answering the mount's
  // requests (serve) while a store is under way.
  void finish(const std::function<bool()>& serve);

 private:
  struct Listing {
    std::vector<File> files;
    uint64_t seen;
    int image;
  };
  struct Source;
  void run();
  void store(Source& source, const Listing& listing);

  fuse_session* session_;
  std::function<uint64_t()> changes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Listing> queue_;
  // The nodes held, the one being stored (0: none), and those stored with
  // the changes seen then.
  std::mutex storing_mutex_;
  std::condition_variable stored_wake_;
  std::unordered_set<fuse_ino_t> held_;
  fuse_ino_t storing_node_ = 0;
  std::unordered_map<fuse_ino_t, uint64_t> stored_;
  bool stopping_ = false;
  std::atomic<bool> storing_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tool
