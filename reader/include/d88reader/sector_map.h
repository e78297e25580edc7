// What each of a disk's 820 logical sectors is to its volume: where it lies
// in the image, whether it may be written, which entries claim it; and from
// that free space, free runs and overlaps. The listing, the map and the
// editor share it. Used by one thread at a time, as its reader is.
#pragma once

#include <array>
#include <cstdint>

#include <d88reader/volume.h>

namespace d88 {

// What a logical sector of a disk is to the volume.
enum class SectorUse : uint8_t {
  kReserved,   // on track 0 or 1 beside the directory: never allocated
  kDirectory,  // logical sectors 5 and 6
  kFree,
  kFile,       // claimed by one entry
  kShared,     // claimed by two entries or more
  kBad,        // cannot be written: SectorMap::whyBad says why
};

// Why a sector of the volume cannot be written.
enum class BadSector : uint8_t {
  kNone,
  kMissing,      // no record of its address on the disk
  kShort,        // its record holds fewer than 1024 bytes, or the image ends in them
  kOtherSize,    // its record's length field says more than 1024 bytes
  kOutsideDisk,  // its record lies outside the disk's bytes
  kFlagged,      // its record carries the deleted mark or a non-zero status
  kHeaderInside, // its bytes hold a header that a reading takes as one: a
                 // record header some track's walk reads, of this disk or
                 // another, or a disk's header
};

// Why a volume cannot be edited.
enum class VolumeFault {
  kNone,
  kNoDisk,            // the disk is not valid(): the image holds no whole header there
  kNotD88,            // the disk's header leads astray: Disk::damaged
  kNotThisVolume,     // checkLayout finds another layout on track 1
  kDirectoryDamaged,  // the directory cannot be read whole, or written in place
};

class SectorMap : public Layout {
 public:
  // What the map is made for. A map for kEdit also walks every track of
  // the other disks of the image, since the walk over a track of a damaged
  // disk can run on into the next disks (or overlapping disks share
  // bytes), and takes no sector as writable whose bytes such a walk reads
  // as a header; kMap leaves that out, for a listing of many disks. The
  // two differ only on such damaged images.
  enum class Scope { kEdit, kMap };

  // Finds every sector of the volume's disk and the claims of its
  // directory's entries. The map is known whatever the fault.
  SectorMap(D88Reader& reader, const Volume& volume, Scope scope);

  VolumeFault fault() const { return fault_; }
  // Whether free space means anything: the whole directory was read and
  // the disk is this volume.
  bool freeSpaceKnown() const {
    return (fault_ == VolumeFault::kNone || fault_ == VolumeFault::kNotD88) && directoryWhole_;
  }

  // What logical sector 0..819 is; kBad for a number outside.
  SectorUse use(int32_t sector) const {
    return inside(sector) ? uses_[static_cast<size_t>(sector)] : SectorUse::kBad;
  }
  // The slot of the first entry that claims the sector; -1 for none.
  int32_t owner(int32_t sector) const { return inside(sector) ? owners_[static_cast<size_t>(sector)] : -1; }
  // The entries that claim the sector, up to 255.
  int32_t claims(int32_t sector) const { return inside(sector) ? claims_[static_cast<size_t>(sector)] : 0; }
  // Whether the disk holds track index 0..163 at all (its offset is set and
  // inside the disk).
  bool holdsTrack(int32_t track) const {
    return track >= 0 && track < kTrackCount && trackStarts_[static_cast<size_t>(track)] >= 0;
  }
  // Where the sector's data lies in the image (-1 when it is not found),
  // and whether it can be written: a whole 1024-byte record inside the
  // disk, with status 0 and not deleted (the directory's records may carry
  // either: their data is written and the flags kept), whose bytes hold no
  // header that a reading takes as one.
  int64_t offset(int32_t sector) const { return inside(sector) ? places_[static_cast<size_t>(sector)].offset : -1; }
  bool writable(int32_t sector) const { return whyBad(sector) == BadSector::kNone; }
  BadSector whyBad(int32_t sector) const {
    return inside(sector) ? places_[static_cast<size_t>(sector)].why : BadSector::kMissing;
  }
  // The record's deleted mark and status byte, as found.
  bool deleted(int32_t sector) const { return inside(sector) && places_[static_cast<size_t>(sector)].deleted; }
  uint8_t status(int32_t sector) const { return inside(sector) ? places_[static_cast<size_t>(sector)].status : 0; }
  // Whether the disk holds the sector as a record of 1024 bytes or more,
  // all in the image, writable or not.
  bool held(int32_t sector) const { return inside(sector) && places_[static_cast<size_t>(sector)].held; }
  // The disk's track indexes: one more than the last it holds; 0 for none.
  int32_t tracks() const;

  int32_t freeSectors() const;
  // The most free sectors in a row, in logical order.
  int32_t largestFreeRun() const;
  // Whether the entry in slot shares a sector with another entry; whether it
  // claims a sector the disk does not hold whole (missing or bad).
  bool overlaps(int32_t slot) const;
  bool claimsMissing(int32_t slot) const;
  // The first run of count writable file sectors that are free, or claimed
  // by slot alone (-1: by none); -1 when there is none. A run of 0 is the
  // first such sector, or sector 10.
  int32_t findRun(int32_t count, int32_t slot) const;

  // Takes the claims of the directory's entries afresh, after an edit.
  void claim(const Directory& directory);

 private:
  struct Place {
    int64_t offset = -1;  // of the first data byte; -1 when not found
    bool held = false;    // found with 1024 bytes or more in the image
    BadSector why = BadSector::kMissing;  // kNone: may be written (locate, markUnsafe)
    bool deleted = false;
    uint8_t status = 0;
  };
  struct Claim {
    int32_t start = 0;
    int32_t count = 0;
    bool used = false;
  };

  static bool inside(int32_t sector) { return sector >= 0 && sector < kSectorCount; }
  void locate(D88Reader& reader, const Disk& disk);
  void markUnsafe(D88Reader& reader, const Disk& disk, Scope scope);

  VolumeFault fault_ = VolumeFault::kNone;
  bool directoryWhole_ = false;
  std::array<Place, kSectorCount> places_{};
  std::array<int64_t, kTrackCount> trackStarts_{};
  std::array<SectorUse, kSectorCount> uses_{};
  std::array<int32_t, kSectorCount> owners_{};
  std::array<uint8_t, kSectorCount> claims_{};
  std::array<Claim, kEntryCount> entries_{};  // the sectors each slot claims
};

}  // namespace d88
