// The dorvamp binary where an extraction meets what is already there or
// what goes wrong around it: existing names, links, folders and FIFOs,
// file-size limits, names given twice, a reader that goes away or output
// that cannot be written, control bytes on a terminal, images that hold
// more disks than are read, an image cut while it is read, writer threads
// that cannot start, and signals that end the run. The child runs with its
// signals at their defaults.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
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

using d88test::kImage;
using d88test::withImage;

// A warning about a file of the image, which the expected text names
// kImage (withImage puts the path in).
std::string warning(int disk, const std::string& name, const std::string& what) {
  return d88test::warning(kImage, disk, name, what);
}
std::string warning(const std::string& what) { return d88test::warning(kImage, what); }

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
  EXPECT_EQ(o.err, withImage(c.err, image));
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
        ExistingCase{"a larger file", [](const Sandbox& box) { box.put("out/GAME.BAS", d88test::pattern(5000, 9)); },
                     "", true},
        ExistingCase{"a FIFO", [](const Sandbox& box) { ASSERT_EQ(mkfifo((box.out() / "GAME.BAS").c_str(), 0644), 0); },
                     "", true},
        ExistingCase{"a folder",
                     [](const Sandbox& box) {
                       fs::create_directory(box.out() / "GAME.BAS");
                       box.put("out/GAME.BAS/INSIDE", Bytes{1, 2, 3});
                     },
                     warning(0, "GAME.BAS", "a folder of this name is in the way; kept, and the file not written") +
                         warning("1 file written whole, 0 cut short, 1 not written; 0 disks not read whole"),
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
  EXPECT_EQ(o.err, withImage(warning(0, "BIG.DAT",
                                     std::string("cannot be written: ") + std::strerror(EFBIG) +
                                         "; the earlier file was kept") +
                                 warning("1 file written whole, 0 cut short, 1 not written; 0 disks not read whole"),
                             path));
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
  // The log and the status say nothing of a file that holds the bytes; -n
  // says it keeps the name.
  bool noClobber = !c.options.empty() && c.options[0] == std::string("-n");
  EXPECT_EQ(o.out, logLine("GAME.BAS", kGamePlace, 3000, noClobber ? "keeping" : "cutting") +
                       logLine("AFTER.TXT", "trk = 02 sec = 03", 20));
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
  // -U too tells the same bytes from other bytes: a name the run writes
  // again is compared with the file it wrote.
  for (const char* mode : {"", "-U"}) {
    Sandbox box;
    std::string path = box.put("image.d88", image).string();
    std::vector<std::string> args{path};
    if (*mode != 0) args.insert(args.begin(), mode);
    Outcome o = box.run(args);
    EXPECT_EQ(o.err, withImage(c.err, path)) << mode;
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 2) << mode;
    EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)}, {"out", "<dir>"}, {"out/BOOT.SYS", str(later)}})) << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Output, RepeatedName,
    testing::Values(
        RepeatCase{"other bytes on another disk", false, false,
                   warning(1, "BOOT.SYS",
                           "replaces the file of that name written from disk 0 (-D keeps each disk's files apart)") +
                       warning("2 files written whole, 0 cut short, 0 not written; 0 disks not read whole")},
        RepeatCase{"other bytes in one directory", true, false,
                   warning(0, "BOOT.SYS", "replaces the file of that name written from disk 0") +
                       warning("2 files written whole, 0 cut short, 0 not written; 0 disks not read whole")},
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
  std::string path = box.put("image.d88", v.disk(2).bytes()).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.out, withImage(logLine("FIRST", kGamePlace, 10) + logLine("FAR", "trk = a4 sec = 01", 100) +
                                 warning(0, "FAR",
                                         "only 0 of 100 bytes could be read; the file holds those and is "
                                         "incomplete") +
                                 logLine("LAST", kAfterPlace, 10) +
                                 warning("2 files written whole, 1 cut short, 0 not written; 0 disks not read whole"),
                             path));
  EXPECT_EQ(o.status, 2);
}

