// --map: a compact grid, eight tracks a row and a cell a sector, so that a
// 2DD disk of 160 tracks fits a terminal of 50 lines and 80 columns with its
// legend. Plain symbols in a pipe or file; on a terminal the same in colour,
// and each symbol of the legend in the colour of its cells.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "read/disk_line.h"
#include "read/modes.h"

namespace tool {

namespace {

constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSymbolCount = sizeof kSymbols - 1;
constexpr int32_t kTracksARow = 8;
constexpr size_t kColumns = 80;

// Whether the map is drawn in colour: on a terminal, unless NO_COLOR is set
// to anything but the empty string.
bool mapInColour(bool terminal) {
  const char* noColour = std::getenv("NO_COLOR");
  return terminal && (noColour == nullptr || *noColour == 0);
}

enum class Cell : uint8_t { kReserved, kDirectory, kFree, kFile, kShared, kBad, kOther };

const char* colourOf(Cell cell, int file) {
  static const char* const files[] = {"\x1b[30;42m", "\x1b[30;43m", "\x1b[30;46m", "\x1b[30;47m"};
  switch (cell) {
    case Cell::kReserved:
    case Cell::kOther: return "\x1b[90m";
    case Cell::kDirectory: return "\x1b[97;44m";
    case Cell::kFree: return "\x1b[32m";
    case Cell::kFile: return file < 0 ? "" : files[file % 4];
    case Cell::kShared: return "\x1b[97;45m";
    case Cell::kBad: return "\x1b[97;41m";
  }
  return "";
}

// "02 R2-R4, 03 R1": sectors by track index, in hexadecimal as in the log.
std::vector<std::string> cellList(const std::vector<int32_t>& sectors) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1 && sectors[j + 1] / 5 == sectors[i] / 5) ++j;
    char part[24];
    std::snprintf(part, sizeof part, j > i ? "%02x R%d-R%d" : "%02x R%d", static_cast<unsigned>(sectors[i] / 5),
                  static_cast<int>(sectors[i] % 5 + 1), static_cast<int>(sectors[j] % 5 + 1));
    parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

struct Named {
  std::string shown;   // as the listing shows it
  size_t columns = 0;  // on a terminal
};

class Map : public Handler {
 public:
  explicit Map(Run& run) : run_(run), colour_(mapInColour(run.console().terminal())) {}

  void beginDisk(const DiskFacts& disk) override;
  void entry(const EntryFacts& facts) override {
    std::string name = run_.options().utf8 ? facts.decoded : facts.stored;
    size_t columns = run_.options().utf8 ? facts.decodedColumns : facts.stored.size();
    names_[facts.entry->slot] = {shown(name, run_.console().terminal()), columns};
    run_.countHandedOn(facts.readable, facts.entry->fileSize);
  }
  void finish() override { flush(); }

 private:
  std::string paint(Cell cell, int file, char symbol) const {
    if (!colour_ || *colourOf(cell, file) == 0) return std::string(1, symbol);
    return colourOf(cell, file) + std::string(1, symbol) + "\x1b[0m";
  }
  std::string nameOf(int32_t slot) const {
    auto name = names_.find(slot);
    return name != names_.end() ? name->second.shown : "(slot " + std::to_string(slot) + ")";
  }
  static std::string header(int32_t tracks);
  void flush();
  std::string volume() const;
  std::string otherLayout() const;
  std::string fileLegend(const std::vector<std::pair<int32_t, int>>& letters) const;
  // A legend line: the symbol, the cells, and what they are, broken before
  // column 80 where the cells are many.
  std::string legendLine(Cell cell, char symbol, const std::vector<int32_t>& sectors, const std::string& what) const;

