/*
 * Accepts a name when either fnmatch call returns 0; without utf8 the decoded form is never tried.
 */
#include "read/pattern.h"

#include <fnmatch.h>

namespace tool {

bool patternMatches(const std::string& pattern, const std::string& stored, const std::string& decoded, bool utf8) {
  return fnmatch(pattern.c_str(), stored.c_str(), FNM_CASEFOLD) == 0 ||
         (utf8 && fnmatch(pattern.c_str(), decoded.c_str(), FNM_CASEFOLD) == 0);
}

}  // namespace tool
