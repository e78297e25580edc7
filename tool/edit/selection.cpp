/*
 * Lists the directory's used entries once, then tests that list in up to three passes, each looser
 * than the last and run only while nothing has matched.
 */
#include "edit/selection.h"

#include "read/pattern.h"

namespace tool {

std::vector<int32_t> selectEntries(const d88::Directory& directory, const std::string& given, bool utf8,
                                   bool patterns, Decoder& decoder) {
  struct Named {
    int32_t slot;
    std::string stored, decoded;
  };
  std::vector<Named> used;
  for (int32_t slot = 0; slot < directory.entryCount(); ++slot) {
    d88::DirEntry entry;
    if (!directory.entry(slot, entry)) continue;
    std::string stored = entry.name.data();
    used.push_back({slot, stored, utf8 ? decoder.decode(stored) : std::string()});
  }
  auto select = [&](auto&& matches) {
    std::vector<int32_t> out;
    for (const Named& n : used) {
      // Duplicates of a name are all collected, in ascending slot order; targetName relies on this
      // when it takes the front one.
      if (matches(n)) out.push_back(n.slot);
    }
    return out;
  };
  std::vector<int32_t> out = select([&](const Named& n) { return (utf8 ? n.decoded : n.stored) == given; });
  if (out.empty()) {
    out = select([&](const Named& n) { return (utf8 ? decoder.fileName(n.stored) : fileNameOf(n.stored)) == given; });
  }
  // Additions pass false here, so a new file's name never lands on another entry by pattern.
  if (out.empty() && patterns) {
    Pattern pattern(given);
    out = select([&](const Named& n) { return pattern.matches(n.stored, n.decoded, utf8); });
  }
  return out;
}

}  // namespace tool
