// tool/mount: a D88 image's disks as a folder of files for any program.
// mounted_image.h is the model, which knows nothing of the kernel's file
// system interface: the volume as files under the names an extraction
// creates, with the volume's rules as error numbers, every change saved by
// the image transaction, all or nothing. fuse_table.cpp is the thin table
// of operations that hands the kernel's requests to it, naming files by
// the kernel's node numbers (nodes.h), and session.cpp its request loop
// and the mount's life; cache_filler.h hands a read-only
// mount's listed files to the kernel's page cache.
//
// Paths are those below the mount's folder, beginning with '/': "/NAME" for
// an image of one disk (or with --disk=N), "/diskNN/NAME" for several. Every
// operation answers 0 (or a count) or a negated error number, as the kernel
// takes them. One thread at a time (but for changesSeen()).
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <d88reader/d88_reader.h>
#include <d88reader/image_transaction.h>
#include <d88reader/directory.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume.h>
#include <d88reader/volume_edit.h>
#include <d88reader/volume_rules.h>

#include "cli/options.h"
#include "report/console.h"
#include "names/names.h"

namespace tool {

// A file as programs see it: an entry of the disk read into memory, or a
// file being written, or one held in memory under a name the disk cannot
// hold. The handles open on one name share it.
struct MountedFile {
  int32_t disk = 0;
  std::string name;            // in the folder
  d88::PackedName fields{};    // the entry's name fields, when fits
  bool fits = false;           // a name the disk holds
  bool inImage = false;        // an entry of that name is on the disk
  bool dirty = false;          // changed since it was last saved
  bool said = false;           // a short read or a lack of room was said
  int failed = 0;              // a write failed with this error: the file is not saved
  bool stale = false;          // another program changed or removed its entry since it was read
  bool pending = false;        // staged in the batch not yet written: kept in the folder till then
  std::vector<uint8_t> bytes;  // the file's size
  int32_t readable = 0;        // of those, the bytes that read
  int32_t slot = -1;           // its entry, when inImage
  int32_t room = -1;           // the most bytes it can take (d88::largestFile); -1: not worked out
  int handles = 0;
  struct timespec mtime {};    // its time, as the folder shows it
};

// What the mount's -o options ask of it and of the files' attributes: the
// owner, group and permission bits are the image's unless given.
struct MountOptions {
  bool readOnly = false;
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
  std::optional<mode_t> umask;   // files 0666 less it, folders 0777 less it
  std::vector<std::string> fuse;  // for libfuse as given: allow_other, default_permissions
};

class MountedImage {
 public:
  MountedImage(const Options& options, const MountOptions& mountOptions, Console& console);
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  // Reads the image and its disks; false, said, when it cannot be mounted.
  bool load();
  bool readOnly() const { return readOnly_; }
  // Every file of every disk reads whole, as the mount was made: then the
  // files' bytes can go to the kernel's cache as their folder is listed.
  bool readsWhole() const { return readsWhole_; }
  // Read-only too: then a file can be read by path alone (readAt), without
  // open.
  bool readsWithoutOpen() const { return readOnly_ && readsWhole_; }
  int readAt(const std::string& path, char* buffer, size_t size, off_t offset);
  // A file as the image holds it, neither open nor held: its disk and its
  // entry, for a reader of descriptor() on another thread; false for any
  // other file.
  bool imageEntry(const std::string& path, int32_t& disk, d88::DirEntry& entry);
  // The image as last read, open.
  int descriptor() const { return image_; }

  int getattr(const std::string& path, struct stat& st);
  // The attributes of an open file, which may have lost its name.
  int getattr(uint64_t handle, struct stat& st);
  // How many changes of the image by other programs, and of files through
  // the mount (opened to write, saved), were seen: the one call that any
  // thread may make.
  uint64_t changesSeen() const { return changes_.load(); }
  // The folder's names, each with its attributes.
  using Listing = std::vector<std::pair<std::string, struct stat>>;
  int readdir(const std::string& path, Listing& names);
  int statfs(const std::string& path, struct statvfs& st);
  // flags as open(2) takes them; O_TRUNC empties the file.
  int open(const std::string& path, int flags, uint64_t& handle);
  int create(const std::string& path, uint64_t& handle);
  int read(uint64_t handle, char* buffer, size_t size, off_t offset);
  // Whether the file reads short of its size: such a file is read without
  // a cache between, so that the read past its readable bytes fails.
  bool readsShort(uint64_t handle) const;
  // The bytes of an open file that reads whole; null for any other.
  const std::vector<uint8_t>* wholeBytes(uint64_t handle) const;
  int write(uint64_t handle, const char* buffer, size_t size, off_t offset);
  // Through a handle when one is given (not 0), else by path.
  int truncate(const std::string& path, off_t size, uint64_t handle);
  // Stages the file when it changed: put in the batch of edits that the
  // image receives as one edit (all or nothing) within kBatchSeconds
  // (tick()), at sync(), before any other change of the image, and at
  // unmount. The volume's rules answer at once.
  int flush(uint64_t handle);
  // flush(), then the batch written: fsync.
  int sync(uint64_t handle);
  // Writes the batch once it has waited long enough: called by the mount's
  // loop between requests.
  void tick();
  // Writes the batch, if any: 0, or the error (said).
  int commitBatch();
  int release(uint64_t handle);
  int unlink(const std::string& path);
  // flags: RENAME_NOREPLACE is honoured, RENAME_EXCHANGE refused.
  int rename(const std::string& from, const std::string& to, unsigned int flags);
  // Changes of mode or owner: the volume keeps none, so they are taken and
  // dropped for a file that exists.
  int keepNothing(const std::string& path);
  // A file's time, through a handle when one is given (not 0), else by
  // path; null for now. Kept in memory while the mount lives.
  int setTime(const std::string& path, uint64_t handle, const struct timespec* time);
  // The last part of the path as the folder shows it: the file's stored
  // name, whatever the spelling given; the name given when there is none.
  std::string nameIn(const std::string& path);
  // Writes the batch, and says each file held in memory that was never saved.
  void unmounted();

