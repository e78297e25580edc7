// The rule of HeaderFault for one header, and the rule of Recognition for
// the disks of a file: where each one ends, and where the next is found.
#include "d88/recognition.h"

#include <algorithm>
#include <limits>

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
bool fitsTogether(ImageFile& file, int64_t at, const SectorHeader& h) {
  if (h.sectorCount == 0 || h.n > 7) return false;
  if (h.dataSize <= (128u << h.n)) return true;
  SectorHeader next;
  return h.sectorCount > 1 && h.dataSize <= (128u << 7) &&
         readSectorHeader(file, at + SectorHeader::kSize + h.dataSize, next) && next.sectorCount == h.sectorCount;
}

// Where the walk over the track from position ends, as the reader walks it:
// by each header's own sector count, at a count of 0, or at the file's end.
int64_t walkEnd(ImageFile& file, int64_t position) {
  for (int32_t k = 0; k < kMaxWalk; ++k) {
    SectorHeader h;
    if (!readSectorHeader(file, position, h) || h.sectorCount == 0) break;
    position += SectorHeader::kSize + h.dataSize;
    if (k == h.sectorCount - 1) break;
  }
  return std::min(position, file.size());
}

// Whether the walk over the track from position, as walkEnd walks it,
// meets the end of the file before its last record ends.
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

// Whether the walk over the track from position meets as many records as
// its first one counts, each fitting together and counting as many, or as
// many of them as the file holds when it ends among them.
bool wholeTrack(ImageFile& file, int64_t position) {
  SectorHeader first;
  if (!readSectorHeader(file, position, first) || first.sectorCount > kMaxWalk) return false;
  for (int32_t k = 0; k < first.sectorCount && position < file.size(); ++k) {
    SectorHeader h;
    if (!readSectorHeader(file, position, h)) return true;  // cut short by the end of the file
    if (h.sectorCount != first.sectorCount || !fitsTogether(file, position, h)) return false;
    position += SectorHeader::kSize + h.dataSize;
  }
  return true;
}

// Whether one of the first few tracks read, in the order of their offsets,
// is whole.
bool anyWholeTrack(ImageFile& file, const TrackSpans& spans) {
  constexpr int kLooked = 4;
  std::array<int64_t, kTrackCount> begins{};
  size_t n = 0;
  for (const TrackSpan& s : spans) {
    if (s.begin != 0) begins[n++] = s.begin;
  }
  std::sort(begins.begin(), begins.begin() + static_cast<ptrdiff_t>(n));
  for (size_t i = 0; i < std::min<size_t>(n, kLooked); ++i) {
    if (wholeTrack(file, begins[i])) return true;
  }
  return false;
}

struct Candidate {
  int32_t track;
  int64_t begin;
  int64_t predicted;  // where the walk ends when every record is like the first
};

// Which of the candidates, in table order, form the longest run of
// ascending offsets: the order every writer lays tracks out in.
std::array<bool, kTrackCount> ascending(const Candidate* c, int32_t n) {
  std::array<bool, kTrackCount> in{};
  bool sorted = true;
  for (int32_t i = 1; i < n && sorted; ++i) sorted = c[i - 1].begin < c[i].begin;
  if (sorted) {
    std::fill_n(in.begin(), n, true);
    return in;
  }
  std::array<int32_t, kTrackCount> tails{}, parent{};
  int32_t length = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t lo = 0, hi = length;
    while (lo < hi) {
      int32_t mid = (lo + hi) / 2;
      if (c[tails[static_cast<size_t>(mid)]].begin < c[i].begin) lo = mid + 1;
      else hi = mid;
    }
    parent[static_cast<size_t>(i)] = lo > 0 ? tails[static_cast<size_t>(lo - 1)] : -1;
    tails[static_cast<size_t>(lo)] = i;
    length = std::max(length, lo + 1);
  }
  for (int32_t i = length > 0 ? tails[static_cast<size_t>(length - 1)] : -1; i >= 0; i = parent[static_cast<size_t>(i)]) {
    in[static_cast<size_t>(i)] = true;
  }
  return in;
}

