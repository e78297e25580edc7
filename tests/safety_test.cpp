// The dorvamp binary where an extraction meets what is already there or
// what goes wrong around it: existing names, links, folders and FIFOs,
// file-size limits, names given twice, a reader that goes away, control
// bytes on a terminal, images that hold more disks than are read, and an
// image cut while it is read. The child runs with its signals at their
// defaults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
using d88test::RunOptions;
using d88test::Sandbox;
using d88test::str;
using d88test::Tree;
using d88test::Volume;

constexpr const char* kGamePlace = "trk = 01 sec = 03";
constexpr const char* kAfterPlace = "trk = 01 sec = 04";

std::string warning(int disk, const std::string& name, const std::string& what) {
  return "dorvamp: disk " + std::to_string(disk) + ": \"" + name + "\": " + what + "\n";
}

struct ExistingCase {
  const char* what;
  void (*place)(const Sandbox& box);  // puts something at out/GAME.BAS, and perhaps beside out/
  std::string err;                    // besides the log
  bool written;                       // out/GAME.BAS is the new file afterwards
};

class ExistingName : public testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingName, IsReplacedByRenameNeverWrittenThrough) {
  const ExistingCase& c = GetParam();
  Volume v;
  Bytes game = v.addFile(0, "GAME", "BAS", 3000, 7, 1);
  Bytes after = v.addFile(1, "AFTER", "TXT", 20, 12, 2);
  Sandbox box;
  std::string image = box.put("image.d88", v.disk(3).bytes()).string();
  c.place(box);
  Tree want = box.tree();
  Outcome o = box.run(image);
  EXPECT_EQ(o.out, logLine("GAME.BAS", kGamePlace, 3000) + logLine("AFTER.TXT", "trk = 02 sec = 03", 20));
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.err.empty() ? 0 : 2);
  if (c.written) want["out/GAME.BAS"] = str(game);
  want["out/AFTER.TXT"] = str(after);
  EXPECT_EQ(box.tree(), want);  // also: no temporary file left, nothing made outside out/
}

INSTANTIATE_TEST_SUITE_P(
    Output, ExistingName,
    testing::Values(
        ExistingCase{"a link to a file outside the folder",
                     [](const Sandbox& box) {
                       box.put("outside.txt", Bytes{'k', 'e', 'e', 'p'});
                       fs::create_symlink("../outside.txt", box.out() / "GAME.BAS");
                     },
                     "", true},
        ExistingCase{"a dangling link pointing outside",
                     [](const Sandbox& box) { fs::create_symlink("../made-outside", box.out() / "GAME.BAS"); }, "",
                     true},
        ExistingCase{"a larger file",
                     [](const Sandbox& box) { box.put("out/GAME.BAS", d88test::pattern(5000, 9)); }, "", true},
        ExistingCase{"a FIFO", [](const Sandbox& box) { ASSERT_EQ(mkfifo((box.out() / "GAME.BAS").c_str(), 0644), 0); },
                     "", true},
        ExistingCase{"a folder",
                     [](const Sandbox& box) {
                       fs::create_directory(box.out() / "GAME.BAS");
                       box.put("out/GAME.BAS/INSIDE", Bytes{1, 2, 3});
                     },
                     warning(0, "GAME.BAS", "a folder of this name is in the way; kept, and the file not written"),
                     false}),
    d88test::CaseName());

TEST(ExistingName, AReplacementCutByTheLimitKeepsTheEarlierFile) {
  Volume v;
  v.addFile(0, "BIG", "DAT", 3000, 10, 1);
  Bytes small = v.addFile(1, "SMALL", "DAT", 100, 13, 2);
  Sandbox box;
  Bytes image = v.disk(3).bytes();
  std::string path = box.put("image.d88", image).string();
  Bytes earlier = d88test::pattern(1500, 7);
  box.put("out/BIG.DAT", earlier);
  RunOptions options;
  options.fileSizeLimit = 2048;
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.err, warning(0, "BIG.DAT", std::string("cannot be written: ") + std::strerror(EFBIG) +
                                             "; the earlier file was kept"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)},
                              {"out", "<dir>"},
                              {"out/BIG.DAT", str(earlier)},
                              {"out/SMALL.DAT", str(small)}}));
}

