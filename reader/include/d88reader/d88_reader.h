// Reader of D88 floppy-disk image files.
//
// A D88 file holds disk images back to back. Each begins with a 688-byte
// DiskHeader whose table of 164 track offsets leads to the tracks; a track is
// a run of sector records, each a 16-byte SectorHeader followed by its data.
// The reader never prints and never throws: a failure is a false result, a 0
// or a short byte count, and the caller decides what to make of it.
//
// Threads: a D88Reader, and the Volume, SectorMap and VolumeEditor made on
// it, belong to one thread at a time, const operations included (every read
// goes through the reader's track index and its view of the file). Readers
// of their own may run on as many threads as wanted, over one file too. A
// Disk, a Recognition and the other structs here are plain values.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace d88 {

class ImageFile;
class TrackIndex;
struct SectorLocation;

inline constexpr int kMaxDisks = 64;
inline constexpr int kTrackCount = 164;
inline constexpr int kDiskNameSize = 16;

// The media-type byte of a disk header.
inline constexpr uint8_t kMedia2D = 0x00;
inline constexpr uint8_t kMedia2DD = 0x10;
inline constexpr uint8_t kMedia2HD = 0x20;
inline constexpr uint8_t kMedia1D = 0x30;
inline constexpr uint8_t kMedia1DD = 0x40;
// The write-protect byte of a protected disk; any other value is writable.
inline constexpr uint8_t kWriteProtected = 0x10;

// Where a sector is looked for: a track index and the sector's ID fields.
// The ID fields are compared with the header bytes by value, so a field
// outside 0..255 matches no sector. The data length that N names is 128 << N.
struct SectorAddress {
  int32_t track = 0;
  int32_t c = 0;
  int32_t h = 0;
  int32_t r = 0;
  int32_t n = 0;
};

// The header at the start of every disk image; integers are little-endian.
struct DiskHeader {
  static constexpr int kSize = 688;

  std::array<uint8_t, kSize> bytes{};

  const uint8_t* name() const { return bytes.data(); }  // 16 bytes, zero-padded
  int32_t writeProtect() const { return bytes[26]; }  // kWriteProtected when protected
  int32_t mediaType() const { return bytes[27]; }
  int32_t diskSize() const;                // bytes from this header to the next disk's, as uint32_t
  int32_t trackOffset(int track) const;    // from this header; 0 for an absent track
};

// Whether the bytes at an offset begin a disk is decided from what the
// entries of the header's track table lead to. An entry leads to a track
// when it points past the header (688 bytes, or 672 where the table holds
// 160 tracks, as some writers make it), into the file, at a record header
// that fits together (a sector count of 1 or more, a size code N of 0 to 7
// and at most 128 << N data bytes, or a next record with the same sector
// count), neither inside the records of another track of the same C and
// H nor where another track begins (the track whose number its records'
// C and H give keeps the place); tracks may lie in any order. The header
// begins a disk when more entries lead to a track than point into the
// header or at no record, a record that fits together lies where the
// header ends, and one of the first four tracks is whole (it holds as many
// such records as its first one counts). A table with no entry at all (an
// unformatted disk) needs a size field of 688 or more that the file holds.
// Entries past the end of the file do not count either way.
struct HeaderFault {
  enum Kind {
    kNone,
    kShort,         // value: the bytes there, fewer than a header
    kSize,          // value: the disk size field, below 688, of a table with no entry
    kSizePastFile,  // value: the disk size field, past the end of the file, of a table with no entry
    kNoTrack,       // the table leads to no track, or to fewer than it leads astray
    kNothingAtHeaderEnd,  // no record that fits together where the header ends: value, 688 or 672
    kNoWholeTrack,  // none of the first tracks holds the records its first record counts
    kDamagedTable,  // a disk, but entries lead astray (checkDisk): value and track of the first
  };
  Kind kind = kNone;
  int64_t value = 0;
  int32_t track = 0;
  // kNoTrack: the entries that lead to a track, and those that point into
  // the header, past the end of the file, or at no record.
  int32_t tracks = 0;
  int32_t intoHeader = 0;
  int32_t pastFile = 0;
  int32_t noRecord = 0;

