// The dorvamp command: unpacks, lists or tests the files of the disks of a
// D88 image.
#pragma once

// The command's entry routine: parses the command line, opens the image and
// walks its disks. Returns the exit status: 0 when everything selected was
// saved (or read, or listed), 1 for a wrong command line or an image that
// cannot be opened, 2 when anything could not be read or written. Each call
// is a run of its own; a process may make many. The caller sets SIGXFSZ and
// SIGPIPE to be ignored, as main does, so that a failed write is reported
// rather than ending the process.
int run(int argc, char** argv);

// The same with the reader's track index on or off: off, every sector
// lookup walks its track from the first record, the plain walk that the
// benchmark times the index against.
int run(int argc, char** argv, bool trackIndex);
