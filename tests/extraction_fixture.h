// What the tests of the dorvamp binary's extraction around the standard
// volume share (safety_test.cpp, streams_test.cpp): the test helpers' names
// (test_names.h), the places that the log names for GAME.BAS and for the
// entry after it, and warnings about the image, named kImage in the
// expected text (withImage puts the path in).
#pragma once

#include <string>

#include "case_name.h"
#include "test_names.h"

namespace d88test::extraction {

using namespace d88test::names;

inline constexpr const char* kGamePlace = "trk = 01 sec = 03";
inline constexpr const char* kAfterPlace = "trk = 01 sec = 04";

// A warning about a file of the image, or about the image.
inline std::string warning(int disk, const std::string& name, const std::string& what) {
  return d88test::warning(kImage, disk, name, what);
}
inline std::string warning(const std::string& what) { return d88test::warning(kImage, what); }

}  // namespace d88test::extraction
