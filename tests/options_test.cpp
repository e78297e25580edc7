// The command's options on the built binary: what each mode prints, the
// files each leaves, and the command lines it refuses.
#include <filesystem>
#include <string>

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
using d88test::logLine;
using d88test::Outcome;
using d88test::Sandbox;
using d88test::kImage;
using d88test::str;
using d88test::testLine;
using d88test::warning;
using d88test::withImage;
using d88test::Tree;
using d88test::Volume;

// Two disks: disk 0 "GAME DISK", write-protected, with GAME.BAS and DATA;
// disk 1 "SAVE" of media type 0x5a, whose directory has lost its second
// sector and whose CUT has lost its third.
struct TwoDisks {
  // `cut` keeps all 3000 bytes that were put on the disk, although only the first 2048 can be read
  // back. A test that expects CUT's contents has to shorten them itself, with `substr(0, 2048)` or
  // a range of iterators.
  Bytes game, data, cut, image;

  // Files are placed by a sector number that runs through the whole disk, five sectors of 1024
  // bytes to a track. Sector 14 is 14 / 5 = track 2 with 4 left over, so the log's one-based
  // sector is 5; sector 30 is track 6, sector 1. CUT fills sectors 14, 15 and 16, the last of
  // which is track 3, sector 2. That is the one erased from `tracks[3]`, leaving 2 * 1024 = 2048
  // readable bytes. The disks must be changed before `bytes()` turns them into the image.
  TwoDisks() {
    Volume first;
    game = first.addFile(0, "GAME", "BAS", 3000, 14, 1);
    data = first.addFile(2, "DATA", "", 1024, 30, 2);
    Disk a = first.disk(10, "GAME DISK");
    Volume second;
    cut = second.addFile(0, "CUT", "", 3000, 14, 3);
    Disk b = second.disk(10, "SAVE");
    b.mediaType = 0x5a;
    b.tracks[1].erase(b.tracks[1].begin() + 1);
    b.tracks[3].erase(b.tracks[3].begin() + 1);
    a.writeProtected = true;
    image = d88test::concat({a.bytes(), b.bytes()});
  }
};

// The log lines are shared by the tests below, so they depend on the positions and sizes given in
// TwoDisks. Moving a file there means changing its track and sector here and in the literal tables
// of the listing tests.
const std::string kGameLine = logLine("GAME.BAS", "trk = 02 sec = 05", 3000);
const std::string kDataLine = logLine("DATA", "trk = 06 sec = 01", 1024);
const std::string kCutLine = logLine("CUT", "trk = 02 sec = 05", 3000);
// Made with `kImage` in place of the image's path, because the path is known only once a sandbox
// exists. `withImage` puts the real one in before the comparison.
const std::string kCutWarning =
    warning(kImage, 1, "CUT", "only 2048 of 3000 bytes could be read; the file holds those and is incomplete");
// A whole directory has 2048 bytes for 128 entries, or 16 bytes each, so the 1024 bytes that
// remain hold 64. CUT is in slot 0, within the half that survives, and is therefore still found.
const std::string kDirectoryWarning =
    warning(kImage, "disk 1: directory damaged: only 1024 of 2048 bytes could be read, so only 64 of its 128 entries "
                    "were examined");

