// parseOptions in this process: each command line and the Options it
// gives, or the status it ends with and what it writes; and which modes
// the option table says each option goes with.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "cli/options.h"

namespace {

using tool::Mode;
using tool::Options;

// Every field, one per line, so that a failure shows which differ.
std::string describe(const Options& o) {
  // The mode is an enum class, so it is cast and written as its number. A field of Options that is
  // not written here is not compared by the Parse cases, since they check the parsed result
  // through this text alone; a new field needs its line here too.
  std::string text = "mode " + std::to_string(static_cast<int>(o.mode)) + "\nimage " + o.image + "\npatterns";
  // The brackets keep the borders between arguments visible: one pattern "A B" gives " [A B]",
  // while the two patterns "A" and "B" give " [A] [B]".
  for (const std::string& p : o.patterns) text += " [" + p + "]";
  text += "\noperands";
  for (const std::string& p : o.operands) text += " [" + p + "]";
  text += "\ndirectory " + o.directory + "\ndisks";
  // An absent list and a given one are told apart: without --disk the line stays "disks", and even
  // an empty list would add " given".
  if (o.disks) {
    text += " given";
    // A single number is held as a range from itself to itself, so --disk=0,2-3,2 reads " given
    // 0-0 2-3 2-2". Order and repeats are kept as typed.
    for (const tool::DiskRange& r : *o.disks) text += " " + std::to_string(r.first) + "-" + std::to_string(r.last);
  }
  auto flag = [&text](const char* name, bool value) { text += std::string("\n") + name + (value ? " on" : " off"); };
  flag("diskFolders", o.diskFolders);
  flag("utf8", o.utf8);
  flag("noClobber", o.noClobber);
  flag("unlinkFirst", o.unlinkFirst);
  flag("quiet", o.quiet);
  flag("dryRun", o.dryRun);
  flag("force", o.force);
  flag("media2dd", o.media2dd);
  text += "\njobs " + std::to_string(o.jobs) + "\noutput " + o.output + "\ndiskName " + o.diskName + "\nfill " +
          std::to_string(o.fill) + "\n";
  return text;
}

// What one call left behind. The status starts at -1, which no test here expects, so a parse that
// never sets it fails both where 0 and where 1 is wanted.
struct Parsed {
  std::optional<Options> options;
  int status = -1;
  std::string out, err;
};

// Takes its arguments by value because it puts the program name before them and hands out writable
// pointers into the strings, as main would get them.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dorvamp");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not grow or shrink from here until
  // the call is over. That is why the program name is inserted first.
  for (std::string& a : args) argv.push_back(a.data());
  // As with main, the list ends with a null pointer that the count leaves out: for {"img"} the
  // count passed is 2 while argv holds 3 entries.
  argv.push_back(nullptr);
  Parsed p;
  // Both captures start before the call and are ended after it, since googletest allows just one
  // capture of a stream at a time; a return between start and end would upset the next parse.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.options = tool::parseOptions(static_cast<int>(args.size()), argv.data(), p.status);
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// A case states only its changes to a default Options. The comparison still covers the fields it
// leaves alone, so an option that also changes something else fails its case.
struct ParseCase {
  const char* what;
  std::vector<std::string> args;
  // What differs from the default Options with "img" as the image.
  std::function<void(Options&)> want;
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, FillsTheOptions) {
  const ParseCase& c = GetParam();
  Parsed p = parse(c.args);
  // This has to be an ASSERT: the optional is dereferenced below, which is undefined when it is
  // empty. The captured error text then tells why the parse was refused.
  ASSERT_TRUE(p.options.has_value()) << p.err;
  EXPECT_EQ(p.status, 0);
  // The joined text is empty only if both streams are, so a successful parse must print nothing,
  // not even a warning.
  EXPECT_EQ(p.out + p.err, "");
  Options want;
  want.image = "img";
  // Runs after the image is set, so a case can replace the image too, as the one with "--" and
  // "-l" does.
  c.want(want);
  EXPECT_EQ(describe(*p.options), describe(want));
}

void mode(Options& o, Mode m) { o.mode = m; }

// Some cases come in pairs to pin a rule. --json wins over -l in either order, so it is not the
// last mode that counts, whereas the last --disk replaces the earlier one instead of adding to it.
// Giving the same mode twice is no clash.
INSTANTIATE_TEST_SUITE_P(
    Options, Parse,
    testing::Values(
        ParseCase{"the default", {"img"}, [](Options&) {}},
        ParseCase{"patterns", {"img", "*.BAS", "R*"}, [](Options& o) { o.patterns = {"*.BAS", "R*"}; }},
        ParseCase{"short list", {"-l", "img"}, [](Options& o) { mode(o, Mode::kList); }},
        ParseCase{"long list", {"--list", "img"}, [](Options& o) { mode(o, Mode::kList); }},
        ParseCase{"json", {"--json", "img"}, [](Options& o) { mode(o, Mode::kJson); }},
        ParseCase{"json after list", {"-l", "--json", "img"}, [](Options& o) { mode(o, Mode::kJson); }},
        ParseCase{"json before list", {"--json", "--list", "img"}, [](Options& o) { mode(o, Mode::kJson); }},
        ParseCase{"test", {"-t", "img", "A"}, [](Options& o) {
                    // In a reading mode the words after the image are patterns, and operands stays
                    // empty; the editing cases below expect the reverse.
                    mode(o, Mode::kTest);
                    o.patterns = {"A"};
                  }},
        ParseCase{"pipe", {"--pipe", "img"}, [](Options& o) { mode(o, Mode::kPipe); }},
        ParseCase{"map", {"--map", "img"}, [](Options& o) { mode(o, Mode::kMap); }},
        ParseCase{"a mode given twice", {"-t", "--test", "img"}, [](Options& o) { mode(o, Mode::kTest); }},
        ParseCase{"create takes operands", {"-c", "img", "A.TXT", "B"}, [](Options& o) {
                    mode(o, Mode::kCreate);
                    o.operands = {"A.TXT", "B"};
                  }},
        ParseCase{"append takes operands", {"--append", "img", "A.TXT"}, [](Options& o) {
                    mode(o, Mode::kAppend);
                    o.operands = {"A.TXT"};
                  }},
        ParseCase{"a shortened delete", {"--del", "img", "A"}, [](Options& o) {
                    // A long option may be cut to a beginning that fits one option only. "--del"
                    // is enough here, while "--di" fits four options and is refused in the Ends
                    // cases.
                    mode(o, Mode::kDelete);
                    o.operands = {"A"};
                  }},
        ParseCase{"flags in a cluster", {"-DunUq", "img"}, [](Options& o) {
                    // Five letters for five flags in one argument; case matters, as u and U are
                    // separate options.
                    o.diskFolders = o.utf8 = o.noClobber = o.unlinkFirst = o.quiet = true;
                  }},
        ParseCase{"flags by long name",
                  {"--disk-folders", "--utf8", "--no-clobber", "--unlink-first", "--quiet", "img"},
                  [](Options& o) { o.diskFolders = o.utf8 = o.noClobber = o.unlinkFirst = o.quiet = true; }},
        ParseCase{"a shortened flag", {"--disk-f", "img"}, [](Options& o) { o.diskFolders = true; }},
        ParseCase{"a folder", {"-d", "out/x", "img"}, [](Options& o) { o.directory = "out/x"; }},
        ParseCase{"a long folder", {"--directory=x", "img"}, [](Options& o) { o.directory = "x"; }},
        ParseCase{"a disk list", {"--disk=0,2-3,2", "img"}, [](Options& o) { o.disks = {{{0, 0}, {2, 3}, {2, 2}}}; }},
        ParseCase{"the last disk list", {"--disk=1", "--disk", "5", "img"}, [](Options& o) { o.disks = {{{5, 5}}}; }},
        ParseCase{"jobs", {"-j", "16", "img"}, [](Options& o) { o.jobs = 16; }},
        ParseCase{"an edit's options",
                  {"-r", "-o", "new.d88", "--dry-run", "--force", "--disk=1", "img", "F"},
                  [](Options& o) {
                    mode(o, Mode::kAppend);
                    o.output = "new.d88";
                    o.dryRun = o.force = true;
                    o.disks = {{{1, 1}}};
                    o.operands = {"F"};
                  }},
        ParseCase{"a blank disk's options",
                  {"-c", "--disk-name=SIXTEEN BYTES 16", "--media=2dd", "--fill=0x00", "img"},
                  [](Options& o) {
                    mode(o, Mode::kCreate);
                    // Exactly 16 bytes, the longest name accepted; the Ends cases refuse one of
                    // 17. In the same way the fills 0 and 255 here are the two ends of the range,
                    // and 256 is refused there.
                    o.diskName = "SIXTEEN BYTES 16";
                    o.media2dd = true;
                    o.fill = 0;
                  }},
        ParseCase{"media 2D", {"-c", "--media=2D", "--fill=255", "img"}, [](Options& o) {
                    mode(o, Mode::kCreate);
                    o.fill = 255;
                  }},
        // Not refused yet: an option outside its modes is taken as given.
        ParseCase{"an image after the options end", {"--", "-l"}, [](Options& o) { o.image = "-l"; }},
        ParseCase{"options after the image", {"img", "-l", "A"}, [](Options& o) {
                    // Options are still recognised after the image, so "-l" sets the mode and only
                    // "A" is left as a pattern. It takes a "--" to make "-l" an ordinary word.
                    mode(o, Mode::kList);
                    o.patterns = {"A"};
                  }}),
    d88test::CaseName());

// A usage error: status 1, and this on standard error.
struct EndCase {
  const char* what;
  std::vector<std::string> args;
  // The whole of standard error, final newline included. It is compared for equality, so rewording
  // a message means changing its case here.
  std::string err;
};

class Ends : public testing::TestWithParam<EndCase> {};

TEST_P(Ends, AsAUsageError) {
  const EndCase& c = GetParam();
  Parsed p = parse(c.args);
  EXPECT_FALSE(p.options.has_value());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, c.err);
}