  Run& run_;
  bool colour_;
  std::unique_ptr<d88::SectorMap> map_;  // of the disk being drawn
  Claims claims_;
  std::vector<int32_t> used_;  // the slots of its used entries
  std::string line_;
  bool thisVolume_ = true;
  std::vector<int32_t> records_;  // another layout's: records a track, -1 for none
  std::map<int32_t, Named> names_;  // by slot
};

void Map::beginDisk(const DiskFacts& disk) {
  flush();
  // Everything of the disk is taken now: its volume lasts until the next.
  map_ = sectorMap(run_, disk);
  // The parts of the disk line, on lines of their own where one would
  // pass column 80.
  line_.clear();
  size_t column = 0;
  for (const std::string& part : diskLineParts(run_, disk, *map_)) {
    bool first = line_.empty();
    bool wrap = !first && column + 2 + part.size() > kColumns;
    line_ += first ? "" : wrap ? "\n  " : "  ";
    column = (first ? 0 : wrap ? 2 : column + 2) + part.size();
    line_ += part;
  }
  line_ += "\n";
  thisVolume_ = disk.thisVolume();
  records_.clear();
  names_.clear();
  used_.clear();
  if (thisVolume_) {
    claims_ = claimsOf(disk, *map_);
    const d88::Directory& directory = disk.volume->directory();
    d88::DirEntry entry;
    for (int32_t slot = 0; slot < directory.entryCount(); ++slot) {
      if (directory.entry(slot, entry)) used_.push_back(slot);
    }
    return;
  }
  constexpr int32_t kMost = d88::LayoutFault::kMostRecords;
  std::vector<uint8_t> ids(4 * (kMost + 1));
  for (int32_t t = 0; t < map_->tracks(); ++t) {
    int32_t records = run_.reader().readSectorIds(disk.volume->disk(), t, ids.data(), static_cast<int32_t>(ids.size())) / 4;
    records_.push_back(map_->holdsTrack(t) ? records : -1);
  }
}

std::string Map::header(int32_t tracks) {
  std::string out = "  trk  ";
  for (int32_t c = 0; c < std::min(tracks, kTracksARow); ++c) out += (c == 0 ? "" : "     ") + std::to_string(c);
  return out + "\n";
}

void Map::flush() {
  if (!map_) return;
  run_.console().out(line_ + (thisVolume_ ? volume() : otherLayout()));
  map_.reset();
}

std::string Map::otherLayout() const {
  auto tracks = static_cast<int32_t>(records_.size());
  if (tracks == 0) return {};
  std::string out = header(tracks);
  for (int32_t t = 0; t < tracks; ++t) {
    if (t % kTracksARow == 0) {
      char head[16];
      std::snprintf(head, sizeof head, "%s   %02x  ", t == 0 ? "" : "\n", static_cast<unsigned>(t));
      out += head;
    }
    int32_t records = records_[static_cast<size_t>(t)];
    std::string text = records < 0 ? "-" : std::to_string(std::min(records, d88::LayoutFault::kMostRecords));
    if (records > d88::LayoutFault::kMostRecords) text += "+";
    if (t % kTracksARow != 0) out += " ";
    text.resize(t + 1 == tracks || t % kTracksARow == kTracksARow - 1 ? text.size() : 5, ' ');
    out += colour_ ? colourOf(Cell::kOther, 0) + text + "\x1b[0m" : text;
  }
  return out + "\n  a track of another layout: the number of records it holds, - for none\n";
}

std::string Map::legendLine(Cell cell, char symbol, const std::vector<int32_t>& sectors,
                            const std::string& what) const {
  std::string out = "  " + paint(cell, 0, symbol) + " ";
  size_t column = 4;
  std::vector<std::string> parts = cellList(sectors);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i] + (i + 1 < parts.size() ? "," : ":");
    if (i > 0 && column + 1 + part.size() > kColumns) {
      out += "\n    ";
      column = 4;
    } else if (i > 0) {
      out += " ";
      ++column;
    }
    out += part;
    column += part.size();
  }
  return out + " " + what + "\n";
}

std::string Map::fileLegend(const std::vector<std::pair<int32_t, int>>& letters) const {
  size_t width = 0;
  for (const auto& [slot, letter] : letters) {
    auto name = names_.find(slot);
    width = std::max(width, 2 + (name != names_.end() ? name->second.columns : nameOf(slot).size()));
  }
  size_t perLine = std::max<size_t>(1, kColumns / (width + 2));
  std::string out;
  for (size_t i = 0; i < letters.size(); ++i) {
    auto [slot, letter] = letters[i];
    char symbol = letter < 0 ? '-' : letter < kSymbolCount ? kSymbols[letter] : '*';
    auto name = names_.find(slot);
    size_t columns = 2 + (name != names_.end() ? name->second.columns : nameOf(slot).size());
    out += (i % perLine == 0 ? "  " : "") + paint(Cell::kFile, letter, symbol) + " " + nameOf(slot);
    bool last = i + 1 == letters.size() || i % perLine == perLine - 1;
    out += last ? "\n" : std::string(width - columns + 2, ' ');
  }
  return out;
}

