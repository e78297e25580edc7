// The volume check of -t, the totals of the listing, the map and its JSON,
// and the disk folder in the log of -D, on the built binary.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Disk;
using d88test::Outcome;
using d88test::Sandbox;
using d88test::str;
using d88test::testLine;
using d88test::Tree;
using d88test::Volume;

constexpr size_t kHeader = 688;
constexpr size_t kRecord = 16 + 1024;

// Where the 16-byte header of R r of track t lies in the image of a disk
// that Volume::disk built: tracks and records back to back after the header.
size_t recordAt(int track, int r) {
  return kHeader + (static_cast<size_t>(track) * 5 + static_cast<size_t>(r) - 1) * kRecord;
}

std::string finding(const std::string& image, const std::string& name, const std::string& what) {
  return "dorvamp: " + image + ": disk 0: \"" + name + "\": " + what + "\n";
}

// The last line of -t with findings: the files, the disks, the faults.
std::string testSummary(const std::string& image, int whole, int cut, int faults) {
  return "dorvamp: " + image + ": " + std::to_string(whole) + (whole == 1 ? " file" : " files") + " read whole, " +
         std::to_string(cut) + " cut short, 0 that could not be written; 0 disks not read whole; " +
         std::to_string(faults) + (faults == 1 ? " volume fault" : " volume faults") + "\n";
}

std::string shortRead(const std::string& image, const std::string& name, int read, int size) {
  return finding(image, name,
                 "only " + std::to_string(read) + " of " + std::to_string(size) +
                     " bytes could be read; the file holds those and is incomplete");
}

// A damaged volume of 20 tracks (0-13 in hex), what -t logs for it, and
// the one finding the check gives on it, with the warnings besides.
struct CheckCase {
  const char* what;
  Bytes image;
  std::string out;
  std::string name;     // of the entry the finding names
  std::string finding;  // what follows the name
  std::string before;   // other warnings, before the finding; IMAGE for the path
  int whole = 0;
  int cut = 0;
};

// An entry of a test volume; with data, its file's bytes are written too.
struct Entry {
  int slot;
  const char* name;
  const char* extension;
  uint16_t size;
  uint16_t start;
  bool data = true;
};

Volume volumeOf(const std::vector<Entry>& entries) {
  Volume v;
  for (const Entry& e : entries) {
    if (e.data) {
      v.addFile(e.slot, e.name, e.extension, e.size, e.start, static_cast<uint8_t>(e.slot + 1));
    } else {
      v.setEntry(e.slot, e.name, e.extension, e.size, e.start);
    }
  }
  return v;
}

Bytes diskOf(const std::vector<Entry>& entries) { return volumeOf(entries).disk(20).bytes(); }

Bytes sharing() { return diskOf({{0, "A", "", 2048, 10}, {1, "B", "", 1024, 11}}); }

Bytes onAShortRecord() {
  // 100 bytes read whole from a record of 512: the disk does not hold the
  // sector whole all the same.
  Disk d = volumeOf({{0, "A", "", 100, 10}}).disk(20);
  d.tracks[2][0].data.resize(512);
  return d.bytes();
}

Bytes onADeletedSector() {
  Bytes b = diskOf({{0, "A", "", 100, 10}});
  b[recordAt(2, 1) + 7] = 0x10;
  return b;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, FindsEachFaultOnceNamingTheEntryAndChangesNothing) {
  const CheckCase& c = GetParam();
  Sandbox box;
  std::string image = box.put("image.d88", c.image).string();
  Outcome o = box.run({"-t", image});
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, d88test::withImage(c.before, image) + finding(image, c.name, c.finding) +
                       testSummary(image, c.whole, c.cut, 1));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(c.image)}, {"out", "<dir>"}}));
}

