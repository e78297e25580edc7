// The dorvamp binary end to end: what it prints, the files it leaves and its
// exit status.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Disk;
using d88test::Outcome;
using d88test::ScratchDir;
using d88test::Volume;
using Files = std::map<std::string, Bytes>;

const std::string kUsage = "Usage: dorvamp [d88file]\nTry 'dorvamp --help' for more information.\n";
const std::string kCannotOpen =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

// An image beside an empty folder that the command extracts into.
class Workspace {
 public:
  explicit Workspace(const Bytes& image, const std::string& imageName = "image.d88")
      : out_(dir_.path() / "out"), image_(dir_.write(imageName, image)) {
    fs::create_directory(out_);
  }
  explicit Workspace(const Disk& disk, const std::string& imageName = "image.d88")
      : Workspace(disk.bytes(), imageName) {}

  Outcome run() const { return d88test::runDorvamp(out_, {image_.string()}); }
  Files files() const { return d88test::filesIn(out_); }
  const fs::path& out() const { return out_; }

 private:
  ScratchDir dir_;
  fs::path out_;
  fs::path image_;
};

Bytes image(const std::vector<Disk>& disks) {
  std::vector<Bytes> parts;
  for (const Disk& d : disks) parts.push_back(d.bytes());
  return d88test::concat(parts);
}

