// What the command line means and what the command says when it cannot do
// what it was asked, on the built binary: which option goes with which
// mode, the usage and open-failure texts, ambiguous and habitual options,
// the cause of a failed edit, the names an edit is given, and the README's
// transcripts replayed on the images they name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// These tests run the built dorvamp binary in throwaway folders and compare its standard error,
// status, output and the files it leaves with exact expected text. The cases are mostly tables of
// arguments and expected messages fed to parameterized tests, with small helpers composing the
// messages so that a wording is written once. SampleBox supplies a fresh image for each test, and
// ScopedEnv pins the locale where the encoding of a message depends on it. The last part reads
// README.md itself, replays its console blocks through bash and rebuilds each block from the real
// output for comparison.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "The file cannot be opened." as it stands in Shift_JIS, and in UTF-8.
const std::string kCannotOpen =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";
// Compared byte for byte with what the command writes, so this source file has to stay saved as
// UTF-8. The full stop and newline are ASCII in both forms.
const std::string kCannotOpenUtf8 = "ファイルをオープンできません.\n";

// Expected whole on standard error when no image is named, whether there is no argument at all or
// only a mode such as -l or -c.
const std::string kUsage =
    "Usage: dorvamp [d88file]\n"
    "Reading: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
    "Editing: dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
    "Mounting: dorvamp --mount [OPTION]... IMAGE DIR\n"
    "Try 'dorvamp --help' for more information.\n";

// The shipped sample: disk 0 holds HELLO.BAS, README and LONG.BAS, disk 1
// DISK2.TXT and EMPTY.DAT.
Bytes sample() { return d88test::readFile(DORVAMP_SAMPLE); }

// A sandbox whose out/, where the command runs, holds the sample as
// sample.d88 and a file to add, notes.txt.
struct SampleBox {
  d88test::Sandbox box;
  SampleBox() {
    // put takes paths from the sandbox root while the command resolves its arguments from out/, so
    // this file is plain sample.d88 in a case's arguments.
    box.put("out/sample.d88", sample());
    box.put("out/notes.txt", text("notes\n"));
  }
  // Const, so that expectUsageError can take the box by const reference; the files inside it may
  // still change when the command runs.
  Outcome run(const std::vector<std::string>& args, const d88test::RunOptions& options = {}) const {
    return box.run(args, options);
  }
};

// The environment variable set for the runs of one test and restored after.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
  // string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv, because the pointer getenv returns may
    // not survive a change to the environment.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  // Runs on scope exit, also when a failed ASSERT returns early from the test, so the locale does
  // not leak into the next test of the process.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was not set is removed again, since leaving it set to an empty string
      // would be a different environment.
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time when it was destroyed, perhaps over a value
  // set in between.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // Empty when the variable was not set before, which is distinct from set to an empty string.
  std::optional<std::string> old_;
};

// A usage error: the message, status 1, nothing on standard output and
// nothing changed in the sandbox.
struct UsageCase {
  // A label for the case; it is not passed to the command.
  const char* what;
  std::vector<std::string> args;
  // The whole of standard error, compared for equality, so an extra line fails the case as much as
  // a missing one.
  std::string err;
};

// Shared by UsageErrors and Messages. Comparing the tree before and after catches a command that
// reports the error but has already created, changed or removed a file.
void expectUsageError(const SampleBox& s, const UsageCase& c) {
  // Taken after the caller's setup, so folders or files that a test adds must be in place before
  // this function is called.
  d88test::Tree before = s.box.tree();
  Outcome o = s.run(c.args);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.box.tree(), before);
}

// For example, "-q", "an extraction, -t and every edit" and "-l" give "dorvamp: -q goes with an
// extraction, -t and every edit, not with -l; try 'dorvamp --help'" and a newline.
std::string notWith(const std::string& option, const std::string& modes, const std::string& given) {
  return "dorvamp: " + option + " goes with " + modes + ", not with " + given + "; try 'dorvamp --help'\n";
}

const char* const kEditing = "every edit";
// Differs from kEditing in that the mount takes the option too: --force is expected with this
// text, --dry-run with the narrower one, and a dry run of a mount is itself a refused case.
const char* const kEditsAndMount = "--mount and every edit";

// Instantiated twice below, for options outside their modes and for options of other tools; the
// instantiation prefixes must differ to keep the test names apart.
class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ReadAndWriteNothing) {
  // Each case gets a box of its own, so a case that did write something could not disturb the ones
  // after it.
  SampleBox s;
  expectUsageError(s, GetParam());
}

