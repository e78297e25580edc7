// The editor and text mode as their users try them, on the built binary:
// each case a command line on a small disk built here, with its exact
// output, warnings, status and, for an edit, what the disk then holds.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace {

using d88test::Bytes;
using d88test::Outcome;
using d88test::Sandbox;
using d88test::Volume;

// Copies by iterator range over the string's full length, so zero bytes inside the text survive,
// as the zero-filled tail of earlyEnd() needs.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A disk of one file, stored as these bytes from logical sector 10 on.
Volume oneFile(const std::string& name, const std::string& extension, const std::string& bytes) {
  Volume v;
  v.write(10, bytesOf(bytes));
  // The entry's size is the string's own length, so the stored data and its directory entry agree.
  // An entry counts size in 16 bits, so bytes must stay at or under 65535; a longer string would
  // wrap here.
  v.setEntry(0, name, extension, static_cast<uint16_t>(bytes.size()), 10);
  return v;
}

// Bytes 0-255, four times: a binary file of one sector.
std::string everyByte() {
  std::string out;
  // Four rounds of 256 make 1024 bytes, which is exactly one sector, so the file has no slack
  // after its data.
  for (int round = 0; round < 4; ++round) {
    // The counter is an int because a one-byte unsigned counter could never reach 256 and the loop
    // would not end. The first byte out is 0x00, which is what the expected notes name as "byte 0
    // is 0x00".
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  }
  return out;
}

// Serves both -a cases: once written out to a file, once sent to standard output with -p, where
// everyByte() itself is the expected output.
Bytes binaryFile() { return oneFile("BIN", "DAT", everyByte()).disk().bytes(); }

// Three sectors, the second begun by a 0x1A and then zero bytes: the 0x1A
// does not end the text in its last sector.
Bytes earlyEnd() {
  // One full sector of letters, so the 0x1A that follows lands at byte 1024, the offset the
  // expected note reports.
  std::string bytes(1024, 'a');
  bytes += '\x1a';
  // 1024 + 1 + 2047 = 3072 bytes, three full sectors. The count has to be given to the
  // constructor, since a literal of zero bytes would convert to an empty string.
  bytes += std::string(2047, '\0');
  return oneFile("EARLY", "TXT", bytes).disk().bytes();
}

// A text, with what the machine left after its 0x1A in the same sector.
Bytes machineText() { return oneFile("NOTE", "TXT", "one\r\ntwo\x1aleft \x01\x02 over").disk().bytes(); }

// Names whose Shift_JIS trail byte is 0x5C ('\') and 0x61 ('a').
Bytes shiftJisNames() {
  Volume v;
  // Each content is as long as the size in its entry, 6 and 7 bytes, and the two differ. So the
  // output of -p shows which file was matched: "?.BIN" gives "five csix one", both in slot order.
  v.write(10, bytesOf("five c"));
  v.setEntry(0, "\x83\x5c", "BIN", 6, 10);
  v.write(11, bytesOf("six one"));
  // The trail byte 0x61 is also ASCII 'a'. If letters were folded byte by byte, the pattern
  // \x83\x41* would match this name; the case with that pattern expects "not found" and status 2.
  v.setEntry(1, "\x83\x61", "BIN", 7, 11);
  return v.disk().bytes();
}

// The 0x1A comes first, so the text form is empty though the entry's size is 4. The literal is
// split in two because a, b and c are hex digits and would otherwise be read as part of the \x1a
// escape.
Bytes emptyAfterTheCut() { return oneFile("CUT", "TXT", "\x1a" "abc").disk().bytes(); }

Bytes soundDisk() {
  Volume v;
  // 3000 bytes take three sectors, 10 to 12. Of the disk's 820 sectors that leaves 820 - 10 - 3 =
  // 807 free, or 826368 bytes, as the expected listing says.
  v.addFile(0, "GAME", "BAS", 3000, 10, 1);
  return v.disk().bytes();
}

Bytes notes() {
  Volume v;
  // One sector is taken, logical 10, shown as track 02 sector 01. The next file added therefore
  // goes to track 02 sector 02, where the -n case expects NEW.TXT.
  v.addFile(0, "NOTES", "TXT", 6, 10, 1);
  return v.disk().bytes();
}

// The patterns A and A* both match the first file and neither matches the second, so a union
// deletes A once, on one line, and leaves K alone.
Bytes aAndK() {
  Volume v;
  v.addFile(0, "A", "", 2, 10, 1);
  v.addFile(1, "K", "", 2, 11, 2);
  return v.disk().bytes();
}

