// The dorvamp binary end to end: what it prints, the files it leaves and its
// exit status.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
using d88test::Volume;
using d88test::warning;
using Files = std::map<std::string, Bytes>;

// Compared whole with standard error, so a changed word in the command's usage text has to be
// changed here as well.
const std::string kUsage =
    "Usage: dorvamp [d88file]\n"
    "Reading: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
    "Editing: dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
    "Mounting: dorvamp --mount [OPTION]... IMAGE DIR\n"
    "Try 'dorvamp --help' for more information.\n";
// Kept as escaped bytes because the comparison is byte for byte. The refusal of a missing file and
// of a directory prints this line first and an ASCII line with the reason after it, which the
// cases append.
const std::string kCannotOpen =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

// An image in a sandbox, and the command run on it in out/.
class Workspace {
 public:
  // image_ takes the path that put() returns, so the sandbox must exist before it is filled in.
  explicit Workspace(const Bytes& image, const std::string& imageName = "image.d88")
      : image_(box_.put(imageName, image).string()) {}
  // Delegates to the constructor above, so a damaged or altered Disk is turned into bytes once, at
  // the moment the workspace is made; later changes to the Disk do not reach the image.
  explicit Workspace(const Disk& disk, const std::string& imageName = "image.d88")
      : Workspace(disk.bytes(), imageName) {}

  // Takes the options by value and appends the image path to that copy, so the image is the last
  // argument. A test that needs words after the image calls box().run() with its own argument
  // list.
  Outcome run(std::vector<std::string> options = {}) const {
    options.push_back(image_);
    return box_.run(options);
  }
  // Tests compare this map as a whole with the expected one, so a file too many fails as surely as
  // a missing or wrong one.
  Files files() const { return box_.files(); }
  const fs::path& out() const { return box_.out(); }
  const std::string& image() const { return image_; }
  const Sandbox& box() const { return box_; }

 private:
  // Must stay declared before image_: members are built in order of declaration, and image_ is
  // initialised from box_.put().
  Sandbox box_;
  std::string image_;
};

// A D88 file of several disks is the disks laid end to end, each with its own header. The position
// in the vector is the disk number that messages and --disk use, counted from 0.
Bytes image(const std::vector<Disk>& disks) {
  std::vector<Bytes> parts;
  for (const Disk& d : disks) parts.push_back(d.bytes());
  return d88test::concat(parts);
}

