// The damage users meet, on images of three 2D disks of 80 tracks (each a
// line of what a walk of the table alone reads wrong), each on disk 0 and
// on a later disk: every intact file is listed and extracted with the bytes
// stored, one warning for each damage, status 2. A lost last disk, a record
// with another's ID, --fill-holes, and what --json and --map say of it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "salvage_fixture.h"

namespace {

using namespace d88test::salvage_fixture;

constexpr int kTracks80 = 80;
constexpr uint32_t kDisk80 = 688 + kTracks80 * kTrackBytes;

// The disks' bytes, and the files that stay intact.
struct Image {
  std::vector<Bytes> disks;
  std::map<std::string, Bytes> files;

  Bytes bytes() const { return d88test::concat(disks); }
};

// Disk d's three files, noted in im as an extraction with -D writes them.
Volume volumeOf(Image& im, int d) {
  Volume v;
  for (int i = 0; i < 3; ++i) {
    File f = fileOf(d, i);
    Bytes content = v.addFile(i, f.name, f.extension, f.size, f.start, static_cast<uint8_t>(16 * d + i + 5));
    im.files["disk0" + std::to_string(d) + "/" + f.name + "." + f.extension] = content;
  }
  return v;
}

Image sound3() {
  Image im;
  for (int d = 0; d < kDisks; ++d) {
    im.disks.push_back(volumeOf(im, d).disk(kTracks80, "TRIED " + std::to_string(d)).bytes());
  }
  return im;
}

// An extraction of the image writes every file of im whole, with status 2.
void expectEveryFileWritten(Sandbox& box, const std::string& image, const Image& im) {
  Outcome extract = box.run({"-q", "-D", image});
  EXPECT_EQ(extract.status, 2);
  std::map<std::string, Bytes> written = box.files();
  for (const auto& [name, bytes] : im.files) {
    auto it = written.find(name);
    ASSERT_NE(it, written.end()) << name << "\n" << extract.err;
    EXPECT_EQ(it->second, bytes) << name;
  }
}

void dropFilesOf(Image& im, int disk) {
  std::erase_if(im.files, [&](const auto& f) { return f.first.starts_with("disk0" + std::to_string(disk) + "/"); });
}

// The disk's tracks stored in another order, the table following them.
void reorder(Bytes& disk, const std::vector<int>& order) {
  Bytes out(disk.begin(), disk.begin() + 688);
  for (int t : order) {
    d88test::put32(out, 32 + 4 * static_cast<size_t>(t), static_cast<uint32_t>(out.size()));
    auto from = disk.begin() + trackAt(t);
    out.insert(out.end(), from, from + kTrackBytes);
  }
  disk = out;
}

std::vector<int> descending() {
  std::vector<int> order;
  for (int t = kTracks80 - 1; t >= 0; --t) order.push_back(t);
  return order;
}

std::vector<int> swappedPairs() {
  std::vector<int> order;
  for (int t = 0; t < kTracks80; t += 2) order.insert(order.end(), {t + 1, t});
  return order;
}

// Where record r (from 0) of a track lies in the disk as it is stored.
size_t recordOf(const Bytes& disk, int track, int r) {
  return (disk[32 + 4 * static_cast<size_t>(track)] | disk[33 + 4 * static_cast<size_t>(track)] << 8 |
          disk[34 + 4 * static_cast<size_t>(track)] << 16) +
         static_cast<size_t>(r) * (16 + 1024);
}

struct Line {
  const char* what;
  int disk;  // the disk damaged
  std::function<void(Image&, int)> damage;
  int warnings;                  // lines before the summing-up
  std::vector<std::string> said;  // in the warnings, without the image's name
  int alsoInTest = 0;             // -t's warnings about the volume the damage cost
};

std::vector<Line> lines() {
  std::vector<Line> out;
  for (int d : {0, 1}) {
    out.push_back({"a small disk whose directory entry points into its header", d,
                   [](Image& im, int d) {
                     Volume v;
                     im.disks[static_cast<size_t>(d)] = v.disk(2, "SMALL").bytes();
                     d88test::put32(im.disks[static_cast<size_t>(d)], 36, 600);
                     dropFilesOf(im, d);
                   },
                   1, {"disk " + std::to_string(d) + ": its header at offset"}});
    out.push_back({"the first four tracks' records count 0 sectors", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     for (int t = 0; t < 4; ++t) {
                       for (int r = 0; r < 5; ++r) d88test::put16(b, recordOf(b, t, r) + 4, 0);
                     }
                     dropFilesOf(im, d);  // its directory is on track 1
                   },
                   1, {"begins no disk (no sector record begins where its header ends, at 688)"}, 1});
    out.push_back({"the last 4025 bytes missing", d,
                   [](Image& im, int d) { im.disks[static_cast<size_t>(d)].resize(kDisk80 - 4025); }, 1,
                   {"its size field says 416688 bytes, its tracks end at"}});
    out.push_back({"a zero byte, then a disk stored from its last track", d,
                   [](Image& im, int d) {
                     im.disks[static_cast<size_t>(d)].push_back(0);
                     reorder(im.disks[static_cast<size_t>(d) + 1], descending());
                   },
                   1, {"1 byte from offset " + std::to_string((d + 1) * kDisk80) + " on lies in no track"}});
    out.push_back({"tracks in swapped pairs, a record's length 39168 on a track without files", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     reorder(b, swappedPairs());
                     d88test::put16(b, recordOf(b, 40, 2) + 14, 39168);
                   },
                   1, {"was skipped up to the next that does (track 40: 1040 bytes from offset"}});
    out.push_back({"a disk stored from its last track, track 2's entry track 79's", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     reorder(b, descending());
                     d88test::put32(b, 32 + 4 * 2, 688);
                   },
                   1, {"track 2's entry, 688, points inside another track (its sectors were found at offset"}});
    out.push_back({"the size field to the end of the file, an entry at the next disk's track 0", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     d88test::put32(b, 28, 3 * kDisk80 - static_cast<uint32_t>(d) * kDisk80);
                     d88test::put32(b, 32 + 4 * 100, kDisk80 + 688);
                   },
                   2, {"its tracks end at", "track 100's entry, 417376, points past the end of the disk"}});
    out.push_back({"a record past the disk's tracks inside track 79", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     d88test::put32(b, 32 + 4 * 80, static_cast<uint32_t>(recordOf(b, 79, 2)));
                   },
                   1, {"track 80's entry, 413568, points inside another track; that track is read only where its entry leads"}});
    out.push_back({"a record no file uses cut to 512 bytes", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     d88test::put16(b, recordOf(b, 50, 1) + 14, 512);
                   },
                   1, {"(track 50: 512 bytes from offset"}});
    out.push_back({"200 bytes overwritten at a track's start", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     std::fill_n(b.begin() + static_cast<ptrdiff_t>(recordOf(b, 19, 0)), 200, 0xE5);
                   },
                   1, {"track 19's entry, 99488, points at no sector record (its sectors were found at offset"}});
    out.push_back({"the header zeroed", d,
                   [](Image& im, int d) {
                     Bytes& b = im.disks[static_cast<size_t>(d)];
                     std::fill_n(b.begin(), 688, 0);
                   },
                   1, {"begins no disk (its disk size field is 0, less than its own 688-byte header); the disk was "
                       "rebuilt from the sector records up to offset"}});
  }
  return out;
}