// An option outside its modes: the modes it goes with, and the one given.
INSTANTIATE_TEST_SUITE_P(
    OptionOutsideItsModes, UsageErrors,
    testing::Values(
        UsageCase{"dry run of an extraction", {"--dry-run", "sample.d88"}, notWith("--dry-run", kEditing, "an extraction")},
        UsageCase{"output of an extraction", {"-o", "out.d88", "sample.d88", "README"},
                  notWith("-o", "--mount and every edit but -c", "an extraction")},
        UsageCase{"output of a creation", {"-c", "-o", "out.d88", "new.d88", "notes.txt"},
                  notWith("-o", "--mount and every edit but -c", "-c")},
        UsageCase{"disk name of an append", {"--disk-name=X", "-r", "--disk=0", "sample.d88", "notes.txt"},
                  notWith("--disk-name", "-c", "-r")},
        UsageCase{"force of a listing", {"--force", "-l", "sample.d88"}, notWith("--force", kEditsAndMount, "-l")},
        UsageCase{"media of a listing", {"--media=2DD", "-l", "sample.d88"}, notWith("--media", "-c", "-l")},
        UsageCase{"fill of a test", {"--fill=0", "-t", "sample.d88"}, notWith("--fill", "-c", "-t")},
        UsageCase{"quiet listing", {"-q", "-l", "sample.d88"},
                  notWith("-q", "an extraction, -t and every edit", "-l")},
        UsageCase{"quiet in a cluster", {"-lq", "sample.d88"},
                  notWith("-q", "an extraction, -t and every edit", "-l")},
        UsageCase{"quiet JSON", {"--json", "--quiet", "sample.d88"},
                  notWith("--quiet", "an extraction, -t and every edit", "--json")},
        UsageCase{"folder of a pipe", {"-p", "-d", "x", "sample.d88"}, notWith("-d", "an extraction", "-p")},
        UsageCase{"disk folders of a test", {"-t", "-D", "sample.d88"}, notWith("-D", "an extraction", "-t")},
        UsageCase{"no clobber of a deletion", {"--delete", "-n", "--disk=0", "sample.d88", "README"},
                  notWith("-n", "an extraction and -r", "--delete")},
        UsageCase{"unlink first of an append", {"-r", "-U", "--disk=0", "sample.d88", "notes.txt"},
                  notWith("-U", "an extraction", "-r")},
        UsageCase{"jobs of a map", {"--map", "--jobs=2", "sample.d88"}, notWith("--jobs", "an extraction", "--map")},
        UsageCase{"disk of a creation", {"-c", "--disk=0", "new.d88", "notes.txt"},
                  notWith("--disk", "every reading mode, --mount and every edit but -c", "-c")},
        UsageCase{"a shortened option named in full", {"--dry", "sample.d88"},
                  notWith("--dry-run", kEditing, "an extraction")},
        UsageCase{"the first of two", {"-l", "--force", "--media=2D", "sample.d88"},
                  notWith("--force", kEditsAndMount, "-l")},
        UsageCase{"foreground of a listing", {"-l", "--foreground", "sample.d88"},
                  notWith("--foreground", "--mount", "-l")},
        UsageCase{"quiet mount", {"-q", "--mount", "sample.d88", "mnt"},
                  notWith("-q", "an extraction, -t and every edit", "--mount")},
        UsageCase{"dry run of a mount", {"--mount", "--dry-run", "sample.d88", "mnt"},
                  notWith("--dry-run", kEditing, "--mount")}),
    d88test::CaseName());

// Each option in a mode it acts in is taken: the run goes as that mode's does.
struct AcceptedCase {
  const char* what;
  // There is no expected text beside the arguments because every case here must leave standard
  // error empty and end with 0.
  std::vector<std::string> args;
};

class OptionInItsModes : public testing::TestWithParam<AcceptedCase> {};

