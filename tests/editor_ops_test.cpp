// The editor as a user reaches for it, on the built binary: names chosen
// with FILE=NAME and standard input, names matched as the disk stores them
// and as patterns, rename, the disk's name, write protection, compaction
// and text files; and what an extraction wrote goes back under the entry it
// came from.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using d88test::Outcome;
using d88test::Sandbox;
using d88test::str;
using d88test::Volume;
using Files = std::map<std::string, Bytes>;

// The bytes are taken over the string's whole length, not up to a terminator, so a text may hold
// zero bytes; the header tests compare names padded with them.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every file of the image's disk, extracted by the command into a fresh folder.
Files extracted(const fs::path& image, const std::vector<std::string>& more = {}) {
  // A new folder for each call means that files() returns what this run wrote and nothing from an
  // earlier one, so two results can be compared as whole maps. Without -u in `more`, the keys are
  // the names in their stored bytes.
  d88test::ScratchDir dir;
  std::vector<std::string> args = more;
  args.push_back(image.string());
  Outcome o = d88test::runDorvamp(dir.path(), args);
  // A bad status is recorded against the calling test together with the command's message, but the
  // files are still returned, so the caller's own comparison runs too.
  EXPECT_EQ(o.status, 0) << o.err;
  return dir.files();
}

// A disk whose names the command does not write itself: lower case,
// Shift_JIS bytes (83 5C, whose second byte is '\'), a ':' that an
// extraction writes as '_', two names a pattern takes, and a name with a
// space, which the listing shows up to it.
Volume storedNames() {
  // Each file takes one sector. A track has five and the log counts sectors from 1, so sector 10
  // is shown as trk = 02 sec = 01 and sector 16 as trk = 03 sec = 02. Sector 15 stays free between
  // the last two files, and the Add cases rely on that gap.
  Volume v;
  v.addFile(0, "lower", "txt", 10, 10, 1);
  v.addFile(1, "\x83\x5C", "BIN", 20, 11, 2);
  v.addFile(2, "A:B", "TXT", 30, 12, 3);
  v.addFile(3, "GAME", "BAS", 40, 13, 4);
  v.addFile(4, "GAME2", "BAS", 50, 14, 5);
  v.addFile(5, "SP ACE", "", 60, 16, 6);
  return v;
}

// `out` is the whole of standard output, so a case also fails when an entry it does not expect is
// deleted along with the right one.
struct DeleteCase {
  const char* what;
  std::vector<std::string> args;  // before the image
  std::string operand;
  std::string out;
};

class Delete : public testing::TestWithParam<DeleteCase> {};