// Reads the candidates' walks: those in ascending order first, then the
// others where they begin inside none of those. A walk of the first kind
// may run on into the next track (a record lost from its track does that):
// the next entry is not to blame.
//
// A track whose first record, times its sector count, ends where the next
// track in that order begins is taken to end there unwalked: so a sound
// image costs one header read a track.
void readSpans(ImageFile& file, const Candidate* c, int32_t n, TableReading& t) {
  std::array<bool, kTrackCount> in = ascending(c, n);
  int32_t previous = -1;
  auto close = [&](int64_t nextBegin) {
    if (previous < 0) return;
    const Candidate& p = c[previous];
    int64_t end = p.predicted == nextBegin ? std::min(p.predicted, file.size()) : walkEnd(file, p.begin);
    t.spans[static_cast<size_t>(p.track)] = {p.begin, end};
  };
  for (int32_t i = 0; i < n; ++i) {
    if (!in[static_cast<size_t>(i)]) continue;
    close(c[i].begin);
    previous = i;
  }
  close(-1);
  for (int32_t i = 0; i < n; ++i) {
    if (in[static_cast<size_t>(i)]) continue;
    bool inside = std::any_of(t.spans.begin(), t.spans.end(), [&](const TrackSpan& s) {
      return s.begin != 0 && c[i].begin >= s.begin && c[i].begin < s.end;
    });
    if (inside) {
      t.damage.push_back({c[i].track, TrackDamage::kInsideTrack, 0});
    } else {
      t.spans[static_cast<size_t>(c[i].track)] = {c[i].begin, walkEnd(file, c[i].begin)};
    }
  }
}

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
    if (v < static_cast<uint32_t>(t.tableEnd)) {
      t.damage.push_back({i, TrackDamage::kIntoHeader, v});
      ++f.intoHeader;
    } else if (at + SectorHeader::kSize > file.size() || !readSectorHeader(file, at, h)) {
      t.damage.push_back({i, TrackDamage::kPastFile, v});
      ++f.pastFile;
    } else if (!fitsTogether(file, at, h)) {
      t.damage.push_back({i, TrackDamage::kNoRecord, v});
      ++f.noRecord;
    } else {
      candidates[static_cast<size_t>(n++)] = {i, at, at + int64_t{h.sectorCount} * (SectorHeader::kSize + h.dataSize)};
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
    t.disk = size >= static_cast<uint32_t>(DiskHeader::kSize);
    if (!t.disk) f = {HeaderFault::kSize, size, 0};
  } else if (f.tracks <= f.intoHeader + f.noRecord) {
    f.kind = HeaderFault::kNoTrack;
  } else if (!recordAt(file, base + t.tableEnd)) {
    f.kind = HeaderFault::kNothingAtHeaderEnd;
    f.value = t.tableEnd;
  } else if (!anyWholeTrack(file, t.spans)) {
    f.kind = HeaderFault::kNoWholeTrack;
  } else {
    t.disk = true;
  }
  if (t.disk) {
    HeaderFault counts = f;
    f = {};
    if (!t.damage.empty()) {
      f = counts;
      f.kind = HeaderFault::kDamagedTable;
      f.track = t.damage.front().track;
      f.value = t.damage.front().value;
    }
  }
  return t;
}