// Both spellings of the option must give the same text, so one expected listing serves the two
// runs, which share a sandbox because neither may change it.
TEST(List, ShowsDisksEntriesAndDamageAndWritesNothing) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  for (const char* option : {"-l", "--list"}) {
    Outcome o = box.run({option, image});
    // The free space of disk 0 is 36 sectors * 1024 = 36864 bytes. Its largest run lies behind
    // DATA, from sector 31 to 49, the last of ten tracks of five. The total of 4024 bytes is 3000
    // + 1024. Disk 1 counts CUT with its stated 3000 bytes and shows the 2048 readable ones only
    // in the last column.
    EXPECT_EQ(o.out,
              "disk 0 \"GAME DISK\" 2D write-protected  free 36 sectors, largest run 19  2 files, 4024 bytes, "
              "36864 bytes free\n"
              "  slot  name          trk  sec   size   read\n"
              "     0  GAME.BAS       02   05   3000   3000\n"
              "     2  DATA           06   01   1024   1024\n"
              "disk 1 \"SAVE\" 0x5a directory damaged: only 1024 of 2048 bytes read  free space unknown  1 file, 3000 "
              "bytes\n"
              "  slot  name          trk  sec   size   read\n"
              "     0  CUT            02   05   3000   2048  incomplete  claims missing sectors\n");
    // A damaged directory leaves the listing not whole.
    EXPECT_EQ(o.err, warning(image, "2 files listed whole, 1 incomplete; 1 disk not read whole"));
    // Status 2 goes with a run that did its work but met damage; status 1 is kept for runs that
    // end before any work, as the tests of refused command lines show.
    EXPECT_EQ(o.status, 2);
  }
  // Files that cannot be read whole are listed as such, and no loss of
  // the listing.
  Outcome sound = box.run({"-l", "--disk=0", image});
  // The closing count is printed only when there is something to report, so choosing the sound
  // disk alone leaves standard error empty.
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0);
  // A Tree maps each path in the sandbox to its contents, with "<dir>" for a folder. The command
  // runs inside `out`, so an empty `out` and an unchanged image together show that nothing was
  // written.
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}}));
}

TEST(List, JsonGivesEveryFieldAndTheDigestsOfTheReadableBytes) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  Outcome o = box.run({"--json", image});
  EXPECT_EQ(o.err, warning(image, "2 files listed whole, 1 incomplete; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
  nlohmann::json doc = nlohmann::json::parse(o.out);
  // The digests are of the bytes read, as sha256sum and zlib's crc32 give them.
  auto file = [](int entry, const char* name, const char* nameHex, int size, int track, int sector, int readable,
                 const char* crc32, const char* sha256) {
    return nlohmann::json{{"entry", entry},       {"name", name},       {"name_bytes", nameHex},
                          {"size", size},         {"track", track},     {"sector", sector},
                          {"readable", readable}, {"crc32", crc32},
                          {"sha256", sha256},     {"overlaps", false},
                          {"claims_missing", readable < size}};
  };
  // The file cut short also says the part of it that cannot be read.
  nlohmann::json cut = file(0, "CUT", "435554", 3000, 2, 5, 2048, "02f4e603",
                            "635c1e5913d1cac3d9ebdb0e3fcdddb109a21dd89cf282d3552fec9b5ab0f708");
  cut["holes"] = {{{"from", 2048}, {"to", 3000}}};
  nlohmann::json want = {
      {"image", image},
      {"d88", true},
      {"disks",
       {{{"index", 0},
         {"name", "GAME DISK"},
         {"name_bytes", "47414d45204449534b"},
         {"media", "2D"},
         {"write_protected", true},
         {"this_volume", true},
         {"directory_bytes", 2048},
         {"free_sectors", 36},
         {"largest_free_run", 19},
         {"files",
          {file(0, "GAME.BAS", "47414d452e424153", 3000, 2, 5, 3000, "2d79215e",
                "1c8d63233edb2c3895a5c76f137f029a1ba315c216ec20cfd53a385a5177cd8a"),
           file(2, "DATA", "44415441", 1024, 6, 1, 1024, "b6e5b3d1",
                "4bd84d9e0cb5f14d14656974d05241069e71bee9c70e8fffa8db52f596cbc8f1")}},
         {"file_count", 2},
         {"file_bytes", 4024},
         {"free_bytes", 36864}},
        {{"index", 1},
         {"name", "SAVE"},
         {"name_bytes", "53415645"},
         {"media", "0x5a"},
         {"write_protected", false},
         {"this_volume", true},
         {"directory_bytes", 1024},
         {"free_sectors", nullptr},
         {"largest_free_run", nullptr},
         {"files", {cut}},
         {"file_count", 1},
         {"file_bytes", 3000},
         {"free_bytes", nullptr}}}}};
  // What claims each sector is the map's, compared where the map is.
  for (nlohmann::json& disk : doc["disks"]) disk.erase("sectors");
  EXPECT_EQ(doc, want);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}}));
}

