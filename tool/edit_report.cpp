/*
 * Turns the results of edits into words: status and fault codes become phrases without a capital
 * or full stop, fit to be the WHAT of refused(), and an edit that was made becomes one log line.
 * Only refused() prints; the others return strings and keep no state.
 */
#include "edit_report.h"

#include <cstdio>
#include <cstring>

#include "names.h"

namespace report {

// Only reports: the caller must have left the image unwritten for "nothing changed" to be true.
void refused(const std::string& where, const std::string& what) {
  std::string line = "dorvamp: " + tool::quoted(where, true) + ": " + what + "; nothing changed\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string onDisk(const std::string& image, int32_t disk) { return image + ": disk " + std::to_string(disk); }

std::string faultText(d88::VolumeEditor::Fault fault) {
  using Fault = d88::VolumeEditor::Fault;
  // An empty string means no fault. With no default here, a compiler that checks enum switches can
  // point out a value left without words.
  switch (fault) {
    case Fault::kNone: return {};
    case Fault::kNoDisk: return "not a D88 image (no whole disk header)";
    case Fault::kNotD88: return "not a D88 image (the disk size in its header is below 688 or past the end of the image)";
    case Fault::kNotThisVolume: return "not this volume: track 1 holds neither sector of its directory (R 1 and R 2 of 1024 bytes)";
    case Fault::kDirectoryDamaged: return "the directory cannot be read or written whole";
  }
  return {};
}

std::string nameText(d88::NameProblem problem) {
  using P = d88::NameProblem;
  switch (problem) {
    case P::kNone: return {};
    case P::kEmpty: return "no name before the dot";
    case P::kNameTooLong: return "more than 8 bytes before the dot";
    case P::kExtensionTooLong: return "more than 3 bytes after the dot";
    case P::kBadByte: return "a space, control byte, '/', '\\', ':' or second dot";
    case P::kShiftJis: return "bytes above 0x7F (only with -u, as Shift_JIS characters)";
    case P::kDotWithoutExtension: return "a dot with no extension after it";
  }
  return {};
}

// The two counts are read for kNoRoom alone. Needing 12 with a largest run of 7 is refused even if
// 20 sectors are free in all, since they must be in a row.
std::string editText(d88::EditStatus status, int32_t sectorsNeeded, int32_t largestRun) {
  using S = d88::EditStatus;
  switch (status) {
    case S::kDone: return {};
    case S::kNotFound: return "not on the disk";
    case S::kExists: return "exists on the disk, and -n keeps it";
    case S::kTooLarge: return "over 65535 bytes, more than an entry can hold";
    case S::kDirectoryFull: return "no unused entry: the directory is full";
    case S::kNoRoom:
      return "no room: it needs " + std::to_string(sectorsNeeded) + " sectors in a row, the largest free run is " +
             std::to_string(largestRun);
    case S::kRefused: return "the disk cannot be edited";
  }
  return {};
}

std::string editLine(const char* verb, const std::string& name, uint16_t startSector, uint16_t size) {
  char place[64];
  // Five sectors to a track, tracks from 0 and R from 1: start sector 62 gives track 12 and R 3,
  // printed in hexadecimal as 0c and 03.
  int track = startSector / 5;
  int r = startSector % 5 + 1;
  std::snprintf(place, sizeof place, "  trk = %02x sec = %02x size = %5d\n", static_cast<unsigned>(track),
                static_cast<unsigned>(r), static_cast<int>(size));
  return std::string(verb) + name + place;
}

}  // namespace report
