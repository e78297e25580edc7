// The volume's rules (volume_rules.h), and the Shift_JIS form of a UTF-8
// name (shift_jis.h).
#include <d88reader/volume_rules.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include <d88reader/shift_jis.h>

namespace d88 {

namespace {

// Converts all of in with iconv from one character set to another; false
// when any of it does not convert.
bool convert(const char* to, const char* from, std::string_view in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The output buffer has to hold the whole result, as iconv is called just once. Four bytes for
  // each input byte is ample: a one-byte half-width katakana of CP932 grows to three bytes in
  // UTF-8. The 4 added keeps the buffer from being empty for an empty name.
  std::string buffer(in.size() * 4 + 4, '\0');
  char* source = const_cast<char*>(in.data());
  char* target = buffer.data();
  size_t left = in.size(), room = buffer.size();
  // iconv returns -1 on input it cannot convert, else a count of inexact conversions, which passes
  // here. A caller that needs an exact result must compare for itself, as shiftJisOf does.
  bool ok = iconv(cd, &source, &left, &target, &room) != static_cast<size_t>(-1) && left == 0;
  iconv_close(cd);
  if (ok) out.assign(buffer.data(), static_cast<size_t>(target - buffer.data()));
  return ok;
}

}  // namespace

// Converts there and back and accepts only a name that returns byte for byte, so a character that
// CP932 merges with another is refused rather than silently changed. On failure out keeps its old
// value.
bool shiftJisOf(std::string_view utf8, std::string& out) {
  std::string bytes, back;
  if (!convert("CP932", "UTF-8", utf8, bytes) || !convert("UTF-8", "CP932", bytes, back) || back != utf8) return false;
  out = std::move(bytes);
  return true;
}

VolumeRefusal mayEdit(int32_t disk, const DiskFinding& found, int64_t imageSize, const Volume& volume,
                      const SectorMap& map, bool force) {
  // Damage elsewhere in the image leaves this disk's sectors where they
  // are; damage to this disk would make the edit guess at them.
  if (found.misleads()) {
    return {.rule = VolumeRefusal::kDamagedHeader, .disk = disk, .found = found, .imageSize = imageSize};
  }
  // force does not reach this check or the next; it lifts write protection alone.
  if (volume.layout()) return {.rule = VolumeRefusal::kNotThisVolume, .disk = disk, .layout = volume.layout()};
  if (map.fault() != VolumeFault::kNone) {
    return {.rule = VolumeRefusal::kDirectoryNotWhole, .disk = disk, .fault = map.fault()};
  }
  if (volume.disk().isWriteProtected() && !force) return {.rule = VolumeRefusal::kWriteProtected, .disk = disk};
  return {};
}

// Without utf8 the bytes go to packName as given. Refusals carry the name as the caller gave it,
// never its converted form.
VolumeRefusal hostName(std::string_view name, bool utf8, PackedName& out) {
  std::string bytes(name);
  if (utf8 && !shiftJisOf(name, bytes)) return {.rule = VolumeRefusal::kNoShiftJis, .given = std::string(name)};
  uint8_t bad = 0;
  if (NameProblem p = packName(bytes, true, out, &bad); p != NameProblem::kNone) {
    // Bytes above 0x7F that make no name are most likely UTF-8 all the
    // same: -u is what to hear of.
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!utf8 && !ascii) return {.rule = VolumeRefusal::kNotAscii, .given = std::string(name)};
    return {.rule = VolumeRefusal::kBadName, .given = std::string(name), .nameProblem = p, .badByte = bad};
  }
  return {};
}

// Tries the sector count of the largest allowed file, then one less each time until findRun finds
// a place; with no run at all it ends at 0. The final min matters when the size limit is not a
// whole number of sectors.
int32_t largestFile(const SectorMap& map, int32_t slot) {
  int32_t n = sectorsFor(Layout::kMaxFileSize);
  while (n > 0 && map.findRun(n, slot) < 0) --n;
  return std::min(n * Layout::kSectorSize, Layout::kMaxFileSize);
}

VolumeRefusal roomFor(int32_t disk, const SectorMap& map, int64_t size, int32_t slot) {
  // This must come first: it bounds size before the cast to int32_t below.
  if (size > Layout::kMaxFileSize) {
    return {.rule = VolumeRefusal::kTooLarge, .disk = disk, .size = size, .limit = Layout::kMaxFileSize};
  }
  int32_t needed = sectorsFor(static_cast<int32_t>(size));
  // A file that needs no sectors skips the search, so it fits even on a full disk.
  if (needed > 0 && map.findRun(needed, slot) < 0) return refusalOf(disk, EditStatus::kNoRoom, map, size);
  return {};
}

int32_t unusedEntries(const Directory& directory) {
  int32_t unused = 0;
  for (int32_t slot = 0; slot < directory.entryCount(); ++slot) unused += directory.raw(slot)[0] == Layout::kUnused;
  return unused;
}

VolumeRefusal freeEntry(int32_t disk, const Directory& directory) {
  if (unusedEntries(directory) > 0) return {};
  return {.rule = VolumeRefusal::kDirectoryFull, .disk = disk, .entries = directory.entryCount()};
}

VolumeRefusal refusalOf(int32_t disk, EditStatus status, const SectorMap& map, int64_t size) {
  switch (status) {
    case EditStatus::kTooLarge:
      return {.rule = VolumeRefusal::kTooLarge, .disk = disk, .size = size, .limit = Layout::kMaxFileSize};
    case EditStatus::kNoRoom:
      // The refusal reports the size as given; only the sector count uses the clamped one, which
      // keeps the cast within int32_t.
      return {.rule = VolumeRefusal::kNoRoom, .disk = disk, .size = size,
              .needed = sectorsFor(static_cast<int32_t>(std::min<int64_t>(size, Layout::kMaxFileSize))),
              .largestRun = map.largestFreeRun(), .freeSectors = map.freeSectors()};
    case EditStatus::kDirectoryFull:
      return {.rule = VolumeRefusal::kDirectoryFull, .disk = disk, .entries = Layout::kEntryCount};
    default: return {};
  }
}

int errorOf(const VolumeRefusal& refusal) {
  switch (refusal.rule) {
    case VolumeRefusal::kNone: return 0;
    case VolumeRefusal::kNoShiftJis:
    case VolumeRefusal::kNotAscii: return EINVAL;
    case VolumeRefusal::kBadName:
      return refusal.nameProblem == NameProblem::kNameTooLong || refusal.nameProblem == NameProblem::kExtensionTooLong
                 ? ENAMETOOLONG
                 : EINVAL;
    case VolumeRefusal::kTooLarge: return EFBIG;
    case VolumeRefusal::kNoRoom:
    case VolumeRefusal::kDirectoryFull: return ENOSPC;
    // The refusals of mayEdit all end here, and so would a new rule that gets no case of its own.
    default: return EROFS;
  }
}

}  // namespace d88