TEST(Test, ReadsAsAnExtractionWouldAndWritesNothing) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  Outcome o = box.run({"-t", image});
  const std::string game = testLine("GAME.BAS", "trk = 02 sec = 05", 3000);
  const std::string data = testLine("DATA", "trk = 06 sec = 01", 1024);
  EXPECT_EQ(o.out, game + data + testLine("CUT", "trk = 02 sec = 05", 3000, 2048));
  // The check says which sector CUT lacks, and counts it.
  EXPECT_EQ(o.err, withImage(kDirectoryWarning + kCutWarning, image) +
                       warning(image, 1, "CUT", "claims sectors that the disk does not hold whole: trk 03 sec 02") +
                       warning(image, "2 files read whole, 1 cut short, 0 that could not be written; 1 disk not read "
                                      "whole; 1 volume fault"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}}));
  Outcome sound = box.run({"--test", "--disk=0", image});
  // A sound disk ends with the verdict, on standard output.
  EXPECT_EQ(sound.out, game + data + image + ": clean: 2 files read whole, no volume faults\n");
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0);
  Outcome quiet = box.run({"-q", "--test", "--disk=0", image});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);
}

// One choice of disks or files and everything the run should leave behind. The arguments go in as
// options, then the image, then the patterns, so a "--" in `args` stands directly before the
// image.
struct SelectCase {
  const char* what;
  std::vector<std::string> args;  // before the image; patterns follow it
  std::vector<std::string> patterns;
  std::string out;
  // Holds `kImage` for the path, and also decides the expected status: empty means 0, anything
  // else means 2.
  std::string err;
  std::vector<std::string> files;  // of GAME.BAS, DATA, CUT
};

class Select : public testing::TestWithParam<SelectCase> {};

TEST_P(Select, ExtractsOnlyWhatIsChosen) {
  const SelectCase& c = GetParam();
  TwoDisks t;
  Sandbox box;
  std::vector<std::string> args = c.args;
  std::string image = box.put("image.d88", t.image).string();
  args.push_back(image);
  // The patterns have to follow the image, since the first argument that is not an option is taken
  // as the image.
  args.insert(args.end(), c.patterns.begin(), c.patterns.end());
  Outcome o = box.run(args);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, withImage(c.err, image));
  EXPECT_EQ(o.status, c.err.empty() ? 0 : 2);
  Tree want{{"image.d88", str(t.image)}, {"out", "<dir>"}};
  for (const std::string& f : c.files) {
    // Any name other than GAME.BAS and DATA falls through to CUT's first 2048 bytes. A case that
    // expects some further file needs its own branch here.
    want["out/" + f] = str(f == "GAME.BAS" ? t.game : f == "DATA" ? t.data : Bytes(t.cut.begin(), t.cut.begin() + 2048));
  }
  // The whole tree is compared, so a file written without being chosen fails as surely as a
  // missing one.
  EXPECT_EQ(box.tree(), want);
}

