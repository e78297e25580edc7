// tool/output: the files an extraction writes: writer.h makes each one,
// pool.h hands them to writer threads and gives the results back in order.
//
// The one place where output files are made. A new name costs one exclusive
// create, one write and one close. An existing name is never written
// through: the new file is written whole to a temporary file beside it and
// renamed over it, so a link is replaced and never followed, a FIFO never
// blocks the run, and a file that cannot be written whole leaves the
// earlier one as it was. The replacement keeps the permission bits of what
// it replaces (but for a link). A regular file that already holds exactly
// the bytes is left as it is (opened only to read it, never through a
// link), so a second run over the same folder only reads. Safe to call
// from any thread: it words nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

// The image being read, by device and inode: no name is ever made to
// stand for it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

enum class Written {
  kNew,          // a new file, written whole
  kReplaced,     // an existing name, replaced by the file written whole
  kUnchanged,    // a regular file of that name held these very bytes; left as it is
  kKept,         // the name exists and --no-clobber keeps it
  kImage,        // the name is the image being read; kept
  kFolder,       // a folder of that name; kept
  kCreateFailed, // no file could be made; error says why
  kNewFailed,    // a new file could not be written whole and was removed
  kReplaceFailed // the replacement could not be written whole; the earlier file stays
};

// What is done with a name that exists already.
enum class Existing {
  kReplaceChanged,  // replaced, unless it is a regular file that holds the very bytes
  kReplace,         // replaced by a new file whatever it holds (--unlink-first)
  kKeep,            // never replaced (--no-clobber)
};

struct WriteResult {
  Written what = Written::kNew;
  int error = 0;
};

// Writes size bytes to the file name in the folder dirFd.
WriteResult writeFile(int dirFd, const std::string& name, const uint8_t* bytes, size_t size, Existing existing,
                      const FileId& image);

}  // namespace tool
