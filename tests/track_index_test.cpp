// Sector reads through the track index give exactly what the plain walk over
// each track gives, on sound and on malformed tracks.
#include <algorithm>
#include <random>
#include <string>

#include <d88reader/d88_reader.h>
#include <gtest/gtest.h>

#include "d88/chain_reader.h"
#include "image_builder.h"
#include "run_command.h"

namespace {

using D88Reader = d88::ChainReader;
using d88::SectorAddress;
using d88test::Bytes;
using d88test::Disk;
using d88test::Record;

// The same image open twice: once read through the index, once by the plain walk.
class Pair {
 public:
  explicit Pair(const Bytes& image) {
    std::string path = dir_.write("image.d88", image).string();
    EXPECT_TRUE(indexed.open(path.c_str()));
    EXPECT_TRUE(plain.open(path.c_str()));
    plain.setTrackIndex(false);
  }

  void select(int32_t disk) {
    ASSERT_EQ(indexed.selectDisk(disk), plain.selectDisk(disk));
  }

  // Both readers read the sector; results and bytes stored must agree.
  void expectSameSector(const SectorAddress& a, int32_t limit) {
    Bytes x(static_cast<size_t>(limit) + 1, 0xEE);
    Bytes y(static_cast<size_t>(limit) + 1, 0xEE);
    ASSERT_EQ(indexed.readSector(a, x.data(), limit), plain.readSector(a, y.data(), limit))
        << "track " << a.track << " C " << a.c << " H " << a.h << " R " << a.r << " N " << a.n;
    ASSERT_EQ(x, y);
  }

  void expectSameRun(const SectorAddress& a, int32_t total) {
    Bytes x(static_cast<size_t>(total), 0xEE);
    Bytes y(static_cast<size_t>(total), 0xEE);
    ASSERT_EQ(indexed.readSectors(a, x.data(), total), plain.readSectors(a, y.data(), total));
    ASSERT_EQ(x, y);
  }

  D88Reader indexed;
  D88Reader plain;

 private:
  d88test::ScratchDir dir_;
};

// A track of random records drawn from a small set of IDs, so that IDs
// repeat, with sector counts that end the walk early, late, at 0, or never.
std::vector<Record> randomTrack(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Some tracks are long enough to be looked up through a hash of their IDs;
  // their walks go on long, and end at a random record now and then.
  bool longTrack = pick(4) == 0;
  std::vector<Record> records(static_cast<size_t>(longTrack ? 65 + pick(200) : pick(12)));
  for (Record& r : records) {
    r.c = static_cast<uint8_t>(pick(2));
    r.h = static_cast<uint8_t>(pick(2));
    r.r = static_cast<uint8_t>(1 + pick(6));
    r.n = static_cast<uint8_t>(pick(3) == 0 ? 2 : 3);
    int count = longTrack ? (pick(30) == 0 ? pick(300) : 0xFFFF) : pick(10);
    r.sectorCount = static_cast<uint16_t>(count == 9 && !longTrack ? 0xFFFF : count);
    r.data = Bytes(static_cast<size_t>(pick(4) == 0 ? 0 : pick(300)), static_cast<uint8_t>(pick(256)));
    if (pick(20) == 0) r.dataSize = static_cast<uint16_t>(pick(5000));  // reaches into the next records
  }
  return records;
}

// Track offsets that point at record boundaries of other tracks, into the
// middle of records, past the disk, or nowhere.
void scrambleOffsets(Disk& disk, std::mt19937& rng) {
  int32_t size = static_cast<int32_t>(disk.bytes().size());
  for (int t = 0; t < 8; ++t) {
    switch (rng() % 6) {
      case 0: disk.trackOffsets[t] = 688 + static_cast<int32_t>(rng() % static_cast<unsigned>(size - 688)); break;
      case 1: disk.trackOffsets[t] = size; break;
      case 2: disk.trackOffsets[t] = 0; break;
      default: break;
    }
  }
}

TEST(TrackIndex, AgreesWithThePlainWalkOnRandomTracks) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 60; ++round) {
    std::vector<Bytes> disks;
    for (int d = 0; d < 3; ++d) {
      Disk disk;
      for (int t = 0; t < 8; ++t) disk.tracks[t] = randomTrack(rng);
      scrambleOffsets(disk, rng);
      Bytes bytes = disk.bytes();
      if (rng() % 4 == 0) bytes.resize(bytes.size() - rng() % std::min<size_t>(bytes.size() - 688, 400));
      disks.push_back(bytes);
    }
    Pair pair(d88test::concat(disks));
    for (int32_t d = 0; d < pair.indexed.getDiskCount(); ++d) {
      pair.select(d);
      // Every lookup twice, so that kept answers are checked too.
      for (int pass = 0; pass < 2; ++pass) {
        for (int32_t t = 0; t < 9; ++t) {
          for (int32_t c = 0; c < 2; ++c) {
            for (int32_t h = 0; h < 2; ++h) {
              for (int32_t r = 1; r <= 7; ++r) {
                for (int32_t n : {2, 3}) pair.expectSameSector({t, c, h, r, n}, static_cast<int32_t>(rng() % 1100));
              }
            }
          }
        }
      }
      for (int run = 0; run < 20; ++run) {
        auto last = static_cast<int32_t>(1 + rng() % 6);
        pair.indexed.setSectorRange(1, last);
        pair.plain.setSectorRange(1, last);
        SectorAddress a{static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 2),
                        static_cast<int32_t>(rng() % 2), static_cast<int32_t>(1 + rng() % 6),
                        rng() % 2 == 0 ? 2 : 3};
        pair.expectSameRun(a, static_cast<int32_t>(rng() % 5000));
      }
    }
  }
}

