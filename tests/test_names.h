// The test helpers' names (image_builder.h, run_command.h, sandbox.h) that
// the tests of the binary use unqualified, with `using namespace
// d88test::names;` in their own anonymous namespace.
#pragma once

#include <filesystem>

#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace d88test::names {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Disk;
using d88test::kImage;
using d88test::logLine;
using d88test::Outcome;
using d88test::RunOptions;
using d88test::Sandbox;
using d88test::str;
using d88test::Tree;
using d88test::Volume;
using d88test::withImage;

}  // namespace d88test::names
