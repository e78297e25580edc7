// A scratch folder holding out/, where the command runs, and what it holds
// afterwards: the whole folder is compared, so a file or link made anywhere
// in it shows.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_builder.h"
#include "run_command.h"

namespace d88test {

// Everything below dir by relative path: a regular file as its content, a
// directory as "<dir>", a symbolic link as "<link to TARGET>", anything
// else as "<other>".
using Tree = std::map<std::string, std::string>;
Tree listTree(const std::filesystem::path& dir);

std::string str(const Bytes& bytes);

// The log line of a file: name padded to 12 bytes, place such as
// "trk = 01 sec = 03", size.
std::string logLine(const std::string& name, const char* place, int size);

class Sandbox {
 public:
  Sandbox() : out_(dir_.path() / "out") { std::filesystem::create_directory(out_); }

  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& out() const { return out_; }
  std::filesystem::path put(const std::string& name, const Bytes& bytes) const { return dir_.write(name, bytes); }
  // Runs the command in out/ with the image argument last but for patterns.
  Outcome run(const std::string& image, const RunOptions& options = {}) const {
    return runDorvamp(out_, {image}, options);
  }
  Outcome run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    return runDorvamp(out_, args, options);
  }
  Tree tree() const { return listTree(dir_.path()); }

 private:
  ScratchDir dir_;
  std::filesystem::path out_;
};

}  // namespace d88test