INSTANTIATE_TEST_SUITE_P(
    DamagedVolumes, Check,
    testing::Values(
        CheckCase{"two entries that share sectors", sharing(),
                  testLine("A", "trk = 02 sec = 01", 2048) + testLine("B", "trk = 02 sec = 02", 1024), "A",
                  "shares trk 02 sec 02 with \"B\" in slot 1", "", 2, 0},
        CheckCase{"an entry on the directory", diskOf({{0, "A", "", 1024, 6, false}}),
                  testLine("A", "trk = 01 sec = 02", 1024), "A",
                  "claims trk 01 sec 02, which holds the directory", "", 1, 0},
        CheckCase{"an entry that starts past the disk", diskOf({{0, "A", "", 100, 150, false}}),
                  testLine("A", "trk = 1e sec = 01", 100, 0), "A",
                  "starts at trk 1e sec 01, past the disk, whose last track is 13",
                  shortRead(d88test::kImage, "A", 0, 100), 0, 1},
        CheckCase{"a size its sectors cannot hold", diskOf({{0, "A", "", 3000, 98}}),
                  testLine("A", "trk = 13 sec = 04", 3000, 2048), "A",
                  "its 3000 bytes need 3 sectors from trk 13 sec 04, and the disk ends at trk 13 sec 05",
                  shortRead(d88test::kImage, "A", 2048, 3000), 0, 1},
        CheckCase{"a sector the disk does not hold whole", onAShortRecord(),
                  testLine("A", "trk = 02 sec = 01", 100), "A",
                  "claims sectors that the disk does not hold whole: trk 02 sec 01", "", 1, 0},
        CheckCase{"a bad sector", onADeletedSector(), testLine("A", "trk = 02 sec = 01", 100), "A",
                  "claims bad sectors: trk 02 sec 01", "", 1, 0},
        CheckCase{"a name held twice", diskOf({{0, "GAME", "BAS", 10, 10}, {2, "GAME", "BAS", 10, 11}}),
                  testLine("GAME.BAS", "trk = 02 sec = 01", 10) + testLine("GAME.BAS", "trk = 02 sec = 02", 10),
                  "GAME.BAS", "the directory holds this name again in slot 2", "", 2, 0},
        CheckCase{"name bytes after a space", diskOf({{0, "AB CD", "BIN", 10, 10}}),
                  testLine("AB.BIN", "trk = 02 sec = 01", 10), "AB.BIN",
                  "its name field \"AB CD   \" goes on after a space or zero byte; the name shown leaves that out",
                  "", 1, 0}),
    d88test::CaseName());

TEST(Check, AFileCutShortAlsoSaysWhichSectorsAreMissing) {
  Disk d = volumeOf({{0, "CUT", "", 3000, 10}}).disk(20);
  d.tracks[2].erase(d.tracks[2].begin() + 1);
  for (d88test::Record& record : d.tracks[2]) record.sectorCount = 4;
  Sandbox box;
  std::string image = box.put("image.d88", d.bytes()).string();
  Outcome o = box.run({"-t", image});
  EXPECT_EQ(o.out, testLine("CUT", "trk = 02 sec = 01", 3000, 1024));
  EXPECT_EQ(o.err, shortRead(image, "CUT", 1024, 3000) +
                       finding(image, "CUT", "claims sectors that the disk does not hold whole: trk 02 sec 02") +
                       testSummary(image, 0, 1, 1));
  EXPECT_EQ(o.status, 2);
}


