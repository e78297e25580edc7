// The rule of HeaderFault for one header, and the rule of Recognition for
// the disks of a file: where each one ends, and where the next is found.
#include "d88/recognition.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <d88reader/directory.h>

#include "d88/sector_header.h"

namespace d88 {

namespace {

constexpr int32_t kShortTable = 672;  // where a table of 160 tracks ends
constexpr int32_t kMaxWalk = 256;     // records walked over one track

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A record header that fits together: a sector count, a size code of a
// sector some layout has, and no more data than the code names; or, for a
// sector longer than its code's, a next record of the same track that
// agrees on the sector count.
template <typename Source>
bool fitsTogether(Source& source, int64_t at, const SectorHeader& h) {
  if (h.sectorCount == 0 || h.n > 7) return false;
  if (h.dataSize <= (128u << h.n)) return true;
  SectorHeader next;
  return h.sectorCount > 1 && h.dataSize <= (128u << 7) &&
         readSectorHeader(source, at + SectorHeader::kSize + h.dataSize, next) && next.sectorCount == h.sectorCount;
}

// The headers of one walk, read from a single view of the bytes the walk
// is expected to cover (as many records as the first counts, each as long
// as the first): a sound track costs one view, not one read a record. A
// header outside the view is read from the file, after which the view,
// which the read may have made stale, is given up.
class TrackBytes {
 public:
  TrackBytes(ImageFile& file, int64_t begin, const SectorHeader& first) : file_(file) {
    int64_t span = std::min<int64_t>(int64_t{first.sectorCount} * (SectorHeader::kSize + first.dataSize),
                                     file.size() - begin);
    if (span >= SectorHeader::kSize && (bytes_ = file.view(begin, span)) != nullptr) {
      from_ = begin;
      to_ = begin + span;
      // The walk reads each header only once the one before says where it
      // lies; asked for all together, the memory fetches them at once.
      for (int64_t at = 0; at < span; at += SectorHeader::kSize + first.dataSize) __builtin_prefetch(bytes_ + at);
    }
  }

  ImageFile& file() { return file_; }

  bool read(int64_t position, SectorHeader& h) {
    if (bytes_ != nullptr && position >= from_ && position <= to_ - SectorHeader::kSize) {
      h = SectorHeader::parse(bytes_ + (position - from_));
      return true;
    }
    bytes_ = nullptr;
    return readSectorHeader(file_, position, h);
  }

