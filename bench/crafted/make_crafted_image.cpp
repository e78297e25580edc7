// Writes the crafted worst cases of the sector lookup, and well-formed images
// of the same sizes, for the crafted-image benchmark (bench/README.md).
//
//   make_crafted_image CASE IMAGE   writes one image
//   make_crafted_image --list       prints every case with what it holds
//
// Every crafted disk keeps tracks 0 and 1 sound, so its directory (logical
// sectors 5 and 6, track 1 R 1 and 2) reads whole, and every one of its 128
// entries names a file of 65,535 bytes: 64 sectors from a start sector
// between 10 and 756, so that each file spans 13 or 14 tracks. Tracks 2..163
// all lead into one chain of records built to be walked as far as possible:
//
// - junk records, whose ID (C 0xEE, or in the ids- cases an ID of each
//   record's own with R 0xE0 and up) no lookup asks for, with sector count
//   0xFFFF (a walk from the chain's start ends at its record 65,534 at the
//   earliest) and data sizes of 0 or 96 bytes;
// - on chains longer than 65,535 records, record 65,534 has sector count 1
//   instead: its number is not 0, so the walk goes on, and past it no sector
//   count can end a walk any more (k == sectorCount - 1 needs k < 65,535);
// - after the junk, unless the case has no match, the 810 sectors of tracks
//   2..163 (C t >> 1, H t & 1, R 1..5, N 3, 1,024 bytes each), so that every
//   lookup finds its sector at the end of the chain and every file is whole;
// - a final record of sector count 0 that ends any walk still going.
//
// The sizes stay between 1 and 4 MiB. Everything is made by the tests' image
// builder (tests/image_builder.h) from fixed values: the same case always
// gives the same bytes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "full_volume.h"

using d88test::Bytes;
using d88test::concat;
using d88test::Disk;
using d88test::Record;
using d88test::Volume;

namespace {

constexpr int kTracks = 164;
constexpr int kFirstCraftedTrack = 2;
constexpr int kSectorsPerTrack = 5;
constexpr int kEntries = 128;
constexpr int kFileSize = 65535;         // 64 sectors, the last one cut by a byte
constexpr int kFirstFileSector = 10;     // the first sector of track 2
constexpr int kLastFileStart = 756;      // 756 + 63 = 819, the last sector
constexpr int kHeaderSize = 688;
constexpr int kRecordHeaderSize = 16;
constexpr int kSoundBlock = kHeaderSize + 10 * (kRecordHeaderSize + Volume::kSectorSize);  // header, tracks 0 and 1
constexpr uint16_t kLongCount = 0xFFFF;
constexpr int kCountLimit = 65535;       // past this record number no count ends a walk

struct Chain {
  int junk = 0;             // junk records before the sectors
  uint16_t junkData = 0;    // data bytes of each junk record
  bool matches = true;      // the 810 sectors after the junk
  bool distinctIds = false; // each junk record an ID of its own
};

// The directory of a crafted disk: every entry a 64-sector file.
Volume craftedDirectory(int disk) {
  Volume volume;
  for (int e = 0; e < kEntries; ++e) {
    char name[24];  // 7 characters for disks 0..63
    std::snprintf(name, sizeof name, "D%02dF%03d", disk, e);
    int start = kFirstFileSector + e * (kLastFileStart - kFirstFileSector) / (kEntries - 1);
    volume.setEntry(e, name, "BIN", kFileSize, static_cast<uint16_t>(start));
  }
  return volume;
}

std::vector<Record> chainRecords(const Chain& chain) {
  std::vector<Record> records;
  int total = chain.junk + (chain.matches ? (kTracks - kFirstCraftedTrack) * kSectorsPerTrack : 0);
  records.reserve(static_cast<size_t>(total) + 1);
  for (int k = 0; k < chain.junk; ++k) {
    uint16_t count = (k == kCountLimit - 1 && total > kCountLimit) ? 1 : kLongCount;
    Record junk{0xEE, 0xEE, 0xEE, 0xEE, count, Bytes(chain.junkData, 0x5A), std::nullopt};
    if (chain.distinctIds) {
      junk.c = static_cast<uint8_t>(k);
      junk.h = static_cast<uint8_t>(k >> 8);
      junk.r = static_cast<uint8_t>(0xE0 + (k >> 16));
    }
    records.push_back(junk);
  }
  if (chain.matches) {
    for (int t = kFirstCraftedTrack; t < kTracks; ++t) {
      for (int r = 1; r <= kSectorsPerTrack; ++r) {
        uint16_t count = (static_cast<int>(records.size()) == kCountLimit - 1 && total > kCountLimit) ? 1 : kLongCount;
        records.push_back({static_cast<uint8_t>(t >> 1), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r), 3,
                           count, d88test::pattern(Volume::kSectorSize, static_cast<uint8_t>(t * 5 + r)),
                           std::nullopt});
      }
    }
  }
  records.push_back({0, 0, 0, 0, 0, {}, std::nullopt});  // sector count 0: the end of every walk
  return records;
}

