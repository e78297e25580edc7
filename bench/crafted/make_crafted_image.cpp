// Writes the crafted worst cases of the sector lookup, and well-formed images
// of the same sizes, for the crafted-image benchmark (bench/README.md).
//
//   make_crafted_image CASE IMAGE   writes one image
//   make_crafted_image --list       prints every case with what it holds
//
// Every crafted disk keeps tracks 0, 1 and 163 sound, so its directory
// (logical sectors 5 and 6, track 1 R 1 and 2) reads whole, and every one
// of its 128 entries names a file of 65,535 bytes: 64 sectors from a start
// sector between 10 and 756, so that each file spans 13 or 14 tracks.
//
// The reader takes a header for a disk only when its tracks look like
// tracks: each entry must lead to a first record that fits together (a
// size code of 0 to 7, no more data than it names, a sector count), at a
// position of its own in ascending order; an entry that leads to junk is
// read as an absent track, and bytes of the disk that no track's first
// records account for are reported as not read. What a lookup walks past that first record is not judged: the
// walk over a track ends at a record whose sector count it reaches, at a
// count of 0 or at a match, wherever the first record said the track ends.
// So tracks 2..162 of a crafted disk begin at a few fitting records, each
// of which times its count ends where the next track begins, and every walk
// from them runs on into one chain of records built to be walked as far as
// possible, which track 162's first record reaches over:
//
// - junk records, whose ID (C = H = R = N = 0xEE, or in the ids- cases an
//   ID of each record's own with R 0xE0 and up) no lookup asks for, with
//   sector count 1, which ends no walk but one that starts there, and data
//   sizes of 0 or 96 bytes;
// - after the junk, unless the case has no match, the 805 sectors of tracks
//   2..162 (C t >> 1, H t & 1, R 1..5, N 3, 1,024 bytes each, count 1), so
//   that every lookup finds its sector at the end of the chain and every
//   file is whole;
// - a final record of sector count 0 that ends any walk still going.
//
// The sizes stay between 1 and 4 MiB. Everything is made by the tests' image
// builder (tests/image_builder.h) from fixed values: the same case always
// gives the same bytes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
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
constexpr int kChainEnd = 163;           // tracks 2..162 lead into the chain; track 163 is sound
constexpr int kCountLimit = 65535;       // the largest sector count

struct Chain {
  int junk = 0;             // junk records before the sectors
  uint16_t junkData = 0;    // data bytes of each junk record
  bool matches = true;      // the 805 sectors after the junk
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

Record junkRecord(uint16_t dataSize) { return {0xEE, 0xEE, 0xEE, 0xEE, 1, Bytes(dataSize, 0x5A), std::nullopt}; }

// The records of the chain's body: the junk, then the sectors of tracks
// 2..162 unless the case has none.
std::vector<Record> chainBody(const Chain& chain) {
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(chain.junk) + (kChainEnd - kFirstCraftedTrack) * kSectorsPerTrack);
  for (int k = 0; k < chain.junk; ++k) {
    Record junk = junkRecord(chain.junkData);
    if (chain.distinctIds) {
      junk.c = static_cast<uint8_t>(k);
      junk.h = static_cast<uint8_t>(k >> 8);
      junk.r = static_cast<uint8_t>(0xE0 + (k >> 16));
    }
    records.push_back(junk);
  }
  if (chain.matches) {
    for (int t = kFirstCraftedTrack; t < kChainEnd; ++t) {
      for (int r = 1; r <= kSectorsPerTrack; ++r) {
        records.push_back({static_cast<uint8_t>(t >> 1), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r), 3, 1,
                           d88test::pattern(Volume::kSectorSize, static_cast<uint8_t>(t * 5 + r)), std::nullopt});
      }
    }
  }
  return records;
}

