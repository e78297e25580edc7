// One edit of an image, all or nothing: the image locked, a reader on the
// locked file, the editor of one of its disks (opened under the volume's
// rules, volume_rules.h), and a save that writes the edited image whole
// under a temporary name beside its destination and renames it into place,
// so that the old image stays whole until the rename. The temporary file is registered in flight (in_flight.h) and
// removed on every failure. Prints nothing: every step answers with a
// status that the caller words. One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <d88reader/d88_reader.h>
#include <d88reader/image_metadata.h>
#include <d88reader/in_flight.h>
#include <d88reader/leftovers.h>
#include <d88reader/volume_edit.h>
#include <d88reader/volume_rules.h>

namespace d88 {

class ImageLock;

// How a save writes: force replaces a file that keeps something the save
// would lose (a mode without write permission for this process, other hard
// links, metadata the new file cannot be given); checkOnly makes every
// check up to the rename, the temporary file made, given the metadata and
// removed, writing no byte of the image.
struct SaveMode {
  bool force = false;
  bool checkOnly = false;
};

// What became of a save, with what a message about it needs.
struct SaveResult {
  enum Status {
    kDone,
    kExists,       // the destination exists and may not be replaced
    kNotWritable,  // mode: the file's, which this process may not write, and no force
    kOtherLinks,   // otherLinks: the file has other hard links, and no force
    kFolder,       // the destination's folder cannot take a new file (or the rename into it); error says why
    kFailed,       // error says why
    kLost,         // the new file cannot be given all the metadata, and no force: lost says what
  };
  Status status = kDone;
  int error = 0;
  MetadataLoss lost{};
  ImageMetadata metadata{};  // the destination's, that the new file is given
  mode_t mode = 0;
  // kOtherLinks; with force, the links that keep the old bytes.
  nlink_t otherLinks = 0;
  // The temporary files that edits killed before their rename left beside
  // the destination (leftovers.h), the stale ones removed unless checkOnly:
  // those found once the checks of the file itself were passed.
  std::vector<Leftover> leftovers{};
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

  // The disks of the image as the recognition finds them
  // (D88Reader::recognise), recognised once.
  const Recognition& recognition();

  // Opens disk index of recognition() for editing, under the volume's
  // rules (mayEdit: its finding, its layout, its directory, its write
  // protection unless force); kNoDisk for an index with no disk. On a
  // refusal no editor is made. One disk a transaction: asking again for
  // the disk open gives it again; another is kOtherDisk.
  VolumeRefusal openDisk(int32_t index, bool force = false);
  // The editor of the disk open, whose edits a save writes; null before.
  VolumeEditor* editor() { return editor_.get(); }
  // The volume of the disk open, as read; null before.
  const Volume* volume() const { return volume_.get(); }

  // Saves the edited image over the file locked, its metadata kept: the
  // source, then the editor's patches, written to a new temporary file
  // beside it, given the metadata (owner, group and attributes first,
  // while it is empty; the mode once it is whole), flushed, and renamed
  // over it. On any status but kDone the image is as it was and nothing is
  // left beside it, nor after a check.
  SaveResult save(SaveMode mode);
  // The checks of the file itself that save() makes first, before anything
  // is written (kNotWritable, kOtherLinks), for a front end that answers
  // them before it makes its edits: kDone when save() would go on.
  SaveResult mayReplace(SaveMode mode) const { return checked(metadata_, mode); }
  // The same to another file (or the file of a new image), given the
  // metadata of the file there now, if any: without replace, an existing
  // destination is kExists, and a name that appears before the rename is
  // kept all the same.
  SaveResult saveAs(const std::string& destination, bool replace, SaveMode mode);

 private:
  struct CommitResult {
    SaveResult::Status status = SaveResult::kDone;
    int error = 0;
    MetadataLoss lost{};
  };
  SaveResult saveTo(const std::string& destination, const ImageMetadata& metadata, bool replace, SaveMode mode);
  static SaveResult checked(const ImageMetadata& metadata, SaveMode mode);
  // Writes the temporary file beside destination; the destination is
  // untouched. EISDIR when a folder is in its way.
  CommitResult prepare(const std::string& destination, const ImageMetadata& metadata, bool replace, SaveMode mode);
  // Renames the prepared file over the destination; on failure the
  // temporary file is removed and the destination is as it was.
  CommitResult commit();
  std::vector<Leftover> leftovers(const std::string& destination, bool remove);
  void discard();

  std::unique_ptr<ImageLock> lock_;
  int source_ = -1;  // the locked image, or the memory file of a new one
  int memory_ = -1;  // owned: the memory file
  std::string path_;
  ImageMetadata metadata_;
  D88Reader reader_;
  std::unique_ptr<Volume> volume_;
  std::unique_ptr<VolumeEditor> editor_;
  std::optional<Recognition> recognition_;
  int32_t disk_ = -1;  // the disk open
  // Between prepare() and commit().
  int dir_ = -1;
  std::string temp_, base_;
  bool replace_ = false;
  InFlight file_;
};

// Whether the path names anything, a link included, whatever it leads to.
bool pathExists(const std::string& path);

}  // namespace d88