// How a usage error about an option ends.
const std::string kTry = "; try 'dorvamp --help'\n";
// Built from kTry when the program starts, so it must stay below it: constants of one source file
// are initialised in the order they are defined.
const std::string kTogether = "dorvamp: -l, -t, -p, --map, -c, -r, --delete, --rename, --label, --protect, --unprotect, --compact and --mount exclude one another" + kTry;
const std::string kUsage =
    "Usage: dorvamp [d88file]\n"
    "Reading: dorvamp [OPTION]... IMAGE [PATTERN]...\n"
    "Editing: dorvamp -c|-r|--delete [OPTION]... IMAGE FILE|NAME...\n"
    "Mounting: dorvamp --mount [OPTION]... IMAGE DIR\n"
    "Try 'dorvamp --help' for more information.\n";

// Several cases fix which error is reported when a command line has more than one. A bad argument
// such as -j0 comes before modes that clash, and clashing modes come before a missing image.
// Messages about an argument's value end without kTry. A bad value is also reported when its
// option does not suit the mode, as with --fill=256 in an extraction.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Ends,
    testing::Values(
        EndCase{"no image", {}, kUsage},
        EndCase{"only options", {"-l"}, kUsage},
        EndCase{"list and test", {"-l", "-t", "img"}, kTogether},
        EndCase{"json and test", {"--json", "-t", "img"}, kTogether},
        EndCase{"json and map", {"--map", "--json", "img"}, kTogether},
        EndCase{"two edits", {"-c", "--delete", "img"}, kTogether},
        EndCase{"modes together before no image", {"-p", "--map"}, kTogether},
        EndCase{"an unknown long option", {"--nope", "img"}, "dorvamp: unknown option '--nope'" + kTry},
        EndCase{"a folder with a listing", {"-l", "-d", "x", "img"},
                "dorvamp: -d goes with an extraction, not with -l" + kTry},
        EndCase{"an ambiguous long option", {"--di", "img"},
                "dorvamp: option '--di' is ambiguous: --directory, --disk, --disk-folders, --disk-name" + kTry},
        EndCase{"an unknown letter", {"-Z", "img"}, "dorvamp: unknown option '-Z'" + kTry},
        EndCase{"a missing argument", {"img", "-j"}, "dorvamp: option '-j' needs an argument" + kTry},
        EndCase{"a missing long argument", {"img", "--fill"}, "dorvamp: option '--fill' needs an argument" + kTry},
        EndCase{"an argument to a flag", {"--quiet=1", "img"}, "dorvamp: option '--quiet' takes no argument" + kTry},
        EndCase{"an argument to a long-only mode", {"--map=1", "img"},
                "dorvamp: option '--map' takes no argument" + kTry},
        EndCase{"too many jobs", {"--jobs=17", "img"},
                "dorvamp: --jobs: '17' is not a number of threads from 1 to 16\n"},
        EndCase{"a fill past a byte", {"--fill=256", "img"},
                "dorvamp: --fill: '256' is not a byte from 0 to 255, such as 0xE5\n"},
        EndCase{"an empty fill", {"--fill=", "img"}, "dorvamp: --fill: '' is not a byte from 0 to 255, such as 0xE5\n"},
        EndCase{"another media", {"--media=2HD", "img"}, "dorvamp: --media: '2HD' is not 2D or 2DD\n"},
        EndCase{"a disk name too long", {"--disk-name=SEVENTEEN BYTES17", "img"},
                "dorvamp: --disk-name: 'SEVENTEEN BYTES17' is not a name of at most 16 bytes\n"},
        EndCase{"an empty output", {"-o", "", "img"}, "dorvamp: --output: '' is not a file name\n"},
        EndCase{"a bad argument before modes together", {"-l", "-t", "-j0", "img"},
                "dorvamp: --jobs: '0' is not a number of threads from 1 to 16\n"}),
    d88test::CaseName());

