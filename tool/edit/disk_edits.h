// The edits of a disk that add no file, free of the command line and of
// any wording as operations.h is: files renamed (OLD NEW in pairs, OLD a
// name or a pattern that selects one entry), the disk's name, its write
// protection, and compaction. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edit/operations.h"

namespace tool {

struct DiskEdit {
  enum Kind { kRename, kLabel, kProtect, kUnprotect, kCompact };
  Kind kind = kRename;
  bool utf8 = false;  // names are UTF-8, stored as code page 932
  const std::vector<std::string>& operands;
  std::string label{};  // kLabel: the disk's new name as given
};

// Makes the edit on the editor's view of the disk, logging what it did in
// made (for compaction, each file moved and then the free space); stops at
// the first refusal, as makeEdits does.
Refusal makeDiskEdit(d88::VolumeEditor& editor, int32_t disk, const DiskEdit& edit, Decoder& decoder,
                     std::vector<Made>& made);

}  // namespace tool
