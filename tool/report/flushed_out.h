// Standard output for a run that must know at once whether its text got
// out: an edit's log, whose loss turns the status to 2. Used on the main
// thread only.
#pragma once

#include <string_view>

namespace tool {

// Writes text to standard output and flushes it. False when any of it, or
// anything written to standard output before, could not be written.
bool writeFlushed(std::string_view text);

}  // namespace tool
