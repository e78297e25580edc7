// The dorvamp binary on names that would reach outside the current
// directory or cannot name a file, and on output that cannot be written.
// Each run extracts into out/ inside a scratch folder (sandbox.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"
#include "test_names.h"

namespace {

using namespace d88test::names;

using d88test::warning;

// A later entry, to show that the walk goes on past a hostile one.
constexpr const char* kAfterPlace = "trk = 01 sec = 04";

// The log and the file name are expected apart: `built` keeps the separators as the disk has them,
// `file` is what the folder may hold.
struct RenamedCase {
  const char* what;
  std::string name;       // the 8-byte field as stored, before padding
  std::string extension;  // the 3-byte field as stored, before padding
  std::string built;      // as the log line shows it
  std::string file;       // the file made in out/
};

class Renamed : public testing::TestWithParam<RenamedCase> {};

TEST_P(Renamed, SeparatorsBecomeUnderscoresInTheFileNameOnly) {
  const RenamedCase& c = GetParam();
  Volume v;
  // addFile returns the bytes it stored, which are compared below with the extracted file.
  Bytes content = v.addFile(0, c.name, c.extension, 10, 7, 1);
  Bytes after = v.addFile(1, "AFTER", "TXT", 20, 8, 2);
  Bytes image = v.disk(2).bytes();
  Sandbox box;
  // The argument is the full path of the image, while the names under test are resolved from out/,
  // the folder the command runs in.
  Outcome o = box.run(box.put("image.d88", image).string());
  EXPECT_EQ(o.out, logLine(c.built, "trk = 01 sec = 03", 10) + logLine("AFTER.TXT", kAfterPlace, 20));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // The tree covers the whole scratch folder, not just out/. A "../X" followed literally would
  // show up beside the image, and a changed image would show as well.
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)},
                              {"out", "<dir>"},
                              {"out/" + c.file, str(content)},
                              {"out/AFTER.TXT", str(after)}}));
}

// The field and its extension are joined by a dot before separators are replaced: ".." and "/"
// make ".../", which becomes "..._". In "AB\x83.\x5c" the dot stands between the lead byte and the
// backslash, so they form no character and the backslash is replaced. In "\x95\x5c\x5c" the first
// backslash belongs to the character and only the second becomes "_".
INSTANTIATE_TEST_SUITE_P(
    Names, Renamed,
    testing::Values(RenamedCase{"a slash", "A/B", "C", "A/B.C", "A_B.C"},
                    RenamedCase{"a backslash", "A\\B", "", "A\\B", "A_B"},
                    RenamedCase{"colons in name and extension", "C:", "X:Y", "C:.X:Y", "C_.X_Y"},
                    RenamedCase{"a slash alone", "/", "", "/", "_"},
                    RenamedCase{"an absolute path", "/TMP/X", "", "/TMP/X", "_TMP_X"},
                    RenamedCase{"the parent folder", "../X", "", "../X", ".._X"},
                    RenamedCase{"the parent folder by backslashes", "..\\..\\X", "", "..\\..\\X", ".._.._X"},
                    RenamedCase{"a slash in the extension after dots", "..", "/", ".../", "..._"},
                    RenamedCase{"a drive", "C:\\X", "", "C:\\X", "C__X"},
                    // A backslash that is the trail byte of a two-byte character is
                    // part of it; one after a whole character is a separator.
                    RenamedCase{"a backslash trail byte in the name", "\x83\x5c\x83\x74\x83\x67", "BAS",
                                "\x83\x5c\x83\x74\x83\x67.BAS", "\x83\x5c\x83\x74\x83\x67.BAS"},
                    RenamedCase{"a backslash trail byte in the extension", "A", "\x95\x5c", "A.\x95\x5c",
                                "A.\x95\x5c"},
                    RenamedCase{"a backslash after a whole character", "\x95\x5c\x5c", "", "\x95\x5c\x5c",
                                "\x95\x5c_"},
                    RenamedCase{"a lead byte at the end of the name", "AB\x83", "\x5c", "AB\x83.\x5c",
                                "AB\x83._"}),
    d88test::CaseName());

// There is no expected file name here, since these names are left without a file; `built` is what
// both the log line and the warning show.
struct ReservedCase {
  const char* what;
  std::string name;
  std::string extension;
  std::string built;
};

class Reserved : public testing::TestWithParam<ReservedCase> {};

TEST_P(Reserved, NamesNoFileAndWarns) {
  const ReservedCase& c = GetParam();
  Volume v;
  v.addFile(0, c.name, c.extension, 10, 7, 1);
  Bytes after = v.addFile(1, "AFTER", "TXT", 20, 8, 2);
  Bytes image = v.disk(2).bytes();
  Sandbox box;
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path);
  // The entry is still logged with its place and size although no file is made, so the log alone
  // does not tell what was written; the warning does.
  EXPECT_EQ(o.out, logLine(c.built, "trk = 01 sec = 03", 10) + logLine("AFTER.TXT", kAfterPlace, 20));
  EXPECT_EQ(o.err, warning(path, 0, c.built, "this name cannot be given to a file; not written") +
                       warning(path, "1 file written whole, 0 cut short, 1 not written; 0 disks not read whole"));
  // One entry that could not be written is enough for status 2, even though the walk finished and
  // the other file is whole.
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", str(image)}, {"out", "<dir>"}, {"out/AFTER.TXT", str(after)}}));
}

