// Damaged images on the built binary: one changed field of a disk's header
// costs that field's track or boundary, with one warning naming it, and
// every intact file is still listed and extracted; files of other kinds
// stay refused; the editor refuses only the disk that holds the damage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace {

using d88test::Bytes;
using d88test::Outcome;
using d88test::Sandbox;
using d88test::Volume;
using d88test::warning;

// Three disks of 24 tracks, each holding GAME.BAS on track 2, NOTE.TXT on
// track 6 and PIC.SCR on tracks 19-20, with sizes and bytes of its own.
constexpr int kTracks = 24;
constexpr int kDisks = 3;
constexpr uint32_t kTrackBytes = 5 * (16 + 1024);
constexpr uint32_t kDiskBytes = 688 + kTracks * kTrackBytes;

struct File {
  const char* name;
  const char* extension;
  uint16_t start;
  uint16_t size;
};

File fileOf(int disk, int which) {
  const File files[] = {{"GAME", "BAS", 10, static_cast<uint16_t>(3000 + 7 * disk)},
                        {"NOTE", "TXT", 30, static_cast<uint16_t>(700 + 5 * disk)},
                        {"PIC", "SCR", 97, static_cast<uint16_t>(3500 + 11 * disk)}};
  return files[which];
}

uint32_t trackAt(int track) { return 688 + static_cast<uint32_t>(track) * kTrackBytes; }
size_t diskAt(int disk) { return static_cast<size_t>(disk) * kDiskBytes; }
size_t entryAt(int disk, int slot) { return diskAt(disk) + 32 + 4 * static_cast<size_t>(slot); }

struct Sound {
  Bytes image;
  std::map<std::string, Bytes> files;  // disk00/GAME.BAS and so on, as -D writes them
};

Sound sound(int disks = kDisks) {
  Sound s;
  std::vector<Bytes> parts;
  for (int d = 0; d < disks; ++d) {
    Volume v;
    for (int i = 0; i < 3; ++i) {
      File f = fileOf(d, i);
      Bytes content = v.addFile(i, f.name, f.extension, f.size, f.start, static_cast<uint8_t>(16 * d + i));
      s.files["disk0" + std::to_string(d) + "/" + f.name + "." + f.extension] = content;
    }
    parts.push_back(v.disk(kTracks, "SALVAGE " + std::to_string(d)).bytes());
  }
  s.image = d88test::concat(parts);
  return s;
}

// The listing's rows of a disk's three files, under its line.
std::string rowsOf(int disk) {
  std::string rows = "  slot  name          trk  sec   size   read\n";
  const char* places[] = {" 02   01", " 06   01", " 13   03"};
  for (int i = 0; i < 3; ++i) {
    File f = fileOf(disk, i);
    std::string name = std::string(f.name) + "." + f.extension;
    char line[80];
    std::snprintf(line, sizeof line, "%6d  %-12s  %s  %5d  %5d\n", i, name.c_str(), places[i], f.size, f.size);
    rows += line;
  }
  return rows;
}

struct DamageCase {
  const char* what;
  int disk;                                 // the disk changed
  std::function<void(Bytes&)> change;       // of the image
  std::string warning;                      // the one warning, without "dorvamp: IMAGE: "
  int disksNotRead = 1;                     // in the summing-up line
};

void put(Bytes& image, size_t at, uint32_t value) { d88test::put32(image, at, value); }

class Damage : public testing::TestWithParam<DamageCase> {};

// Every file of every disk is listed and extracted byte for byte; the
// damage is said once, and the run ends with status 2.
TEST_P(Damage, ListsAndExtractsEveryIntactFileWithOneWarning) {
  const DamageCase& c = GetParam();
  Sound s = sound();
  c.change(s.image);
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  std::string said = warning(image, c.warning);

  Outcome list = box.run({"-l", image});
  for (int d = 0; d < kDisks; ++d) {
    size_t line = list.out.find("disk " + std::to_string(d) + " \"SALVAGE " + std::to_string(d) + "\"");
    ASSERT_NE(line, std::string::npos) << "disk " << d << "\n" << list.out;
    EXPECT_EQ(list.out.compare(list.out.find('\n', line) + 1, rowsOf(d).size(), rowsOf(d)), 0) << list.out;
  }
  EXPECT_EQ(list.err, said + warning(image, "9 files listed whole, 0 incomplete; " + std::to_string(c.disksNotRead) +
                                                (c.disksNotRead == 1 ? " disk" : " disks") + " not read whole"));
  EXPECT_EQ(list.status, 2);

  Outcome extract = box.run({"-q", "-D", image});
  EXPECT_EQ(extract.err, said + warning(image, "9 files written whole, 0 cut short, 0 not written; " +
                                                   std::to_string(c.disksNotRead) +
                                                   (c.disksNotRead == 1 ? " disk" : " disks") + " not read whole"));
  EXPECT_EQ(extract.status, 2);
  EXPECT_EQ(box.files(), s.files);
}