 private:
  ImageFile& file_;
  const uint8_t* bytes_ = nullptr;
  int64_t from_ = 0, to_ = 0;
};

bool readSectorHeader(TrackBytes& bytes, int64_t position, SectorHeader& h) { return bytes.read(position, h); }

// Whether the walk over the track from position, as the reader walks it
// (by each header's own sector count), meets the end of the file before
// its last record ends.
bool walkCut(ImageFile& file, int64_t position) {
  for (int32_t k = 0; k < kMaxWalk; ++k) {
    SectorHeader h;
    if (!readSectorHeader(file, position, h)) return true;
    if (h.sectorCount == 0) return false;
    position += SectorHeader::kSize + h.dataSize;
    if (position > file.size()) return true;
    if (k == h.sectorCount - 1) return false;
  }
  return false;
}

// Whether a record header that fits together lies at position.
bool recordAt(ImageFile& file, int64_t position) {
  SectorHeader h;
  return readSectorHeader(file, position, h) && fitsTogether(file, position, h);
}

// The walk over a track's records from begin by the rule of a whole track:
// records that fit together and count as many sectors as the first, up to
// that many, none beginning at or past limit; with sameSide, also of the
// first one's C and H.
struct Walk {
  int64_t end = 0;       // where the last record met ends, cut at the end of the file
  bool whole = false;    // it met as many as the first counts, or all the file holds
  bool stopped = false;  // a header that does not fit, or counts otherwise, came first, at end
  std::vector<int64_t> records;  // kept only when asked for
  SectorHeader first{};          // the header at begin, when the file holds it
};

Walk fitWalk(ImageFile& file, int64_t begin, int64_t limit, bool sameSide, bool keep, int32_t track,
             std::vector<DuplicateRecord>* duplicates) {
  Walk w;
  int64_t position = begin;
  // The IDs met and where: left uninitialised, as a walk fills them.
  uint32_t ids[kMaxWalk];
  int64_t at[kMaxWalk];
  int32_t met = 0;
  if (readSectorHeader(file, begin, w.first)) {
    const SectorHeader& first = w.first;
    TrackBytes bytes(file, begin, first);
    const int32_t count = std::min<int32_t>(first.sectorCount, kMaxWalk);
    for (; met < count; ++met) {
      SectorHeader h;
      if (position >= limit) {
        w.whole = limit >= file.size();  // the file ends among them
        break;
      }
      if (!bytes.read(position, h)) {
        w.whole = true;  // the file ends inside this header
        break;
      }
      if (h.sectorCount != first.sectorCount || !fitsTogether(bytes, position, h) ||
          (sameSide && (h.c != first.c || h.h != first.h))) {
        w.stopped = true;
        break;
      }
      ids[met] = uint32_t{h.c} | uint32_t{h.h} << 8 | uint32_t{h.r} << 16 | uint32_t{h.n} << 24;
      at[met] = position;
      if (keep) w.records.push_back(position);
      position += SectorHeader::kSize + h.dataSize;
    }
    if (met == w.first.sectorCount) w.whole = true;
  }
  w.end = std::min(position, file.size());
  if (duplicates == nullptr || met < 2) return w;
  // Each ID met again is named once, with the record a lookup finds.
  auto duplicate = [&](int32_t i, int32_t j) {
    duplicates->push_back({track,
                           {static_cast<uint8_t>(ids[i]), static_cast<uint8_t>(ids[i] >> 8),
                            static_cast<uint8_t>(ids[i] >> 16), static_cast<uint8_t>(ids[i] >> 24)},
                           at[i],
                           at[j]});
  };
  constexpr int32_t kFew = 32;
  if (met <= kFew) {
    for (int32_t j = 1; j < met; ++j) {
      int32_t i = 0;
      while (i < j && ids[i] != ids[j]) ++i;
      if (i == j) continue;
      bool named = false;  // an earlier record met it already
      for (int32_t k = i + 1; k < j && !named; ++k) named = ids[k] == ids[j];
      if (!named) duplicate(i, j);
    }
    return w;
  }
  int32_t order[kMaxWalk];
  for (int32_t i = 0; i < met; ++i) order[i] = i;
  std::stable_sort(order, order + met, [&](int32_t a, int32_t b) { return ids[a] < ids[b]; });
  for (int32_t k = 1; k < met; ++k) {
    if (ids[order[k]] == ids[order[k - 1]] && (k == 1 || ids[order[k - 2]] != ids[order[k]])) {
      duplicate(order[k - 1], order[k]);
    }
  }
  return w;
}

// The track index the records of a C and H belong to; -1 for none.
int32_t trackOf(Sides sides, uint8_t c, uint8_t h) {
  switch (sides) {
    case Sides::kOne: return c < kTrackCount ? c : -1;
    case Sides::kTwo:
    case Sides::kUnknown: return h <= 1 && 2 * c + h < kTrackCount ? 2 * c + h : -1;
  }
  return -1;
}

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

// Marks the table as beginning a disk: its fault is then the first damage
// of its table, or none.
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

// The table of the header at base walked as the reader of the chain of size
// fields walks it: a track from its entry (none for 0 or past the size
// field), record by record by each header's own sector count, the first
// record of a sector's ID being the one read. Each track is walked once,
// and all the walks of one recognition together over no more than budget
// records: past it, no more files are looked for (no real disk comes near).
class PlainTable {
 public:
  PlainTable(ImageFile& file, int64_t base, int64_t& budget) : file_(file), base_(base), budget_(budget) {
    ok_ = file.readAt(base, raw_.data(), DiskHeader::kSize) == DiskHeader::kSize;
  }

