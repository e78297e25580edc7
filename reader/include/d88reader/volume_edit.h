// Editing the flat volume of a disk in place: the map of its sectors, free
// space, names packed into directory entries, files added, replaced and
// deleted as a list of patches against the image file, and blank disks.
// Included by <d88reader/volume.h>; a program that only reads need not use
// any of it. Nothing here writes a file: the caller applies the patches.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <d88reader/volume.h>

namespace d88 {

// Bytes to write over the image file at an absolute offset.
struct Patch {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// The name and extension fields of a directory entry, space-padded.
using PackedName = std::array<uint8_t, 11>;

enum class NameProblem {
  kNone,
  kEmpty,              // no name before the dot
  kNameTooLong,        // more than 8 bytes before the dot
  kExtensionTooLong,   // more than 3 bytes after it
  kBadByte,            // a space, control byte, '/', '\', ':' or a second dot
  kShiftJis,           // a byte above 0x7F where none is allowed, or a broken character
  kDotWithoutExtension // "NAME.": the listing would show "NAME"
};

// Packs NAME or NAME.EXT (1-8 bytes, and 1-3 after a dot) into the entry's fields,
// ASCII letters upper-cased, so that the listing shows it back as given
// but for case. Bytes above 0x7F are taken only when shiftJis is set, as
// code page 932 characters (a lead byte takes the byte after it as its
// trail, which is never upper-cased). out is set only when kNone.
NameProblem packName(std::string_view name, bool shiftJis, PackedName& out);

// What a logical sector of a disk is to the volume.
enum class SectorUse : uint8_t {
  kReserved,   // on track 0 or 1 beside the directory: never allocated
  kDirectory,  // logical sectors 5 and 6
  kFree,
  kFile,       // claimed by one entry
  kShared,     // claimed by two entries or more
  kBad,        // missing, short, deleted, of another size or status, or
               // lying where writing it would change another record
};

enum class EditStatus {
  kDone,
  kNotFound,     // delete: no entry of the name
  kExists,       // add without replacing: the name is taken
  kTooLarge,     // over 65,535 bytes
  kDirectoryFull,
  kNoRoom,       // no free run holds the file
  kRefused,      // the disk is not editable (fault() says why)
};

struct EditResult {
  EditStatus status = EditStatus::kDone;
  bool replaced = false;
  int32_t slot = -1;
  uint16_t startSector = 0;
  uint16_t size = 0;
};

// The volume on the selected disk of a reader, as an editor sees it. Made
// from the disk as it stands; each edit changes the editor's own view (its
// directory and sector map) and adds patches, so that edits made one after
// another compose. Nothing of the image is copied: sectors are found by
// their place in the file. The reader's selected disk must stay the same
// while the editor is used.
class VolumeEditor {
 public:
  static constexpr int32_t kSectorCount = kTrackCount * Volume::kSectorsPerTrack;  // 820
  static constexpr int32_t kFirstFileSector = 2 * Volume::kSectorsPerTrack;       // track 2, R 1

  enum class Fault {
    kNone,
    kNoDisk,            // no disk is selected: the image holds no whole header
    kNotD88,            // the disk's header fails checkHeader's rule
    kNotThisVolume,     // checkLayout finds another layout on track 1
    kDirectoryDamaged,  // the directory cannot be read whole, or written in place
  };

  // What the editor is made for. An editor for kEdit also walks every
  // track of the disks before this one in the image, since the walk over a
  // track of a damaged disk can run on into the next disks, and takes no
  // sector that such a walk passes through; kMap leaves that out, for a
  // listing of many disks. The two differ only on such damaged images.
  enum class Scope { kEdit, kMap };

  // Reads the selected disk's directory and finds every sector of the
  // layout. The map is known whatever the fault; edits are
  // refused unless fault() is kNone.
  explicit VolumeEditor(D88Reader& reader, Scope scope = Scope::kEdit);

  Fault fault() const { return fault_; }
  // Whether free space means anything: the whole directory was read and
  // the disk is this volume.
  bool freeSpaceKnown() const {
    return (fault_ == Fault::kNone || fault_ == Fault::kNotD88) && directoryBytes_ == Volume::kDirectorySize;
  }

