// The run's two streams: the log (or the listing, or the files' bytes) on
// standard output, buffered, and warnings on standard error. The log is
// flushed before each warning, so that in one file or pipe every warning
// follows the line of the file it is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "options.h"

namespace tool {

class Console {
 public:
  Console();

  // True when standard output is a terminal, where names are shown with
  // control bytes as '?'.
  bool terminal() const { return terminal_; }

  void out(std::string_view text);
  // The files' bytes of --pipe. False once standard output has failed.
  bool data(const uint8_t* bytes, size_t count);
  void warn(std::string_view line);
  bool anyWarning() const { return warnings_ > 0; }

  // Flushes standard output, warns once when any of it could not be
  // written (except where it carries the files' bytes and the reader of
  // those went away, EPIPE: that ends the run without a word; any other
  // failure of the bytes is warned about), and returns the exit status: 0,
  // or 2 after any warning.
  int finish(Mode mode);

 private:
  void failed();

  bool terminal_ = false;
  bool outFailed_ = false;
  int outError_ = 0;  // why standard output first failed
  int64_t warnings_ = 0;
};

}  // namespace tool