  // Whether the walk reads the flat volume's directory (as far as it does)
  // and then all of one file's sectors.
  bool readsFileWhole() {
    if (!ok_) return false;
    Directory dir;
    for (int32_t s = 0; s < 2 && readSector(sectorAddress(Layout::kDirectorySector + s), Layout::kSectorSize,
                                            dir.bytes.data() + dir.size);
         ++s) {
      dir.size += Layout::kSectorSize;
    }
    for (int32_t slot = 0; slot < dir.entryCount(); ++slot) {
      DirEntry e;
      if (!dir.entry(slot, e) || e.fileSize == 0) continue;
      int32_t i = 0;
      while (i < e.sectorCount() &&
             readSector(sectorAddress(e.startSector + i), std::min(Layout::kSectorSize, e.fileSize - i * Layout::kSectorSize),
                        nullptr)) {
        ++i;
      }
      if (i == e.sectorCount()) return true;
    }
    return false;
  }

 private:
  struct Data {
    int64_t at;
    int64_t length;  // as far as the file holds it
  };
  using Records = std::unordered_map<uint32_t, Data>;  // by C, H, R, N

  // Whether the walk reads `want` bytes of the sector, copied into out when
  // given.
  bool readSector(const SectorAddress& a, int32_t want, uint8_t* out) {
    if (a.track < 0 || a.track >= kTrackCount || a.c > 255 || a.h > 255 || a.r > 255 || a.n > 255) return false;
    const Records& records = track(a.track);
    auto r = records.find(static_cast<uint32_t>(a.c) | static_cast<uint32_t>(a.h) << 8 |
                          static_cast<uint32_t>(a.r) << 16 | static_cast<uint32_t>(a.n) << 24);
    if (r == records.end() || r->second.length < want) return false;
    return out == nullptr || file_.readAt(r->second.at, out, want) == want;
  }

  const Records& track(int32_t index) {
    auto i = static_cast<size_t>(index);
    if (walked_[i]) return records_[i];
    walked_[i] = true;
    uint32_t v = le32(&raw_[static_cast<size_t>(32 + 4 * index)]);
    if (v == 0 || v > le32(&raw_[28])) return records_[i];
    int64_t position = base_ + v;
    for (int64_t k = 0; budget_ > 0; ++k, --budget_) {
      SectorHeader h;
      if (!readSectorHeader(file_, position, h) || h.sectorCount == 0) break;
      position += SectorHeader::kSize;
      const uint32_t id = uint32_t{h.c} | uint32_t{h.h} << 8 | uint32_t{h.r} << 16 | uint32_t{h.n} << 24;
      records_[i].try_emplace(id, Data{position, std::min<int64_t>(h.dataSize, file_.size() - position)});
      position += h.dataSize;
      if (k == h.sectorCount - 1 || position >= file_.size()) break;
    }
    return records_[i];
  }

  ImageFile& file_;
  int64_t base_;
  int64_t& budget_;
  bool ok_ = false;
  std::array<uint8_t, DiskHeader::kSize> raw_{};
  std::array<bool, kTrackCount> walked_{};
  std::array<Records, kTrackCount> records_;
};

}  // namespace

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

namespace {

bool leadsNowhereElse(const TableReading& t) {
  return std::all_of(t.damage.begin(), t.damage.end(),
                     [](const TrackDamage& d) { return d.kind == TrackDamage::kPastFile; });
}

// Whether the 16 bytes at p could be a record header: the cheap part of
// fitsTogether, read from a buffer.
bool mayBeRecord(const uint8_t* p) {
  uint16_t count = static_cast<uint16_t>(p[4] | p[5] << 8);
  uint16_t size = static_cast<uint16_t>(p[14] | p[15] << 8);
  return count != 0 && p[3] <= 7 && size <= (128u << 7);
}

// Remembers the last table read, since a disk's end is read once to find
// the disk there and once more as that disk.
class Tables {
 public:
  explicit Tables(ImageFile& file) : file_(file) {}

