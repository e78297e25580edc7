// Temporary files beside a name in a folder: how their names are made, and
// the ones that a process that was killed left behind. Every temporary
// file is named "." + the name (its first kKeptBytes bytes, so that a long
// name still leaves room) + ".dorvamp-PID-N", and holds an flock(2) of its
// own while its writer has it open. Any thread may call these.
#pragma once

#include <string>
#include <vector>

namespace d88 {

inline constexpr size_t kKeptBytes = 200;

// "." + the name cut to kKeptBytes + ".dorvamp-": the start of the name of
// every temporary file beside it.
std::string temporaryPrefix(const std::string& name);

struct Leftover {
  std::string name;      // in the folder
  bool stale = false;    // no process holds it, and the one that made it is gone
  bool removed = false;  // stale, and unlinked
};

// The temporary files beside name in the folder dirFd. One is stale when
// its lock is free and no process has the ID its name carries: the lock
// tells a file whose writer lives, in this PID namespace or another, and
// the ID a file made a moment ago and not yet locked. With remove, the
// stale ones are unlinked.
std::vector<Leftover> findLeftovers(int dirFd, const std::string& name, bool remove);

}  // namespace d88