// The cut at a zero byte or a space takes the extension with it: ".\0AB" with "BAS" is built as
// ".", not as "..BAS". The lengths are passed to std::string because a plain literal would end at
// its zero byte and lose the part behind it.
INSTANTIATE_TEST_SUITE_P(
    Names, Reserved,
    testing::Values(ReservedCase{"one dot", ".", "", "."},
                    ReservedCase{"two dots", "..", "", ".."},
                    ReservedCase{"a dot cut by a zero byte", std::string(".\0AB", 4), "BAS", "."},
                    ReservedCase{"two dots cut by a zero byte", std::string("..\0A", 4), "TXT", ".."},
                    ReservedCase{"two dots before a space", ".. X", "", ".."}),
    d88test::CaseName());

// `size` has 16 bits, like the size an entry is given in these images.
struct SizeLimitCase {
  const char* what;
  uint16_t size;
  bool fits;  // else no file is left, and a warning says so
};

class FileSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(FileSizeLimit, ANewFileCutByTheLimitIsRemovedAndTheWalkGoesOn) {
  const SizeLimitCase& c = GetParam();
  Volume v;
  // 3000 bytes take sectors 10 to 12, so the next file can start at 13 in every case, which the
  // log shows as trk = 02 sec = 04.
  Bytes big = v.addFile(0, "BIG", "DAT", c.size, 10, 1);  // from track 2, R 1
  Bytes small = v.addFile(1, "SMALL", "DAT", 100, 13, 2);
  Bytes image = v.disk(3).bytes();
  Sandbox box;
  RunOptions options;
  // The image itself is larger than this, but it is put in place by the test before the command
  // runs; the limit is meant for the files the command writes.
  options.fileSizeLimit = 2048;
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.out, logLine("BIG.DAT", "trk = 02 sec = 01", c.size) + logLine("SMALL.DAT", "trk = 02 sec = 04", 100));
  // A write past the limit fails with EFBIG. The text is taken from strerror, so the expected
  // message follows the platform's wording.
  EXPECT_EQ(
      o.err,
      c.fits ? ""
             : warning(path, 0, "BIG.DAT",
                       std::string("cannot be written: ") + std::strerror(EFBIG) + "; the part written was removed") +
                   warning(path, "1 file written whole, 0 cut short, 1 not written; 0 disks not read whole"));
  EXPECT_EQ(o.status, c.fits ? 0 : 2);
  Tree want{{"image.d88", str(image)}, {"out", "<dir>"}, {"out/SMALL.DAT", str(small)}};
  // BIG.DAT is expected only when it fits. For 2049 bytes the first 2048 can be written before the
  // error, and that part must be gone too.
  if (c.fits) want["out/BIG.DAT"] = str(big);
  EXPECT_EQ(box.tree(), want);
}

// 2048 and 2049 sit on the two sides of the limit, so a comparison that is off by one fails in one
// of them.
INSTANTIATE_TEST_SUITE_P(Output, FileSizeLimit,
                         testing::Values(SizeLimitCase{"larger than the limit", 3000, false},
                                         SizeLimitCase{"one byte over the limit", 2049, false},
                                         SizeLimitCase{"exactly the limit", 2048, true}),
                         d88test::CaseName());

// The same single warning is expected for both counts, however many log lines fail.
struct FullCase {
  const char* what;
  int files;
};

class FullStandardOutput : public testing::TestWithParam<FullCase> {};

// stdio buffers the log; a short one fails only at the final flush, a long
// one already while the walk writes it.
TEST_P(FullStandardOutput, WarnsOnceAndStillWritesEveryFile) {
  const FullCase& c = GetParam();
  Volume v;
  Tree want;
  for (int i = 0; i < c.files; ++i) {
    // Starting at 1000 keeps the names at five characters, F1000 to F1127 for 128 files, so each
    // fits the 8-byte field and is distinct.
    std::string name = "F" + std::to_string(1000 + i);
    // The shared sector lets 128 files fit on a disk of two tracks, that is ten sectors; each has
    // the same 10 bytes.
    want["out/" + name] = str(v.addFile(i, name, "", 10, 7, 1));  // all from one sector
  }
  Bytes image = v.disk(2).bytes();
  want["image.d88"] = str(image);
  want["out"] = "<dir>";
  Sandbox box;
  RunOptions options;
  // Every write to /dev/full fails with ENOSPC, while the files in out/ go to the ordinary disk
  // and are not affected.
  options.stdoutPath = "/dev/full";
  std::string path = box.put("image.d88", image).string();
  Outcome o = box.run(path, options);
  EXPECT_EQ(o.err, warning(path, "the list of extracted files could not be written to standard output") +
                       warning(path, std::to_string(c.files) +
                                         " files written whole, 0 cut short, 0 not written; 0 disks not read whole"));
  // The lost log counts for the status even though all files were written whole.
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(box.tree(), want);
}