  explicit operator bool() const { return kind != kNone; }
};

// A table entry that leads astray, said once. A read of the disk the
// recognition hands out still walks it first (it may lead to a sector,
// which is then read as a plain walk of the table reads it), then looks
// among the records found of the track (foundAt).
struct TrackDamage {
  enum Kind {
    kIntoHeader,   // the offset lies inside the header
    kPastFile,     // the record would begin or end past the end of the file
    kNoRecord,     // no record header that fits together lies there
    kInsideTrack,  // it lies inside another track's records, out of order
    kPastDisk,     // at or past the end of the disk, which the next disk confirms
    kNoEntry,      // 0, though the scan found the track's records
  };
  int32_t track = 0;
  Kind kind = kIntoHeader;
  uint32_t value = 0;
  // Where the scan found the track's records, which are read from there;
  // 0 when it found none.
  int64_t foundAt = 0;
};

// The records of a track that its table entry does not lead to, or that lie
// past a record whose header does not fit: found by the scan of the disk's
// bytes and read where they lie, after the records the table leads to.
struct FoundTrack {
  int32_t track = 0;
  std::vector<int64_t> records;  // the file position of each record's header, in storage order
};

// A stretch of a track that a walk over it skips: from a record whose header
// does not fit to the next record of the track that does.
struct SkippedBytes {
  int32_t track = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

// Two records of one track with the same C, H, R and N: a lookup finds the
// first, in storage order.
struct DuplicateRecord {
  int32_t track = 0;
  std::array<uint8_t, 4> id{};  // C, H, R, N
  int64_t first = 0;            // the file position of each record's header
  int64_t second = 0;
};

// One disk as the recognition found it, or a stretch of the file where a
// disk was looked for and none found.
struct DiskFinding {
  enum Boundary {
    kAsDeclared,  // it ends where its size field says
    kByTracks,    // the size field disagrees with its tracks, which decide where it ends
    kCutShort,    // the size field runs past the end of the file, where the disk ends
    kGap,         // no header checks out at offset: the bytes up to end are no disk read
  };
  int64_t offset = 0;  // of its header
  int64_t end = 0;     // the next disk's offset, or the end of the file
  uint32_t sizeField = 0;
  int64_t tracksEnd = 0;  // where the furthest walk over its tracks ends
  Boundary boundary = kAsDeclared;
  HeaderFault fault;  // kGap's, and a rebuilt disk's: why the header at offset begins no disk
  // The header begins no disk, but the records after it make one, which is
  // read from them: its table's entries that lead to a track, and the
  // tracks the scan found.
  bool rebuilt = false;
  std::vector<TrackDamage> damage;  // by track index
  // Stretches of the disk, past its header, that no track's records cover:
  // the offset each begins at and the offset it ends at.
  std::vector<std::pair<int64_t, int64_t>> unread;
  std::vector<FoundTrack> found;           // by track index
  std::vector<SkippedBytes> skipped;       // by offset
  std::vector<DuplicateRecord> duplicates;  // by track index
  // kCutShort: the tracks of its table that the end of the file cuts off:
  // entries that point past it, and a track whose records it cuts; none
  // when only the size field runs on.
  int32_t tracksLost = 0;

