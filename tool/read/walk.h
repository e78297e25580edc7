// The one walk over the selected disks of an image and the selected entries
// of each disk's directory: the facts of every disk, then every entry with
// the bytes read for it, handed in order to a Handler, which makes of them
// what its mode does. The walk itself says and writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "names/names.h"
#include "read/pattern.h"
#include <d88reader/volume.h>

namespace tool {

struct DiskFacts {
  int32_t index = 0;
  std::string name;     // as stored, up to 16 bytes
  int32_t mediaType = 0;
  bool writeProtected = false;
  int32_t directoryBytes = 0;  // of 2048
  int32_t entryCount = 0;      // entries read whole
  // Set when track 1 holds records but not this volume's 1024-byte sectors
  // R 1 and 2 (another layout): what it holds. No entry is read then.
  d88::LayoutFault layout;
  const d88::Volume* volume = nullptr;  // the disk's volume, for the modes that map its sectors; until the next disk

  bool thisVolume() const { return !layout; }
  // Whether every entry of the directory was read: this volume, and all of
  // its 2048 bytes.
  bool readWhole() const { return thisVolume() && directoryBytes >= d88::Volume::kDirectorySize; }
};

struct EntryFacts {
  int32_t disk = 0;
  const d88::DirEntry* entry = nullptr;
  std::string stored;   // the 8.3 name as stored
  std::string decoded;  // decoded to UTF-8, with -u or for --json; empty otherwise
  size_t decodedColumns = 0;
  const uint8_t* bytes = nullptr;
  int32_t readable = 0;  // bytes read, 0..fileSize
  // The bytes to hand on: readable, or with -a the text's form on the host
  // (tool/text), which bytes then holds; textFault the offset of the first
  // byte that -u could not decode, -1 for none.
  size_t length = 0;
  int64_t textFault = -1;
  // With -a, a file whose bytes are not text (firstNonText): the offset of
  // the first byte that is not, -1 for none; bytes then holds the file as
  // read, unconverted.
  int64_t notText = -1;
  // With --fill-holes and for --json, the byte ranges of the sectors that could not be
  // read whole, zeros in bytes: from, to.
  std::vector<std::pair<int32_t, int32_t>> holes;
};

// What a mode does with the walk. Disks and entries come in order.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void beginDisk(const DiskFacts&) {}
  virtual void entry(const EntryFacts& facts) = 0;
  // After the last disk, before the run's own closing warnings.
  virtual void finish() {}
};

// Walks the disks and entries that the options select (--disk, the
// patterns), decoding names with -u and for --json. One walker, one walk.
class Walker {
 public:
  Walker(const Options& options, d88::D88Reader& reader, Decoder& decoder);

  // Hands the selected disks among 0..disks-1 of the recognition
  // (D88Reader::getFoundDisk), but those where no disk begins, and their
  // selected entries to handler. The bytes of an entry are good until the next entry.
  void walk(int32_t disks, Handler& handler);

  // How many entries pattern i of the options matched.
  int64_t hits(size_t i) const { return patternHits_[i]; }
  // The disks walked whose entries were not all read (DiskFacts::readWhole),
  // that hold damage (d88::Disk::damaged), whose tracks the end of the file
  // cut off as findings (the recognition after the walk, which an image cut
  // while it was read changes) say (d88::DiskFinding::lostTracks), or where
  // no disk begins.
  int64_t disksNotReadWhole(const std::vector<d88::DiskFinding>& findings) const;

 private:
  void fillHoles(const d88::Volume& volume, const d88::DirEntry& entry, EntryFacts& facts);
  // Whether a pattern matches the entry; counts the hits of each pattern.
  bool entrySelected(const EntryFacts& facts);
  // The facts of the selected disk.
  DiskFacts diskFacts(int32_t disk, const d88::Volume& volume);

  const Options& options_;
  d88::D88Reader& reader_;
  Decoder& decoder_;
  bool decode_;
  std::unique_ptr<uint8_t[]> fileBuffer_;
  std::vector<uint8_t> text_;  // with -a: the file's text as the host has it
  std::vector<Pattern> patterns_;  // those of the options, made once
  std::vector<int64_t> patternHits_;
  int64_t disksNotReadWhole_ = 0;
  std::vector<char> walked_;  // by disk: 0 not walked, 1 read whole, 2 counted in disksNotReadWhole_
};

}  // namespace tool
