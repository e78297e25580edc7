// What the editing modes say: the refusals, each ending the run with
// nothing changed, and the log line of each edit. Worded here, as the rest
// of the command's messages are in report.h.
#pragma once

#include <cstdint>
#include <string>

#include <d88reader/volume_edit.h>

namespace report {

// "dorvamp: WHERE: WHAT; nothing changed", on standard error.
void refused(const std::string& where, const std::string& what);
// WHERE for a disk of an image: "IMAGE: disk N".
std::string onDisk(const std::string& image, int32_t disk);

std::string faultText(d88::VolumeEditor::Fault fault);
std::string nameText(d88::NameProblem problem);
std::string editText(d88::EditStatus status, int32_t sectorsNeeded, int32_t largestRun);

// The log line of an edit: the verb, the name padded to 12 columns, the
// place and size as the extraction log gives them.
std::string editLine(const char* verb, const std::string& name, uint16_t startSector, uint16_t size);

}  // namespace report
