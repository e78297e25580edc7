// Runs the built dorvamp binary as a child process in a directory of its own
// and collects what it leaves behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image_builder.h"

namespace d88test {

Bytes readFile(const std::filesystem::path& path);

// Every regular file below a directory, by path relative to it, with its content.
std::map<std::string, Bytes> filesIn(const std::filesystem::path& dir);

struct Outcome {
  int status = -1;  // exit status; 128 + the signal for a child killed by one
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

// How the child runs. Its signals are at their defaults, as a user's shell
// leaves them, unless asked otherwise.
struct RunOptions {
  std::optional<long> fileSizeLimit;      // RLIMIT_FSIZE for the child
  std::optional<long> stackLimit;         // RLIMIT_STACK for the child, which sizes its threads' stacks
  bool ignoreHangup = false;              // SIGHUP ignored, as nohup leaves it
  std::optional<std::string> stdoutPath;  // send standard output here instead of capturing it
  std::optional<std::string> stdinPath;   // standard input from this file instead of /dev/null
  bool closedStdin = false;               // standard input closed (<&-)
  bool mergeErr = false;                  // 2>&1: standard error into out, err left empty
  bool terminal = false;                  // standard output on a pseudo-terminal (raw: no CR added)
  bool unprivileged = false;              // run as user and group 65534 (nobody), with no other groups
  std::optional<size_t> readThenClose;    // standard output a pipe, closed after this many bytes
  // Standard output a pipe that holds one page, read to the end; this runs
  // once its first bytes are there, before any is read. A child that writes
  // more than the page at once is blocked in that write while it runs.
  std::function<void()> onFirstOutput;
  // Runs once the child has started, with its process ID, before it is
  // waited for; standard output then goes to a file.
  std::function<void(pid_t)> whileRunning;
};

// A fresh, empty temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file under the directory and returns its path.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const;
  std::map<std::string, Bytes> files() const { return filesIn(path_); }

 private:
  std::filesystem::path path_;
};

// Runs dorvamp with the arguments (argv[1] on) in the working directory.
Outcome runDorvamp(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                   const RunOptions& options = {});


}  // namespace d88test
