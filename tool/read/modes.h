// The handlers of the read modes, one file each, and what they share.
#pragma once

#include <memory>
#include <string>

#include "read/reading.h"
#include "read/walk.h"

namespace tool {

// extract.cpp: the files written (outDir, the output folder) or, with test,
// only read; one log line each.
std::unique_ptr<Handler> makeExtract(Reading& run, bool test, int outDir);
// listing.cpp: a line a disk, a line a file.
std::unique_ptr<Handler> makeListing(Reading& run);
// json.cpp: the listing as one JSON document.
std::unique_ptr<Handler> makeJson(Reading& run);
// pipe.cpp: the files' bytes on standard output.
std::unique_ptr<Handler> makePipe(Reading& run);
// disk_map.cpp: each disk drawn a cell a sector.
std::unique_ptr<Handler> makeMap(Reading& run);

// json.cpp: the JSON document of a file that is not a D88 image: why, and
// no disk.
std::string notD88Document(const std::string& image, const std::string& reason);

// The warning of a disk whose entries were not all read (another layout, a
// damaged directory), as extraction, --test and -p give it; empty for a
// disk read whole. The listing, --json and --map mark it in their own way.
std::string diskWarning(const DiskFacts& disk);

}  // namespace tool