namespace {

bool leadsNowhereElse(const TableReading& t) {
  return std::all_of(t.damage.begin(), t.damage.end(),
                     [](const TrackDamage& d) { return d.kind == TrackDamage::kPastFile; });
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

  // The first offset from `from` on where a header begins a disk whose
  // entries all lead to a track or past the end of the file; -1 when there
  // is none. A header a few bytes off a true one reads that one's records
  // a few bytes off, and some of them fit together by chance: it is told
  // by the others. Only a table whose size field is a header's or more and
  // whose track 0 or 1 lies where the header ends is read whole, and no
  // more than kMaxCandidates of them in one recognition, so that bytes
  // crafted to look like such tables cost a bounded time.
  int64_t findDisk(int64_t from) {
    const int64_t last = std::min<int64_t>(file_.size() - DiskHeader::kSize, std::numeric_limits<int32_t>::max());
    constexpr int64_t kChunk = 1 << 16;
    constexpr int64_t kLook = 40;
    std::vector<uint8_t> chunk(kChunk + kLook);
    for (int64_t start = from; start <= last; start += kChunk) {
      int64_t got = file_.readAt(start, chunk.data(), kChunk + kLook);
      for (int64_t i = 0; i < kChunk && start + i <= last && i + kLook <= got; ++i) {
        uint32_t a = le32(&chunk[static_cast<size_t>(i + 32)]), b = le32(&chunk[static_cast<size_t>(i + 36)]);
        bool likely = (a == DiskHeader::kSize || a == kShortTable || b == DiskHeader::kSize || b == kShortTable) &&
                      le32(&chunk[static_cast<size_t>(i + 28)]) >= static_cast<uint32_t>(DiskHeader::kSize);
        if (!likely) continue;
        if (++candidates_ > kMaxCandidates) return -1;
        if (beginsDisk(start + i) && leadsNowhereElse(at(start + i))) return start + i;
      }
    }
    return -1;
  }

 private:
  static constexpr int32_t kMaxCandidates = 1024;

  ImageFile& file_;
  int32_t candidates_ = 0;
  int64_t base_ = -1;
  TableReading last_;
};

// The stretches past the header, up to the disk's end, that no walk covers.
void findUnread(const TableReading& t, DiskFinding& f) {
  std::vector<TrackSpan> spans;
  for (const TrackSpan& s : t.spans) {
    if (s.begin != 0) spans.push_back(s);
  }
  std::sort(spans.begin(), spans.end(), [](const TrackSpan& a, const TrackSpan& b) { return a.begin < b.begin; });
  int64_t cursor = f.offset + t.tableEnd;
  for (const TrackSpan& s : spans) {
    if (s.begin > cursor && cursor < f.end) f.unread.push_back({cursor, std::min(s.begin, f.end)});
    cursor = std::max(cursor, s.end);
  }
  if (cursor < f.end) f.unread.push_back({cursor, f.end});
}

// Where the disk at base ends: where its size field says when the header
// there begins a disk (or the file ends there), tracks at or past it being
// damage; sooner, where its tracks end, when a disk begins there. Where its
// tracks end when the size field leads nowhere.
DiskFinding bound(Tables& tables, int64_t base, TableReading t, int64_t fileSize) {
  DiskFinding f;
  f.offset = base;
  f.sizeField = t.sizeField;
  int64_t declared = base + t.sizeField;
  bool trusted = t.sizeField >= static_cast<uint32_t>(DiskHeader::kSize) && declared <= fileSize &&
                 (declared == fileSize || tables.beginsDisk(declared));
  if (trusted) {
    t.tracksEnd = base + t.tableEnd;
    for (int32_t track = 0; track < kTrackCount; ++track) {
      TrackSpan& s = t.spans[static_cast<size_t>(track)];
      if (s.begin == 0) continue;
      if (s.begin >= declared) {
        t.damage.push_back({track, TrackDamage::kPastDisk, static_cast<uint32_t>(s.begin - base)});
        s = {};
      } else {
        t.tracksEnd = std::max(t.tracksEnd, s.end);
      }
    }
    std::sort(t.damage.begin(), t.damage.end(), [](const TrackDamage& a, const TrackDamage& b) { return a.track < b.track; });
    f.end = declared;
    if (t.tracksEnd < declared && tables.beginsDisk(t.tracksEnd)) {
      f.end = t.tracksEnd;
      f.boundary = DiskFinding::kByTracks;
    }
  } else {
    f.end = t.tracksEnd;
    if (declared > fileSize && t.tracksEnd == fileSize) {
      f.boundary = DiskFinding::kCutShort;
    } else if (declared != t.tracksEnd) {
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
  f.damage = std::move(t.damage);
  findUnread(t, f);
  return f;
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

}  // namespace

Recognition recogniseImage(ImageFile& file) {
  Recognition r;
  Tables tables(file);
  const int64_t fileSize = file.size();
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
    if (t.disk) {
      r.findings.push_back(bound(tables, offset, t, fileSize));
      offset = r.findings.back().end;
      continue;
    }
    // The first header decides whether the file is an image at all; past a
    // disk, one that begins none is skipped up to the next that does.
    HeaderFault fault = t.fault;
    int64_t next = r.findings.empty() ? -1 : tables.findDisk(offset + 1);
    if (next < 0) {
      r.end = offset;
      r.stop = Recognition::kBadHeader;
      r.fault = fault;
      break;
    }
    DiskFinding gap;
    gap.offset = offset;
    gap.end = next;
    gap.boundary = DiskFinding::kGap;
    gap.fault = fault;
    r.findings.push_back(gap);
    offset = next;
  }
  if (offset >= fileSize) r.end = offset;
  r.disks = static_cast<int32_t>(r.findings.size());
  return r;
}

}  // namespace d88