  ImageFile& file() { return file_; }

  const TableReading& at(int64_t base) {
    if (base != base_) {
      last_ = readTable(file_, base);
      base_ = base;
    }
    return last_;
  }
  bool beginsDisk(int64_t base) { return base >= 0 && base <= file_.size() - DiskHeader::kSize && at(base).disk; }

  // The first offset from `from` on, before `to`, where a header begins a
  // disk whose entries all lead to a track or past the end of the file; -1
  // when there is none. A header a few bytes off a true one reads that
  // one's records a few bytes off, and some of them fit together by
  // chance: it is told by the others. Only a table whose size field is a
  // header's or more, whose header end may hold a record and one of whose
  // entries points there (the tracks may lie in any order) is read whole,
  // and no more than kMaxCandidates of them in one recognition, so that
  // bytes crafted to look like such tables cost a bounded time.
  // With strong, only a disk with a track that looks like a real disk's
  // (TableReading::strongTracks) counts.
  int64_t findDisk(int64_t from, int64_t to = std::numeric_limits<int64_t>::max(), bool strong = false) {
    const int64_t last =
        std::min<int64_t>({file_.size() - DiskHeader::kSize, std::numeric_limits<int32_t>::max(), to - 1});
    // The search before looked at searchedFrom_ .. searchedLast_ and found
    // nothing before found_ (or in all of it, for -1).
    if (searchedFrom_ >= 0 && searchedFrom_ <= from && strong == searchedStrong_) {
      if (found_ >= from) return found_ <= last ? found_ : -1;
      if (found_ < 0 && last <= searchedLast_) return -1;
    }
    int64_t result = search(from, last, strong);
    searchedStrong_ = strong;
    searchedFrom_ = from;
    searchedLast_ = last;
    found_ = result;
    return result;
  }

 private:
  static constexpr int32_t kMaxCandidates = 1024;

  int64_t search(int64_t from, int64_t last, bool strong) {
    constexpr int64_t kChunk = 1 << 16;
    constexpr int64_t kLook = DiskHeader::kSize + SectorHeader::kSize;
    std::vector<uint8_t> chunk(kChunk + kLook);
    for (int64_t start = from; start <= last; start += kChunk) {
      int64_t got = file_.readAt(start, chunk.data(), kChunk + kLook);
      for (int64_t i = 0; i < kChunk && start + i <= last && i + kLook <= got; ++i) {
        const uint8_t* p = &chunk[static_cast<size_t>(i)];
        if (le32(p + 28) < static_cast<uint32_t>(DiskHeader::kSize)) continue;
        bool full = mayBeRecord(p + DiskHeader::kSize), shortTable = mayBeRecord(p + kShortTable);
        if (!full && !shortTable) continue;
        bool pointed = false;
        for (int e = 0; e < kTrackCount && !pointed; ++e) {
          uint32_t v = le32(p + 32 + 4 * e);
          pointed = (full && v == static_cast<uint32_t>(DiskHeader::kSize)) || (shortTable && v == kShortTable);
        }
        if (!pointed) continue;
        if (++candidates_ > kMaxCandidates) return -1;
        if (beginsDisk(start + i) && leadsNowhereElse(at(start + i)) && (!strong || at(start + i).strongTracks >= 1)) {
          return start + i;
        }
      }
    }
    return -1;
  }

