// The mount's life: mounted, served on one thread by its own request loop
// (which a signal only interrupts), unmounted.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "mount/fuse_table.h"
#include "mount/mount.h"
#include "report/console.h"
#include "report/mount.h"
#include "report/edit.h"
#include "report/read.h"

namespace tool {

namespace {

// One mount a process: the signal that SIGTERM, SIGINT or SIGHUP ended it
// with. The session itself is never ended: libfuse drops every request it
// reads after that, and a store to the kernel's cache may wait for one.
volatile sig_atomic_t gSignal = 0;

void onSignal(int sig) { gSignal = sig; }

// The signals end the loop, which then unmounts; a save under way is
// finished first. One ignored when the run began stays ignored.
class EndingSignals {
 public:
  EndingSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;  // no SA_RESTART: the loop's wait returns
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~EndingSignals() {
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// The mount's loop: the kernel's requests read into one buffer and handed
// to the table, the wait broken by a signal or a tenth of a second.
class Loop {
 public:
  explicit Loop(fuse_session* session) : session_(session) {}
  ~Loop() { std::free(buffer_.mem); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Answers the next request, if one comes; false once the kernel has let
  // the mount go.
  bool serveOne() {
    pollfd wait{fuse_session_fd(session_), POLLIN, 0};
    int ready = poll(&wait, 1, 100);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if ((wait.revents & POLLIN) == 0) return false;
    int got = fuse_session_receive_buf(session_, &buffer_);
    if (got > 0) fuse_session_process_buf(session_, &buffer_);
    return got > 0 || got == -EINTR || got == -EAGAIN;
  }

 private:
  fuse_session* session_;
  fuse_buf buffer_{};
};

// The -o options as libfuse's option parser reads them: ro and rw (the
// last one given counts), uid=N, gid=N and umask=M (octal) for the files'
// attributes, and the mount options libfuse itself takes on to the kernel.
// An unknown option is kept in bad and the parse fails.
struct Parsed {
  unsigned owner = kNotGiven, group = kNotGiven, umask = kNotGiven;
  MountOptions* out = nullptr;
  std::string bad;
  static constexpr unsigned kNotGiven = ~0u;
};

enum Key { kReadOnly, kReadWrite, kForLibfuse };

int parsedOne(void* data, const char* arg, int key, fuse_args*) {
  auto& parsed = *static_cast<Parsed*>(data);
  switch (key) {
    case kReadOnly: parsed.out->readOnly = true; return 0;
    case kReadWrite: parsed.out->readOnly = false; return 0;
    case kForLibfuse: parsed.out->fuse.emplace_back(arg); return 0;
    default:
      if (parsed.bad.empty()) parsed.bad = arg;
      return -1;
  }
}

// 0, or 1 with the refusal said.
int parseMountOptions(const std::string& list, MountOptions& out) {
  if (list.empty()) return 0;
  static const fuse_opt kOptions[] = {
      FUSE_OPT_KEY("ro", kReadOnly),
      FUSE_OPT_KEY("rw", kReadWrite),
      FUSE_OPT_KEY("allow_other", kForLibfuse),
      FUSE_OPT_KEY("default_permissions", kForLibfuse),
      {"uid=%u", offsetof(Parsed, owner), 0},
      {"gid=%u", offsetof(Parsed, group), 0},
      {"umask=%o", offsetof(Parsed, umask), 0},
      FUSE_OPT_END,
  };
  std::string options = list;
  std::vector<char*> argv = {const_cast<char*>("dorvamp"), const_cast<char*>("-o"), options.data()};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  Parsed parsed;
  parsed.out = &out;
  int result = fuse_opt_parse(&args, &parsed, kOptions, parsedOne);
  fuse_opt_free_args(&args);
  if (result != 0 || (parsed.umask != Parsed::kNotGiven && parsed.umask > 0777)) {
    printError(report::badMountOption(parsed.bad.empty() ? list : parsed.bad));
    return 1;
  }
  if (parsed.owner != Parsed::kNotGiven) out.owner = parsed.owner;
  if (parsed.group != Parsed::kNotGiven) out.group = parsed.group;
  if (parsed.umask != Parsed::kNotGiven) out.umask = parsed.umask;
  return 0;
}

// Whether something is mounted on the folder already (or was, by a mount
// whose process is gone): it is on another device than its parent, or
// cannot be looked at.
bool mountedOn(const std::string& folder) {
  struct stat here {}, parent {};
  if (stat(folder.c_str(), &here) != 0) return errno == ENOTCONN || errno == EACCES;
  if (stat((folder + "/..").c_str(), &parent) != 0) return false;
  return here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
}

// The folder mounted with the model's table: null, said, when libfuse
// cannot mount it (its own message first).
fuse_session* mountOn(Served& served, const MountOptions& options, const std::string& folder, Console& console) {
  std::vector<std::string> words = {"dorvamp", "-o", "fsname=dorvamp,subtype=dorvamp"};
  if (served.image.readOnly()) words.insert(words.end(), {"-o", "ro"});
  for (const std::string& option : options.fuse) words.insert(words.end(), {"-o", option});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops ops = table(served.image.readOnly());
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &served);
  fuse_opt_free_args(&args);
  if (session != nullptr && fuse_session_mount(session, folder.c_str()) == 0) return session;
  console.warn(report::cannotMount(folder, 0));
  if (session != nullptr) fuse_session_destroy(session);
  return nullptr;
}

}  // namespace

int runMount(const Options& options) {
  if (options.operands.size() != 1) {
    printError(report::mountNeedsFolder());
    return 1;
  }
  MountOptions mountOptions;
  if (int status = parseMountOptions(options.mountOptions, mountOptions); status != 0) return status;
  const std::string& folder = options.operands.front();
  if (mountedOn(folder)) {
    printError(report::alreadyMounted(folder));
    return 1;
  }
  Console console(report::warningPrefix(options.image));
  MountedImage image(options, mountOptions, console);
  if (!image.load()) return 1;
  Served served(image);
  fuse_session* session = mountOn(served, mountOptions, folder, console);
  if (session == nullptr) return 1;
  served.session = session;
  // In the background the parent returns once the folder is mounted; the
  // child keeps standard error for the log.
  if (!options.foreground) {
    pid_t child = fork();
    if (child < 0) {
      console.warn(report::cannotMount(folder, errno));
      fuse_session_unmount(session);
      fuse_session_destroy(session);
      return 1;
    }
    if (child > 0) _exit(0);
    setsid();
  }
  if (image.readsWhole()) served.filler.emplace(session, [&image] { return image.changesSeen(); });
  {
    EndingSignals signals;
    Loop loop(session);
    // Between requests, or each tenth of a second, a batch that has waited
    // long enough is written.
    while (gSignal == 0 && loop.serveOne()) image.tick();
    if (served.filler) served.filler->finish([&loop] { return loop.serveOne(); });
  }
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  image.unmounted();
  // Ended by a signal, the run ends by it, as every run of the command does.
  if (int sig = gSignal; sig != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return 0;
}

}  // namespace tool