  // What logical sector 0..819 is; kBad for a number outside.
  SectorUse use(int32_t sector) const {
    return sector >= 0 && sector < kSectorCount ? uses_[static_cast<size_t>(sector)] : SectorUse::kBad;
  }
  // The slot of the first entry that claims the sector; -1 for none.
  int32_t owner(int32_t sector) const {
    return sector >= 0 && sector < kSectorCount ? owners_[static_cast<size_t>(sector)] : -1;
  }
  // Whether the disk holds track index 0..163 at all (its offset is set and
  // inside the disk).
  bool holdsTrack(int32_t track) const {
    return track >= 0 && track < kTrackCount && trackStarts_[static_cast<size_t>(track)] >= 0;
  }

  // Whether the disk holds the sector as a whole record of 1024 bytes or
  // more; whether it may be written (see locate and markUnsafe).
  bool held(int32_t sector) const {
    return sector >= 0 && sector < kSectorCount && places_[static_cast<size_t>(sector)].held;
  }
  // Where the sector's data lies in the image; -1 when it is not found.
  int64_t offset(int32_t sector) const {
    return sector >= 0 && sector < kSectorCount ? places_[static_cast<size_t>(sector)].offset : -1;
  }
  bool writable(int32_t sector) const {
    return sector >= 0 && sector < kSectorCount && places_[static_cast<size_t>(sector)].good;
  }
  // The directory as read, and how many of its bytes were.
  const uint8_t* directory() const { return directory_.data(); }
  int32_t directoryBytes() const { return directoryBytes_; }

  int32_t freeSectors() const;
  // The most free sectors in a row, in logical order.
  int32_t largestFreeRun() const;
  // Whether the entry in slot shares a sector with another entry; whether it
  // claims a sector the disk does not hold whole (missing or bad).
  bool overlaps(int32_t slot) const;
  bool claimsMissing(int32_t slot) const;

  // The slot of the first used entry whose name fields are name; -1 for none.
  int32_t findEntry(const PackedName& name) const;

  // Adds the file under name, or with replace replaces the entry that has
  // the name. A replaced file keeps its place when its new sectors fit
  // the old ones and no other entry claims any of them; otherwise (and for
  // a new file) it goes to the first free run that holds it. A new entry
  // takes the first unused slot with byte 11 zero; a replaced one keeps its
  // slot and byte 11. The tail of the last sector keeps its bytes. bytes
  // holds size bytes (it may be null for 0). On any status but kDone
  // nothing changes.
  EditResult put(const PackedName& name, const uint8_t* bytes, int32_t size, bool replace);
  // Marks the entry of the name unused (its first byte 0xFF); its sectors
  // become free and keep their bytes.
  EditResult remove(const PackedName& name);

  // The patches of every edit made, in order: applied to the image in this
  // order, they make it hold the edited volume.
  const std::vector<Patch>& patches() const { return patches_; }

 private:
  struct Place {
    int64_t offset = -1;  // of the first data byte; -1 when not found
    bool held = false;    // found with 1024 bytes or more in the image
    bool good = false;    // and may be written: see locate and markUnsafe
  };

  void locate(D88Reader& reader);
  void markUnsafe(D88Reader& reader, Scope scope);
  void rebuildMap();
  bool claimRange(int32_t slot, int32_t& start, int32_t& count) const;
  int32_t findRun(int32_t count, int32_t slot) const;
  int64_t entryOffset(int32_t slot) const;
  void addPatch(int64_t offset, const uint8_t* bytes, size_t size);

  Fault fault_ = Fault::kNone;
  std::array<uint8_t, Volume::kDirectorySize> directory_{};
  int32_t directoryBytes_ = 0;
  std::array<Place, kSectorCount> places_{};
  std::array<int64_t, kTrackCount> trackStarts_{};
  std::array<SectorUse, kSectorCount> uses_{};
  std::array<int32_t, kSectorCount> owners_{};
  std::array<uint8_t, kSectorCount> claims_{};  // entries claiming, up to 255
  std::vector<Patch> patches_;
};

// A new image of one blank disk of the volume: tracks 0..trackCount-1, each
// five 1024-byte records C t/2, H t%2, R 1-5, N 3, status 0, the directory
// all 0xFF and every other sector the fill byte. The name is cut to 16 bytes.
struct BlankDisk {
  std::string_view name;
  uint8_t mediaType = 0x00;  // 0x00 2D, 0x10 2DD
  int32_t trackCount = 80;   // 80 for 2D, 160 for 2DD; at most 164
  uint8_t fill = 0xE5;
};
std::vector<uint8_t> makeBlankDisk(const BlankDisk& disk);

}  // namespace d88
