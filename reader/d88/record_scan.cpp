// The scan for records in the bytes that no track's walk covers, and what
// a disk's finding says of them.
#include "d88/record_scan.h"

#include <algorithm>

#include "d88/record_walk.h"
#include "d88/sector_header.h"

namespace d88 {

namespace {

// The stretches of [from, to) that none of the sorted, possibly
// overlapping stretches covers.
std::vector<std::pair<int64_t, int64_t>> uncovered(std::vector<std::pair<int64_t, int64_t>> covered, int64_t from,
                                                   int64_t to) {
  ensureSorted(covered.begin(), covered.end());
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t cursor = from;
  for (auto [b, e] : covered) {
    if (b > cursor && cursor < to) out.push_back({cursor, std::min(b, to)});
    cursor = std::max(cursor, e);
  }
  if (cursor < to) out.push_back({cursor, to});
  return out;
}

// A run of records that the scan found: of one C, H and sector count, back
// to back, fitting together.
struct Group {
  int32_t track = -1;
  Walk walk;
  int64_t begin = 0;
  bool exact = true;  // each one's data is as long as its size code says
  uint16_t sectorCount = 0;
};

// Looks for records in the stretches: at every byte, a record header that
// fits together and, after it, more of its track, or one that ends the
// stretch or is its track's only one; the scan goes on after the records
// found. Random bytes hold such a header about once in some hundred bytes,
// a run of two almost never.
std::vector<Group> scanGroups(ImageFile& file, const std::vector<std::pair<int64_t, int64_t>>& stretches) {
  // No disk holds more: bytes past it are not looked at (they stay unread).
  constexpr int64_t kMostScanned = int64_t{8} << 20;
  constexpr int64_t kChunk = 1 << 16;
  std::vector<Group> groups;
  std::vector<uint8_t> chunk(kChunk + SectorHeader::kSize);
  int64_t budget = kMostScanned;
  for (auto [a, b] : stretches) {
    int64_t chunkAt = -1, got = 0;
    for (int64_t p = a; p + SectorHeader::kSize <= b && budget > 0; --budget) {
      if (chunkAt < 0 || p + SectorHeader::kSize > chunkAt + got) {
        chunkAt = p;
        got = file.readAt(p, chunk.data(), static_cast<int64_t>(chunk.size()));
        if (got < SectorHeader::kSize) break;
      }
      SectorHeader h;
      if (!mayBeRecord(&chunk[static_cast<size_t>(p - chunkAt)]) || !readSectorHeader(file, p, h) ||
          !fitsTogether(file, p, h)) {
        ++p;
        continue;
      }
      Group g;
      g.begin = p;
      g.sectorCount = h.sectorCount;
      g.walk = fitWalk(file, p, b, true, true, 0, nullptr);
      for (int64_t at : g.walk.records) {
        SectorHeader r;
        readSectorHeader(file, at, r);
        g.exact = g.exact && r.n <= 7 && r.dataSize == (128u << r.n);
      }
      size_t n = g.walk.records.size();
      if (n >= 2 || (n == 1 && g.exact && (h.sectorCount == 1 || g.walk.end >= b))) {
        budget -= g.walk.end - p;
        p = std::max(g.walk.end, p + 1);
        groups.push_back(std::move(g));
      } else {
        ++p;
      }
    }
  }
  return groups;
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> spansOf(const TableReading& t) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const TrackSpan& s : t.spans) {
    if (s.begin != 0) spans.push_back({s.begin, s.end});
  }
  return spans;
}

void findUnread(const TableReading& t, DiskFinding& f) { f.unread = uncovered(spansOf(t), f.offset + t.tableEnd, f.end); }

int32_t salvage(ImageFile& file, const TableReading& t, DiskFinding& f, int64_t from, int64_t to, int64_t& room) {
  std::vector<std::pair<int64_t, int64_t>> covered = spansOf(t);
  std::vector<Group> groups = scanGroups(file, uncovered(covered, from, to));
  std::array<std::vector<int64_t>, kTrackCount> found;
  std::array<bool, kTrackCount> whole{};
  for (size_t i = 0; i < kTrackCount; ++i) whole[i] = t.spans[i].begin != 0 && t.strong[i];
  std::vector<std::pair<int64_t, int64_t>> skipped;
  for (Group& g : groups) {
    SectorHeader h;
    readSectorHeader(file, g.begin, h);
    g.track = trackOf(t.sides, h.c, h.h);
    if (g.track < 0) continue;
    auto track = static_cast<size_t>(g.track);
    // The first records of a track after one that does not fit.
    int64_t stop = t.stops[track];
    if (stop != 0 && found[track].empty() && g.begin > stop &&
        std::none_of(covered.begin(), covered.end(), [&](auto s) { return s.first < g.begin && s.second > stop; })) {
      f.skipped.push_back({g.track, stop, g.begin - stop});
      skipped.push_back({stop, g.begin});
    }
    // No real track holds more records than a walk goes over: those past
    // them, and past the room of the recognition, are not kept, and their
    // bytes stay unread.
    auto keep = static_cast<size_t>(std::min<int64_t>(
        {static_cast<int64_t>(g.walk.records.size()), kMaxWalk - static_cast<int64_t>(found[track].size()), room}));
    if (keep == 0) continue;
    if (keep < g.walk.records.size()) {
      g.walk.records.resize(keep);
      SectorHeader last;
      readSectorHeader(file, g.walk.records.back(), last);
      g.walk.end = std::min(g.walk.records.back() + SectorHeader::kSize + last.dataSize, file.size());
      g.walk.whole = false;
    }
    room -= static_cast<int64_t>(keep);
    found[track].insert(found[track].end(), g.walk.records.begin(), g.walk.records.end());
    covered.push_back({g.begin, g.walk.end});
    if (g.walk.whole && g.exact && g.walk.records.size() >= 2) whole[track] = true;
  }
  covered.insert(covered.end(), skipped.begin(), skipped.end());
  // The bytes from an entry that leads to no record up to where its
  // track's records were found are that entry's damage.
  for (const TrackDamage& d : f.damage) {
    const auto& records = found[static_cast<size_t>(d.track)];
    int64_t at = f.offset + d.value;
    if (d.kind == TrackDamage::kNoRecord && !records.empty() && at < records.front()) covered.push_back({at, records.front()});
  }
  f.unread = uncovered(covered, from, f.end);
  std::sort(f.skipped.begin(), f.skipped.end(), [](const SkippedBytes& a, const SkippedBytes& b) { return a.offset < b.offset; });
  for (int32_t track = 0; track < kTrackCount; ++track) {
    auto& records = found[static_cast<size_t>(track)];
    if (records.empty()) continue;
    f.found.push_back({track, records});
    auto d = std::find_if(f.damage.begin(), f.damage.end(), [&](const TrackDamage& x) { return x.track == track; });
    if (d != f.damage.end()) {
      d->foundAt = records.front();
    } else if (t.spans[static_cast<size_t>(track)].begin == 0 && !f.rebuilt) {
      f.damage.push_back({track, TrackDamage::kNoEntry, 0, records.front()});
    }
  }
  std::sort(f.damage.begin(), f.damage.end(), [](const TrackDamage& a, const TrackDamage& b) { return a.track < b.track; });
  return static_cast<int32_t>(std::count(whole.begin(), whole.end(), true));
}

}  // namespace d88