class Tried : public testing::TestWithParam<Line> {};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

TEST_P(Tried, EveryIntactFileIsReadWithOneWarningForEachDamage) {
  const Line& line = GetParam();
  Image im = sound3();
  line.damage(im, line.disk);
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  for (const char* mode : {"-l", "-t"}) {
    Outcome o = box.run({mode, image});
    std::vector<std::string> said = linesOf(o.err);
    size_t expected = static_cast<size_t>(line.warnings + (mode == std::string("-t") ? line.alsoInTest : 0)) + 1;
    ASSERT_EQ(said.size(), expected) << mode << "\n" << o.err;
    for (const std::string& part : line.said) EXPECT_NE(o.err.find(part), std::string::npos) << part << "\n" << o.err;
    EXPECT_EQ(o.status, 2) << mode;
    for (const auto& [name, bytes] : im.files) {
      std::string shown = name.substr(name.find('/') + 1);
      EXPECT_NE(o.out.find(shown), std::string::npos) << mode << " " << name << "\n" << o.out;
    }
  }
  expectEveryFileWritten(box, image, im);
}

INSTANTIATE_TEST_SUITE_P(Lines, Tried, testing::ValuesIn(lines()), [](const testing::TestParamInfo<Line>& info) {
  return d88test::CaseName()(info) + "_disk" + std::to_string(info.param.disk);
});