TEST(Streams, AReaderThatGoesAwayLeavesEveryFileWritten) {
  // More log than a pipe holds, so the command is still writing it when the
  // reader closes its end after the first line.
  Volume v;
  Tree want;
  for (int i = 0; i < 128; ++i) {
    std::string name = std::string("F") + std::to_string(1000 + i);
    want["out/" + name] = str(v.addFile(i, name, "", 10, 7, 1));
  }
  std::vector<Bytes> disks(12, v.disk(2).bytes());
  Bytes image = d88test::concat(disks);
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  Sandbox box;
  RunOptions options;
  options.readThenClose = logLine("F1000", kGamePlace, 10).size();
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.out, logLine("F1000", kGamePlace, 10));
  EXPECT_EQ(o.err,
            withImage(warning("the list of extracted files could not be written to standard output") +
                          warning("1536 files written whole, 0 cut short, 0 not written; 0 disks not read whole"),
                      path));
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
            "disk 0 \"\" 2D  free 0 sectors, largest run 0  1 file, 10 bytes, 0 bytes free\n  slot  name          trk  sec   size   read\n     0  ?[2J?X.?       01   03     10     10\n");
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
            "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n"
            "dorvamp: ../fifo.d88: not a regular file\n");
}

TEST(Image, DisksPastTheSixtyFourReadAreReported) {
  Volume v;
  Bytes file = v.addFile(0, "FILE", "", 10, 7, 1);
  Bytes disk = v.disk(2).bytes();
  Bytes image = d88test::concat(std::vector<Bytes>(65, disk));
  Sandbox box;
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path);
  EXPECT_EQ(o.err,
            withImage(warning("the image goes on past disk 63, the last one read: " + std::to_string(disk.size()) +
                              " bytes from offset " + std::to_string(64 * disk.size()) +
                              " on were not read (no more than 64 disks are read)") +
                          warning("64 files written whole, 0 cut short, 0 not written; 0 disks not read whole"),
                      path));
  EXPECT_EQ(o.status, 2);
}

struct FarDiskCase {
  const char* what;
  uint32_t firstSize;               // disk 0's size field
  std::optional<int64_t> secondAt;  // a disk of 0x2000 bytes there
  int32_t lastRead;
  int64_t unreadFrom;  // where a disk header lies that is not read, with 4096 bytes from there to the end
};

class FarDisk : public testing::TestWithParam<FarDiskCase> {};

TEST_P(FarDisk, IsReportedAsNotRead) {
  // Sparse images, with the disks where the sizes put them.
  const FarDiskCase& c = GetParam();
  Volume v;
  Bytes file = v.addFile(0, "FILE", "", 10, 7, 1);
  Disk first = v.disk(2);
  first.diskSize = static_cast<int32_t>(c.firstSize);
  Disk second = Volume().disk(2);
  second.diskSize = 0x2000;
  Sandbox box;
  fs::path path = box.put("image.d88", first.bytes());
  auto putAt = [&](int64_t at, Bytes bytes) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  };
  if (c.secondAt) putAt(*c.secondAt, second.bytes());
  Bytes tail = Volume().disk(2).bytes();
  tail.resize(4096);
  putAt(c.unreadFrom, tail);
  Outcome o = box.run(path.string());
  EXPECT_EQ(o.out, logLine("FILE", kGamePlace, 10));
  // Disk 0's tracks end long before its size field says: what lies between
  // is named.
  int64_t tracksEnd = static_cast<int64_t>(first.bytes().size());
  EXPECT_EQ(o.err, withImage(warning("disk 0: " + std::to_string(int64_t{c.firstSize} - tracksEnd) +
                                     " bytes from offset " + std::to_string(tracksEnd) +
                                     " on lie in no track of its table and were not read") +
                                 warning("the image goes on past disk " + std::to_string(c.lastRead) +
                                         ", the last one read: 4096 bytes from offset " + std::to_string(c.unreadFrom) +
                                         " on were not read (no disk that starts 2 GiB or more into the file is read)") +
                                 warning("1 file written whole, 0 cut short, 0 not written; 1 disk not read whole"),
                             path.string()));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(d88test::readFile(box.out() / "FILE"), file);
}

INSTANTIATE_TEST_SUITE_P(
    Image, FarDisk,
    testing::Values(
        // Disk 1 starts just below 2 GiB, the disk after it past the signed 32-bit range.
        FarDiskCase{"a sum of sizes past two gibibytes", 0x7FFFF000, 0x7FFFF000, 1, int64_t{0x7FFFF000} + 0x2000},
        // The size field's top bit set: a size, not a step back.
        FarDiskCase{"a size of two gibibytes", 0x80000000, std::nullopt, 0, int64_t{0x80000000}},
        FarDiskCase{"a size of almost four gibibytes", 0xFFFFF000, std::nullopt, 0, int64_t{0xFFFFF000}}),
    d88test::CaseName());

// Where the data of logical sector n begins, as a signed offset beside the cut.
int64_t dataAt(int n) { return static_cast<int64_t>(Volume::dataAt(n)); }

