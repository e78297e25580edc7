// Damaged images on the built binary: one changed field of a disk's header
// costs that field's track or boundary, with one warning naming it, and
// every intact file is still listed and extracted; files of other kinds
// stay refused; the editor refuses only the disk that holds the damage.
// The damage users meet on disks of 80 tracks is in tried_test.cpp.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "salvage_fixture.h"

namespace {

using namespace d88test::salvage_fixture;

// Disks of 24 tracks.
constexpr int kTracks = 24;
constexpr uint32_t kDiskBytes = 688 + kTracks * kTrackBytes;

size_t diskAt(int disk) { return static_cast<size_t>(disk) * kDiskBytes; }
size_t entryAt(int disk, int slot) { return diskAt(disk) + 32 + 4 * static_cast<size_t>(slot); }

struct Sound {
  Bytes image;
  std::map<std::string, Bytes> files;  // disk00/GAME.BAS and so on, as -D writes them
};

// Builds the undamaged image and, beside it, the content each file must have when extracted. Tests
// change only image afterwards, so files stays the measure of what should come out. The keys leave
// one digit for the disk number, so disks must not exceed 10.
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
  // The one warning expected. Comparing err as a whole with it and the summing-up line also proves
  // that no second warning appears.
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
  // files() looks only below out/, and the image lies beside that folder, so the map holds just
  // what was extracted; an extra, missing or changed file breaks the equality.
  EXPECT_EQ(box.files(), s.files);
}

// The warning about one damaged entry: a track the disk holds is read
// where the scan finds its records; one it does not hold only where an
// entry into the disk leads.
std::string entry(int disk, int track, uint32_t value, const char* where) {
  std::string said = "disk " + std::to_string(disk) + ": its track table is damaged: track " + std::to_string(track) +
                     "'s entry, " + std::to_string(value) + ", " + where;
  if (track >= kTracks) {
    return said + (value != 0 && value < kDiskBytes ? "; that track is read only where its entry leads"
                                                     : "; that track is not read");
  }
  return said + " (its sectors were found at offset " + std::to_string(diskAt(disk) + trackAt(track)) +
         " and read from there)";
}

// The end of the tracks, not the size field, is expected to set the boundary: whatever size disk 0
// claims, disk 1 is read from 125488.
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
  // Disks 0 and 1 share their descriptions, and googletest needs distinct names within a suite, so
  // the disk number is added.
  return d88test::CaseName()(info) + "_disk" + std::to_string(info.param.disk);
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, testing::ValuesIn(tableCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Boundary, Damage, testing::ValuesIn(boundaryCases()), caseName);

Bytes randomBytes(size_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : b) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30: the low bits of such a generator repeat after short periods, bit 0
    // merely alternating. The same seed gives the same bytes on each run.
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
  // 140 slots, 24 to 163, of 4 bytes each. Four are named in full and the rest counted, which
  // gives the 136 in the message below.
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

// The counterpart to the damage cases: with no error output and status 0 here, a warning there
// must come from the changed field.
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

struct OtherCase {
  const char* what;
  Bytes bytes;
};


// Four characters of this text read as one number come to at least 0x0A000000, far more than the
// file's 20000 bytes or so, so table entries taken from it all point past the end.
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
