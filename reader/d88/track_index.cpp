#include "d88/track_index.h"

#include <algorithm>

#include <d88reader/d88_reader.h>

#include "d88/sector_header.h"

namespace d88 {

namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

uint32_t idOf(const SectorHeader& h) { return packId(h.c, h.h, h.r, h.n); }

}  // namespace

SectorLocation walkTrack(ImageFile& file, int64_t position, uint32_t id, int64_t k) {
  for (;; ++k) {
    SectorHeader header;
    if (!readSectorHeader(file, position, header) || header.sectorCount == 0) return {};
    if (idOf(header) == id) return {position + SectorHeader::kSize, header.dataSize};
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) return {};
  }
}

TrackIndex::TrackIndex() : tables_(static_cast<Tables*>(std::calloc(1, sizeof(Tables)))) {}

void TrackIndex::clear() {
  // Slots of an older generation count as empty, so nothing is rewritten
  // here but once in four billion calls.
  if (++generation_ == 0) {
    if (tables_ != nullptr) {
      for (Answer& a : tables_->answers) a.generation = 0;
    }
    generation_ = 1;
  }
  answersKept_ = false;
  dropListings();
}

void TrackIndex::dropListings() {
  if (++listingGeneration_ == 0) {
    if (tables_ != nullptr) {
      for (TrackSlot& slot : tables_->trackSlots) slot.generation = 0;
      for (Position& p : tables_->positions) p.generation = 0;
    }
    listingGeneration_ = 1;
  }
  used_ = 0;
  hashUsed_ = 0;
  positionsUsed_ = 0;
  positionsFrom_ = 0;
  ownListings_ = 0;
  tracksListed_ = 0;
}

SectorLocation TrackIndex::find(ImageFile& file, int64_t position, uint32_t id) {
  if (tables_ == nullptr) return walkTrack(file, position, id);
  const Track* t = listing(position);
  if (t != nullptr && t->complete && t->count <= kShortTrack) return listed(*t, id);

  // Answers on long tracks are kept: they outlive the listings dropped to
  // make room, so a long track is not listed again for an ID asked before,
  // and past a listing made in part each ID is walked for once.
  // Well-formed images keep none, and never touch the table.
  Answer& answer = tables_->answers[mix(static_cast<uint64_t>(position) * 31 + id) % kAnswerSlots];
  if (answersKept_ && answer.generation == generation_ && answer.position == position && answer.id == id) {
    return {answer.data, answer.size};
  }
  if (t == nullptr) t = &list(file, position);
  SectorLocation location = listed(*t, id);
  if (!location.found() && !t->complete) location = walkTrack(file, t->resumeAt, id, t->count);
  if (!t->complete || t->count > kShortTrack) {
    answer = {generation_, id, position, location.data, location.size};
    answersKept_ = true;
  }
  return location;
}

// The first record with the ID in runs from .. to - 1, whose records are
// taken from the header at at on: looked up in the hash slots when there
// are any, else one run after the other.
inline SectorLocation TrackIndex::search(int32_t from, int32_t to, int64_t at, int32_t hashFirst, int32_t hashSize,
                                  uint32_t id) const {
  const Run* runs = tables_->runs.data();
  // Every record of a run has the run's ID, so a run that holds the first
  // record is found at that record.
  auto first = [&](int32_t r) -> SectorLocation {
    return {std::max(runs[r].start, at) + SectorHeader::kSize, runs[r].size};
  };
  if (hashSize != 0) {
    // The hash gives the first run with the ID in the whole listing that
    // the slots belong to, which may lie before from.
    const uint32_t* slots = &tables_->hash[static_cast<size_t>(hashFirst)];
    auto mask = static_cast<size_t>(hashSize - 1);
    size_t h = mix(id) & mask;
    while (slots[h] != 0 && runs[slots[h] - 1].id != id) h = (h + 1) & mask;
    auto run = static_cast<int32_t>(slots[h]) - 1;
    if (run < 0 || run >= to) return {};
    if (run >= from) return first(run);
  }
  for (int32_t r = from; r < to; ++r) {
    if (runs[r].id == id) return first(r);
  }
  return {};
}

// The first listed record of the track with the ID: in its own runs, then
// in those of the listing it joined.
SectorLocation TrackIndex::listed(const Track& t, uint32_t id) const {
  SectorLocation own = search(t.first, t.ownEnd, t.position, t.hashFirst, t.hashSize, id);
  if (own.found() || !t.joined()) return own;
  return search(t.joinRun, t.end, t.joinAt, t.joinHashFirst, t.joinHashSize, id);
}