// googletest registers this under plain "Ends", apart from the "CommandLine/Ends" cases, so a
// filter for one does not select the other.
TEST(Ends, HelpAndVersionOnStandardOutputWithStatus0) {
  // --help ends the parse with success even though -l and -t before it clash and --nope after it
  // is unknown; neither error may show.
  Parsed help = parse({"-l", "-t", "--help", "--nope"});
  EXPECT_FALSE(help.options.has_value());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: dorvamp [OPTION]... IMAGE [PATTERN]...\n")) << help.out;
  // The leading newline ties the match to the start of a line, so the layout of the option column
  // is checked along with the words.
  EXPECT_NE(help.out.find("\n  -d, --directory=DIR    write under DIR (made if missing), not the current folder\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("\n  -r, --append           add each FILE under its own name, or FILE=NAME under NAME\n"
                          "                         (-- -=NAME: standard input); a name that exists is\n"
                          "                         replaced, and with -n refused\n"),
            std::string::npos);
  EXPECT_TRUE(help.out.ends_with("reason (also a file that is not a D88 image), 2 when made but its log could\n"
                                 "not be written.\n"));
  Parsed version = parse({"img", "-V"});
  EXPECT_FALSE(version.options.has_value());
  EXPECT_EQ(version.status, 0);
  // DORVAMP_VERSION must be a string literal, since it is joined to its neighbours when compiled.
  EXPECT_EQ(version.out, "dorvamp " DORVAMP_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Options are looked up by long name without dashes, so the letter "d" goes with no mode, just
// like the unknown "nothing". "list" goes with kJson because -l and --json together give kJson;
// "json" does not go with kList, as that pair never ends in it.
TEST(Modes, EachOptionGoesWithTheModesItsRowNames) {
  struct Case {
    const char* option;
    Mode mode;
    bool goes;
  };
  const Case cases[] = {
      {"directory", Mode::kExtract, true}, {"directory", Mode::kList, false}, {"directory", Mode::kAppend, false},
      {"list", Mode::kJson, true},         {"list", Mode::kTest, false},      {"json", Mode::kList, false},
      {"jobs", Mode::kExtract, true},      {"jobs", Mode::kTest, false},      {"quiet", Mode::kTest, true},
      {"quiet", Mode::kList, false},       {"fill", Mode::kCreate, true},     {"fill", Mode::kAppend, false},
      {"output", Mode::kDelete, true},     {"output", Mode::kCreate, false},  {"disk", Mode::kMap, true},
      {"disk", Mode::kCreate, false},      {"no-clobber", Mode::kAppend, true}, {"no-clobber", Mode::kDelete, false},
      {"utf8", Mode::kPipe, true},         {"help", Mode::kDelete, true},     {"nothing", Mode::kExtract, false},
      {"d", Mode::kExtract, false},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop carry on after a mismatch, so one run reports each wrong pair, named by
    // option and mode number.
    EXPECT_EQ(tool::goesWith(c.option, c.mode), c.goes) << c.option << " in mode " << static_cast<int>(c.mode);
  }
}

}  // namespace