// Disks are walked in image order and entries in slot order. An undamaged run says nothing on
// standard error, not even a closing count, and ends with status 0.
TEST(Extract, EveryFileOfEveryDiskInOrder) {
  Volume first;
  Bytes game = first.addFile(0, "GAME", "BAS", 3000, 14, 1);    // from R 5 of track 2 into track 3
  // Sector 30 is 30 / 5 = track 6 and 30 % 5 + 1 = R 1, which the log shows as trk = 06 sec = 01.
  Bytes data = first.addFile(2, "DATA", "", 1024, 30, 2);       // entry 1 unused
  first.entry(1)[11] = 0x5A;                                    // byte 11 of an unused entry: no effect
  Volume second;
  // Sector 100 lies on track 20, logged as 14 because the track number is printed in hexadecimal.
  // 65535 is the largest size a 16-bit field can hold.
  Bytes big = second.addFile(0, "BIG", "DAT", 65535, 100, 3);  // 64 sectors, the last 1023 bytes long
  Bytes empty = second.addFile(1, "EMPTY", "", 0, 7, 4);
  // Slot 1 is in use here, so this shows that byte 11 of a used entry, even at 0xFF, does not make
  // the entry count as unused or alter its size.
  second.entry(1)[11] = 0xFF;

  Workspace ws(image({first.disk(), second.disk()}));
  Outcome o = ws.run();
  // The size is right-aligned in five columns and the name padded to twelve. An empty file is
  // logged like the others, at the start sector its entry gives, although no sector is read for
  // it.
  EXPECT_EQ(o.out,
            "cutting ... GAME.BAS      trk = 02 sec = 05 size =  3000\n"
            "cutting ... DATA          trk = 06 sec = 01 size =  1024\n"
            "cutting ... BIG.DAT       trk = 14 sec = 01 size = 65535\n"
            "cutting ... EMPTY         trk = 01 sec = 03 size =     0\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // The empty file must be present with no bytes, not left out.
  EXPECT_EQ(ws.files(), (Files{{"GAME.BAS", game}, {"DATA", data}, {"BIG.DAT", big}, {"EMPTY", empty}}));
}

struct NameCase {
  const char* what;
  std::string name;       // the 8-byte field as stored, before padding
  std::string extension;  // the 3-byte field as stored, before padding
  // The host file name expected, which is also the name in the log.
  std::string built;
};

class Names : public testing::TestWithParam<NameCase> {};

// Runs one entry through extraction and checks the built name twice, in the log line and as the
// file left in out/.
TEST_P(Names, AreBuiltFromTheEntry) {
  const NameCase& c = GetParam();
  Volume v;
  Bytes content = v.addFile(0, c.name, c.extension, 10, 7, 1);
  // Two tracks are enough: they hold sectors 0 to 9, so the directory in sectors 5 and 6 and the
  // content in sector 7 are there.
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  // Pads to the log's twelve columns: eight for the name, one for the dot, three for the
  // extension. A built name longer than twelve would wrap the unsigned subtraction and make the
  // string constructor throw.
  std::string padded = c.built + std::string(12 - c.built.size(), ' ');
  EXPECT_EQ(o.out, "cutting ... " + padded + "  trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ws.files(), (Files{{c.built, content}}));
}

// The name ends at its first space or zero byte. After a space the extension still follows, so "AB
// CD" with BIN gives AB.BIN; after a zero byte it is dropped, so "AB\0CD" with BAS gives AB. An
// extension that begins with a space counts as none, and then there is no dot. The explicit length
// 5 is needed because a plain literal would stop at its zero byte.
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

// An entry without a usable name is still logged, with twelve spaces, but no file is made. The
// warning is about lost bytes, so the entry of size 0 gets a log line and nothing else, and it is
// not in the count of 2 either.
TEST(Extract, ABlankNameIsLoggedAndWarnedAboutWhenItHasBytes) {
  Volume v;
  v.addFile(0, "", "", 10, 7, 1);
  // A leading zero byte ends the name at once and takes the extension with it, so this is as blank
  // as a field of spaces in spite of the ABC and TXT stored behind it.
  v.addFile(1, std::string("\0ABC", 4), "TXT", 10, 8, 2);
  v.addFile(2, "", "", 0, 9, 3);  // nothing to lose: nothing said
  Workspace ws(v.disk(2));
  const std::string blank(12, ' ');
  const std::string lost = "a blank name cannot be given to a file; its 10 bytes are not written";
  // Both modes must find the same two losses. They differ in the verb of the log, the "whole"
  // mark, the wording of the count and the further check that -t makes of the name field.
  for (const char* mode : {"", "-t"}) {
    bool test = *mode != 0;
    // Without a mode the option list has to be empty: an empty string in it would reach the
    // command as an operand.
    Outcome o = ws.run(test ? std::vector<std::string>{mode} : std::vector<std::string>{});
    std::string word = test ? "testing" : "cutting";
    std::string whole = test ? "  whole\n" : "\n";
    // Drops the newline that ends logLine's text and puts the mode's own ending in its place: the
    // bare newline again for extraction, "  whole" and a newline for -t.
    auto line = [&](const char* place, int size) {
      std::string l = logLine(blank, place, size, word.c_str());
      return l.substr(0, l.size() - 1) + whole;
    };
    EXPECT_EQ(o.out, line("trk = 01 sec = 03", 10) + line("trk = 01 sec = 04", 10) + line("trk = 01 sec = 05", 0));
    // -t also finds the zero byte that hides the rest of the second name.
    std::string hidden = "its name field \"\\x00ABC    \" goes on after a space or zero byte; the name shown leaves "
                         "that out";
    // The warnings come in entry order and the count last. Under -t the hidden bytes ABC are a
    // volume fault, counted apart from the two files that could not be written.
    EXPECT_EQ(o.err,
              warning(ws.image(), 0, "", lost) + warning(ws.image(), 0, "", lost) +
                  (test ? warning(ws.image(), 0, "", hidden) : "") +
                  warning(ws.image(),
                          test ? "0 files read whole, 0 cut short, 2 that could not be written; 0 disks not read "
                                 "whole; 1 volume fault"
                               : "0 files written whole, 0 cut short, 2 not written; 0 disks not read whole"))
        << mode;
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(ws.files(), Files{});
  }
}

// Equal names all go to the same host path, so the last one written stays: first on one disk, then
// across two disks. Replaced files still count as written whole, which is why the total is 3 while
// one file is left.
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
  // The first replacement happens within disk 0, where -D could not help; the second crosses
  // disks, so its warning adds the hint. Both name disk 0, as that is where the replaced file came
  // from each time.
  EXPECT_EQ(o.err,
            warning(ws.image(), 0, "SAME.BIN", "replaces the file of that name written from disk 0") +
                warning(ws.image(), 1, "SAME.BIN",
                        "replaces the file of that name written from disk 0 (-D keeps each disk's files apart)") +
                warning(ws.image(), "3 files written whole, 0 cut short, 0 not written; 0 disks not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"SAME.BIN", last}}));
}

// Replacement must empty the old file before writing and must leave its mode alone.
TEST(Extract, AnExistingFileIsReplacedAndKeepsItsPermissionBits) {
  Volume v;
  v.addFile(0, "EMPTY", "", 0, 7, 1);
  Bytes exec = v.addFile(1, "EXEC", "", 10, 8, 2);
  Workspace ws(v.disk(2));
  // The old text is longer than the new content of no bytes, so anything left of it would show in
  // the comparison below.
  std::ofstream(ws.out() / "EMPTY") << "old content";
  std::ofstream(ws.out() / "EXEC") << "old";
  // 0600 and 0751 are set by hand because a newly created file would hardly have them: if the file
  // were removed and made again, the mode would tell.
  ASSERT_EQ(chmod((ws.out() / "EMPTY").c_str(), 0600), 0);
  ASSERT_EQ(chmod((ws.out() / "EXEC").c_str(), 0751), 0);
  EXPECT_EQ(ws.run().status, 0);
  EXPECT_EQ(ws.files(), (Files{{"EMPTY", {}}, {"EXEC", exec}}));
  struct stat st;
  ASSERT_EQ(stat((ws.out() / "EMPTY").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((ws.out() / "EXEC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// A disk without files is no fault: no log, no warning, status 0.
TEST(Extract, UnusedEntriesAreSkipped) {
  Volume v;  // every entry starts with 0xFF
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(Extract, ADiskSizeOfZeroIsOverruledByItsTracks) {
  // No D88 writer makes a disk smaller than its header, and a size of 0
  // would make disk 1 its own next disk: its tracks say where it ends.
  Volume v;
  Bytes content = v.addFile(0, "ONCE", "", 10, 7, 1);
  // Made with as many tracks as the first disk, so that both take the same number of bytes, which
  // the expected offset below relies on.
  Disk empty = Volume().disk(2);
  // Changes the size field alone; bytes() still writes the header and both tracks in full.
  empty.diskSize = 0;
  Workspace ws(image({v.disk(2), empty}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "cutting ... ONCE          trk = 01 sec = 03 size =    10\n");
  // The tracks of disk 1 end where the image ends, at twice the length of one disk: 2 * (688 + 10
  // * 1040) = 22176. The wrong field makes the disk count as not read whole, although it holds no
  // file to lose.
  EXPECT_EQ(o.err, warning(ws.image(), "disk 1: its size field says 0 bytes, its tracks end at " +
                                           std::to_string(2 * empty.bytes().size()) + "; the image ends there") +
                       warning(ws.image(), "1 file written whole, 0 cut short, 0 not written; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"ONCE", content}}));
}

// The loss of one file must not stop the run: NEAR, in the next entry, is still written whole.
TEST(Damage, ASectorBeyondTheDiskGivesAnEmptyFileAndAWarning) {
  Volume v;
  // Sector 820 is 820 / 5 = track 164, logged as a4. The track table has entries 0 to 163, so this
  // is the first sector no table can reach.
  v.setEntry(0, "FAR", "", 100, 820);
  Bytes near = v.addFile(1, "NEAR", "", 10, 7, 1);
  Workspace ws(v.disk(2));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... FAR           trk = a4 sec = 01 size =   100\n"
            "cutting ... NEAR          trk = 01 sec = 03 size =    10\n");
  // The file is still created with what could be read, here nothing, and counts as cut short, not
  // as "not written".
  EXPECT_EQ(o.err,
            warning(ws.image(), 0, "FAR", "only 0 of 100 bytes could be read; the file holds those and is incomplete") +
                warning(ws.image(), "1 file written whole, 1 cut short, 0 not written; 0 disks not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"FAR", {}}, {"NEAR", near}}));
}

// Reading stops at the first missing sector, and the file must end there, without bytes left over
// from the file extracted before it.
TEST(Damage, AShortFileHoldsOnlyTheBytesRead) {
  Volume v;
  Bytes whole = v.addFile(0, "WHOLE", "", 4096, 30, 1);  // fills the buffer first
  Bytes cut = v.addFile(1, "CUT", "", 3000, 14, 2);      // sectors 14, 15, 16
  Disk d = v.disk();
  // The records of a track are held from index 0, so begin() + 1 is R 2. Sector 16 is 16 / 5 =
  // track 3 and 16 % 5 + 1 = R 2.
  d.tracks[3].erase(d.tracks[3].begin() + 1);  // sector 16: track 3, R 2
  Workspace ws(d.bytes());
  Outcome o = ws.run();
  EXPECT_EQ(o.err, warning(ws.image(), 0, "CUT",
                           "only 2048 of 3000 bytes could be read; the file holds those and is incomplete") +
                       warning(ws.image(), "1 file written whole, 1 cut short, 0 not written; 0 disks not read whole"));
  EXPECT_EQ(o.status, 2);
  // Sectors 14 and 15 were read, 2 * 1024 = 2048 bytes; the 952 bytes in sector 16 are lost.
  EXPECT_EQ(ws.files(), (Files{{"WHOLE", whole}, {"CUT", Bytes(cut.begin(), cut.begin() + 2048)}}));
}

TEST(Damage, AShortDirectoryUsesOnlyTheEntriesRead) {
  // The first disk's directory fills the whole buffer; the second disk's
  // has only its first sector, so its entries 64 on must not be taken from
  // the first disk's directory.
  Volume first;
  Bytes a = first.addFile(0, "A", "", 10, 7, 1);
  // Slot 100 is in the directory's second sector, which holds entries 64 to 127. If that half were
  // carried over to disk 1, STALE would be logged a second time.
  Bytes stale = first.addFile(100, "STALE", "", 10, 8, 2);
  Volume second;
  Bytes b = second.addFile(0, "B", "", 10, 7, 3);
  Disk damaged = second.disk(2);
  // Takes R 2 from track 1 and so the second half of the directory: 1024 bytes are left, 1024 / 16
  // = 64 entries.
  damaged.tracks[1].erase(damaged.tracks[1].begin() + 1);
  Volume third;
  Bytes c = third.addFile(0, "C", "", 10, 7, 4);
  Disk noDirectory = third.disk(2);
  // Removes track 1 altogether. Track 0 is still there, so this is a disk whose directory gives 0
  // bytes, not a missing disk.
  noDirectory.tracks.erase(1);
  Workspace ws(image({first.disk(2), damaged, noDirectory}));
  Outcome o = ws.run();
  EXPECT_EQ(o.out,
            "cutting ... A             trk = 01 sec = 03 size =    10\n"
            "cutting ... STALE         trk = 01 sec = 04 size =    10\n"
            "cutting ... B             trk = 01 sec = 03 size =    10\n");
  // Damage to a directory is reported per disk, and the run goes on to the next one. The files
  // found in the readable half count as whole; the loss shows in "2 disks not read whole".
  EXPECT_EQ(o.err,
            warning(ws.image(),
                    "disk 1: directory damaged: only 1024 of 2048 bytes could be read, so only 64 "
                    "of its 128 entries were examined") +
                warning(ws.image(),
                        "disk 2: directory damaged: only 0 of 2048 bytes could be read, so only 0 "
                        "of its 128 entries were examined") +
                warning(ws.image(), "3 files written whole, 0 cut short, 0 not written; 2 disks not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"A", a}, {"STALE", stale}, {"B", b}}));
}

// One refused command line, with placeholders for paths that are not known until the sandbox
// exists.
struct CommandLineCase {
  const char* what;
  std::vector<std::string> args;  // "IMAGE" stands for a valid image's path, "DIR" for a folder
  std::string err;  // "dorvamp: DIR:" stands for the folder's path
  int status;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// The sandbox always holds a valid image, so that a refusal comes from the arguments and not from
// a lack of anything to read.
TEST_P(CommandLine, RefusesWithAMessageAndNoOutput) {
  const CommandLineCase& c = GetParam();
  Volume v;
  v.addFile(0, "FILE", "", 10, 7, 1);
  Workspace ws(v.disk(2));
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    // A word is replaced when it is exactly a placeholder; others, such as missing.d88, go to the
    // command as they stand.
    args.push_back(a == "IMAGE" ? ws.image() : a == "DIR" ? ws.out().string() : a);
  }
  Outcome o = ws.box().run(args);
  std::string err = c.err;
  // Searches for the whole "dorvamp: DIR:" because the usage text also contains the word DIR,
  // which must stay. The prefix "dorvamp: " is 9 characters, so the 3 letters of DIR start at
  // offset 9.
  if (size_t at = err.find("dorvamp: DIR:"); at != std::string::npos) err.replace(at + 9, 3, ws.out().string());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(ws.files(), Files{});
}

// Status 1 means that nothing was begun; damage found while reading an image gives 2 in the tests
// above. Options without an image are answered like no argument, with the usage text.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
                         testing::Values(CommandLineCase{"no argument", {}, kUsage, 1},
                                         CommandLineCase{"options only", {"-l", "-u"}, kUsage, 1},
                                         CommandLineCase{"a missing file", {"missing.d88"},
                                                         kCannotOpen + "dorvamp: missing.d88: No such file or directory\n", 1},
                                         CommandLineCase{"a directory", {"DIR"}, kCannotOpen + "dorvamp: DIR: Is a directory\n", 1}),
                         d88test::CaseName());

// A file of 0 bytes is taken as an image of no disks, unlike one of 9 bytes, which is refused as
// not D88 with status 2.
TEST(CommandLine, AnEmptyImageIsNoFailure) {
  Workspace ws(Bytes{});
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(CommandLine, APathWithSpacesIsOnePath) {
  // Were the path split at its spaces, "my" would be a sound image of its
  // own and "disk" and "image.d88" patterns that match nothing.
  Volume v;
  Bytes content = v.addFile(0, "FILE", "", 10, 7, 1);
  Volume other;
  other.addFile(0, "OTHER", "", 10, 7, 2);
  Workspace ws(v.disk(2), "my disk image.d88");
  ws.box().put("out/my", other.disk(2).bytes());
  ws.box().put("out/disk", Bytes{});
  Outcome o = ws.run({"-t"});
  // A clean -t run ends with its verdict on standard output, after the log, and leaves standard
  // error empty.
  EXPECT_EQ(o.out, d88test::testLine("FILE", "trk = 01 sec = 03", 10) + ws.image() +
                       ": clean: 1 file read whole, no volume faults\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // The second half checks the path in a warning, spelled out here from its parts with its spaces
  // unquoted.
  Volume far;
  far.setEntry(0, "FAR", "", 10, 820);
  Workspace damaged(far.disk(2), "my disk image.d88");
  Outcome warned = damaged.run({"-q"});
  // Takes the first line with its newline and leaves the closing count out. If standard error were
  // empty, find() would give npos, npos + 1 wraps to 0, and the comparison would fail against an
  // empty string.
  EXPECT_EQ(warned.err.substr(0, warned.err.find('\n') + 1),
            "dorvamp: " + (damaged.out().parent_path() / "my disk image.d88").string() +
                ": disk 0: \"FAR\": only 0 of 10 bytes could be read; the file holds those and is incomplete\n");
}

struct NotD88Case {
  const char* what;
  Bytes image;
  // The text in parentheses after "not a D88 image", also given as "reason" in the JSON.
  std::string reason;
};

// A 64-bit ELF header happens to put numbers where D88 has its size field, at 28, and its track
// table, from 32 on. The first table entry becomes 64, which is below 688 and so points into the
// header.
Bytes elfLike() {
  Bytes b(4096, 0);
  // The literal is split because E is a hexadecimal digit and would be taken into the \x7f escape.
  const char magic[] = "\x7f" "ELF\x02\x01\x01";
  // Copies 7 bytes and so leaves out the zero that ends the literal.
  std::copy(magic, magic + 7, b.begin());
  d88test::put32(b, 24, 0x4000);  // the entry point's low half; the high half, the "disk size", is 0
  d88test::put32(b, 32, 64);      // the program headers' offset
  return b;
}

// Four characters of text read as a little-endian number are at least 0x0A000000, far beyond the
// length of this file, so each of the 164 table entries points past its end.
Bytes text() {
  std::string s;
  while (s.size() < 3000) s += "A plain text file is no disk image; its words only look like offsets.\n";
  return Bytes(s.begin(), s.end());
}

class NotD88 : public testing::TestWithParam<NotD88Case> {};

// Whatever the mode, the answer is one line on standard error and status 2, with no log, listing
// or count of files.
TEST_P(NotD88, IsSaidInOneLineInEveryModeAndNothingIsWalked) {
  const NotD88Case& c = GetParam();
  Workspace ws(c.image, "notes.zip");
  std::string line = warning(ws.image(), "not a D88 image (" + c.reason + ")");
  for (const char* mode : {"", "-l", "-t", "-p"}) {
    Outcome o = ws.run(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
    EXPECT_EQ(o.out, "") << mode;
    EXPECT_EQ(o.err, line) << mode;
    EXPECT_EQ(o.status, 2) << mode;
  }
  // JSON output stays a complete document even here, so that a program reading it finds "d88":
  // false and an empty list instead of nothing at all.
  Outcome json = ws.run({"--json"});
  EXPECT_EQ(json.err, line);
  EXPECT_EQ(json.status, 2);
  // The path goes into the expected text as it is, which holds as long as the sandbox path needs
  // no JSON escaping.
  EXPECT_EQ(json.out, "{\n  \"image\": \"" + ws.image() + "\",\n  \"d88\": false,\n  \"reason\": \"" + c.reason +
                          "\",\n  \"disks\": []\n}\n");
  EXPECT_EQ(ws.files(), Files{});
}

// The size of the file is judged first, then the table. The executable's size field is 0 too, but
// its one table entry gives the reason. In the file of zeros the table is empty, which an
// unformatted disk may have, so there the size field decides.
INSTANTIATE_TEST_SUITE_P(
    Files, NotD88,
    testing::Values(NotD88Case{"nine bytes", Bytes(9, 'x'), "9 bytes, fewer than the 688 of a disk header"},
                    NotD88Case{"an executable", elfLike(),
                               "no entry of its track table leads to a track: 1 points into the header"},
                    NotD88Case{"text", text(),
                               "no entry of its track table leads to a track: 164 point past the end of the file"},
                    NotD88Case{"zeros", Bytes(4096, 0), "its disk size field is 0, less than its own 688-byte header"}),
    d88test::CaseName());

TEST(Recognition, TablesOf160TracksAndUnformattedDisksAreD88) {
  // Some writers end the table after 160 tracks, at 672: the four entries
  // after it are the first track's bytes. A disk with no track at all is an
  // unformatted one.
  Volume v;
  Bytes content = v.addFile(0, "FILE", "", 10, 7, 1);
  Disk full = v.disk(2);
  Bytes short160 = full.bytes();
  // The table ends at 672 = 32 + 160 * 4 instead of 688 = 32 + 164 * 4, so everything behind it
  // moves 16 bytes towards the start.
  const size_t cutShort = d88test::kHeaderSize - 672;
  short160.erase(short160.begin() + 672, short160.begin() + d88test::kHeaderSize);
  // Both tracks have to be entered again with their shifted offsets; the first one now starts at
  // 672. The other entries are 0 and need no change.
  for (int t = 0; t < 2; ++t) d88test::put32(short160, 32 + 4 * t, static_cast<uint32_t>(full.recordAt(t, 0) - cutShort));
  // Done after the erase, so that the size field holds the shortened length; otherwise disk 1
  // would be looked for 16 bytes too late.
  d88test::put32(short160, 28, static_cast<uint32_t>(short160.size()));
  // A Disk without tracks is written as a header alone.
  Disk unformatted;
  Workspace ws(d88test::concat({short160, unformatted.bytes()}));
  Outcome o = ws.run({"-l"});
  // Free space is 0 although most of track 1 is empty, because the sectors of tracks 0 and 1 are
  // not counted as free. For the unformatted disk it is unknown, since its directory cannot be
  // read.
  EXPECT_EQ(o.out,
            "disk 0 \"\" 2D  free 0 sectors, largest run 0  1 file, 10 bytes, 0 bytes free\n"
            "  slot  name          trk  sec   size   read\n"
            "     0  FILE           01   03     10     10\n"
            "disk 1 \"\" 2D directory damaged: only 0 of 2048 bytes read  free space unknown\n");
  EXPECT_EQ(o.err, warning(ws.image(), "1 file listed whole, 0 incomplete; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
}

TEST(Recognition, BytesPastTheLastDiskAreSaidWithWhyTheyAreNoDisk) {
  Volume v;
  v.addFile(0, "FILE", "", 10, 7, 1);
  Bytes disk = v.disk(2).bytes();
  // One tail is too short for a header, the other long enough but without a usable track table;
  // each must be given its own reason.
  for (auto [tail, why] : {std::pair{Bytes(500, 7), std::string("500 bytes, fewer than the 688 of a disk header")},
                           std::pair{text(), std::string("no entry of its track table leads to a track: 164 point "
                                                         "past the end of the file")}}) {
    Workspace ws(d88test::concat({disk, tail}));
    Outcome o = ws.run({"-l"});
    // The offset is the length of the one good disk, 688 + 10 * 1040 = 11088. The tail gives
    // status 2 but is not counted as a disk that was not read whole.
    EXPECT_EQ(o.err, warning(ws.image(), "the image goes on past disk 0, the last one read: " +
                                             std::to_string(tail.size()) + " bytes from offset " +
                                             std::to_string(disk.size()) + " on were not read (" + why + ")") +
                         warning(ws.image(), "1 file listed whole, 0 incomplete; 0 disks not read whole"));
    EXPECT_EQ(o.status, 2);
  }
}

// Builds a disk whose track 1 has the given number of sectors of 128 << n bytes: (16, 1) gives 16
// of 256. Clearing the track also removes the directory, so FILE is no longer to be found.
Disk otherLayout(int sectors, uint8_t n) {
  Volume v;
  v.addFile(0, "FILE", "", 10, 7, 1);
  Disk d = v.disk(2);
  d.tracks[1].clear();
  for (int r = 1; r <= sectors; ++r) {
    d.tracks[1].push_back({0, 1, static_cast<uint8_t>(r), n, static_cast<uint16_t>(sectors),
                           Bytes(size_t{128} << n, 0xE5), std::nullopt});
  }
  return d;
}

// Such a disk is passed over with a reason, and the next one is still extracted. Its directory
// must not be read as if it were one, so no entries and no free space are reported.
TEST(Recognition, ADiskOfAnotherLayoutIsNotThisVolume) {
  Volume v;
  Bytes good = v.addFile(0, "GOOD", "", 10, 7, 1);
  Workspace ws(image({otherLayout(16, 1), v.disk(2)}));
  const std::string notThis = "disk 0: not this volume: track 1 holds 16 sectors of 256 bytes";
  Outcome o = ws.run();
  EXPECT_EQ(o.out, "cutting ... GOOD          trk = 01 sec = 03 size =    10\n");
  EXPECT_EQ(o.err, warning(ws.image(), notThis) +
                       warning(ws.image(), "1 file written whole, 0 cut short, 0 not written; 1 disk not read whole"));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(ws.files(), (Files{{"GOOD", good}}));
  // In a listing the reason stands in the disk's own line on standard output, so standard error
  // has the count alone.
  Outcome list = ws.run({"-l", "--disk=0"});
  EXPECT_EQ(list.out, "disk 0 \"\" 2D not this volume: track 1 holds 16 sectors of 256 bytes  free space unknown\n");
  EXPECT_EQ(list.err, warning(ws.image(), "0 files listed whole, 0 incomplete; 1 disk not read whole"));
  EXPECT_EQ(list.status, 2);
  // The free-space numbers are null, not 0, to keep "unknown" apart from "full". A fragment is
  // searched for, so the rest of the document may change without touching this test.
  Outcome json = ws.run({"--json", "--disk=0"});
  EXPECT_NE(json.out.find("\"this_volume\": false,\n      \"track1_holds\": \"16 sectors of 256 bytes\",\n"
                          "      \"directory_bytes\": 0,\n      \"free_sectors\": null,\n"
                          "      \"largest_free_run\": null,\n      \"files\": []"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.status, 2);
  // Without R 1 and 2 the track is not this volume's, whatever it holds;
  // with R 1 but not R 2, or with no track 1, it is this volume damaged.
  Disk lost = v.disk(2);
  // Leaves R 3, 4 and 5. Their size is right, but the directory's two sectors are both gone, and
  // that decides.
  lost.tracks[1].erase(lost.tracks[1].begin(), lost.tracks[1].begin() + 2);
  EXPECT_EQ(Workspace(lost).run({"-l"}).out, "disk 0 \"\" 2D not this volume: track 1 holds 3 sectors of 1024 bytes  free space unknown\n");
  Disk mixed = otherLayout(8, 1);
  // Changes the N byte of the last record while its data stays at 256 bytes. N = 3 stands for 128
  // << 3 = 1024, hence the range in the message.
  mixed.tracks[1][7].n = 3;
  EXPECT_EQ(Workspace(mixed).run({"-l"}).out, "disk 0 \"\" 2D not this volume: track 1 holds 8 sectors of 256 to 1024 bytes  free space unknown\n");
  Disk none = v.disk(2);
  none.tracks.erase(1);
  EXPECT_EQ(Workspace(none).run({"-l"}).out, "disk 0 \"\" 2D directory damaged: only 0 of 2048 bytes read  free space unknown\n");
}

TEST(SeveralImages, AnOperandThatNamesAFileIsSaidToBeAPattern) {
  Volume v;
  Bytes content = v.addFile(0, "FILE", "", 10, 7, 1);
  Workspace ws(v.disk(2), "a.d88");
  // Put beside the first image, one level above out/ where the command runs, so ../b.d88 names a
  // file that exists.
  ws.box().put("b.d88", v.disk(2).bytes());
  Outcome o = ws.run({"-q"});
  // Both words match nothing on the disk, and the patterns rule out FILE, so 0 files are written.
  // The longer message is given to the word that is also a host file; NOFILE gets the short one.
  o = ws.box().run({"-q", ws.image(), "../b.d88", "NOFILE"});
  EXPECT_EQ(o.err,
            warning(ws.image(),
                    "../b.d88: not found in the image; it names a file, but one image is taken "
                    "per run and the words after it are patterns") +
                warning(ws.image(), "NOFILE: not found in the image") +
                warning(ws.image(), "0 files written whole, 0 cut short, 0 not written; 0 disks not read whole"));
  EXPECT_EQ(o.status, 2);
}

}  // namespace
