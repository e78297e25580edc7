// The table of operations that libfuse calls for the kernel's requests,
// each handing its request to the model by path. The kernel names files by
// node numbers; Nodes keeps the path of each.
#include "mount/fuse_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>


namespace tool {

namespace {

// How long the kernel may keep a name or its attributes without asking:
// the model looks for another program's change of the image each time.
constexpr double kTimeout = 1.0;

// The number a listing shows for a name with no node (as "ls -i" shows it).
constexpr ino_t kUnknownNode = 0xffffffff;

// A file the kernel was given a node for by a listing, with the size and
// time it was given.
struct Listed {
  fuse_ino_t node;
  std::string name;
  Stamp stamp;
};

// A folder being listed: its names as the listing began, and the files the
// kernel was given a node for, whose bytes may go to its cache.
struct Listing {
  MountedImage::Listing names;
  bool read = false;
  std::vector<Listed> files;
};

Served& served(fuse_req_t req) { return *static_cast<Served*>(fuse_req_userdata(req)); }

void reply(fuse_req_t req, int result) { fuse_reply_err(req, -result); }

std::string child(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// A node whose file went, by another program or a failed save, is stale:
// the kernel looks its name up again, and a program that makes it finds it
// gone rather than failing with ENOENT.
int stale(int error) { return error == -ENOENT ? -ESTALE : error; }

// The node's path, or the request answered ESTALE.
bool pathOf(fuse_req_t req, fuse_ino_t node, std::string& path) {
  if (served(req).nodes.path(node, path)) return true;
  fuse_reply_err(req, ESTALE);
  return false;
}

// The attributes given to the kernel for the node, as it now has them.
const struct stat& told(Served& s, fuse_ino_t node, const struct stat& st) {
  s.told[node] = Stamp::of(st);
  return st;
}

// The file kept from the cache filler, on a mount whose files are opened,
// before its bytes are read or changed: true when the filler put them, as
// they are now, in the kernel's cache.
bool hold(Served& s, fuse_ino_t node) {
  return s.filler && !s.withoutOpen && s.filler->hold(node, s.image.changesSeen());
}

fuse_entry_param entryOf(Served& s, fuse_ino_t node, struct stat st) {
  told(s, node, st);
  fuse_entry_param e{};
  e.ino = node;
  e.attr = st;
  e.attr.st_ino = node;
  e.attr_timeout = e.entry_timeout = kTimeout;
  return e;
}

void letGo(Served& s, fuse_ino_t node, uint64_t count) {
  s.nodes.forget(node, count);
  if (!s.nodes.known(node)) {
    s.filled.erase(node);
    s.cached.erase(node);
    s.told.erase(node);
  }
}

// The name's entry, its node counted; uncounted when the kernel is not
// there to take it. The node is the stored name's, whatever the spelling.
void replyEntry(fuse_req_t req, fuse_ino_t folder, const std::string& path, const struct stat& st) {
  Served& s = served(req);
  fuse_entry_param e = entryOf(s, s.nodes.lookUp(folder, s.image.nameIn(path)), st);
  if (fuse_reply_entry(req, &e) != 0) letGo(s, e.ino, 1);
}

void init(void* data, fuse_conn_info* conn) {
  auto& s = *static_cast<Served*>(data);
  // O_TRUNC comes with the open, so that emptying a file and writing it
  // again is one save, not two.
  if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Every listing with the attributes, not only its first part, so that
  // no name needs looking up after it.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // A read-only mount of sound disks is read by path: the kernel asks for
  // no open and no release (open answers ENOSYS once) and keeps each
  // file's pages, dropping them when its time or size changes.
  s.withoutOpen = s.image.readsWithoutOpen() && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  if (s.withoutOpen) conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
}

void lookup(fuse_req_t req, fuse_ino_t folder, const char* name) {
  std::string path;
  if (!pathOf(req, folder, path)) return;
  struct stat st;
  std::string at = child(path, name);
  if (int error = served(req).image.getattr(at, st); error != 0) return reply(req, error);
  replyEntry(req, folder, at, st);
}

void forget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  letGo(served(req), node, count);
  fuse_reply_none(req);
}

void forgetMany(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) letGo(served(req), forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

// By path, or by a handle when one is given or the name went: an open
// file outlives its name.
int attributes(Served& s, fuse_ino_t node, fuse_file_info* fi, struct stat& st) {
  std::string path;
  uint64_t handle = fi != nullptr ? fi->fh : 0;
  int error = 0;
  if (handle == 0 && s.nodes.path(node, path)) {
    error = s.image.getattr(path, st);
  } else if (handle != 0 || (handle = s.handleOf(node)) != 0) {
    error = s.image.getattr(handle, st);
  } else {
    error = -ENOENT;
  }
  st.st_ino = node;
  return stale(error);
}

void getattr(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  struct stat st;
  if (int error = attributes(served(req), node, fi, st); error != 0) return reply(req, error);
  fuse_reply_attr(req, &told(served(req), node, st), kTimeout);
}

// A size is set through the handle when there is one, else by path, and so
// is a time, kept in memory; modes and owners are taken and dropped, the
// volume keeping none.
void setattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int set, fuse_file_info* fi) {
  Served& s = served(req);
  std::string path;
  bool named = s.nodes.path(node, path);
  uint64_t handle = fi != nullptr ? fi->fh : 0;
  if (!named && handle == 0) handle = s.handleOf(node);
  int error = named || handle != 0 ? 0 : -ESTALE;
  constexpr int kTime = FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW;
  if (error == 0 && (set & ~(FUSE_SET_ATTR_SIZE | kTime)) != 0 && named) error = s.image.keepNothing(path);
  if (error == 0 && (set & FUSE_SET_ATTR_SIZE) != 0) {
    hold(s, node);
    s.cached.erase(node);
    error = s.image.truncate(path, attr->st_size, handle);
  }
  if (error == 0 && (set & kTime) != 0) {
    error = s.image.setTime(path, handle, (set & FUSE_SET_ATTR_MTIME_NOW) != 0 ? nullptr : &attr->st_mtim);
  }
  error = stale(error);
  struct stat st;
  if (error == 0) error = attributes(s, node, fi, st);
  if (error != 0) return reply(req, error);
  fuse_reply_attr(req, &told(served(req), node, st), kTimeout);
}

void opendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  std::string path;
  if (!pathOf(req, node, path)) return;
  auto listing = std::make_unique<Listing>();
  if (int error = served(req).image.readdir(path, listing->names); error != 0) return reply(req, error);
  fi->fh = reinterpret_cast<uintptr_t>(listing.get());
  if (fuse_reply_open(req, fi) == 0) listing.release();
}

// The names from offset on, as many as size bytes hold, each with its
// attributes and a node counted when plus; an entry's offset is the one
// after it. "." and ".." come first, with no node.
void list(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi, bool plus) {
  Served& s = served(req);
  auto& listing = *reinterpret_cast<Listing*>(fi->fh);
  std::string path;
  if (offset == 0 && listing.read && s.nodes.path(node, path)) {
    // Listed again from its start (rewinddir): the names as they are now.
    listing.names.clear();
    listing.files.clear();
    if (int error = s.image.readdir(path, listing.names); error != 0) return reply(req, error);
  }
  listing.read = true;
  std::vector<char> buffer(size);
  size_t used = 0;
  std::vector<Listed> counted;
  auto count = static_cast<off_t>(listing.names.size()) + 2;
  for (off_t i = offset; i < count; ++i) {
    std::string name = i == 0 ? "." : i == 1 ? ".." : listing.names[static_cast<size_t>(i - 2)].first;
    struct stat st {};
    st.st_mode = S_IFDIR;
    st.st_ino = i == 0 ? node : kUnknownNode;
    if (i >= 2) {
      st = listing.names[static_cast<size_t>(i - 2)].second;
      st.st_ino = kUnknownNode;
    }
    char* at = buffer.data() + used;
    size_t room = size - used;
    size_t took = 0;
    if (!plus) {
      took = fuse_add_direntry(req, nullptr, 0, name.c_str(), nullptr, 0);
      if (took > room) break;
      fuse_add_direntry(req, at, room, name.c_str(), &st, i + 1);
    } else {
      took = fuse_add_direntry_plus(req, nullptr, 0, name.c_str(), nullptr, 0);
      if (took > room) break;
      fuse_entry_param e{};
      e.attr = st;
      if (i >= 2) {
        e = entryOf(s, s.nodes.lookUp(node, name), st);
        counted.push_back({e.ino, name, Stamp::of(st)});
      }
      fuse_add_direntry_plus(req, at, room, name.c_str(), &e, i + 1);
    }
    used += took;
  }
  if (fuse_reply_buf(req, buffer.data(), used) != 0) {
    for (const Listed& file : counted) letGo(s, file.node, 1);
    return;
  }
  for (auto& file : counted) listing.files.push_back(std::move(file));
}

void readdir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  list(req, node, size, offset, fi, false);
}

void readdirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  list(req, node, size, offset, fi, true);
}

// A folder read through: the bytes of its files go to the kernel's cache.
void releasedir(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Served& s = served(req);
  std::unique_ptr<Listing> listing(reinterpret_cast<Listing*>(fi->fh));
  fuse_reply_err(req, 0);
  std::string path;
  if (!s.filler || !s.nodes.path(node, path)) return;
  uint64_t seen = s.image.changesSeen();
  std::vector<CacheFiller::File> files;
  for (const Listed& listed : listing->files) {
    auto at = s.filled.find(listed.node);
    if (at != s.filled.end() && at->second == listed.stamp) continue;
    CacheFiller::File file{listed.node, 0, {}};
    if (s.image.imageEntry(child(path, listed.name.c_str()), file.disk, file.entry) && file.entry.fileSize > 0) {
      files.push_back(file);
      s.filled[listed.node] = listed.stamp;
    }
  }
  if (!files.empty()) s.filler->fill(std::move(files), seen, s.image.descriptor());
}

// The bytes of a file opened to read, with no other handle on it, put in
// the kernel's cache before the open is answered, so that its reads need
// no round trip. With no handle open on the node no read or write of it
// is under way, none holds a page of it that the store would wait for;
// true when they went and the open keeps them.
bool stored(Served& s, fuse_ino_t node, uint64_t handle) {
  const std::vector<uint8_t>* bytes = s.image.wholeBytes(handle);
  if (s.session == nullptr || bytes == nullptr || bytes->empty()) return false;
  fuse_bufvec buffer{};  // one buffer in memory, as FUSE_BUFVEC_INIT makes it
  buffer.count = 1;
  buffer.buf[0].size = bytes->size();
  buffer.buf[0].fd = -1;
  buffer.buf[0].mem = const_cast<uint8_t*>(bytes->data());
  return fuse_lowlevel_notify_store(s.session, node, 0, &buffer, fuse_buf_copy_flags{}) == 0;
}

