/*
 * Pushes text out through the C library's buffer at once and reports earlier stream errors too.
 */
#include "report/flushed_out.h"

#include <cstdio>

namespace tool {

bool writeFlushed(std::string_view text) {
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  bool flushed = std::fflush(stdout) == 0;
  return written && flushed && std::ferror(stdout) == 0;
}

}  // namespace tool
