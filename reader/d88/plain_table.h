// The walk of a header's track table as the reader of the chain of size
// fields makes it, for recognition to ask whether it reads a file whole.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include <d88reader/d88_reader.h>

#include "d88/image_file.h"

namespace d88 {

// The table of the header at base walked as the reader of the chain of size
// fields walks it: a track from its entry (none for 0 or past the size
// field), record by record by each header's own sector count, the first
// record of a sector's ID being the one read. Each track is walked once,
// and all the walks of one recognition together over no more than budget
// records: past it, no more files are looked for (no real disk comes near).
class PlainTable {
 public:
  PlainTable(ImageFile& file, int64_t base, int64_t& budget);

  // Whether the walk reads the flat volume's directory (as far as it does)
  // and then all of one file's sectors.
  bool readsFileWhole();

 private:
  struct Data {
    int64_t at;
    int64_t length;  // as far as the file holds it
  };
  using Records = std::unordered_map<uint32_t, Data>;  // by C, H, R, N

  // Whether the walk reads `want` bytes of the sector, copied into out when
  // given.
  bool readSector(const SectorAddress& a, int32_t want, uint8_t* out);
  const Records& track(int32_t index);

  ImageFile& file_;
  int64_t base_;
  int64_t& budget_;
  bool ok_ = false;
  std::array<uint8_t, DiskHeader::kSize> raw_{};
  std::array<bool, kTrackCount> walked_{};
  std::array<Records, kTrackCount> records_;
};

}  // namespace d88
