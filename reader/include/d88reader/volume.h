// Reading the flat file system of a disk: its directory, read once when the
// Volume is made, the layout check of its track 1, and the bytes of each
// file. The codec of the directory is in <d88reader/directory.h>; the map of
// the sectors in <d88reader/sector_map.h>, and editing in
// <d88reader/volume_edit.h>, neither of which a reading program needs.
// A Volume is used by one thread at a time, as its reader is.
#pragma once

#include <array>
#include <cstdint>

#include <d88reader/d88_reader.h>
#include <d88reader/directory.h>

namespace d88 {

// The volume keeps its directory in 1024-byte sectors R 1 and 2 of track
// index 1. A track 1 that holds records, none of them one of those, is
// another layout, told apart from a volume whose directory sectors were
// lost (no track 1, or only one of them): that is this volume, damaged. A
// record of a size code above 7 (more than 16 KiB) is no sector any layout
// has: such a track is damage too. For another layout, what track 1 holds:
// the records looked at (at most kMostRecords; more says there were more)
// and the smallest and largest of their data sizes, 128 << N.
struct LayoutFault {
  static constexpr int32_t kMostRecords = 4096;

  bool otherLayout = false;
  int32_t records = 0;
  int64_t smallest = 0;
  int64_t largest = 0;
  bool more = false;

  explicit operator bool() const { return otherLayout; }
};

// Checks track index 1 of the disk against that rule.
LayoutFault checkLayout(D88Reader& reader, const Disk& disk);

// The volume on one disk of a reader. It keeps a reference to the reader,
// which must outlive it, and a copy of the disk, so that which disk the
// reader has selected does not matter to it.
class Volume : public Layout {
 public:
  // Reads the disk's directory and checks its layout; for a disk that is
  // not valid() the directory is empty.
  Volume(D88Reader& reader, const Disk& disk);

  const Disk& disk() const { return disk_; }
  const Directory& directory() const { return directory_; }
  // checkLayout's answer for the disk.
  const LayoutFault& layout() const { return layout_; }

  // The directory bytes that could be read, 0..2048. Only entries read whole
  // belong to the disk.
  int32_t getDirectoryBytes() const { return directory_.size; }
  int32_t getEntryCount() const { return directory_.entryCount(); }

  // The entry in slot, when it was read whole and its first byte is not
  // 0xFF; false otherwise.
  bool getEntry(int32_t slot, DirEntry& entry) const { return directory_.entry(slot, entry); }

  // Reads the entry's file into buffer, which holds at least fileSize bytes.
  // Returns the bytes that could be read: fileSize for a sound file, fewer
  // up to the first sector that is missing or short.
  int32_t readFile(const DirEntry& entry, uint8_t* buffer) const;

 private:
  D88Reader& reader_;
  Disk disk_;
  Directory directory_;
  LayoutFault layout_;
};

}  // namespace d88
