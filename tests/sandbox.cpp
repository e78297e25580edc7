/*
 * Turns a folder into a map of text and builds the lines the command is expected to print, so
 * tests can compare both by plain equality. testLine is made from logLine, and the warning about a
 * file from the one about an image, so a change of wording in the simpler form reaches both.
 * Nothing here keeps state or runs the command.
 */
#include "sandbox.h"

#include <algorithm>
#include <cstdio>

namespace d88test {

namespace fs = std::filesystem;

Tree listTree(const fs::path& dir) {
  Tree out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Lexically: fs::relative would follow a link to the path of its target.
    std::string name = entry.path().lexically_relative(dir).string();
    // symlink_status looks at the link itself; status would report its target and hide the link.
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

std::string logLine(const std::string& name, const char* place, int size, const char* word) {
  char sizeField[8];
  std::snprintf(sizeField, sizeof sizeField, "%5d", size);
  // The min keeps the unsigned subtraction from wrapping for names over 12 bytes, which get no
  // padding.
  return std::string(word) + " ... " + name + std::string(12 - std::min<size_t>(name.size(), 12), ' ') + "  " +
         place + " size = " + sizeField + "\n";
}

std::string testLine(const std::string& name, const char* place, int size, int readable) {
  std::string line = logLine(name, place, size, "testing");
  line.pop_back();
  return line + (readable < 0 ? "  whole\n" : "  incomplete: " + std::to_string(readable) + " read\n");
}

std::string warning(const std::string& image, const std::string& what) {
  return "dorvamp: " + image + ": " + what + "\n";
}

std::string warning(const std::string& image, int disk, const std::string& name, const std::string& what) {
  return warning(image, "disk " + std::to_string(disk) + ": \"" + name + "\": " + what);
}

std::string withImage(std::string text, const std::string& image) {
  const std::string placeholder = kImage;
  // Resumes after the inserted path, so a path that itself contains IMAGE is not replaced again.
  for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += image.size()) {
    text.replace(at, placeholder.size(), image);
  }
  return text;
}

}  // namespace d88test
