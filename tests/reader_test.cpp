// Opening an image, indexing its disks and selecting one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <d88reader/d88_reader.h>
#include <gtest/gtest.h>

#include "d88/chain_reader.h"
#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"

namespace {

using D88Reader = d88::ChainReader;
using d88test::Bytes;
using d88test::Disk;
using d88test::ScratchDir;

Bytes disk(const std::string& name = "", uint8_t mediaType = 0) {
  Disk d;
  d.name = name;
  d.mediaType = mediaType;
  d.tracks[0] = {{0, 0, 1, 3, 1, Bytes(64, 0xAA), std::nullopt}};
  return d.bytes();
}

Bytes diskWithSize(int32_t size) {
  Disk d;
  d.diskSize = size;
  return d.bytes();
}

struct IndexCase {
  const char* what;
  Bytes image;
  int32_t count;
  std::vector<int32_t> offsets;  // of the first disks
  int32_t looping = -1;          // the disk whose size of 0 ends the index
};

class Indexing : public testing::TestWithParam<IndexCase> {};

TEST_P(Indexing, CountsDisksAndTheirOffsets) {
  const IndexCase& c = GetParam();
  ScratchDir dir;
  D88Reader reader;
  ASSERT_TRUE(reader.open(dir.write("image.d88", c.image).c_str()));
  EXPECT_EQ(reader.getDiskCount(), c.count);
  EXPECT_EQ(reader.getLoopingDisk(), c.looping);
  // Offsets are not exposed; the selected disk's media byte tells the disks apart.
  for (size_t i = 0; i < c.offsets.size(); ++i) {
    ASSERT_TRUE(reader.selectDisk(static_cast<int32_t>(i)));
    EXPECT_EQ(reader.getMediaType(), c.image[static_cast<size_t>(c.offsets[i]) + 27]) << "disk " << i;
  }
  EXPECT_FALSE(reader.selectDisk(c.count));
}

Bytes numbered(int disks) {
  std::vector<Bytes> parts;
  for (int i = 0; i < disks; ++i) parts.push_back(disk("", static_cast<uint8_t>(i)));
  return d88test::concat(parts);
}

const int32_t kDisk = static_cast<int32_t>(disk().size());

INSTANTIATE_TEST_SUITE_P(
    Images, Indexing,
    testing::Values(
        IndexCase{"empty file", {}, 0, {}},
        IndexCase{"shorter than a header", Bytes(687, 0), 0, {}},
        IndexCase{"one disk the size of the file", numbered(1), 1, {0}},
        IndexCase{"three disks", numbered(3), 3, {0, kDisk, 2 * kDisk}},
        IndexCase{"seventy disks stop at 64", numbered(70), 64, {0, kDisk, 2 * kDisk}},
        IndexCase{"trailing bytes short of a header", d88test::concat({numbered(2), Bytes(687, 1)}), 2, {0, kDisk}},
        IndexCase{"a size of 0 ends the index with that disk",
                  d88test::concat({numbered(1), diskWithSize(0), numbered(1)}), 2, {0, kDisk}, 1},
        IndexCase{"a size past the end of the file",
                  d88test::concat({diskWithSize(100000), numbered(2)}), 1, {0}},
        // The header at 16 reads its size from the first disk's track table: 0.
        IndexCase{"a size below a header puts the next inside the disk",
                  d88test::concat({diskWithSize(16), Bytes(688, 0)}), 2, {0, 16}, 1},
        IndexCase{"a size of 0xFFFFFFFF is unsigned and ends the index", diskWithSize(-1), 1, {0}}),
    d88test::CaseName());

TEST(Indexing, EndsWhereTheSumOfSizesLeavesThe32BitRange) {
  // A sparse file: disk 0 claims almost 2 GiB, disk 1 sits there and claims
  // more than the signed 32-bit offsets can reach.
  ScratchDir dir;
  std::string path = dir.write("big.d88", diskWithSize(0x7FFFFF00)).string();
  Bytes second = diskWithSize(0x200);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, second.data(), second.size(), 0x7FFFFF00), static_cast<ssize_t>(second.size()));
  ASSERT_EQ(pwrite(fd, second.data(), second.size(), off_t{0x7FFFFF00} + 0x200), static_cast<ssize_t>(second.size()));
  close(fd);

  D88Reader reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.getDiskCount(), 2);
  EXPECT_TRUE(reader.selectDisk(1));
}

