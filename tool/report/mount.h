// The mount's words: its usage errors and its log. See report.h.
#pragma once

#include <cstdint>
#include <string>

#include "report/report.h"

namespace report {

// --mount. Usage errors, whole lines for standard error (tool::printError).
std::string mountNeedsFolder();
std::string badMountOption(const std::string& value);
std::string alreadyMounted(const std::string& folder);
// The mount's log: warnings, each after the image's prefix; names as
// quoted() shows them.
// error: why, or 0 when libfuse has said it on standard error already.
std::string cannotMount(const std::string& folder, int error);
// Why a disk is mounted read-only.
enum class ReadOnlyBecause { kWriteProtected, kDirectory, kDamagedHeader };
std::string mountedReadOnly(int32_t disk, ReadOnlyBecause why);
std::string readShort(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size);
std::string heldNotWritten(int32_t disk, const std::string& name);
std::string imageChanged();
// The image another program left is not one the mount can show (why: the
// reason as worded for the image, a line).
std::string noLongerShown(const std::string& why);
// Of an image whose disks all went.
std::string noDiskRead();
std::string changedBeforeSave(int32_t disk, const std::string& name);
std::string notSaved(int32_t disk, const std::string& name, const std::string& why);

}  // namespace report
