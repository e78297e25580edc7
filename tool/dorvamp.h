// The dorvamp command: unpacks, tests, lists (as text, JSON or a map of the
// sectors) or pipes the files of the disks of a D88 image, or makes an image
// and adds files to it or deletes them.
#pragma once

// The command's entry routine: parses the command line, opens the image and
// walks its disks, or edits it. Returns the exit status: 1 for a wrong
// command line; a read gives 0 when everything selected was saved (or read,
// or listed), 1 for an image that cannot be opened, 2 when anything could
// not be read or written; an edit gives 0 when made, 1 when refused, 2 when
// made but its log could not be written. Each call is a run of its own; a
// process may make many. The caller sets SIGXFSZ and SIGPIPE to be ignored,
// as main does, so that a failed write is reported rather than ending the
// process.
int run(int argc, char** argv);

// The same with the reader's track index on or off: off, every sector
// lookup walks its track from the first record, the plain walk that the
// benchmark times the index against.
int run(int argc, char** argv, bool trackIndex);
