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

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A disk of one file, stored as these bytes from logical sector 10 on.
Volume oneFile(const std::string& name, const std::string& extension, const std::string& bytes) {
  Volume v;
  v.write(10, bytesOf(bytes));
  v.setEntry(0, name, extension, static_cast<uint16_t>(bytes.size()), 10);
  return v;
}

// Bytes 0-255, four times: a binary file of one sector.
std::string everyByte() {
  std::string out;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  }
  return out;
}

Bytes binaryFile() { return oneFile("BIN", "DAT", everyByte()).disk().bytes(); }

// Three sectors, the second begun by a 0x1A and then zero bytes: the 0x1A
// does not end the text in its last sector.
Bytes earlyEnd() {
  std::string bytes(1024, 'a');
  bytes += '\x1a';
  bytes += std::string(2047, '\0');
  return oneFile("EARLY", "TXT", bytes).disk().bytes();
}

// A text, with what the machine left after its 0x1A in the same sector.
Bytes machineText() { return oneFile("NOTE", "TXT", "one\r\ntwo\x1aleft \x01\x02 over").disk().bytes(); }

// Names whose Shift_JIS trail byte is 0x5C ('\') and 0x61 ('a').
Bytes shiftJisNames() {
  Volume v;
  v.write(10, bytesOf("five c"));
  v.setEntry(0, "\x83\x5c", "BIN", 6, 10);
  v.write(11, bytesOf("six one"));
  v.setEntry(1, "\x83\x61", "BIN", 7, 11);
  return v.disk().bytes();
}

Bytes emptyAfterTheCut() { return oneFile("CUT", "TXT", "\x1a" "abc").disk().bytes(); }

Bytes soundDisk() {
  Volume v;
  v.addFile(0, "GAME", "BAS", 3000, 10, 1);
  return v.disk().bytes();
}

struct TriedCase {
  const char* what;
  std::function<Bytes()> image;  // put as img.d88; IMG in args and IMAGE in out and err stand for its path
  std::vector<std::pair<std::string, std::string>> files;  // host files beside the command, name and bytes
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
  bool closedStdin = false;
  std::string listing{};  // when given, -l of the image afterwards
};

class Tried : public testing::TestWithParam<TriedCase> {};

TEST_P(Tried, BehavesAsItsUserExpects) {
  const TriedCase& c = GetParam();
  Sandbox box;
  std::string image = (box.out() / "img.d88").string();
  if (c.image) box.put("out/img.d88", c.image());
  for (const auto& [name, bytes] : c.files) box.put("out/" + name, bytesOf(bytes));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "IMG" ? image : a);
  d88test::RunOptions options;
  options.closedStdin = c.closedStdin;
  Outcome o = box.run(args, options);
  EXPECT_EQ(o.out, d88test::withImage(c.out, image));
  EXPECT_EQ(o.err, d88test::withImage(c.err, image));
  EXPECT_EQ(o.status, c.status);
  if (!c.listing.empty()) {
    EXPECT_EQ(box.run({"-l", image}).out, d88test::withImage(c.listing, image));
  }
}

const std::string kBinaryLine = "cutting ... BIN.DAT       trk = 02 sec = 01 size =  1024\n";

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
                  "dorvamp: IMAGE: \x83" "A*: not found in the image\n"
                  "dorvamp: IMAGE: 0 files written whole, 0 cut short, 0 not written; 0 disks not read whole\n",
                  2},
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
  ASSERT_NE(table, std::string::npos);
  size_t column = 0;
  int rows = 0;
  for (size_t at = o.out.find('\n', table) + 1; at < o.out.size() && o.out.compare(at, 2, "  ") == 0;) {
    size_t end = o.out.find('\n', at);
    std::string line = o.out.substr(at, end - at);
    size_t options = line.find(" -", 2) + 1;
    if (rows++ == 0) column = options;
    EXPECT_EQ(options, column) << line;
    at = end + 1;
  }
  EXPECT_GT(rows, 1);
}

}  // namespace