// The warning about one damaged entry: a track the disk holds is read
// where the scan finds its records.
std::string entry(int disk, int track, uint32_t value, const char* where) {
  std::string said = "disk " + std::to_string(disk) + ": its track table is damaged: track " + std::to_string(track) +
                     "'s entry, " + std::to_string(value) + ", " + where;
  if (track >= kTracks) return said + "; that track is not read";
  return said + " (its sectors were found at offset " + std::to_string(diskAt(disk) + trackAt(track)) +
         " and read from there)";
}

std::string sizeSays(int disk, uint32_t size, const char* then = "the next disk is read from there") {
  return "disk " + std::to_string(disk) + ": its size field says " + std::to_string(size) +
         " bytes, its tracks end at " + std::to_string(diskAt(disk + 1)) + "; " + then;
}

// The table entries of each disk changed one at a time, as the fields a
// damaged copy most often loses.
std::vector<DamageCase> tableCases() {
  std::vector<DamageCase> cases;
  for (int d : {0, 1}) {
    auto set = [d](int slot, uint32_t value) { return [=](Bytes& b) { put(b, entryAt(d, slot), value); }; };
    cases.push_back({"an unused track's entry inside the header", d, set(12, 16), entry(d, 12, 16, "points into the header")});
    cases.push_back({"slot 100 set to 1", d, set(100, 1), entry(d, 100, 1, "points into the header")});
    cases.push_back({"slot 163 set to 687", d, set(163, 687), entry(d, 163, 687, "points into the header")});
    cases.push_back({"track 0's entry set to 0", d, set(0, 0), entry(d, 0, 0, "says the track is absent")});
    cases.push_back({"an unused track's entry set to 0", d, set(12, 0), entry(d, 12, 0, "says the track is absent")});
    cases.push_back({"track 0's entry at the next disk's track 0", d, set(0, kDiskBytes + 688),
                     entry(d, 0, kDiskBytes + 688, "points past the end of the disk")});
    cases.push_back({"an unused track's entry past the file", d, set(12, 0xFFFFFFFFu),
                     entry(d, 12, 0xFFFFFFFFu, "points past the end of the file")});
    cases.push_back({"an unused track's entry at another track's record", d, set(12, trackAt(5)),
                     entry(d, 12, trackAt(5), "points inside another track")});
    cases.push_back({"an unused track's entry inside another track's data", d, set(12, trackAt(4) + 516),
                     entry(d, 12, trackAt(4) + 516, "points at no sector record")});
  }
  return cases;
}

std::vector<DamageCase> boundaryCases() {
  std::vector<DamageCase> cases;
  for (int d : {0, 1}) {
    auto size = [d](uint32_t value) { return [=](Bytes& b) { put(b, diskAt(d) + 28, value); }; };
    cases.push_back({"the size field doubled", d, size(2 * kDiskBytes), sizeSays(d, 2 * kDiskBytes)});
    cases.push_back({"the size field 0xFFFFFFFF", d, size(0xFFFFFFFFu), sizeSays(d, 0xFFFFFFFFu)});
    cases.push_back({"the size field 0x12345678", d, size(0x12345678u), sizeSays(d, 0x12345678u)});
    cases.push_back({"the size field halved", d, size(kDiskBytes / 2), sizeSays(d, kDiskBytes / 2)});
    cases.push_back({"the size field 0", d, size(0), sizeSays(d, 0)});
    cases.push_back({"the size field one byte too large", d, size(kDiskBytes + 1), sizeSays(d, kDiskBytes + 1)});
  }
  cases.push_back({"the last disk's size field one byte too large", 2,
                   [](Bytes& b) { put(b, diskAt(2) + 28, kDiskBytes + 1); },
                   "disk 2: its size field says " + std::to_string(kDiskBytes + 1) +
                       " bytes, but its tracks end with the file, " + std::to_string(kDiskBytes) +
                       " bytes from its start: the size field is damaged",
                   0});
  return cases;
}

std::string caseName(const testing::TestParamInfo<DamageCase>& info) {
  return d88test::CaseName()(info) + "_disk" + std::to_string(info.param.disk);
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, testing::ValuesIn(tableCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Boundary, Damage, testing::ValuesIn(boundaryCases()), caseName);

Bytes randomBytes(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : b) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 23);
  }
  return b;
}

