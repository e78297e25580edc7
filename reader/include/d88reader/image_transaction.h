// One edit of an image, all or nothing: the image locked, a reader on the
// locked file, the editor of one of its disks, and a commit that writes the
// edited image whole under a temporary name beside its destination and
// renames it into place, so that the old image stays whole until the
// rename. The temporary file is registered in flight (in_flight.h) and
// removed on every failure. Prints nothing: every step answers with a
// status that the caller words. One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <d88reader/d88_reader.h>
#include <d88reader/image_metadata.h>
#include <d88reader/in_flight.h>
#include <d88reader/leftovers.h>
#include <d88reader/volume_edit.h>

namespace d88 {

class ImageLock;

struct CommitResult {
  enum Status {
    kDone,
    kExists,  // the destination exists and may not be replaced
    kFolder,  // the destination's folder cannot take a new file (or the rename into it); error says why
    kFailed,  // error says why
    kLost,    // the new file cannot be given all the metadata: lost says what
  };
  Status status = kDone;
  int error = 0;
  MetadataLoss lost{};
};

// How prepare() writes: whether it may replace an existing destination,
// whether it goes on when the new file cannot be given all of the
// metadata, and whether it only checks, writing no byte of the image: the
// temporary file is made, given the metadata and removed.
struct PrepareMode {
  bool replace = false;
  bool loseMetadata = false;
  bool checkOnly = false;
};

class ImageTransaction {
 public:
  ImageTransaction();
  // Removes a file prepared and not committed, and lets the lock go.
  ~ImageTransaction();
  ImageTransaction(const ImageTransaction&) = delete;
  ImageTransaction& operator=(const ImageTransaction&) = delete;

  // Locks the file that path names, links followed (waiting for the edits
  // that hold it, however many; waiting runs once when the wait has lasted
  // a second), captures its metadata, and opens the reader on the locked
  // descriptor. 0, or the error: EINVAL for a file that is not a regular
  // file.
  int open(const std::string& path, const std::function<void()>& waiting = {});
  // An image of these bytes held in memory: the source of a new image. 0,
  // or the error.
  int openNew(const std::vector<uint8_t>& image);

  // The file locked (links followed): the one an edit in place replaces.
  const std::string& path() const { return path_; }
  const ImageMetadata& metadata() const { return metadata_; }
  D88Reader& reader() { return reader_; }

  // Reads the volume of disk index, as the recognition found it
  // (D88Reader::getFoundDisk), and makes its editor, once; the edits
  // made on it are what prepare() writes. Later calls return the same
  // editor, whatever index they name.
  VolumeEditor& editDisk(int32_t index);
  // The volume editDisk() read; null before.
  const Volume* volume() const { return volume_.get(); }

  // The temporary files that edits killed before their rename left beside
  // destination (leftovers.h), the stale ones removed with remove.
  std::vector<Leftover> leftovers(const std::string& destination, bool remove);

  // Writes the source, then the editor's patches, to a new temporary file
  // beside destination, gives it the metadata (owner, group and attributes
  // first, while it is empty; the mode once it is whole) and flushes it;
  // the destination is untouched. kExists when the destination exists and
  // may not be replaced, EISDIR when a folder is in its way, kLost when
  // some metadata cannot be given and may not be lost. Nothing is left on
  // failure, nor after a check.
  CommitResult prepare(const std::string& destination, const ImageMetadata& metadata, PrepareMode mode);
  // Renames the prepared file over the destination; without replace, a
  // name that appeared since prepare() is kExists and stays. On failure
  // the temporary file is removed and the destination is as it was;
  // without a prepare() that succeeded, kFailed with EBADF.
  CommitResult commit();

 private:
  void discard();

  std::unique_ptr<ImageLock> lock_;
  int source_ = -1;  // the locked image, or the memory file of a new one
  int memory_ = -1;  // owned: the memory file
  std::string path_;
  ImageMetadata metadata_;
  D88Reader reader_;
  std::unique_ptr<Volume> volume_;
  std::unique_ptr<VolumeEditor> editor_;
  // Between prepare() and commit().
  int dir_ = -1;
  std::string temp_, base_;
  bool replace_ = false;
  InFlight file_;
};

// Whether the path names anything, a link included, whatever it leads to.
bool pathExists(const std::string& path);

}  // namespace d88