TEST(Extract, EveryFileOfEveryDiskInOrder) {
  Volume first;
  Bytes game = first.addFile(0, "GAME", "BAS", 3000, 14, 1);    // from R 5 of track 2 into track 3
  Bytes data = first.addFile(2, "DATA", "", 1024, 30, 2);       // entry 1 unused
  first.entry(1)[11] = 0x5A;                                    // byte 11 of an unused entry: no effect
  Volume second;
  Bytes big = second.addFile(0, "BIG", "DAT", 65535, 100, 3);  // 64 sectors, the last 1023 bytes long
  Bytes empty = second.addFile(1, "EMPTY", "", 0, 7, 4);
  second.entry(1)[11] = 0xFF;

  Workspace ws(image({first.disk(), second.disk()}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... GAME.BAS      trk = 02 sec = 05 size =  3000\n"
            "cutting ... DATA          trk = 06 sec = 01 size =  1024\n"
            "cutting ... BIG.DAT       trk = 14 sec = 01 size = 65535\n"
            "cutting ... EMPTY         trk = 01 sec = 03 size =     0\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ws.files(), (Files{{"GAME.BAS", game}, {"DATA", data}, {"BIG.DAT", big}, {"EMPTY", empty}}));
}

struct NameCase {
  const char* what;
  std::string name;       // the 8-byte field as stored, before padding
  std::string extension;  // the 3-byte field as stored, before padding
  std::string built;
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, AreBuiltFromTheEntry) {
  const NameCase& c = GetParam();
  Volume v;
  Bytes content = v.addFile(0, c.name, c.extension, 10, 7, 1);
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  std::string padded = c.built + std::string(12 - c.built.size(), ' ');
  EXPECT_EQ(o.out, "cutting ... " + padded + "  trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ws.files(), (Files{{c.built, content}}));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Names,
    testing::Values(NameCase{"name and extension", "GAME", "BAS", "GAME.BAS"},
                    NameCase{"twelve characters", "ABCDEFGH", "XYZ", "ABCDEFGH.XYZ"},
                    NameCase{"no extension", "README", "", "README"},
                    NameCase{"an extension that begins with a space", "README", " TX", "README"},
                    NameCase{"a space inside the name", "AB CD", "BIN", "AB.BIN"},
                    NameCase{"a name of spaces", "", "BAS", ".BAS"},
                    NameCase{"a zero byte ends the name", std::string("AB\0CD", 5), "BAS", "AB"},
                    NameCase{"bytes above 0x7F unchanged", "\x83\x51\x81\x5B\x83\x80", "BAS",
                             "\x83\x51\x81\x5B\x83\x80.BAS"}),
    d88test::CaseName());

TEST(Extract, AnEmptyNameIsListedButNoFileIsMade) {
  Volume v;
  v.addFile(0, "", "", 10, 7, 1);
  v.addFile(1, std::string("\0ABC", 4), "TXT", 10, 8, 2);
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  const std::string blank(12, ' ');
  EXPECT_EQ(o.out, "cutting ... " + blank + "  trk = 01 sec = 03 size =    10\n" +
                   "cutting ... " + blank + "  trk = 01 sec = 04 size =    10\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ws.files(), Files{});
}

TEST(Extract, TheLaterOfTwoEqualNamesWinsWithAWarning) {
  Volume first;
  first.addFile(0, "SAME", "BIN", 100, 7, 1);
  Bytes later = first.addFile(1, "SAME", "BIN", 50, 8, 2);
  Volume second;
  Bytes last = second.addFile(0, "SAME", "BIN", 20, 9, 3);
  Workspace ws(image({first.disk(2), second.disk(2)}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... SAME.BIN      trk = 01 sec = 03 size =   100\n"
            "cutting ... SAME.BIN      trk = 01 sec = 04 size =    50\n"
            "cutting ... SAME.BIN      trk = 01 sec = 05 size =    20\n");
  EXPECT_EQ(o.err,
            "dorvamp: disk 0: \"SAME.BIN\": replaces the file of that name written from disk 0\n"
            "dorvamp: disk 1: \"SAME.BIN\": replaces the file of that name written from disk 0 (-D keeps each "
            "disk's files apart)\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"SAME.BIN", last}}));
}

TEST(Extract, AnExistingFileIsReplaced) {
  Volume v;
  v.addFile(0, "EMPTY", "", 0, 7, 1);
  Workspace ws(v.disk(2));
  std::ofstream(ws.out() / "EMPTY") << "old content";
  EXPECT_EQ(ws.run().status, 0);
  EXPECT_EQ(ws.files(), (Files{{"EMPTY", {}}}));
}

TEST(Extract, UnusedEntriesAreSkipped) {
  Volume v;  // every entry starts with 0xFF
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(Extract, ADiskSizeOfZeroIsReadOnceAndSaidToLoop) {
  // Disk 1 would be its own next disk. A size of 0 also puts every track
  // past the end of that disk, so it has no directory.
  Volume v;
  Bytes content = v.addFile(0, "ONCE", "", 10, 7, 1);
  Disk empty = Volume().disk(2);
  empty.diskSize = 0;
  Workspace ws(image({v.disk(2), empty}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "cutting ... ONCE          trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err,
            "dorvamp: disk 1: directory damaged: only 0 of 2048 bytes could be read, so only 0 of its 128 entries were "
            "examined\n"
            "dorvamp: the disk table loops: disk 1 gives its size as 0, so the disk after it would be disk 1 again; it "
            "is read once\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"ONCE", content}}));
}

TEST(Damage, ASectorBeyondTheDiskGivesAnEmptyFileAndAWarning) {
  Volume v;
  v.setEntry(0, "FAR", "", 100, 820);
  Bytes near = v.addFile(1, "NEAR", "", 10, 7, 1);
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... FAR           trk = a4 sec = 01 size =   100\n"
            "cutting ... NEAR          trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err, "dorvamp: disk 0: \"FAR\": only 0 of 100 bytes could be read; the file holds those and is incomplete\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"FAR", {}}, {"NEAR", near}}));
}

TEST(Damage, AShortFileHoldsOnlyTheBytesRead) {
  Volume v;
  Bytes whole = v.addFile(0, "WHOLE", "", 4096, 30, 1);  // fills the buffer first
  Bytes cut = v.addFile(1, "CUT", "", 3000, 14, 2);      // sectors 14, 15, 16
  Disk d = v.disk();
  d.tracks[3].erase(d.tracks[3].begin() + 1);  // sector 16: track 3, R 2
  Workspace ws(d.bytes());
  Outcome o = ws.run();
  EXPECT_EQ(o.err, "dorvamp: disk 0: \"CUT\": only 2048 of 3000 bytes could be read; the file holds those and is incomplete\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"WHOLE", whole}, {"CUT", Bytes(cut.begin(), cut.begin() + 2048)}}));
}

TEST(Damage, AShortDirectoryUsesOnlyTheEntriesRead) {
  // The first disk's directory fills the whole buffer; the second disk's
  // has only its first sector, so its entries 64 on must not be taken from
  // the first disk's directory.
  Volume first;
  Bytes a = first.addFile(0, "A", "", 10, 7, 1);
  Bytes stale = first.addFile(100, "STALE", "", 10, 8, 2);
  Volume second;
  Bytes b = second.addFile(0, "B", "", 10, 7, 3);
  Disk damaged = second.disk(2);
  damaged.tracks[1].erase(damaged.tracks[1].begin() + 1);
  Volume third;
  Bytes c = third.addFile(0, "C", "", 10, 7, 4);
  Disk noDirectory = third.disk(2);
  noDirectory.tracks.erase(1);
  Workspace ws(image({first.disk(2), damaged, noDirectory}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... A             trk = 01 sec = 03 size =    10\n"
            "cutting ... STALE         trk = 01 sec = 04 size =    10\n"
            "cutting ... B             trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err,
            "dorvamp: disk 1: directory damaged: only 1024 of 2048 bytes could be read, so only 64 of its 128 "
            "entries were examined\n"
            "dorvamp: disk 2: directory damaged: only 0 of 2048 bytes could be read, so only 0 of its 128 "
            "entries were examined\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"A", a}, {"STALE", stale}, {"B", b}}));
}

struct CommandLineCase {
  const char* what;
  std::vector<std::string> args;  // "IMAGE" stands for a valid image's path, "DIR" for a folder
  std::string err;
  int status;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RefusesWithAMessageAndNoOutput) {
  const CommandLineCase& c = GetParam();
  Volume v;
  v.addFile(0, "FILE", "", 10, 7, 1);
  Workspace ws(v.disk(2));
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    args.push_back(a == "IMAGE" ? (ws.out().parent_path() / "image.d88").string()
                   : a == "DIR" ? ws.out().string()
                                : a);
  }
  Outcome o = d88test::runDorvamp(ws.out(), args);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(ws.files(), Files{});
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
                         testing::Values(CommandLineCase{"no argument", {}, kUsage, 1},
                                         CommandLineCase{"options only", {"-l", "-u"}, kUsage, 1},
                                         CommandLineCase{"a missing file", {"missing.d88"}, kCannotOpen, 1},
                                         CommandLineCase{"a directory", {"DIR"}, kCannotOpen, 1}),
                         d88test::CaseName());

TEST(CommandLine, AnEmptyImageIsNoFailure) {
  Workspace ws(Bytes{});
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(CommandLine, APathWithSpacesIsOnePath) {
  Volume v;
  Bytes content = v.addFile(0, "FILE", "", 10, 7, 1);
  Workspace ws(v.disk(2), "my disk image.d88");
  Outcome o = ws.run();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ws.files(), (Files{{"FILE", content}}));
}

}  // namespace