// Random bytes over a later disk's header: that disk is rebuilt from its
// records, said once, and every file of every disk is read.
TEST(Rebuilt, ARandomHeaderCostsNoFile) {
  Sound s = sound();
  uint32_t x = 1;
  for (size_t i = diskAt(1); i < diskAt(1) + 688; ++i) {
    x = x * 1103515245u + 12345u;
    s.image[i] = static_cast<uint8_t>(x >> 23);
  }
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  Outcome o = box.run({"-l", image});
  EXPECT_NE(o.out.find("disk 2 \"SALVAGE 2\""), std::string::npos) << o.out;
  EXPECT_EQ(o.err, warning(image, "disk 1: its header at offset " + std::to_string(diskAt(1)) +
                                      " begins no disk (no entry of its track table leads to a track: 164 point past "
                                      "the end of the file); the disk was rebuilt from the sector records up to "
                                      "offset " + std::to_string(diskAt(2)) + " and read from them") +
                       warning(image, "9 files listed whole, 0 incomplete; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
  Outcome extract = box.run({"-q", "-D", image});
  EXPECT_EQ(extract.status, 2);
  EXPECT_EQ(box.files(), s.files);
}

// Random bytes over the unused slots of a later disk's table: every file is
// read, and the one warning names the first entries and counts the others.
TEST(Gap, RandomUnusedSlotsAreNamedInOneLine) {
  Sound s = sound();
  Bytes noise = randomBytes(4 * (164 - kTracks), 9);
  std::copy(noise.begin(), noise.end(), s.image.begin() + static_cast<ptrdiff_t>(entryAt(1, kTracks)));
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  Outcome o = box.run({"-q", "-D", image});
  std::string line = warning(image, "disk 1: its track table is damaged: track 24's entry, ");
  line.pop_back();
  EXPECT_TRUE(o.err.starts_with(line)) << o.err;
  EXPECT_TRUE(o.err.ends_with("points past the end of the file; 136 more entries; those tracks are not read\n" +
                              warning(image, "9 files written whole, 0 cut short, 0 not written; 1 disk not read "
                                             "whole")))
      << o.err;
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.files(), s.files);
}

// Every mode sees the same tracks of a disk whose size field runs past the
// end of the file: its free space, its map and its files.
TEST(Extent, IsOneForEveryMode) {
  Sound s = sound(1);
  d88test::put32(s.image, 28, 0x80000000u);
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  std::string cut = warning(image, "disk 0: its size field says 2147483648 bytes, but its tracks end with the file, " +
                                       std::to_string(kDiskBytes) + " bytes from its start: the size field is damaged");
  Sound whole = sound(1);
  std::string wholeImage = box.put("whole.d88", whole.image).string();
  Outcome list = box.run({"-l", image});
  Outcome sound = box.run({"-l", wholeImage});
  EXPECT_EQ(list.out, sound.out);
  EXPECT_EQ(list.err, cut + warning(image, "3 files listed whole, 0 incomplete; 0 disks not read whole"));
  Outcome map = box.run({"--map", image});
  Outcome soundMap = box.run({"--map", wholeImage});
  EXPECT_EQ(map.out, soundMap.out);
  Outcome test = box.run({"-t", "-q", image});
  EXPECT_EQ(test.err, cut + warning(image, "3 files read whole, 0 cut short, 0 that could not be written; 0 disks "
                                           "not read whole; 0 volume faults"));
  EXPECT_EQ(test.status, 2);
}

TEST(Sound, AnImageWithoutDamageDrawsNoWord) {
  Sound s = sound();
  // The name, the reserved bytes and the media byte say nothing of the layout.
  for (size_t i = diskAt(1); i < diskAt(1) + 26; ++i) s.image[i] = 'X';
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  Outcome o = box.run({"-l", image});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// The damage users meet, on images of three 2D disks of 80 tracks (each a
// line of what a walk of the table alone reads wrong), each on disk 0 and
// on a later disk: every intact file is listed and extracted with the bytes
// stored, one warning for each damage, status 2.
namespace tried {

constexpr int kTracks80 = 80;
constexpr uint32_t kDisk80 = 688 + kTracks80 * kTrackBytes;

// The disks' bytes, and the files that stay intact.
struct Image {
  std::vector<Bytes> disks;
  std::map<std::string, Bytes> files;

  Bytes bytes() const { return d88test::concat(disks); }
};

Image sound3() {
  Image im;
  for (int d = 0; d < kDisks; ++d) {
    Volume v;
    for (int i = 0; i < 3; ++i) {
      File f = fileOf(d, i);
      Bytes content = v.addFile(i, f.name, f.extension, f.size, f.start, static_cast<uint8_t>(16 * d + i + 5));
      im.files["disk0" + std::to_string(d) + "/" + f.name + "." + f.extension] = content;
    }
    im.disks.push_back(v.disk(kTracks80, "TRIED " + std::to_string(d)).bytes());
  }
  return im;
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
                   1, {"track 80's entry, 413568, points inside another track; that track is not read"}});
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
  Outcome extract = box.run({"-q", "-D", image});
  EXPECT_EQ(extract.status, 2);
  std::map<std::string, Bytes> written = box.files();
  for (const auto& [name, bytes] : im.files) {
    auto it = written.find(name);
    ASSERT_NE(it, written.end()) << name << "\n" << extract.err;
    EXPECT_EQ(it->second, bytes) << name;
  }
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

}  // namespace tried

struct OtherCase {
  const char* what;
  Bytes bytes;
};


Bytes textFile() {
  std::string t;
  while (t.size() < 20000) t += "Lorem ipsum dolor sit amet, 0123456789; a line of a plain text file.\n";
  return Bytes(t.begin(), t.end());
}

Bytes withMagic(Bytes b, const std::string& magic) {
  std::copy(magic.begin(), magic.end(), b.begin());
  return b;
}

class OtherKind : public testing::TestWithParam<OtherCase> {};

TEST_P(OtherKind, IsNoD88Image) {
  Sandbox box;
  std::string image = box.put("file", GetParam().bytes).string();
  for (const char* mode : {"-l", "-t"}) {
    Outcome o = box.run({mode, image});
    EXPECT_EQ(o.out, "") << mode;
    // One line, with why.
    std::string line = warning(image, "not a D88 image (");
    line.pop_back();
    EXPECT_TRUE(o.err.starts_with(line)) << o.err;
    EXPECT_TRUE(o.err.ends_with(")\n")) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_EQ(o.status, 2) << mode;
  }
  EXPECT_EQ(box.files(), (std::map<std::string, Bytes>{}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OtherKind,
    testing::Values(OtherCase{"text", textFile()}, OtherCase{"zeros", Bytes(100000, 0)},
                    OtherCase{"688 zeros", Bytes(688, 0)}, OtherCase{"688 random bytes", randomBytes(688, 1)},
                    OtherCase{"688 bytes whose entry 64 reads 672",
                              [] {
                                Bytes b = randomBytes(688, 2);
                                d88test::put32(b, 32 + 4 * 64, 672);
                                return b;
                              }()},
                    OtherCase{"random bytes", randomBytes(1 << 20, 3)},
                    // As in some compiled scripts: high entries past the
                    // file, and one that meets bytes which fit together.
                    OtherCase{"one entry at a record by chance",
                              [] {
                                Bytes b = randomBytes(8000, 7);
                                for (int slot = 0; slot < 164; ++slot) {
                                  d88test::put32(b, 32 + 4 * static_cast<size_t>(slot), 0x01000000u + slot);
                                }
                                d88test::put32(b, 32 + 4 * 5, 2000);
                                const uint8_t fits[16] = {0, 0, 1, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
                                std::copy(fits, fits + 16, b.begin() + 2000);
                                b[688 + 4] = 0;  // no sector count where the header ends
                                b[688 + 5] = 0;
                                return b;
                              }()},
                    // As a database page: an empty table, a size field far past the file.
                    OtherCase{"an empty table whose size runs past the file",
                              [] {
                                Bytes b(8192, 0);
                                d88test::put32(b, 28, 12623680);
                                return b;
                              }()},
                    OtherCase{"a gzip stream", withMagic(randomBytes(5000, 4), "\x1f\x8b\x08\x00")},
                    OtherCase{"a picture", withMagic(randomBytes(30000, 5), "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR")},
                    OtherCase{"an executable", withMagic(Bytes(70000, 0), std::string("\x7f" "ELF\x02\x01\x01\0", 8))},
                    OtherCase{"an archive", withMagic(randomBytes(9000, 6), "PK\x03\x04\x14\0\0\0\x08\0")}),
    d88test::CaseName());

// The editor edits a disk whose image holds damage elsewhere, and refuses
// the disk that holds it, changing nothing.
TEST(Edit, RefusesOnlyTheDamagedDisk) {
  Sound s = sound();
  d88test::put32(s.image, entryAt(1, 12), 16);
  Sandbox box;
  std::string image = box.put("image.d88", s.image).string();
  Outcome refused = box.run({"--delete", "--disk=1", image, "NOTE.TXT"});
  EXPECT_EQ(refused.err, warning(image, entry(1, 12, 16, "points into the header") + "; nothing changed"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(d88test::readFile(image), s.image);
  Outcome edited = box.run({"--delete", "--disk=0", image, "NOTE.TXT"});
  EXPECT_EQ(edited.err, "");
  EXPECT_EQ(edited.status, 0);
  Bytes after = d88test::readFile(image);
  EXPECT_NE(after, s.image);
  EXPECT_TRUE(std::equal(after.begin() + static_cast<ptrdiff_t>(diskAt(1)), after.end(),
                         s.image.begin() + static_cast<ptrdiff_t>(diskAt(1))));
}

}  // namespace