// The listing of the track at position, or null when it has none.
const TrackIndex::Track* TrackIndex::listing(int64_t position) const {
  for (size_t slot = mix(static_cast<uint64_t>(position)) % kTrackSlots;; slot = (slot + 1) % kTrackSlots) {
    const TrackSlot& s = tables_->trackSlots[slot];
    if (s.generation != listingGeneration_) return nullptr;
    const Track& t = tables_->tracks[static_cast<size_t>(s.track)];
    if (t.position == position) return &t;
  }
}

// Lists the track at position: the records that a walk over it compares,
// in walk order. Probing stays short while a quarter of the track slots
// stay free. Room is made only for a track listed of its own that ran out
// of it, as dropping first would drop what it shares or joins; after a
// drop it has room for all runs.
const TrackIndex::Track& TrackIndex::list(ImageFile& file, int64_t position) {
  if (tracksListed_ >= kTrackSlots / 4 * 3) dropListings();
  Track& t = newTrack(position);
  if (share(t)) return t;
  // A listing needs a run of its own and one for the mark of its end.
  bool crowded = used_ >= kRuns / 2;
  if (used_ >= kRuns - 1 || (listRecords(file, t) && crowded)) {
    dropListings();
    Track& fresh = newTrack(position);
    listRecords(file, fresh);
    return finish(fresh);
  }
  return finish(t);
}

// A track slot for position, with nothing listed yet.
TrackIndex::Track& TrackIndex::newTrack(int64_t position) {
  size_t slot = mix(static_cast<uint64_t>(position)) % kTrackSlots;
  while (tables_->trackSlots[slot].generation == listingGeneration_) slot = (slot + 1) % kTrackSlots;
  int32_t index = tracksListed_++;
  tables_->trackSlots[slot] = {listingGeneration_, index};
  Track& t = tables_->tracks[static_cast<size_t>(index)];
  t = Track{};
  t.position = t.resumeAt = position;
  t.first = t.ownEnd = t.joinRun = t.end = used_;
  return t;
}

// Makes the track's own runs a listing that others can share, unless it
// joined one, and hashes them when the track is long.
const TrackIndex::Track& TrackIndex::finish(Track& t) {
  if (!t.joined()) tables_->listings[static_cast<size_t>(ownListings_++)] = static_cast<int32_t>(&t - tables_->tracks.data());
  if (t.joined() ? t.ownEnd - t.first > kShortTrack : t.count > kShortTrack) hash(t);
  return t;
}

// Lists the track's own records until the walk ends, the room does, or it
// reaches a record that a long listing holds, which it then joins. Returns
// whether the room ran out.
bool TrackIndex::listRecords(ImageFile& file, Track& t) {
  // Kept in locals: the stores into the tables could otherwise alias them.
  Run* runs = tables_->runs.data();
  int32_t used = used_;
  const int32_t last = kRuns - 1;  // one slot stays for the run that marks the end
  const bool probe = positionsUsed_ > 0;
  Run open{};                      // the run of the record before
  int64_t position = t.position;
  int64_t k = 0;
  int32_t held = -1;
  bool full = false;
  for (;; ++k) {
    // share found no listing holding the first record.
    if (probe && k > 0 && (held = heldBy(position)) >= 0) break;
    SectorHeader header;
    if (!readSectorHeader(file, position, header) || header.sectorCount == 0) {
      t.complete = true;
      break;
    }
    uint32_t id = idOf(header);
    if (used == t.first || id != open.id || header.dataSize != open.size || header.sectorCount != open.sectorCount) {
      if (used == last) {
        full = true;
        break;
      }
      open = {position, id, header.dataSize, header.sectorCount};
      runs[used++] = open;
    }
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) {
      t.complete = t.endedByCount = true;
      ++k;
      break;
    }
  }
  t.count = k;
  t.resumeAt = position;
  t.ownEnd = t.joinRun = t.end = used;
  runs[used++] = {position, 0, 0, 0};
  used_ = used;
  if (held >= 0) join(t, held, position, k);
  return full;
}

// Whether a record of the run has its header at position. The run after it
// is always there: another run or the mark of the listing's end.
bool TrackIndex::holds(int32_t run, int64_t position) const {
  const Run& r = tables_->runs[static_cast<size_t>(run)];
  return position >= r.start && position < tables_->runs[static_cast<size_t>(run) + 1].start &&
         (position - r.start) % r.stride() == 0;
}

// Records the file positions of a long listing's records: of every one
// while there is room, else of every m-th, spread over the whole listing,
// so that a track starting between two of them lists at most m records of
// its own before it joins. A listing takes at most half the slots left,
// and half of all slots stay free.
void TrackIndex::addPositions(const Track& t) {
  int64_t room = (kPositionSlots / 2 - positionsUsed_) / 2;
  if (room == 0) return;
  int64_t m = 1 + (t.count - 1) / room;
  int64_t i = 0;
  for (int32_t r = t.first; r < t.ownEnd; ++r) {
    const Run& run = tables_->runs[static_cast<size_t>(r)];
    int64_t next = tables_->runs[static_cast<size_t>(r) + 1].start;
    for (int64_t at = run.start; at < next; at += run.stride()) {
      if (i++ % m != 0) continue;
      for (size_t h = mix(static_cast<uint64_t>(at)) % kPositionSlots;; h = (h + 1) % kPositionSlots) {
        Position& p = tables_->positions[h];
        if (p.generation != listingGeneration_) {
          p = {listingGeneration_, r};
          ++positionsUsed_;
          break;
        }
        // A record already known from another run stays with that one.
        if (holds(p.run, at)) break;
      }
    }
  }
}