// Standard output is left unchecked, as it differs from mode to mode; an option refused for its
// mode would show in standard error and in the status.
TEST_P(OptionInItsModes, IsTaken) {
  SampleBox s;
  Outcome o = s.run(GetParam().args);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// Some edits are dry runs and others really write, such as the deletion to copy.d88 and the
// creation of new.d88. The two long cases combine many options, so they also show that those
// options do not exclude one another.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionInItsModes,
    testing::Values(AcceptedCase{"quiet test", {"-q", "-t", "sample.d88"}},
                    AcceptedCase{"quiet edit", {"-q", "--dry-run", "--delete", "--disk=0", "sample.d88", "README"}},
                    AcceptedCase{"utf8 map", {"-u", "--map", "sample.d88"}},
                    AcceptedCase{"utf8 pipe", {"-u", "-p", "--disk=1", "sample.d88"}},
                    AcceptedCase{"disk of a listing", {"--disk=1", "--json", "sample.d88"}},
                    AcceptedCase{"no clobber of an append", {"-n", "--dry-run", "-r", "--disk=0", "sample.d88", "notes.txt"}},
                    AcceptedCase{"output of a deletion", {"-o", "copy.d88", "--delete", "--disk=1", "sample.d88", "EMPTY.DAT"}},
                    AcceptedCase{"everything of a creation",
                                 {"-c", "--disk-name=NEW", "--media=2DD", "--fill=0", "--force", "-u", "-q", "new.d88",
                                  "notes.txt"}},
                    AcceptedCase{"everything of an extraction",
                                 {"-d", "x", "-D", "-n", "-u", "-q", "-j", "3", "--disk=0-1", "sample.d88"}},
                    AcceptedCase{"unlink first of an extraction", {"-U", "-d", "x", "sample.d88", "README"}}),
    d88test::CaseName());

// Ties the help table to the refusals tested above. Moving an option to another mode means
// changing the command, its help row, the row here and the UsageCase that names its modes.
TEST(Options, HelpShowsWhichOptionGoesWithWhichMode) {
  d88test::Sandbox box;
  Outcome o = box.run(std::vector<std::string>{"--help"});
  ASSERT_EQ(o.status, 0);
  for (const char* line : {
           "Options by mode (any other is refused):\n",
           "  (none)       -a --disk -d -D -n -U --fill-holes -u -q -j\n",
           "  -l           --disk -u\n",
           "  -t           --disk -u -q\n",
           "  -p           -a --disk -u\n",
           "  -c           --dry-run --force --disk-name --media --fill -a -u -q\n",
           "  -r           -o --dry-run --force -a --disk -n -u -q\n",
           "  --delete     -o --dry-run --force --disk -u -q\n",
           "  --label=NAME -o --dry-run --force --disk -u -q\n",
           "  --compact    -o --dry-run --force --disk -u -q\n",
       }) {
    // The rows are searched as substrings with their exact spacing, and each ends in a newline, so
    // an option appended to a row fails as well. The row is printed because a bare npos would not
    // say which one is missing.
    EXPECT_NE(o.out.find(line), std::string::npos) << line;
  }
}

// The open failure and the usage text: the fixed first lines as they
// were, then what a person needs to go on.
class Messages : public testing::TestWithParam<UsageCase> {};

// The locale is UTF-8 for every case, yet the cases without -u expect the Shift_JIS bytes, because
// the test reads standard error through something other than a terminal.
TEST_P(Messages, SayWhatToDoNext) {
  // A UTF-8 locale does not change the bytes written to a file or a pipe.
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  SampleBox s;
  // Made for the one case that names a folder as the image, and made before expectUsageError so
  // that it is part of the first snapshot.
  fs::create_directory(s.box.out() / "some-folder");
  expectUsageError(s, GetParam());
}

// An abbreviation that fits several options lists them all, while a whole name wins over longer
// ones: --disk=7- is answered with a complaint about the value 7-, not as ambiguous with
// --disk-folders and --disk-name.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Messages,
    testing::Values(
        UsageCase{"a missing image", {"missing.d88"}, kCannotOpen + "dorvamp: missing.d88: No such file or directory\n"},
        UsageCase{"a folder", {"some-folder/"}, kCannotOpen + "dorvamp: some-folder/: Is a directory\n"},
        UsageCase{"a missing image to edit", {"-r", "missing.d88", "notes.txt"},
                    kCannotOpen + "dorvamp: missing.d88: No such file or directory\n"},
        UsageCase{"a missing image in UTF-8", {"-u", "-l", "missing.d88"},
                    kCannotOpenUtf8 + "dorvamp: missing.d88: No such file or directory\n"},
        UsageCase{"no argument", {}, kUsage},
        UsageCase{"a mode and no image", {"-l"}, kUsage},
        UsageCase{"an edit and no image", {"-c"}, kUsage},
        UsageCase{"an ambiguous abbreviation", {"--dis=0", "-l", "sample.d88"},
                    "dorvamp: option '--dis' is ambiguous: --disk, --disk-folders, --disk-name; try 'dorvamp --help'\n"},
        UsageCase{"a very short abbreviation", {"--d", "sample.d88"},
                    "dorvamp: option '--d' is ambiguous: --delete, --directory, --disk, --disk-folders, --disk-name, "
                    "--dry-run; try 'dorvamp --help'\n"},
        UsageCase{"a whole name that begins others", {"--disk=7-", "sample.d88"},
                    "dorvamp: --disk: '7-' is not a list of disk indexes such as 0,2-3\n"}),
    d88test::CaseName());

