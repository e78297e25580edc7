// How a pattern given on the command line matches an entry's name, in the
// reading modes and in the edits that take patterns: fnmatch(3), ASCII
// letters in either case (and no other letters: a disk's names fold only
// ASCII), against the name as stored and, with -u, as decoded to UTF-8,
// character by character: a two-byte Shift_JIS character of the stored
// name, and of the pattern matched against it, is one character, so that
// its trail byte (0x5C, '\', among them) is a byte of the name, never an
// escape, and '?' matches it whole. Made once a pattern, matched against
// many names; any thread.
#pragma once

#include <string>

namespace tool {

class Pattern {
 public:
  explicit Pattern(const std::string& given);

  bool matches(const std::string& stored, const std::string& decoded, bool utf8) const;

 private:
  // Each ASCII letter in either case.
  std::string given_;        // as given, for the decoded name
  std::string byCharacter_;  // a code point a Shift_JIS character, for the stored name
};

}  // namespace tool