std::string Map::volume() const {
  const d88::SectorMap& e = *map_;
  const Claims& claims = claims_;
  // Every used entry has a letter when it claims a cell of the map, and is
  // in the legend whether or not a cell shows it.
  std::vector<std::pair<int32_t, int>> letters;
  std::map<int32_t, int> letterOf;
  std::vector<bool> drawn(d88::Layout::kEntryCount, false);
  for (int32_t s = 0; s < claims.sectors; ++s) {
    for (int32_t slot : claims.slots[static_cast<size_t>(s)]) drawn[static_cast<size_t>(slot)] = true;
  }
  int next = 0;
  for (int32_t slot : used_) {
    letters.emplace_back(slot, drawn[static_cast<size_t>(slot)] ? next++ : -1);
    letterOf[slot] = letters.back().second;
  }
  // The cells, and those shared or bad grouped by what the legend says of them.
  std::vector<std::pair<std::string, std::vector<int32_t>>> shared, bad;
  auto group = [](auto& groups, const std::string& key, int32_t s) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
    it->second.push_back(s);
  };
  auto namesOf = [this](const std::vector<int32_t>& slots, bool directory) {
    std::string out = directory ? "the directory" : "";
    for (int32_t slot : slots) out += (out.empty() ? "" : ", ") + nameOf(slot);
    return out;
  };
  std::string out = claims.sectors > 0 ? header((claims.sectors + 4) / 5) : "";
  for (int32_t s = 0; s < claims.sectors; ++s) {
    if (s % (5 * kTracksARow) == 0) {
      char head[16];
      std::snprintf(head, sizeof head, "%s   %02x  ", s == 0 ? "" : "\n", static_cast<unsigned>(s / 5));
      out += head;
    } else if (s % 5 == 0) {
      out += " ";
    }
    const std::vector<int32_t>& slots = claims.slots[static_cast<size_t>(s)];
    bool directory = e.use(s) == d88::SectorUse::kDirectory;
    if (e.use(s) == d88::SectorUse::kBad) {
      std::string why = whyBad(e, s);
      group(bad, slots.empty() ? why : why + "; " + namesOf(slots, false), s);
      out += paint(Cell::kBad, 0, 'x');
    } else if (slots.size() > 1 || (directory && !slots.empty())) {
      group(shared, namesOf(slots, directory), s);
      out += paint(Cell::kShared, 0, '!');
    } else if (!slots.empty()) {
      int letter = letterOf[slots.front()];
      out += paint(Cell::kFile, letter, letter < kSymbolCount ? kSymbols[letter] : '*');
    } else {
      d88::SectorUse use = e.use(s);
      out += use == d88::SectorUse::kReserved    ? paint(Cell::kReserved, 0, '#')
             : use == d88::SectorUse::kDirectory ? paint(Cell::kDirectory, 0, '=')
                                                 : paint(Cell::kFree, 0, '.');
    }
  }
  if (claims.sectors > 0) out += "\n";
  out += "  " + paint(Cell::kReserved, 0, '#') + " tracks 0-1  " + paint(Cell::kDirectory, 0, '=') + " directory  " +
         paint(Cell::kFree, 0, '.') + " free  " + paint(Cell::kBad, 0, 'x') + " missing or bad  " +
         paint(Cell::kShared, 0, '!') + " shared\n";
  out += fileLegend(letters);
  for (const auto& [names, sectors] : shared) out += legendLine(Cell::kShared, '!', sectors, names);
  for (const auto& [why, sectors] : bad) out += legendLine(Cell::kBad, 'x', sectors, why);
  return out;
}

}  // namespace

std::unique_ptr<Handler> makeMap(Run& run) { return std::make_unique<Map>(run); }

}  // namespace tool
