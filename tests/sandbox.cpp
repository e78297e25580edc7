#include "sandbox.h"

#include <algorithm>
#include <cstdio>

namespace d88test {

namespace fs = std::filesystem;

Tree listTree(const fs::path& dir) {
  Tree out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      out[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (fs::is_directory(status)) {
      out[name] = "<dir>";
    } else if (fs::is_regular_file(status)) {
      out[name] = str(readFile(entry.path()));
    } else {
      out[name] = "<other>";
    }
  }
  return out;
}

std::string str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string logLine(const std::string& name, const char* place, int size) {
  char sizeField[8];
  std::snprintf(sizeField, sizeof sizeField, "%5d", size);
  return "cutting ... " + name + std::string(12 - std::min<size_t>(name.size(), 12), ' ') + "  " + place +
         " size = " + sizeField + "\n";
}

}  // namespace d88test