  bool read() const { return boundary != kGap; }
  bool damaged() const {
    return boundary != kAsDeclared || rebuilt || !damage.empty() || !unread.empty() || !found.empty() ||
           !skipped.empty() || !duplicates.empty();
  }
  // Whether its sectors may lie elsewhere than its table says: damage but a
  // cut at the end of the file, which only loses what the file lacks.
  bool misleads() const {
    return damaged() && !(boundary == kCutShort && !rebuilt && damage.empty() && unread.empty() && found.empty() &&
                          skipped.empty() && duplicates.empty());
  }
  // Whether the end of the file cut tracks of its table off.
  bool lostTracks() const { return boundary == kCutShort && tracksLost > 0; }
  // Whether the disk as handed out (getFoundDisk) still walks the track of
  // a damaged entry from where the entry leads: it is not 0 and leads no
  // further than the disk's end.
  bool walksEntry(const TrackDamage& d) const { return d.value != 0 && offset + int64_t{d.value} <= end; }
};

// One disk of the open image as its header read when the reader handed it
// out (getFoundDisk): a value, so that what is read through it never depends on
// which disk is selected. A disk whose header could not be read is not
// valid(), and every read through it finds nothing.
struct Disk {
  int32_t index = -1;
  int64_t offset = -1;       // of its header in the image
  int32_t size = 0;          // the header's disk size field, as uint32_t
  int32_t mediaType = -1;    // 0..255
  int32_t writeProtect = -1; // 0..255
  std::array<int32_t, kTrackCount> trackOffsets{};  // from the header; 0 for an absent track
  // Where the disk ends in the image: a track offset from its header that
  // reaches past it is absent. By the size field for a disk of the index;
  // as the recognition found it for one it hands out.
  int64_t end = 0;
  bool damaged = false;  // its header leads astray, or its size field does (DiskFinding::misleads)
  // Handed out by getFoundDisk: a sector its table does not lead to is
  // looked for among the records the recognition found (DiskFinding::found).
  bool fromRecords = false;
  std::array<char, kDiskNameSize + 1> name{};       // up to the first zero byte, zero-terminated

  bool valid() const { return index >= 0; }
  bool isWriteProtected() const { return writeProtect == kWriteProtected; }
};

// Which disks of an image are read as D88, and why they end where they do.
// From offset 0 on, each disk ends where its size field says when the
// header there begins the next disk (or the file ends there), unless its
// tracks end sooner where another disk begins; otherwise where its tracks
// end. Where no header checks out
// at a disk's end, the next one is looked for further on, and the stretch
// up to it is a disk of its own that is not read (kGap). The first header
// decides whether the file is a D88 image at all.
struct Recognition {
  enum Stop {
    kFileEnd,       // nothing follows the last disk: the file ends where it ends
    kBadHeader,     // the bytes at end begin no disk, and none is found after them: fault says why
    kTooManyDisks,  // a whole header follows the 64th disk
    kOffsetRange,   // a whole header lies past the signed 32-bit offsets
  };
  int32_t disks = 0;   // the disks found, 0..disks-1, gaps included
  int64_t end = 0;     // where they end: the offset of what follows them
  Stop stop = kFileEnd;
  HeaderFault fault;   // kBadHeader's; kNone otherwise
  // kBadHeader: the bytes at end are a disk header whose tracks the file
  // no longer holds (its size field and entries run past the end of the
  // file), a disk lost rather than bytes of none.
  bool lostDisk = false;
  std::vector<DiskFinding> findings;  // one a disk

  // False for a file that is no D88 image: no disk, and bytes there that
  // begin none. An empty file is an image of no disks.
  bool isD88() const { return disks > 0 || !fault; }
};

// The record numbers that end and begin a track for a run of sectors.
struct SectorRange {
  int32_t first = 1;
  int32_t last = 16;
};

// The header in front of every sector's data; integers are little-endian.
struct SectorHeader {
  static constexpr int kSize = 16;

  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 0;
  uint8_t n = 0;
  uint16_t sectorCount = 0;  // records in this track
  uint16_t dataSize = 0;     // data bytes after this header

  static SectorHeader parse(const uint8_t* raw) {
    return {raw[0], raw[1], raw[2], raw[3], static_cast<uint16_t>(raw[4] | raw[5] << 8),
            static_cast<uint16_t>(raw[14] | raw[15] << 8)};
  }
};

// Where a sector's data lies in the image file, as readSector finds it.
struct SectorPlace {
  int64_t offset = -1;    // of the first data byte
  int32_t dataSize = 0;   // the header's data size
  int64_t available = 0;  // of those bytes, the ones the image holds
  uint8_t status = 0;     // the header's status byte: 0 when read without error
  bool deleted = false;   // the header's deleted-data mark (byte 7 is 0x10)
};

// What getTrackWalk finds.
struct TrackWalk {
  int64_t begin = 0;
  int64_t end = 0;
  std::vector<int64_t> headers;  // where each header read begins
  bool cut = false;              // stopped at maxRecords: unknown up to end
};

class D88Reader {
 public:
  D88Reader();  // holds no image until open
  ~D88Reader();
  D88Reader(const D88Reader&) = delete;
  D88Reader& operator=(const D88Reader&) = delete;