// The records as laid out in a track, without a disk header.
Bytes chainBytes(const Chain& chain) {
  Disk holder;
  holder.tracks[0] = chainRecords(chain);
  Bytes bytes = holder.bytes();
  bytes.erase(bytes.begin(), bytes.begin() + kHeaderSize);
  return bytes;
}

// One disk: sound tracks 0 and 1 holding the directory, the chain as track 2
// and tracks 3..163 pointing at it too.
Bytes singleDisk(const Chain& chain) {
  Disk disk = craftedDirectory(0).disk(2, "CRAFTED");
  disk.tracks[kFirstCraftedTrack] = chainRecords(chain);
  for (int t = kFirstCraftedTrack + 1; t < kTracks; ++t) disk.trackOffsets[t] = kSoundBlock;
  return disk.bytes();
}

// 64 disks, 63 of them leading into one chain. A track offset counts forward
// from its disk's header and may not pass the disk size, which also places
// the next disk; so disk 0 reaches nothing past disk 1's header and disk 1
// nothing before it, and at most 63 disks can share a position. The layout:
//
//   disk 0 | disks 63, 62, .., 2 | the chain | disk 1 (no files)
//
// Disk 0's size reaches over the chain to disk 1; disk 1's size, negative,
// steps back to disk 2, and each of disks 2..63 steps back one block. A
// negative size is above every offset when compared unsigned, so those disks
// reach any position after them. With distinct starts, track t of the j-th
// sharing disk starts at junk record 162 j + t - 2 instead of the first.
Bytes sharedDisks(const Chain& chain, bool distinctStarts) {
  const int64_t chainAt = int64_t{kSoundBlock} * 63;
  Bytes region = chainBytes(chain);
  const int64_t disk1At = chainAt + static_cast<int64_t>(region.size());
  auto diskAt = [&](int i) -> int64_t {
    if (i == 0) return 0;
    if (i == 1) return disk1At;
    return int64_t{kSoundBlock} * (1 + 63 - i);  // disk 63 right after disk 0, disk 2 last
  };
  std::vector<Bytes> blocks(64);
  int sharer = 0;
  for (int i = 0; i < 64; ++i) {
    int64_t at = diskAt(i);
    int64_t next = diskAt(i + 1 < 64 ? i + 1 : 63) - (i == 63 ? kSoundBlock : 0);
    char name[24];
    std::snprintf(name, sizeof name, i == 1 ? "EMPTY %02d" : "SHARED %02d", i);
    Disk disk = (i == 1 ? Volume() : craftedDirectory(i)).disk(2, name);
    disk.diskSize = static_cast<int32_t>(next - at);
    if (i != 1) {
      for (int t = kFirstCraftedTrack; t < kTracks; ++t) {
        int64_t start = distinctStarts ? int64_t{kRecordHeaderSize} * (sharer * (kTracks - kFirstCraftedTrack) + t - kFirstCraftedTrack) : 0;
        disk.trackOffsets[t] = static_cast<int32_t>(chainAt + start - at);
      }
      ++sharer;
    }
    blocks[static_cast<size_t>(i)] = disk.bytes();
  }
  // In file order.
  std::vector<Bytes> parts{blocks[0]};
  for (int i = 63; i >= 2; --i) parts.push_back(blocks[static_cast<size_t>(i)]);
  parts.push_back(region);
  parts.push_back(blocks[1]);
  return concat(parts);
}

// A normal volume on each disk: 128 files of 1 to 6,144 bytes back to back
// from logical sector 7, every track sound.
Bytes soundDisks(int disks) {
  std::vector<Bytes> parts;
  for (int d = 0; d < disks; ++d) {
    Volume volume = fullVolume(d, 'D');
    char diskName[24];
    std::snprintf(diskName, sizeof diskName, "SOUND %02d", d);
    parts.push_back(volume.disk(kTracks, diskName).bytes());
  }
  return concat(parts);
}