TEST_P(Delete, SelectsTheEntriesAsStoredThenAsPatterns) {
  const DeleteCase& c = GetParam();
  Sandbox box;
  fs::path image = box.put("image.d88", storedNames().disk().bytes());
  std::vector<std::string> args = c.args;
  // Inserted in front of the case's own options, which gives the order --delete, -u, image,
  // operand.
  args.insert(args.begin(), "--delete");
  args.push_back(image.string());
  args.push_back(c.operand);
  Outcome o = box.run(args);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// The name column is 14 bytes wide, counted in the stored form. "\x83\x5C.BIN" is 6 stored bytes
// and is followed by 8 spaces; with -u the same name prints as 7 bytes of UTF-8 and still gets 8.
// Counting the printed bytes would shift the rest of the line.
INSTANTIATE_TEST_SUITE_P(
    Names, Delete,
    testing::Values(
        DeleteCase{"lower case as stored", {}, "lower.txt",
                   "deleting .. lower.txt     trk = 02 sec = 01 size =    10\n"},
        DeleteCase{"upper case reaches a lower case entry", {}, "LOWER.TXT",
                   "deleting .. lower.txt     trk = 02 sec = 01 size =    10\n"},
        DeleteCase{"Shift_JIS bytes as stored", {}, "\x83\x5C.BIN",
                   "deleting .. \x83\x5C.BIN        trk = 02 sec = 02 size =    20\n"},
        DeleteCase{"the UTF-8 name with -u", {"-u"}, "\xE3\x82\xBD.BIN",
                   "deleting .. \xE3\x82\xBD.BIN        trk = 02 sec = 02 size =    20\n"},
        DeleteCase{"the name an extraction wrote for a colon", {}, "A_B.TXT",
                   "deleting .. A:B.TXT       trk = 02 sec = 03 size =    30\n"},
        DeleteCase{"a pattern takes every name it matches", {}, "g*",
                   "deleting .. GAME.BAS      trk = 02 sec = 04 size =    40\n"
                   "deleting .. GAME2.BAS     trk = 02 sec = 05 size =    50\n"},
        DeleteCase{"a name shown up to its space", {}, "SP",
                   "deleting .. SP            trk = 03 sec = 02 size =    60\n"},
        DeleteCase{"a pattern on the decoded name with -u", {"-u"}, "\xE3\x82\xBD.*",
                   "deleting .. \xE3\x82\xBD.BIN        trk = 02 sec = 02 size =    20\n"}),
    d88test::CaseName());

// What an extraction wrote, with or without -u, put back file by file
// under the name it was written as, replaces the entry it came from by its

// A disk's names fold only ASCII letters, and so does a pattern, in every
// locale: with -u, 'д.txt' is the name д.TXT alone, never Д.TXT beside it,
// though the locale's case folding takes the two for one letter.
TEST(Delete, APatternFoldsOnlyAsciiLetters) {
  // Both cases of each letter are on the disk, each in its own sector, so the log tells which one
  // went: sector 11, the small one, shows as sec = 02. If folding took the capital too, a second
  // line would appear and the comparison would fail.
  Volume v;
  v.addFile(0, "\x84\x44", "TXT", 10, 10, 1);  // Д
  v.addFile(1, "\x84\x74", "TXT", 20, 11, 2);  // д
  v.addFile(2, "\x82\x60", "TXT", 30, 12, 3);  // Ａ
  v.addFile(3, "\x82\x81", "TXT", 40, 13, 4);  // ａ
  v.addFile(4, "GAME", "BAS", 50, 14, 5);
  const std::string small = "deleting .. \xD0\xB4.TXT        trk = 02 sec = 02 size =    20\n";
  const std::string fullWidth = "deleting .. \xEF\xBD\x81.TXT        trk = 02 sec = 04 size =    40\n";
  const std::string game = "deleting .. GAME.BAS      trk = 02 sec = 05 size =    50\n";
  // "[f-h]AME.bas" needs a lower case range to take a stored G, and "\\game.BA[s]" needs an
  // escaped letter and a bracketed one to fold as well. The bracket with a two-byte UTF-8 letter
  // works only if it is read by characters, not by bytes.
  const struct {
    const char* operand;
    std::string out;
  } cases[] = {
      {"\xD0\xB4.txt", small},      // no such name: a pattern
      {"\xD0\xB4*", small},
      {"[\xD0\xB4x].TXT", small},
      {"\xEF\xBD\x81*", fullWidth},
      {"g*", game},
      {"[f-h]AME.bas", game},
      {"\\game.BA[s]", game},
  };
  // The two locales differ in what they count as a letter: C knows the ASCII ones, while C.UTF-8
  // also pairs the Cyrillic and full-width ones. The same output is expected under both.
  for (const char* locale : {"C", "C.UTF-8"}) {
    // Set in the test's own process for the command to inherit. The final 1 replaces a value
    // already there; with 0 the second round would keep the first round's locale.
    setenv("LC_ALL", locale, 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.operand);
      // Each run deletes an entry, so every operand gets a new image; on a shared one, the second
      // operand for the same name would find nothing.
      Sandbox box;
      fs::path image = box.put("image.d88", v.disk().bytes());
      Outcome o = box.run({"-u", "--delete", image.string(), c.operand});
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.status, 0);
    }
  }
  // Removed so that later tests in this process do not run the command in the last locale of the
  // loop.
  unsetenv("LC_ALL");
}
// own bytes: the image stays byte for byte.
TEST(PutBack, WhatAnExtractionWroteGoesBackUnderTheEntryItCameFrom) {
  for (bool utf8 : {false, true}) {
    Sandbox box;
    Bytes original = storedNames().disk().bytes();
    fs::path image = box.put("image.d88", original);
    // The extraction has a folder of its own, apart from the sandbox that holds the image, so
    // files() lists extracted files alone.
    d88test::ScratchDir dir;
    std::vector<std::string> args;
    if (utf8) args.push_back("-u");
    args.push_back(image.string());
    ASSERT_EQ(d88test::runDorvamp(dir.path(), args).status, 0);
    // Six entries must give six files. Without this stop, a name that was left out or that
    // overwrote another would just make the loop below shorter, and the test could still pass.
    ASSERT_EQ(dir.files().size(), 6u);
    // The image is not restored between rounds: each file goes into the result of the one before,
    // and the original bytes are expected after every step, not only at the end.
    for (const auto& [name, bytes] : dir.files()) {
      std::vector<std::string> put{"-r", image.string(), (dir.path() / name).string()};
      if (utf8) put.insert(put.begin(), "-u");
      Outcome o = box.run(put);
      EXPECT_EQ(o.err, "") << name;
      // The first 12 characters are the action. A written name that did not lead back to its
      // entry, such as A_B.TXT for the stored A:B.TXT, would be added as a new file and log
      // "adding" here.
      EXPECT_EQ(o.out.substr(0, 12), "replacing . ") << name;
      EXPECT_EQ(d88test::readFile(image), original) << name << (utf8 ? " with -u" : "");
    }
  }
}