 private:
  struct DiskView;
  struct Batch;
  struct Staged;
  struct Where {
    DiskView* disk = nullptr;  // null: the root, or no such disk
    std::string name;          // empty: the folder itself
    bool folder = false;
    bool root = false;
  };
  using FilePtr = std::shared_ptr<MountedFile>;

  // The file's bytes from offset on, up to its readable ones; -EIO at them.
  static int copyOut(MountedFile& file, char* buffer, size_t size, off_t offset);
  // others: another program changed the image, so each file's bytes are
  // compared with those last read. why: what keeps it from being mounted.
  bool reload(bool first, bool others = false, std::string* why = nullptr);
  void readDisk(d88::D88Reader& reader, DiskView& view, const d88::DiskFinding& found, bool first, bool others);
  // Another program's change of the image, read and said; false when the
  // image is no longer one to mount (said once: the views then stay as
  // last read, read-only).
  bool seeChange();
  struct timespec timeOf(const DiskView* disk, const std::string& name) const;
  std::string folderName(const d88::PackedName& fields);
  void refresh();
  // Whether the image is no longer the file last read.
  bool changed();
  Where locate(const std::string& path);
  // The entry of the disk shown under name (ASCII letters in either case).
  const d88::DirEntry* findEntry(const DiskView& disk, const std::string& name) const;
  FilePtr findLive(DiskView& disk, const std::string& name);
  void loadFile(const DiskView& disk, MountedFile& file);
  void fillStat(const DiskView* disk, const MountedFile* file, const d88::DirEntry* entry, struct stat& st,
                const std::string& name = {}) const;
  int32_t capacity(const DiskView& disk, MountedFile& file);
  int resize(MountedFile& file, off_t size);
  DiskView* viewOf(int32_t index);
  int nameOf(const DiskView& disk, const std::string& name, MountedFile& file);
  // The live file of the name, or the entry's read into one, not yet kept.
  FilePtr fileAt(DiskView& disk, const std::string& name);
  // Takes the file out of the folder; orphan() also saves it no more.
  void forget(DiskView& disk, const FilePtr& file);
  void orphan(DiskView& disk, const FilePtr& file);
  bool heldName(const std::string& name) const;
  std::string warnName(const std::string& name);

  // One edit of the image: edits(editor) makes it on the disk's volume
  // editor, answering each edit's result; then the image is written whole
  // and read again. 0 or the negated error, said; -ESTALE when the image
  // had changed under the mount in a way the edit would overwrite (file,
  // when given, changed or removed by another program). name and size are
  // the file's, for the log.
  using Edits = std::function<std::vector<d88::EditResult>(d88::VolumeEditor& editor)>;
  int save(DiskView& disk, const std::string& name, int32_t size, const Edits& edits,
           const MountedFile* file = nullptr);
  // The file's bytes put under name (fields) in the batch, opened when
  // there is none (or written first when it is another disk's).
  int stage(DiskView& disk, const FilePtr& file, const std::string& name, const d88::PackedName& fields);
  // Opens the transaction of an edit of the disk: the image locked and
  // checked, read again when another program changed it.
  int begin(DiskView& disk, const std::string& name, const MountedFile* file, Batch& batch);
  int writeImage(d88::ImageTransaction& image, int32_t disk, const std::vector<std::string>& names);
  // What became of a save (or its checks) of the image at path, said as a
  // refusal of the save of each file named: 0 or the negated error.
  int saveError(const d88::SaveResult& result, const std::string& path, int32_t disk,
                const std::vector<std::string>& names);
  int editError(DiskView& disk, const d88::VolumeEditor& editor, const std::string& name,
                const d88::EditResult& result, int32_t size);
  // A rule of the volume that the file of this name breaks: said in the
  // editor's words, and its negated error number (d88::errorOf).
  int refuse(const d88::VolumeRefusal& refusal, const std::string& name);
  int saveFile(const FilePtr& file);

  const Options& o_;
  const MountOptions& mo_;
  Console& console_;
  Decoder decoder_;
  std::string path_;  // the image, links followed
  int image_ = -1;    // the image as last read
  bool readOnly_ = false;
  bool readsWhole_ = false;
  bool several_ = false;
  struct stat identity_ {};                 // of the image as last read
  struct timespec mounted_ {};              // the image's time as it was mounted
  bool broken_ = false;                     // the image is no longer one to mount: views read-only
  struct stat brokenIdentity_ {};           // of the file that is not
  std::unique_ptr<d88::D88Reader> reader_;  // the image as last read; the views read through it
  std::vector<std::unique_ptr<DiskView>> disks_;
  std::map<uint64_t, FilePtr> handles_;
  uint64_t nextHandle_ = 1;
  std::atomic<uint64_t> changes_{0};  // the changes of the image and of its files seen
  std::unique_ptr<Batch> batch_;      // the files staged and not yet written, under the image's lock
};

}  // namespace tool
