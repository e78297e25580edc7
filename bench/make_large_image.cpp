// Writes a large well-formed image of which a run of the command reads every
// page, for measuring what stays resident (bench/rss.sh).
//
//   make_large_image IMAGE [MIB]
//
// 64 disks, MIB MiB in all (default 2048, at most 2048 so that every disk
// starts within the signed 32-bit offsets). Each disk holds 128 files of 1 to
// 6,144 bytes back to back from logical sector 7, and every track has after
// its five sectors records of no data, with an ID no lookup asks for, up to
// the disk's share of the size. Each record's sector count is the track's
// record count, so the first lookup on a track lists all its records: the
// run reads every header, and so every page of the image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "full_volume.h"

using d88test::Bytes;
using d88test::Record;
using d88test::Volume;

namespace {

constexpr int kDisks = 64;
constexpr int kTracks = 164;
constexpr int64_t kSoundDisk = 688 + int64_t{kTracks} * 5 * (16 + Volume::kSectorSize);

Bytes paddedDisk(int d, int64_t diskBytes) {
  Volume volume = fullVolume(d, 'L');
  char diskName[24];
  std::snprintf(diskName, sizeof diskName, "LARGE %02d", d);
  d88test::Disk disk = volume.disk(kTracks, diskName);
  int64_t padding = (diskBytes - kSoundDisk) / kTracks / 16;
  auto count = static_cast<uint16_t>(5 + padding);
  for (auto& [track, records] : disk.tracks) {
    for (Record& record : records) record.sectorCount = count;
    records.resize(count, Record{0xEE, 0xEE, 0xEE, 0xEE, count, {}, std::nullopt});
  }
  return disk.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc == 3 ? std::atol(argv[2]) : 2048;
  // Each track's records, 16 bytes each, must stay within a sector count.
  if ((argc != 2 && argc != 3) || mib < kDisks || mib > 2048) {
    std::fputs("usage: make_large_image IMAGE [MIB(64..2048)]\n", stderr);
    return 2;
  }
  int64_t diskBytes = (int64_t{mib} << 20) / kDisks;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  int64_t total = 0;
  for (int d = 0; d < kDisks; ++d) {
    Bytes disk = paddedDisk(d, diskBytes);
    if (std::fwrite(disk.data(), 1, disk.size(), out) != disk.size()) {
      std::perror(argv[1]);
      return 1;
    }
    total += static_cast<int64_t>(disk.size());
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(stderr, "make_large_image: %d disks, %lld bytes\n", kDisks, static_cast<long long>(total));
  return 0;
}
