// The editing modes end to end on the built binary: a round trip through a
// blank disk, replacements that change nothing, edits that change only their
// own sectors and entry, refusals that leave the image byte for byte as it
// was, the atomic write (links, modes, -o, a kill, two edits at once), free
// space and the map.
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"
#include "test_names.h"

namespace {

using namespace d88test::names;
using Files = std::map<std::string, Bytes>;

// A sector record: the 16-byte header and its 1024 bytes of data.
constexpr size_t kRecord = 16 + 1024;

// Where logical sector n's data lies in an image of Volume::disk().
size_t dataOffset(int n) { return Volume::dataAt(n); }
// Entries are 16 bytes, 64 to a sector, in sectors 5 and 6. Slot 100 is in sector 5 + 1 = 6, at
// byte 36 * 16 = 576.
size_t entryOffset(int slot) { return dataOffset(5 + slot / 64) + static_cast<size_t>(slot % 64) * 16; }

// A disk of files of many sizes: across tracks, a whole sector, empty.
Volume manyFiles() {
  // Slot 2 is left unused and is where a new file's entry goes. GAME.BAS takes sectors 14 to 16,
  // DATA 17, BIG.DAT 30 to 49 and ONE.B 60; EMPTY.TXT names sector 18 but takes none. The expected
  // positions and free counts in the tests below depend on these numbers.
  Volume v;
  v.addFile(0, "GAME", "BAS", 3000, 14, 1);
  v.addFile(1, "DATA", "", 1024, 17, 2);
  v.addFile(3, "EMPTY", "TXT", 0, 18, 3);
  v.addFile(4, "BIG", "DAT", 20000, 30, 4);
  v.addFile(5, "ONE", "B", 1, 60, 5);
  return v;
}

void writeHost(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file of the image's disk, extracted by the command into a fresh folder.
Files extracted(const fs::path& image, const std::vector<std::string>& more = {}) {
  // A new folder for each call, so files from an earlier extraction cannot stand in for ones that
  // are missing now.
  d88test::ScratchDir dir;
  std::vector<std::string> args = more;
  // The options come before the image because words after it are patterns.
  args.push_back(image.string());
  Outcome o = d88test::runDorvamp(dir.path(), args);
  // Status 0 is part of the check: an image that extracts with warnings fails here, even if its
  // files look right.
  EXPECT_EQ(o.status, 0) << o.err;
  return dir.files();
}

struct RoundTripCase {
  const char* what;
  bool sample;  // the shipped sample's disk, else the built one
  int disk;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The files of a disk are added to a blank one in a single -c run, then extracted from there and
// compared by name and content. Slots and start sectors may differ from the source disk.
TEST_P(RoundTrip, ExtractCreateAddAllExtractGivesTheSameFiles) {
  const RoundTripCase& c = GetParam();
  Sandbox box;
  fs::path image = c.sample ? fs::path(DORVAMP_SAMPLE) : box.put("image.d88", manyFiles().disk().bytes());
  Files before = extracted(image, {"--disk=" + std::to_string(c.disk)});
  // With no files the comparison at the end would hold without having tested anything.
  ASSERT_FALSE(before.empty());
  fs::create_directory(box.root() / "files");
  std::vector<std::string> args{"-c", "--media=2DD", "--disk-name=COPY", (box.root() / "new.d88").string()};
  // The map gives the names in byte order, so the files go in by name and not in the order of the
  // old directory.
  for (const auto& [name, bytes] : before) {
    writeHost(box.root() / "files" / name, bytes);
    args.push_back((box.root() / "files" / name).string());
  }
  Outcome o = box.run(args);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(extracted(box.root() / "new.d88"), before);
}

INSTANTIATE_TEST_SUITE_P(Disks, RoundTrip,
                         testing::Values(RoundTripCase{"sample disk 0", true, 0}, RoundTripCase{"sample disk 1", true, 1},
                                         RoundTripCase{"many sizes", false, 0}),
                         d88test::CaseName());

// Writing a file's own bytes back must keep its place, its entry and the unused rest of its last
// sector. GAME.BAS ends 952 bytes into its third sector, and the 72 bytes after that must survive
// as well.
TEST(Replace, AFileByItsOwnBytesLeavesTheImageByteForByte) {
  Volume v = manyFiles();
  v.entry(0)[11] = 0x5A;  // byte 11 is kept
  Sandbox box;
  Bytes original = v.disk().bytes();
  fs::path image = box.put("image.d88", original);
  Files files = extracted(image);
  // The files are replaced one after another in the same image, so each pass starts from what the
  // one before it left.
  for (const auto& [name, bytes] : files) {
    fs::path host = box.root() / name;
    writeHost(host, bytes);
    Outcome o = box.run({"-r", image.string(), host.string()});
    EXPECT_EQ(o.err, "") << name;
    EXPECT_EQ(o.status, 0) << name;
    EXPECT_EQ(d88test::readFile(image), original) << name;
  }
}

struct EditCase {
  const char* what;
  std::vector<std::string> args;  // before the image; FILE operands after it
  std::string file;               // a host file to add: its name; empty for none
  uint16_t size;
  // The full standard output, which also shows where the file was put.
  std::string log;
  int slot;   // the entry changed
  int start;  // the sectors the new bytes went to
};

class Edit : public testing::TestWithParam<EditCase> {};

// Compares the image before and after byte by byte, and then the extracted files, so that a stray
// write is found even where no file would show it.
TEST_P(Edit, ChangesOnlyItsSectorsAndEntryAndNoOtherFile) {
  const EditCase& c = GetParam();
  Volume v = manyFiles();
  // 2048 bytes from sector 15 cover 15 and 16, two of the three sectors of GAME.BAS. Writing
  // GAME.BAS in place would therefore change SHARE.
  v.setEntry(6, "SHARE", "", 2048, 15, 0);  // shares sector 15 with GAME.BAS
  Sandbox box;
  Bytes before = v.disk().bytes();
  fs::path image = box.put("image.d88", before);
  Files filesBefore = extracted(image);
  std::vector<std::string> args = c.args;
  args.push_back(image.string());
  Bytes content = d88test::pattern(c.size, 77);
  if (!c.file.empty()) {
    writeHost(box.root() / c.file, content);
    args.push_back((box.root() / c.file).string());
  } else {
    // A case without a host file is the deletion, whose operand is a name on the disk.
    args.push_back("DATA");
  }
  Outcome o = box.run(args);
  EXPECT_EQ(o.out, c.log);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  Bytes after = d88test::readFile(image);
  // An edit never changes the length of the image, and the loop below needs equal lengths to index
  // both copies.
  ASSERT_EQ(after.size(), before.size());
  // Every byte that differs lies in the entry or in the new file's sectors.
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    bool inEntry = i >= entryOffset(c.slot) && i < entryOffset(c.slot) + 16;
    bool inFile = false;
    // Walks the sectors of the new file. For 3000 bytes they hold 1024, 1024 and 952, so the rest
    // of the last sector counts as a change that is not allowed. A deletion has no sectors here:
    // it may touch its entry and nothing else.
    for (int s = 0; !c.file.empty() && s * 1024 < c.size; ++s) {
      size_t length = std::min(1024, c.size - s * 1024);
      inFile = inFile || (i >= dataOffset(c.start + s) && i < dataOffset(c.start + s) + length);
    }
    ASSERT_TRUE(inEntry || inFile) << "byte " << i << " changed";
  }
  Files filesAfter = extracted(image);
  std::string changed = c.file.empty() ? "DATA" : c.file;
  if (!c.file.empty()) {
    // If the file is missing, operator[] adds an empty one, which then differs from the content.
    EXPECT_EQ(filesAfter[changed], content);
  }
  // The edited file is taken out of both sides; for a new file the first erase does nothing. What
  // remains must be equal.
  filesBefore.erase(changed);
  filesAfter.erase(changed);
  EXPECT_EQ(filesAfter, filesBefore);
}

// The first run long enough is used: 3000 bytes need 3 sectors and fit in 10-13, 5000 need 5 and
// go to 18, which the empty file does not occupy. BIG.DAT shrinks from 20 sectors to 9 and stays.
// DATA grows to 2 and moves to 10, although sector 18 behind it is free. GAME.BAS shrinks but
// still moves, as SHARE uses its sectors.
INSTANTIATE_TEST_SUITE_P(
    Edits, Edit,
    testing::Values(
        // Sectors 10-13 are free, then GAME 14-16, DATA 17, BIG 30-49, ONE 60.
        EditCase{"a new file goes to the first free run", {"-r"}, "NEW.TXT", 3000,
                 "adding .... NEW.TXT       trk = 02 sec = 01 size =  3000\n", 2, 10},
        EditCase{"a new file too long for it goes further", {"-r"}, "NEW.TXT", 5000,
                 "adding .... NEW.TXT       trk = 03 sec = 04 size =  5000\n", 2, 18},
        EditCase{"a smaller file keeps its place", {"-r"}, "BIG.DAT", 9000,
                 "replacing . BIG.DAT       trk = 06 sec = 01 size =  9000\n", 4, 30},
        EditCase{"a larger file moves", {"-r"}, "DATA", 2000,
                 "replacing . DATA          trk = 02 sec = 01 size =  2000\n", 1, 10},
        EditCase{"a file whose sectors another claims moves", {"--append"}, "GAME.BAS", 100,
                 "replacing . GAME.BAS      trk = 02 sec = 01 size =   100\n", 0, 10},
        EditCase{"delete marks the entry unused", {"--delete"}, "", 0,
                 "deleting .. DATA          trk = 03 sec = 03 size =  1024\n", 1, 17}),
    d88test::CaseName());

// Deletion frees space through the directory alone; the data sectors are not wiped.
TEST(Edit, ADeletedFilesSectorsAreFreeAndItsBytesStay) {
  Volume v = manyFiles();
  Sandbox box;
  fs::path image = box.put("image.d88", v.disk(4).bytes());  // tracks 2 and 3: sectors 10-19
  Outcome list = box.run({"-l", image.string()});
  // Free are 10-13 and 18-19, six sectors with a longest run of 4. BIG.DAT and ONE.B lie beyond
  // this short disk and take nothing from it.
  EXPECT_NE(list.out.find("free 6 sectors, largest run 4"), std::string::npos) << list.out;
  Bytes before = d88test::readFile(image);
  // Given in lower case on purpose: it must find GAME.BAS.
  EXPECT_EQ(box.run({"--delete", image.string(), "game.bas"}).status, 0);
  Bytes after = d88test::readFile(image);
  EXPECT_EQ(after[entryOffset(0)], 0xFF);
  // With the entry's first byte put back, the two images must be equal, which proves that no other
  // byte was changed.
  after[entryOffset(0)] = before[entryOffset(0)];
  EXPECT_EQ(after, before);
  // Sectors 14-16 join 10-13 into a run of 7, and 18-19 make it 9.
  EXPECT_NE(box.run({"-l", image.string()}).out.find("free 9 sectors, largest run 7"), std::string::npos);
}

// A disk cut short by the end of the image is damaged, not another format,
// as the reading modes take it: it is edited as far as the image holds it.
TEST(Edit, ADiskCutShortIsEditedWhereTheImageHoldsIt) {
  Sandbox box;
  Bytes before = manyFiles().disk().bytes();
  // The missing 100 bytes belong to the last sector of the last track, far from the directory and
  // from DATA, while the header still gives the full size.
  before.resize(before.size() - 100);
  fs::path image = box.put("image.d88", before);
  Outcome o = box.run({"--delete", image.string(), "DATA"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  Bytes after = d88test::readFile(image);
  EXPECT_EQ(after[entryOffset(1)], 0xFF);
  // Undoes the one expected change; the comparison then also shows that the image was not filled
  // up to its full size.
  after[entryOffset(1)] = before[entryOffset(1)];
  EXPECT_EQ(after, before);
}

TEST(Edit, AnotherDiskOfTheImageStaysByteForByte) {
  Volume other;
  // 5000 bytes from sector 10 cover 10 to 14 of disk 0. The new file takes 10 to 13 of disk 1, so
  // a write that left out the offset of the second disk would land in KEEP.ME.
  other.addFile(0, "KEEP", "ME", 5000, 10, 9);
  Bytes first = other.disk().bytes();
  Sandbox box;
  fs::path image = box.put("image.d88", d88test::concat({first, manyFiles().disk().bytes()}));
  Files before = extracted(image, {"--disk=0"});
  fs::path host = box.root() / "NEW.TXT";
  writeHost(host, d88test::pattern(4000, 1));
  EXPECT_EQ(box.run({"-r", "--disk=1", image.string(), host.string()}).status, 0);
  EXPECT_EQ(box.run({"--delete", "--disk=1", image.string(), "GAME.BAS"}).status, 0);
  Bytes after = d88test::readFile(image);
  // The bytes of disk 0 are compared directly, so a change outside its files would be seen too.
  EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(first.size())), first);
  EXPECT_EQ(extracted(image, {"--disk=0"}), before);
  // Read after the deletion of GAME.BAS, so it also shows that the second edit kept the result of
  // the first.
  EXPECT_EQ(extracted(image, {"--disk=1"})["NEW.TXT"], d88test::pattern(4000, 1));
}

// Checks the bytes of a new 2D disk, then that an existing image is left alone without --force,
// and last the defaults of a 2DD disk.
TEST(Create, ABlankDiskHasTheLayoutAndRefusesToOverwrite) {
  Sandbox box;
  fs::path image = box.root() / "new.d88";
  Outcome o = box.run({"--create", "--disk-name=BLANK", "--fill=0x00", image.string()});
  EXPECT_EQ(o.out, "creating .. " + image.string() + "\n");
  EXPECT_EQ(o.status, 0);
  Bytes bytes = d88test::readFile(image);
  // 80 tracks of 5 sectors: 688 + 400 * 1040 = 416688 bytes.
  ASSERT_EQ(bytes.size(), 688 + 80 * 5 * kRecord);
  // The length 6 keeps the zero byte after the name in the comparison.
  EXPECT_EQ(str(Bytes(bytes.begin(), bytes.begin() + 6)), std::string("BLANK\0", 6));
  EXPECT_EQ(bytes[27], 0x00);
  for (int t = 0; t < 80; ++t) {
    for (int r = 1; r <= 5; ++r) {
      // The sector's 16-byte header lies directly before its data.
      size_t h = dataOffset(t * 5 + r - 1) - 16;
      // Cylinder t / 2, head t % 2, the sector number from 1, N = 3 for 128 << 3 = 1024 bytes, and
      // the sector count 5 as a 16-bit little-endian number. Track 3, for example, is cylinder 1,
      // head 1.
      EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(h), bytes.begin() + static_cast<long>(h) + 6),
                (Bytes{static_cast<uint8_t>(t / 2), static_cast<uint8_t>(t % 2), static_cast<uint8_t>(r), 3, 5, 0}));
      // The directory, R 1 and 2 of track 1, is 0xFF whatever --fill says, because an entry that
      // starts with 0xFF is unused. With 0x00 there, a new disk would seem to hold 128 entries.
      uint8_t fill = t == 1 && r <= 2 ? 0xFF : 0x00;
      EXPECT_EQ(bytes[h + 16], fill);
      EXPECT_EQ(bytes[h + 16 + 1023], fill);
    }
  }
  // A dry run has to refuse as well, or it would promise something the real run does not do.
  Outcome again = box.run({"-c", "--media=2DD", "--dry-run", image.string()});
  EXPECT_EQ(again.err, "dorvamp: " + image.string() + ": exists; --force replaces it; nothing changed\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(d88test::readFile(image), bytes);
  EXPECT_EQ(box.run({"-c", "--media=2DD", "--force", image.string()}).status, 0);
  Bytes dd = d88test::readFile(image);
  // 160 tracks give 688 + 800 * 1040 = 832688 bytes, and the media byte at 27 changes to 0x10.
  EXPECT_EQ(dd.size(), 688 + 160 * 5 * kRecord);
  EXPECT_EQ(dd[27], 0x10);
  // Sector 10 is outside the directory, so it shows the fill byte used when --fill is not given.
  EXPECT_EQ(dd[dataOffset(10)], 0xE5);
}

// What a refusal leaves: the image as it was, and no file beside it.
struct RefusalCase {
  const char* what;
  // A function instead of the bytes, so an image is built when its case runs and not for the whole
  // table at start-up.
  Bytes (*image)();
  std::vector<std::string> args;  // before the image
  std::vector<std::string> operands;
  std::string err;  // after "dorvamp: "
  // In bytes. Unset means no limit, so most rows can leave it out.
  std::optional<long> fileSizeLimit = std::nullopt;
};

Bytes plainImage() { return manyFiles().disk().bytes(); }

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Every refusal must give one line that ends in "nothing changed", no output, status 1 and an
// untouched sandbox.
TEST_P(Refusal, LeavesTheImageByteForByteAndNoTemporaryFile) {
  const RefusalCase& c = GetParam();
  Sandbox box;
  Bytes bytes = c.image();
  std::string image = box.put("image.d88", bytes).string();
  // All the host files exist in each case, so a refusal is about the name, the size or the image
  // and not about a file that cannot be found.
  box.put("a b", Bytes{1});
  box.put("it's $x", Bytes{1});
  box.put("TOOLONGNAME.BAS", Bytes{1});
  box.put("A.BASX", Bytes{1});
  box.put(".BAS", Bytes{1});
  box.put("A.", Bytes{1});
  box.put("\x81.BAS", Bytes{1});
  box.put("GAME.BAS", Bytes{1});
  // 65536 is one byte more than a 16-bit size can hold.
  box.put("HUGE", Bytes(65536, 1));
  box.put("LARGE", Bytes(30000, 1));
  // Taken after the last put(), so that it covers the image and the host files together.
  Tree want = box.tree();
  std::vector<std::string> args = c.args;
  args.push_back(image);
  for (const std::string& operand : c.operands) {
    // These three words are names on the disk and are passed as they are; the other operands are
    // host files and get their full path. GAME.BAS is therefore the host file, not the entry.
    args.push_back(operand == "GAME" || operand == "DATA" || operand == "NOPE" ? operand : (box.root() / operand).string());
  }
  RunOptions options;
  options.fileSizeLimit = c.fileSizeLimit;
  Outcome o = box.run(args, options);
  std::string err = c.err;
  // Puts the real paths in place of the placeholders. The loops end because the sandbox path
  // itself contains neither "ROOT/" nor "IMAGE".
  for (size_t at; (at = err.find("ROOT/")) != std::string::npos;) err.replace(at, 5, box.root().string() + "/");
  for (size_t at; (at = err.find("IMAGE")) != std::string::npos;) err.replace(at, 5, image);
  // No log line may appear either, not even for the file that would fit in the case where a second
  // one does not.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "dorvamp: " + err + "; nothing changed\n");
  EXPECT_EQ(o.status, 1);
  // Compared with the state before the run, which would also show a temporary file left beside the
  // image.
  EXPECT_EQ(box.tree(), want);
}

// The entries have size 0 and take no sectors, so there is plenty of room for the data and the
// directory is the one obstacle.
Bytes fullDirectory() {
  Volume v;
  for (int slot = 0; slot < 128; ++slot) v.setEntry(slot, (std::string("F") += std::to_string(slot)), "", 0, 10);
  return v.disk().bytes();
}
Bytes writeProtected() {
  Bytes b = plainImage();
  b[d88test::kWriteProtectAt] = 0x10;
  return b;
}
Bytes notD88() { return d88test::pattern(500, 9); }
// Without R 2 half the directory is gone. A read goes on with the 64 entries left, but an edit is
// refused, since it needs the whole directory.
Bytes shortDirectory() {
  Disk d = manyFiles().disk();
  d.tracks[1].erase(d.tracks[1].begin() + 1);
  return d.bytes();
}
// N = 2 means 128 << 2 = 512 bytes. R 1 and 2 are still there, but with this size the track is not
// this volume's.
Bytes otherVolume() {
  Disk d = manyFiles().disk();
  for (d88test::Record& r : d.tracks[1]) r.n = 2;
  return d.bytes();
}
Bytes twoDisks() { return d88test::concat({plainImage(), plainImage()}); }
Bytes smallDisk() { return manyFiles().disk(4).bytes(); }

// Suggested names are in upper case, with an underscore for a space and cut to 8 and 3 bytes.
// Several files are added together or not at all: in the case of two, GAME.BAS would fit but is
// not written. --force lifts write protection, but not damage, a foreign layout or a file that is
// no D88 image.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Refusal,
    testing::Values(
        // The FILE=NAME to try is one word when pasted into a shell.
        RefusalCase{"a space in the name", plainImage, {"-r"}, {"a b"},
                    "IMAGE: \"a b\": not a name the disk can hold: a space; try 'ROOT/a b=A_B'"},
        RefusalCase{"a quote and a dollar sign in the name", plainImage, {"-r"}, {"it's $x"},
                    "IMAGE: \"it's $x\": not a name the disk can hold: a space; try 'ROOT/it'\\''s $x=IT'\\''S_$X'"},
        RefusalCase{"a name of nine bytes", plainImage, {"-r"}, {"TOOLONGNAME.BAS"},
                    "IMAGE: \"TOOLONGNAME.BAS\": not a name the disk can hold: more than 8 bytes before the dot; try "
                    "ROOT/TOOLONGNAME.BAS=TOOLONGN.BAS"},
        RefusalCase{"an extension of four", plainImage, {"-r"}, {"A.BASX"},
                    "IMAGE: \"A.BASX\": not a name the disk can hold: more than 3 bytes after the dot; try ROOT/A.BASX=A.BAS"},
        RefusalCase{"no name before the dot", plainImage, {"-r"}, {".BAS"},
                    "IMAGE: \".BAS\": not a name the disk can hold: no name before the dot; try ROOT/.BAS=BAS"},
        RefusalCase{"a dot and no extension", plainImage, {"-r"}, {"A."},
                    "IMAGE: \"A.\": not a name the disk can hold: a dot with no extension after it; try ROOT/A.=A"},
        RefusalCase{"a byte above 0x7F that is no Shift_JIS", plainImage, {"-r"}, {"\x81.BAS"},
                    "IMAGE: \"\\x81.BAS\": not a name the disk can hold without -u: its bytes are not ASCII; -u reads "
                    "it as UTF-8 and stores it in Shift_JIS"},
        RefusalCase{"a file over 65535 bytes", plainImage, {"-r"}, {"HUGE"},
                    "IMAGE: disk 0: \"HUGE\": 65536 bytes, over the 65535 an entry can hold"},
        RefusalCase{"no run long enough", smallDisk, {"-r"}, {"LARGE"},
                    "IMAGE: disk 0: \"LARGE\": no room: it needs 30 sectors in a row, the largest free run is 4"},
        RefusalCase{"a second file after one that fits", smallDisk, {"-r"}, {"GAME.BAS", "LARGE"},
                    "IMAGE: disk 0: \"LARGE\": no room: it needs 30 sectors in a row, the largest free run is 4; 1 of "
                    "the 2 files would fit, not \"LARGE\""},
        RefusalCase{"a full directory", fullDirectory, {"-r"}, {"LARGE"},
                    "IMAGE: disk 0: \"LARGE\": no unused entry: the directory is full"},
        RefusalCase{"a write-protected disk", writeProtected, {"-r"}, {"GAME.BAS"},
                    "IMAGE: disk 0: write-protected; --force edits it all the same"},
        RefusalCase{"not a D88 image, even forced", notD88, {"-r", "--force"}, {"GAME.BAS"},
                    "IMAGE: not a D88 image (500 bytes, fewer than the 688 of a disk header)"},
        RefusalCase{"a directory read short, even forced", shortDirectory, {"--delete", "--force"}, {"GAME"},
                    "IMAGE: disk 0: the directory cannot be read or written whole"},
        RefusalCase{"not this volume, even forced", otherVolume, {"--delete", "--force"}, {"GAME"},
                    "IMAGE: disk 0: not this volume: track 1 holds 5 sectors of 512 bytes"},
        RefusalCase{"two disks and no --disk", twoDisks, {"--delete"}, {"GAME"},
                    "IMAGE: the image holds 2 disks; choose one with --disk"},
        RefusalCase{"a disk the image does not hold", plainImage, {"--delete", "--disk=3"}, {"GAME"},
                    "IMAGE: disk 3: not in the image, which holds 1 disk"},
        RefusalCase{"nothing to add", plainImage, {"-r"}, {}, "IMAGE: no FILE to add"},
        RefusalCase{"nothing to delete", plainImage, {"--delete"}, {}, "IMAGE: no NAME to delete"},
        RefusalCase{"a damaged track table, even forced", [] {
                      Bytes b = plainImage();
                      // Overwrites the table entry of track 0, at offset 32. Its first sector
                      // record starts at 688, so 700 points 12 bytes into that record.
                      d88test::put32(b, 32, 700);
                      return b;
                    },
                    {"--delete", "--force"}, {"DATA"},
                    "IMAGE: disk 0: its track table is damaged: track 0's entry, 700, points at no sector record "
                    "(its sectors were found at offset 688 and read from there)"},
        RefusalCase{"a name not on the disk", plainImage, {"--delete"}, {"NOPE"},
                    "IMAGE: disk 0: \"NOPE\": not on the disk"},
        RefusalCase{"a file-size limit below the image", plainImage, {"-r"}, {"GAME.BAS"},
                    "IMAGE: cannot be written: File too large", 100000}),
    d88test::CaseName());