  // Opens the image at path and indexes up to 64 disks in it, closing any
  // image held before. False when the file cannot be opened (missing,
  // unreadable, a directory, a pipe); no field but the file changes then.
  // True otherwise, also when no whole disk header is found. A null path
  // closes the image.
  bool open(const char* path);
  // The same for the image open as fd, read through a duplicate of it (no
  // path is opened): the caller keeps fd and may close it at once; the
  // open file's O_NONBLOCK flag, shared with the duplicate, is cleared.
  bool open(int fd);
  // Why the last open failed: the error number; EINVAL for a file that is
  // neither a regular file nor a block device (a FIFO, a socket), EISDIR
  // for a directory.
  int getOpenError() const { return openError; }
  // Closes the image: no disks are recognised.
  bool close() { return open(nullptr); }

  // The device and inode of the open image, from its descriptor, so that a
  // caller can tell the image from a file it is about to replace.
  bool getImageIdentity(dev_t& device, ino_t& inode) const;
  // The bytes of the open image; 0 when none is open.
  int64_t getImageSize() const;
  // The disks found as Recognition says, made when the image was opened and
  // made again when the image has since been found shorter. With no image
  // open: no disks. Valid until the next call of recognise or open.
  const Recognition& recognise();
  // Disk index of the recognition, its header read now and its end as
  // found, an absent track's entry where the recognition found its records:
  // not valid() for a gap, an index out of range or a header that cannot be
  // read whole. A sector is looked for as the table leads, then among the
  // records found of its track (DiskFinding::found). The reads of the tool
  // go through it.
  Disk getFoundDisk(int32_t index);

  // Each read below is of the disk given first (getFoundDisk).

  // Finds the first record of the track whose ID matches the address and
  // copies up to limit bytes of its data to buffer. Returns the bytes
  // stored: 0 when the sector is not found or the limit is not positive,
  // fewer than its dataSize when the limit or the end of the image cuts it.
  // Every read below checks afterwards that the image has not shrunk while
  // it was read, and if it has reads again, so that a byte past its new end
  // is never counted as read.
  int32_t readSector(const Disk& disk, const SectorAddress& address, uint8_t* buffer, int32_t limit);

  // Reads total bytes from consecutive sectors, 128 << N from each, stepping
  // from R lastSector of one track to R firstSector of the next. Returns
  // the bytes of the sectors read whole; a sector missing or short ends the
  // run, and whatever it delivered lies in buffer past the result. range:
  // the record numbers that end and begin a track.
  int32_t readSectors(const Disk& disk, SectorRange range, const SectorAddress& start, uint8_t* buffer, int32_t total);

  // Finds the sector as readSector does and tells where its data lies,
  // copying nothing. False, with place unchanged, when it is not found.
  bool locateSector(const Disk& disk, const SectorAddress& address, SectorPlace& place);

  // The walk over the track as the lookups of the sectors in seek make it
  // (of the track's C, H, R and N; the track index is not looked at):
  // where its first header lies, the position of every record header it
  // reads, in order, and where it ends (cut at the end of the image). The
  // walk ends where a lookup would give up, or once every sector sought has
  // been met (an empty seek: where a listing of every record ends). A walk longer than maxRecords records is cut there and taken
  // to run on to the end of the disk: the bytes from its first header to
  // end are then unknown ground. False when the track is absent.
  bool getTrackWalk(const Disk& disk, int32_t track, const std::vector<SectorAddress>& seek, int64_t maxRecords,
                    TrackWalk& walk);

  // Stores C, H, R, N of each record of the track, 4 bytes an entry, while
  // capacity allows. Returns the bytes stored.
  int32_t readSectorIds(const Disk& disk, int32_t track, uint8_t* out, int32_t capacity);

