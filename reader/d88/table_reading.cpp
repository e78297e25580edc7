// The rule of HeaderFault for one header: what its track table leads to,
// entry by entry, and whether that makes it a disk's.
#include "d88/recognition.h"

#include <algorithm>

#include "d88/record_walk.h"

namespace d88 {

namespace {

struct Candidate {
  int32_t track;
  int64_t begin;
  uint8_t c;
  uint8_t h;
};

// Which way the candidates' first records name their tracks, as most of
// them agree.
Sides sidesOf(const Candidate* c, int32_t n) {
  int32_t two = 0, one = 0;
  for (int32_t i = 0; i < n; ++i) {
    two += c[i].h <= 1 && 2 * c[i].c + c[i].h == c[i].track;
    one += c[i].c == c[i].track;
  }
  if (two * 2 > n && two >= one) return Sides::kTwo;
  if (one * 2 > n) return Sides::kOne;
  return Sides::kUnknown;
}

// Walks every candidate's track. The order of tracks in the file is the
// writer's choice: a track is damage only when its entry points into the
// records of another track of the same C and H, or where another track
// begins (the track whose records name it keeps the place). A walk that
// runs into the next track in the file (a record lost from its own does
// that) ends where that one begins.
void readSpans(ImageFile& file, Candidate* c, int32_t n, TableReading& t) {
  t.sides = sidesOf(c, n);
  std::array<Walk, kTrackCount> walks;
  std::array<std::vector<DuplicateRecord>, kTrackCount> duplicates;
  for (int32_t i = 0; i < n; ++i) {
    walks[static_cast<size_t>(i)] = fitWalk(file, c[i].begin, file.size(), false, false, c[i].track,
                                            &duplicates[static_cast<size_t>(i)]);
  }
  std::array<int32_t, kTrackCount> order{};
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  auto named = [&](int32_t i) { return trackOf(t.sides, c[i].c, c[i].h) == c[i].track; };
  std::sort(order.begin(), order.begin() + n, [&](int32_t a, int32_t b) {
    if (c[a].begin != c[b].begin) return c[a].begin < c[b].begin;
    if (named(a) != named(b)) return named(a);
    return c[a].track < c[b].track;
  });
  int32_t last = -1;  // the candidate read whose walk ends furthest on
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = order[static_cast<size_t>(k)];
    const Candidate& now = c[i];
    if (last >= 0 && now.begin < t.spans[static_cast<size_t>(c[last].track)].end) {
      TrackSpan& before = t.spans[static_cast<size_t>(c[last].track)];
      if (now.begin == before.begin || (now.c == c[last].c && now.h == c[last].h)) {
        t.damage.push_back({now.track, TrackDamage::kInsideTrack, 0});
        continue;
      }
      before.end = now.begin;
      int64_t& stop = t.stops[static_cast<size_t>(c[last].track)];
      if (stop >= now.begin) stop = 0;
    }
    const Walk& w = walks[static_cast<size_t>(i)];
    t.spans[static_cast<size_t>(now.track)] = {now.begin, w.end};
    t.whole[static_cast<size_t>(now.track)] = w.whole;
    const SectorHeader& first = w.first;
    if (w.whole && first.sectorCount >= 2 && first.n <= 7 && first.dataSize == (128u << first.n)) {
      t.strong[static_cast<size_t>(now.track)] = true;
      ++t.strongTracks;
    }
    if (w.stopped) t.stops[static_cast<size_t>(now.track)] = w.end;
    const auto& d = duplicates[static_cast<size_t>(i)];
    t.duplicates.insert(t.duplicates.end(), d.begin(), d.end());
    if (last < 0 || w.end > t.spans[static_cast<size_t>(c[last].track)].end) last = i;
  }
  std::sort(t.duplicates.begin(), t.duplicates.end(),
            [](const DuplicateRecord& a, const DuplicateRecord& b) { return a.track < b.track || (a.track == b.track && a.first < b.first); });
}

// Whether one of the first few tracks read, in the order of their offsets,
// is whole.
bool anyWholeTrack(const TableReading& t) {
  constexpr size_t kLooked = 4;
  std::array<std::pair<int64_t, bool>, kTrackCount> begins{};
  size_t n = 0;
  for (size_t i = 0; i < kTrackCount; ++i) {
    if (t.spans[i].begin != 0) begins[n++] = {t.spans[i].begin, t.whole[i]};
  }
  std::sort(begins.begin(), begins.begin() + static_cast<ptrdiff_t>(n));
  for (size_t i = 0; i < std::min(n, kLooked); ++i) {
    if (begins[i].second) return true;
  }
  return false;
}

}  // namespace