// An image cut short: the files that start in the tracks it cut off are
// said in one line for the disk, after its files, in place of a "starts
// past the disk" and a file read short each; an entry that starts past
// even the tracks cut off is a fault of its own. Each counts as a fault.
TEST(Check, TheFilesThatAnImageCutShortLostAreNamedInOneLine) {
  Volume v = volumeOf({{0, "A", "", 1024, 10}, {1, "B", "", 1024, 40}, {2, "C", "", 1024, 60},
                       {3, "D", "", 1024, 80}, {4, "E", "", 100, 150, false}});
  Bytes whole = v.disk(20).bytes();
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(recordAt(7, 2)) - 100);  // in track 7
  Sandbox box;
  std::string image = box.put("image.d88", cut).string();
  Outcome o = box.run({"-t", image});
  EXPECT_EQ(o.out, testLine("A", "trk = 02 sec = 01", 1024) + testLine("B", "trk = 08 sec = 01", 1024, 0) +
                       testLine("C", "trk = 0c sec = 01", 1024, 0) + testLine("D", "trk = 10 sec = 01", 1024, 0) +
                       testLine("E", "trk = 1e sec = 01", 100, 0));
  EXPECT_EQ(o.err, shortRead(image, "E", 0, 100) +
                       finding(image, "E", "starts at trk 1e sec 01, past the disk, whose last track is 07") +
                       "dorvamp: " + image + ": disk 0: 3 files start past trk 07, in the tracks that the image's "
                       "end cut off, and could not be read: \"B\", \"C\" and \"D\"\n" +
                       "dorvamp: " + image + ": disk 0: its size field says " + std::to_string(whole.size()) +
                       " bytes, but the file holds only " + std::to_string(cut.size()) +
                       " from its start: the image is cut short, which cuts off 13 tracks of its table\n" +
                       "dorvamp: " + image + ": 1 file read whole, 4 cut short, 0 that could not be written; 1 disk "
                       "not read whole; 4 volume faults\n");
  EXPECT_EQ(o.status, 2);
}
TEST(Check, APairIsToldAtTheFirstOfItsEntriesThatIsSelected) {
  Sandbox box;
  std::string image = box.put("image.d88", sharing()).string();
  Outcome o = box.run({"-t", image, "B"});
  EXPECT_EQ(o.out, testLine("B", "trk = 02 sec = 02", 1024));
  EXPECT_EQ(o.err, finding(image, "B", "shares trk 02 sec 02 with \"A\" in slot 0") + testSummary(image, 1, 0, 1));
  EXPECT_EQ(o.status, 2);
}