// Ranges are merged before they are checked: 1-5, 3-7 and 8 join to 1-8, and as the image holds
// disks 0 and 1, the warning names 2-8 once and 10 apart. A pattern that leaves CUT out drops its
// warning but not the directory's, because disk 1 is still searched. A disk or pattern that is not
// found gives status 2 and the closing count even when each chosen file was written whole.
INSTANTIATE_TEST_SUITE_P(
    Options, Select,
    testing::Values(
        SelectCase{"one disk", {"--disk=0"}, {}, kGameLine + kDataLine, "", {"GAME.BAS", "DATA"}},
        SelectCase{"a range past the last disk",
                   {"--disk=1-3"},
                   {},
                   kCutLine,
                   kDirectoryWarning + kCutWarning +
                       warning(kImage, "disks 2-3: not in the image, which holds 2 disks") +
                       warning(kImage, "0 files written whole, 1 cut short, 0 not written; 1 disk not read whole"),
                   {"CUT"}},
        SelectCase{"overlapping ranges past the last disk",
                   {"--disk=1-5,3-7,8,10"},
                   {},
                   kCutLine,
                   kDirectoryWarning + kCutWarning +
                       warning(kImage, "disks 2-8: not in the image, which holds 2 disks") +
                       warning(kImage, "disk 10: not in the image, which holds 2 disks") +
                       warning(kImage, "0 files written whole, 1 cut short, 0 not written; 1 disk not read whole"),
                   {"CUT"}},
        SelectCase{"a list with a disk the image does not hold",
                   {"--disk=7,0"},
                   {},
                   kGameLine + kDataLine,
                   warning(kImage, "disk 7: not in the image, which holds 2 disks") +
                       warning(kImage, "2 files written whole, 0 cut short, 0 not written; 0 disks not read whole"),
                   {"GAME.BAS", "DATA"}},
        SelectCase{"a pattern in other case",
                   {},
                   {"*.bas"},
                   kGameLine,
                   kDirectoryWarning +
                       warning(kImage, "1 file written whole, 0 cut short, 0 not written; 1 disk not read whole"),
                   {"GAME.BAS"}},
        SelectCase{"two patterns", {"--disk=0"}, {"DATA", "G?ME.*"}, kGameLine + kDataLine, "", {"GAME.BAS", "DATA"}},
        SelectCase{"a pattern that matches nothing",
                   {"--disk=0"},
                   {"DATA", "*.TXT"},
                   kDataLine,
                   warning(kImage, "*.TXT: not found in the image") +
                       warning(kImage, "1 file written whole, 0 cut short, 0 not written; 0 disks not read whole"),
                   {"DATA"}},
        SelectCase{"quiet", {"-q", "--disk=0"}, {}, "", "", {"GAME.BAS", "DATA"}},
        SelectCase{"an image named after the options end",
                   {"--"},
                   {"DATA"},
                   kDataLine,
                   kDirectoryWarning +
                       warning(kImage, "1 file written whole, 0 cut short, 0 not written; 1 disk not read whole"),
                   {"DATA"}}),
    d88test::CaseName());

TEST(Output, DirectoryMakesMissingFoldersAndWritesOnlyThere) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  // The path is relative to `out`, where the command runs, and none of its three levels exists
  // yet.
  Outcome o = box.run({"--disk=0", "-d", "a/b/c", image});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)},
                              {"out", "<dir>"},
                              {"out/a", "<dir>"},
                              {"out/a/b", "<dir>"},
                              {"out/a/b/c", "<dir>"},
                              {"out/a/b/c/GAME.BAS", str(t.game)},
                              {"out/a/b/c/DATA", str(t.data)}}));
}

TEST(Output, AFolderThatCannotBeMadeEndsTheRunBeforeAnyFile) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  // A plain file stands where the first part of the path should be a folder, so making `file/sub`
  // fails with the system's "Not a directory".
  box.put("out/file", Bytes{1});
  Outcome o = box.run({"--directory=file/sub", image});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "dorvamp: file/sub: the folder cannot be made: Not a directory\n");
  // Status 1, not 2: without its output folder the run has nothing it can do, so no image damage
  // is reported and no log line is printed.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}, {"out/file", "\x01"}}));
}

TEST(Output, DiskFoldersKeepTheSameNameOnTwoDisksApart) {
  Volume first;
  Bytes a = first.addFile(0, "SAME", "BIN", 100, 7, 1);
  Volume second;
  Bytes b = second.addFile(0, "SAME", "BIN", 50, 7, 2);
  Volume none;  // lists no file: gets no folder
  Bytes image = d88test::concat({first.disk(2).bytes(), none.disk(2).bytes(), second.disk(2).bytes()});
  Sandbox box;
  // Folders are named by the disk's index in the image, not by counting the folders made. The
  // third disk therefore goes to `disk02` although there is no `disk01`.
  Outcome o = box.run({"-D", "-d", "x", box.put("image.d88", image).string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)},
                              {"out", "<dir>"},
                              {"out/x", "<dir>"},
                              {"out/x/disk00", "<dir>"},
                              {"out/x/disk00/SAME.BIN", str(a)},
                              {"out/x/disk02", "<dir>"},
                              {"out/x/disk02/SAME.BIN", str(b)}}));
}

