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
#include "report/listing.h"
#include "report/read.h"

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

// The parts of a disk line two spaces apart, each part that would pass
// column 80 on a line of its own, indented by two.
std::string wrapped(const std::vector<std::string>& parts) {
  std::string out;
  size_t column = 0;
  for (const std::string& part : parts) {
    bool first = out.empty();
    bool wrap = !first && column + 2 + part.size() > kColumns;
    out += first ? "" : wrap ? "\n  " : "  ";
    column = (first ? 0 : wrap ? 2 : column + 2) + part.size();
    out += part;
  }
  return out + "\n";
}

// The start of the row of track, eight a row, or the space between tracks;
// mark, when not empty, in place of the space just before the track's cells.
std::string beforeTrack(int32_t track, const std::string& mark = {}) {
  std::string gap = mark.empty() ? " " : mark;
  if (track % kTracksARow != 0) return gap;
  char head[16];
  std::snprintf(head, sizeof head, "%s   %02x ", track == 0 ? "" : "\n", static_cast<unsigned>(track));
  return head + gap;
}

// The cells that a legend line tells of, under what it says of them, in
// the order they are first met.
using Groups = std::vector<std::pair<std::string, std::vector<int32_t>>>;
void addTo(Groups& groups, const std::string& key, int32_t sector) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
  if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
  it->second.push_back(sector);
}

struct Named {
  std::string shown;   // as the listing shows it
  size_t columns = 0;  // on a terminal
};

class Map : public Handler {
 public:
  explicit Map(Reading& run) : run_(run), colour_(mapInColour(run.console().terminal())) {}

  void beginDisk(const DiskFacts& disk) override;
  void entry(const EntryFacts& facts) override { run_.countHandedOn(facts.readable, facts.entry->fileSize); }
  void finish() override { flush(); }

 private:
  std::string paint(Cell cell, int file, char symbol) const {
    if (!colour_ || *colourOf(cell, file) == 0) return std::string(1, symbol);
    return colourOf(cell, file) + std::string(1, symbol) + "\x1b[0m";
  }
  const std::string& nameOf(int32_t slot) const { return names_.at(slot).shown; }
  static std::string header(int32_t tracks);
  void flush();
  void countRecords(const DiskFacts& disk);
  // The cell of sector s, painted; a shared or bad one also in its group.
  std::string cell(int32_t s, Groups& shared, Groups& bad) const;
  std::string volume() const;
  std::string otherLayout() const;
  // Every file with its letter, in slot order, as many a line as fit.
  std::string fileLegend() const;
  // A legend line: the symbol, the cells, and what they are, broken before
  // column 80 where the cells are many.
  // The legend line of the tracks marked as read from records found.
  std::string salvagedLine(const std::vector<int32_t>& tracks) const;
  std::string legendLine(Cell cell, char symbol, const std::vector<int32_t>& sectors, const std::string& what) const;

  Reading& run_;
  bool colour_;
  std::unique_ptr<d88::SectorMap> map_;  // of the disk being drawn
  Claims claims_;
  std::vector<std::pair<int32_t, int>> letters_;  // each used slot's letter; -1 for none
  std::string line_;
  bool thisVolume_ = true;
  std::vector<int32_t> records_;    // another layout's: records a track, -1 for none
  bool rebuilt_ = false;            // the disk's header begins no disk
  std::vector<bool> salvaged_;      // by track: read from records found by the scan
  std::map<int32_t, Named> names_;  // by slot
};

void Map::beginDisk(const DiskFacts& disk) {
  flush();
  // Everything of the disk is taken now: its volume lasts until the next.
  map_ = sectorMap(run_, disk);
  line_ = wrapped(diskLineParts(run_, disk, *map_));
  thisVolume_ = disk.thisVolume();
  salvaged_.assign(d88::kTrackCount, false);
  const std::vector<d88::DiskFinding>& findings = run_.recognition().findings;
  rebuilt_ = static_cast<size_t>(disk.index) < findings.size() && findings[static_cast<size_t>(disk.index)].rebuilt;
  // A rebuilt disk's tracks are all read from its records: its line says so,
  // and no track is marked.
  if (auto at = static_cast<size_t>(disk.index); at < findings.size() && !findings[at].rebuilt) {
    auto mark = [this](int32_t track) {
      if (track >= 0 && track < d88::kTrackCount) salvaged_[static_cast<size_t>(track)] = true;
    };
    for (const d88::FoundTrack& t : findings[at].found) mark(t.track);
    for (const d88::SkippedBytes& k : findings[at].skipped) mark(k.track);
  }
  if (rebuilt_) line_ += report::mapRebuilt();
  names_.clear();
  records_.clear();
  letters_.clear();
  if (!thisVolume_) {
    countRecords(disk);
    return;
  }
  claims_ = claimsOf(disk, *map_);
  // Every used entry has a letter when it claims a cell of the map, and is
  // in the legend whether or not a cell shows it.
  std::vector<bool> drawn(d88::Layout::kEntryCount, false);
  for (int32_t s = 0; s < claims_.sectors; ++s) {
    for (int32_t slot : claims_.slots[static_cast<size_t>(s)]) drawn[static_cast<size_t>(slot)] = true;
  }
  const d88::Directory& directory = disk.volume->directory();
  d88::DirEntry entry;
  int next = 0;
  for (int32_t slot = 0; slot < directory.entryCount(); ++slot) {
    if (!directory.entry(slot, entry)) continue;
    letters_.emplace_back(slot, drawn[static_cast<size_t>(slot)] ? next++ : -1);
    // Every file is named, whatever the patterns select.
    std::string stored = entry.name.data();
    size_t columns = stored.size();
    std::string name = run_.options().utf8 ? run_.decoder().decode(stored, &columns) : stored;
    names_[slot] = {shown(name, run_.console().terminal()), columns};
  }
}