// Files beside the directory on track 1 are this volume's as much as any:
// its writers keep tracks 0 and 1 for themselves, but nothing on the disk
// says a file may not lie there.
TEST(Check, FindsNothingOnTheSampleOnDisksTheEditorMadeOrBesideTheDirectory) {
  Sandbox box;
  Outcome sample = box.run({"-t", "-q", DORVAMP_SAMPLE});
  EXPECT_EQ(sample.err, "");
  EXPECT_EQ(sample.status, 0);

  std::vector<std::string> hosts;
  for (int i = 0; i < 6; ++i) {
    std::string name = "F" + std::to_string(i) + ".BIN";
    box.put(name, d88test::pattern(static_cast<size_t>(700 + 1500 * i), static_cast<uint8_t>(i)));
    hosts.push_back((box.root() / name).string());
  }
  for (const char* media : {"2D", "2DD"}) {
    std::string image = (box.root() / (std::string(media) + ".d88")).string();
    std::vector<std::string> create{"-c", std::string("--media=") + media, image};
    create.insert(create.end(), hosts.begin(), hosts.end());
    ASSERT_EQ(box.run(create).status, 0);
    ASSERT_EQ(box.run({"--delete", image, "F1.BIN", "F3.BIN"}).status, 0);
    box.put("F0.BIN", d88test::pattern(5000, 9));  // larger: it moves
    ASSERT_EQ(box.run({"-r", image, hosts[0], hosts[1]}).status, 0);
    Outcome o = box.run({"-t", "-q", image});
    EXPECT_EQ(o.err, "") << media;
    EXPECT_EQ(o.status, 0) << media;
  }

  Volume beside;
  beside.addFile(0, "BOOT", "", 3072, 7, 1);  // R 3-5 of track 1
  beside.addFile(1, "EMPTY", "", 0, 900, 2);  // no sector at all
  Outcome o = box.run({"-t", "-q", box.put("beside.d88", beside.disk(4).bytes()).string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// A, B and C on a disk of four tracks: B lies wholly inside A, and C runs
// past the disk's last track.
Bytes overlapping() {
  Volume v = volumeOf({{0, "A", "", 2048, 10}, {1, "B", "", 1024, 11, false}, {2, "C", "", 3000, 18, false}});
  return v.disk(4).bytes();
}

TEST(Totals, TheDiskLineCountsFilesBytesAndFreeBytes) {
  Sandbox box;
  Volume two;
  two.addFile(0, "GAME", "BAS", 3000, 10, 1);
  two.addFile(3, "README", "", 28, 13, 2);
  Volume empty;
  Volume one;
  one.addFile(0, "SAVE", "DAT", 2000, 10, 3);
  Disk damaged = one.disk(4);
  damaged.tracks[1].erase(damaged.tracks[1].begin() + 1);
  std::string image = box.put("image.d88", d88test::concat({two.disk(4).bytes(), empty.disk(4).bytes(),
                                                             damaged.bytes()}))
                          .string();
  Outcome o = box.run({"-l", image});
  EXPECT_EQ(o.out,
            "disk 0 \"\" 2D  free 6 sectors, largest run 6  2 files, 3028 bytes, 6144 bytes free\n"
            "  slot  name          trk  sec   size   read\n"
            "     0  GAME.BAS       02   01   3000   3000\n"
            "     3  README         02   04     28     28\n"
            "disk 1 \"\" 2D  free 10 sectors, largest run 10  no files, 10240 bytes free\n"
            "disk 2 \"\" 2D directory damaged: only 1024 of 2048 bytes read  free space unknown  1 file, 2000 bytes\n"
            "  slot  name          trk  sec   size   read\n"
            "     0  SAVE.DAT       02   01   2000   2000\n");
  EXPECT_EQ(o.status, 2);  // the damaged directory

  nlohmann::json doc = nlohmann::json::parse(box.run({"--json", image}).out);
  auto totals = [&](int disk) {
    const nlohmann::json& d = doc["disks"][static_cast<size_t>(disk)];
    return nlohmann::json{{"file_count", d.value("file_count", nlohmann::json())},
                          {"file_bytes", d.value("file_bytes", nlohmann::json())},
                          {"free_bytes", d.value("free_bytes", nlohmann::json())}};
  };
  EXPECT_EQ(totals(0), (nlohmann::json{{"file_count", 2}, {"file_bytes", 3028}, {"free_bytes", 6144}}));
  EXPECT_EQ(totals(1), (nlohmann::json{{"file_count", 0}, {"file_bytes", 0}, {"free_bytes", 10240}}));
  EXPECT_EQ(totals(2), (nlohmann::json{{"file_count", 1}, {"file_bytes", 2000}, {"free_bytes", nullptr}}));
}

TEST(Map, DrawsTracksSideBySideWithAColouredLegendOfEveryFileAndEverySharedOrBadCell) {
  Sandbox box;
  std::string image = box.put("image.d88", overlapping()).string();
  Outcome o = box.run({"--map", image});
  EXPECT_EQ(o.out,
            "disk 0 \"\" 2D  free 6 sectors, largest run 6\n"
            "  3 files, 6072 bytes, 6144 bytes free\n"
            "  trk  0     1     2     3     4\n"
            "   00  ##### ==### A!... ...CC x\n"
            "  # tracks 0-1  = directory  . free  x missing or bad  ! shared\n"
            "  A A  B B  C C\n"
            "  ! 02 R2: A, B\n"
            "  x 04 R1: past the disk; C\n");
  // C runs past the disk, so the map lists it incomplete, as -l does.
  EXPECT_EQ(o.err, "dorvamp: " + image + ": 2 files listed whole, 1 incomplete; 0 disks not read whole\n");
  EXPECT_EQ(o.status, 2);
  // The map is of the disk: a pattern leaves every file in it.
  EXPECT_EQ(box.run({"--map", image, "B"}).out, o.out);

  d88test::RunOptions terminal;
  terminal.terminal = true;
  std::string coloured = box.run({"--map", image}, terminal).out;
  // Each symbol of the legend in the colour of its cells: the cell and
  // its legend line both carry it.
  for (const char* cell : {"\x1b[30;42mA\x1b[0m", "\x1b[97;45m!\x1b[0m", "\x1b[97;41mx\x1b[0m", "\x1b[97;44m=\x1b[0m"}) {
    size_t first = coloured.find(cell);
    ASSERT_NE(first, std::string::npos) << cell;
    EXPECT_NE(coloured.find(cell, first + 1), std::string::npos) << cell;
  }
  // B has no cell of its own, yet its letter is coloured as a file's.
  EXPECT_NE(coloured.find("\x1b[30;43mB\x1b[0m B"), std::string::npos) << coloured;
}

// What a terminal shows of a line: its columns, escape sequences left out.
size_t columns(const std::string& line) {
  size_t count = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    ++count;
  }
  return count;
}

TEST(Map, OfA2ddDiskFitsFiftyLinesOfEightyColumns) {
  Sandbox box;
  std::string image = (box.root() / "big.d88").string();
  std::vector<std::string> create{"-c", "--media=2DD", image};
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".DAT";
    box.put(name, d88test::pattern(static_cast<size_t>(1000 + 9000 * (i % 4)), static_cast<uint8_t>(i)));
    create.push_back((box.root() / name).string());
    names.push_back(name);
  }
  ASSERT_EQ(box.run(create).status, 0);
  ASSERT_EQ(box.run({"--delete", image, "FILE3.DAT", "FILE17.DAT"}).status, 0);
  names.erase(names.begin() + 17);
  names.erase(names.begin() + 3);
  d88test::RunOptions terminal;
  terminal.terminal = true;
  for (bool onTerminal : {false, true}) {
    Outcome o = box.run({"--map", image}, onTerminal ? terminal : d88test::RunOptions{});
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(o.out.substr(at, end - at));
    }
    EXPECT_LE(lines.size(), 50u) << o.out;
    for (const std::string& line : lines) EXPECT_LE(columns(line), 80u) << line;
    // The rows of tracks 00 to 9f, eight a row.
    EXPECT_NE(o.out.find("\n   98  "), std::string::npos) << o.out;
    for (const std::string& name : names) EXPECT_NE(o.out.find(" " + name), std::string::npos) << name;
  }
}