TEST(Output, ADiskFolderInTheWayIsReportedOnceForItsDisk) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  // Blocks the first disk's folder only, so the test can see whether the second disk is still
  // extracted.
  box.put("out/disk00", Bytes{1});
  Outcome o = box.run({"-D", image});
  // Files that cannot be written are still logged, with their folder in front of the name, so the
  // log lists the same files whether or not the writing succeeds.
  EXPECT_EQ(o.out,
            "cutting ... disk00/GAME.BAS      trk = 02 sec = 05 size =  3000\n"
            "cutting ... disk00/DATA          trk = 06 sec = 01 size =  1024\n"
            "cutting ... disk01/CUT           trk = 02 sec = 05 size =  3000\n");
  // One warning covers both files of disk 0, while the closing count takes each of them: 2 not
  // written, next to CUT as the 1 cut short.
  EXPECT_EQ(o.err,
            withImage(warning(kImage,
                              "disk 0: the folder disk00 cannot be made: Not a directory; none of its "
                              "files is written") +
                          kDirectoryWarning + kCutWarning +
                          warning(kImage, "0 files written whole, 1 cut short, 2 not written; 1 disk not read whole"),
                      image));
  EXPECT_EQ(o.status, 2);
  // The file in the way keeps its single byte, and disk 1 gets its folder and the readable part of
  // CUT.
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)},
                              {"out", "<dir>"},
                              {"out/disk00", "\x01"},
                              {"out/disk01", "<dir>"},
                              {"out/disk01/CUT", str(t.cut).substr(0, 2048)}}));
}

TEST(List, AListingThatCannotBeWrittenIsSaidToBeOne) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  d88test::RunOptions full;
  // On Linux each write to `/dev/full` fails for lack of space. Output that is buffered may show
  // that only when it is flushed, so the failure has to be looked for at the end as well.
  full.stdoutPath = "/dev/full";
  for (const char* option : {"-l", "--json"}) {
    Outcome o = box.run({option, image}, full);
    // The failed write is reported in addition to the image's own damage and does not replace it.
    // The text and the JSON listing must behave alike.
    EXPECT_EQ(o.err, warning(image, "the listing could not be written to standard output") +
                         warning(image, "2 files listed whole, 1 incomplete; 1 disk not read whole"))
        << option;
    EXPECT_EQ(o.status, 2) << option;
  }
}

TEST(Output, NoClobberKeepsExistingFilesAndLogsThemAsKept) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  // The contents differ from what the image holds for this name, so an overwrite would show in the
  // tree.
  box.put("out/GAME.BAS", Bytes{'o', 'l', 'd'});
  Outcome o = box.run({"-n", "--disk=0", image});
  EXPECT_EQ(o.out, logLine("GAME.BAS", "trk = 02 sec = 05", 3000, "keeping") + kDataLine);
  EXPECT_EQ(o.err, "");
  // A file kept on request is no failure: the status stays 0 and there is no closing count.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)},
                              {"out", "<dir>"},
                              {"out/GAME.BAS", "old"},
                              {"out/DATA", str(t.data)}}));
}

