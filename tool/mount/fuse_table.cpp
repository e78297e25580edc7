// The table of operations that libfuse calls for the kernel's requests,
// each handing its request to the model, and the mount's life: mounted,
// served on one thread, unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "mount/mount.h"
#include "mount/mounted_image.h"
#include "report/console.h"
#include "report/report.h"

namespace tool {

namespace {

MountedImage* model() { return static_cast<MountedImage*>(fuse_get_context()->private_data); }

// Set once, when the kernel first calls: files are read without an open,
// their requests carrying no handle.
bool gWithoutOpen = false;

void* init(fuse_conn_info* conn, fuse_config* config) {
  // O_TRUNC comes with the open, so that emptying a file and writing it
  // again is one save, not two.
  if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Every change goes through the model, which notices another program's
  // change of the image when it next looks at a folder or opens a file.
  config->entry_timeout = config->attr_timeout = 1.0;
  // Every listing with the attributes, not only its first part, so that
  // no name needs looking up after it.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  config->negative_timeout = 0;
  config->use_ino = 0;
  // A read-only mount of sound disks is read by path: the kernel asks for
  // no open and no release (open answers ENOSYS once) and keeps each
  // file's pages, dropping them when its time or size changes.
  gWithoutOpen = model()->readsWithoutOpen() && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  if (gWithoutOpen) conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
  return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) { return model()->getattr(path, *st); }

// With the attributes of each name, so that the kernel need not look each
// up again (readdirplus).
// With the attributes of each name, so that the kernel need not look each
// up again (readdirplus); by offsets, each entry's the one after it.
int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*, fuse_readdir_flags) {
  MountedImage::Listing names;
  if (int error = model()->readdir(path, names); error != 0) return error;
  struct stat folder {};
  folder.st_mode = S_IFDIR;
  names.insert(names.begin(), {{".", folder}, {"..", folder}});
  for (off_t i = offset; i < static_cast<off_t>(names.size()); ++i) {
    const auto& [name, st] = names[static_cast<size_t>(i)];
    if (fill(buffer, name.c_str(), &st, i + 1, FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int open(const char* path, fuse_file_info* fi) {
  if (gWithoutOpen) return -ENOSYS;
  uint64_t handle = 0;
  int error = model()->open(path, fi->flags, handle);
  fi->fh = handle;
  fi->direct_io = error == 0 && model()->readsShort(handle);
  // Closing a file opened only to read saves nothing: no flush is asked for.
  fi->noflush = (fi->flags & O_ACCMODE) == O_RDONLY && (fi->flags & O_TRUNC) == 0;
  return error;
}

int create(const char* path, mode_t, fuse_file_info* fi) {
  uint64_t handle = 0;
  int error = model()->create(path, handle);
  fi->fh = handle;
  return error;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (gWithoutOpen) return model()->readAt(path, buffer, size, offset);
  return model()->read(fi->fh, buffer, size, offset);
}

int write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return model()->write(fi->fh, buffer, size, offset);
}

int truncate(const char* path, off_t size, fuse_file_info* fi) {
  return model()->truncate(path, size, fi != nullptr ? fi->fh : 0);
}

int flush(const char*, fuse_file_info* fi) { return gWithoutOpen ? 0 : model()->flush(fi->fh); }
int fsync(const char*, int, fuse_file_info* fi) { return gWithoutOpen ? 0 : model()->flush(fi->fh); }
int release(const char*, fuse_file_info* fi) { return gWithoutOpen ? 0 : model()->release(fi->fh); }
int unlink(const char* path) { return model()->unlink(path); }
int rename(const char* from, const char* to, unsigned int flags) { return model()->rename(from, to, flags); }
int statfs(const char* path, struct statvfs* st) { return model()->statfs(path, *st); }
// The volume has no folders, no links and keeps no modes, owners or times.
int noFolders(const char*, mode_t) { return -EPERM; }
int noFolder(const char*) { return -EPERM; }
int noLink(const char*, const char*) { return -EPERM; }
int chmod(const char* path, mode_t, fuse_file_info*) { return model()->keepNothing(path); }
int chown(const char* path, uid_t, gid_t, fuse_file_info*) { return model()->keepNothing(path); }
int utimens(const char* path, const struct timespec*, fuse_file_info*) { return model()->keepNothing(path); }

// A read-only mount has nothing to save at a close: without a flush the
// kernel asks for none.
fuse_operations table(bool readOnly) {
  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.create = create;
  ops.read = read;
  ops.write = write;
  ops.truncate = truncate;
  ops.flush = readOnly ? nullptr : flush;
  ops.fsync = readOnly ? nullptr : fsync;
  ops.release = release;
  ops.unlink = unlink;
  ops.rename = rename;
  ops.statfs = statfs;
  ops.mkdir = noFolders;
  ops.rmdir = noFolder;
  ops.symlink = noLink;
  ops.link = noLink;
  ops.chmod = chmod;
  ops.chown = chown;
  ops.utimens = utimens;
  return ops;
}

// One mount a process: the session that SIGTERM, SIGINT and SIGHUP end,
// and the signal that ended it.
fuse_session* gSession = nullptr;
volatile sig_atomic_t gSignal = 0;

void onSignal(int sig) {
  gSignal = sig;
  if (gSession != nullptr) fuse_session_exit(gSession);
}

// The signals end the loop, which then unmounts; a save under way is
// finished first. One ignored when the run began stays ignored.
class EndingSignals {
 public:
  explicit EndingSignals(fuse_session* session) {
    gSession = session;
    struct sigaction action {};
    action.sa_handler = onSignal;  // no SA_RESTART: the loop's read returns
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~EndingSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    gSession = nullptr;
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// The folder mounted with the model's table: null, said, when libfuse
// cannot mount it (its own message first).
fuse* mountOn(MountedImage& image, const std::string& folder, Console& console) {
  std::vector<std::string> words = {"dorvamp", "-o", "fsname=dorvamp,subtype=dorvamp"};
  if (image.readOnly()) words.insert(words.end(), {"-o", "ro"});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_operations ops = table(image.readOnly());
  fuse* fs = fuse_new(&args, &ops, sizeof ops, &image);
  fuse_opt_free_args(&args);
  if (fs != nullptr && fuse_mount(fs, folder.c_str()) == 0) return fs;
  console.warn(report::cannotMount(folder, 0));
  if (fs != nullptr) fuse_destroy(fs);
  return nullptr;
}

}  // namespace

int runMount(const Options& options) {
  if (options.operands.size() != 1) {
    printError(report::mountNeedsFolder());
    return 1;
  }
  if (!options.output.empty() && options.output != "ro" && options.output != "rw") {
    printError(report::badMountOption(options.output));
    return 1;
  }
  const std::string& folder = options.operands.front();
  Console console(report::warningPrefix(options.image));
  MountedImage image(options, console);
  if (!image.load()) return 1;
  fuse* fs = mountOn(image, folder, console);
  if (fs == nullptr) return 1;
  // In the background the parent returns once the folder is mounted; the
  // child keeps standard error for the log.
  if (!options.foreground) {
    pid_t child = fork();
    if (child < 0) {
      console.warn(report::cannotMount(folder, errno));
      fuse_unmount(fs);
      fuse_destroy(fs);
      return 1;
    }
    if (child > 0) _exit(0);
    setsid();
  }
  {
    EndingSignals signals(fuse_get_session(fs));
    fuse_loop(fs);
  }
  fuse_unmount(fs);
  fuse_destroy(fs);
  image.unmounted();
  // Ended by a signal, the run ends by it, as every run of the command does.
  if (int sig = gSignal; sig != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return 0;
}

}  // namespace tool