// The FILE=NAME that a refusal suggests, pasted into a shell as it is
// printed, adds the file: a name with a space, a quote or a dollar sign.
TEST(Refusal, TheNameToTryWorksPastedIntoAShell) {
  // The third name has a double quote, a semicolon and backquotes, each of which a shell would act
  // on if the suggestion were not quoted.
  for (std::string file : {"a b.txt", "it's $x", "long\"name;`x`.txt"}) {
    SCOPED_TRACE(file);
    Sandbox box;
    fs::path image = box.put("image.d88", plainImage());
    size_t files = extracted(image).size();
    box.put(file, Bytes{7});
    Outcome refused = box.run({"-r", image.string(), (box.root() / file).string()});
    ASSERT_EQ(refused.status, 1);
    // The suggestion lies between "; try " and the closing words. The first marker is 6 characters
    // long, hence from + 6 below.
    size_t from = refused.err.find("; try ");
    size_t to = refused.err.rfind("; nothing changed\n");
    ASSERT_NE(from, std::string::npos) << refused.err;
    ASSERT_NE(to, std::string::npos) << refused.err;
    std::string suggestion = refused.err.substr(from + 6, to - from - 6);
    // The suggestion goes in without further quoting, as that is what is being tested. The two
    // paths are put in single quotes, so they must not contain one themselves.
    std::string script = "'" + std::string(DORVAMP_BINARY) + "' -q -r '" + image.string() + "' " + suggestion;
    EXPECT_EQ(std::system(script.c_str()), 0) << script;
    // One file more, and not the same number, shows that the suggested name did not replace a file
    // already on the disk.
    EXPECT_EQ(extracted(image).size(), files + 1);
  }
}