struct CutCase {
  const char* what;
  // Where the image is cut, from its size and the page size.
  int64_t (*cut)(int64_t size, int64_t page);
};

class CutWhileRead : public testing::TestWithParam<CutCase> {};

TEST_P(CutWhileRead, EndsFilesShortAsIfCutBefore) {
  // The first file is more than the one-page pipe holds, so the command is
  // still writing it when the image is cut; the files after it lie before,
  // across and past the cut. The command has the image open and mapped by
  // then, and has read nothing past the first file.
  const CutCase& c = GetParam();
  Volume v;
  std::vector<std::pair<std::string, Bytes>> files = {
      {"FIRST", v.addFile(0, "FIRST", "", 30000, 7, 1)},
      {"SECOND", v.addFile(1, "SECOND", "", 65535, 200, 2)},
      {"THIRD", v.addFile(2, "THIRD", "", 100, 600, 3)},
      {"LAST", v.addFile(3, "LAST", "", 2048, 818, 4)}};  // the last two sectors of the disk
  const std::vector<int> starts = {7, 200, 600, 818};
  Bytes image = v.disk().bytes();
  const int64_t cut = c.cut(static_cast<int64_t>(image.size()), sysconf(_SC_PAGESIZE));
  ASSERT_GT(cut, dataAt(7 + 30));
  ASSERT_LT(cut, static_cast<int64_t>(image.size()));
  // Each file holds the sectors that lie whole before the cut, up to the first that does not.
  std::string out, err;
  for (size_t f = 0; f < files.size(); ++f) {
    const Bytes& bytes = files[f].second;
    int whole = 0;
    while (whole * 1024 < static_cast<int>(bytes.size()) && dataAt(starts[f] + whole) + 1024 <= cut) ++whole;
    size_t read = std::min(bytes.size(), static_cast<size_t>(whole) * 1024);
    out += str(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read)));
    if (read < bytes.size()) {
      err += warning(0, files[f].first, "only " + std::to_string(read) + " of " + std::to_string(bytes.size()) +
                                            " bytes could be read; the file holds those and is incomplete");
    }
  }
  ASSERT_FALSE(err.empty());
  int shorter = 0;
  for (size_t f = 0; f < files.size(); ++f) shorter += err.find("\"" + files[f].first + "\"") != std::string::npos;
  size_t whole = files.size() - static_cast<size_t>(shorter);
  err += warning("disk 0: its size field says " + std::to_string(image.size()) + " bytes, but the file holds only " +
                 std::to_string(cut) + " from its start: the image is cut short");
  err += warning(std::to_string(whole) + (whole == 1 ? " file" : " files") + " written whole, " +
                 std::to_string(shorter) + " cut short, 0 not written; 0 disks not read whole");

  Sandbox box;
  fs::path path = box.put("image.d88", image);
  err = withImage(err, path.string());
  RunOptions options;
  options.onFirstOutput = [&] { fs::resize_file(path, static_cast<uintmax_t>(cut)); };
  Outcome o = box.run({"-p", path.string()}, options);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.out.size(), out.size());
  EXPECT_TRUE(o.out == out);

  // Exactly what the image cut before the run gives.
  Outcome before = box.run({"-p", path.string()});
  EXPECT_EQ(before.status, 2);
  EXPECT_EQ(before.err, err);
  EXPECT_TRUE(before.out == out);
}

INSTANTIATE_TEST_SUITE_P(
    Image, CutWhileRead,
    testing::Values(
        // The pages past the cut are gone: a read of them faults.
        CutCase{"at a page boundary inside the second file",
                [](int64_t, int64_t page) { return (dataAt(200) + 1024 + page - 1) / page * page; }},
        // The page the file now ends in stays mapped, and reads as zeros past the cut.
        CutCase{"inside a page inside the second file", [](int64_t, int64_t) { return dataAt(205) + 500; }},
        CutCase{"inside the last page of the image",
                [](int64_t size, int64_t page) { return std::max((size - 1) / page * page, dataAt(819)) + 300; }}),
    d88test::CaseName());

struct PipeFailureCase {
  const char* what;
  RunOptions options;  // where standard output goes
  std::string err;
};

class PipeOutput : public testing::TestWithParam<PipeFailureCase> {};