// Opening a FIFO for reading normally waits for a writer. None ever comes here, so a command that
// opened it that way would hang the test instead of failing it.
TEST(Messages, AFifoAsTheImageIsNamedWithoutWaiting) {
  SampleBox s;
  // An ASSERT, because without the FIFO the command would report a missing file and the comparison
  // below would mislead.
  ASSERT_EQ(mkfifo((s.box.out() / "fifo.d88").c_str(), 0644), 0);
  Outcome o = s.run({"fifo.d88"});
  EXPECT_EQ(o.err, kCannotOpen + "dorvamp: fifo.d88: not a regular file\n");
  EXPECT_EQ(o.status, 1);
}

TEST(Messages, OnAUtf8TerminalTheOpenFailureIsInUtf8) {
  d88test::RunOptions terminal;
  terminal.terminal = true;
  // With standard error merged into the output, the messages are compared through out, not err.
  terminal.mergeErr = true;
  SampleBox s;
  {
    // The inner block ends this setting before the second one is made, so each run sees just its
    // own locale and the original value comes back at the end.
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(s.run({"missing.d88"}, terminal).out,
              kCannotOpenUtf8 + "dorvamp: missing.d88: No such file or directory\n");
  }
  // A terminal in another locale gets the fixed bytes.
  ScopedEnv locale("LC_ALL", "C");
  EXPECT_EQ(s.run({"missing.d88"}, terminal).out, kCannotOpen + "dorvamp: missing.d88: No such file or directory\n");
}

// An option that tar or unzip takes: "unknown option" as ever, then one
// line saying what dorvamp takes instead.
std::string unknownWithHint(const std::string& option, const std::string& hint) {
  // Two lines: for -k, the usual "unknown option '-k'" line, then "dorvamp: " followed by the
  // hint.
  return "dorvamp: unknown option '" + option + "'; try 'dorvamp --help'\ndorvamp: " + hint + "\n";
}

// Shared by -x, -xf and --extract, which all ask for what a plain run already does.
const char* const kExtractHint = "extracting is what dorvamp does with no mode option: dorvamp IMAGE";
const char* const kFileHint = "the image is the first word that is not an option, with no -f before it: dorvamp IMAGE";

// Clusters are read from the left: -xf stops at the unknown -x and never mentions -f, while in -tf
// the -t is taken as the mode and -f is then refused for it. The -g case shows that an option
// without a hint gets the first line alone.
INSTANTIATE_TEST_SUITE_P(
    HabitsOfOtherTools, UsageErrors,
    testing::Values(
        UsageCase{"tar x", {"-x", "sample.d88"}, unknownWithHint("-x", kExtractHint)},
        UsageCase{"tar xf", {"-xf", "sample.d88"}, unknownWithHint("-x", kExtractHint)},
        // -f is the mount's: outside --mount, a usage error with tar's hint.
        UsageCase{"tar tf", {"-tf", "sample.d88"}, notWith("-f", "--mount", "-t") + "dorvamp: " + kFileHint + "\n"},
        UsageCase{"tar f", {"-f", "sample.d88"},
                  notWith("-f", "--mount", "an extraction") + "dorvamp: " + kFileHint + "\n"},
        UsageCase{"tar C", {"sample.d88", "-C", "x"},
                  unknownWithHint("-C", "-d DIR (--directory=DIR) writes the files under DIR")},
        UsageCase{"tar O", {"-O", "sample.d88"},
                  unknownWithHint("-O", "-p (--pipe) writes the files' bytes to standard output")},
        UsageCase{"tar v", {"-v", "sample.d88"},
                  unknownWithHint("-v", "a line is logged for each file without -v (-q for none); -V shows the version")},
        UsageCase{"tar k", {"-k", "sample.d88"},
                  unknownWithHint("-k", "-n (--no-clobber) keeps the files that exist")},
        UsageCase{"tar extract", {"--extract", "sample.d88"}, unknownWithHint("--extract", kExtractHint)},
        UsageCase{"tar file", {"--file=sample.d88"},
                  unknownWithHint("--file", "the image is the first word that is not an option, with no --file before "
                                            "it: dorvamp IMAGE")},
        UsageCase{"tar to stdout", {"--to-stdout", "sample.d88"},
                  unknownWithHint("--to-stdout", "-p (--pipe) writes the files' bytes to standard output")},
        UsageCase{"an option of no other tool", {"-g", "sample.d88"},
                  "dorvamp: unknown option '-g'; try 'dorvamp --help'\n"}),
    d88test::CaseName());

