// Finding a sector's record in a track, with the walk's work kept for reuse.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "d88/image_file.h"

namespace d88 {

// Where a track walk found a sector's data; data < 0 when it found none.
struct SectorLocation {
  int64_t data = -1;
  uint16_t size = 0;

  bool found() const { return data >= 0; }
  friend bool operator==(const SectorLocation&, const SectorLocation&) = default;
};

// C, H, R and N as one value, C in the low byte.
inline uint32_t packId(uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
  return uint32_t{c} | uint32_t{h} << 8 | uint32_t{r} << 16 | uint32_t{n} << 24;
}

// The walk over the records of a track whose first record is at position,
// from record number k on: the first record whose ID matches, unless a
// header with a sector count of 0 comes first, a header cannot be read, or
// a record is number sectorCount - 1 of its own header's count. Each step
// moves on by at least 16 bytes, so the end of the image ends every walk.
SectorLocation walkTrack(ImageFile& file, int64_t position, uint32_t id, int64_t k = 0);

// Gives the same answers as walkTrack, without repeating its work: a track's
// records are listed once, on its first lookup, and the answers that a
// listing cannot give at once are kept. A listing holds runs: records that
// follow one another with the same ID, data size and sector count are kept
// as one, so a crafted track of one record repeated costs a few runs
// whatever its length. A track that starts at a record of a long track
// listed already shares that listing's runs, and a track whose own records
// run into such a record lists only the records before it and joins that
// listing there. All storage is fixed when the object is made. When most of
// the track slots are taken every listing is dropped; when a track must be
// listed of its own and half the room for runs was taken before it, the
// listings are dropped and it is listed afresh; a track with more runs than
// the room left is listed in part and walked on from there; an answer that
// finds its slot taken pushes the older one out.
class TrackIndex {
 public:
  TrackIndex();

  // Forgets everything: to be called whenever another file is opened.
  void clear();

  SectorLocation find(ImageFile& file, int64_t position, uint32_t id);

 private:
  // An image of 4 MB holds at most 2^18 records, so one track of such an
  // image can always be listed whole.
  static constexpr int kRuns = 1 << 18;       // runs listed, in all tracks
  static constexpr int kHashSlots = 1 << 19;   // first runs of the IDs of long tracks
  static constexpr int kTrackSlots = 1 << 13;  // tracks listed
  static constexpr int kAnswerSlots = 1 << 16; // answers kept, for tracks not listed whole
  static constexpr int kPositionSlots = 1 << 16;  // records of long tracks, by file position
  static constexpr int kShortTrack = 64;       // records of a track scanned one by one

  // Records of one ID, data size and sector count, back to back from the
  // header at start up to the next run's start. A listing's runs end with
  // one more that only marks where its last run ends.
  struct Run {
    int64_t start;
    uint32_t id;
    uint16_t size;
    uint16_t sectorCount;

    int64_t stride() const { return 16 + int64_t{size}; }
  };
  // All-zero bytes are a valid, empty state of every table: slots of
  // generation 0 are never in use.
  struct Track {
    int64_t position;
    int32_t first;        // runs first .. ownEnd - 1 hold the track's own records
    int32_t ownEnd;
    int32_t joinRun;      // then runs joinRun .. end - 1 of another listing, from
    int32_t end;          // the header at joinAt on; none when joinRun == end
    int64_t joinAt;
    int64_t count;        // records listed, from position on
    bool complete;        // the listing reached the end of the walk
    bool endedByCount;    // its last record was the last by its own sector count
    int64_t resumeAt;     // the header after the last record listed
    int32_t hashFirst;    // for a long track, hash slots hashFirst ..
    int32_t hashSize;     // hashFirst + hashSize - 1 for its own runs; none when 0
    int32_t joinHashFirst;  // those of the listing joined
    int32_t joinHashSize;

    bool joined() const { return joinRun < end; }
  };
  struct Answer {
    uint32_t generation;
    uint32_t id;
    int64_t position;
    int64_t data;
    uint16_t size;
  };
  struct TrackSlot {
    uint32_t generation;  // in use when this equals listingGeneration_
    int32_t track;        // the track listed there
  };
  struct Position {
    uint32_t generation;  // in use when this equals listingGeneration_
    int32_t run;          // a run holding a record whose header is there
  };
  struct Tables {
    std::array<Run, kRuns> runs;
    std::array<Position, kPositionSlots> positions;
    std::array<TrackSlot, kTrackSlots> trackSlots;  // the tracks by position
    std::array<Track, kTrackSlots> tracks;          // in the order listed, so a few pages hold them
    std::array<int32_t, kTrackSlots> listings;      // the tracks with runs of their own, by first
    std::array<Answer, kAnswerSlots> answers;
    std::array<uint32_t, kHashSlots> hash;  // run index + 1; 0 for none
  };

  const Track* listing(int64_t position) const;
  const Track& list(ImageFile& file, int64_t position);
  Track& newTrack(int64_t position);
  const Track& finish(Track& t);
  bool share(Track& t);
  bool listRecords(ImageFile& file, Track& t);
  void join(Track& t, int32_t run, int64_t at, int64_t k);
  void addPositions(const Track& t);
  int32_t heldBy(int64_t position) const;
  bool holds(int32_t run, int64_t position) const;
  void dropListings();
  void hash(Track& track);
  SectorLocation listed(const Track& t, uint32_t id) const;
  SectorLocation search(int32_t from, int32_t to, int64_t at, int32_t hashFirst, int32_t hashSize,
                        uint32_t id) const;

  struct Free {
    void operator()(Tables* t) const { std::free(t); }
  };
  // Zeroed by the allocator, which for tables this large takes pages that
  // the system zeroes as they are first touched: the parts a run never uses
  // cost nothing. Null when the memory could not be had; every lookup then
  // walks the track.
  std::unique_ptr<Tables, Free> tables_;
  uint32_t generation_ = 1;          // of the answers
  bool answersKept_ = false;         // of this generation
  uint32_t listingGeneration_ = 1;   // of the tracks listed
  int32_t used_ = 0;          // runs in use
  int32_t hashUsed_ = 0;      // hash slots in use
  int32_t positionsUsed_ = 0;
  int32_t ownListings_ = 0;   // tracks with runs of their own
  int32_t positionsFrom_ = 0; // the first of them whose records are not in positions yet
  int32_t tracksListed_ = 0;
};

}  // namespace d88
