#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "report.h"

namespace tool {

Console::Console(std::string prefix) : prefix_(std::move(prefix)), terminal_(isatty(STDOUT_FILENO) == 1) {}

void Console::out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outFailed_ = true;
}

bool Console::data(const uint8_t* bytes, size_t count) {
  if (outFailed_) return false;
  if (std::fwrite(bytes, 1, count, stdout) != count) outFailed_ = true;
  return !outFailed_;
}

void Console::write(std::string_view line) {
  if (std::fflush(stdout) != 0) outFailed_ = true;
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
  // files' bytes, a reader that went away ends the run without a word.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) outFailed_ = true;
  if (outFailed_ && mode != Mode::kPipe) warn(report::logNotWritten(mode == Mode::kList || mode == Mode::kJson));
}

}  // namespace tool