// Tracks 2..162 of a crafted disk. Tracks 2..161 are each a first record
// that fits (N 0, no data, sector count 2) and a junk record, so that the
// first record times its count ends where the next track begins. Track 162
// is a first record of N 7, then body and last: its sector count (even, at
// most 65,534) and data size are chosen so that it, too, ends exactly where
// track 163 begins, and last's data takes up what is left over.
void craftTracks(Disk& disk, std::vector<Record> body, Record last) {
  for (int t = kFirstCraftedTrack; t < kChainEnd - 1; ++t) {
    disk.tracks[t] = {{0xEE, 0xEE, 0xEE, 0, 2, {}, std::nullopt}, junkRecord(0)};
  }
  int64_t rest = kRecordHeaderSize + static_cast<int64_t>(last.data.size());
  for (const Record& r : body) rest += kRecordHeaderSize + static_cast<int64_t>(r.data.size());
  for (int64_t data = 0; data <= 128 << 7; ++data) {
    int64_t stride = kRecordHeaderSize + data;
    int64_t count = (stride + rest + stride - 1) / stride;
    count += count & 1;
    if (count > kCountLimit - 1) continue;
    last.data.resize(last.data.size() + static_cast<size_t>(count * stride - stride - rest), 0x5A);
    std::vector<Record>& track = disk.tracks[kChainEnd - 1];
    track = {{0xEE, 0xEE, 0xEE, 7, static_cast<uint16_t>(count), Bytes(static_cast<size_t>(data), 0x5A), std::nullopt}};
    track.insert(track.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    track.push_back(std::move(last));
    return;
  }
  std::fputs("make_crafted_image: a chain too long for one track's first record\n", stderr);
  std::exit(1);
}

// A disk that holds the chain: sound tracks 0, 1 and 163, the directory on
// track 1, and tracks 2..162 leading into the body, which ends in a record
// of sector count 0 that ends every walk still going.
Disk chainDisk(int index, const Chain& chain, std::string name) {
  Disk disk = craftedDirectory(index).disk(kTracks, std::move(name));
  craftTracks(disk, chainBody(chain), {0, 0, 0, 0, 0, {}, std::nullopt});
  return disk;
}

Bytes singleDisk(const Chain& chain) { return chainDisk(0, chain, "CRAFTED").bytes(); }

// The name of a disk whose header a walk crosses. Read as a record header,
// its first 16 bytes are the name: an ID that no lookup asks for (H 'H'),
// sector count 0xFF00 (bytes 4 and 5: the name ends at byte 4), which ends
// no walk that has crossed fewer than 65,279 records, and a data size of
// 672 (bytes 14 and 15), so that the walk steps over the whole header to
// the disk's track 0.
std::string crossedName(const char* prefix, int disk) {
  std::string name(16, '\0');
  name[0] = prefix[0];
  name[1] = prefix[1];
  name[2] = static_cast<char>('0' + disk / 10);
  name[3] = static_cast<char>('0' + disk % 10);
  name[5] = '\xFF';
  name[14] = static_cast<char>((kHeaderSize - kRecordHeaderSize) & 0xFF);
  name[15] = static_cast<char>((kHeaderSize - kRecordHeaderSize) >> 8);
  return name;
}

// 64 disks: 63 small ones, and last the disk of the chain. A disk's tracks
// must begin inside it and at a record of their own, but nothing ends a
// walk at the end of its disk: every track of every disk runs on over the
// disks after it (their headers, sound tracks and first records) into the
// chain of the last. A small disk's track 162 is its first record (count
// 6) and five junk records, so that no walk from its own tracks reaches
// track 163's records (count 5) as its record 4. The walks reach the last
// disk's header after at most 63 small disks of 342 records, so fewer than
// its first record's count and the headers' 0xFF00.
Bytes sharedDisks(const Chain& chain) {
  std::vector<Bytes> parts;
  for (int i = 0; i < 63; ++i) {
    Disk disk = craftedDirectory(i).disk(kTracks, crossedName("SH", i));
    craftTracks(disk, std::vector<Record>(4, junkRecord(0)), junkRecord(0));
    parts.push_back(disk.bytes());
  }
  parts.push_back(chainDisk(63, chain, crossedName("CH", 63)).bytes());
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
      {"fit-end", "1 disk; 28,000 junk records of 96 data bytes, then the 805 sectors", [] {
         return singleDisk({28000, 96, true});
       }},
      {"zero-end-fit", "1 disk; 31,000 junk records of 0 data bytes, then the 805 sectors", [] {
         return singleDisk({31000, 0, true});
       }},
      {"zero-end-1m", "1 disk; 64,000 junk records of 0 data bytes, then the 805 sectors", [] {
         return singleDisk({64000, 0, true});
       }},
      {"zero-end-4m", "1 disk; 190,000 junk records of 0 data bytes, then the 805 sectors", [] {
         return singleDisk({190000, 0, true});
       }},
      {"nomatch-1m", "1 disk; 65,535 junk records of 0 data bytes, no sector: every file fails at its first",
       [] { return singleDisk({65535, 0, false}); }},
      {"nomatch-4m", "1 disk; 260,500 junk records of 0 data bytes, no sector", [] {
         return singleDisk({260500, 0, false});
       }},
      {"ids-nomatch-4m", "1 disk; 260,500 junk records of 0 data bytes, each with an ID of its own (R 0xE0 and up), no sector",
       [] { return singleDisk({260500, 0, false, true}); }},
      {"floor-nomatch", "1 disk; the nomatch directory and no junk nor sector: a run's cost besides long walks",
       [] { return singleDisk({0, 0, false}); }},
      {"floor-whole", "well-formed, 1 disk, the crafted directory: a whole run's cost besides long walks",
       [] { return soundLongFiles(1); }},
      {"shared-fit", "64 disks; 63 small ones whose walks run on into the last, which holds zero-end-fit's chain",
       [] { return sharedDisks({31000, 0, true}); }},
      {"shared-1m", "64 disks; 63 small ones whose walks run on into the last, which holds zero-end-1m's chain",
       [] { return sharedDisks({64000, 0, true}); }},
      {"shared-nomatch", "64 disks; the same with a chain of 176,000 junk records, no sector", [] {
         return sharedDisks({176000, 0, false});
       }},
      {"ids-shared-nomatch", "64 disks; the same with 176,000 junk records with IDs of their own, no sector",
       [] { return sharedDisks({176000, 0, false, true}); }},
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