  ImageFile& file_;
  int32_t candidates_ = 0;
  int64_t base_ = -1;
  TableReading last_;
  int64_t searchedFrom_ = -1;
  int64_t searchedLast_ = -1;
  bool searchedStrong_ = false;
  int64_t found_ = -1;
};

// The stretches of [from, to) that none of the sorted, possibly
// overlapping stretches covers.
std::vector<std::pair<int64_t, int64_t>> uncovered(std::vector<std::pair<int64_t, int64_t>> covered, int64_t from,
                                                   int64_t to) {
  std::sort(covered.begin(), covered.end());
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t cursor = from;
  for (auto [b, e] : covered) {
    if (b > cursor && cursor < to) out.push_back({cursor, std::min(b, to)});
    cursor = std::max(cursor, e);
  }
  if (cursor < to) out.push_back({cursor, to});
  return out;
}

std::vector<std::pair<int64_t, int64_t>> spansOf(const TableReading& t) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const TrackSpan& s : t.spans) {
    if (s.begin != 0) spans.push_back({s.begin, s.end});
  }
  return spans;
}

// The stretches past the header, up to the disk's end, that no walk covers.
void findUnread(const TableReading& t, DiskFinding& f) { f.unread = uncovered(spansOf(t), f.offset + t.tableEnd, f.end); }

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