// What a file's inode and modification time were; a file left as it is
// keeps both, a replaced one is a new inode.
struct Stamp {
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp stampOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// Dates a file or a link back a day, so that any new time stamp shows.
void dateBack(const fs::path& path) {
  timespec old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// A file of the extraction's name as it stands before a second run.
void putDated(const Sandbox& box, const std::string& name, const Bytes& bytes) {
  dateBack(box.put("out/" + name, bytes));
}

struct SecondRunCase {
  const char* what;
  std::vector<std::string> options;
  // Puts something at out/GAME.BAS, given the bytes the run writes there.
  void (*place)(const Sandbox& box, const Bytes& game);
  bool kept;  // out/GAME.BAS is left as it was: the same inode, time stamp and bytes
};

class SecondRun : public testing::TestWithParam<SecondRunCase> {};

TEST_P(SecondRun, LeavesAFileThatHoldsTheBytesAsItIs) {
  const SecondRunCase& c = GetParam();
  Volume v;
  Bytes game = v.addFile(0, "GAME", "BAS", 3000, 7, 1);
  Bytes after = v.addFile(1, "AFTER", "TXT", 20, 12, 2);
  Sandbox box;
  std::string image = box.put("image.d88", v.disk(3).bytes()).string();
  c.place(box, game);
  Stamp before = stampOf(box.out() / "GAME.BAS");
  Tree want = box.tree();
  std::vector<std::string> args = c.options;
  args.push_back(image);
  Outcome o = box.run(args);
  // The log and the status say nothing of what was kept.
  EXPECT_EQ(o.out, logLine("GAME.BAS", kGamePlace, 3000) + logLine("AFTER.TXT", "trk = 02 sec = 03", 20));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  Stamp now = stampOf(box.out() / "GAME.BAS");
  if (c.kept) {
    EXPECT_TRUE(now == before);
  } else {
    EXPECT_NE(now.inode, before.inode);
    EXPECT_NE(now.mtime.tv_sec, before.mtime.tv_sec);
    want["out/GAME.BAS"] = str(game);
  }
  want["out/AFTER.TXT"] = str(after);
  EXPECT_EQ(box.tree(), want);  // a link's target untouched, no temporary file left
}

INSTANTIATE_TEST_SUITE_P(
    Output, SecondRun,
    testing::Values(
        SecondRunCase{"the very bytes", {}, [](const Sandbox& box, const Bytes& game) { putDated(box, "GAME.BAS", game); },
                      true},
        SecondRunCase{"the very bytes and other hard links, which stay shared", {},
                      [](const Sandbox& box, const Bytes& game) {
                        putDated(box, "GAME.BAS", game);
                        fs::create_hard_link(box.out() / "GAME.BAS", box.root() / "elsewhere");
                      },
                      true},
        SecondRunCase{"the same size and another last byte", {},
                      [](const Sandbox& box, const Bytes& game) {
                        Bytes other = game;
                        other.back() ^= 1;
                        putDated(box, "GAME.BAS", other);
                      },
                      false},
        SecondRunCase{"the same bytes and one more", {},
                      [](const Sandbox& box, const Bytes& game) {
                        Bytes longer = game;
                        longer.push_back(0);
                        putDated(box, "GAME.BAS", longer);
                      },
                      false},
        SecondRunCase{"a link to a file outside that holds the very bytes", {},
                      [](const Sandbox& box, const Bytes& game) {
                        box.put("outside.txt", game);
                        fs::create_symlink("../outside.txt", box.out() / "GAME.BAS");
                        dateBack(box.out() / "GAME.BAS");
                      },
                      false},
        SecondRunCase{"the very bytes and --unlink-first", {"--unlink-first"},
                      [](const Sandbox& box, const Bytes& game) { putDated(box, "GAME.BAS", game); }, false},
        SecondRunCase{"the very bytes and -U in a cluster", {"-uU"},
                      [](const Sandbox& box, const Bytes& game) { putDated(box, "GAME.BAS", game); }, false},
        SecondRunCase{"other bytes and -n", {"-n"},
                      [](const Sandbox& box, const Bytes& game) { putDated(box, "GAME.BAS", Bytes(game.size(), 0)); },
                      true},
        SecondRunCase{"other bytes, -n and -U", {"-n", "-U"},
                      [](const Sandbox& box, const Bytes& game) { putDated(box, "GAME.BAS", Bytes(game.size(), 0)); },
                      true}),
    d88test::CaseName());

TEST(SecondRun, OverItsOwnExtractionChangesNoFile) {
  // Two disks with a repeated name, an empty file and a file that crosses
  // tracks, as a first run leaves them; the second run prints the same and
  // leaves every file, even the repeated name's, as it was.
  Volume first;
  first.addFile(0, "EMPTY", "", 0, 7, 1);
  first.addFile(1, "LONG", "DAT", 5000, 8, 2);
  first.addFile(2, "SAME", "TXT", 10, 14, 3);
  Volume second;
  second.addFile(0, "SAME", "TXT", 10, 7, 3);
  second.addFile(1, "OTHER", "TXT", 10, 8, 4);
  Sandbox box;
  std::string image =
      box.put("image.d88", d88test::concat({first.disk(4).bytes(), second.disk(3).bytes()})).string();
  Outcome once = box.run(image);
  ASSERT_EQ(once.status, 0) << once.err;
  std::map<std::string, Stamp> stamps;
  for (const auto& entry : fs::directory_iterator(box.out())) stamps[entry.path().filename()] = stampOf(entry.path());
  ASSERT_EQ(stamps.size(), 4u);
  Tree want = box.tree();
  Outcome twice = box.run(image);
  EXPECT_EQ(twice.out, once.out);
  EXPECT_EQ(twice.err, "");
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(box.tree(), want);
  for (const auto& [name, stamp] : stamps) EXPECT_TRUE(stampOf(box.out() / name) == stamp) << name;
}

struct RepeatCase {
  const char* what;
  bool sameDisk;    // both entries in one directory, or one on each of two disks
  bool sameBytes;
  std::string err;
};

class RepeatedName : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedName, KeepsTheLaterFileAndWarnsWhenTheBytesDiffer) {
  const RepeatCase& c = GetParam();
  Volume first;
  first.addFile(0, "BOOT", "SYS", 100, 7, 1);
  Volume second;
  Volume& target = c.sameDisk ? first : second;
  Bytes later = target.addFile(1, "BOOT", "SYS", 100, 8, c.sameBytes ? 1 : 2);
  Bytes image = c.sameDisk ? first.disk(2).bytes() : d88test::concat({first.disk(2).bytes(), second.disk(2).bytes()});
  Sandbox box;
  Outcome o = box.run(box.put("image.d88", image).string());
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.err.empty() ? 0 : 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)}, {"out", "<dir>"}, {"out/BOOT.SYS", str(later)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Output, RepeatedName,
    testing::Values(
        RepeatCase{"other bytes on another disk", false, false,
                   warning(1, "BOOT.SYS",
                           "replaces the file of that name written from disk 0 (-D keeps each disk's files apart)")},
        RepeatCase{"other bytes in one directory", true, false,
                   warning(0, "BOOT.SYS", "replaces the file of that name written from disk 0")},
        RepeatCase{"the same bytes on another disk", false, true, ""},
        RepeatCase{"the same bytes in one directory", true, true, ""}),
    d88test::CaseName());