struct AddCase {
  const char* what;
  std::vector<std::string> args;  // before the image
  std::string host;               // a file made in the sandbox; empty for none
  std::vector<std::string> operands;
  std::string out;
  std::string stored;  // the name the bytes can be extracted under
};

class Add : public testing::TestWithParam<AddCase> {};

TEST_P(Add, PutsTheFileUnderTheNameChosen) {
  const AddCase& c = GetParam();
  Sandbox box;
  fs::path image = box.put("image.d88", storedNames().disk().bytes());
  // 100 bytes is more than any file of storedNames() holds, so both the logged size and the
  // content tell the new data from the old.
  Bytes content = d88test::pattern(100, 9);
  // A file is made even for a case that names none, since every run gets it as standard input
  // below; it is then called "stdin".
  fs::path host = box.put(c.host.empty() ? "stdin" : c.host, content);
  std::vector<std::string> args = c.args;
  args.push_back(image.string());
  for (const std::string& operand : c.operands) {
    // An operand for standard input is passed as it stands. Others get the sandbox's path in
    // front, which leaves the end alone: "a=b=X.TXT" still has its last = before X.TXT.
    args.push_back(operand == "-" || operand.starts_with("-=") ? operand : (box.root() / operand).string());
  }
  d88test::RunOptions options;
  options.stdinPath = host.string();
  Outcome o = box.run(args, options);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // Extracted without -u, so `stored` is compared in stored bytes. Subscripting the map with a
  // name that is missing gives empty bytes, which differ from the 100 expected, so a wrong name
  // fails here instead of throwing.
  EXPECT_EQ(extracted(image)[c.stored], content);
}

