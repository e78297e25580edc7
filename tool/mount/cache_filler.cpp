#include "mount/cache_filler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <utility>

#include <d88reader/d88_reader.h>
#include <d88reader/volume.h>

namespace tool {

// The filler's reader, of the image as the mount read it when it had seen
// seen changes, and the volumes of its disks, made as they are wanted.
struct CacheFiller::Source {
  uint64_t seen = 0;
  std::unique_ptr<d88::D88Reader> reader;  // recognised, as the mount's
  std::map<int32_t, std::unique_ptr<d88::Volume>> volumes;

  d88::Volume& volume(int32_t disk) {
    auto& volume = volumes[disk];
    if (!volume) volume = std::make_unique<d88::Volume>(*reader, reader->getFoundDisk(disk));
    return *volume;
  }
};

CacheFiller::CacheFiller(fuse_session* session, std::function<uint64_t()> changes)
    : session_(session), changes_(std::move(changes)) {
  // The signals that end the mount are for the loop's thread, whose read
  // of the kernel's next request they interrupt.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

CacheFiller::~CacheFiller() {
  finish([] { return false; });
}

void CacheFiller::fill(std::vector<File> files, uint64_t seen, int image) {
  int copy = fcntl(image, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  {
    std::lock_guard lock(storing_mutex_);
    for (const File& file : files) held_.erase(file.node);
  }
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back({std::move(files), seen, copy});
      copy = -1;
    }
  }
  if (copy >= 0) close(copy);
  wake_.notify_one();
}

bool CacheFiller::hold(fuse_ino_t node, uint64_t seen) {
  std::unique_lock lock(storing_mutex_);
  held_.insert(node);
  stored_wake_.wait(lock, [&] { return storing_node_ != node; });
  auto it = stored_.find(node);
  if (it == stored_.end()) return false;
  bool current = it->second == seen;
  stored_.erase(it);
  return current;
}

void CacheFiller::finish(const std::function<bool()>& serve) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const Listing& listing : queue_) close(listing.image);
    queue_.clear();
  }
  stop_.store(true);
  wake_.notify_one();
  while (storing_.load() && serve()) {
  }
  if (thread_.joinable()) thread_.join();
}

void CacheFiller::run() {
  Source source;
  for (;;) {
    Listing listing;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      listing = std::move(queue_.front());
      queue_.pop_front();
      storing_.store(true);
    }
    store(source, listing);
    close(listing.image);
    storing_.store(false);
  }
}

void CacheFiller::store(Source& source, const Listing& listing) {
  if (!source.reader || source.seen != listing.seen) {
    source.volumes.clear();
    source.reader = std::make_unique<d88::D88Reader>();
    source.seen = listing.seen;
    if (!source.reader->open(listing.image) || !source.reader->recognise().isD88()) source.reader.reset();
  }
  if (!source.reader) return;
  std::vector<uint8_t> bytes;
  for (const File& file : listing.files) {
    if (stop_.load() || changes_() != listing.seen) return;
    bytes.resize(file.entry.fileSize);
    if (source.volume(file.disk).readFile(file.entry, bytes.data()) != file.entry.fileSize) continue;
    {
      std::lock_guard lock(storing_mutex_);
      if (changes_() != listing.seen) return;
      if (held_.count(file.node) != 0) continue;
      storing_node_ = file.node;
    }
    // Whatever the store's outcome, the node is free for hold() after it.
    struct Done {
      CacheFiller& filler;
      ~Done() {
        {
          std::lock_guard lock(filler.storing_mutex_);
          filler.storing_node_ = 0;
        }
        filler.stored_wake_.notify_all();
      }
    } done{*this};
    // One buffer of the bytes in memory, as FUSE_BUFVEC_INIT makes it (a C
    // compound literal, which C++ lacks).
    fuse_bufvec buffer{};
    buffer.count = 1;
    buffer.buf[0].size = bytes.size();
    buffer.buf[0].fd = -1;
    buffer.buf[0].mem = bytes.data();
    if (fuse_lowlevel_notify_store(session_, file.node, 0, &buffer, fuse_buf_copy_flags{}) != 0) continue;
    // The image changed while the bytes were on their way: the kernel may
    // have dropped its pages before they came, so they go again.
    if (changes_() != listing.seen) {
      fuse_lowlevel_notify_inval_inode(session_, file.node, 0, 0);
    } else {
      std::lock_guard lock(storing_mutex_);
      stored_[file.node] = listing.seen;
    }
  }
}

}  // namespace tool