// Records whose IDs are their own (C, H and R the bytes of the index plus
// an R offset), with sector counts that never end the walk before the end
// record, if any, and a last record that ends it.
std::vector<Record> numberedRecords(int count, int rOffset, int end) {
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // 0xFFFF would end the walk at record 65534.
    uint16_t sectorCount = i == end ? static_cast<uint16_t>(end + 1) : i == 65534 ? 1 : 0xFFFF;
    // One data byte, so that a record found reads apart from none found.
    records.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>((i >> 16) + rOffset),
                       3, sectorCount, Bytes(1, static_cast<uint8_t>(i)), std::nullopt});
  }
  records.push_back({0, 0, 0, 0, 0, {}, std::nullopt});  // a count of 0 ends the walk, so tracks do not run on
  return records;
}

// Track 0 holds more records than can be listed: lookups past its listing
// walk on from where it stopped, with the record numbers that the plain
// walk has there (record 262150's count of 7 ends only a walk that counts
// wrong). Track 1 finds the room taken, so the listings are dropped and it
// is listed afresh; track 2 is the same records again.
TEST(TrackIndex, AgreesOnTracksLongerThanTheRoom) {
  Disk disk;
  disk.tracks[0] = numberedRecords(270000, 0, -1);
  disk.tracks[0][262150].sectorCount = 7;
  disk.tracks[1] = numberedRecords(40000, 100, 36000);
  disk.tracks[0][100].data = Bytes(10, 1);
  disk.tracks[1][12144].data = Bytes(20, 2);
  disk.tracks[1][38000].data = Bytes(30, 3);  // after the end of the walk: never found
  disk.tracks[2] = disk.tracks[1];
  Pair pair(disk.bytes());
  pair.select(0);
  auto id = [](int32_t t, int i, int rOffset) { return SectorAddress{t, i & 0xFF, (i >> 8) & 0xFF, (i >> 16) + rOffset, 3}; };
  for (int i : {100, 65534, 65535, 262143, 262144, 262200, 269999, 270000}) {
    pair.expectSameSector(id(0, i, 0), 64);
    pair.expectSameSector(id(0, i, 0), 64);
  }
  for (int i : {100, 12143, 12144, 35999, 36000, 36001, 38000, 39999}) {
    for (int32_t t : {1, 2, 0}) {
      pair.expectSameSector(id(t, i, 100), 64);
      pair.expectSameSector(id(t, i, 100), 64);
    }
  }
}

// A long track of 3,000 records from 160 IDs, with sector counts that
// rarely end a walk. In runs, records repeat up to 300 times with the same
// ID, data size and count, so that walks start and end inside repeats; now
// and then one repeat has another count. Each record's data bytes are its
// own, so a record found reads apart from its neighbours.
std::vector<Record> longChain(std::mt19937& rng, bool inRuns) {
  std::vector<Record> chain;
  while (chain.size() < 3000) {
    auto count = static_cast<uint16_t>(rng() % 40 == 0 ? rng() % 3000 : 0xFFFF);
    Record record{static_cast<uint8_t>(rng() % 4), 0, static_cast<uint8_t>(rng() % 40), 3,
                  count == 0 ? uint16_t{1} : count, Bytes(rng() % 3), std::nullopt};
    size_t repeats = std::min<size_t>(inRuns ? 1 + rng() % 300 : 1, 3000 - chain.size());
    for (size_t i = 0; i < repeats; ++i) {
      std::fill(record.data.begin(), record.data.end(), static_cast<uint8_t>(chain.size()));
      chain.push_back(record);
      if (rng() % 50 == 0) chain.back().sectorCount = static_cast<uint16_t>(1 + rng() % 3000);
    }
  }
  return chain;
}