// A failed edit names its cause: here the folder that cannot take the new
// image, whose file could be written. Run as nobody, as root ignores the
// permission bits.
TEST(FailedEdit, NamesTheFolderThatCannotTakeTheNewImage) {
  // Only root can switch to another user for the run, so elsewhere the test is skipped, not
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as nobody";
  d88test::Sandbox box;
  // Mode 0755 lets nobody pass through the sandbox root; otherwise the run could fail before it
  // reached the folder under test.
  fs::permissions(box.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(box.out() / "ro");
  box.put("out/ro/user.d88", sample());
  box.put("out/ro/notes.txt", text("notes\n"));
  // Mode 0666, all bits less the three execute bits. Anyone may write the image itself, which
  // leaves the folder as the only cause of the failure.
  fs::permissions(box.out() / "ro" / "user.d88", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                    fs::perms::others_exec));
  // Mode 0755 on a folder root owns: nobody can enter and read but cannot create a file there. It
  // is set after the two put calls have filled the folder.
  fs::permissions(box.out() / "ro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  d88test::Tree before = box.tree();
  d88test::RunOptions nobody;
  nobody.unprivileged = true;
  Outcome o = box.run({"--delete", "--disk=1", "ro/user.d88", "EMPTY.DAT"}, nobody);
  EXPECT_EQ(o.err, "dorvamp: ro/user.d88: the folder ro cannot take the new image: Permission denied; nothing changed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // An -o file in that folder: the same.
  o = box.run({"-o", "ro/copy.d88", "--delete", "--disk=1", "ro/user.d88", "EMPTY.DAT"}, nobody);
  EXPECT_EQ(o.err, "dorvamp: ro/user.d88: the folder ro cannot take the new image: Permission denied; nothing changed\n");
  EXPECT_EQ(o.status, 1);
  // An image that cannot be read is said as an image that cannot be opened.
  fs::permissions(box.out() / "ro" / "user.d88", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  o = box.run({"-r", "--disk=1", "ro/user.d88", "ro/notes.txt"}, nobody);
  EXPECT_EQ(o.err, kCannotOpen + "dorvamp: ro/user.d88: Permission denied\n");
  EXPECT_EQ(o.status, 1);
  fs::permissions(box.out() / "ro", fs::perms::owner_all);
  fs::permissions(box.out() / "ro" / "user.d88", fs::perms::owner_read | fs::perms::owner_write);
  // The two entries that matter are checked on their own: the image must hold what it held before
  // all three runs, and no copy.d88 may have been left behind.
  EXPECT_EQ(box.tree().at("out/ro/user.d88"), before.at("out/ro/user.d88"));
  EXPECT_EQ(box.tree().count("out/ro/copy.d88"), 0U);
}

// For "deleting .. ", "README", "trk = 02 sec = 02" and 28 the line is "deleting .. README
// trk = 02 sec = 02 size =    28": the name is padded to 12 columns and the size right-aligned in
// 5.
std::string editLine(const char* verb, const std::string& name, const char* place, int size) {
  // The lines built here come to 57 characters, well inside 96; snprintf would cut a longer one
  // short without an error.
  char line[96];
  std::snprintf(line, sizeof line, "%s%-12s  %s size = %5d\n", verb, name.c_str(), place, size);
  return line;
}

// What an extraction of the image into a fresh folder writes, by file name.
std::map<std::string, Bytes> extracted(const fs::path& image) {
  // A folder of its own keeps the extracted files apart from the sandbox, so the returned map
  // holds no image or notes.txt from there.
  d88test::ScratchDir dir;
  Outcome o = d88test::runDorvamp(dir.path(), {"-q", image.string()});
  // An EXPECT does not stop the function, so after a failed extraction the caller still gets
  // whatever was written.
  EXPECT_EQ(o.status, 0) << o.err;
  return dir.files();
}

// The names match without regard to case, so README, readme and README count as one deletion, and
// the repeats are neither an error nor a second log line.
TEST(EditNames, ANameGivenTwiceIsOneOperation) {
  SampleBox s;
  Outcome o = s.run({"--delete", "--disk=0", "sample.d88", "README", "readme", "README"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, editLine("deleting .. ", "README", "trk = 02 sec = 02", 28));
  std::map<std::string, Bytes> files = extracted(s.box.out() / "sample.d88");
  EXPECT_EQ(files.count("README"), 0U);
  // The neighbour on the same disk must survive, which a check for README's absence alone would
  // not show.
  EXPECT_EQ(files.count("HELLO.BAS"), 1U);

  // Acts on the image the deletion above has already rewritten, but on disk 1, which that edit did
  // not name.
  o = s.run({"-r", "--disk=1", "sample.d88", "notes.txt", "notes.txt"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // EMPTY.DAT claims no sector, so the first free one is disk 1's second.
  EXPECT_EQ(o.out, editLine("adding .... ", "NOTES.TXT", "trk = 02 sec = 02", 6));
}

// The counterpart of the test above: the same path given twice is harmless, but two paths that
// both become NOTES.TXT, once the folder is dropped and the letters raised, would leave it open
// whose bytes to store.
TEST(EditNames, TwoFilesOfOneNameAreRefused) {
  SampleBox s;
  fs::create_directory(s.box.out() / "a");
  s.box.put("out/a/notes.txt", text("a\n"));
  d88test::Tree before = s.box.tree();
  Outcome o = s.run({"-r", "--disk=1", "sample.d88", "notes.txt", "a/notes.txt"});
  EXPECT_EQ(o.err,
            "dorvamp: sample.d88: \"NOTES.TXT\": two FILEs would take this name: notes.txt and a/notes.txt; "
            "nothing changed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.box.tree(), before);
}

struct AddedCase {
  const char* what;
  // Passed as the last argument, relative to out/ unless it is absolute as /dev/null is.
  std::string operand;
  std::string err;  // after "dorvamp: sample.d88: "
};

class Added : public testing::TestWithParam<AddedCase> {};

TEST_P(Added, IsRefusedByName) {
  SampleBox s;
  // Every operand in the table really exists, this FIFO, the folder and the named file being made
  // here, so no case can pass by way of a "no such file" failure.
  ASSERT_EQ(mkfifo((s.box.out() / "ff").c_str(), 0644), 0);
  fs::create_directory(s.box.out() / "folder");
  // An ordinary file with readable content, so only the bytes of its name can be the ground for
  // refusing it. The expected message shows those bytes as \x escapes.
  s.box.put("out/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.BAS", text("10 END\n"));
  d88test::Tree before = s.box.tree();
  // A FIFO with no writer would block an open that waits, or read as empty.
  Outcome o = s.run({"-r", "--disk=1", "sample.d88", GetParam().operand});
  EXPECT_EQ(o.err, "dorvamp: sample.d88: " + GetParam().err + "; nothing changed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.box.tree(), before);
}

// Registered under EditNames/Added, so a filter of EditNames* runs these cases along with the
// plain EditNames tests.
INSTANTIATE_TEST_SUITE_P(
    EditNames, Added,
    testing::Values(AddedCase{"a FIFO", "ff", "ff: a FIFO; only regular files can be added"},
                    AddedCase{"a device", "/dev/null", "/dev/null: a device; only regular files can be added"},
                    AddedCase{"a folder", "folder", "folder: a folder; only regular files can be added"},
                    AddedCase{"a name in UTF-8 without -u", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.BAS",
                              "\"\\xe3\\x82\\xb2\\xe3\\x83\\xbc\\xe3\\x83\\xa0.BAS\": not a name the disk can hold without -u: "
                              "its bytes are not ASCII; -u reads it as UTF-8 and stores it in Shift_JIS"}),
    d88test::CaseName());

// A disk of Shift_JIS names: ゲーム.BAS and ｹﾞｰﾑ.DAT, and an ASCII one.
Bytes shiftJisDisk() {
  // Two names outside ASCII and one within it. The two let the tests see that the note comes once
  // for an image and not once for a name.
  d88test::Volume v;
  v.addFile(0, "\x83\x51\x81\x5B\x83\x80", "BAS", 10, 10, 1);
  v.addFile(1, "\xB9\xDE\xB0\xD1", "DAT", 10, 11, 2);
  v.addFile(2, "PLAIN", "TXT", 10, 12, 3);
  return v.disk(6).bytes();
}

const std::string kUtf8Note =
    "dorvamp: sj.d88: names that are not UTF-8 were given to the files as stored (Shift_JIS); -u gives readable "
    "names\n";

struct NoteCase {
  const char* what;
  const char* locale;
  // Options only; the test appends sj.d88, so the image always comes last.
  std::vector<std::string> args;
  std::string err;
};

class ShiftJisNames : public testing::TestWithParam<NoteCase> {};

TEST_P(ShiftJisNames, AreNotedOnceInAUtf8Locale) {
  ScopedEnv locale("LC_ALL", GetParam().locale);
  d88test::Sandbox box;
  box.put("out/sj.d88", shiftJisDisk());
  std::vector<std::string> args = GetParam().args;
  args.push_back("sj.d88");
  Outcome o = box.run(args);
  // Compared for equality, so a note repeated for the second Shift_JIS name would fail.
  EXPECT_EQ(o.err, GetParam().err);
  // A note is no warning: a clean extraction still ends with 0.
  EXPECT_EQ(o.status, 0);
  // Four files are the image and the three extracted from it; with -t nothing is extracted and the
  // image stands alone. The empty check comes first because args[0] must not be read when there
  // are no arguments.
  EXPECT_EQ(box.files().size(), GetParam().args.empty() || GetParam().args[0] != "-t" ? 4U : 1U);
}

// The note needs three things together: a UTF-8 locale, names written as stored, and files
// actually extracted. Each of the last three cases takes one of them away, and -q does not silence
// the note.
INSTANTIATE_TEST_SUITE_P(EditNames, ShiftJisNames,
                         testing::Values(NoteCase{"an extraction in UTF-8", "C.UTF-8", {}, kUtf8Note},
                                         NoteCase{"a quiet extraction in UTF-8", "C.UTF-8", {"-q"}, kUtf8Note},
                                         NoteCase{"with -u", "C.UTF-8", {"-u"}, ""},
                                         NoteCase{"in the C locale", "C", {}, ""},
                                         NoteCase{"a test, which names no file", "C.UTF-8", {"-t"}, ""}),
                         d88test::CaseName());

// Same locale and -q as a case that does print the note, but an image with ASCII names only, so
// standard error stays empty.
TEST(EditNames, AsciiNamesNeedNoNote) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  SampleBox s;
  Outcome o = s.run({"-q", "-d", "x", "sample.d88"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// The README's transcripts (its ```console blocks) replayed: each command
// after "$ " runs in a fresh folder holding the images they name, and its
// standard output and error, merged, must be the lines that follow it.
struct Transcript {
  int line = 0;          // where the block begins in README.md
  std::string expected;  // the block as written
  std::vector<std::string> commands;
};

std::vector<Transcript> readmeTranscripts() {
  // A README that cannot be opened yields no lines and so an empty list, which the count check in
  // the Readme test turns into a failure.
  std::ifstream in(DORVAMP_README);
  std::vector<Transcript> out;
  std::string line;
  int number = 0;
  std::optional<Transcript> block;
  while (std::getline(in, line)) {
    ++number;
    // The fence must match exactly: blocks in another language, or with anything after the word
    // console, are passed over. A block still open at the end of the file is dropped.
    if (!block && line == "```console") {
      block = Transcript{number + 1, {}, {}};
    } else if (block && line == "```") {
      out.push_back(*block);
      block.reset();
    } else if (block) {
      // Command lines are kept in the expected text along with the output, which is why replay
      // writes each "$ " line back.
      block->expected += line + "\n";
      // A command is a single line, and any line of a block that begins with "$ " is taken for
      // one, so sample output must not begin that way.
      if (line.starts_with("$ ")) block->commands.push_back(line.substr(2));
    }
  }
  return out;
}

// The images the README's examples are run on: the sample, and game.d88,
// notes.txt and other.d88 as the README describes them.
Bytes gameImage() {
  d88test::Volume first;
  // The size and starting place given to setEntry have to agree with the write that follows:
  // README.DOC is entered as 37 bytes at 13, and its text is 37 bytes long with the newline.
  first.setEntry(0, "GAME", "BAS", 3000, 10);
  first.write(10, d88test::pattern(3000, 1));
  first.setEntry(1, "README", "DOC", 37, 13);
  first.write(13, text("Load GAME.BAS, and type RUN to play.\n"));
  first.setEntry(2, "TITLE", "SCR", 4096, 14);
  first.write(14, d88test::pattern(4096, 2));
  Bytes a = first.disk(6, "GAME DISK").bytes();
  // Set in the finished bytes of the first disk, before the two are joined, while the offset still
  // counts from that disk's own header.
  a[0x1A] = 0x10;  // write-protected
  d88test::Volume second;
  second.setEntry(0, "SAVE1", "DAT", 2000, 10);
  second.write(10, d88test::pattern(2000, 3));
  second.setEntry(1, "README", "DOC", 11, 12);
  second.write(12, text("Saved game\n"));
  d88test::Disk b = second.disk(6, "SAVE DISK");
  // Removed from the track's list before the disk is turned into bytes, so the image is well
  // formed and simply lacks a sector in the middle of a file.
  b.tracks[2].erase(b.tracks[2].begin() + 1);  // SAVE1.DAT's second sector
  // A D88 file may hold several disks end to end; the order here makes GAME DISK disk 0 and SAVE
  // DISK disk 1.
  return d88test::concat({a, b.bytes()});
}

Bytes otherLayout() {
  d88test::Volume v;
  d88test::Disk d = v.disk(6, "OTHER");
  // What disk(6) laid out on this track is thrown away and replaced by 16 records of 256 bytes,
  // numbered from 1, 4096 bytes in all. The 16 inside each record repeats the loop's bound, so the
  // two change together.
  d.tracks[1].clear();
  for (int r = 1; r <= 16; ++r) {
    d.tracks[1].push_back(d88test::Record{0, 1, static_cast<uint8_t>(r), 1, 16, Bytes(256, 0xE5), {}});
  }
  return d.bytes();
}

// Builds a folder with the images, writes one bash script that runs all commands of the block,
// then splits the combined output and puts it back under its commands in the README's form.
std::string replay(const Transcript& t) {
  d88test::ScratchDir dir;
  dir.write("sample.d88", sample());
  dir.write("game.d88", gameImage());
  dir.write("other.d88", otherLayout());
  std::string notes(154, 'n');
  // Newlines fall at 39, 79 and 119, giving three lines of 39 letters and a last one of 34 without
  // a newline, 154 bytes in all.
  for (size_t i = 39; i < notes.size(); i += 40) notes[i] = '\n';
  dir.write("notes.txt", text(notes));
  // The commands run one after another in one shell, a record separator
  // between their outputs; $? is each one's status, as in a terminal.
  std::string script = "cd '" + dir.path().string() + "' || exit 99\nexport PATH='" +
                       fs::path(DORVAMP_BINARY).parent_path().string() + "':\"$PATH\" LC_ALL=C\n" +
                       "dorvamp -q -d sample sample.d88 || exit 98\n";
  for (const std::string& command : t.commands) {
    // The braces run the command in the same shell, so a cd or a variable lasts to the next one.
    // Its status is saved before printf overwrites it, and (exit $s) puts it back, so a following
    // echo $? shows the command's own status.
    script += "{ " + command + "\n} 2>&1\ns=$?; printf '\\036'; (exit $s)\n";
  }
  // Kept in a file so that the README's commands reach bash as written, without a further round of
  // quoting in the command line given to popen.
  dir.write("transcript.sh", text(script));
  std::string command = "bash --norc --noprofile '" + (dir.path() / "transcript.sh").string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The shell's status is not looked at: if the setup ends with 98 or 99, no command runs, the
  // outputs below stay empty and the comparison with the README shows it.
  if (pipe != nullptr) pclose(pipe);
  std::string transcript;
  std::istringstream outputs(output);
  for (const std::string& c : t.commands) {
    std::string one;
    // Reads up to the separator, newlines included, and drops the separator itself. When the
    // output ended early, one stays empty.
    std::getline(outputs, one, '\036');
    // Nothing is added after the output, so a command whose output lacks a final newline would
    // have the next "$ " on the same line, and the block would not match.
    transcript += "$ " + c + "\n" + one;
  }
  return transcript;
}

TEST(Readme, TranscriptsAreTheCommandsRealOutput) {
  std::vector<Transcript> transcripts = readmeTranscripts();
  // Guards against passing on nothing: with the README missing or its fences written differently,
  // the loop below would have no block to check.
  ASSERT_GE(transcripts.size(), 4U);
  for (const Transcript& t : transcripts) {
    // An EXPECT, so every block is replayed even after one differs, and the line number tells
    // which block of the README to look at.
    EXPECT_EQ(replay(t), t.expected) << "README.md line " << t.line;
  }
}

}  // namespace