INSTANTIATE_TEST_SUITE_P(Output, FullStandardOutput,
                         testing::Values(FullCase{"a short log", 3}, FullCase{"a log longer than the buffer", 128}),
                         d88test::CaseName());

struct ImageNameCase {
  const char* what;
  // Puts the image where the case says, beside or inside out/, and returns
  // the argument that names it.
  std::string (*place)(const Sandbox& box, const Bytes& image);
  // Decides the whole expectation: a warning, status 2 and GAME.BAS left alone, or a normal
  // extraction of both entries.
  bool same;  // out/GAME.BAS is the image file itself
};

class ImageItself : public testing::TestWithParam<ImageNameCase> {};

TEST_P(ImageItself, IsNeverOverwritten) {
  const ImageNameCase& c = GetParam();
  Volume v;
  Bytes game = v.addFile(0, "GAME", "BAS", 10, 7, 1);
  Bytes after = v.addFile(1, "AFTER", "TXT", 20, 8, 2);
  Bytes image = v.disk(2).bytes();
  Sandbox box;
  std::string argument = c.place(box, image);
  // Taken after the image is placed, so any link the case makes is already in it, whatever form
  // the tree gives to links.
  Tree before = box.tree();
  Outcome o = box.run(argument);
  EXPECT_EQ(o.out, logLine("GAME.BAS", "trk = 01 sec = 03", 10) + logLine("AFTER.TXT", kAfterPlace, 20));
  // The warning names the image as it was given on the command line, "./GAME.BAS" for instance,
  // not in a resolved form.
  EXPECT_EQ(o.err,
            c.same ? warning(argument, 0, "GAME.BAS", "this is the image being read; not overwritten") +
                         warning(argument, "1 file written whole, 0 cut short, 1 not written; 0 disks not read whole")
                   : "");
  EXPECT_EQ(o.status, c.same ? 2 : 0);
  // The starting tree must come back unchanged but for the files added here, so the image's own
  // bytes are checked along with the extracted ones.
  Tree want = before;
  if (!c.same) want["out/GAME.BAS"] = str(game);
  want["out/AFTER.TXT"] = str(after);
  EXPECT_EQ(box.tree(), want);
}

// The argument and the path to be written differ in spelling in most of these cases, so comparing
// the strings would miss them; what counts is whether both lead to the same file.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageItself,
    testing::Values(
        ImageNameCase{"named as in the current directory",
                      [](const Sandbox& box, const Bytes& image) {
                        box.put("out/GAME.BAS", image);
                        return std::string("GAME.BAS");
                      },
                      true},
        ImageNameCase{"named with a leading dot",
                      [](const Sandbox& box, const Bytes& image) {
                        box.put("out/GAME.BAS", image);
                        return std::string("./GAME.BAS");
                      },
                      true},
        ImageNameCase{"named through the parent folder",
                      [](const Sandbox& box, const Bytes& image) {
                        box.put("out/GAME.BAS", image);
                        return std::string("../out/GAME.BAS");
                      },
                      true},
        ImageNameCase{"named by its absolute path",
                      [](const Sandbox& box, const Bytes& image) { return box.put("out/GAME.BAS", image).string(); },
                      true},
        ImageNameCase{"a hard link to it",
                      [](const Sandbox& box, const Bytes& image) {
                        fs::path path = box.put("image.d88", image);
                        // Two directory entries for one file: neither path leads to the other, so
                        // even resolved paths differ, and only the identity of the file gives it
                        // away.
                        fs::create_hard_link(path, box.out() / "GAME.BAS");
                        return path.string();
                      },
                      true},
        ImageNameCase{"a symbolic link to it",
                      [](const Sandbox& box, const Bytes& image) {
                        fs::path path = box.put("image.d88", image);
                        // The link's target is relative to out/, where the link lies. Opening
                        // out/GAME.BAS for writing would follow it and truncate the image.
                        fs::create_symlink("../image.d88", box.out() / "GAME.BAS");
                        return path.string();
                      },
                      true},
        ImageNameCase{"an image of that name in another folder",
                      [](const Sandbox& box, const Bytes& image) {
                        // The counterpart: the same last name, but a different file. A check on
                        // names alone would refuse to write out/GAME.BAS, which is expected to be
                        // extracted here.
                        box.put("GAME.BAS", image);
                        return std::string("../GAME.BAS");
                      },
                      false}),
    d88test::CaseName());

}  // namespace