// What ends the disks read, as one result: the offset of what follows them
// and why it is no disk of theirs.
TEST(Recognise, SaysWhichDisksAreReadAndWhatEndsThem) {
  using d88::HeaderFault;
  using d88::Recognition;
  struct Case {
    const char* what;
    Bytes image;
    int32_t disks;
    int64_t end;
    Recognition::Stop stop;
    HeaderFault::Kind fault;
    int32_t gaps;  // findings where no disk begins
  };
  Bytes moved = disk();
  d88test::put32(moved, 32, 700);  // the only track's entry points inside its record
  const Case cases[] = {
      {"an empty file", {}, 0, 0, Recognition::kFileEnd, HeaderFault::kNone, 0},
      {"fewer bytes than a header", Bytes(687, 0), 0, 0, Recognition::kBadHeader, HeaderFault::kShort, 0},
      {"three disks that fill the file", numbered(3), 3, 3 * kDisk, Recognition::kFileEnd, HeaderFault::kNone, 0},
      {"trailing bytes short of a header", d88test::concat({numbered(2), Bytes(100, 1)}), 2, 2 * kDisk,
       Recognition::kBadHeader, HeaderFault::kShort, 0},
      // One record of one sector is too little to rebuild a disk from.
      {"a header that leads to no track", d88test::concat({numbered(1), moved}), 1, kDisk, Recognition::kBadHeader,
       HeaderFault::kNoTrack, 0},
      // A table with no entry and a size of 0 begins no disk; the next
      // disk is found after it, and the stretch counts as a disk not read.
      {"a size of 0 on an empty table", d88test::concat({numbered(1), diskWithSize(0), numbered(1)}), 3,
       3 * kDisk - kDisk + 688, Recognition::kFileEnd, HeaderFault::kNone, 1},
      {"seventy disks", numbered(70), 64, 64 * kDisk, Recognition::kTooManyDisks, HeaderFault::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    D88Reader reader;
    ASSERT_TRUE(reader.open(dir.write("image.d88", c.image).c_str()));
    Recognition r = reader.recognise();
    EXPECT_EQ(r.disks, c.disks);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.fault.kind, c.fault);
    EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(), [](const d88::DiskFinding& f) { return !f.read(); }),
              c.gaps);
    EXPECT_EQ(r.isD88(), c.disks > 0 || c.fault == HeaderFault::kNone);
  }
}

