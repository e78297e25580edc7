// The dorvamp binary where an extraction meets what is already there or
// what goes wrong around it: existing names, links, folders and FIFOs,
// file-size limits, names given twice, images that hold more disks than
// are read, and an image cut while it is read (streams_test.cpp has the
// streams, the writer threads and the signals). The child runs with its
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

#include "extraction_fixture.h"

namespace {

using namespace d88test::extraction;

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
  // The tracks of the table that the cut cuts off: those that begin past
  // it, and the one it falls in.
  int lost = 0;
  for (int track = 0; track < 164; ++track) lost += static_cast<int64_t>(Volume::recordAt(track * 5 + 5)) > cut;
  err += warning("disk 0: its size field says " + std::to_string(image.size()) + " bytes, but the file holds only " +
                 std::to_string(cut) + " from its start: the image is cut short, which cuts off " + std::to_string(lost) +
                 (lost == 1 ? " track" : " tracks") + " of its table");
  err += warning(std::to_string(whole) + (whole == 1 ? " file" : " files") + " written whole, " +
                 std::to_string(shorter) + " cut short, 0 not written; 1 disk not read whole");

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

}  // namespace
