#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace report {

namespace {

int32_t currentDisk = 0;
bool warned = false;

// Fixed texts go out whole, in one write, with nothing substituted.
void say(const char* text, size_t length) { std::fwrite(text, 1, length, stderr); }

// A name from the image may hold any byte; in a warning, bytes outside
// printable ASCII (and the backslash) are shown as \xHH so the line stays
// plain ASCII.
void quote(const char* name, char (&out)[64]) {
  size_t at = 0;
  for (const char* p = name; *p != 0 && at + 5 < sizeof out; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out[at++] = static_cast<char>(byte);
    } else {
      at += static_cast<size_t>(std::snprintf(out + at, sizeof out - at, "\\x%02x", byte));
    }
  }
  out[at] = 0;
}

void warn(const char* format, ...) {
  warned = true;
  char line[256];
  int n = std::snprintf(line, sizeof line, "dorvamp: disk %d: ", static_cast<int>(currentDisk));
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  va_end(args);
  std::fputs(line, stderr);
}

void warnAboutFile(const char* name, const char* format, ...) {
  char quoted[64];
  quote(name, quoted);
  char what[192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  warn("\"%s\": %s\n", quoted, what);
}

}  // namespace

void usage() {
  static const char text[] = "Usage: dorvamp [d88file]\n";
  say(text, sizeof text - 1);
}

void cannotOpen() {
  // "The file cannot be opened." in Shift_JIS, whatever the host's own
  // character set.
  static const char text[] =
      "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
      "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
  say(text, sizeof text - 1);
}

void setDisk(int32_t disk) { currentDisk = disk; }

void shortDirectory(int32_t bytesRead, int32_t entries) {
  warn("directory damaged: only %d of 2048 bytes could be read, so only %d of its 128 entries were examined\n",
       static_cast<int>(bytesRead), static_cast<int>(entries));
}

void shortFile(const char* name, int32_t bytesRead, int32_t size) {
  warnAboutFile(name, "only %d of %d bytes could be read; the file holds those and is incomplete",
                static_cast<int>(bytesRead), static_cast<int>(size));
}

void reservedName(const char* name) {
  warnAboutFile(name, "this name cannot be given to a file; not written");
}

void wouldOverwriteImage(const char* name) {
  warnAboutFile(name, "this is the image being read; not overwritten");
}

void cannotWrite(const char* name, int error) {
  warnAboutFile(name, "cannot be written: %s", std::strerror(error));
}

void logNotWritten() {
  warned = true;
  static const char text[] = "dorvamp: the list of extracted files could not be written to standard output\n";
  say(text, sizeof text - 1);
}

bool anyWarning() { return warned; }

}  // namespace report
