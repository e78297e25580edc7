// A path's two parts, split at its last '/': the folder and the name in it.
// Plain string work, safe from any thread.
#pragma once

#include <string>

namespace d88 {

// What follows the last '/', or the whole path without one; empty for a
// path that ends in '/'.
inline std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What comes before the last '/': "." without one, "/" for a name at the
// root.
inline std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, links followed: the one an edit replaces. The
// path as given when it names nothing (or a link that leads nowhere).
std::string resolvedPath(const std::string& path);

}  // namespace d88
