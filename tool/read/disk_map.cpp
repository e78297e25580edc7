// --map: one row a track index, one cell a sector. Plain letters with a
// legend in a pipe or file; the same letters in colour on a terminal.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "read/disk_line.h"
#include "read/modes.h"

namespace tool {

namespace {

constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSymbolCount = sizeof kSymbols - 1;

// Whether the map is drawn in colour: on a terminal, unless NO_COLOR is set
// to anything but the empty string.
bool mapInColour(bool terminal) {
  const char* noColour = std::getenv("NO_COLOR");
  return terminal && (noColour == nullptr || *noColour == 0);
}

const char* colourOf(d88::SectorUse use, int file) {
  static const char* const files[] = {"\x1b[30;42m", "\x1b[30;43m", "\x1b[30;46m", "\x1b[30;47m"};
  switch (use) {
    case d88::SectorUse::kReserved: return "\x1b[90m";
    case d88::SectorUse::kDirectory: return "\x1b[97;44m";
    case d88::SectorUse::kFree: return "\x1b[32m";
    case d88::SectorUse::kFile: return files[file % 4];
    case d88::SectorUse::kShared: return "\x1b[97;45m";
    case d88::SectorUse::kBad: return "\x1b[97;41m";
  }
  return "";
}

class Map : public Handler {
 public:
  explicit Map(Run& run) : run_(run), colour_(mapInColour(run.console().terminal())) {}

  void beginDisk(const DiskFacts& disk) override {
    flush();
    editor_ = sectorMap(run_, disk);
    header_ = diskLine(run_, disk, *editor_, false);
    names_.clear();
  }

  void entry(const EntryFacts& facts) override {
    std::string name = run_.options().utf8 ? facts.decoded : facts.stored;
    names_[facts.entry->slot] = shown(name, run_.console().terminal());
    run_.countHandedOn(facts.readable, facts.entry->fileSize);
  }

  void finish() override { flush(); }

 private:
  void flush();

  Run& run_;
  bool colour_;
  std::unique_ptr<d88::SectorMap> editor_;
  std::string header_;
  std::map<int32_t, std::string> names_;  // by slot
};

void Map::flush() {
  if (!editor_) return;
  const d88::SectorMap& e = *editor_;
  // Each file's letter, in slot order.
  std::map<int32_t, int> letters;
  for (int32_t s = 0; s < d88::SectorMap::kSectorCount; ++s) {
    if (e.use(s) == d88::SectorUse::kFile || e.use(s) == d88::SectorUse::kShared) letters.emplace(e.owner(s), 0);
  }
  int next = 0;
  for (auto& [slot, letter] : letters) letter = next++;
  int last = -1;
  for (int t = 0; t < d88::kTrackCount; ++t) {
    bool claimed = false;
    for (int r = 0; r < 5; ++r) claimed = claimed || e.owner(t * 5 + r) >= 0;
    if (e.holdsTrack(t) || claimed) last = t;
  }
  std::string out = header_;
  if (last >= 0) out += "  trk  R1 R2 R3 R4 R5\n";
  for (int t = 0; t <= last; ++t) {
    char head[16];
    std::snprintf(head, sizeof head, "   %02x ", t);
    out += head;
    for (int r = 0; r < 5; ++r) {
      int32_t s = t * 5 + r;
      d88::SectorUse use = e.use(s);
      int letter = use == d88::SectorUse::kFile ? letters[e.owner(s)] : 0;
      char cell = '?';
      switch (use) {
        case d88::SectorUse::kReserved: cell = '#'; break;
        case d88::SectorUse::kDirectory: cell = '='; break;
        case d88::SectorUse::kFree: cell = '.'; break;
        case d88::SectorUse::kFile: cell = letter < kSymbolCount ? kSymbols[letter] : '*'; break;
        case d88::SectorUse::kShared: cell = '!'; break;
        case d88::SectorUse::kBad: cell = 'x'; break;
      }
      out += "  ";
      if (colour_) out += colourOf(use, letter);
      out += cell;
      if (colour_) out += "\x1b[0m";
    }
    out += "\n";
  }
  out += "  # tracks 0-1  = directory  . free  x missing or bad  ! claimed twice\n";
  for (const auto& [slot, letter] : letters) {
    auto name = names_.find(slot);
    std::string shownName = name != names_.end() ? name->second : "(slot " + std::to_string(slot) + ")";
    out += std::string("  ") + (letter < kSymbolCount ? kSymbols[letter] : '*') + " " + shownName + "\n";
  }
  run_.console().out(out);
  editor_.reset();
}

}  // namespace

std::unique_ptr<Handler> makeMap(Run& run) { return std::make_unique<Map>(run); }

}  // namespace tool
