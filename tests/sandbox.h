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
// "trk = 01 sec = 03", size. The word is "cutting" for a file written,
// "keeping" for one that -n keeps, "testing" with -t, which adds whether
// the file reads whole (readable < 0: it does).
std::string logLine(const std::string& name, const char* place, int size, const char* word = "cutting");
std::string testLine(const std::string& name, const char* place, int size, int readable = -1);

// A warning about the image given to the command as image: "dorvamp:
// IMAGE: what" and a line feed; about a file of a disk: "disk D: "NAME":
// what".
std::string warning(const std::string& image, const std::string& what);
std::string warning(const std::string& image, int disk, const std::string& name, const std::string& what);
// Expected output written before the image's path is known names it
// kImage; withImage puts the path in its place.
inline constexpr const char* kImage = "IMAGE";
std::string withImage(std::string text, const std::string& image);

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
  // The regular files below out/, by path relative to it.
  std::map<std::string, Bytes> files() const { return filesIn(out_); }

 private:
  ScratchDir dir_;
  std::filesystem::path out_;
};

}  // namespace d88test
