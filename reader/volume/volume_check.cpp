// The volume check: claims compared with one another, with the directory
// and with the sectors the disk holds, and names compared with how they are
// stored.
#include <d88reader/volume_check.h>

#include <algorithm>
#include <string>

namespace d88 {

namespace {

constexpr int32_t kEntrySize = 16;
constexpr int32_t kSectorSize = 1024;
constexpr int32_t kDirectorySector = 5;  // and 6

struct Claim {
  int32_t slot = 0;
  const uint8_t* raw = nullptr;
  std::string name;  // as shown
  int32_t size = 0;
  int32_t start = 0;
  int32_t count = 0;  // sectors the size takes
};

// The name as the listing shows it: the name field up to a space, a dot
// and the extension up to a space when it begins with none, all up to a
// zero byte.
std::string shownName(const uint8_t* raw) {
  std::string name;
  for (int i = 0; i < 8 && raw[i] != ' '; ++i) name += static_cast<char>(raw[i]);
  if (raw[8] != ' ') name += '.';
  for (int i = 8; i < 11 && raw[i] != ' '; ++i) name += static_cast<char>(raw[i]);
  return name.substr(0, name.find('\0'));
}

std::vector<Claim> claimsOf(const uint8_t* directory, int32_t entryCount) {
  std::vector<Claim> claims;
  for (int32_t slot = 0; slot < entryCount; ++slot) {
    const uint8_t* raw = directory + slot * kEntrySize;
    if (raw[0] == 0xFF) continue;
    int32_t size = raw[12] | raw[13] << 8;
    claims.push_back({slot, raw, shownName(raw), size, raw[14] | raw[15] << 8, (size + kSectorSize - 1) / kSectorSize});
  }
  return claims;
}

Finding about(const Claim& c, Finding::Kind kind) { return {kind, c.slot, c.name, -1, {}, {}}; }

// A field as a writer leaves it: bytes that are neither space nor zero,
// then spaces to its end.
bool padded(const uint8_t* field, int width) {
  int end = 0;
  while (end < width && field[end] != ' ' && field[end] != 0) ++end;
  return std::all_of(field + end, field + width, [](uint8_t b) { return b == ' '; });
}

void checkSectors(const VolumeView& view, const Claim& c, std::vector<Finding>& out) {
  int32_t diskSectors = std::min(view.tracks * 5, VolumeView::kSectors);
  if (c.count == 0) return;
  if (c.start >= diskSectors) {
    out.push_back(about(c, Finding::Kind::kStartsPastDisk));
    out.back().sectors.push_back(c.start);
    return;
  }
  Finding directory = about(c, Finding::Kind::kOnDirectory);
  Finding notWhole = about(c, Finding::Kind::kNotWhole);
  Finding bad = about(c, Finding::Kind::kBad);
  for (int32_t s = c.start; s < std::min(c.start + c.count, diskSectors); ++s) {
    if (s == kDirectorySector || s == kDirectorySector + 1) {
      directory.sectors.push_back(s);
    } else if (view.sectors[static_cast<size_t>(s)] == SectorState::kNotWhole) {
      notWhole.sectors.push_back(s);
    } else if (view.sectors[static_cast<size_t>(s)] == SectorState::kBad) {
      bad.sectors.push_back(s);
    }
  }
  if (!directory.sectors.empty()) out.push_back(std::move(directory));
  if (c.start + c.count > diskSectors) {
    out.push_back(about(c, Finding::Kind::kRunsPastDisk));
    out.back().sectors.push_back(c.start);
  }
  for (Finding* f : {&notWhole, &bad}) {
    if (!f->sectors.empty()) out.push_back(std::move(*f));
  }
}

}  // namespace

Claimants claimantsOf(const uint8_t* directory, int32_t entryCount) {
  Claimants claimants;
  for (const Claim& c : claimsOf(directory, entryCount)) {
    for (int32_t s = c.start; s < std::min(c.start + c.count, VolumeView::kSectors); ++s) {
      claimants[static_cast<size_t>(s)].push_back(c.slot);
    }
  }
  return claimants;
}

std::vector<Finding> checkVolume(const VolumeView& view) {
  std::vector<Claim> claims = claimsOf(view.directory, view.entryCount);
  int32_t diskSectors = std::min(view.tracks * 5, VolumeView::kSectors);
  std::vector<Finding> out;
  for (size_t i = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    for (size_t j = i + 1; j < claims.size(); ++j) {
      const Claim& d = claims[j];
      Finding shared = about(c, Finding::Kind::kShares);
      shared.other = d.slot;
      shared.text = d.name;
      int32_t first = std::max(c.start, d.start);
      int32_t end = std::min({c.start + c.count, d.start + d.count, diskSectors});
      for (int32_t s = first; s < end; ++s) shared.sectors.push_back(s);
      if (!shared.sectors.empty()) out.push_back(std::move(shared));
    }
    checkSectors(view, c, out);
    // A name given again is told at its first entry, once for each later
    // one. A blank name makes no file, so it meets none.
    bool earlier = std::any_of(claims.begin(), claims.begin() + static_cast<ptrdiff_t>(i),
                               [&](const Claim& e) { return e.name == c.name; });
    for (size_t j = i + 1; j < claims.size() && !c.name.empty() && !earlier; ++j) {
      if (claims[j].name != c.name) continue;
      out.push_back(about(c, Finding::Kind::kNameAgain));
      out.back().other = claims[j].slot;
      out.back().text = c.name;
    }
    for (int field : {0, 8}) {
      int width = field == 0 ? 8 : 3;
      if (padded(c.raw + field, width)) continue;
      out.push_back(about(c, field == 0 ? Finding::Kind::kNameHidden : Finding::Kind::kExtensionHidden));
      out.back().text.assign(c.raw + field, c.raw + field + width);
    }
  }
  return out;
}

}  // namespace d88
