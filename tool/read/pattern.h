// How a pattern given on the command line matches an entry's name, in the
// reading modes and in the edits that take patterns: fnmatch(3), ASCII
// letters in either case, against the name as stored and, with -u, as
// decoded to UTF-8. Any thread.
#pragma once

#include <string>

namespace tool {

bool patternMatches(const std::string& pattern, const std::string& stored, const std::string& decoded, bool utf8);

}  // namespace tool
