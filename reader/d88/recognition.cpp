// The rule of Recognition for the disks of a file: where each one ends,
// where the next is found, and a disk rebuilt from its records when its
// header begins none. What one header's table leads to is
// table_reading.cpp's; the scan for records where they lie, record_scan.cpp.
#include "d88/recognition.h"

#include <algorithm>
#include <array>
#include <limits>

#include "d88/plain_table.h"
#include "d88/record_scan.h"
#include "d88/record_walk.h"

namespace d88 {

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

  // The records found by the scans of one recognition that may still be
  // kept (2 MB of positions), however many disks a crafted file holds.
  int64_t foundRoom = int64_t{1} << 18;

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

bool stopsAny(const TableReading& t) {
  return std::any_of(t.stops.begin(), t.stops.end(), [](int64_t s) { return s != 0; });
}

// Where the tracks read end that follow one another from the header's end.
int64_t contiguousEnd(const TableReading& t, int64_t base) {
  std::vector<std::pair<int64_t, int64_t>> spans = spansOf(t);
  ensureSorted(spans.begin(), spans.end());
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
  if (!f.damage.empty() || !f.unread.empty() || stopsAny(t)) salvage(tables.file(), t, f, base + t.tableEnd, f.end, tables.foundRoom);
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
  int32_t whole = salvage(file, t, f, base + t.tableEnd, limit, tables.foundRoom);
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

// The first header after from and before to that the chain of size fields
// leads to (from the start of the file, as the chain's reader finds its
// disks) and whose table a plain walk reads a file from; -1 for none.
int64_t plainChainDisk(ImageFile& file, int64_t from, int64_t to, int64_t& budget) {
  int64_t at = 0;
  for (int32_t disks = 0; disks < kMaxDisks && at < to && at <= std::numeric_limits<int32_t>::max(); ++disks) {
    std::array<uint8_t, 4> size{};
    if (file.size() - at < DiskHeader::kSize || file.readAt(at + 28, size.data(), 4) != 4) break;
    if (at > from && PlainTable(file, at, budget).readsFileWhole()) return at;
    if (le32(size.data()) == 0) break;
    at += le32(size.data());
  }
  return -1;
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
    // A header of the chain of size fields among the bytes skipped, whose
    // table a plain walk reads a file from, begins the next disk.
    if (int64_t plain = plainChainDisk(file, offset, next < 0 ? fileSize : next, plainBudget); plain > 0) next = plain;
    if (next < 0) {
      r.end = offset;
      r.stop = Recognition::kBadHeader;
      r.fault = tables.at(offset).fault;
      r.lostDisk = announcesLostDisk(file, offset, tables.at(offset));
      break;
    }
    // Fewer bytes than a header, between two disks: bytes of no disk, which
    // the disk before names.
    // So are the bytes after a disk's last track up to where its size field
    // says the disk ends, when the next disk begins there: the disk ends as
    // declared, and the bytes are its own that no record covers.
    if (!r.findings.empty() && r.findings.back().read()) {
      DiskFinding& before = r.findings.back();
      const bool declaredEnd = before.offset + int64_t{before.sizeField} == next;
      if (next - offset < DiskHeader::kSize || declaredEnd) {
        before.unread.push_back({offset, next});
        before.end = next;
        if (declaredEnd && before.boundary == DiskFinding::kByTracks) before.boundary = DiskFinding::kAsDeclared;
        offset = next;
        continue;
      }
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
