// What the mount knows of one disk between two readings of the image: its
// volume and sector map as last read, its entries under the names an
// extraction gives them, and the files that programs hold open or that are
// held in memory. Private to the model's two files.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <d88reader/image_transaction.h>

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
// Whether two stats are of the same file, unchanged.
bool sameFile(const struct stat& a, const struct stat& b);

// A file staged in the batch: under name, with its time then.
struct MountedImage::Staged {
  FilePtr file;
  std::string name;
  struct timespec time {};
};

// Edits of one disk made on its editor under the image's lock, written
// together as one edit of the image.
struct MountedImage::Batch {
  d88::ImageTransaction image;
  int32_t disk = 0;
  struct stat identity {};   // the image as locked: written only over that file
  struct timespec since {};  // when the first file was staged
  std::vector<Staged> files;
};

}  // namespace tool
