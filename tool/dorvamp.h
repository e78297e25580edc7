// The dorvamp command: unpacks every file of every disk of a D88 image into
// the current directory.
#pragma once

#include <cstdint>

#include "d88_reader.h"

// The command's entry routine: checks the command line, opens the image and
// walks the directory of every disk in it. Returns the exit status: 0 when
// everything was saved, 1 for a wrong command line or an image that cannot
// be opened, 2 when anything could not be read or written.
int run(int argc, char** argv);

// The one reader of the process, open from run's open until process exit.
d88::D88Reader& imageReader();
// The path of the image that run opened.
const char* imagePath();

// Extracts every file listed in the directory of the selected disk.
void walkDirectory(int32_t disk);

// Reads skip + size bytes from start, prints the log line and writes size of
// them, after the first skip, to the file name in the current directory.
// True once the file holds every byte asked for.
bool extractFile(const char* name, const d88::SectorAddress& start, int32_t skip, int32_t size);