// DUP twice, which the directory should not hold.
Bytes heldTwice() {
  Volume v;
  v.addFile(0, "DUP", "", 4, 10, 1);
  // The second entry has its own sector and slot 1, so the refusal can name both holders, slots 0
  // and 1.
  v.addFile(1, "DUP", "", 4, 11, 2);
  return v.disk().bytes();
}

// Ten free sectors: tracks 2 and 3.
Bytes tenFree() { return Volume().disk(4).bytes(); }

// n files of size bytes, f1 to fn.
std::vector<std::pair<std::string, std::string>> hostFiles(int n, size_t size) {
  std::vector<std::pair<std::string, std::string>> out;
  // Numbering starts at 1, so the name of the first file that does not fit is one more than the
  // count that do: 128 directory entries refuse F129. With 3000-byte files on ten free sectors,
  // three files take nine, and F4 finds a run of only 1.
  for (int i = 1; i <= n; ++i) out.emplace_back("f" + std::to_string(i), std::string(size, 'x'));
  return out;
}

// Takes args by value and appends the names that hostFiles() makes, so n has to be the same in
// both calls of a case.
std::vector<std::string> withFiles(std::vector<std::string> args, int n) {
  for (int i = 1; i <= n; ++i) args.push_back("f" + std::to_string(i));
  return args;
}

// Cut 500 bytes into track index 3: tracks 0-2 whole, one file on track 2.
Bytes cutInside() {
  Volume v;
  // The file fills only sector 10, so 11 to 14 stay free on the last whole track. That run of 4 is
  // what the refusal of the 5000-byte file, which needs 5, reports.
  v.addFile(0, "GAME", "BAS", 1000, 10, 1);
  Bytes b = v.disk().bytes();
  // Only the end is dropped; the header still claims the full 853488 bytes. Sector 15 is the first
  // of track 3, at five sectors to a track, and the file is left with 16288 + 500 = 16788 bytes,
  // the figure -t is expected to give.
  b.resize(Volume::recordAt(15) + 500);
  return b;
}

// The size field 0x1F1E1D1C, past the end of the file, of a disk whose tracks are all there.
Bytes junkSizeField() {
  Bytes b = soundDisk();
  // Offset 28 is the size field of the D88 header. The value is 522067228 in decimal, as in the
  // expected message, far over the 853488 bytes present. The tracks are untouched, so GAME.BAS
  // must still read whole.
  d88test::put32(b, 28, 0x1F1E1D1Cu);
  return b;
}

// One row of the table below, filled by position. A row that sets a late field has to spell out
// those before it, which is why many end in 1, false, "", true: status, closedStdin, listing,
// unchanged. Fields left off keep their defaults.
struct TriedCase {
  const char* what;
  // May be nullptr, for a command that is to meet no image at its path. Otherwise it is called
  // twice for a case, so it must return the same bytes each time.
  std::function<Bytes()> image;  // put as img.d88; IMG in args and IMAGE in out and err stand for its path
  std::vector<std::pair<std::string, std::string>> files;  // host files beside the command, name and bytes
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
  bool closedStdin = false;
  // An empty string means no listing is checked, not that an empty one is expected.
  std::string listing{};  // when given, -l of the image afterwards
  // False only means the image is not compared; it does not claim that the command changed it.
  bool unchanged = false;  // the image is left byte for byte
};

class Tried : public testing::TestWithParam<TriedCase> {};

// Builds the disk and the host files in a sandbox of the case's own, runs the command once and
// compares what it left. The checks are EXPECT, not ASSERT, so one run reports each mismatch of
// output, warnings, status and image together.
TEST_P(Tried, BehavesAsItsUserExpects) {
  const TriedCase& c = GetParam();
  Sandbox box;
  std::string image = (box.out() / "img.d88").string();
  if (c.image) box.put("out/img.d88", c.image());
  // These go in the same directory as the image, and args name them without a path.
  for (const auto& [name, bytes] : c.files) box.put("out/" + name, bytesOf(bytes));
  std::vector<std::string> args;
  // Only an argument that is exactly IMG is replaced; one that merely contains it is passed as
  // written.
  for (const std::string& a : c.args) args.push_back(a == "IMG" ? image : a);
  d88test::RunOptions options;
  options.closedStdin = c.closedStdin;
  // Taken from the builder, not from the file, so the comparison below is with what the case asked
  // for.
  Bytes before = c.image ? c.image() : Bytes{};
  Outcome o = box.run(args, options);
  EXPECT_EQ(o.out, d88test::withImage(c.out, image));
  EXPECT_EQ(o.err, d88test::withImage(c.err, image));
  EXPECT_EQ(o.status, c.status);
  if (c.unchanged) {
    EXPECT_EQ(d88test::readFile(image), before);
  }
  if (!c.listing.empty()) {
    // A second run of the command, after the first one's checks, so the directory is judged
    // through the program's own reading of the edited image.
    EXPECT_EQ(box.run({"-l", image}).out, d88test::withImage(c.listing, image));
  }
}

