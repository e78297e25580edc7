#include "track_index.h"

#include <algorithm>

#include "d88_reader.h"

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
    if (!SectorHeader::read(file, position, header) || header.sectorCount == 0) return {};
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
  dropListings();
}

void TrackIndex::dropListings() {
  if (++listingGeneration_ == 0) {
    if (tables_ != nullptr) {
      for (Track& t : tables_->tracks) t.generation = 0;
      for (Position& p : tables_->positions) p.generation = 0;
    }
    listingGeneration_ = 1;
  }
  used_ = 0;
  hashUsed_ = 0;
  positionsUsed_ = 0;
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
  Answer& answer = tables_->answers[mix(static_cast<uint64_t>(position) * 31 + id) % kAnswerSlots];
  if (answer.generation == generation_ && answer.position == position && answer.id == id) {
    return {answer.data, answer.size};
  }
  if (t == nullptr) t = &list(file, position);
  SectorLocation location = listed(*t, id);
  if (!location.found() && !t->complete) location = walkTrack(file, t->resumeAt, id, t->count);
  if (!t->complete || t->count > kShortTrack) answer = {generation_, id, position, location.data, location.size};
  return location;
}

// The first listed record of the track with the ID: looked up in the
// track's hash slots when it has them, else one record after the other.
SectorLocation TrackIndex::listed(const Track& t, uint32_t id) const {
  int32_t end = t.first + t.count;
  if (t.hashSize != 0) {
    // The hash gives the first record with the ID in the whole listing that
    // t shares, which may lie before t's own first record.
    const uint32_t* slots = &tables_->hash[static_cast<size_t>(t.hashFirst)];
    auto mask = static_cast<size_t>(t.hashSize - 1);
    size_t h = mix(id) & mask;
    while (slots[h] != 0 && tables_->entries[slots[h] - 1].id != id) h = (h + 1) & mask;
    auto first = static_cast<int32_t>(slots[h]) - 1;
    if (first < 0 || first >= end) return {};
    if (first >= t.first) return {tables_->entries[static_cast<size_t>(first)].data, tables_->entries[static_cast<size_t>(first)].size};
  }
  for (int32_t i = t.first; i < end; ++i) {
    const Entry& e = tables_->entries[static_cast<size_t>(i)];
    if (e.id == id) return {e.data, e.size};
  }
  return {};
}

// The listing of the track at position, or null when it has none.
const TrackIndex::Track* TrackIndex::listing(int64_t position) const {
  for (size_t slot = mix(static_cast<uint64_t>(position)) % kTrackSlots;; slot = (slot + 1) % kTrackSlots) {
    const Track& t = tables_->tracks[slot];
    if (t.generation != listingGeneration_) return nullptr;
    if (t.position == position) return &t;
  }
}

// Lists the track at position: the records that a walk over it compares,
// in walk order. Probing stays short while a quarter of the track slots
// stay free, and a new listing has room for at least half of all listed
// records.
const TrackIndex::Track& TrackIndex::list(ImageFile& file, int64_t position) {
  if (tracksListed_ >= kTrackSlots / 4 * 3 || used_ >= kEntries / 2) dropListings();
  size_t slot = mix(static_cast<uint64_t>(position)) % kTrackSlots;
  while (tables_->tracks[slot].generation == listingGeneration_) slot = (slot + 1) % kTrackSlots;
  Track& t = tables_->tracks[slot];
  t = {listingGeneration_, position, used_, 0, false, false, position, 0, 0};
  ++tracksListed_;
  if (share(t)) return t;

  listRecords(file, t);
  tables_->listings[static_cast<size_t>(ownListings_++)] = static_cast<int32_t>(slot);
  if (t.count > kShortTrack) {
    hash(t);
    addPositions(t);
  }
  return t;
}