TEST(Open, FailsForWhatIsNoImageFile) {
  ScratchDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  std::string pipePath = "/proc/self/fd/" + std::to_string(fds[0]);
  // Each says why, so that no caller need look at the path again: EINVAL
  // for a file that is neither a regular file nor a device.
  for (auto [path, error] : {std::pair{(dir.path() / "missing.d88").string(), ENOENT},
                             std::pair{dir.path().string(), EISDIR}, std::pair{pipePath, EINVAL}}) {
    D88Reader reader;
    EXPECT_FALSE(reader.open(path.c_str())) << path;
    EXPECT_EQ(reader.getOpenError(), error) << path;
    EXPECT_EQ(reader.recognise().disks, 0);
    EXPECT_FALSE(reader.getFoundDisk(0).valid());
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(Open, ASecondOpenReplacesTheFirstImage) {
  ScratchDir dir;
  D88Reader reader;
  ASSERT_TRUE(reader.open(dir.write("three.d88", numbered(3)).c_str()));
  ASSERT_TRUE(reader.open(dir.write("one.d88", numbered(1)).c_str()));
  EXPECT_EQ(reader.getDiskCount(), 1);
}

TEST(SelectDisk, LoadsNameAndMediaType) {
  Bytes full = disk("ABCDEFGHIJKLMNOP", 0xFF);
  Bytes cut = disk("ABCDE", 0x20);
  cut[6] = 'X';  // after the terminating zero at byte 5
  ScratchDir dir;
  D88Reader reader;
  ASSERT_TRUE(reader.open(dir.write("image.d88", d88test::concat({full, cut})).c_str()));

  ASSERT_TRUE(reader.selectDisk(0));
  EXPECT_STREQ(reader.getDiskName(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(reader.getMediaType(), 255);
  ASSERT_TRUE(reader.selectDisk(1));
  EXPECT_STREQ(reader.getDiskName(), "ABCDE");
  EXPECT_EQ(reader.getMediaType(), 0x20);
}

TEST(SelectDisk, OutOfRangeLeavesNoDiskSelected) {
  ScratchDir dir;
  D88Reader reader;
  ASSERT_TRUE(reader.open(dir.write("image.d88", disk("NAME", 7)).c_str()));
  for (int32_t index : {-1, 1, 64}) {
    ASSERT_TRUE(reader.selectDisk(0));
    EXPECT_FALSE(reader.selectDisk(index));
    EXPECT_EQ(reader.getMediaType(), -1);
    EXPECT_STREQ(reader.getDiskName(), "");
    uint8_t buffer[64];
    EXPECT_EQ(reader.readSector({0, 0, 0, 1, 3}, buffer, 64), 0);
  }
}

TEST(SelectDisk, WithNoImageChangesNothing) {
  ScratchDir dir;
  D88Reader reader;
  EXPECT_FALSE(reader.selectDisk(0));
  EXPECT_EQ(reader.getMediaType(), -1);

  ASSERT_TRUE(reader.open(dir.write("image.d88", disk("NAME", 7)).c_str()));
  ASSERT_TRUE(reader.selectDisk(0));
  EXPECT_TRUE(reader.close());
  EXPECT_EQ(reader.getDiskCount(), 0);
  EXPECT_EQ(reader.getMediaType(), -1);
  EXPECT_FALSE(reader.selectDisk(0));
  EXPECT_STREQ(reader.getDiskName(), "NAME");
  EXPECT_TRUE(reader.close());
}

struct HeaderCase {
  const char* what;
  int64_t available;  // bytes of the file: the header, then zeros and the records set
  uint32_t size;
  std::vector<std::pair<int, uint32_t>> offsets;  // table entries set
  std::vector<uint32_t> records;                  // where a record header that fits together lies
  d88::HeaderFault::Kind kind;                    // checkDisk's answer
  std::vector<std::pair<int, d88::TrackDamage::Kind>> damage;  // of the disk found, when it is one
};

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, IsADiskWhenMostOfItsEntriesLeadToATrack) {
  const HeaderCase& c = GetParam();
  Bytes image(static_cast<size_t>(c.available), 0);
  if (c.available >= 688) d88test::put32(image, 28, c.size);
  for (auto [track, offset] : c.offsets) d88test::put32(image, static_cast<size_t>(32 + 4 * track), offset);
  // C 0, H 0, R 1, N 3, one sector of 1024 bytes.
  for (uint32_t at : c.records) {
    image[at + 2] = 1;
    image[at + 3] = 3;
    d88test::put16(image, at + 4, 1);
    d88test::put16(image, at + 14, 1024);
  }
  ScratchDir dir;
  D88Reader reader;
  ASSERT_TRUE(reader.open(dir.write("image.d88", image).c_str()));
  EXPECT_EQ(reader.checkDisk(0).kind, c.kind);
  d88::Recognition r = reader.recognise();
  bool disk = c.kind == d88::HeaderFault::kNone || c.kind == d88::HeaderFault::kDamagedTable;
  ASSERT_EQ(r.disks, disk ? 1 : 0);
  if (!disk) {
    EXPECT_EQ(r.fault.kind, c.kind);
    return;
  }
  std::vector<std::pair<int, d88::TrackDamage::Kind>> damage;
  for (const d88::TrackDamage& d : r.findings[0].damage) damage.emplace_back(d.track, d.kind);
  EXPECT_EQ(damage, c.damage);
}

using Kind = d88::HeaderFault::Kind;
using Damage = d88::TrackDamage;

INSTANTIATE_TEST_SUITE_P(
    Disks, Header,
    testing::Values(
        HeaderCase{"a sound header", 5000, 5000, {{0, 688}, {1, 3000}}, {688, 3000}, Kind::kNone, {}},
        HeaderCase{"an unformatted disk", 688, 688, {}, {}, Kind::kNone, {}},
        HeaderCase{"tracks laid out out of order", 5000, 5000, {{0, 3000}, {1, 688}}, {688, 3000}, Kind::kNone, {}},
        // The last four entries of a table of 160 are the first track's bytes.
        HeaderCase{"a table of 160 tracks", 5000, 5000, {{0, 672}}, {672}, Kind::kNone, {}},
        HeaderCase{"only the last entries of the table", 5000, 5000, {{163, 688}}, {688}, Kind::kNone, {}},
        HeaderCase{"a size of 0 with tracks", 5000, 0, {{0, 688}}, {688}, Kind::kNone, {}},
        HeaderCase{"fewer bytes than a header", 687, 5000, {}, {}, Kind::kShort, {}},
        HeaderCase{"a size below the header and no track", 5000, 687, {}, {}, Kind::kSize, {}},
        HeaderCase{"an entry at no record", 5000, 5000, {{0, 700}}, {}, Kind::kNoTrack, {}},
        HeaderCase{"entries past the file alone", 5000, 5000, {{0, 900000}}, {}, Kind::kNoTrack, {}},
        // Track 2's record names track 0, so no sector of the disk is read from it.
        HeaderCase{"as many entries astray as tracks", 5000, 5000, {{2, 688}, {1, 16}}, {688}, Kind::kNoTrack, {}},
        HeaderCase{"an entry inside the header", 5000, 5000, {{2, 600}, {3, 688}, {4, 3000}}, {688, 3000},
                   Kind::kDamagedTable, {{2, Damage::kIntoHeader}}},
        HeaderCase{"an entry past the file", 5000, 5000, {{0, 688}, {5, 900000}}, {688}, Kind::kDamagedTable,
                   {{5, Damage::kPastFile}}},
        HeaderCase{"an entry at another track's record", 5000, 5000, {{0, 688}, {1, 3000}, {9, 688}}, {688, 3000},
                   Kind::kDamagedTable, {{9, Damage::kInsideTrack}}}),
    d88test::CaseName());

}  // namespace
