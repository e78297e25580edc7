// The rules of the volume, decided here once for every front end (the
// command's edits, its mount, any program on the library): whether a disk
// may be edited, what name a name from the host becomes on the disk, the
// largest file a disk takes, whether there is room for a file of a size,
// and a free directory entry. Each rule answers with a VolumeRefusal, empty
// when the rule is kept, that carries what a message about it needs: the
// front end words it, or maps it to an error number (errorOf). Nothing here
// prints or writes. Pure but for the reader's: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <d88reader/d88_reader.h>
#include <d88reader/directory.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume.h>
#include <d88reader/volume_edit.h>

namespace d88 {

struct VolumeRefusal {
  enum Rule {
    kNone,
    // ImageTransaction::openDisk: the disk asked for.
    kNoDisk,     // disks: no disk of that index was recognised, of disks
    kOtherDisk,  // the transaction edits another disk
    // mayEdit: the disk.
    kDamagedHeader,      // found: the recognition found the disk's header or track table misleading
    kNotThisVolume,      // layout: what track 1 holds instead
    kDirectoryNotWhole,  // fault: the directory cannot be read or written whole
    kWriteProtected,     // the write-protect byte is set, and force was not given
    // hostName: a name from the host (given).
    kNoShiftJis,  // a UTF-8 name with no exact Shift_JIS form
    kNotAscii,    // without UTF-8, bytes above 0x7F that make no name of the disk (most likely UTF-8)
    kBadName,     // nameProblem: the bytes make no 8.3 name
    // roomFor, freeEntry and the editor's statuses: a file of size bytes.
    kTooLarge,      // size over limit, the most an entry holds
    kNoRoom,        // no free run of needed sectors; largestRun, freeSectors
    kDirectoryFull, // every one of entries is in use
  };
  Rule rule = kNone;
  int32_t disk = 0;
  int32_t disks = 0;
  DiskFinding found{};
  int64_t imageSize = 0;  // kDamagedHeader: the image's, which the finding is told against
  LayoutFault layout{};
  VolumeFault fault = VolumeFault::kNone;
  std::string given{};  // the name rules: the name as given
  NameProblem nameProblem = NameProblem::kNone;
  uint8_t badByte = 0;        // kBadName of kBadByte: the byte that breaks the rule
  int64_t size = 0;           // kTooLarge, kNoRoom: the file's size in bytes
  int32_t limit = 0;          // kTooLarge: Layout::kMaxFileSize
  int32_t needed = 0;         // kNoRoom: the sectors the file takes
  int32_t largestRun = 0;     // kNoRoom: the longest run of free sectors
  int32_t freeSectors = 0;    // kNoRoom: every free sector; compaction makes room when needed fit in them
  int32_t entries = 0;        // kDirectoryFull: the entries the directory holds

  explicit operator bool() const { return rule != kNone; }
  // The rules that concern the disk as a whole (openDisk, mayEdit), and the name.
  bool ofDisk() const { return rule >= kNoDisk && rule <= kWriteProtected; }
  bool ofName() const { return rule >= kNoShiftJis && rule <= kBadName; }
};

// Whether the disk may be edited: the recognition's finding on it (found)
// does not mislead, track 1 holds this volume, the directory reads and
// writes whole (the map's fault), and the disk is not write-protected, or
// force is given. In that order: the first broken is the answer.
VolumeRefusal mayEdit(int32_t disk, const DiskFinding& found, int64_t imageSize, const Volume& volume,
                      const SectorMap& map, bool force);

// The name fields that a name from the host becomes: with utf8, the name
// is UTF-8 and its exact Shift_JIS form is stored; without, its bytes are
// stored as they are, those above 0x7F as the Shift_JIS characters they
// form. ASCII letters are upper-cased. out is set only when kept.
VolumeRefusal hostName(std::string_view name, bool utf8, PackedName& out);

// The largest file the disk takes, in bytes: the longest free run (with the
// sectors of the entry in slot, when slot is not -1, counted free), at most
// what an entry holds.
int32_t largestFile(const SectorMap& map, int32_t slot = -1);

// Room for a file of size bytes (in place of the entry in slot, when slot
// is not -1): kTooLarge past what an entry holds, kNoRoom when no free run
// holds it.
VolumeRefusal roomFor(int32_t disk, const SectorMap& map, int64_t size, int32_t slot = -1);

// A free entry for a new file: kDirectoryFull when none is left.
VolumeRefusal freeEntry(int32_t disk, const Directory& directory);
// The entries not in use.
int32_t unusedEntries(const Directory& directory);

// The refusal that an editor's status of an addition of size bytes stands
// for (kTooLarge, kNoRoom, kDirectoryFull), with the map's free space;
// none for any other status.
VolumeRefusal refusalOf(int32_t disk, EditStatus status, const SectorMap& map, int64_t size);

// The error number a file system gives for the refusal: ENAMETOOLONG for
// a name longer than 8 bytes or an extension longer than 3, EINVAL for any
// other name,
// EFBIG for a file too large, ENOSPC for no room or a full directory,
// EROFS for a disk that may not be edited; 0 for none.
int errorOf(const VolumeRefusal& refusal);

}  // namespace d88