void TrackIndex::listRecords(ImageFile& file, Track& t) {
  int32_t room = kEntries - used_;
  int64_t position = t.position;
  for (int64_t k = 0;; ++k) {
    if (t.count == room) break;
    SectorHeader header;
    if (!SectorHeader::read(file, position, header) || header.sectorCount == 0) {
      t.complete = true;
      break;
    }
    tables_->entries[static_cast<size_t>(used_++)] = {position + SectorHeader::kSize, idOf(header), header.dataSize,
                                                      header.sectorCount};
    ++t.count;
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) {
      t.complete = t.endedByCount = true;
      break;
    }
  }
  t.resumeAt = position;
}

// Records the file positions of a long listing's records, while at most
// half the position slots are taken.
void TrackIndex::addPositions(const Track& t) {
  for (int32_t i = t.first; i < t.first + t.count && positionsUsed_ < kPositionSlots / 2; ++i) {
    int64_t at = tables_->entries[static_cast<size_t>(i)].data - SectorHeader::kSize;
    size_t h = mix(static_cast<uint64_t>(at)) % kPositionSlots;
    for (;; h = (h + 1) % kPositionSlots) {
      Position& p = tables_->positions[h];
      if (p.generation != listingGeneration_) {
        p = {listingGeneration_, i};
        ++positionsUsed_;
        break;
      }
      // A record already known from another listing stays with that one.
      if (tables_->entries[static_cast<size_t>(p.entry)].data - SectorHeader::kSize == at) break;
    }
  }
}

// When t starts at a record of a long listing, the walk over t is the walk
// over the rest of that listing, except that it counts its records from 0:
// it ends at the first record whose own sector count it reaches, and it
// goes on past the listing's last record when that one ended the listing by
// its count. t then shares those entries instead of reading them again.
bool TrackIndex::share(Track& t) {
  size_t h = mix(static_cast<uint64_t>(t.position)) % kPositionSlots;
  int32_t entry = -1;
  for (;; h = (h + 1) % kPositionSlots) {
    const Position& p = tables_->positions[h];
    if (p.generation != listingGeneration_) return false;
    if (tables_->entries[static_cast<size_t>(p.entry)].data - SectorHeader::kSize == t.position) {
      entry = p.entry;
      break;
    }
  }
  // The listing holding the entry: the last one that begins at or before it.
  const int32_t* order = tables_->listings.data();
  const int32_t* at = std::upper_bound(order, order + ownListings_, entry, [this](int32_t e, int32_t slot) {
    return e < tables_->tracks[static_cast<size_t>(slot)].first;
  });
  const Track& base = tables_->tracks[static_cast<size_t>(*(at - 1))];

  int32_t end = base.first + base.count;
  t.first = entry;
  t.hashFirst = base.hashFirst;
  t.hashSize = base.hashSize;
  for (int32_t i = entry; i < end; ++i) {
    const Entry& e = tables_->entries[static_cast<size_t>(i)];
    if (i - entry == e.sectorCount - 1) {
      t.count = i - entry + 1;
      t.complete = t.endedByCount = true;
      t.resumeAt = e.data + e.size;
      return true;
    }
  }
  t.count = end - entry;
  t.complete = base.complete && !base.endedByCount;
  t.resumeAt = base.resumeAt;
  return true;
}

// Gives a long track hash slots that lead from each ID to its first record,
// at most half of them filled; a track finds none when too few are left.
void TrackIndex::hash(Track& t) {
  int32_t size = 1;
  while (size < 2 * t.count) size *= 2;
  if (size > kHashSlots - hashUsed_) return;
  t.hashFirst = hashUsed_;
  t.hashSize = size;
  hashUsed_ += size;
  uint32_t* slots = &tables_->hash[static_cast<size_t>(t.hashFirst)];
  std::fill_n(slots, size, 0u);
  auto mask = static_cast<size_t>(size - 1);
  for (int32_t i = t.first; i < t.first + t.count; ++i) {
    uint32_t id = tables_->entries[static_cast<size_t>(i)].id;
    size_t h = mix(id) & mask;
    while (slots[h] != 0 && tables_->entries[slots[h] - 1].id != id) h = (h + 1) & mask;
    if (slots[h] == 0) slots[h] = static_cast<uint32_t>(i + 1);  // a later record of an ID is never reached
  }
}

}  // namespace d88