// The run of a long listing holding a record whose header is at position,
// or -1 when the position slots know of none.
int32_t TrackIndex::heldBy(int64_t position) const {
  for (size_t h = mix(static_cast<uint64_t>(position)) % kPositionSlots;; h = (h + 1) % kPositionSlots) {
    const Position& p = tables_->positions[h];
    if (p.generation != listingGeneration_) return -1;
    if (holds(p.run, position)) return p.run;
  }
}

// When t starts at a record of a long listing, the walk over t is the walk
// over the rest of that listing, except that it counts its records from 0.
// t then shares those runs instead of reading them again.
bool TrackIndex::share(Track& t) {
  // The records of long listings are found by position only from the second
  // track listed on: one long track alone never fills the position slots.
  for (; positionsFrom_ < ownListings_; ++positionsFrom_) {
    const Track& own = tables_->tracks[static_cast<size_t>(tables_->listings[static_cast<size_t>(positionsFrom_)])];
    if (own.count > kShortTrack) addPositions(own);
  }
  if (positionsUsed_ == 0) return false;
  int32_t first = heldBy(t.position);
  if (first < 0) return false;
  join(t, first, t.position, 0);
  return true;
}

// Continues t, whose walk counts k records before the header at at, with
// the records of the listing whose run holds that header: t's walk ends at
// the first of them whose own sector count its number reaches, and it goes
// on past the listing's last record when that one ended the listing by its
// count, or when the listing was made in part.
void TrackIndex::join(Track& t, int32_t run, int64_t at, int64_t k) {
  // The listing holding the run: the last one that begins at or before it.
  const int32_t* order = tables_->listings.data();
  const int32_t* found = std::upper_bound(order, order + ownListings_, run, [this](int32_t r, int32_t track) {
    return r < tables_->tracks[static_cast<size_t>(track)].first;
  });
  const Track& base = tables_->tracks[static_cast<size_t>(found[-1])];

  t.joinRun = run;
  t.joinAt = at;
  t.end = base.ownEnd;
  t.joinHashFirst = base.hashFirst;
  t.joinHashSize = base.hashSize;
  // Within a run of sector count c only the record that t numbers c - 1
  // can end the walk.
  for (int32_t r = run; r < base.ownEnd; ++r) {
    const Run& records = tables_->runs[static_cast<size_t>(r)];
    int64_t from = std::max(records.start, at);
    int64_t n = (tables_->runs[static_cast<size_t>(r) + 1].start - from) / records.stride();
    int64_t last = records.sectorCount - 1;
    if (last >= k && last < k + n) {
      t.end = r + 1;
      t.count = last + 1;
      t.complete = t.endedByCount = true;
      t.resumeAt = from + (last - k + 1) * records.stride();
      return;
    }
    k += n;
  }
  t.count = k;
  t.complete = base.complete && !base.endedByCount;
  t.resumeAt = base.resumeAt;
}

// Gives a long track hash slots that lead from each ID to its first run, at
// most half of them filled; a track finds none when too few are left. A
// track has no more IDs than changes of ID from run to run, and a crafted
// track is often a single run.
void TrackIndex::hash(Track& t) {
  const Run* runs = tables_->runs.data();
  int32_t ids = 1;
  for (int32_t r = t.first + 1; r < t.ownEnd; ++r) ids += runs[r].id != runs[r - 1].id;
  int32_t size = 1;
  while (size < 2 * ids) size *= 2;
  if (size > kHashSlots - hashUsed_) return;
  t.hashFirst = hashUsed_;
  t.hashSize = size;
  hashUsed_ += size;
  uint32_t* slots = &tables_->hash[static_cast<size_t>(t.hashFirst)];
  std::fill_n(slots, size, 0u);
  auto mask = static_cast<size_t>(size - 1);
  for (int32_t r = t.first; r < t.ownEnd; ++r) {
    uint32_t id = runs[r].id;
    if (r > t.first && id == runs[r - 1].id) continue;
    size_t h = mix(id) & mask;
    while (slots[h] != 0 && runs[slots[h] - 1].id != id) h = (h + 1) & mask;
    if (slots[h] == 0) slots[h] = static_cast<uint32_t>(r + 1);  // a later run of an ID is never reached
  }
}

}  // namespace d88