// Sound tracks with the crafted disks' directory: 128 files of 64 sectors
// each, overlapping, so each disk needs the same 8,192 lookups.
Bytes soundLongFiles(int disks) {
  std::vector<Bytes> parts;
  for (int d = 0; d < disks; ++d) {
    Volume volume = craftedDirectory(d);
    volume.write(kFirstFileSector, d88test::pattern(static_cast<size_t>(Volume::kSectors - kFirstFileSector) * Volume::kSectorSize,
                                                     static_cast<uint8_t>(d)));
    char diskName[24];
    std::snprintf(diskName, sizeof diskName, "SOUND %02d", d);
    parts.push_back(volume.disk(kTracks, diskName).bytes());
  }
  return concat(parts);
}

struct Case {
  const char* name;
  const char* what;
  std::function<Bytes()> make;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"sound-2", "well-formed, 2 disks, 128 files of 1..6 KB a disk", [] { return soundDisks(2); }},
      {"sound-4", "well-formed, 4 disks, 128 files of 1..6 KB a disk", [] { return soundDisks(4); }},
      {"sound-long-4", "well-formed, 4 disks, 128 overlapping 64-sector files a disk (8,192 lookups each)",
       [] { return soundLongFiles(4); }},
      {"fit-end", "1 disk; 28,000 junk records of 96 data bytes, then the 810 sectors", [] {
         return singleDisk({28000, 96, true});
       }},
      {"zero-end-fit", "1 disk; 31,000 junk records of 0 data bytes, then the 810 sectors", [] {
         return singleDisk({31000, 0, true});
       }},
      {"zero-end-1m", "1 disk; 64,000 junk records of 0 data bytes, then the 810 sectors", [] {
         return singleDisk({64000, 0, true});
       }},
      {"zero-end-4m", "1 disk; 190,000 junk records of 0 data bytes (count 1 at record 65,534), then the 810 sectors",
       [] { return singleDisk({190000, 0, true}); }},
      {"nomatch-1m", "1 disk; 65,535 junk records of 0 data bytes, no sector: every file fails at its first",
       [] { return singleDisk({65535, 0, false}); }},
      {"nomatch-4m", "1 disk; 261,000 junk records of 0 data bytes (count 1 at record 65,534), no sector",
       [] { return singleDisk({261000, 0, false}); }},
      {"ids-nomatch-4m", "1 disk; 261,000 junk records of 0 data bytes, each with an ID of its own (R 0xE0 and up), no sector",
       [] { return singleDisk({261000, 0, false, true}); }},
      {"floor-nomatch", "1 disk; the nomatch directory and a chain of one record of count 0: a run's cost besides walks",
       [] { return singleDisk({0, 0, false}); }},
      {"shared-fit", "64 disks, 63 at one position of zero-end-fit's chain", [] {
         return sharedDisks({31000, 0, true}, false);
       }},
      {"shared-1m", "64 disks, 63 at one position of zero-end-1m's chain", [] {
         return sharedDisks({64000, 0, true}, false);
       }},
      {"shared-nomatch", "64 disks, 63 at one position of a chain of 217,000 junk records, no sector", [] {
         return sharedDisks({217000, 0, false}, false);
       }},
      {"ids-shared-nomatch", "64 disks, 63 at one position of a chain of 217,000 junk records with IDs of their own, no sector",
       [] { return sharedDisks({217000, 0, false, true}, false); }},
      {"distinct-1m", "64 disks, 63 whose 162 tracks each start at another record of zero-end-1m's chain", [] {
         return sharedDisks({64000, 0, true}, true);
       }},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Case& c : cases()) std::printf("%-18s %s\n", c.name, c.what);
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: make_crafted_image CASE IMAGE | make_crafted_image --list\n", stderr);
    return 2;
  }
  for (const Case& c : cases()) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    Bytes image = c.make();
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
      std::perror(argv[2]);
      return 1;
    }
    std::fprintf(stderr, "make_crafted_image: %s: %zu bytes\n", c.name, image.size());
    return 0;
  }
  std::fprintf(stderr, "make_crafted_image: no case named %s (see --list)\n", argv[1]);
  return 2;
}
