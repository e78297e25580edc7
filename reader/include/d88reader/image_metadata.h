// What an edited image takes over from the file it replaces, so that an
// edit changes the file's bytes and nothing else of it: its owner and
// group, its permission bits and its extended attributes (an ACL is the
// attribute system.posix_acl_access, a default ACL system.posix_acl_default),
// and what the caller weighs before replacing it: its other hard links and
// whether this process may write it. Any thread may use its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace d88 {

struct ImageMetadata {
  mode_t mode = 0;
  bool taken = false;    // from a file; a new file's are the process's own
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 1;     // the file's names, the one edited among them
  bool writable = true;  // this process may write the file, as access(2) says
  std::vector<std::pair<std::string, std::vector<uint8_t>>> attributes;  // every extended attribute

  // What a new file is given: 0666 less the umask, nothing else.
  static ImageMetadata newFile();
  // The metadata of the open file fd, which path names (for the access
  // check). Attributes that cannot be listed or read are left out.
  static ImageMetadata of(int fd, const std::string& path);
  // Of the regular file path names, links not followed; a new file's for
  // anything else, or nothing.
  static ImageMetadata ofPath(const std::string& path);
};

// What of the metadata a file was not given: the owner, the group, the
// attributes by name (this process may not set them, or the file system
// does not take them); error is another failure, such as EIO or ENOSPC.
struct MetadataLoss {
  bool owner = false;
  bool group = false;
  std::vector<std::string> attributes;
  int error = 0;

  bool any() const { return owner || group || !attributes.empty(); }
};

// Gives the open file fd, which this process made, the owner and group
// (first: a change of owner clears the set-ID bits) and the attributes of
// metadata; its mode is the caller's to give last, once the file is whole.
// Says what could not be given; a metadata not taken from a file gives
// nothing.
MetadataLoss giveOwnerAndAttributes(int fd, const ImageMetadata& metadata);

}  // namespace d88
