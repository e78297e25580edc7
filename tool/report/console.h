// The run's two streams: the log (or the listing, or the files' bytes) on
// standard output, buffered, and warnings on standard error. Used on the
// walk's thread only. The log is
// flushed before each warning, so that in one file or pipe every warning
// follows the line of the file it is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/options.h"

namespace tool {

// The lines written before any run exists or without one (usage errors,
// the open failure, a folder that cannot be made): the text on standard
// error, in one write.
void printError(std::string_view text);

// Writes text to standard output and flushes it, for output that must be
// known to have got out at once (an edit's log, whose loss turns the status
// to 2). False when any of it, or anything written to standard output
// before, could not be written.
bool writeFlushed(std::string_view text);

// --help and --version: the text on standard output, flushed. False, with
// failed(error) on standard error, when standard output could not take it.
bool printOutput(std::string_view text, std::string (*failed)(int error));

class Console {
 public:
  // prefix: what every warning begins with (report::warningPrefix).
  explicit Console(std::string prefix);

  // True when standard output is a terminal, where names are shown with
  // control bytes as '?'.
  bool terminal() const { return terminal_; }

  void out(std::string_view text);
  // The files' bytes of --pipe. False once standard output has failed.
  bool data(const uint8_t* bytes, size_t count);
  // Writes the prefix and the line, in one piece; counts a warning.
  void warn(std::string_view line);
  // The same without counting it: the line that sums up the run.
  void sum(std::string_view line);
  // A note: a line on standard error that changes no status.
  void note(std::string_view line) { write(line); }
  bool anyWarning() const { return warnings_ > 0; }

  // Flushes standard output and warns once when any of it could not be
  // written (except where it carries the files' bytes and the reader of
  // those went away, EPIPE: that ends the run without a word; any other
  // failure of the bytes is warned about).
  void finish(Mode mode);

 private:
  void failed();
  void write(std::string_view line);

  std::string prefix_;
  bool terminal_ = false;
  bool outFailed_ = false;
  int outError_ = 0;  // why standard output first failed
  int64_t warnings_ = 0;
};

}  // namespace tool