// Tracks that start at records of one long track share its listing; each
// counts its records from its own start, so the sector counts end their
// walks at other records than the long track's. The long track ends by a
// count of 0, by its own sector count, or at the end of the image.
TEST(TrackIndex, AgreesOnTracksThatStartInsideALongTrack) {
  std::mt19937 rng(7);
  for (int ending = 0; ending < 6; ++ending) {
    for (bool longFirst : {true, false}) {
      Disk disk;
      std::vector<Record>& chain = disk.tracks[0];
      chain = longChain(rng, ending >= 3);
      if (ending % 3 == 0) chain.push_back({0, 0, 0, 0, 0, {}, std::nullopt});
      if (ending % 3 == 1) chain.back().sectorCount = static_cast<uint16_t>(chain.size());
      // Records after the long track, which only the walks that go on past
      // its end can reach (the table's entry for track 1 is set below).
      for (uint8_t r = 40; r < 44; ++r) disk.tracks[1].push_back({1, 0, r, 3, 0xFFFF, Bytes(2, r), std::nullopt});
      std::vector<int32_t> offsets{688};
      for (const Record& r : chain) offsets.push_back(offsets.back() + 16 + static_cast<int32_t>(r.data.size()));
      // A few start inside a record, where no listed record begins.
      for (int t = 1; t < 164; ++t) disk.trackOffsets[t] = offsets[rng() % 3000] + (t % 10 == 0 ? 8 : 0);
      Pair pair(disk.bytes());
      pair.select(0);
      std::vector<int32_t> order;
      for (int32_t t = 1; t < 164; ++t) order.push_back(t);
      order.insert(longFirst ? order.begin() : order.end(), 0);
      for (int32_t t : order) {
        for (int32_t c = 0; c < 4; ++c) {
          for (int32_t r = 0; r < 44; ++r) pair.expectSameSector({t, c, 0, r, 3}, 4);
        }
      }
    }
  }
}

// One record repeated 150,000 times is listed as one run, and the
// position slots hold every few of its records. Tracks that start 8 bytes into one of
// them read a header of zeros there, which ends their walk at once: they
// must not take the repeat's records for their own.
TEST(TrackIndex, AgreesOnTracksThatStartBetweenTheRecordsOfALongRepeat) {
  Disk disk;
  disk.tracks[0].assign(150000, {1, 0, 1, 3, 0xFFFF, Bytes(1, 0x77), std::nullopt});
  disk.tracks[0][65534].sectorCount = 1;  // 0xFFFF would end the walk at record 65534
  for (int t = 1; t < 164; ++t) disk.trackOffsets[t] = 688 + 17 * (1000 * t) + 8;
  Pair pair(disk.bytes());
  pair.select(0);
  for (int32_t t = 0; t < 164; ++t) {
    pair.expectSameSector({t, 1, 0, 1, 3}, 4);
    pair.expectSameSector({t, 0, 0, 0, 0}, 4);
  }
}

// Forty tracks start 3,500 records apart in one chain of 140,000 records,
// each of an ID of its own, so that a listing from near its start takes
// more than half the runs and more records than the position slots take.
// Track 1 is listed first; track 0, which starts before it, lists its own
// records up to track 1's and joins that listing there, and its walk ends
// 100 records after the join by a count that track 1's walk does not
// reach. The others follow from the last back, each starting between the
// positions kept of the listings before it. Then all again, in another order.
TEST(TrackIndex, AgreesOnTracksThatStartAlongALongChainLookedUpBackwards) {
  constexpr int kGap = 3500;
  Disk disk;
  std::vector<Record>& chain = disk.tracks[0];
  chain = numberedRecords(140000, 0, -1);
  for (Record& r : chain) r.sectorCount = r.sectorCount == 0 ? 0 : 1;  // 1 ends only a walk that starts there
  for (int t = 0; t < 40; ++t) {
    chain[static_cast<size_t>(t * kGap)].sectorCount = 0xFFFF;
    disk.trackOffsets[t] = 688 + 17 * t * kGap;
  }
  chain[kGap + 100].sectorCount = kGap + 101;
  Pair pair(disk.bytes());
  pair.select(0);
  std::vector<int32_t> order{1, 0};
  for (int32_t t = 39; t >= 2; --t) order.push_back(t);
  std::vector<int32_t> again = order;
  std::shuffle(again.begin(), again.end(), std::mt19937(3));
  order.insert(order.end(), again.begin(), again.end());
  auto id = [](int32_t t, int i) { return SectorAddress{t, i & 0xFF, (i >> 8) & 0xFF, i >> 16, 3}; };
  for (int32_t t : order) {
    for (int i : {t * kGap + 5, kGap + 99, kGap + 101, t * kGap + 4000, 139999, 140001}) {
      pair.expectSameSector(id(t, i), 64);
    }
  }
}

// More tracks than the index lists at once: 64 disks of 164 tracks each.
TEST(TrackIndex, AgreesWhenTheTracksOutnumberItsRoom) {
  std::vector<Bytes> disks;
  for (int d = 0; d < 64; ++d) {
    Disk disk;
    for (int t = 0; t < 164; ++t) {
      disk.tracks[t] = {{0, 0, 1, 3, 2, Bytes(4, static_cast<uint8_t>(d)), std::nullopt},
                        {0, 0, static_cast<uint8_t>(t), 3, 2, Bytes(4, static_cast<uint8_t>(t)), std::nullopt}};
    }
    disks.push_back(disk.bytes());
  }
  Pair pair(d88test::concat(disks));
  for (int32_t d = 0; d < 64; ++d) {
    pair.select(d);
    for (int32_t t = 0; t < 164; ++t) {
      pair.expectSameSector({t, 0, 0, 1, 3}, 8);
      pair.expectSameSector({t, 0, 0, t, 3}, 8);
      pair.expectSameSector({t, 0, 0, 200, 3}, 8);
    }
  }
}

}  // namespace