// Three disks of 100 files each, enough for the default to start its
// writers: files that cross tracks, one cut short by a missing sector, and
// a name on two disks with other bytes, whose warning comes between files.
Bytes manyFiles() {
  std::vector<Bytes> disks;
  for (int d = 0; d < 3; ++d) {
    Volume v;
    // Sector 7 is the first one free for files here; each file then starts where the one before it
    // ended.
    int next = 7;
    for (int i = 0; i < 100; ++i) {
      // Gives sizes from 0 to 2499, spread over files of none, one, two or three sectors. On disk
      // 0, file 0 is empty, file 1 has 677 bytes and file 4 has 2708 % 2500 = 208.
      auto size = static_cast<uint16_t>((i * 677 + d * 131) % 2500);
      // Slot 50 has the same name on each disk but another size: 1350, 1481 and 1612 bytes.
      // Extracted into one folder, these files meet under a single name, so the result depends on
      // the order in which they are handled.
      std::string name = i == 50 ? "SHARED" : std::string("D") + std::to_string(d) + "F" + std::to_string(i);
      v.addFile(i, name, "DAT", size, static_cast<uint16_t>(next), static_cast<uint8_t>(d * 100 + i));
      // Rounds up to whole sectors: 677 bytes take 1 and 2499 take 3. An empty file takes none, so
      // the next file starts at the same sector.
      next += (size + 1023) / 1024;
    }
    Disk disk = v.disk();
    if (d == 1) disk.tracks[40].erase(disk.tracks[40].begin() + 2);
    disks.push_back(disk.bytes());
  }
  return d88test::concat(disks);
}

TEST(Output, EveryNumberOfWritersGivesTheSameLogWarningsAndFiles) {
  // One thread first, as the reference; then the default and four writers.
  const std::vector<std::vector<std::string>> jobs{{"--jobs=1"}, {}, {"--jobs=4"}};
  for (const Bytes& image : {TwoDisks().image, manyFiles()}) {
    // A new reference for each image, as the log and files of one say nothing about the other.
    Outcome reference;
    Tree files;
    for (const std::vector<std::string>& options : jobs) {
      Sandbox box;
      // The image by a name relative to out/, the same in every sandbox, as
      // the warnings give it.
      box.put("image.d88", image);
      std::vector<std::string> args = options;
      args.push_back("../image.d88");
      Outcome o = box.run(args);
      // An empty tree marks the first run. Afterwards it holds at least the image, so the later
      // runs go on to the comparisons.
      if (files.empty()) {
        // Makes sure the reference has warnings in it; with none, comparing standard error would
        // prove nothing about their order.
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err, "");
        reference = o;
        files = box.tree();
        continue;
      }
      std::string what = options.empty() ? "the default" : options[0];
      EXPECT_EQ(o.status, reference.status) << what;
      // The full text is compared, not a sorted set of lines, so several writers must still log in
      // the order a single one does.
      EXPECT_EQ(o.out, reference.out) << what;
      EXPECT_EQ(o.err, reference.err) << what;
      EXPECT_EQ(box.tree(), files) << what;
    }
  }
}

TEST(Output, PipeWritesTheBytesOnlyToStandardOutput) {
  TwoDisks t;
  Sandbox box;
  std::string image = box.put("image.d88", t.image).string();
  Outcome o = box.run({"-p", image, "CUT", "GAME.BAS"});
  // GAME.BAS comes first although CUT is named first: the files follow their order in the image,
  // not that of the patterns. Nothing else may be mixed in, so the log lines are left out and the
  // warnings go to standard error.
  EXPECT_EQ(o.out, str(t.game) + str(t.cut).substr(0, 2048));
  EXPECT_EQ(o.err, withImage(kDirectoryWarning + kCutWarning, image) +
                       warning(image, "1 file written whole, 1 cut short, 0 not written; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}}));
}

struct Utf8Case {
  const char* what;
  std::string name;       // stored
  std::string extension;  // stored
  std::string decoded;    // the log's name
  // Width on a terminal, where a full-width character takes two columns: ゲーム.BAS is 3 * 2 + 4 =
  // 10. It must not exceed 12, as the test subtracts it from that and the type is unsigned.
  size_t columns;
  std::string file = "";  // the file's name when it is not the log's
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesNamesAndPadsByColumns) {
  const Utf8Case& c = GetParam();
  Volume v;
  Bytes content = v.addFile(0, c.name, c.extension, 10, 7, 1);
  Bytes image = v.disk(2).bytes();
  Sandbox box;
  Outcome o = box.run({"-u", box.put("image.d88", image).string()});
  // Names are padded to 12 columns, here 12 - 10 = 2 spaces for ゲーム.BAS. Counting bytes would go
  // wrong, since that name takes 9 + 4 = 13 of them in UTF-8.
  EXPECT_EQ(o.out, "cutting ... " + c.decoded + std::string(12 - c.columns, ' ') + "  trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)},
                              {"out", "<dir>"},
                              {"out/" + (c.file.empty() ? c.decoded : c.file), str(content)}}));
}