TEST_P(PipeOutput, OnlyAReaderThatWentAwayEndsItWithoutAWord) {
  // More bytes than a pipe and the stdio buffer hold.
  const PipeFailureCase& c = GetParam();
  Volume v;
  for (int i = 0; i < 3; ++i) v.addFile(i, "F" + std::to_string(i), "", 65535, static_cast<uint16_t>(7 + 64 * i), 1);
  Sandbox box;
  RunOptions options = c.options;
  if (options.stdoutPath && options.stdoutPath->empty()) options.stdoutPath = (box.root() / "bytes").string();
  std::string path = box.put("image.d88", v.disk().bytes()).string();
  Outcome o = box.run({"-p", path}, options);
  EXPECT_EQ(o.err, withImage(c.err, path));
  EXPECT_EQ(o.status, c.err.empty() ? 0 : 2);
}

RunOptions closedAfter(size_t bytes) {
  RunOptions options;
  options.readThenClose = bytes;
  return options;
}

RunOptions toFile(const char* path, std::optional<long> limit = std::nullopt) {
  RunOptions options;
  options.stdoutPath = path;  // empty: a file in the scratch folder
  options.fileSizeLimit = limit;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PipeOutput,
    testing::Values(
        PipeFailureCase{"a reader that goes away", closedAfter(100), ""},
        PipeFailureCase{
            "a full disk", toFile("/dev/full"),
            warning(std::string("the files' bytes could not be written to standard output: ") + std::strerror(ENOSPC)) +
                warning("0 files written whole, 0 cut short, 3 not written; 0 disks not read whole")},
        PipeFailureCase{
            "a file-size limit", toFile("", 2048),
            warning(std::string("the files' bytes could not be written to standard output: ") + std::strerror(EFBIG)) +
                warning("0 files written whole, 0 cut short, 3 not written; 0 disks not read whole")}),
    d88test::CaseName());

TEST(Streams, SmallFilesThatCannotBeWrittenAreNotCountedWritten) {
  // Files that fit in the stdio buffer: each counts as written only once
  // it has left it.
  Volume v;
  v.addFile(0, "A", "TXT", 33, 10, 1);
  v.addFile(1, "B", "TXT", 28, 11, 2);
  Sandbox box;
  std::string path = box.put("image.d88", v.disk().bytes()).string();
  Outcome o = box.run({"-p", path}, toFile("/dev/full"));
  EXPECT_EQ(o.err, withImage(warning(std::string("the files' bytes could not be written to standard output: ") +
                                     std::strerror(ENOSPC)) +
                                 warning("0 files written whole, 0 cut short, 2 not written; 0 disks not read whole"),
                             path));
  EXPECT_EQ(o.status, 2);
}

TEST(Streams, HelpAndVersionThatCannotBeWrittenFail) {
  Sandbox box;
  for (const char* option : {"--help", "--version"}) {
    Outcome o = box.run(std::vector<std::string>{option}, toFile("/dev/full"));
    std::string what = option == std::string("--help") ? "help" : "version";
    EXPECT_EQ(o.err, "dorvamp: the " + what + " could not be written to standard output: " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(o.status, 1);
  }
}

TEST(Threads, WritersThatCannotStartLeaveTheWritingToTheWalk) {
  // A stack limit larger than the address space: every thread's stack is
  // sized from it, so no writer thread can be started.
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under such a stack limit";
#endif
  // 200 files on two disks: the default starts its writers after the
  // first 128 of them, --jobs=4 at the first.
  Tree want;
  std::string log;
  std::vector<Bytes> disks;
  for (int d = 0; d < 2; ++d) {
    Volume v;
    for (int i = 0; i < 100; ++i) {
      std::string name = std::string("F") + std::to_string(1000 * (d + 1) + i);
      want["out/" + name] = str(v.addFile(i, name, "", 1000, 7, 1));
      log += logLine(name, kGamePlace, 1000);
    }
    disks.push_back(v.disk(2).bytes());
  }
  Bytes image = d88test::concat(disks);
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  RunOptions options;
  options.stackLimit = 1L << 48;
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{"--jobs=4"}, std::vector<std::string>{}}) {
    Sandbox box;
    std::vector<std::string> args = jobs;
    args.push_back(box.put("image.d88", image).string());
    Outcome o = box.run(args, options);
    EXPECT_EQ(o.out, log);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(box.tree(), want);
  }
}

struct InterruptCase {
  const char* what;
  int signal;
  bool replacing;  // every name exists before the run
};

class Interrupted : public testing::TestWithParam<InterruptCase> {};

// Whether the process has a file open in folder: a file in flight.
bool writing(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == folder) return true;
  }
  return false;
}

