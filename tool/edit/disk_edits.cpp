/*
 * Carries out the edits that add no file: renaming, compaction, the disk's name and its write
 * protection. makeDiskEdit picks the routine by kind; each changes the disk through the editor and
 * appends to made only what the editor has accepted. A refusal returns at once and undoes nothing,
 * so the editor may hold half of a list of renames. The caller must then drop the editor's view
 * unsaved, as Edit::edit brings about by returning false.
 */
#include "edit/disk_edits.h"

#include <algorithm>

#include <d88reader/shift_jis.h>

#include "edit/selection.h"

namespace tool {

namespace {

d88::PackedName fieldsOf(const d88::VolumeEditor& editor, int32_t slot) {
  d88::PackedName name;
  std::copy_n(editor.directory().raw(slot), name.size(), name.begin());
  return name;
}

Refusal refused(int32_t disk, const d88::PackedName& name, d88::EditStatus status) {
  return {.problem = Refusal::kEditRefused, .disk = disk, .name = name, .status = status};
}

Refusal renameFiles(d88::VolumeEditor& editor, int32_t disk, const DiskEdit& edit, Decoder& decoder,
                    std::vector<Made>& made) {
  const std::vector<std::string>& words = edit.operands;
  // Checked before the first rename, so an odd list changes nothing; the last word is the one
  // without a partner.
  if (words.size() % 2 != 0) return {.problem = Refusal::kRenamePairs, .given = words.back()};
  for (size_t i = 0; i < words.size(); i += 2) {
    // Selected anew for each pair, after the renames of the pairs before it.
    std::vector<int32_t> slots = selectEntries(editor.directory(), words[i], edit.utf8, true, decoder);
    if (slots.empty()) return {.problem = Refusal::kNotOnDisk, .given = words[i], .disk = disk};
    d88::PackedName from = fieldsOf(editor, slots.front());
    // Entries that hold one name twice are one file to the editor.
    size_t others = std::count_if(slots.begin(), slots.end(), [&](int32_t s) { return fieldsOf(editor, s) != from; });
    // Slots holding A, A and B give others = 1 and are refused here with a count of 3; A and A
    // give 0 and go on to the next check.
    if (others > 0) {
      return {.problem = Refusal::kRenameMany, .given = words[i], .disk = disk,
              .count = static_cast<int32_t>(slots.size())};
    }
    // The editor renames one entry of a name: the others would keep it.
    if (slots.size() > 1) {
      return {.problem = Refusal::kRenameHeldTwice, .disk = disk, .count = static_cast<int32_t>(slots.size()),
              .name = from, .slots = slots};
    }
    d88::PackedName to;
    if (Refusal r = packNewName(words[i + 1], edit.utf8, to)) return r;
    d88::EditResult result = editor.rename(from, to);
    // The name in the way is the new one, so this refusal carries to; the other failures carry
    // from.
    if (result.status == d88::EditStatus::kExists) return {.problem = Refusal::kRenameTaken, .disk = disk, .name = to};
    if (result.status != d88::EditStatus::kDone) return refused(disk, from, result.status);
    Made m{Made::kRenamed, from, result};
    m.newName = to;
    made.push_back(m);
  }
  return {};
}

Refusal compactDisk(d88::VolumeEditor& editor, int32_t disk, std::vector<Made>& made) {
  std::vector<d88::Move> moves;
  d88::EditResult result = editor.compact(moves);
  if (result.status != d88::EditStatus::kDone) return refused(disk, {}, result.status);
  for (const d88::Move& move : moves) {
    // The result holds the place moved to, which logOf prints as the start; the old place travels
    // separately in from.
    Made m{Made::kMoved, move.name, {d88::EditStatus::kDone, false, move.slot, move.to, move.size}};
    m.from = move.from;
    made.push_back(m);
  }
  // Added even when no file moved, so a compaction always counts as a change in Edit::edit.
  Made m;
  m.how = Made::kCompacted;
  m.freeSectors = editor.map().freeSectors();
  m.largestRun = editor.map().largestFreeRun();
  made.push_back(m);
  return {};
}

Refusal labelDisk(d88::VolumeEditor& editor, int32_t disk, const DiskEdit& edit, std::vector<Made>& made) {
  std::string stored = edit.label;
  // Without utf8 the label's bytes are stored as given.
  if (edit.utf8 && !d88::shiftJisOf(edit.label, stored)) {
    return {.problem = Refusal::kNoShiftJis, .given = edit.label};
  }
  d88::EditResult result = editor.setDiskName(stored);
  if (result.status == d88::EditStatus::kTooLarge) return {.problem = Refusal::kDiskNameTooLong, .given = edit.label};
  if (result.status != d88::EditStatus::kDone) return refused(disk, {}, result.status);
  Made m;
  m.how = Made::kLabelled;
  // Kept as stored, not as typed: logOf decodes it again under utf8.
  m.label = stored;
  made.push_back(m);
  return {};
}

}  // namespace

Refusal makeDiskEdit(d88::VolumeEditor& editor, int32_t disk, const DiskEdit& edit, Decoder& decoder,
                     std::vector<Made>& made) {
  if (edit.kind != DiskEdit::kRename && !edit.operands.empty()) {
    return {.problem = Refusal::kTakesNoOperands, .given = edit.operands.front()};
  }
  switch (edit.kind) {
    case DiskEdit::kRename: return renameFiles(editor, disk, edit, decoder, made);
    case DiskEdit::kCompact: return compactDisk(editor, disk, made);
    case DiskEdit::kLabel: return labelDisk(editor, disk, edit, made);
    case DiskEdit::kProtect:
    case DiskEdit::kUnprotect: break;
  }
  // Only kProtect and kUnprotect get here; every other kind has returned from the switch.
  bool on = edit.kind == DiskEdit::kProtect;
  d88::EditResult result = editor.setWriteProtected(on);
  if (result.status != d88::EditStatus::kDone) return refused(disk, {}, result.status);
  Made m;
  m.how = on ? Made::kProtected : Made::kUnprotected;
  made.push_back(m);
  return {};
}

}  // namespace tool