// The place follows from oneFile(): logical sector 10 is track 10 / 5 = 2, and its first sector,
// as sectors count from 1. The size is the 1024 bytes of everyByte().
const std::string kBinaryLine = "cutting ... BIN.DAT       trk = 02 sec = 01 size =  1024\n";

// Sizes in the rows are picked to fall just past a limit. For the text that grows under -a, 32768
// line feeds become 65536 bytes as CR LF, and the closing 0x1A makes 65537, over the 65535 an
// entry holds, though the raw file would fit. Statuses differ by kind: a refused edit expects 1
// and "nothing changed", while a damaged image or a pattern that finds nothing expects 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, Tried,
    testing::Values(
        TriedCase{"a binary file under -a is written as stored with a note",
                  binaryFile, {}, {"-a", "IMG"}, kBinaryLine,
                  "dorvamp: IMAGE: disk 0: \"BIN.DAT\": not text (byte 0 is 0x00), so -a left its bytes as stored\n"},
        TriedCase{"a binary file under -p -a is sent whole", binaryFile, {}, {"-p", "-a", "IMG"}, everyByte(),
                  "dorvamp: IMAGE: disk 0: \"BIN.DAT\": not text (byte 0 is 0x00), so -a left its bytes as stored\n"},
        TriedCase{"a 0x1A before the last sector ends no text", earlyEnd, {}, {"-p", "-a", "IMG"},
                  std::string(1024, 'a') + '\x1a' + std::string(2047, '\0'),
                  "dorvamp: IMAGE: disk 0: \"EARLY.TXT\": not text (byte 1024 is 0x1A), so -a left its bytes as "
                  "stored\n"},
        TriedCase{"a text ends at its 0x1A, whatever the machine left after it", machineText, {},
                  {"-p", "-a", "IMG"}, "one\ntwo", ""},
        TriedCase{"-p -a of a file empty after the cut", emptyAfterTheCut, {}, {"-p", "-a", "IMG"}, "", ""},
        TriedCase{"closed standard input is refused by -c", nullptr, {}, {"-c", "IMG", "--", "-=X.DAT"}, "",
                  "dorvamp: IMAGE: standard input cannot be read: Bad file descriptor; nothing changed\n", 1, true},
        TriedCase{"closed standard input is refused by -r, and no file takes its number", soundDisk, {},
                  {"-r", "IMG", "--", "-=X"}, "",
                  "dorvamp: IMAGE: standard input cannot be read: Bad file descriptor; nothing changed\n", 1, true,
                  "disk 0 \"\" 2D  free 807 sectors, largest run 807  1 file, 3000 bytes, 826368 bytes free\n"
                  "  slot  name          trk  sec   size   read\n"
                  "     0  GAME.BAS       02   01   3000   3000\n"},
        TriedCase{"a stored name whose trail byte is 0x5C is found", shiftJisNames, {},
                  {"-p", "IMG", "\x83\x5c.BIN"}, "five c", ""},
        TriedCase{"a pattern with a trail byte 0x5C matches by character", shiftJisNames, {},
                  {"--dry-run", "--delete", "IMG", "\x83\x5c.*"},
                  "deleting .. \x83\x5c.BIN        trk = 02 sec = 01 size =     6\ndry run: nothing written\n", ""},
        TriedCase{"'?' matches a two-byte character whole", shiftJisNames, {}, {"-p", "IMG", "?.BIN"},
                  "five csix one", ""},
        TriedCase{"a trail byte is no letter to fold", shiftJisNames, {}, {"-p", "IMG", "\x83\x41*"}, "",
                  "dorvamp: IMAGE: \\x83A*: not found in the image\n"
                  "dorvamp: IMAGE: 0 files written whole, 0 cut short, 0 not written; 0 disks not read whole\n",
                  2},
        TriedCase{"-n skips the existing name and adds the rest", notes, {{"notes.txt", "new"}, {"new.txt", "more"}},
                  {"-r", "-n", "IMG", "notes.txt", "new.txt"},
                  "keeping ... NOTES.TXT     trk = 02 sec = 01 size =     6\n"
                  "adding .... NEW.TXT       trk = 02 sec = 02 size =     4\n",
                  "", 0, false,
                  "disk 0 \"\" 2D  free 808 sectors, largest run 808  2 files, 10 bytes, 827392 bytes free\n"
                  "  slot  name          trk  sec   size   read\n"
                  "     0  NOTES.TXT      02   01      6      6\n"
                  "     1  NEW.TXT        02   02      4      4\n"},
        TriedCase{"-n that keeps every file leaves the image unwritten", notes, {{"notes.txt", "new"}},
                  {"-r", "-n", "IMG", "notes.txt"}, "keeping ... NOTES.TXT     trk = 02 sec = 01 size =     6\n", "", 0,
                  false, "", true},
        TriedCase{"a full directory says how many files would fit", [] { return Volume().disk().bytes(); }, hostFiles(130, 1),
                  withFiles({"-r", "IMG"}, 130), "",
                  "dorvamp: IMAGE: disk 0: \"F129\": no unused entry: the directory is full; 128 of the 130 files "
                  "would fit, not \"F129\" and \"F130\"; nothing changed\n",
                  1, false, "", true},
        TriedCase{"a full disk says how many files would fit", tenFree, hostFiles(4, 3000), withFiles({"-r", "IMG"}, 4),
                  "",
                  "dorvamp: IMAGE: disk 0: \"F4\": no room: it needs 3 sectors in a row, the largest free run is 1; 3 "
                  "of the 4 files would fit, not \"F4\"; nothing changed\n",
                  1, false, "", true},
        TriedCase{"standard input named twice", notes, {}, {"-r", "IMG", "--", "-=A", "-=B"}, "",
                  "dorvamp: IMAGE: standard input is given twice, as -=A and -=B; it can be read only once; nothing "
                  "changed\n",
                  1, false, "", true},
        TriedCase{"--delete patterns are a union", aAndK, {}, {"--dry-run", "--delete", "IMG", "A", "A*"},
                  "deleting .. A             trk = 02 sec = 01 size =     2\ndry run: nothing written\n", "", 0,
                  false, "", true},
        TriedCase{"--rename of a name held twice is refused naming it", heldTwice, {}, {"--rename", "IMG", "DUP", "NEW"},
                  "",
                  "dorvamp: IMAGE: disk 0: \"DUP\": held by 2 entries (slots 0 and 1), and a rename would leave the "
                  "others under the name; -r FILE=DUP replaces the first and drops the others, --delete deletes them "
                  "all; nothing changed\n",
                  1, false, "", true},
        TriedCase{"=NAME without a FILE", notes, {}, {"-r", "IMG", "--", "=X.TXT"}, "",
                  "dorvamp: IMAGE: \"=X.TXT\": FILE=NAME needs a FILE before the '='; nothing changed\n", 1, false,
                  "", true},
        TriedCase{"a refusal under -u shows bytes that are no UTF-8 as \\xHH", notes, {},
                  {"--delete", "-u", "IMG", "\xff\x80", "\xe3\x83"}, "",
                  "dorvamp: IMAGE: disk 0: \"\\xff\\x80\": not on the disk; nothing changed\n", 1, false, "", true},
        TriedCase{"a refusal under -u shows UTF-8 as it is", notes, {}, {"--delete", "-u", "IMG", "\xe3\x83\x86"},
                  "", "dorvamp: IMAGE: disk 0: \"\xe3\x83\x86\": not on the disk; nothing changed\n", 1, false, "",
                  true},
        TriedCase{"an edit refused for room names the cut as its cause", cutInside, {{"big", std::string(5000, 'x')}},
                  {"-r", "IMG", "big"}, "",
                  "dorvamp: IMAGE: disk 0: \"BIG\": no room: it needs 5 sectors in a row, the largest free run is 4; "
                  "the image is cut short, which cuts off 161 tracks of the disk and their sectors; nothing changed\n",
                  1, false, "", true},
        TriedCase{"-t of a cut image counts the disk not read whole", cutInside, {}, {"-t", "IMG"},
                  "testing ... GAME.BAS      trk = 02 sec = 01 size =  1000  whole\n",
                  "dorvamp: IMAGE: disk 0: its size field says 853488 bytes, but the file holds only 16788 from its "
                  "start: the image is cut short, which cuts off 161 tracks of its table\n"
                  "dorvamp: IMAGE: 1 file read whole, 0 cut short, 0 that could not be written; 1 disk not read whole; "
                  "0 volume faults\n",
                  2},
        TriedCase{"a size field of junk is named as such", junkSizeField, {}, {"-t", "IMG"},
                  "testing ... GAME.BAS      trk = 02 sec = 01 size =  3000  whole\n",
                  "dorvamp: IMAGE: disk 0: its size field says 522067228 bytes, but its tracks end with the file, "
                  "853488 bytes from its start: the size field is damaged\n"
                  "dorvamp: IMAGE: 1 file read whole, 0 cut short, 0 that could not be written; 0 disks not read whole; "
                  "0 volume faults\n",
                  2},
        TriedCase{"a name too long is told the rule and a name to try", notes, {{"verylongname.txt", "x"}},
                  {"-r", "IMG", "verylongname.txt"}, "",
                  "dorvamp: IMAGE: \"verylongname.txt\": not a name the disk can hold: more than 8 bytes before the "
                  "dot; try verylongname.txt=VERYLONG.TXT; nothing changed\n",
                  1, false, "", true},
        TriedCase{"a second dot is told as the one cause", notes, {{"a.b.c", "x"}}, {"-r", "IMG", "a.b.c"}, "",
                  "dorvamp: IMAGE: \"a.b.c\": not a name the disk can hold: a second dot (one dot parts the name from "
                  "its extension); try a.b.c=A_B.C; nothing changed\n",
                  1, false, "", true},
        TriedCase{"a new name of a rename is told a name to try", notes, {},
                  {"--rename", "IMG", "NOTES.TXT", "notes:v2.txt"}, "",
                  "dorvamp: IMAGE: \"notes:v2.txt\": not a name the disk can hold: a ':'; try NOTES_V2.TXT; nothing "
                  "changed\n",
                  1, false, "", true},
        TriedCase{"a file too large is told its size", notes, {{"big.bin", std::string(70000, 'x')}},
                  {"-r", "IMG", "big.bin"}, "",
                  "dorvamp: IMAGE: disk 0: \"BIG.BIN\": 70000 bytes, over the 65535 an entry can hold; nothing "
                  "changed\n",
                  1, false, "", true},
        TriedCase{"a text that grows too large under -a is told its growth", notes,
                  {{"lf.txt", std::string(32768, '\n')}}, {"-a", "-r", "IMG", "lf.txt"}, "",
                  "dorvamp: IMAGE: disk 0: \"LF.TXT\": 32768 bytes, 65537 in text form (-a: each LF as CR LF, and a "
                  "0x1A at the end), over the 65535 an entry can hold; without -a it goes as it is; nothing changed\n",
                  1, false, "", true},
        TriedCase{"-t of a sound disk ends with its verdict", soundDisk, {}, {"-t", "IMG"},
                  "testing ... GAME.BAS      trk = 02 sec = 01 size =  3000  whole\n"
                  "IMAGE: clean: 1 file read whole, no volume faults\n",
                  ""}),
    d88test::CaseName());

