// Telling the disks of an image from the evidence their headers and tracks
// give, so that one damaged field costs a track or a boundary, not a disk.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <d88reader/d88_reader.h>

#include "d88/image_file.h"

namespace d88 {

// Where the walk over a track's records begins and ends in the file; begin
// 0 for a track not read.
struct TrackSpan {
  int64_t begin = 0;
  int64_t end = 0;
};
using TrackSpans = std::array<TrackSpan, kTrackCount>;

// How the tracks' records name their track: track index 2 × C + H (two
// sides), C (one side), or neither, as most of the entries that lead to a
// track show.
enum class Sides : uint8_t { kUnknown, kTwo, kOne };

// What one header's track table leads to, entry by entry.
struct TableReading {
  bool disk = false;   // the header begins a disk by the rule of DiskFinding
  HeaderFault fault;   // why it does not, or kDamagedTable when it does with damage
  uint32_t sizeField = 0;
  int32_t tableEnd = DiskHeader::kSize;  // 672 for a table of 160 tracks
  int64_t tracksEnd = 0;  // where the furthest walk over a track read ends
  TrackSpans spans{};     // of the tracks read, by track index; begin 0 for none
  // Where a track's walk met a record header that does not fit before the
  // records its first one counts; 0 for none.
  std::array<int64_t, kTrackCount> stops{};
  std::array<bool, kTrackCount> whole{};  // of the tracks read, those whose walk met every record
  // Of those, the ones of two records or more, the first as long as its
  // size code says: what a track of a real disk looks like.
  std::array<bool, kTrackCount> strong{};
  int32_t strongTracks = 0;
  Sides sides = Sides::kUnknown;
  // Entries past the header that lead to two records back to back whose C
  // and H name the entry's track (as 2 × C + H), whose R is 1 or more,
  // whose data is as long as the size code says and which count the same
  // two sectors or more: what a reader of the disk's sectors looks for.
  int32_t named = 0;
  std::vector<TrackDamage> damage;
  std::vector<DuplicateRecord> duplicates;  // on the tracks read
};

// Reads the header at base and the record each of its table entries leads
// to. Entries that the disk's boundary puts past it are not judged here.
TableReading readTable(ImageFile& file, int64_t base);

// Marks the table as beginning a disk: its fault is then the first damage
// of its table, or none.
void takeAsDisk(TableReading& t);

// The disks of the image, each where the evidence puts it; see Recognition.
Recognition recogniseImage(ImageFile& file);

}  // namespace d88