// The new image is renamed into place. Done on the link's own path, that would turn the link into
// a regular file and leave the real image unedited, so the link has to be followed first.
TEST(Atomic, ALinkedImageIsReplacedWhereItLiesWithItsMode) {
  Sandbox box;
  fs::path real = box.put("real.d88", plainImage());
  fs::permissions(real, fs::perms(0640));
  // The target is relative to the folder of the link, so it leads from out/ up to real.d88.
  fs::create_symlink("../real.d88", box.out() / "link.d88");
  fs::path host = box.root() / "NEW";
  writeHost(host, Bytes{1, 2, 3});
  Outcome o = box.run({"-r", "link.d88", host.string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(fs::is_symlink(box.out() / "link.d88"));
  // The file renamed into place is a new one, so the old mode has to be carried over to it.
  EXPECT_EQ((fs::status(real).permissions() & fs::perms::all), fs::perms(0640));
  EXPECT_EQ(extracted(real)["NEW"], (Bytes{1, 2, 3}));
}

// With -o the edited copy goes to another file, which gets the same protection as a new disk: an
// existing one is replaced only with --force.
TEST(Atomic, OutputLeavesTheImageAndRefusesAnExistingFile) {
  Sandbox box;
  Bytes original = plainImage();
  fs::path image = box.put("image.d88", original);
  fs::path out = box.root() / "edited.d88";
  Outcome o = box.run({"--delete", "-o", out.string(), image.string(), "DATA"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(d88test::readFile(image), original);
  EXPECT_EQ(extracted(out).count("DATA"), 0u);
  Outcome again = box.run({"--delete", "--output=" + out.string(), image.string(), "GAME.BAS"});
  // Names both files, the image being edited and the output that is in the way. The output is
  // named here in the long form of the option.
  EXPECT_EQ(again.err, "dorvamp: " + image.string() + ": " + out.string() + ": exists; --force replaces it; nothing changed\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(box.run({"--delete", "--force", "-o", out.string(), image.string(), "GAME.BAS"}).status, 0);
  EXPECT_EQ(extracted(out).count("GAME.BAS"), 0u);
}

TEST(Atomic, ADryRunSaysWhatItWouldDoAndChangesNothing) {
  Sandbox box;
  Bytes original = plainImage();
  fs::path image = box.put("image.d88", original);
  Tree want = box.tree();
  // ONE.B starts at sector 60, which is track 12, logged as 0c. The log is the one a real run
  // prints, with the last line added to tell them apart.
  Outcome o = box.run({"--delete", "--dry-run", image.string(), "DATA", "ONE.B"});
  EXPECT_EQ(o.out,
            "deleting .. DATA          trk = 03 sec = 03 size =  1024\n"
            "deleting .. ONE.B         trk = 0c sec = 01 size =     1\n"
            "dry run: nothing written\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(box.tree(), want);
}

TEST(Atomic, AnEditWhoseLogCannotBeWrittenSaysSo) {
  // The edit is made (the dry run makes none); the lost log is a warning
  // and status 2, as for the other modes.
  for (bool dryRun : {false, true}) {
    Sandbox box;
    Bytes original = plainImage();
    fs::path image = box.put("image.d88", original);
    RunOptions options;
    // Opening this device succeeds and every write to it fails with "no space left", so the loss
    // shows when the log is written.
    options.stdoutPath = "/dev/full";
    std::vector<std::string> args{"--delete", image.string(), "DATA"};
    if (dryRun) args.insert(args.begin(), "--dry-run");
    Outcome o = box.run(args, options);
    EXPECT_EQ(o.err, "dorvamp: " + image.string() + ": the log of the edit could not be written to standard output; " +
                         (dryRun ? "nothing changed\n" : "the edit was made\n"));
    EXPECT_EQ(o.status, 2);
    // The image, and not just the message, shows whether the edit was made.
    EXPECT_EQ(extracted(image).count("DATA"), dryRun ? 1u : 0u);
  }
}

TEST(Atomic, AWriteStoppedAtAnyPointLeavesTheImageWhole) {
  Sandbox box;
  Bytes original = plainImage();
  fs::path image = box.put("image.d88", original);
  fs::path host = box.put("NEW", d88test::pattern(3000, 4));
  Tree want = box.tree();
  // A file-size limit stops the copy into the temporary file wherever it
  // falls, from its first byte to its last.
  auto size = static_cast<long>(original.size());
  // The limits fall on the first byte, at the end of the header, in the middle, within the last
  // two sector records and one byte before the end.
  for (long limit : {1L, 688L, size / 2, size - 2000, size - 1}) {
    RunOptions options;
    options.fileSizeLimit = limit;
    Outcome o = box.run({"-r", image.string(), host.string()}, options);
    EXPECT_EQ(o.status, 1) << limit;
    EXPECT_EQ(o.out, "") << limit;
    // Both halves matter here: the image is unchanged and the partly written temporary file has
    // been removed.
    EXPECT_EQ(box.tree(), want) << limit;
  }
  // The same command without a limit succeeds, so the failures above came from the limit and not
  // from the edit.
  EXPECT_EQ(box.run({"-r", image.string(), host.string()}).status, 0);
}

TEST(Atomic, AKillBeforeTheRenameLeavesTheImageAndNoTemporaryFile) {
  // Forty disks: the copy into the temporary file and its flush take a
  // while, and the signal is sent as soon as the file appears.
  Volume v;
  // Entries of size 0 need no data, so the disk is valid and F0 is there to delete.
  for (int slot = 0; slot < 128; ++slot) v.setEntry(slot, (std::string("F") += std::to_string(slot)), "", 0, 10);
  Sandbox box;
  Bytes original = d88test::concat(std::vector<Bytes>(40, v.disk().bytes()));
  fs::path image = box.put("image.d88", original);
  Tree want = box.tree();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // The watch is set up before the command starts, so the creation of the temporary file cannot
    // be missed. A new one for each signal starts without old events.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, box.root().c_str(), IN_CREATE), 0);
    RunOptions options;
    options.whileRunning = [watch, sig](pid_t child) {
      // The buffer is read through inotify_event pointers, so it needs that type's alignment.
      alignas(inotify_event) char buffer[4096];
      for (bool seen = false; !seen;) {
        // Waits until something is created in the folder. One read may bring several events, which
        // the inner loop goes through.
        ssize_t n = read(watch, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        // Events differ in length: each is the fixed part and then len bytes of name, so the step
        // has to be worked out anew for every event.
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
          // rfind with position 0 tests whether the name starts with this text. It must match the
          // start of the command's temporary file names, or the loop would wait for ever.
          seen = seen || std::string(reinterpret_cast<inotify_event*>(at)->name).rfind(".image.d88.dorvamp-", 0) == 0;
        }
      }
      kill(child, sig);
    };
    // Disk 39 is the last of the forty, counted from 0.
    Outcome o = box.run({"--disk=39", "--delete", image.string(), "F0"}, options);
    close(watch);
    // The signal is reported as a shell does it, as 128 plus its number: 143 for SIGTERM, 130 for
    // SIGINT, 129 for SIGHUP.
    EXPECT_EQ(o.status, 128 + sig);
    // The log would claim a deletion that did not happen, so it must not appear before the image
    // is in place.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(box.tree(), want);
  }
}

// Each command reads the image, edits its copy and renames that into place. Two that overlapped
// would both start from the same state, and the later rename would undo the other's edit, so they
// have to take turns.
TEST(Atomic, EditsAtTheSameTimeLoseNoneOfOneAnother) {
  Sandbox box;
  fs::path image = box.put("image.d88", plainImage());
  std::string script = "cd '" + box.root().string() + "' || exit 1; for i in 0 1 2 3 4 5 6 7 8 9; do printf x$i > N$i; '" +
                       std::string(DORVAMP_BINARY) + "' -q -r image.d88 N$i & done; wait";
  // This checks the shell alone: wait without operands returns 0 whatever the ten commands did.
  // Their results are checked from the image.
  ASSERT_EQ(std::system(script.c_str()), 0);
  Files files = extracted(image);
  // File Ni holds the two characters x and i, so a mix-up between the processes shows as well as a
  // loss.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(files["N" + std::to_string(i)], (Bytes{'x', static_cast<uint8_t>('0' + i)}));
  // No temporary or other helper file with this text in its name may remain in the folder.
  for (const auto& entry : fs::directory_iterator(box.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".dorvamp"), std::string::npos);
  }
}

TEST(Names, ShiftJisNamesComeOnlyWithUtf8AndListBackAsGiven) {
  Sandbox box;
  fs::path image = box.put("image.d88", plainImage());
  fs::path host = box.root() / "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.txt";  // テスト.txt
  writeHost(host, Bytes{7});
  Outcome o = box.run({"-r", "-u", image.string(), host.string()});
  // The name is padded by its width on screen: three characters of two columns and .TXT make 10,
  // so two spaces fill the twelve columns and two more separate the fields. Its UTF-8 form has 13
  // bytes, which would spoil the count. The extension is put in upper case, as for ASCII names.
  EXPECT_EQ(o.out, "adding .... \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.TXT    trk = 02 sec = 01 size =     1\n");
  EXPECT_EQ(o.status, 0);
  // Slot 2 is the unused one that the new entry took. The listing turns the stored Shift_JIS back
  // into the UTF-8 that was given.
  Outcome list = box.run({"-l", "-u", image.string()});
  EXPECT_NE(list.out.find("     2  \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.TXT     02   01      1      1\n"),
            std::string::npos)
      << list.out;
}

// A takes sectors 10 and 11 and B takes 11, so both are marked. C needs 18 to 20, and the last of
// these does not exist here.
TEST(Listing, MarksEntriesThatOverlapOrClaimMissingSectors) {
  Volume v;
  v.addFile(0, "A", "", 2048, 10, 1);
  v.setEntry(1, "B", "", 1024, 11);
  v.setEntry(2, "C", "", 3000, 18);  // sector 20 lies past the disk's four tracks
  Sandbox box;
  fs::path image = box.put("image.d88", v.disk(4).bytes());
  Outcome o = box.run({"-l", image.string()});
  // Free are sectors 12 to 17, 6 * 1024 = 6144 bytes. The files' total adds up the sizes in the
  // entries, 2048 + 1024 + 3000 = 6072, although C yields 2048 and A and B share a sector.
  EXPECT_EQ(o.out,
            "disk 0 \"\" 2D  free 6 sectors, largest run 6  3 files, 6072 bytes, 6144 bytes free\n"
            "  slot  name          trk  sec   size   read\n"
            "     0  A              02   01   2048   2048  overlaps\n"
            "     1  B              02   02   1024   1024  overlaps\n"
            "     2  C              03   04   3000   2048  incomplete  claims missing sectors\n");
  // The groups of five are tracks 0 to 3. Sector 10 belongs to A alone, 11 shows ! for two claims,
  // 18 and 19 show C, and x stands for the sector C claims beyond the disk.
  Outcome map = box.run({"--map", image.string()});
  // The whole picture is compared in the map's own tests; here the cells
  // the listing marks.
  EXPECT_NE(map.out.find("   00  ##### ==### A!... ...CC x\n"), std::string::npos) << map.out;
  // The legend gives the shared sector as track and R: sector 11 is track 2, R 2.
  EXPECT_NE(map.out.find("  ! 02 R2: A, B\n"), std::string::npos) << map.out;
  RunOptions terminal;
  terminal.terminal = true;
  // Colour appears when the output is a terminal; the check is for the escape sequence around the
  // shared cell.
  EXPECT_NE(box.run({"--map", image.string()}, terminal).out.find("\x1b[97;45m!\x1b[0m"), std::string::npos);
  // Set in the test's own process, from which the command inherits it, and removed right after the
  // run so that later tests do not see it.
  setenv("NO_COLOR", "1", 1);
  Outcome plain = box.run({"--map", image.string()}, terminal);
  unsetenv("NO_COLOR");
  // NO_COLOR must win even on a terminal, so no escape character may be left anywhere in the
  // output.
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

// A map of a disk that cannot be read whole is not whole, as a listing of
// it is not: status 2 and the listing's summing-up line.
TEST(Listing, AMapOfADamagedDirectoryEndsAsItsListingDoes) {
  Disk d = manyFiles().disk();
  // Drops entries 64 to 127. The five files are in slots 0 to 5, so they are still listed whole,
  // and the fault is the directory alone.
  d.tracks[1].erase(d.tracks[1].begin() + 1);
  Sandbox box;
  fs::path image = box.put("image.d88", d.bytes());
  Outcome list = box.run({"-l", image.string()});
  Outcome map = box.run({"--map", image.string()});
  EXPECT_EQ(list.err, d88test::warning(image.string(), "5 files listed whole, 0 incomplete; 1 disk not read whole"));
  // The map is held to the listing's own text, so the two modes cannot drift apart in how they
  // count.
  EXPECT_EQ(map.err, list.err);
  EXPECT_EQ(map.status, 2);
  EXPECT_EQ(list.status, 2);
}

}  // namespace