// The table of options by mode lines up, whatever the longest mode.
TEST(Help, TheTableOfOptionsByModeLinesUp) {
  Sandbox box;
  Outcome o = box.run(std::vector<std::string>{"--help"});
  ASSERT_EQ(o.status, 0);
  size_t table = o.out.find("Options by mode");
  // Stops the test when the heading is gone, since the search for the rows starts from this
  // position.
  ASSERT_NE(table, std::string::npos);
  size_t column = 0;
  int rows = 0;
  // Starts on the line after the heading and goes on while lines begin with the two-space indent;
  // the first line without it ends the table.
  for (size_t at = o.out.find('\n', table) + 1; at < o.out.size() && o.out.compare(at, 2, "  ") == 0;) {
    size_t end = o.out.find('\n', at);
    std::string line = o.out.substr(at, end - at);
    // The search starts past the indent, so a mode that itself begins with a dash is not taken for
    // an option. In "  -x   -y" it finds the space at 6, and adding 1 gives 7, the column of the
    // second dash.
    size_t options = line.find(" -", 2) + 1;
    // The first row sets the column that the later rows are held to.
    if (rows++ == 0) column = options;
    EXPECT_EQ(options, column) << line;
    at = end + 1;
  }
  // With fewer than two rows nothing would have been compared with anything but itself, and the
  // loop would pass without proving alignment.
  EXPECT_GT(rows, 1);
}

}  // namespace