TEST(Map, OfADiskOfAnotherLayoutShowsWhatItsTracksHoldAndWhy) {
  Volume v;
  v.addFile(0, "FILE", "", 10, 7, 1);
  Disk d = v.disk(3);
  d.tracks[1].clear();
  for (int r = 1; r <= 16; ++r) {
    d.tracks[1].push_back({0, 1, static_cast<uint8_t>(r), 1, 16, Bytes(256, 0xE5), std::nullopt});
  }
  Sandbox box;
  std::string image = box.put("image.d88", d.bytes()).string();
  Outcome o = box.run({"--map", image});
  EXPECT_EQ(o.out,
            "disk 0 \"\" 2D not this volume: track 1 holds 16 sectors of 256 bytes\n"
            "  free space unknown\n"
            "  trk  0     1     2\n"
            "   00  5     16    5\n"
            "  a track of another layout: the number of records it holds, - for none\n");
  EXPECT_EQ(o.status, 2);
}

TEST(Map, JsonGivesWhatClaimsEachSectorAndEachBadOne) {
  Sandbox box;
  std::string image = box.put("image.d88", overlapping()).string();
  Outcome o = box.run({"--json", image});
  nlohmann::json sectors = nlohmann::json::parse(o.out)["disks"][0]["sectors"];
  auto sector = [](int n, const char* use, std::vector<int> entries) {
    return nlohmann::json{{"sector", n}, {"use", use}, {"entries", entries}};
  };
  nlohmann::json past = sector(20, "bad", {2});
  past["why"] = "past the disk";
  EXPECT_EQ(sectors, (nlohmann::json{sector(10, "file", {0}), sector(11, "shared", {0, 1}), sector(18, "file", {2}),
                                     sector(19, "file", {2}), past}));
}

TEST(DiskFolders, TheLogLineShowsThePathWrittenInColumns) {
  Volume first;
  first.addFile(0, "GAME", "BAS", 3000, 10, 1);
  Volume second;
  second.addFile(0, "README", "", 28, 10, 2);
  Sandbox box;
  std::string image =
      box.put("image.d88", d88test::concat({first.disk(4).bytes(), second.disk(4).bytes()})).string();
  Outcome o = box.run({"-D", image});
  EXPECT_EQ(o.out,
            "cutting ... disk00/GAME.BAS      trk = 02 sec = 01 size =  3000\n"
            "cutting ... disk01/README        trk = 02 sec = 01 size =    28\n");
  EXPECT_EQ(o.status, 0);
  Outcome kept = box.run({"-D", "-n", image});
  EXPECT_EQ(kept.out,
            "keeping ... disk00/GAME.BAS      trk = 02 sec = 01 size =  3000\n"
            "keeping ... disk01/README        trk = 02 sec = 01 size =    28\n");
}

}  // namespace