void open(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Served& s = served(req);
  if (s.withoutOpen) return fuse_reply_err(req, ENOSYS), void();
  std::string path;
  if (!pathOf(req, node, path)) return;
  uint64_t handle = 0;
  if (int error = s.image.open(path, fi->flags, handle); error != 0) return reply(req, stale(error));
  // The file changed since the kernel was given its size and time (another
  // program's edit, a save that failed): ESTALE has it look the name up
  // again, which tells it, and open again.
  struct stat now;
  auto said = s.told.find(node);
  if ((fi->flags & O_TRUNC) == 0 && said != s.told.end() && s.image.getattr(handle, now) == 0 &&
      !(said->second == Stamp::of(now))) {
    s.told.erase(said);
    s.image.release(handle);
    return fuse_reply_err(req, ESTALE), void();
  }
  // Held from the filler before any read of it: true when the filler put
  // its bytes as they are now in the kernel's cache.
  bool filled = hold(s, node);
  fi->fh = handle;
  fi->direct_io = s.image.readsShort(handle);
  // Closing a file opened only to read saves nothing: no flush is asked for.
  bool reading = (fi->flags & O_ACCMODE) == O_RDONLY && (fi->flags & O_TRUNC) == 0;
  fi->noflush = reading;
  // The kernel keeps the file's pages when they are the bytes it has now
  // (its time and size as when they were cached); a file opened to write
  // has its pages dropped at the next open.
  struct stat st;
  if (reading && s.image.getattr(handle, st) == 0) {
    auto [at, fresh] = s.cached.try_emplace(node, Stamp::of(st));
    fi->keep_cache = (!fresh && at->second == Stamp::of(st)) || filled;
    at->second = Stamp::of(st);
    if (!fi->keep_cache && s.handles.count(node) == 0) fi->keep_cache = stored(s, node, handle);
  } else {
    s.cached.erase(node);
  }
  if (fuse_reply_open(req, fi) != 0) {
    s.image.release(handle);
  } else {
    s.opened(node, handle);
  }
}

// The file made under the name in the folder and opened, with its
// attributes: 0, or the negated error with no handle left open.
int makeFile(Served& s, const std::string& folder, const char* name, uint64_t& handle, struct stat& st) {
  handle = 0;
  int error = s.image.create(child(folder, name), handle);
  if (error == 0) error = s.image.getattr(handle, st);
  if (error != 0 && handle != 0) s.image.release(handle);
  return error;
}

// The file made under the name and opened, with its entry.
void create(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t, fuse_file_info* fi) {
  Served& s = served(req);
  std::string path;
  if (!pathOf(req, folder, path)) return;
  uint64_t handle = 0;
  struct stat st;
  if (int error = makeFile(s, path, name, handle, st); error != 0) return reply(req, error);
  fi->fh = handle;
  fuse_entry_param e = entryOf(s, s.nodes.lookUp(folder, s.image.nameIn(child(path, name))), st);
  hold(s, e.ino);
  s.cached.erase(e.ino);
  if (fuse_reply_create(req, &e, fi) != 0) {
    letGo(s, e.ino, 1);
    s.image.release(handle);
  } else {
    s.opened(e.ino, handle);
  }
}

