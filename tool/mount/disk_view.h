// What the mount knows of one disk between two readings of the image: its
// volume and sector map as last read, its entries under the names an
// extraction gives them, and the files that programs hold open or that are
// held in memory. Private to the model's two files.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include <d88reader/sector_map.h>
#include <d88reader/volume.h>

#include "mount/mounted_image.h"

namespace tool {

struct MountedImage::DiskView {
  int32_t index = 0;
  std::string folder;  // "diskNN"; empty for the only disk mounted
  bool writable = false;
  std::unique_ptr<d88::Volume> volume;
  std::unique_ptr<d88::SectorMap> map;
  // By the name in the folder; a repeated name shows its last entry, as an
  // extraction leaves it.
  std::map<std::string, d88::DirEntry> entries;
  std::map<std::string, FilePtr> live;  // open, being written, or held in memory
  // By the name in the folder, the time of each file whose bytes changed
  // while mounted (saved, or by another program) or that a program gave a
  // time; any other file has the image's time as it was mounted.
  std::map<std::string, struct timespec> times;

  int32_t unusedSlots() const;
};

// Whether two names are the same but for the case of ASCII letters.
bool sameName(const std::string& a, const std::string& b);

}  // namespace tool
