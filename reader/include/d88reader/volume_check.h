// The check of a volume: what is wrong with its directory and with the
// sectors that its entries claim, as findings, one for each fault and
// entry (or pair of entries). It reads nothing itself and changes nothing:
// it is given the directory as read and what each sector is. Pure
// functions and plain values: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <d88reader/d88_reader.h>

namespace d88 {

// What the check needs to know of a logical sector: whether the disk holds
// it as a whole record of 1024 bytes or more, and whether that record is
// one a writer of the volume leaves (status 0, not deleted, of 1024 bytes,
// inside the disk, no other track's walk passing through it).
enum class SectorState : uint8_t { kSound, kNotWhole, kBad };

struct VolumeView {
  static constexpr int32_t kSectors = kTrackCount * 5;  // 820

  const uint8_t* directory = nullptr;  // the directory as read
  int32_t entryCount = 0;              // the entries read whole, 0..128
  std::array<SectorState, kSectors> sectors{};
  int32_t tracks = 0;  // the disk's track indexes: one more than its last
};

struct Finding {
  enum class Kind : uint8_t {
    kShares,          // with other: sectors both claim
    kOnDirectory,     // claims a sector of the directory
    kStartsPastDisk,  // its first sector lies past the disk's last track
    kRunsPastDisk,    // its size needs sectors past the disk's last one
    kNotWhole,        // claims sectors the disk does not hold whole
    kBad,             // claims sectors held, but not as a writer leaves them
    kNameAgain,       // with other: the same name as shown
    kNameHidden,      // bytes after a space or zero byte in the name field
    kExtensionHidden  // the same in the extension field
  };

  Kind kind = Kind::kShares;
  int32_t slot = 0;
  std::string name;  // the entry's name as shown
  int32_t other = -1;            // for kShares and kNameAgain: a later slot
  std::vector<int32_t> sectors;  // the sectors concerned, in order; the first
                                 // sector for the two kinds past the disk
  // For kShares and kNameAgain the other entry's name as shown; for the
  // two kinds hidden the field as stored.
  std::string text;
};

// The slots of the used entries read whole that claim each logical sector,
// in slot order; a claim past sector 819 is left out.
using Claimants = std::array<std::vector<int32_t>, VolumeView::kSectors>;
Claimants claimantsOf(const uint8_t* directory, int32_t entryCount);

// Every finding on the volume, by slot and in the order of the kinds
// above; a pair is given once, at its first slot. A sound volume has none:
// files beside the directory on track 1 and on track 0 are no fault, and
// byte 11 of an entry is not looked at (any value reads the same).
std::vector<Finding> checkVolume(const VolumeView& view);

}  // namespace d88