  // Sector reads remember each track's records and every answer (the
  // default), or walk the track from its first record every time. The
  // results are the same; the plain walk is there to compare against.
  void setTrackIndex(bool enabled) { indexing = enabled; }

 protected:
  // The chain of size fields and the selected disk, which the library's
  // tests, fuzz targets and benchmarks read through (ChainReader, beside
  // the sources): the disks as their size fields chain them, not as they
  // are recognised.
  int32_t getDiskCount() const { return diskCount; }
  // Checks the header of disk index of the index against HeaderFault's
  // rule; kDamagedTable for a disk with entries that lead astray. For index
  // getDiskCount(), the bytes after the last disk indexed (kShort when they
  // are fewer than a header). kNone for an index out of range, for an index
  // past the last disk with nothing after it, and with no image open.
  HeaderFault checkDisk(int32_t index);
  // The disk whose size is 0, which would make it its own next disk: the
  // index ends with it, so that it is listed once. -1 when there is none.
  int32_t getLoopingDisk() const { return loopingDisk; }

  // The disk of the index (the chain of size fields), its header read now,
  // its end by its size field and damaged when checkDisk finds a fault; not
  // valid() with no image open, for an index out of range or a header that
  // cannot be read whole. getFoundDisk gives the disks the tool reads.
  Disk getDisk(int32_t index);

  // Loads the header of disk index and makes it the selected disk. False
  // with no image open (nothing changes), and for an index out of range or
  // a header that cannot be read whole (no disk is selected afterwards).
  bool selectDisk(int32_t index);
  // The selected disk; not valid() when none is.
  const Disk& getSelectedDisk() const { return selected; }

  // The selected disk's name, zero-terminated: the reader's own buffer,
  // which the next selectDisk overwrites. Empty when no disk is selected.
  const char* getDiskName() const { return selected.name.data(); }
  // The selected disk's media-type byte, 0..255; -1 when none is selected.
  int32_t getMediaType() const { return selected.mediaType; }

  // The record numbers that end and begin a track for readSectors.
  void setSectorRange(int32_t first, int32_t last) { range = {first, last}; }

  // The reads above, of the selected disk (readSectors within the range set).
  int32_t readSector(const SectorAddress& address, uint8_t* buffer, int32_t limit) {
    return readSector(selected, address, buffer, limit);
  }
  int32_t readSectors(const SectorAddress& start, uint8_t* buffer, int32_t total) {
    return readSectors(selected, range, start, buffer, total);
  }
  bool locateSector(const SectorAddress& address, SectorPlace& place) { return locateSector(selected, address, place); }
  int32_t readSectorIds(int32_t track, uint8_t* out, int32_t capacity) {
    return readSectorIds(selected, track, out, capacity);
  }

 private:
  bool indexImage(bool opened);
  Disk readDisk(int32_t index, int64_t offset);
  void indexDisks();
  bool findTrack(const Disk& disk, int32_t track, int64_t& position) const;
  bool imageShrank();
  // What read() returns, read again for as long as the image shrinks under it.
  template <class Read>
  int32_t reread(Read read);
  int32_t readOneSector(const Disk& disk, const SectorAddress& address, uint8_t* buffer, int32_t limit);
  int32_t readRun(const Disk& disk, SectorRange range, const SectorAddress& start, uint8_t* buffer, int32_t total);
  int32_t readIds(const Disk& disk, int32_t track, uint8_t* out, int32_t capacity);
  bool findRecord(const Disk& disk, const SectorAddress& address, SectorLocation& at);
  const FoundTrack* foundTrack(const Disk& disk, int32_t track) const;
  bool entryAstray(const Disk& disk, int32_t track) const;

  std::unique_ptr<ImageFile> imageFile;  // never null
  int32_t diskCount = 0;
  SectorRange range;
  std::array<int32_t, kMaxDisks> diskOffsets{};
  int64_t indexStop = -1;
  int openError = 0;
  int32_t loopingDisk = -1;
  Disk selected;
  Recognition recognition_;
  int64_t recognisedSize_ = 0;  // the image's size when recognition_ was made
  std::unique_ptr<TrackIndex> trackIndex;  // never null
  bool indexing = true;
};

}  // namespace d88