void Map::countRecords(const DiskFacts& disk) {
  constexpr int32_t kMost = d88::LayoutFault::kMostRecords;
  std::vector<uint8_t> ids(4 * (kMost + 1));
  for (int32_t t = 0; t < map_->tracks(); ++t) {
    int32_t bytes = run_.reader().readSectorIds(disk.volume->disk(), t, ids.data(), static_cast<int32_t>(ids.size()));
    records_.push_back(map_->holdsTrack(t) ? bytes / 4 : -1);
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
    out += beforeTrack(t);
    int32_t records = records_[static_cast<size_t>(t)];
    std::string text = records < 0 ? "-" : std::to_string(std::min(records, d88::LayoutFault::kMostRecords));
    if (records > d88::LayoutFault::kMostRecords) text += "+";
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

std::string Map::salvagedLine(const std::vector<int32_t>& tracks) const {
  // Tracks in a row as one range: "02, 28-2a".
  std::string list;
  for (size_t i = 0; i < tracks.size();) {
    size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    char part[16];
    std::snprintf(part, sizeof part, j > i ? "%02x-%02x" : "%02x", static_cast<unsigned>(tracks[i]),
                  static_cast<unsigned>(tracks[j]));
    list += (list.empty() ? "" : ", ") + std::string(part);
    i = j + 1;
  }
  return report::mapSalvaged(paint(Cell::kBad, 0, '~'), list);
}

std::string Map::fileLegend() const {
  const std::vector<std::pair<int32_t, int>>& letters = letters_;
  size_t width = 0;
  for (const auto& [slot, letter] : letters) width = std::max(width, 2 + names_.at(slot).columns);
  size_t perLine = std::max<size_t>(1, kColumns / (width + 2));
  std::string out;
  for (size_t i = 0; i < letters.size(); ++i) {
    auto [slot, letter] = letters[i];
    char symbol = letter < 0 ? '-' : letter < kSymbolCount ? kSymbols[letter] : '*';
    size_t columns = 2 + names_.at(slot).columns;
    out += (i % perLine == 0 ? "  " : "") + paint(Cell::kFile, letter, symbol) + " " + nameOf(slot);
    bool last = i + 1 == letters.size() || i % perLine == perLine - 1;
    out += last ? "\n" : std::string(width - columns + 2, ' ');
  }
  return out;
}

std::string Map::cell(int32_t s, Groups& shared, Groups& bad) const {
  const std::vector<int32_t>& slots = claims_.slots[static_cast<size_t>(s)];
  auto namesOf = [this](const std::vector<int32_t>& of, bool directory) {
    std::string out = directory ? report::directoryOwner() : "";
    for (int32_t slot : of) out += (out.empty() ? "" : ", ") + nameOf(slot);
    return out;
  };
  d88::SectorUse use = map_->use(s);
  bool directory = use == d88::SectorUse::kDirectory;
  if (use == d88::SectorUse::kBad) {
    std::string why = report::whyBad(*map_, s);
    addTo(bad, slots.empty() ? why : why + "; " + namesOf(slots, false), s);
    return paint(Cell::kBad, 0, 'x');
  }
  if (slots.size() > 1 || (directory && !slots.empty())) {
    addTo(shared, namesOf(slots, directory), s);
    return paint(Cell::kShared, 0, '!');
  }
  if (!slots.empty()) {
    auto it = std::find_if(letters_.begin(), letters_.end(), [&](const auto& l) { return l.first == slots.front(); });
    int letter = it->second;
    return paint(Cell::kFile, letter, letter < kSymbolCount ? kSymbols[letter] : '*');
  }
  if (use == d88::SectorUse::kReserved) return paint(Cell::kReserved, 0, '#');
  return directory ? paint(Cell::kDirectory, 0, '=') : paint(Cell::kFree, 0, '.');
}

std::string Map::volume() const {
  Groups shared, bad;
  std::string out = claims_.sectors > 0 ? header((claims_.sectors + 4) / 5) : "";
  std::vector<int32_t> marked;
  for (int32_t s = 0; s < claims_.sectors; ++s) {
    if (s % 5 == 0) {
      auto track = static_cast<size_t>(s / 5);
      bool salvaged = track < salvaged_.size() && salvaged_[track];
      if (salvaged) marked.push_back(s / 5);
      out += beforeTrack(s / 5, salvaged ? paint(Cell::kBad, 0, '~') : "");
    }
    out += cell(s, shared, bad);
  }
  if (claims_.sectors > 0) out += "\n";
  out += report::mapLegend(paint(Cell::kReserved, 0, '#'), paint(Cell::kDirectory, 0, '='), paint(Cell::kFree, 0, '.'),
                           paint(Cell::kBad, 0, 'x'), paint(Cell::kShared, 0, '!'));
  out += fileLegend();
  for (const auto& [names, sectors] : shared) out += legendLine(Cell::kShared, '!', sectors, names);
  for (const auto& [why, sectors] : bad) out += legendLine(Cell::kBad, 'x', sectors, why);
  if (!marked.empty()) out += salvagedLine(marked);
  return out;
}

}  // namespace

std::unique_ptr<Handler> makeMap(Reading& run) { return std::make_unique<Map>(run); }

}  // namespace tool