// The byte 0x5c is a backslash only when it stands alone. After 0x83 it is the second half of ソ
// and stays; after the complete 表 it is a separator and becomes an underscore in the file's name.
// The log keeps separators as they are, so the two names differ only in those cases. A byte that
// cannot be decoded is written as an escape of four columns, in the log and in the file's name.
INSTANTIATE_TEST_SUITE_P(
    Names, Utf8,
    testing::Values(Utf8Case{"full width", "\x83\x51\x81\x5b\x83\x80", "BAS", "ゲーム.BAS", 10},
                    Utf8Case{"half width", "\xb9\xde\xb0\xd1", "", "ｹﾞｰﾑ", 4},
                    Utf8Case{"a byte that does not decode", "A\x80", "B", "A\\x80.B", 7},
                    // A separator after a lead byte is no trail byte: it is
                    // replaced after decoding, so it never forms a character.
                    Utf8Case{"a slash after a lead byte", "\x81/AB", "BAS", "\\x81/AB.BAS", 11, "\\x81_AB.BAS"},
                    Utf8Case{"a colon after a lead byte", "\x81:", "", "\\x81:", 5, "\\x81_"},
                    Utf8Case{"a backslash trail byte", "\x83\x5c", "", "ソ", 2},
                    Utf8Case{"a backslash after a whole character", "\x95\x5c\x5c", "", "表\\", 3, "表_"}),
    d88test::CaseName());

TEST(Utf8, TheOpenFailureNamesThePathAndTheReason) {
  Sandbox box;
  // Nothing was put into the sandbox, so opening the image fails. With `-u` the first line of the
  // message is expected in UTF-8, like the names.
  Outcome o = box.run(std::vector<std::string>{"-u", "game.d88"});
  EXPECT_EQ(o.err, "ファイルをオープンできません.\ndorvamp: game.d88: No such file or directory\n");
  EXPECT_EQ(o.status, 1);
}

// Only `args` has the word IMAGE replaced. In `err` it is literal text, as in the hint that ends
// with "dorvamp IMAGE".
struct RefusedCase {
  const char* what;
  std::vector<std::string> args;  // "IMAGE" is the image's path
  std::string err;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsAUsageErrorThatReadsAndWritesNothing) {
  const RefusedCase& c = GetParam();
  TwoDisks t;
  Sandbox box;
  // A valid image is there, so the refusal can come only from the command line.
  std::string image = box.put("image.d88", t.image).string();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "IMAGE" ? image : a);
  Outcome o = box.run(args);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, 1);
  // Many cases name the image before or after the mistake; either way the whole command line must
  // be judged before a file is made.
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(t.image)}, {"out", "<dir>"}}));
}

