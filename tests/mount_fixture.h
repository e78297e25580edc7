// The fixture of the mount tests: an image in a scratch folder mounted by
// a child `dorvamp --mount -f` on the folder mnt/ beside it, and a shell to
// run ordinary programs on it. Skipped where /dev/fuse or fusermount3 is
// missing. DORVAMP_BINARY and DORVAMP_SAMPLE are the test target's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image_builder.h"
#include "run_command.h"

namespace d88test::mount_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the shell command with its error output dropped; whether it worked
// shows in what it leaves.
inline void quietly(const std::string& command) {
  if (std::system((command + " 2>/dev/null").c_str()) != 0) return;
}

inline bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The outcome of a shell script run in a folder: its exit status and its
// standard output and error together.
struct Shell {
  int status = -1;
  std::string out;
};

// An image in a scratch folder and the folder mnt/ beside it, where the
// image is mounted by a child `dorvamp --mount -f`, its standard error kept
// in log. The mount is undone however the test ends.
class Mount : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: the mount tests need it";
    if (!onPath("fusermount3")) GTEST_SKIP() << "no fusermount3 here (Debian package fuse3): the mount tests need it";
    mnt_ = dir_.path() / "mnt";
    fs::create_directory(mnt_);
    image_ = dir_.path() / "image.d88";
    fs::copy_file(DORVAMP_SAMPLE, image_);
  }
  void TearDown() override { unmount(); }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& mnt() const { return mnt_; }
  const fs::path& image() const { return image_; }
  void useImage(const Bytes& bytes) { dir_.write("image.d88", bytes); }
  fs::path put(const std::string& name, const Bytes& bytes) const { return dir_.write(name, bytes); }

  // Starts the mount with these options; false, with the log, when the
  // folder is not mounted within ten seconds.
  bool mount(const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {DORVAMP_BINARY, "--mount", "-f"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {image_.string(), mnt_.string()});
    pid_ = fork();
    if (pid_ == 0) {
      int err = open((root() / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(in, 1);
      dup2(err, 2);
      for (int sig : {SIGPIPE, SIGXFSZ, SIGHUP, SIGTERM, SIGINT}) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (mounted()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // As the mount table has it: a mount whose process was killed stays
  // there, unreachable, until let go.
  bool mounted() const {
    std::ifstream mounts("/proc/self/mounts");
    std::string line, wanted = " " + mnt_.string() + " fuse.dorvamp ";
    while (std::getline(mounts, line)) {
      if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  // Unmounts, as a user does, and waits for the mount to end; its exit
  // status, 128 + the signal that ended it. A mount that does not end in
  // ten seconds is killed; a folder left mounted is let go lazily.
  int unmount() {
    if (pid_ > 0 && mounted()) quietly("fusermount3 -u '" + mnt_.string() + "'");
    return waitForEnd();
  }
  int waitForEnd() {
    if (pid_ > 0) {
      int status = 0;
      auto until = std::chrono::steady_clock::now() + 10s;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    if (mounted()) quietly("fusermount3 -u -z '" + mnt_.string() + "'");
    return status_;
  }
  void signalMount(int sig) const { kill(pid_, sig); }

  // Starts the program (looked up on PATH) with its standard error thrown
  // away: its process id, for waitpid.
  static pid_t start(std::vector<std::string> argv) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::vector<char*> words;
      for (std::string& word : argv) words.push_back(word.data());
      words.push_back(nullptr);
      execvp(words[0], words.data());
      _exit(127);
    }
    return pid;
  }

  std::string log() const { return text(d88test::readFile(root() / "log")); }

  // Runs the script with sh in the scratch folder, D the command's path,
  // for at most a minute.
  Shell sh(const std::string& script) const {
    std::ofstream(root() / "script.sh") << "D='" << DORVAMP_BINARY << "'\n" << script;
    std::string command = "cd '" + root().string() + "' && timeout 60 sh script.sh 2>&1";
    Shell result;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  d88test::Outcome dorvamp(const std::vector<std::string>& args) const { return d88test::runDorvamp(root(), args); }

 private:
  ScratchDir dir_;
  fs::path mnt_, image_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The errno of a call that failed, 0 for one that did not.
inline int failure(int result) { return result < 0 ? errno : 0; }

// Writes size bytes to a new file and closes it: the first error.
inline int writeFile(const fs::path& path, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  std::vector<char> bytes(size, 'x');
  int error = failure(static_cast<int>(write(fd, bytes.data(), bytes.size())));
  int closed = failure(close(fd));
  return error != 0 ? error : closed;
}

}  // namespace d88test::mount_fixture

namespace d88test {
using mount_fixture::Mount;
using mount_fixture::onPath;
using mount_fixture::Shell;
using mount_fixture::text;
using mount_fixture::failure;
using mount_fixture::writeFile;
}  // namespace d88test
