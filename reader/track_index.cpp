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
    }
    listingGeneration_ = 1;
  }
  used_ = 0;
  hashUsed_ = 0;
  tracksListed_ = 0;
}

SectorLocation TrackIndex::find(ImageFile& file, int64_t position, uint32_t id) {
  if (tables_ == nullptr) return walkTrack(file, position, id);
  const Track* t = listing(position);
  if (t != nullptr && t->complete) return listed(*t, id);

  // Answers on long tracks are kept: they outlive the listings dropped to
  // make room, and past a listing made in part each ID is walked for once.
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
  if (t.hashSize == 0) {
    for (int32_t i = t.first; i < t.first + t.count; ++i) {
      const Entry& e = tables_->entries[static_cast<size_t>(i)];
      if (e.id == id) return {e.data, e.size};
    }
    return {};
  }
  const uint32_t* slots = &tables_->hash[static_cast<size_t>(t.hashFirst)];
  auto mask = static_cast<size_t>(t.hashSize - 1);
  for (size_t h = mix(id) & mask; slots[h] != 0; h = (h + 1) & mask) {
    const Entry& e = tables_->entries[slots[h] - 1];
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

// Lists the records that a walk over the track at position compares, in
// walk order, while there is room. Probing stays short while a quarter of
// the track slots stay free, and a new listing has room for at least half
// of all listed records.
const TrackIndex::Track& TrackIndex::list(ImageFile& file, int64_t position) {
  if (tracksListed_ >= kTrackSlots / 4 * 3 || used_ >= kEntries / 2) dropListings();
  size_t slot = mix(static_cast<uint64_t>(position)) % kTrackSlots;
  while (tables_->tracks[slot].generation == listingGeneration_) slot = (slot + 1) % kTrackSlots;
  Track& t = tables_->tracks[slot];
  t = {listingGeneration_, position, used_, 0, false, position, 0, 0};
  ++tracksListed_;

  int32_t room = kEntries - used_;
  for (int64_t k = 0;; ++k) {
    if (t.count == room) {
      t.resumeAt = position;
      break;
    }
    SectorHeader header;
    if (!SectorHeader::read(file, position, header) || header.sectorCount == 0) {
      t.complete = true;
      break;
    }
    tables_->entries[static_cast<size_t>(used_++)] = {position + SectorHeader::kSize, idOf(header), header.dataSize};
    ++t.count;
    position += SectorHeader::kSize + header.dataSize;
    if (k == header.sectorCount - 1) {
      t.complete = true;
      break;
    }
  }
  if (t.count > kShortTrack) hash(t);
  return t;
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
