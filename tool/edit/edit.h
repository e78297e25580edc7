// tool/edit: the editing modes of the command, --create, --append,
// --delete, and the edits of a disk as a whole: --rename, --label,
// --protect, --unprotect and --compact. operations.h and disk_edits.h make
// the edits on a disk of an image transaction and answer with what was done
// or why it was refused, printing nothing; edit.cpp is the front end that
// words those answers and prints them.
#pragma once

#include "cli/options.h"

namespace tool {

// Makes the edits of the command line on the chosen disk and writes the
// image, or refuses with the reason and changes nothing. Returns the exit
// status: 0 when every edit was made (or, with --dry-run, would be), 1 when
// refused, 2 when made (or said) but its log could not be written.
int runEdit(const Options& options);

}  // namespace tool
