// tool/cli: the command line. The mode table (what each mode is) and the
// option table (what each option is, in cli/table.h) are the one place an
// option or a mode is described: getopt_long's arrays, --help and the
// message for modes given together are all made from their rows. Options is
// what the rows fill, parsed once with getopt_long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/read.h"

namespace tool {

enum class Mode {
  kExtract, kTest, kList, kJson, kPipe, kMap, kCreate, kAppend, kDelete,
  kRename, kLabel, kProtect, kUnprotect, kCompact, kMount,
};

// What standard output carries in a mode, as far as a failure to write it
// is concerned: the log, the listing, or the files' bytes.
enum class Output { kLog, kListing, kBytes };

// One row of the mode table.
struct ModeRow {
  Mode mode;
  const char* option;     // the long name of the option that selects it; null for the default
  Mode refines;           // the mode it may be given with and wins over (--json, -l); else itself
  bool edits;             // writes an image rather than reading one
  Output output;
  report::Summed summed;  // how a run that ends with status 2 sums up (the reading modes)
};

// The row of a mode. Any thread.
const ModeRow& modeRow(Mode mode);

// True when the option of this long name goes with the mode, as its row in
// the option table says; false for a name that is no option.
bool goesWith(std::string_view option, Mode mode);

// Disk indexes as given to --disk: ranges A-B, in the order given.
struct DiskRange {
  int32_t first = 0;
  int32_t last = 0;
};

// What --disk chooses for a front end that works on one disk (an edit) or
// on one or all (the mount): kAll when --disk was not given; kOne, with
// disk set, when it names one disk of the count there are; kSeveral when it
// names more than one; kMissing, with disk set, when the one it names is
// not there.
enum class DiskChoice { kAll, kOne, kSeveral, kMissing };
DiskChoice chooseOneDisk(const std::optional<std::vector<DiskRange>>& disks, int32_t count, int32_t& disk);

// Whether --disk selects the disk: every disk when it was not given.
bool diskSelected(const std::optional<std::vector<DiskRange>>& disks, int32_t disk);

struct Options {
  Mode mode = Mode::kExtract;
  std::string image;
  std::vector<std::string> patterns;  // shell wildcards; none selects every entry
  std::vector<std::string> operands;  // the edit modes' FILEs or NAMEs
  std::string directory;              // empty: the current directory
  std::optional<std::vector<DiskRange>> disks;  // none: every disk
  bool diskFolders = false;
  bool utf8 = false;
  bool noClobber = false;
  bool unlinkFirst = false;  // replace an existing file even when it holds the very bytes
  bool fillHoles = false;    // write a file whose sectors cannot all be read, zeros in their place
  bool quiet = false;
  int jobs = 0;  // threads that create and write files; 0: as the work calls for (output/pool.h, writerPlan)
  bool trackIndex = true;  // the reader's track index; off only to time the plain walk
  // Editing.
  std::string output;     // -o: the edited image goes here; the image stays as it was
  bool dryRun = false;
  bool force = false;     // edit a write-protected disk; replace an existing file
  std::string diskName;   // --create and --label: up to d88::kDiskNameSize bytes (with -u, in Shift_JIS)
  bool media2dd = false;  // --create: 2DD (160 tracks) rather than 2D (80)
  int fill = 0xE5;        // --create: the byte of every sector but the directory's
  bool text = false;      // -a: text files, CR LF and a final 0x1A on the disk
  // --mount: the folder is the first operand.
  // Its -o options, comma-separated, of every -o given in order (ro, rw and
  // those of FUSE file systems; the mount parses them).
  std::string mountOptions;
  bool foreground = false;
};

// Parses argv. Returns the options to run with, or the exit status when the
// run ends here: 0 after --help or --version, 1 after a usage error or when
// standard output could not take the help or the version (each message
// written here).
std::optional<Options> parseOptions(int argc, char** argv, int& status);

// Parses a --disk list such as "0,2-3"; false when it is malformed.
bool parseDiskList(const char* text, std::vector<DiskRange>& out);


}  // namespace tool