// Where the disk's records lie when its table and its records disagree:
// the scan over [from, to) outside the tracks read finds the records of
// tracks the table does not lead to, and of tracks past a record that does
// not fit, and names the bytes skipped and those in no record. Returns the
// tracks whole (two records or more, each as long as its code says, of
// tracks of distinct C and H), counted with those the table leads to.
int32_t salvage(ImageFile& file, const TableReading& t, DiskFinding& f, int64_t from, int64_t to) {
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

bool stopsAny(const TableReading& t) {
  return std::any_of(t.stops.begin(), t.stops.end(), [](int64_t s) { return s != 0; });
}

// Where the tracks read end that follow one another from the header's end.
int64_t contiguousEnd(const TableReading& t, int64_t base) {
  std::vector<std::pair<int64_t, int64_t>> spans = spansOf(t);
  std::sort(spans.begin(), spans.end());
  int64_t cursor = base + t.tableEnd;
  for (auto [b, e] : spans) {
    if (b > cursor) break;
    cursor = std::max(cursor, e);
  }
  return cursor;
}

// Ends the disk at end: tracks that begin there or past it belong to
// what follows (damage), and a walk that runs past it is cut there.
void endAt(TableReading& t, int64_t base, int64_t end) {
  t.tracksEnd = base + t.tableEnd;
  for (int32_t track = 0; track < kTrackCount; ++track) {
    TrackSpan& s = t.spans[static_cast<size_t>(track)];
    if (s.begin == 0) continue;
    if (s.begin >= end) {
      t.damage.push_back({track, TrackDamage::kPastDisk, static_cast<uint32_t>(s.begin - base)});
      s = {};
      t.stops[static_cast<size_t>(track)] = 0;
      continue;
    }
    s.end = std::min(s.end, end);
    if (t.stops[static_cast<size_t>(track)] >= end) t.stops[static_cast<size_t>(track)] = 0;
    t.tracksEnd = std::max(t.tracksEnd, s.end);
  }
  std::erase_if(t.duplicates, [&](const DuplicateRecord& d) { return t.spans[static_cast<size_t>(d.track)].begin == 0 || d.second >= end; });
  std::sort(t.damage.begin(), t.damage.end(), [](const TrackDamage& a, const TrackDamage& b) { return a.track < b.track; });
}

// Where the disk at base ends: where its size field says when the header
// there begins a disk (or the file ends there), tracks at or past it being
// damage; sooner, where its tracks end, when a disk begins there. Where its
// tracks end when the size field leads nowhere, or where a disk begins
// among the bytes of its last track (the bytes before it were lost).
DiskFinding bound(Tables& tables, int64_t base, TableReading t, int64_t fileSize) {
  DiskFinding f;
  f.offset = base;
  f.sizeField = t.sizeField;
  int64_t declared = base + t.sizeField;
  bool trusted = t.sizeField >= static_cast<uint32_t>(DiskHeader::kSize) && declared <= fileSize &&
                 (declared == fileSize || tables.beginsDisk(declared));
  if (trusted) {
    endAt(t, base, declared);
    f.end = declared;
    int64_t joined = contiguousEnd(t, base);
    if (joined < declared && tables.beginsDisk(joined)) {
      endAt(t, base, joined);
      f.end = joined;
      f.boundary = DiskFinding::kByTracks;
    }
  } else {
    f.end = t.tracksEnd;
    if (t.tracksEnd < fileSize && !tables.beginsDisk(t.tracksEnd)) {
      int64_t joined = contiguousEnd(t, base);
      int64_t lastBegin = base;
      for (const TrackSpan& s : t.spans) lastBegin = std::max(lastBegin, s.begin);
      int64_t next = joined < t.tracksEnd && tables.beginsDisk(joined) ? joined
                                                                     : tables.findDisk(lastBegin + 1, t.tracksEnd);
      if (next > base) {
        endAt(t, base, next);
        f.end = next;
      }
    }
    if (declared > fileSize && f.end == fileSize) {
      f.boundary = DiskFinding::kCutShort;
    } else if (declared != f.end) {
      f.boundary = DiskFinding::kByTracks;
    }
    // Entries past the end of a file cut short lead to the bytes it lost.
    if (f.boundary == DiskFinding::kCutShort) {
      f.tracksLost = static_cast<int32_t>(
          std::erase_if(t.damage, [](const TrackDamage& d) { return d.kind == TrackDamage::kPastFile; }));
      // And a track whose records the end of the file cuts.
      for (const TrackSpan& span : t.spans) {
        if (span.begin != 0 && span.end >= fileSize && walkCut(tables.file(), span.begin)) ++f.tracksLost;
      }
    }
  }
  f.tracksEnd = t.tracksEnd;
  f.damage = t.damage;
  f.duplicates = t.duplicates;
  findUnread(t, f);
  if (!f.damage.empty() || !f.unread.empty() || stopsAny(t)) salvage(tables.file(), t, f, base + t.tableEnd, f.end);
  return f;
}

// The disk at base rebuilt from its records when its header begins none:
// the entries of its table that lead to a track, and the tracks the scan
// finds up to next (the next disk found; -1 for none: up to the end of the
// file, or 8 MiB on, more than any disk holds). False when the
// records make no disk: fewer than two whole tracks like a real disk's
// (four when the table leads to none of them), and no entry that leads to
// two sectors of its own track.
bool rebuild(Tables& tables, int64_t base, TableReading t, int64_t next, DiskFinding& f) {
  constexpr int64_t kMostScanned = int64_t{8} << 20;  // more than any disk's bytes
  ImageFile& file = tables.file();
  if (t.fault.kind == HeaderFault::kShort) return false;
  int64_t limit = next > base ? next : std::min(file.size(), base + kMostScanned);
  f = {};
  f.offset = base;
  f.sizeField = t.sizeField;
  f.rebuilt = true;
  f.fault = t.fault;
  endAt(t, base, limit);
  f.end = limit;
  f.damage = t.damage;
  f.duplicates = t.duplicates;
  int32_t whole = salvage(file, t, f, base + t.tableEnd, limit);
  if (!((t.strongTracks >= 1 && whole >= 2) || whole >= 4 || t.named >= 1)) return false;
  f.tracksEnd = f.end;
  f.boundary = DiskFinding::kAsDeclared;
  return true;
}

// The stop of a recognition that cannot go on at offset, where a whole
// header would begin another disk.
void stopAt(Recognition& r, int64_t offset, int64_t fileSize, Recognition::Stop whole) {
  r.end = offset;
  if (fileSize - offset >= DiskHeader::kSize) {
    r.stop = whole;
  } else {
    r.stop = Recognition::kBadHeader;
    r.fault = {HeaderFault::kShort, fileSize - offset, 0};
  }
}

// Whether the header at offset, which begins no disk, is a disk's whose
// tracks the file no longer holds: its fields are those of a disk header
// (write protection and media type of their values, every entry past the
// table and below the size field), the size field runs past the end of the
// file, and entries point past it.
bool announcesLostDisk(ImageFile& file, int64_t offset, const TableReading& t) {
  std::array<uint8_t, DiskHeader::kSize> raw{};
  if (t.fault.pastFile == 0 || file.readAt(offset, raw.data(), DiskHeader::kSize) != DiskHeader::kSize) return false;
  const uint8_t protect = raw[26], media = raw[27];
  if ((protect != 0 && protect != 0x10) || (media & 0x0F) != 0 || media > 0x40) return false;
  const uint32_t size = t.sizeField;
  if (size <= static_cast<uint32_t>(t.tableEnd) || size <= file.size() - offset) return false;
  for (int32_t i = 0; i < (t.tableEnd - 32) / 4; ++i) {
    uint32_t v = le32(&raw[static_cast<size_t>(32 + 4 * i)]);
    if (v != 0 && (v < static_cast<uint32_t>(t.tableEnd) || v >= size)) return false;
  }
  return true;
}

}  // namespace

