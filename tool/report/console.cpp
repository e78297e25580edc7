#include "report/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "report/read.h"

namespace tool {

void printError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool writeFlushed(std::string_view text) {
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  bool flushed = std::fflush(stdout) == 0;
  return written && flushed && std::ferror(stdout) == 0;
}

bool printOutput(std::string_view text, std::string (*failed)(int error)) {
  if (writeFlushed(text)) return true;
  printError(failed(errno != 0 ? errno : EIO));
  return false;
}

Console::Console(std::string prefix) : prefix_(std::move(prefix)), terminal_(isatty(STDOUT_FILENO) == 1) {}

// Called right after the failed call, while errno still says why.
void Console::failed() {
  if (!outFailed_) outError_ = errno;
  outFailed_ = true;
}

void Console::out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed();
}

bool Console::data(const uint8_t* bytes, size_t count) {
  if (outFailed_) return false;
  // Flushed file by file, so that a file counts as written only once its
  // last byte has left the buffer.
  // An empty file may come with no bytes at all (a null pointer).
  if ((count > 0 && std::fwrite(bytes, 1, count, stdout) != count) || std::fflush(stdout) != 0) failed();
  return !outFailed_;
}

void Console::write(std::string_view line) {
  if (std::fflush(stdout) != 0) failed();
  std::string whole = prefix_;
  whole += line;
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

void Console::warn(std::string_view line) {
  ++warnings_;
  write(line);
}

void Console::sum(std::string_view line) { write(line); }

void Console::finish(Mode mode) {
  // Flushed here rather than at exit, so that a log that could not be
  // written still shows in the status. Where standard output carries the
  // files' bytes, only a reader that went away (EPIPE) ends the run without
  // a word: a full disk, a file-size limit or a closed descriptor is a
  // failure like any other.
  if (std::fflush(stdout) != 0) failed();
  if (std::ferror(stdout) && !outFailed_) {
    outFailed_ = true;
    outError_ = EIO;
  }
  if (!outFailed_) return;
  Output output = modeRow(mode).output;
  if (output != Output::kBytes) warn(report::logNotWritten(output == Output::kListing));
  if (output == Output::kBytes && outError_ != EPIPE) warn(report::dataNotWritten(outError_));
}

}  // namespace tool