// Letters behind one dash are taken one by one, so `-lx` complains of `-x` only and `-game.d88` of
// `-g`. A long option may be shortened, and the message then gives its full name: `--disk-f=1` is
// answered with `--disk-folders`. An argument that is present but empty, as in `--disk=`, gets the
// message for a bad value, whereas a final `-d` gets the one for a missing argument.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refused,
    testing::Values(
        RefusedCase{"an unknown long option", {"--frobnicate", "IMAGE"},
                    "dorvamp: unknown option '--frobnicate'; try 'dorvamp --help'\n"},
        RefusedCase{"an unknown short option", {"-lx", "IMAGE"},
                    "dorvamp: unknown option '-x'; try 'dorvamp --help'\n"
                    "dorvamp: extracting is what dorvamp does with no mode option: dorvamp IMAGE\n"},
        RefusedCase{"a missing argument", {"IMAGE", "-d"},
                    "dorvamp: option '-d' needs an argument; try 'dorvamp --help'\n"},
        RefusedCase{"a missing long argument", {"IMAGE", "--directory"},
                    "dorvamp: option '--directory' needs an argument; try 'dorvamp --help'\n"},
        RefusedCase{"an empty disk list", {"--disk=", "IMAGE"},
                    "dorvamp: --disk: '' is not a list of disk indexes such as 0,2-3\n"},
        RefusedCase{"a backward range", {"--disk=3-1", "IMAGE"},
                    "dorvamp: --disk: '3-1' is not a list of disk indexes such as 0,2-3\n"},
        RefusedCase{"an empty list item", {"--disk=0,,1", "IMAGE"},
                    "dorvamp: --disk: '0,,1' is not a list of disk indexes such as 0,2-3\n"},
        RefusedCase{"a disk that is no number", {"--disk=a", "IMAGE"},
                    "dorvamp: --disk: 'a' is not a list of disk indexes such as 0,2-3\n"},
        RefusedCase{"no threads", {"--jobs=0", "IMAGE"},
                    "dorvamp: --jobs: '0' is not a number of threads from 1 to 16\n"},
        RefusedCase{"two modes", {"-l", "-p", "IMAGE"},
                    "dorvamp: -l, -t, -p, --map, -c, -r, --delete, --rename, --label, --protect, --unprotect, --compact and --mount exclude one another; try 'dorvamp --help'\n"},
        RefusedCase{"an image named like an option", {"-game.d88"},
                    "dorvamp: unknown option '-g'; try 'dorvamp --help'\n"},
        RefusedCase{"an argument to --list", {"--list=3", "IMAGE"},
                    "dorvamp: option '--list' takes no argument; try 'dorvamp --help'\n"},
        RefusedCase{"an argument to --json", {"--json=1", "IMAGE"},
                    "dorvamp: option '--json' takes no argument; try 'dorvamp --help'\n"},
        RefusedCase{"an argument to --help", {"--help=x"},
                    "dorvamp: option '--help' takes no argument; try 'dorvamp --help'\n"},
        RefusedCase{"an argument to a shortened option", {"--disk-f=1", "IMAGE"},
                    "dorvamp: option '--disk-folders' takes no argument; try 'dorvamp --help'\n"},
        RefusedCase{"an unknown letter after a long option", {"--list", "-xl", "IMAGE"},
                    "dorvamp: unknown option '-x'; try 'dorvamp --help'\n"
                    "dorvamp: extracting is what dorvamp does with no mode option: dorvamp IMAGE\n"},
        RefusedCase{"an empty folder name", {"-d", "", "IMAGE"}, "dorvamp: --directory: '' is not a folder name\n"},
        RefusedCase{"an empty long folder name", {"--directory=", "IMAGE"},
                    "dorvamp: --directory: '' is not a folder name\n"},
        RefusedCase{"an empty output name", {"-r", "-o", "", "IMAGE", "FILE"},
                    "dorvamp: --output: '' is not a file name\n"},
        RefusedCase{"an argument to --dry-run", {"--dry-run=1", "--delete", "IMAGE", "NAME"},
                    "dorvamp: option '--dry-run' takes no argument; try 'dorvamp --help'\n"},
        RefusedCase{"an argument to a shortened --delete", {"--del=x", "IMAGE", "NAME"},
                    "dorvamp: option '--delete' takes no argument; try 'dorvamp --help'\n"}),
    d88test::CaseName());

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  Sandbox box;
  Outcome help = box.run(std::vector<std::string>{"--help"});
  // Only the first line is compared, so the list of options below it can grow without touching
  // this test.
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "Usage: dorvamp [OPTION]... IMAGE [PATTERN]...");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--version", "-V"}) {
    Outcome version = box.run(std::vector<std::string>{option});
    // DORVAMP_VERSION has to be defined as a string literal, because it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(version.out, "dorvamp " DORVAMP_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
  }
}

}  // namespace