TEST_P(Interrupted, LeavesNoFileCutShortAndEndsByTheSignal) {
  // The run is looked at until a file is open in out/, then stopped,
  // looked at again and, when one still is, sent the signal and let go on.
  // The writers still running may finish their files first.
  const InterruptCase& c = GetParam();
  constexpr uint16_t kSize = 65535;
  std::map<std::string, Bytes> files;
  std::vector<Bytes> disks;
  for (int d = 0; d < 4; ++d) {
    Volume v;
    for (int i = 0; i < 12; ++i) {
      std::string name = std::string("D") + std::to_string(10 + d) + "F" + std::to_string(10 + i);
      files[name] = v.addFile(i, name, "", kSize, static_cast<uint16_t>(7 + 64 * i), static_cast<uint8_t>(d * 12 + i));
    }
    disks.push_back(v.disk().bytes());
  }
  Bytes image = d88test::concat(disks);
  const std::string old = "old";
  int caughtRuns = 0;  // two, so that a fault shows in most runs of the test
  for (int attempt = 0; attempt < 20 && caughtRuns < 2; ++attempt) {
    Sandbox box;
    std::string path = box.put("image.d88", image).string();
    if (c.replacing) {
      for (const auto& [name, bytes] : files) box.put("out/" + name, Bytes(old.begin(), old.end()));
    }
    const fs::path out = fs::canonical(box.out());
    bool caught = false;
    RunOptions options;
    options.stdoutPath = (box.root() / "log").string();
    options.whileRunning = [&](pid_t pid) {
      while (!caught) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
          return;  // ended before a file was caught open
        }
        if (!writing(pid, out)) continue;
        if (kill(pid, SIGSTOP) != 0) return;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED) {
          return;
        }
        waitpid(pid, nullptr, WUNTRACED);  // takes the stop
        caught = writing(pid, out);
        if (caught) kill(pid, c.signal);
        kill(pid, SIGCONT);
      }
    };
    Outcome o = box.run({"-q", path}, options);
    if (!caught) continue;  // finished first: run again
    ++caughtRuns;
    EXPECT_EQ(o.status, 128 + c.signal);
    // A replacement whose temporary file is removed under it says so, truly.
    std::string err = o.err;
    for (size_t at; (at = err.find("; the earlier file was kept\n")) != std::string::npos;) {
      err.erase(err.rfind("dorvamp: ", at), at + 28 - err.rfind("dorvamp: ", at));
    }
    EXPECT_EQ(err, "") << o.err;
    // Every name holds a whole file, the old one or the new; nothing else is left.
    for (const auto& [name, content] : box.tree()) {
      if (name == "image.d88" || name == "out" || name == "log") continue;
      ASSERT_TRUE(name.starts_with("out/")) << name;
      auto file = files.find(name.substr(4));
      ASSERT_NE(file, files.end()) << name;
      EXPECT_TRUE(content == str(file->second) || (c.replacing && content == old))
          << name << " holds " << content.size() << " bytes";
    }
  }
  if (caughtRuns == 0) GTEST_SKIP() << "every run ended before a file was caught open";
}

TEST(Signals, AHangupIgnoredBeforeTheRunStaysIgnored) {
  Volume v;
  Tree want;
  for (int i = 0; i < 12; ++i) {
    std::string name = "F" + std::to_string(10 + i);
    want["out/" + name] = str(v.addFile(i, name, "", 65535, static_cast<uint16_t>(7 + 64 * i), static_cast<uint8_t>(i)));
  }
  Bytes image = v.disk().bytes();
  Sandbox box;
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  const fs::path out = fs::canonical(box.out());
  RunOptions options;
  options.ignoreHangup = true;
  options.stdoutPath = (box.root() / "log").string();
  want["log"] = "";
  // Sent once the run writes its files, long after it was set up.
  options.whileRunning = [&](pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
      if (writing(pid, out)) {
        kill(pid, SIGHUP);
        return;
      }
    }
  };
  Outcome o = box.run({"-q", box.put("image.d88", image).string()}, options);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), want);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(InterruptCase{"SIGTERM on new files", SIGTERM, false},
                                         InterruptCase{"SIGINT on new files", SIGINT, false},
                                         InterruptCase{"SIGHUP on new files", SIGHUP, false},
                                         InterruptCase{"SIGTERM on replacements", SIGTERM, true},
                                         InterruptCase{"SIGINT on replacements", SIGINT, true},
                                         InterruptCase{"SIGHUP on replacements", SIGHUP, true}),
                         d88test::CaseName());

}  // namespace