TEST(Streams, EachWarningFollowsItsFilesLineInOneStream) {
  Volume v;
  v.addFile(0, "FIRST", "", 10, 7, 1);
  v.setEntry(1, "FAR", "", 100, 820);
  v.addFile(2, "LAST", "", 10, 8, 2);
  Sandbox box;
  RunOptions options;
  options.mergeErr = true;
  Outcome o = box.run(box.put("image.d88", v.disk(2).bytes()).string(), options);
  EXPECT_EQ(o.out, logLine("FIRST", kGamePlace, 10) + logLine("FAR", "trk = a4 sec = 01", 100) +
                       warning(0, "FAR", "only 0 of 100 bytes could be read; the file holds those and is incomplete") +
                       logLine("LAST", kAfterPlace, 10));
  EXPECT_EQ(o.status, 2);
}

TEST(Streams, AReaderThatGoesAwayLeavesEveryFileWritten) {
  // More log than a pipe holds, so the command is still writing it when the
  // reader closes its end after the first line.
  Volume v;
  Tree want;
  for (int i = 0; i < 128; ++i) {
    std::string name = "F" + std::to_string(1000 + i);
    want["out/" + name] = str(v.addFile(i, name, "", 10, 7, 1));
  }
  std::vector<Bytes> disks(12, v.disk(2).bytes());
  Bytes image = d88test::concat(disks);
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  Sandbox box;
  RunOptions options;
  options.readThenClose = logLine("F1000", kGamePlace, 10).size();
  Outcome o = box.run(box.put("image.d88", image).string(), options);
  EXPECT_EQ(o.out, logLine("F1000", kGamePlace, 10));
  EXPECT_EQ(o.err, "dorvamp: the list of extracted files could not be written to standard output\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), want);
}

TEST(Streams, ControlBytesOfANameReachNoTerminal) {
  Volume v;
  std::string name = "\x1b[2J\x07X";
  v.addFile(0, name, "\x7f", 10, 7, 1);
  Sandbox box;
  std::string image = box.put("image.d88", v.disk(2).bytes()).string();
  RunOptions terminal;
  terminal.terminal = true;
  EXPECT_EQ(box.run(image, terminal).out, logLine("?[2J?X.?", kGamePlace, 10));
  EXPECT_EQ(box.run({"-l", image}, terminal).out,
            "disk 0 \"\" 2D\n  slot  name          trk  sec   size   read\n     0  ?[2J?X.?       01   03     10     10\n");
  // To a file or a pipe the log line keeps the bytes as stored.
  EXPECT_EQ(box.run(image).out, logLine(name + ".\x7f", kGamePlace, 10));
}

TEST(Image, AFifoIsRefusedWithoutWaiting) {
  Sandbox box;
  ASSERT_EQ(mkfifo((box.root() / "fifo.d88").c_str(), 0644), 0);
  Outcome o = box.run("../fifo.d88");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
            "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n");
}