Recognition recogniseImage(ImageFile& file) {
  Recognition r;
  Tables tables(file);
  const int64_t fileSize = file.size();
  int64_t plainBudget = int64_t{1} << 22;  // records the plain walks of refused headers go over
  int64_t offset = 0;
  while (offset < fileSize) {
    if (static_cast<int32_t>(r.findings.size()) == kMaxDisks) {
      stopAt(r, offset, fileSize, Recognition::kTooManyDisks);
      break;
    }
    if (offset > std::numeric_limits<int32_t>::max()) {
      stopAt(r, offset, fileSize, Recognition::kOffsetRange);
      break;
    }
    const TableReading& t = tables.at(offset);
    // A header that a plain walk of its table reads a file from begins a
    // disk, whatever its tracks look like: the disk reads at least that.
    if (t.disk || (t.fault.kind != HeaderFault::kShort && PlainTable(file, offset, plainBudget).readsFileWhole())) {
      TableReading disk = t;
      if (!disk.disk) takeAsDisk(disk);
      r.findings.push_back(bound(tables, offset, std::move(disk), fileSize));
      offset = r.findings.back().end;
      continue;
    }
    // A header that begins no disk: the disk is rebuilt from its records
    // when they make one, else the bytes up to the next disk found are a
    // stretch not read. The file is an image when some disk is found.
    // Before any disk, the file is an image only when the records say so
    // plainly: a disk found further on holds a track like a real disk's.
    TableReading copy = t;
    int64_t next = tables.findDisk(offset + 1, std::numeric_limits<int64_t>::max(), r.findings.empty());
    DiskFinding rebuilt;
    if (rebuild(tables, offset, std::move(copy), next, rebuilt) && rebuilt.end > offset) {
      r.findings.push_back(std::move(rebuilt));
      offset = r.findings.back().end;
      continue;
    }
    if (next < 0) {
      r.end = offset;
      r.stop = Recognition::kBadHeader;
      r.fault = tables.at(offset).fault;
      r.lostDisk = announcesLostDisk(file, offset, tables.at(offset));
      break;
    }
    // Fewer bytes than a header, between two disks: bytes of no disk, which
    // the disk before names.
    if (!r.findings.empty() && r.findings.back().read() && next - offset < DiskHeader::kSize) {
      DiskFinding& before = r.findings.back();
      before.unread.push_back({offset, next});
      before.end = next;
      offset = next;
      continue;
    }
    DiskFinding gap;
    gap.offset = offset;
    gap.end = next;
    gap.boundary = DiskFinding::kGap;
    gap.fault = tables.at(offset).fault;
    r.findings.push_back(gap);
    offset = next;
  }
  if (offset >= fileSize) r.end = offset;
  r.disks = static_cast<int32_t>(r.findings.size());
  return r;
}

}  // namespace d88
