// Which entries a name given to an edit means. A name is taken as the
// directory stores it first, so that an entry the listing shows (lower
// case, Shift_JIS bytes, what -u decodes) is reached by the name shown,
// and a file an extraction wrote is put back under the entry it came from;
// only a name that reaches no entry so is upper-cased or taken as a pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <d88reader/directory.h>

#include "names/names.h"

namespace tool {

// The used entries, by slot, that the given name is exactly: as the listing
// shows the stored name, or with utf8 as it decodes; failing that, those
// whose file an extraction names so (fileNameOf, or Decoder::fileName with
// utf8). With patterns, failing both, those the name matches as a pattern
// (patternMatches). Empty when none.
std::vector<int32_t> selectEntries(const d88::Directory& directory, const std::string& given, bool utf8,
                                   bool patterns, Decoder& decoder);

}  // namespace tool
