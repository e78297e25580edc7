#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "report.h"

namespace tool {

Console::Console() : terminal_(isatty(STDOUT_FILENO) == 1) {}

void Console::out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outFailed_ = true;
}

bool Console::data(const uint8_t* bytes, size_t count) {
  if (outFailed_) return false;
  if (std::fwrite(bytes, 1, count, stdout) != count) outFailed_ = true;
  return !outFailed_;
}

void Console::warn(std::string_view line) {
  ++warnings_;
  if (std::fflush(stdout) != 0) outFailed_ = true;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int Console::finish(Mode mode) {
  // Flushed here rather than at exit, so that a log that could not be
  // written still shows in the status. Where standard output carries the
  // files' bytes, a reader that went away ends the run without a word.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) outFailed_ = true;
  if (outFailed_ && mode != Mode::kPipe) warn(report::logNotWritten(mode == Mode::kList || mode == Mode::kJson));
  return warnings_ > 0 ? 2 : 0;
}

}  // namespace tool
