#include "run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace d88test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string templ = (fs::temp_directory_path() / "dorvamp-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::write(const std::string& name, const Bytes& bytes) const {
  fs::path p = path_ / name;
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::map<std::string, Bytes> filesIn(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
  }
  return out;
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Whether the arguments leave the run an extraction, the one mode that
// --jobs goes with: no mode option among the options, long (or shortened)
// or short (alone or in a cluster, up to a letter that takes an argument).
bool extracts(const std::vector<std::string>& args) {
  static const std::string kModes[] = {"list",   "json",  "test",    "pipe",      "map",    "create", "append",
                                       "delete", "rename", "label", "protect", "unprotect", "compact", "mount"};
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      std::string name = arg.substr(2, arg.find('=') - 2);
      for (const std::string& mode : kModes) {
        if (!name.empty() && mode.starts_with(name)) return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      for (char letter : arg.substr(1)) {
        if (std::string_view("ltpcr").find(letter) != std::string_view::npos) return false;
        if (std::string_view("djo").find(letter) != std::string_view::npos) break;
      }
    }
  }
  return true;
}

}  // namespace

Outcome runDorvamp(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& options) {
  // Both streams go to files, so a large output cannot fill a pipe and stall
  // the child; a terminal or a pipe that closes early are read as they go.
  ScratchDir capture;
  fs::path outPath = options.stdoutPath ? fs::path(*options.stdoutPath) : capture.path() / "out";
  fs::path errPath = capture.path() / "err";

  // The suites run with the default writer threads and with
  // DORVAMP_TEST_JOBS=1, which writes every file from the main thread, or =2,
  // two writer threads whatever the number of files. A --jobs of the test's
  // own comes later and counts. The other modes refuse --jobs, so they are
  // run as given.
  std::vector<std::string> argvStrings{DORVAMP_BINARY};
  const char* jobs = std::getenv("DORVAMP_TEST_JOBS");
  if (jobs != nullptr && extracts(args)) argvStrings.push_back(std::string("--jobs=") + jobs);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The child's locale is C unless the test names one (LC_ALL), so that no
  // message depends on the environment the tests run in.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  if (std::getenv("LC_ALL") == nullptr) envStrings.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int master = -1, slave = -1, pipeEnds[2] = {-1, -1};
  if (options.terminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  } else if ((options.readThenClose || options.onFirstOutput) && pipe(pipeEnds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.onFirstOutput && fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("F_SETPIPE_SZ failed");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = slave >= 0 ? slave : pipeEnds[1] >= 0 ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open(options.stdinPath ? options.stdinPath->c_str() : "/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    if (options.terminal) setsid();
    dup2(in, 0);
    dup2(out, 1);
    dup2(options.mergeErr ? out : err, 2);
    if (master >= 0) close(master);
    if (pipeEnds[0] >= 0) close(pipeEnds[0]);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGHUP}) signal(sig, SIG_DFL);
    if (options.ignoreHangup) signal(SIGHUP, SIG_IGN);
    if (options.closedStdin) close(0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileSizeLimit) {
      rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit), static_cast<rlim_t>(*options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.stackLimit) {
      rlimit limit{static_cast<rlim_t>(*options.stackLimit), static_cast<rlim_t>(*options.stackLimit)};
      setrlimit(RLIMIT_STACK, &limit);
    }
    // As root, permission bits make no write fail; nobody is held to them.
    if (options.unprivileged && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome outcome;
  if (options.whileRunning) options.whileRunning(pid);
  if (slave >= 0) {
    close(slave);
    // The terminal reads EIO once the child has gone and closed it.
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<size_t>(n));
    close(master);
  } else if (options.onFirstOutput) {
    close(pipeEnds[1]);
    pollfd ready{pipeEnds[0], POLLIN, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    options.onFirstOutput();
    outcome.out = drain(pipeEnds[0]);
  } else if (pipeEnds[0] >= 0) {
    close(pipeEnds[1]);
    char buffer[4096];
    while (outcome.out.size() < *options.readThenClose) {
      ssize_t n = read(pipeEnds[0], buffer, std::min(sizeof buffer, *options.readThenClose - outcome.out.size()));
      if (n <= 0) break;
      outcome.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
  if (!options.stdoutPath && !options.terminal && pipeEnds[0] < 0) {
    outcome.out = drain(open(outPath.c_str(), O_RDONLY));
  }
  outcome.err = drain(open(errPath.c_str(), O_RDONLY));
  return outcome;
}

}  // namespace d88test