// A record of the file's track relabelled as the file's next sector and
// stored before it: the first is read, as a walk of the track reads it, and
// both are named.
TEST(Tried, ARecordWithTheIdOfAnotherIsNamedWithBoth) {
  Image im = sound3();
  Bytes& b = im.disks[1];
  // GAME.BAS: track 2, R1-R3. Its R2 and R4 swapped, R4 relabelled R2.
  size_t r2 = recordOf(b, 2, 1), r4 = recordOf(b, 2, 3);
  std::swap_ranges(b.begin() + static_cast<ptrdiff_t>(r2), b.begin() + static_cast<ptrdiff_t>(r2 + 1040),
                   b.begin() + static_cast<ptrdiff_t>(r4));
  b[r2 + 2] = 2;
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  for (const char* mode : {"-l", "-t"}) {
    Outcome o = box.run({mode, image});
    EXPECT_NE(o.err.find("disk 1: two sector records with one ID: track 2 holds C 1 H 0 R 2 N 3 at offsets " +
                         std::to_string(kDisk80 + r2) + " and " + std::to_string(kDisk80 + r4) +
                         "; the first of each is read"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.status, 2);
  }
}

// A file with a sector that cannot be read: cut there by default; with
// --fill-holes written whole, zeros in that sector's place, the range named.
TEST(Tried, FillHolesWritesTheRestOfAFileWithZerosInItsUnreadableSector) {
  Image im = sound3();
  Bytes& b = im.disks[0];
  b[recordOf(b, 2, 1) + 2] = 9;  // GAME.BAS's R2 relabelled: not found
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  Outcome cut = box.run({"-q", "--disk=0", image, "GAME.BAS"});
  EXPECT_EQ(cut.status, 2);
  Bytes game = im.files["disk00/GAME.BAS"];
  EXPECT_EQ(box.files()["GAME.BAS"], Bytes(game.begin(), game.begin() + 1024));
  Outcome filled = box.run({"-q", "--disk=0", "--fill-holes", image, "GAME.BAS"});
  EXPECT_EQ(filled.err, warning(image, "disk 0: \"GAME.BAS\": bytes 1024-2047 could not be read; the file holds its "
                                       "3000 bytes with zeros there") +
                            warning(image, "0 files written whole, 1 cut short, 0 not written; 0 disks not read whole"));
  EXPECT_EQ(filled.status, 2);
  std::fill(game.begin() + 1024, game.begin() + 2048, 0);
  EXPECT_EQ(box.files()["GAME.BAS"], game);
}


// The last disk's bytes gone but for its header, or its header and a few
// bytes of its first track: a disk the file no longer holds, named and
// counted in the summing-up line; the disks before it are read whole. Fewer
// bytes than a header are named but begin no disk, so count none.
TEST(Tried, ALostLastDiskIsCountedAsNotRead) {
  struct Cut {
    size_t kept;
    std::string why;
    int counted;
  };
  const std::string pastFile = "no entry of its track table leads to a track: 80 point past the end of the file";
  for (const Cut& cut : {Cut{688, pastFile, 1}, Cut{700, pastFile, 1},
                         Cut{300, "300 bytes, fewer than the 688 of a disk header", 0}}) {
    Image im = sound3();
    im.disks[2].resize(cut.kept);
    dropFilesOf(im, 2);
    Sandbox box;
    std::string image = box.put("image.d88", im.bytes()).string();
    std::string goesOn = warning(image, "the image goes on past disk 1, the last one read: " +
                                            std::to_string(cut.kept) + " bytes from offset " +
                                            std::to_string(2 * kDisk80) + " on were not read (" + cut.why + ")");
    std::string disks = "; " + std::to_string(cut.counted) + (cut.counted == 1 ? " disk" : " disks") +
                        " not read whole";
    Outcome list = box.run({"-l", image});
    EXPECT_EQ(list.err, goesOn + warning(image, "6 files listed whole, 0 incomplete" + disks)) << cut.kept;
    EXPECT_EQ(list.status, 2);
    Outcome test = box.run({"-t", image});
    EXPECT_EQ(test.err, goesOn + warning(image, "6 files read whole, 0 cut short, 0 that could not be written" +
                                                    disks + "; 0 volume faults"))
        << cut.kept;
    EXPECT_EQ(test.status, 2);
    Outcome extract = box.run({"-q", "-D", image});
    EXPECT_EQ(extract.err, goesOn + warning(image, "6 files written whole, 0 cut short, 0 not written" + disks))
        << cut.kept;
    EXPECT_EQ(extract.status, 2);
    std::map<std::string, Bytes> written = box.files();
    written.erase("image.d88");
    EXPECT_EQ(written, im.files) << cut.kept;
    // Only the disks asked for are counted.
    Outcome first = box.run({"-l", "--disk=0", image});
    EXPECT_EQ(first.err, goesOn + warning(image, "3 files listed whole, 0 incomplete; 0 disks not read whole"))
        << cut.kept;
  }
}

// --json says what was read from elsewhere than the table: the disk rebuilt
// from its records, the tracks found, the bytes skipped, and a file's holes.
struct Shown {
  const char* what;
  std::function<void(Bytes&)> damage;  // of disk 1
  // disk 1's "salvage" item, from its bytes as they were before the damage
  std::function<nlohmann::json(const Bytes&)> salvage;
  nlohmann::json holes;  // of GAME.BAS, null when it is read whole
};

class Salvage : public testing::TestWithParam<Shown> {};

TEST_P(Salvage, JsonSaysWhatWasSalvagedOnlyOfTheDamagedDisk) {
  const Shown& c = GetParam();
  Image im = sound3();
  Bytes sound = im.disks[1];
  c.damage(im.disks[1]);
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  nlohmann::json doc = nlohmann::json::parse(box.run({"--json", image}).out);
  for (int d : {0, 2}) EXPECT_FALSE(doc["disks"][static_cast<size_t>(d)].contains("salvage")) << d;
  const nlohmann::json& disk = doc["disks"][1];
  EXPECT_EQ(disk["salvage"], c.salvage(sound));
  const nlohmann::json& game = disk["files"][0];
  EXPECT_EQ(game.value("holes", nlohmann::json()), c.holes);
}

// The file position of record r of a track of disk 1 as it was stored.
int64_t at1(const Bytes& disk, int track, int r) { return static_cast<int64_t>(kDisk80 + recordOf(disk, track, r)); }

nlohmann::json foundTrack(const Bytes& disk, int track, int from) {
  std::vector<int64_t> records;
  for (int r = from; r < 5; ++r) records.push_back(at1(disk, track, r));
  return {{"track", track}, {"records", records}};
}

nlohmann::json salvageOf(bool rebuilt, nlohmann::json damage, nlohmann::json found, nlohmann::json skipped) {
  return {{"rebuilt", rebuilt},         {"table_damage", damage},        {"tracks_found", found},
          {"skipped", skipped},         {"duplicate_ids", nlohmann::json::array()},
          {"unread", nlohmann::json::array()}};
}

std::vector<Shown> shownCases() {
  auto none = nlohmann::json::array();
  return {
      {"the header zeroed", [](Bytes& b) { std::fill_n(b.begin(), 688, 0); },
       [none](const Bytes& b) {
         nlohmann::json found = nlohmann::json::array();
         for (int t = 0; t < kTracks80; ++t) found.push_back(foundTrack(b, t, 0));
         return salvageOf(true, none, found, none);
       },
       nlohmann::json()},
      {"200 bytes overwritten at a track's start",
       [](Bytes& b) { std::fill_n(b.begin() + static_cast<ptrdiff_t>(recordOf(b, 2, 0)), 200, 0xE5); },
       [none](const Bytes& b) {
         nlohmann::json damage = {{{"track", 2}, {"kind", "no_record"}, {"value", recordOf(b, 2, 0)},
                                   {"found_at", at1(b, 2, 1)}}};
         return salvageOf(false, damage, {foundTrack(b, 2, 1)}, none);
       },
       nlohmann::json{{{"from", 0}, {"to", 1024}}}},
      {"a record's length 39168 on a track without files",
       [](Bytes& b) { d88test::put16(b, recordOf(b, 40, 2) + 14, 39168); },
       [none](const Bytes& b) {
         nlohmann::json skipped = {{{"track", 40}, {"offset", at1(b, 40, 2)}, {"length", 1040}}};
         return salvageOf(false, none, {foundTrack(b, 40, 3)}, skipped);
       },
       nlohmann::json()},
      {"track 3's entry leading astray", [](Bytes& b) { d88test::put32(b, 32 + 4 * 3, 700); },
       [none](const Bytes& b) {
         nlohmann::json damage = {{{"track", 3}, {"kind", "no_record"}, {"value", 700}, {"found_at", at1(b, 3, 0)}}};
         return salvageOf(false, damage, {foundTrack(b, 3, 0)}, none);
       },
       nlohmann::json()},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, Salvage, testing::ValuesIn(shownCases()), d88test::CaseName());

// --map marks a track read from records its table entry does not lead to
// (one whose first record is overwritten, one whose entry leads astray),
// and says a rebuilt disk under its line without marking its tracks.
TEST(Salvage, MapMarksTheTracksReadFromRecordsFoundAndARebuiltDisk) {
  Image im = sound3();
  std::fill_n(im.disks[1].begin() + static_cast<ptrdiff_t>(recordOf(im.disks[1], 2, 0)), 200, 0xE5);
  d88test::put32(im.disks[1], 32 + 4 * 9, 700);
  std::fill_n(im.disks[2].begin(), 688, 0);
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  Outcome o = box.run({"--map", "--disk=1-2", image});
  // Both disks' rows from track 0x10 on, and their legend of files.
  const std::string rest =
      "   10  ..... ..... ..... ..CCC C.... ..... ..... .....\n"
      "   18  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   20  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   28  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   30  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   38  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   40  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "   48  ..... ..... ..... ..... ..... ..... ..... .....\n"
      "  # tracks 0-1  = directory  . free  x missing or bad  ! shared\n"
      "  A GAME.BAS  B NOTE.TXT  C PIC.SCR\n";
  EXPECT_EQ(o.out,
      "disk 1 \"TRIED 1\" 2D  free 381 sectors, largest run 299\n"
      "  3 files, 7223 bytes, 390144 bytes free\n"
      "  trk  0     1     2     3     4     5     6     7\n"
      "   00  ##### ==###~xAA.. ..... ..... ..... B.... .....\n"
      "   08  .....~..... ..... ..... ..... .x... ..... .....\n"
      + rest +
      "  x 02 R1: missing; GAME.BAS\n"
      "  x 0d R2: bytes a track's walk reads as a header\n"
      "  ~ 02, 09: read from sector records the table does not lead to\n"
      "disk 2 \"\" 2D  free 382 sectors, largest run 299\n"
      "  3 files, 7246 bytes, 391168 bytes free\n"
      "  its header begins no disk: rebuilt from its sector records\n"
      "  trk  0     1     2     3     4     5     6     7\n"
      "   00  ##### ==### AAA.. ..... ..... ..... B.... .....\n"
      "   08  ..... ..... ..... ..... ..... ..... ..... .....\n"
      + rest);
  EXPECT_EQ(o.status, 2);
}

}  // namespace

// A disk whose table's only track that fits is a file's, the directory's
// record being longer than its size code says with no record after it: a
// plain walk of the table reads the directory and the file. content: the
// file's bytes.
Bytes plainOnlyDisk(Bytes& content) {
  Volume v;
  v.setEntry(0, "FILE", "", 100, 10);
  content.resize(100);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  v.write(10, content);
  Bytes volume = v.disk().bytes();
  auto sector = [&](int n) {
    auto at = static_cast<ptrdiff_t>(Volume::dataAt(n));
    return Bytes(volume.begin() + at, volume.begin() + at + Volume::kSectorSize);
  };
  d88test::Disk disk;
  Bytes directory = sector(5);
  directory.resize(1040 + 16, 0xFF);  // 16 bytes past the directory's, then no record
  auto record = [](uint8_t c, uint8_t h, uint8_t r, Bytes data, std::optional<uint16_t> size) {
    return d88test::Record{c, h, r, 3, 5, std::move(data), size};
  };
  disk.tracks[1] = {record(0, 1, 1, directory, 1040)};
  disk.tracks[2] = {record(1, 0, 1, sector(10), std::nullopt)};
  for (uint8_t r = 2; r <= 5; ++r) disk.tracks[2].push_back(record(1, 0, r, {}, std::nullopt));
  return disk.bytes();
}

// Such a disk is read, its damage named; and so it is where the chain of
// size fields leads to it past a header that begins no disk, the bytes up
// to it named as read by no disk. Track 1's record is read where its entry
// leads, though no scan finds it elsewhere.
TEST(Tried, ADiskWhoseTableAPlainWalkReadsAFileFromIsRead) {
  Bytes content;
  Bytes disk = plainOnlyDisk(content);
  const std::string damage = "its track table is damaged: track 1's entry, 688, points at no sector record; that "
                             "track is read only where its entry leads";
  const std::string listing = "\"\" 2D directory damaged: only 1024 of 2048 bytes read  free space unknown  1 file, 100 bytes\n"
                              "  slot  name          trk  sec   size   read\n"
                              "     0  FILE           02   01    100    100\n";
  {
    Sandbox box;
    std::string image = box.put("image.d88", disk).string();
    Outcome listed = box.run({"-l", image});
    EXPECT_EQ(listed.out, "disk 0 " + listing);
    EXPECT_EQ(listed.err, warning(image, "disk 0: " + damage) +
                              warning(image, "1 file listed whole, 0 incomplete; 1 disk not read whole"));
    EXPECT_EQ(listed.status, 2);
    Outcome written = box.run({"-q", image, "FILE"});
    EXPECT_EQ(written.status, 2);
    EXPECT_EQ(box.files()["FILE"], content);
  }
  // A header whose one entry leads to bytes of no record, whose size field
  // leads to the disk.
  Bytes before(688 + 512, 0xFF);
  std::fill(before.begin(), before.begin() + 688, 0);
  d88test::put32(before, 28, static_cast<uint32_t>(before.size()));
  d88test::put32(before, 32, 688);
  Sandbox box;
  std::string image = box.put("image.d88", d88test::concat({before, disk})).string();
  Outcome listed = box.run({"-l", image});
  EXPECT_EQ(listed.out, "disk 1 " + listing);
  EXPECT_EQ(listed.err, warning(image, "disk 0: no disk begins at offset 0 (no entry of its track table leads to a "
                                       "track: 1 points at no sector record); the 1200 bytes up to the next disk, at "
                                       "offset 1200, were not read") +
                            warning(image, "disk 1: " + damage) +
                            warning(image, "1 file listed whole, 0 incomplete; 2 disks not read whole"));
  EXPECT_EQ(listed.status, 2);
  Outcome written = box.run({"-q", image, "FILE"});
  EXPECT_EQ(written.status, 2);
  EXPECT_EQ(box.files()["FILE"], content);
}

// Disks whose every track has, after its five sectors, records of no data
// and a size code no layout has, up to the disk's size field, as padding:
// each disk is read whole from its sectors and keeps its number, the
// padding named as bytes of no track, and the bytes after a disk's last
// track up to where its size field says the next disk begins are its own,
// not a stretch where a disk was looked for.
TEST(Tried, PaddedTracksCostNoFileNorDiskNumber) {
  Image im;
  for (int d = 0; d < 2; ++d) {
    d88test::Disk disk = volumeOf(im, d).disk(kTracks80, "PADDED " + std::to_string(d));
    constexpr uint16_t kCount = 5 + 50;
    for (auto& [track, records] : disk.tracks) {
      for (d88test::Record& record : records) record.sectorCount = kCount;
      records.resize(kCount, d88test::Record{0xEE, 0xEE, 0xEE, 0xEE, kCount, {}, std::nullopt});
    }
    im.disks.push_back(disk.bytes());
  }
  Sandbox box;
  std::string image = box.put("image.d88", im.bytes()).string();
  Outcome listed = box.run({"-l", image});
  EXPECT_EQ(listed.status, 2);
  EXPECT_NE(listed.out.find("disk 1 \"PADDED 1\""), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err.find("no disk begins"), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("6 files listed whole, 0 incomplete"), std::string::npos) << listed.err;
  expectEveryFileWritten(box, image, im);
}
