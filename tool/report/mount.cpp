/*
 * Builds the mount mode's messages as strings, from usage errors to what befalls an image and its
 * files while mounted. Nothing here prints or keeps state: a caller passes in the disk, name or
 * reason and gets the wording back. Folders and option values go through quoted first, while
 * messages about one file of a disk hand the name to aboutFile.
 */
#include "report/mount.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "names/names.h"
#include "report/wording.h"

namespace report {

std::string mountNeedsFolder() {
  return "dorvamp: --mount takes an image and the folder to mount it on: dorvamp --mount IMAGE DIR\n";
}

std::string badMountOption(const std::string& value) {
  return format(
      "dorvamp: -o: '%s' is not a mount option: ro, rw, allow_other, default_permissions, uid=N, gid=N or umask=M\n",
      tool::quoted(value, true).c_str());
}

std::string alreadyMounted(const std::string& folder) {
  std::string shown = tool::quoted(folder, true);
  return format("dorvamp: %s: already a mount point; unmount it first (fusermount3 -u %s)\n", shown.c_str(),
                shown.c_str());
}

// An error of 0 makes the text point to libfuse's own message, so that must have been printed by
// then. Other values are read as an errno.
std::string cannotMount(const std::string& folder, int error) {
  return format("cannot be mounted on %s: %s\n", tool::quoted(folder, true).c_str(),
                error != 0 ? std::strerror(error) : "see libfuse's message above");
}

// The last arm has no test of its own: kDamagedHeader ends there, and so would an enumerator added
// later without an arm.
std::string mountedReadOnly(int32_t disk, ReadOnlyBecause why) {
  const char* reason = why == ReadOnlyBecause::kWriteProtected ? "write-protected; --force mounts it for writing"
                       : why == ReadOnlyBecause::kDirectory
                           ? "its directory cannot be read or written whole"
                           : "its header is damaged, and a save would have to guess where its sectors lie";
  return format("disk %d: mounted read-only: %s\n", static_cast<int>(disk), reason);
}

std::string readShort(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size) {
  return aboutFile(disk, name,
                   format("only %d of %d bytes could be read; a read past them fails with an I/O error",
                          static_cast<int>(bytesRead), static_cast<int>(size)));
}

std::string heldNotWritten(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "held in memory and never renamed to a name the disk holds; not written");
}

std::string imageChanged() { return "the image was changed by another program; the mount now shows it as it is\n"; }

std::string noLongerShown(const std::string& why) {
  std::string what = why;
  // why may come as a whole line; its line feed goes so that the sentence can continue. Testing
  // for empty first keeps back() off an empty string.
  if (!what.empty() && what.back() == '\n') what.pop_back();
  return "the image is no longer one the mount can show: " + what + "; it shows the disks as last read, read-only\n";
}

std::string noDiskRead() { return "no disk of it can be read\n"; }

std::string changedBeforeSave(int32_t disk, const std::string& name) {
  return aboutFile(disk, name,
                   "not saved: the image was changed by another program since the mount read it; the mount now "
                   "shows it as it is, and the image was left as that program wrote it");
}

std::string notSaved(int32_t disk, const std::string& name, const std::string& why) {
  std::string what = why;
  if (!what.empty() && what.back() == '\n') what.pop_back();
  return aboutFile(disk, name, "not saved: " + what + "; the image is as it was");
}

}  // namespace report