// A new file is expected at trk = 03 sec = 01, which is sector 15, the gap storedNames() leaves;
// 100 bytes fit in it. The replaced lower.txt is expected at its old sector 10, though its size
// grows from 10 to 100.
INSTANTIATE_TEST_SUITE_P(
    Names, Add,
    testing::Values(
        AddCase{"FILE=NAME", {"-r"}, "notes-v2.txt", {"notes-v2.txt=NOTES.TXT"},
                "adding .... NOTES.TXT     trk = 03 sec = 01 size =   100\n", "NOTES.TXT"},
        AddCase{"a new name is upper-cased", {"-r"}, "notes-v2.txt", {"notes-v2.txt=notes.txt"},
                "adding .... NOTES.TXT     trk = 03 sec = 01 size =   100\n", "NOTES.TXT"},
        AddCase{"the last = splits", {"-r"}, "a=b", {"a=b=X.TXT"},
                "adding .... X.TXT         trk = 03 sec = 01 size =   100\n", "X.TXT"},
        AddCase{"an empty NAME keeps the file's own", {"-r"}, "a=b", {"a=b="},
                "adding .... A=B           trk = 03 sec = 01 size =   100\n", "A=B"},
        AddCase{"standard input under a name", {"-r", "--"}, "", {"-=IN.DAT"},
                "adding .... IN.DAT        trk = 03 sec = 01 size =   100\n", "IN.DAT"},
        AddCase{"a lower case entry is replaced under its own name", {"-r"}, "lower.txt", {"lower.txt"},
                "replacing . lower.txt     trk = 02 sec = 01 size =   100\n", "lower.txt"},
        AddCase{"Shift_JIS bytes without -u are taken as stored", {"-r"}, "\x83\x5B.BIN", {"\x83\x5B.BIN"},
                "adding .... \x83\x5B.BIN        trk = 03 sec = 01 size =   100\n", "\x83\x5B.BIN"}),
    d88test::CaseName());

// The image is given as a function, so it is built when the case runs and not while the suites are
// registered.
struct RefusalCase {
  const char* what;
  Bytes (*image)();
  std::vector<std::string> args;      // before the image
  std::vector<std::string> operands;  // sandbox files where one of that name is made
  std::string err;  // after "dorvamp: IMAGE: ", before "; nothing changed"; ROOT/ the sandbox
};

Bytes namesImage() { return storedNames().disk().bytes(); }

