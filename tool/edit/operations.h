// tool/edit: the editing modes. operations.h holds what is done to an
// image (which disk, which edits, on the volume editor of an image
// transaction), free of the command line and of any wording, so that other
// front ends can make the same edits; edit.h is the command's front end,
// which words every result through report/ and prints it through Console.
// One thread at a time, as the transaction.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <d88reader/image_transaction.h>
#include <d88reader/volume.h>
#include <d88reader/volume_edit.h>
#include <d88reader/volume_rules.h>

#include "cli/options.h"
#include "names/names.h"

namespace tool {

// Why an edit was refused, with what the refusal concerns. The front end
// words each problem once.
struct Refusal {
  enum Problem {
    kNone,
    kVolume,               // volume: a rule of the volume (d88::VolumeRefusal); name, for a file's
    kNoShiftJis,           // given: a disk name with no exact code page 932 form
    kEditRefused,          // disk, name, status: a deletion or rename the editor refused
    kHostFileUnreadable,   // given: the file to add; error
    kNotARegularFile,      // given: the file to add; fileMode, its st_mode
    kGivenTwice,           // given and other: two files to add of one name
    kOneDiskOnly,          // --disk names more than one disk
    kNoSuchDisk,           // disk, count: the sound disks
    kChooseDisk,           // count: more than one disk and none chosen
    kNotD88,               // fault: the image's first disk is none
    kNotOnDisk,            // disk, given: a name or pattern that selects no entry
    kStdinUnnamed,         // "-" without "=NAME"
    kTextHoldsEnd,         // given, at: a text to add holds 0x1A
    kTextNoShiftJis,       // given, at: a text character with no exact Shift_JIS form
    kRenamePairs,          // given: an OLD with no NEW after it
    kRenameMany,           // disk, given, count: an OLD that selects more than one entry
    kTakesNoOperands,      // given: the first operand of an edit that takes none
    kDiskNameTooLong,      // given: with -u, its Shift_JIS form is over d88::kDiskNameSize bytes
    kRenameTaken,          // disk, name: the NEW of a rename that another entry holds
    kStdinTwice,           // given, other: two operands that read standard input
    kNoHostFile,           // given: a FILE=NAME whose FILE is empty
    kRenameHeldTwice,      // disk, name, count: the OLD of a rename that several entries hold
  };
  Problem problem = kNone;
  std::string given{};
  std::string other{};
  uint32_t fileMode = 0;
  int32_t disk = 0;
  int32_t count = 0;
  int error = 0;
  d88::PackedName name{};
  d88::EditStatus status = d88::EditStatus::kDone;
  d88::VolumeRefusal volume{};
  d88::HeaderFault fault{};
  int64_t at = 0;
  // kVolume of an addition for room or a free entry, when more FILEs
  // were given: how many of them fit, in order, and the names of those that
  // did not (name the first).
  int32_t fit = 0;
  std::vector<d88::PackedName> left{};
  std::vector<int32_t> slots{};  // kRenameHeldTwice: the entries of the name
  // kVolume of an addition too large: the file's size on the host (-1 for
  // standard input past the limit), and with text its size on the disk
  // (-1 when not converted).
  int64_t hostSize = -1;
  int64_t diskSize = -1;
  // kVolume of a name that breaks the name rule: what to give instead, a
  // name that keeps it (FILE=NAME for a FILE to add); empty when none is
  // made.
  std::string suggestion{};

  explicit operator bool() const { return problem != kNone; }
};

// The disk to edit of the transaction's image, chosen by --disk (ranges as
// parsed; at most one disk) or, without it, its only disk, opened under the
// volume's rules (write protection honoured unless force). The editor is
// the transaction's (editor()).
Refusal openDisk(d88::ImageTransaction& image, const std::optional<std::vector<DiskRange>>& disks, bool force,
                 int32_t& disk);

// The disk --create makes: 2D or 2DD, every sector but the directory's
// filled with the byte.
d88::BlankDisk blankDisk(const std::string& name, bool media2dd, int fill);

// A list of edits: the FILEs to add (the host files' names go on the disk)
// or the NAMEs to delete.
struct EditList {
  bool remove = false;
  bool utf8 = false;     // names are UTF-8, stored as code page 932
  bool replace = true;   // an addition may replace a file of that name; without, the file is kept
  const std::vector<std::string>& operands;
  bool text = false;     // text files: converted as tool/text says
};

// A FILE to add as given: FILE, FILE=NAME (split at the last '=' after the
// last '/'; an empty NAME is the file's own), or "-" for standard input.
struct HostOperand {
  std::string path;
  std::string name;  // the name on the disk, as given (before upper-casing)
  bool standardInput = false;
  bool named = false;
};
HostOperand hostOperand(const std::string& operand);

// The name fields of a new entry of the name, as the volume's rule has it
// (d88::hostName); a refusal suggests a name that keeps the rule
// (fittedName).
Refusal packNewName(const std::string& name, bool utf8, d88::PackedName& out);

// A name like the one given that the volume's rule takes, as it would be
// stored (with utf8, in UTF-8): the part before the last dot and the part
// after it cut, a character at a time, to what the rule allows, and each
// byte the rule refuses as '_'; empty when the rule refuses the name for
// anything else (its bytes above 0x7F).
std::string fittedName(const std::string& name, bool utf8);

// One edit made: what became of which name, and where the file lies.
struct Made {
  // kKept: a FILE whose name the disk holds, left as it is without replace.
  enum How { kAdded, kReplaced, kDeleted, kKept, kRenamed, kMoved, kLabelled, kProtected, kUnprotected, kCompacted };
  How how = kAdded;
  d88::PackedName name{};
  d88::EditResult result;
  d88::PackedName newName{};  // kRenamed
  uint16_t from = 0;          // kMoved: the first sector before
  std::string label{};        // kLabelled: the name as stored
  int32_t freeSectors = 0;    // kCompacted: afterwards
  int32_t largestRun = 0;
};

// Makes the edits in order on the editor's view of the disk, stopping at
// the first refused; an addition refused for room or a free entry goes on
// to the other FILEs, to tell which of them fit. The edits made before a
// refusal stay on the view; the caller writes nothing then. NAMEs to
// delete are a union: a pattern that matches only entries that an earlier
// NAME deleted is no refusal.
Refusal makeEdits(d88::VolumeEditor& editor, int32_t disk, const EditList& edits, Decoder& decoder,
                  std::vector<Made>& made);

}  // namespace tool
