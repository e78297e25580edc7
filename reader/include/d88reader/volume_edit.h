// Editing the flat volume of a disk in place: files added, replaced and
// deleted as a list of patches against the image file, over the directory
// codec and the sector map; and blank disks. A program that only reads need
// not include it. Nothing here writes a file: the caller applies the
// patches. Used by one thread at a time, as its reader is.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <d88reader/directory.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume.h>

namespace d88 {

// Bytes to write over the image file at an absolute offset.
struct Patch {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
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

// A file that compaction moved: its slot, and its first sector before and after.
struct Move {
  int32_t slot = 0;
  PackedName name{};
  uint16_t from = 0;
  uint16_t to = 0;
  uint16_t size = 0;
};

// An entry that an edit marked unused besides the one it made.
struct Dropped {
  int32_t slot = -1;
  uint16_t startSector = 0;
  uint16_t size = 0;
};

struct EditResult {
  EditStatus status = EditStatus::kDone;
  bool replaced = false;
  int32_t slot = -1;
  uint16_t startSector = 0;
  uint16_t size = 0;
  // The other entries of the name, in slot order: a name the directory
  // holds twice is put and deleted in every entry, so that what was put is
  // what a reading finds.
  std::vector<Dropped> dropped{};
};

// The volume of a disk as an editor sees it: its directory, copied from the
// Volume, and its sector map for editing (SectorMap::Scope::kEdit). Each
// edit changes the editor's own view (its directory and map) and adds
// patches, so that edits made one after another compose. Nothing of the
// image is copied: sectors are found by their place in the file.
class VolumeEditor : public Layout {
 public:
  using Fault = VolumeFault;

  // Edits are refused unless fault() is kNone.
  VolumeEditor(D88Reader& reader, const Volume& volume);

  Fault fault() const { return map_.fault(); }
  const SectorMap& map() const { return map_; }

  // The slot of the first used entry from slot from on whose name fields
  // are name; -1 for none.
  int32_t findEntry(const PackedName& name, int32_t from = 0) const;

  // Adds the file under name, or with replace replaces the entry that has
  // the name. A replaced file keeps its place when its new sectors fit
  // the old ones and no other entry claims any of them; otherwise (and for
  // a new file) it goes to the first free run that holds it. A new entry
  // takes the first unused slot, with byte 11 zero; a replaced one keeps its
  // slot and byte 11. The tail of the last sector keeps its bytes. bytes
  // holds size bytes (it may be null for 0). Every later entry of the name
  // is marked unused first (dropped), its sectors free for the file. On any
  // status but kDone nothing changes.
  EditResult put(const PackedName& name, const uint8_t* bytes, int32_t size, bool replace);
  // Marks every entry of the name unused (its first byte 0xFF): the first
  // is the result's, the others are dropped. Their sectors become free and
  // keep their bytes.
  EditResult remove(const PackedName& name);

  // Gives the entry of the name (the first such) the name to; kExists when
  // another entry holds to already. Only the entry's name fields change.
  EditResult rename(const PackedName& from, const PackedName& to);
  // The disk header's name (up to 16 bytes, zero-padded; kTooLarge for
  // more) and its write-protect byte (kWriteProtected or 0). These touch
  // no sector, so they are made whatever fault() says of the volume.
  EditResult setDiskName(std::string_view name);
  EditResult setWriteProtected(bool on);
  // Moves files down so that the free sectors form one run, as far as bad
  // sectors and entries that share or lack sectors (which stay) allow: in
  // the order of their first sectors, each file whose sectors are its own
  // goes to the first run that holds it, when that lies before it. Whole
  // sectors are copied, so every file keeps its bytes; only the entries'
  // start sectors change. The moves made are appended to moves.
  EditResult compact(std::vector<Move>& moves);

  const Directory& directory() const { return directory_; }

  // The patches of every edit made, in order: applied to the image in this
  // order, they make it hold the edited volume.
  const std::vector<Patch>& patches() const { return patches_; }

 private:
  int64_t entryOffset(int32_t slot) const;
  // Marks the entries of the name after slot unused.
  std::vector<Dropped> dropAfter(int32_t slot, const PackedName& name);
  void addPatch(int64_t offset, const uint8_t* bytes, size_t size);
  // Sector s as the patches so far leave it; false when it cannot be read whole.
  bool readSector(int32_t s, uint8_t* out);
  bool movable(int32_t slot, const DirEntry& entry) const;

  D88Reader& reader_;
  Disk disk_;
  Directory directory_;
  SectorMap map_;
  std::vector<Patch> patches_;
};

// The tracks of a blank disk of the media: 80 for 2D, 160 for 2DD; 0 for a
// media type the volume is not made on.
int32_t blankTracks(uint8_t mediaType);

// A new image of one blank disk of the volume: tracks 0..trackCount-1, each
// five 1024-byte records C t/2, H t%2, R 1-5, N 3, status 0, the directory
// all 0xFF and every other sector the fill byte. The name is cut to 16 bytes.
struct BlankDisk {
  std::string_view name;
  uint8_t mediaType = kMedia2D;  // kMedia2D or kMedia2DD
  int32_t trackCount = 80;       // blankTracks(mediaType); at most 164
  uint8_t fill = 0xE5;
};
std::vector<uint8_t> makeBlankDisk(const BlankDisk& disk);

}  // namespace d88