// Sectors 10-29: A at 12, B at 15-16, C at 20-22 and an empty Z; 14 free
// sectors, the longest run 7.
Volume fragmented() {
  // Sectors hold 1024 bytes, so 2000 bytes round up to two and 3000 to three. The free runs are
  // 10-11, 13-14, 17-19 and 23-29, that is 2 + 2 + 3 + 7 = 14. Z has no bytes, so its start at 25
  // takes no sector and does not split the last run.
  Volume v;
  v.addFile(0, "A", "", 1000, 12, 1);
  v.addFile(1, "B", "", 2000, 15, 2);
  v.addFile(2, "C", "", 3000, 20, 3);
  v.setEntry(3, "Z", "", 0, 25);
  return v;
}
// Six tracks of five sectors end the disk at sector 29, which holds the last free run to 7.
Bytes fragmentedImage() { return fragmented().disk(6).bytes(); }

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndLeavesTheImage) {
  const RefusalCase& c = GetParam();
  Sandbox box;
  Bytes before = c.image();
  fs::path image = box.put("image.d88", before);
  // 8000 bytes round up to 8 sectors: one more than the longest free run of fragmentedImage(), yet
  // within its 14 free sectors.
  box.put("LARGE", Bytes(8000, 1));
  box.put("eof.txt", bytesOf("one\x1atwo\n"));
  box.put("smile.txt", bytesOf("ok \xF0\x9F\x98\x80\n"));
  fs::create_directory(box.root() / "folder");
  // Nothing writes to the FIFO, so a plain blocking open for reading would hang the run; its kind
  // has to be found out without one.
  mkfifo((box.root() / "fifo").c_str(), 0600);
  std::vector<std::string> args = c.args;
  args.push_back(image.string());
  for (const std::string& operand : c.operands) {
    // Operands such as "k*" or "NEW" name no sandbox file and pass unchanged. Joining an absolute
    // path to the root gives that absolute path, so "/dev/null=NULL" is looked up as written, not
    // found, and passed on too.
    args.push_back(fs::exists(box.root() / operand) ? (box.root() / operand).string() : operand);
  }
  Outcome o = box.run(args);
  EXPECT_EQ(o.out, "");
  std::string err = c.err;
  // The sandbox's path is known only at run time, so the five characters "ROOT/" are swapped for
  // it here. Only the first occurrence is replaced; an expected text can hold one.
  if (size_t at = err.find("ROOT/"); at != std::string::npos) err.replace(at, 5, box.root().string() + "/");
  EXPECT_EQ(o.err, "dorvamp: " + image.string() + ": " + err + "; nothing changed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(d88test::readFile(image), before);
}

// The disk name has six characters of three bytes, 18 in UTF-8 and over the limit of 16, but 12 in
// Shift_JIS, hence the hint at -u. Byte positions count from 0: in "one\x1atwo" the bytes 0 to 2
// are "one" and 0x1A is byte 3.
INSTANTIATE_TEST_SUITE_P(
    Edits, Refusal,
    testing::Values(
        RefusalCase{"standard input without a name", namesImage, {"-r"}, {"-"},
                    "-: standard input needs a name on the disk: give it as -=NAME"},
        RefusalCase{"a FIFO", namesImage, {"-r"}, {"fifo"},
                    "ROOT/fifo: a FIFO; only regular files can be added"},
        RefusalCase{"a folder", namesImage, {"-r"}, {"folder"},
                    "ROOT/folder: a folder; only regular files can be added"},
        RefusalCase{"a device", namesImage, {"-r"}, {"/dev/null=NULL"},
                    "/dev/null: a device; only regular files can be added"},
        RefusalCase{"a pattern that matches nothing", namesImage, {"--delete"}, {"k*"},
                    "disk 0: \"k*\": not on the disk"},
        RefusalCase{"a name's bytes shown as warnings show them", namesImage, {"--delete"}, {"\x83\x5B.BIN"},
                    "disk 0: \"\\x83[.BIN\": not on the disk"},
        RefusalCase{"a rename without NEW", namesImage, {"--rename"}, {"GAME.BAS"},
                    "--rename takes OLD NEW in pairs; \"GAME.BAS\" has no NEW after it"},
        RefusalCase{"a rename of a pattern of two files", namesImage, {"--rename"}, {"G*", "NEW"},
                    "disk 0: \"G*\": selects 2 files; a rename takes one"},
        RefusalCase{"a rename to a name the disk holds", namesImage, {"--rename"}, {"GAME.BAS", "game2.bas"},
                    "disk 0: \"GAME2.BAS\": exists on the disk; a rename replaces no file"},
        RefusalCase{"a rename of a missing name", namesImage, {"--rename"}, {"NOPE", "NEW"},
                    "disk 0: \"NOPE\": not on the disk"},
        RefusalCase{"a UTF-8 disk name over 16 bytes without -u", namesImage, {"--label=\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"}, {},
                    "\"\\xe3\\x83\\x86\\xe3\\x82\\xb9\\xe3\\x83\\x88\\xe3\\x83\\x86\\xe3\\x82\\xb9\\xe3\\x83\\x88\": not a disk name: more than the 16 bytes a disk header holds (with -u, in Shift_JIS)"},
        RefusalCase{"--compact takes no operand", namesImage, {"--compact"}, {"GAME.BAS"},
                    "--compact takes no FILE or NAME, and \"GAME.BAS\" was given"},
        RefusalCase{"a text that holds 0x1A", namesImage, {"-r", "-a"}, {"eof.txt"},
                    "ROOT/eof.txt: byte 3 is 0x1A, which would end the text on the disk; add it without -a"},
        RefusalCase{"a text character with no Shift_JIS form", namesImage, {"-r", "-a", "-u"}, {"smile.txt"},
                    "ROOT/smile.txt: the character at byte 3 has no exact form in Shift_JIS"},
        RefusalCase{"no run but room enough names compaction", fragmentedImage, {"-r"}, {"LARGE"},
                    "disk 0: \"LARGE\": no room: it needs 8 sectors in a row, the largest free run is 7; the 14 "
                    "free sectors would hold it: --compact makes them one run"}),
    d88test::CaseName());

TEST(Rename, ChangesOnlyTheEntrysNameFields) {
  Sandbox box;
  Bytes before = namesImage();
  fs::path image = box.put("image.d88", before);
  // Two pairs in one run: a stored name and a pattern that matches GAME2.BAS alone. Were "G*"
  // used, GAME.BAS would match as well and the rename would be refused.
  Outcome o = box.run({"--rename", image.string(), "lower.txt", "Upper.TXT", "G*2.BAS", "G2.BAS"});
  EXPECT_EQ(o.out,
            "renaming .. lower.txt     to UPPER.TXT\n"
            "renaming .. GAME2.BAS     to G2.BAS\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  Bytes after = d88test::readFile(image);
  for (size_t i = 0; i < after.size(); ++i) {
    bool inName = false;
    // Slots 0 and 4 hold lower.txt and GAME2.BAS. Entries are 16 bytes apart from the start of
    // sector 5, and the first 11 bytes are the name's 8 and the extension's 3; slot 4 may thus
    // change at offsets 64 to 74.
    for (int slot : {0, 4}) {
      size_t at = Volume::dataAt(5) + 16 * static_cast<size_t>(slot);
      inName = inName || (i >= at && i < at + 11);
    }
    if (!inName) {
      // An assertion that ends the test, so a shifted image reports its first stray byte and not
      // thousands.
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  Files files = extracted(image);
  Files old = extracted(box.put("old.d88", before));
  EXPECT_EQ(files["UPPER.TXT"], old["lower.txt"]);
  EXPECT_EQ(files["G2.BAS"], old["GAME2.BAS"]);
}

TEST(DiskHeader, NameAndWriteProtectionAreSetInTheHeaderAlone) {
  Sandbox box;
  Bytes before = namesImage();
  fs::path image = box.put("image.d88", before);
  // テスト, stored as Shift_JIS 83 65 83 58 83 67.
  Outcome o = box.run({"-u", "--label=\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", image.string()});
  EXPECT_EQ(o.out, "naming .... disk 0 \"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\"\n");
  EXPECT_EQ(o.status, 0);
  Bytes after = d88test::readFile(image);
  // The name field is 16 bytes and a closing zero. The six bytes of this name are followed by 11
  // zeros, so leftovers of a longer name would show.
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 17),
            bytesOf(std::string("\x83\x65\x83\x58\x83\x67", 6) + std::string(11, '\0')));
  EXPECT_EQ(Bytes(after.begin() + 17, after.end()), Bytes(before.begin() + 17, before.end()));

  o = box.run({"--protect", image.string()});
  EXPECT_EQ(o.out, "protecting  disk 0\n");
  EXPECT_EQ(d88test::readFile(image)[d88test::kWriteProtectAt], 0x10);
  // A protected disk refuses edits but the one that clears its protection.
  o = box.run({"--label=X", image.string()});
  // The refusal is checked by its status here; the listing at the end shows that "X" did not get
  // into the header either.
  EXPECT_EQ(o.status, 1);
  o = box.run({"--unprotect", image.string()});
  EXPECT_EQ(o.out, "unprotecting  disk 0\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(d88test::readFile(image)[d88test::kWriteProtectAt], 0);
  // -c names its disk the same way.
  fs::path made = box.root() / "made.d88";
  EXPECT_EQ(box.run({"-c", "-u", "--disk-name=\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", made.string()}).status, 0);
  Bytes header = d88test::readFile(made);
  // The length 7 is given because the expected bytes include the zero that ends the name.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 7),
            bytesOf(std::string("\x83\x65\x83\x58\x83\x67\0", 7)));
  // Listed without -u, so the name comes out in its stored bytes.
  EXPECT_TRUE(box.run({"-l", image.string()}).out.starts_with("disk 0 \"\x83\x65\x83\x58\x83\x67\" 2D  free 804 sectors"));
}

// New places overlap old ones: B goes to sectors 11-12 and A came from 12, C goes to 13-15 and B
// ended at 16. Data must be moved in this order, or read before it is overwritten. Z has no
// sectors and so no line.
constexpr char kCompactLog[] =
    "moving .... A             trk = 02 sec = 01 size =  1000  from trk = 02 sec = 03\n"
    "moving .... B             trk = 02 sec = 02 size =  2000  from trk = 03 sec = 01\n"
    "moving .... C             trk = 02 sec = 04 size =  3000  from trk = 04 sec = 01\n"
    "compacted . disk 0: free 14 sectors, largest run 14\n";

TEST(Compact, MakesTheFreeSectorsOneRunAndKeepsEveryFilesBytes) {
  Sandbox box;
  Bytes before = fragmentedImage();
  fs::path image = box.put("image.d88", before);
  Files files = extracted(image);

  Outcome dry = box.run({"--compact", "--dry-run", image.string()});
  EXPECT_EQ(dry.out, std::string(kCompactLog) + "dry run: nothing written\n");
  // The dry run logs the same moves as the real one, so only the image's bytes show that nothing
  // was written.
  EXPECT_EQ(d88test::readFile(image), before);

  Outcome o = box.run({"--compact", image.string()});
  EXPECT_EQ(o.out, kCompactLog);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // Whole maps are compared: names, number of files and contents, including the empty Z.
  EXPECT_EQ(extracted(image), files);
  Outcome list = box.run({"-l", image.string()});
  // Z keeps its start, sector 25, as trk = 05 sec = 01. The free bytes are 14 sectors of 1024,
  // which makes 14336.
  EXPECT_EQ(list.out,
            "disk 0 \"\" 2D  free 14 sectors, largest run 14  4 files, 6000 bytes, 14336 bytes free\n"
            "  slot  name          trk  sec   size   read\n"
            "     0  A              02   01   1000   1000\n"
            "     1  B              02   02   2000   2000\n"
            "     2  C              02   04   3000   3000\n"
            "     3  Z              05   01      0      0\n");
  // Once more there is nothing to move; and the file refused before fits.
  EXPECT_EQ(box.run({"--compact", image.string()}).out, "compacted . disk 0: free 14 sectors, largest run 14\n");
  // The three files now fill sectors 10-15, so the 8 sectors needed start at 16, shown as trk = 03
  // sec = 02.
  fs::path large = box.put("LARGE", Bytes(8000, 7));
  EXPECT_EQ(box.run({"-r", image.string(), large.string()}).out,
            "adding .... LARGE         trk = 03 sec = 02 size =  8000\n");
}

struct TextCase {
  const char* what;
  std::vector<std::string> args;  // -u or nothing
  std::string host;               // the file on the host
  std::string disk;               // its bytes on the disk
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, GoesInConvertedAndComesBackAsItWas) {
  const TextCase& c = GetParam();
  Sandbox box;
  fs::path image = box.put("image.d88", Volume().disk(6).bytes());
  fs::path host = box.put("NOTE.TXT", bytesOf(c.host));
  std::vector<std::string> in = c.args;
  for (const char* word : {"-r", "-a"}) in.push_back(word);
  in.push_back(image.string());
  in.push_back(host.string());
  Outcome o = box.run(in);
  ASSERT_EQ(o.status, 0) << o.err;
  // Printed without -a, the file comes out as stored, which exposes the added CRs and the closing
  // 0x1A that the text mode below takes away again.
  EXPECT_EQ(box.run({"-p", image.string()}).out, c.disk);

  std::vector<std::string> out = c.args;
  for (const char* word : {"-p", "-a"}) out.push_back(word);
  out.push_back(image.string());
  EXPECT_EQ(box.run(out).out, c.host);
  // Extracted in text mode, the file is the host's again.
  std::vector<std::string> cut = c.args;
  cut.push_back("-a");
  EXPECT_EQ(extracted(image, cut)["NOTE.TXT"], bytesOf(c.host));
}

// Each LF gains a CR, even after a CR: "one\r\n" is stored as "one\r\r\n". On the way out one CR
// before the LF is dropped, which gives "one\r\n" back. If a CR LF were stored unchanged, it would
// return as a bare LF.
INSTANTIATE_TEST_SUITE_P(
    Endings, Text,
    testing::Values(TextCase{"LF", {}, "one\ntwo\n", "one\r\ntwo\r\n\x1a"},
                    TextCase{"no final line end", {}, "one\ntwo", "one\r\ntwo\x1a"},
                    TextCase{"CR LF stays apart from the LF", {}, "one\r\ntwo\n", "one\r\r\ntwo\r\n\x1a"},
                    TextCase{"a lone CR passes", {}, "one\rtwo\n", "one\rtwo\r\n\x1a"},
                    TextCase{"empty lines", {}, "\n\n\n", "\r\n\r\n\r\n\x1a"},
                    TextCase{"an empty file", {}, "", "\x1a"},
                    TextCase{"bytes above 0x7F pass without -u", {}, "\x83\x65\n", "\x83\x65\r\n\x1a"},
                    TextCase{"UTF-8 as Shift_JIS with -u", {"-u"}, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \\~\n",
                             "\x83\x65\x83\x58\x83\x67 \\~\r\n\x1a"}),
    d88test::CaseName());

TEST(Text, OnTheWayOutStopsAtTheFirst0x1AAndLeavesBytesWithoutIt) {
  Volume v;
  // The entry is first made empty, then its sector is written by hand and the entry set to the
  // real length, since addFile makes up its own content.
  v.addFile(0, "T", "TXT", 0, 10, 0);
  std::string disk = "a\r\nb\x1a junk after the end\r\n";
  v.write(10, bytesOf(disk));
  v.setEntry(0, "T", "TXT", static_cast<uint16_t>(disk.size()), 10);
  Sandbox box;
  fs::path image = box.put("image.d88", v.disk(4).bytes());
  // The 0x1A and all that follows is dropped, and no line end is added after the "b". The plain
  // print and the extraction below keep every byte.
  EXPECT_EQ(box.run({"-p", "-a", image.string()}).out, "a\nb");
  EXPECT_EQ(box.run({"-p", image.string()}).out, disk);
  EXPECT_EQ(extracted(image)["T.TXT"], bytesOf(disk));
}

TEST(Text, ACharacterThatCodePage932DoesNotDecodeComesOutWithItsLineEndsConvertedAndAWarning) {
  Volume v;
  // 0x85 0x40 has the form of a two-byte character, but no character.
  std::string disk = "ok\r\n\x85\x40\r\n\x1a";
  v.write(10, bytesOf(disk));
  v.setEntry(0, "T", "TXT", static_cast<uint16_t>(disk.size()), 10);
  Sandbox box;
  fs::path image = box.put("image.d88", v.disk(4).bytes());
  Outcome o = box.run({"-p", "-a", "-u", image.string()});
  // The failed character stops the conversion to UTF-8, but the CRs and the closing 0x1A still go.
  // Its position, byte 4, counts the stored "ok\r\n" before it.
  EXPECT_EQ(o.out, "ok\n\x85\x40\n");
  EXPECT_EQ(o.err, "dorvamp: " + image.string() +
                       ": disk 0: \"T.TXT\": byte 4 is no Shift_JIS character; the file was written with its line "
                       "ends converted and its bytes as stored\n" +
                       "dorvamp: " + image.string() +
                       ": 1 file written whole, 0 cut short, 0 not written; 0 disks not read whole\n");
  // The file counts as written whole, yet the warning alone makes the status 2.
  EXPECT_EQ(o.status, 2);
}

}  // namespace
