// The check of a volume: what is wrong with its directory and with the
// sectors that its entries claim, as findings, one for each fault and
// entry (or pair of entries). It reads nothing itself and changes nothing:
// it is given the directory as read and the map of the disk's sectors.
// Pure functions over them: any thread, while they do not change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <d88reader/directory.h>
#include <d88reader/sector_map.h>

namespace d88 {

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
  std::string name;              // the entry's name as shown
  int32_t other = -1;            // for kShares and kNameAgain: a later slot
  std::vector<int32_t> sectors;  // the sectors concerned, in order; the first
                                 // sector for the two kinds past the disk
  // For kShares and kNameAgain the other entry's name as shown; for the
  // two kinds hidden the field as stored.
  std::string text;
};

// The slots of the used entries read whole that claim each logical sector,
// in slot order; a claim past sector 819 is left out.
using Claimants = std::array<std::vector<int32_t>, Layout::kSectorCount>;
Claimants claimantsOf(const Directory& directory);

// Every finding on the volume, by slot and in the order of the kinds
// above; a pair is given once, at its first slot. A sound volume has none:
// files beside the directory on track 1 and on track 0 are no fault, and
// byte 11 of an entry is not looked at (any value reads the same).
std::vector<Finding> checkVolume(const Directory& directory, const SectorMap& map);

}  // namespace d88
