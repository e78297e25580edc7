// The disks of the damaged images of salvage_test.cpp and tried_test.cpp:
// three disks, each holding GAME.BAS on track 2, NOTE.TXT on track 6 and
// PIC.SCR on tracks 19-20, with sizes and bytes of its own; every track
// holds five sectors of 1024 bytes. With the names of the test library
// both files use.
#pragma once

#include <cstdint>

#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace d88test::salvage_fixture {

using d88test::Bytes;
using d88test::Outcome;
using d88test::Sandbox;
using d88test::Volume;
using d88test::warning;

inline constexpr int kDisks = 3;
inline constexpr uint32_t kTrackBytes = 5 * (16 + 1024);

struct File {
  const char* name;
  const char* extension;
  uint16_t start;
  uint16_t size;
};

inline File fileOf(int disk, int which) {
  const File files[] = {{"GAME", "BAS", 10, static_cast<uint16_t>(3000 + 7 * disk)},
                        {"NOTE", "TXT", 30, static_cast<uint16_t>(700 + 5 * disk)},
                        {"PIC", "SCR", 97, static_cast<uint16_t>(3500 + 11 * disk)}};
  return files[which];
}

// Where a track's records begin in a disk stored in the order of its tracks.
inline uint32_t trackAt(int track) { return 688 + static_cast<uint32_t>(track) * kTrackBytes; }

}  // namespace d88test::salvage_fixture
