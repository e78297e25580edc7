// The words that tell a person what to do next: habits of other archivers,
// an abbreviation that names several options, a file an edit cannot take,
// the folder that cannot take an edited image, and names that need -u.
// Each returns whole lines (or the part of a refusal after the image, for
// report::refused), with their line feeds.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/table.h"

namespace report {

// An option given in a mode it does not act in (typed: as given, the long
// name in full): the modes of its row in the option table, and the one given.
std::string optionOutsideModes(const std::string& typed, tool::ModeSet modes, tool::Mode given);

// The part of --help that shows, for each mode, the options that go with it.
std::string optionsByMode();

// For an option that tar or unzip takes and dorvamp does not (-x, -f, -C,
// -O, -v, -k and their long names): one line saying what to use instead;
// empty for any other.
std::string habitHint(std::string_view option);

// A long option given by a start that several names share; candidates are
// the long names without their dashes.
std::string ambiguousOption(std::string_view typed, std::vector<std::string> candidates);

// A FILE to add that is not a regular file; mode is its st_mode.
std::string notARegularFile(const std::string& path, mode_t mode);

// The folder where the edited image (or the -o file) is written before it is
// renamed over its name cannot take a new file.
std::string folderCannotTake(const std::string& folder, int error);

// A FILE's name whose bytes are not all ASCII, given without -u.
std::string notAsciiWithoutUtf8(const std::string& name);

// Two FILEs of one edit whose names are one name on the disk.
std::string givenTwice(const std::string& name, const std::string& first, const std::string& second);

// Said once by an extraction without -u, in a UTF-8 locale, that gave a
// file a name that is not UTF-8. A note, not a warning: the status stays.
std::string namesNotUtf8();

}  // namespace report