TEST(Image, DisksPastTheSixtyFourReadAreReported) {
  Volume v;
  Bytes file = v.addFile(0, "FILE", "", 10, 7, 1);
  Bytes disk = v.disk(2).bytes();
  Bytes image = d88test::concat(std::vector<Bytes>(65, disk));
  Sandbox box;
  Outcome o = box.run(box.put("image.d88", image).string());
  EXPECT_EQ(o.err, "dorvamp: the image goes on past disk 63, the last one read: " + std::to_string(disk.size()) +
                       " bytes from offset " + std::to_string(64 * disk.size()) + " on were not read\n");
  EXPECT_EQ(o.status, 2);
}

TEST(Image, ADiskPastTwoGibibytesIsReported) {
  // A sparse image: disk 0 says it is almost 2 GiB long, disk 1 starts just
  // below 2 GiB and the disk after it past the signed 32-bit range.
  Volume v;
  Bytes file = v.addFile(0, "FILE", "", 10, 7, 1);
  Disk first = v.disk(2);
  constexpr int64_t kSecond = 0x7FFFF000;
  first.diskSize = static_cast<int32_t>(kSecond);
  Disk second = Volume().disk(2);
  second.diskSize = 0x2000;
  Sandbox box;
  fs::path path = box.put("image.d88", first.bytes());
  {
    Bytes tail = second.bytes();
    tail.resize(0x2000 + 4096);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, kSecond, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
  }
  Outcome o = box.run(path.string());
  EXPECT_EQ(o.out, logLine("FILE", kGamePlace, 10));
  EXPECT_EQ(o.err, "dorvamp: the image goes on past disk 1, the last one read: 4096 bytes from offset " +
                       std::to_string(kSecond + 0x2000) + " on were not read\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(d88test::readFile(box.out() / "FILE"), file);
}

TEST(Image, OneCutWhileItIsReadEndsFilesShortWithoutASignal) {
  // The first file is more than the one-page pipe holds, so the command is
  // still writing it when the image is cut, at a page boundary inside the
  // second file's sectors; the third file lies past the cut. The command has
  // the image open and mapped by then, and has read nothing past the first.
  Volume v;
  Bytes first = v.addFile(0, "FIRST", "", 30000, 7, 1);
  Bytes second = v.addFile(1, "SECOND", "", 65535, 200, 2);
  Bytes third = v.addFile(2, "THIRD", "", 100, 600, 3);
  Bytes image = v.disk().bytes();
  // Tracks of five records of 16 + 1,024 bytes from byte 688 on.
  auto dataAt = [](int n) { return int64_t{688} + (n / 5) * 5 * 1040 + (n % 5) * 1040 + 16; };
  const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t cut = (dataAt(200) + 1024 + page - 1) / page * page;
  int whole = 0;  // sectors of SECOND before the cut
  while (dataAt(200 + whole) + 1024 <= cut) ++whole;
  ASSERT_LT(whole, 64);
  std::string got = str(Bytes(second.begin(), second.begin() + whole * 1024));
  std::string err = warning(0, "SECOND", "only " + std::to_string(whole * 1024) +
                                             " of 65535 bytes could be read; the file holds those and is incomplete") +
                    warning(0, "THIRD", "only 0 of 100 bytes could be read; the file holds those and is incomplete");

  Sandbox box;
  fs::path path = box.put("image.d88", image);
  RunOptions options;
  options.onFirstOutput = [&] { fs::resize_file(path, static_cast<uintmax_t>(cut)); };
  Outcome o = box.run({"-p", path.string()}, options);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, err);
  std::string out = str(first) + got;
  EXPECT_EQ(o.out.size(), out.size());
  EXPECT_TRUE(o.out == out);

  // Exactly what the image cut before the run gives.
  Outcome before = box.run({"-p", path.string()});
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(before.err, err);
  EXPECT_TRUE(before.out == out);
}

}  // namespace
