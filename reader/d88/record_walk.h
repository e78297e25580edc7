// The walk over a track's records that recognition makes: whether a record
// header fits together, the walk by the rule of a whole track (and the IDs
// it meets twice), and the track a record's C and H name.
#pragma once

#include <cstdint>
#include <vector>

#include <d88reader/d88_reader.h>

#include "d88/image_file.h"
#include "d88/recognition.h"
#include "d88/sector_header.h"

namespace d88 {

constexpr int32_t kShortTable = 672;  // where a table of 160 tracks ends
constexpr int32_t kMaxWalk = 256;     // records walked over one track

inline uint32_t le32(const uint8_t* p) {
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

// Whether the 16 bytes at p could be a record header: the cheap part of
// fitsTogether, read from a buffer.
inline bool mayBeRecord(const uint8_t* p) {
  uint16_t count = static_cast<uint16_t>(p[4] | p[5] << 8);
  uint16_t size = static_cast<uint16_t>(p[14] | p[15] << 8);
  return count != 0 && p[3] <= 7 && size <= (128u << 7);
}

// The track index the records of a C and H belong to; -1 for none.
inline int32_t trackOf(Sides sides, uint8_t c, uint8_t h) {
  switch (sides) {
    case Sides::kOne: return c < kTrackCount ? c : -1;
    case Sides::kTwo:
    case Sides::kUnknown: return h <= 1 && 2 * c + h < kTrackCount ? 2 * c + h : -1;
  }
  return -1;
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

// The walk from begin, up to limit. With keep, the records met are kept;
// with duplicates, each ID met twice is named there once, as of track.
Walk fitWalk(ImageFile& file, int64_t begin, int64_t limit, bool sameSide, bool keep, int32_t track,
             std::vector<DuplicateRecord>* duplicates);

// Whether the walk over the track from position, as the reader walks it
// (by each header's own sector count), meets the end of the file before
// its last record ends.
bool walkCut(ImageFile& file, int64_t position);

// Whether a record header that fits together lies at position.
bool recordAt(ImageFile& file, int64_t position);

}  // namespace d88
