// Finding sectors by their ID, run reads across tracks, and ID listings.
#include <string>

#include <d88reader/d88_reader.h>
#include <gtest/gtest.h>

#include "d88/chain_reader.h"
#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"

namespace {

using D88Reader = d88::ChainReader;
using d88::SectorAddress;
using d88test::Bytes;
using d88test::Disk;
using d88test::Record;

// The count goes into the header as given, whatever the number of records on the track, and the
// data may be shorter than N says. So rec(0, 0, 1, 3, 9, fill(16, 1)) claims nine sectors and
// stores 16 bytes for a size code that means 1024.
Record rec(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint16_t count, Bytes data) {
  return {c, h, r, n, count, std::move(data), std::nullopt};
}

Bytes fill(size_t size, uint8_t value) { return Bytes(size, value); }

// An image of one disk, open and selected.
class Image {
 public:
  explicit Image(const Disk& disk) : Image(disk.bytes()) {}
  // The image has to be opened before a disk can be selected. Both checks are EXPECT, so a failure
  // here is reported and the test still goes on to its reads.
  explicit Image(const Bytes& bytes) {
    EXPECT_TRUE(reader.open(dir.write("image.d88", bytes).c_str()));
    EXPECT_TRUE(reader.selectDisk(0));
  }

  // Declared before reader, so it is built first and destroyed last: the reader is gone before the
  // folder that holds its image.
  d88test::ScratchDir dir;
  D88Reader reader;
};

Disk oneTrack(std::vector<Record> records) {
  Disk d;
  d.tracks[0] = std::move(records);
  return d;
}

struct SectorCase {
  const char* what;
  std::vector<Record> records;
  SectorAddress address;
  int32_t limit;
  int32_t result;
  uint8_t value;  // every byte stored is this one
};

// The plain TESTs named ReadSector further down do not use this fixture. The parameterised ones
// run under the prefix Tracks/, which keeps the two apart.
class ReadSector : public testing::TestWithParam<SectorCase> {};

TEST_P(ReadSector, FollowsTheWalkRules) {
  const SectorCase& c = GetParam();
  Image image(oneTrack(c.records));
  // Larger than the largest result, 1024, so at least 76 guard bytes follow the data. The filler
  // 0xEE differs from every value the cases store, and with a result of 0 the whole buffer has to
  // keep it.
  Bytes buffer(1100, 0xEE);
  EXPECT_EQ(image.reader.readSector(c.address, buffer.data(), c.limit), c.result);
  for (int32_t i = 0; i < c.result; ++i) ASSERT_EQ(buffer[i], c.value) << "byte " << i;
  // Nothing lands past the result.
  for (size_t i = static_cast<size_t>(c.result); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
}

// The fields are track, C, H, R and N. Size code 3 stands for 128 << 3 = 1024 bytes.
const SectorAddress kR1{0, 0, 0, 1, 3};
const SectorAddress kR2{0, 0, 0, 2, 3};
const SectorAddress kR3{0, 0, 0, 3, 3};

// A header ends the walk when its count is 0 or equals its position counted from 1; a smaller
// count does not. With counts 5, 1, 5 the second header says 1 at position 2, so the walk goes on
// and finds R 3. With counts 1, 5 it stops at the first header and R 2 is not found. The result is
// the smaller of the stored length and the limit, so a match without data looks the same as no
// match.
INSTANTIATE_TEST_SUITE_P(
    Tracks, ReadSector,
    testing::Values(
        SectorCase{"found", {rec(0, 0, 1, 3, 2, fill(1024, 1)), rec(0, 0, 2, 3, 2, fill(1024, 2))}, kR2, 1024, 1024, 2},
        SectorCase{"count 0 ends the walk before the ID compare", {rec(0, 0, 1, 3, 0, fill(1024, 1))}, kR1, 1024, 0, 0},
        SectorCase{"each header's own count ends the walk",
                   {rec(0, 0, 1, 3, 1, fill(16, 1)), rec(0, 0, 2, 3, 5, fill(16, 2))}, kR2, 1024, 0, 0},
        SectorCase{"a count below the position does not end it",
                   {rec(0, 0, 1, 3, 5, fill(16, 1)), rec(0, 0, 2, 3, 1, fill(16, 2)), rec(0, 0, 3, 3, 5, fill(16, 3))},
                   kR3, 1024, 16, 3},
        SectorCase{"the end of the image ends it", {rec(0, 0, 1, 3, 9, fill(16, 1))}, kR2, 1024, 0, 0},
        SectorCase{"another N is no match", {rec(0, 0, 1, 2, 2, fill(512, 1)), rec(0, 0, 1, 3, 2, fill(1024, 2))},
                   kR1, 1024, 1024, 2},
        SectorCase{"the first of two equal IDs", {rec(0, 0, 1, 3, 2, fill(1024, 1)), rec(0, 0, 1, 3, 2, fill(1024, 2))},
                   kR1, 1024, 1024, 1},
        SectorCase{"data longer than the limit", {rec(0, 0, 1, 3, 1, fill(1024, 1))}, kR1, 100, 100, 1},
        SectorCase{"data shorter than the limit", {rec(0, 0, 1, 3, 1, fill(512, 1))}, kR1, 1024, 512, 1},
        SectorCase{"no data", {rec(0, 0, 1, 3, 1, {})}, kR1, 1024, 0, 0},
        SectorCase{"a limit of 0", {rec(0, 0, 1, 3, 1, fill(1024, 1))}, kR1, 0, 0, 0},
        SectorCase{"a negative limit", {rec(0, 0, 1, 3, 1, fill(1024, 1))}, kR1, -1, 0, 0},
        SectorCase{"an ID field out of byte range", {rec(0, 0, 1, 3, 1, fill(16, 1))}, {0, 256, 0, 1, 3}, 1024, 0, 0},
        SectorCase{"a track index out of range", {rec(0, 0, 1, 3, 1, fill(16, 1))}, {164, 0, 0, 1, 3}, 1024, 0, 0},
        SectorCase{"a negative track index", {rec(0, 0, 1, 3, 1, fill(16, 1))}, {-1, 0, 0, 1, 3}, 1024, 0, 0}),
    d88test::CaseName());

// The sector's data is the last thing in the image, so dropping 24 bytes leaves 1024 - 24 = 1000
// of it, while its header still promises them all.
TEST(ReadSector, DataCutByTheEndOfTheImageCountsOnlyWhatArrived) {
  Bytes bytes = oneTrack({rec(0, 0, 1, 3, 1, fill(1024, 7))}).bytes();
  bytes.resize(bytes.size() - 24);
  Image image(bytes);
  Bytes buffer(1024, 0);
  EXPECT_EQ(image.reader.readSector(kR1, buffer.data(), 1024), 1000);
}

TEST(ReadSector, AbsentTracksAndTracksPastTheDisk) {
  Disk d = oneTrack({rec(0, 0, 1, 3, 1, fill(16, 1))});
  d.tracks[1] = {rec(0, 1, 1, 3, 1, fill(16, 2))};
  d.tracks[2] = {rec(1, 0, 1, 3, 1, fill(16, 3))};
  int32_t size = static_cast<int32_t>(d.bytes().size());
  d.trackOffsets[0] = 0;             // absent
  d.trackOffsets[1] = size + 1;      // past the disk size
  d.trackOffsets[2] = size;          // the end of the image, within the disk size
  Image image(d);
  uint8_t buffer[16];
  // Each address carries the very ID its track was given, so a result of 0 comes from the track
  // offset and not from an ID that differs.
  for (SectorAddress a : {SectorAddress{0, 0, 0, 1, 3}, SectorAddress{1, 0, 1, 1, 3}, SectorAddress{2, 1, 0, 1, 3}}) {
    EXPECT_EQ(image.reader.readSector(a, buffer, 16), 0) << "track " << a.track;
    EXPECT_EQ(image.reader.readSectorIds(a.track, buffer, 16), 0) << "track " << a.track;
  }
}

TEST(ReadSector, WithNoImageFindsNothing) {
  D88Reader reader;
  uint8_t buffer[16];
  EXPECT_EQ(reader.readSector(kR1, buffer, 16), 0);
  EXPECT_EQ(reader.readSectors(kR1, buffer, 16), 0);
  EXPECT_EQ(reader.readSectorIds(0, buffer, 16), 0);
}

// Tracks 0..count-1 of the volume layout, each sector's bytes all equal to
// its logical sector number.
Disk volume(int tracks, int sectorsPerTrack = 5) {
  Disk d;
  for (int t = 0; t < tracks; ++t) {
    for (int r = 1; r <= sectorsPerTrack; ++r) {
      // Track t holds cylinder t / 2 and head t % 2, so track 3 is C 1, H 1. With five sectors to
      // a track, R 3 of track 1 is filled with 1 * 5 + 3 - 1 = 7. The value must fit a byte, which
      // limits a volume to 256 distinct sectors.
      d.tracks[t].push_back(rec(static_cast<uint8_t>(t >> 1), static_cast<uint8_t>(t & 1), static_cast<uint8_t>(r),
                                3, static_cast<uint16_t>(sectorsPerTrack),
                                fill(1024, static_cast<uint8_t>(t * sectorsPerTrack + r - 1))));
    }
  }
  return d;
}

// The logical sector numbers in a buffer, one for each 1024 bytes.
std::vector<int> sectorsIn(const Bytes& buffer, int32_t bytes) {
  std::vector<int> out;
  // Only the first byte of each 1024 is looked at, and a part of a sector at the end counts too:
  // 1500 bytes give two entries, from offsets 0 and 1024.
  for (int32_t at = 0; at < bytes; at += 1024) out.push_back(buffer[static_cast<size_t>(at)]);
  return out;
}

struct RunCase {
  const char* what;
  SectorAddress start;
  int32_t total;
  int32_t result;
  std::vector<int> sectors;
};

class ReadSectors : public testing::TestWithParam<RunCase> {};

TEST_P(ReadSectors, StepsThroughTheVolume) {
  const RunCase& c = GetParam();
  Image image(volume(4));
  // Has to match the five sectors of the volume's tracks. Under the default range of 1 to 16 the
  // run would ask for R 6 after R 5 and end there.
  image.reader.setSectorRange(1, 5);
  Bytes buffer(8 * 1024, 0xEE);
  EXPECT_EQ(image.reader.readSectors(c.start, buffer.data(), c.total), c.result);
  EXPECT_EQ(sectorsIn(buffer, c.result), c.sectors);
}

// From track 1 a run of six sectors reads 5 to 9, then moves to track 2, C 1, H 0, R 1, for sector
// 10. From R 4 of track 3 only 18 and 19 are left, hence 2048 of 4096. Size code 24 would mean 128
// << 24 = 2147483648 bytes, one more than int32_t holds.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReadSectors,
    testing::Values(RunCase{"directory", {1, 0, 1, 1, 3}, 2048, 2048, {5, 6}},
                    RunCase{"H 1 to 0 and C plus 1", {1, 0, 1, 1, 3}, 6 * 1024, 6 * 1024, {5, 6, 7, 8, 9, 10}},
                    RunCase{"H 0 to 1 with C kept", {0, 0, 0, 5, 3}, 2048, 2048, {4, 5}},
                    RunCase{"a total not a multiple of the sector", {0, 0, 0, 1, 3}, 1500, 1500, {0, 1}},
                    RunCase{"past the last track of the disk", {3, 1, 1, 4, 3}, 4096, 2048, {18, 19}},
                    RunCase{"a total of 0", {0, 0, 0, 1, 3}, 0, 0, {}},
                    RunCase{"a negative total", {0, 0, 0, 1, 3}, -5, 0, {}},
                    RunCase{"a size code with no 32-bit length", {0, 0, 0, 1, 24}, 1024, 0, {}},
                    RunCase{"a negative size code", {0, 0, 0, 1, -1}, 1024, 0, {}}),
    d88test::CaseName());

// The second sector keeps N 3 but stores 512 bytes. They are copied to the buffer, yet the result
// stays at the 1024 of the whole sector before it, so a caller must go by the result and expect
// the buffer to be changed beyond it.
TEST(ReadSectors, AShortSectorEndsTheRunWithItsBytesBeyondTheResult) {
  Disk d = volume(1);
  d.tracks[0][1].data = fill(512, 0x42);
  Image image(d);
  image.reader.setSectorRange(1, 5);
  Bytes buffer(4096, 0xEE);
  EXPECT_EQ(image.reader.readSectors({0, 0, 0, 1, 3}, buffer.data(), 4096), 1024);
  EXPECT_EQ(buffer[1024], 0x42);
  EXPECT_EQ(buffer[1024 + 511], 0x42);
  EXPECT_EQ(buffer[1024 + 512], 0xEE);
}

// The step to the next track happens when R equals the last sector, not when it is above it. A
// wrap after R 6 would have read 5 and then 7, the first sector of track 1.
TEST(ReadSectors, RAboveTheLastSectorNeverWraps) {
  Image image(volume(2, 7));
  image.reader.setSectorRange(1, 5);
  Bytes buffer(8 * 1024, 0xEE);
  // R 6 and 7 exist on track 0; R 8 does not, and R 1 of track 1 is never asked for.
  EXPECT_EQ(image.reader.readSectors({0, 0, 0, 6, 3}, buffer.data(), 4096), 2048);
  EXPECT_EQ(sectorsIn(buffer, 2048), (std::vector<int>{5, 6}));
}

// Only H 0 steps to H 1 on the same cylinder; from H 2 the run goes to H 0 with C plus 1. The
// track index rises by one regardless of C and H, so the second sector is looked for on track 1 as
// C 1, H 0.
TEST(ReadSectors, AnHOfAnotherValueStepsToHeadZeroOfTheNextCylinder) {
  Disk d;
  d.tracks[0] = {rec(0, 2, 1, 3, 1, fill(1024, 1))};
  d.tracks[1] = {rec(1, 0, 1, 3, 1, fill(1024, 2))};
  Image image(d);
  image.reader.setSectorRange(1, 1);
  Bytes buffer(2048, 0xEE);
  EXPECT_EQ(image.reader.readSectors({0, 0, 2, 1, 3}, buffer.data(), 2048), 2048);
  EXPECT_EQ(sectorsIn(buffer, 2048), (std::vector<int>{1, 2}));
}

TEST(ReadSectors, TheDefaultRangeIsOneToSixteen) {
  Image image(volume(2, 16));
  Bytes buffer(2048, 0xEE);
  EXPECT_EQ(image.reader.readSectors({0, 0, 0, 16, 3}, buffer.data(), 2048), 2048);
  EXPECT_EQ(sectorsIn(buffer, 2048), (std::vector<int>{15, 16}));
}

// Track 163 is the highest index. With a range of one sector the run would go on at track 164, so
// it ends with the 1024 bytes it has.
TEST(ReadSectors, StopsAfterTrack163) {
  Disk d;
  d.tracks[163] = {rec(81, 1, 1, 3, 1, fill(1024, 9))};
  Image image(d);
  image.reader.setSectorRange(1, 1);
  Bytes buffer(2048, 0xEE);
  EXPECT_EQ(image.reader.readSectors({163, 81, 1, 1, 3}, buffer.data(), 2048), 1024);
}

// An ID takes four bytes and is written whole or not at all: a capacity of 6 gives 4 and one of 3
// gives 0. With room to spare the records set the result, 5 * 4 = 20.
struct IdsCase {
  int records;
  int32_t capacity;
  int32_t result;
};

TEST(ReadSectorIds, ListsWhileThereIsRoom) {
  for (IdsCase c : {IdsCase{16, 8, 8}, IdsCase{16, 6, 4}, IdsCase{16, 3, 0}, IdsCase{5, 64, 20}}) {
    Image image(volume(1, c.records));
    Bytes out(64, 0xEE);
    EXPECT_EQ(image.reader.readSectorIds(0, out.data(), c.capacity), c.result) << c.records << "/" << c.capacity;
    for (int32_t i = 0; i < c.result / 4; ++i) {
      EXPECT_EQ(Bytes(out.begin() + 4 * i, out.begin() + 4 * i + 4), (Bytes{0, 0, static_cast<uint8_t>(i + 1), 3}));
    }
    EXPECT_EQ(out[static_cast<size_t>(c.result)], 0xEE);
  }
}

// A count of 0 in the first header stops readSector before it compares an ID, but the listing
// includes that header and goes on. The second header's count of 2 matches its position, so two
// IDs make 8 bytes.
TEST(ReadSectorIds, ListsPastAHeaderWithACountOfZero) {
  Image image(oneTrack({rec(0, 0, 1, 3, 0, fill(16, 1)), rec(0, 0, 2, 3, 2, fill(16, 2))}));
  Bytes out(64, 0xEE);
  EXPECT_EQ(image.reader.readSectorIds(0, out.data(), 64), 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0, 0, 1, 3, 0, 0, 2, 3}));
}

}  // namespace