// mknod makes only files, as create does, and closes them.
void mknod(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t mode, dev_t) {
  Served& s = served(req);
  std::string path;
  if (!S_ISREG(mode)) return fuse_reply_err(req, EPERM), void();
  if (!pathOf(req, folder, path)) return;
  uint64_t handle = 0;
  struct stat st;
  int error = makeFile(s, path, name, handle, st);
  if (error == 0) {
    error = s.image.flush(handle);
    s.image.release(handle);
  }
  if (error != 0) return reply(req, error);
  replyEntry(req, folder, child(path, name), st);
}

void read(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi) {
  Served& s = served(req);
  s.buffer.resize(size);
  int got = 0;
  if (s.withoutOpen) {
    std::string path;
    if (!pathOf(req, node, path)) return;
    got = s.image.readAt(path, s.buffer.data(), size, offset);
  } else {
    got = s.image.read(fi->fh, s.buffer.data(), size, offset);
  }
  if (got < 0) return reply(req, got);
  // A read of the whole file leaves its bytes in the kernel's cache: a
  // listing hands them again only once the file changes.
  auto said = s.told.find(node);
  if (fuse_reply_buf(req, s.buffer.data(), static_cast<size_t>(got)) == 0 && offset == 0 && got > 0 &&
      said != s.told.end() && said->second.size == got) {
    s.filled[node] = said->second;
  }
}

void write(fuse_req_t req, fuse_ino_t, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
  int done = served(req).image.write(fi->fh, bytes, size, offset);
  if (done < 0) return reply(req, done);
  fuse_reply_write(req, static_cast<size_t>(done));
}

void flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Served& s = served(req);
  reply(req, s.withoutOpen ? 0 : s.image.flush(fi->fh));
}

// The file staged and the batch written.
void fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Served& s = served(req);
  reply(req, s.withoutOpen ? 0 : s.image.sync(fi->fh));
}

void release(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  Served& s = served(req);
  if (s.withoutOpen) return reply(req, 0);
  s.closed(node, fi->fh);
  reply(req, s.image.release(fi->fh));
}

void unlink(fuse_req_t req, fuse_ino_t folder, const char* name) {
  Served& s = served(req);
  std::string path;
  if (!pathOf(req, folder, path)) return;
  std::string stored = s.image.nameIn(child(path, name));
  int error = s.image.unlink(child(path, name));
  if (error == 0) s.nodes.unlink(folder, stored);
  reply(req, error);
}

void rename(fuse_req_t req, fuse_ino_t folder, const char* name, fuse_ino_t newFolder, const char* newName,
            unsigned int flags) {
  Served& s = served(req);
  std::string from, to;
  if (!pathOf(req, folder, from) || !pathOf(req, newFolder, to)) return;
  std::string stored = s.image.nameIn(child(from, name)), replaced = s.image.nameIn(child(to, newName));
  int error = s.image.rename(child(from, name), child(to, newName), flags);
  if (error != 0) return reply(req, error);
  // The name replaced, when another file had it, has no node now.
  if (folder != newFolder || replaced != stored) s.nodes.unlink(newFolder, replaced);
  s.nodes.rename(folder, stored, newFolder, s.image.nameIn(child(to, newName)));
  reply(req, 0);
}

void statfs(fuse_req_t req, fuse_ino_t node) {
  Served& s = served(req);
  std::string path;
  if (!s.nodes.path(node, path)) path.assign(1, '/');
  struct statvfs st;
  if (int error = s.image.statfs(path, st); error != 0) return reply(req, error);
  fuse_reply_statfs(req, &st);
}

// The volume has no folders and no links.
void mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EPERM); }
void rmdir(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }

}  // namespace

// A read-only mount has nothing to save at a close: without a flush the
// kernel asks for none.
fuse_lowlevel_ops table(bool readOnly) {
  fuse_lowlevel_ops ops{};
  ops.init = init;
  ops.lookup = lookup;
  ops.forget = forget;
  ops.forget_multi = forgetMany;
  ops.getattr = getattr;
  ops.setattr = setattr;
  ops.opendir = opendir;
  ops.readdir = readdir;
  ops.readdirplus = readdirplus;
  ops.releasedir = releasedir;
  ops.open = open;
  ops.create = create;
  ops.mknod = mknod;
  ops.read = read;
  ops.write = write;
  ops.flush = readOnly ? nullptr : flush;
  ops.fsync = readOnly ? nullptr : fsync;
  ops.release = release;
  ops.unlink = unlink;
  ops.rename = rename;
  ops.statfs = statfs;
  ops.mkdir = mkdir;
  ops.rmdir = rmdir;
  ops.symlink = symlink;
  ops.link = link;
  return ops;
}

}  // namespace tool