void takeAsDisk(TableReading& t) {
  t.disk = true;
  HeaderFault counts = t.fault;
  t.fault = {};
  if (!t.damage.empty()) {
    t.fault = counts;
    t.fault.kind = HeaderFault::kDamagedTable;
    t.fault.track = t.damage.front().track;
    t.fault.value = t.damage.front().value;
  }
}

TableReading readTable(ImageFile& file, int64_t base) {
  TableReading t;
  int64_t available = file.size() - base;
  std::array<uint8_t, DiskHeader::kSize> raw{};
  if (available < DiskHeader::kSize || file.readAt(base, raw.data(), DiskHeader::kSize) != DiskHeader::kSize) {
    t.fault = {HeaderFault::kShort, std::max<int64_t>(available, 0), 0};
    return t;
  }
  // When the lowest offset among the first 160 entries is 672, the table
  // ends there and the last four entries are bytes of that track.
  uint32_t lowest = 0;
  for (int i = 0; i < 160; ++i) {
    uint32_t v = le32(&raw[static_cast<size_t>(32 + 4 * i)]);
    if (v != 0 && (lowest == 0 || v < lowest)) lowest = v;
  }
  int32_t entries = lowest == kShortTable ? 160 : kTrackCount;
  t.tableEnd = lowest == kShortTable ? kShortTable : DiskHeader::kSize;

  std::array<Candidate, kTrackCount> candidates{};
  int32_t n = 0, nonzero = 0;
  HeaderFault& f = t.fault;
  for (int32_t i = 0; i < entries; ++i) {
    uint32_t v = le32(&raw[static_cast<size_t>(32 + 4 * i)]);
    if (v == 0) continue;
    ++nonzero;
    SectorHeader h;
    int64_t at = base + v;
    // Two records back to back that name the track, of one sector count.
    auto names = [&](const SectorHeader& r) {
      return r.sectorCount >= 2 && r.n <= 7 && r.r >= 1 && r.dataSize == (128u << r.n) &&
             trackOf(Sides::kTwo, r.c, r.h) == i;
    };
    SectorHeader second;
    const bool held = at + SectorHeader::kSize <= file.size() && readSectorHeader(file, at, h);
    if (v >= static_cast<uint32_t>(t.tableEnd) && held && names(h) &&
        readSectorHeader(file, at + SectorHeader::kSize + h.dataSize, second) &&
        names(second) && second.sectorCount == h.sectorCount) {
      ++t.named;
    }
    if (v < static_cast<uint32_t>(t.tableEnd)) {
      t.damage.push_back({i, TrackDamage::kIntoHeader, v});
      ++f.intoHeader;
    } else if (!held) {
      t.damage.push_back({i, TrackDamage::kPastFile, v});
      ++f.pastFile;
    } else if (!fitsTogether(file, at, h)) {
      t.damage.push_back({i, TrackDamage::kNoRecord, v});
      ++f.noRecord;
    } else {
      candidates[static_cast<size_t>(n++)] = {i, at, h.c, h.h};
    }
  }
  readSpans(file, candidates.data(), n, t);
  for (TrackDamage& d : t.damage) {
    if (d.kind == TrackDamage::kInsideTrack) d.value = le32(&raw[static_cast<size_t>(32 + 4 * d.track)]);
  }
  std::sort(t.damage.begin(), t.damage.end(), [](const TrackDamage& a, const TrackDamage& b) { return a.track < b.track; });
  t.tracksEnd = base + t.tableEnd;
  for (const TrackSpan& s : t.spans) {
    if (s.begin != 0) {
      ++f.tracks;
      t.tracksEnd = std::max(t.tracksEnd, s.end);
    }
  }
  uint32_t size = le32(&raw[28]);
  t.sizeField = size;
  if (nonzero == 0) {
    // An unformatted disk: its header alone, which the file holds.
    t.disk = size >= static_cast<uint32_t>(DiskHeader::kSize) && size <= available;
    if (size < static_cast<uint32_t>(DiskHeader::kSize)) {
      f = {HeaderFault::kSize, size, 0};
    } else if (!t.disk) {
      f = {HeaderFault::kSizePastFile, size, 0};
    }
  } else if (f.tracks <= f.intoHeader + f.noRecord) {
    f.kind = HeaderFault::kNoTrack;
  } else if (!recordAt(file, base + t.tableEnd)) {
    f.kind = HeaderFault::kNothingAtHeaderEnd;
    f.value = t.tableEnd;
  } else if (!anyWholeTrack(t)) {
    f.kind = HeaderFault::kNoWholeTrack;
  } else {
    t.disk = true;
  }
  if (t.disk) takeAsDisk(t);
  return t;
}

}  // namespace d88
