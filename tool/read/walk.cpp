#include "read/walk.h"

#include <algorithm>

#include "read/pattern.h"
#include "text/text.h"

namespace tool {

Walker::Walker(const Options& options, d88::D88Reader& reader, Decoder& decoder)
    : options_(options),
      reader_(reader),
      decoder_(decoder),
      decode_(options.utf8 || options.mode == Mode::kJson),
      fileBuffer_(std::make_unique_for_overwrite<uint8_t[]>(d88::Volume::kMaxFileSize)),
      patterns_(options.patterns.begin(), options.patterns.end()),
      patternHits_(options.patterns.size(), 0) {}

bool Walker::entrySelected(const EntryFacts& facts) {
  if (patterns_.empty()) return true;
  bool any = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].matches(facts.stored, facts.decoded, options_.utf8)) {
      ++patternHits_[i];
      any = true;
    }
  }
  return any;
}

DiskFacts Walker::diskFacts(int32_t disk, const d88::Volume& volume) {
  DiskFacts facts;
  facts.index = disk;
  facts.name = volume.disk().name.data();
  facts.mediaType = volume.disk().mediaType;
  facts.writeProtected = volume.disk().isWriteProtected();
  facts.layout = volume.layout();
  facts.volume = &volume;
  // For another layout both counts stay 0, so walk loops over no entry.
  if (facts.thisVolume()) {
    facts.directoryBytes = volume.getDirectoryBytes();
    facts.entryCount = volume.getEntryCount();
  }
  return facts;
}

int64_t Walker::disksNotReadWhole(const std::vector<d88::DiskFinding>& findings) const {
  int64_t count = disksNotReadWhole_;
  for (size_t disk = 0; disk < walked_.size() && disk < findings.size(); ++disk) {
    if (walked_[disk] == 1 && findings[disk].lostTracks()) ++count;
  }
  return count;
}

// Reads the rest of a file that stopped at a sector that cannot be read
// whole, a sector at a time, with zeros in place of each such sector.
void Walker::fillHoles(const d88::Volume& volume, const d88::DirEntry& entry, EntryFacts& facts) {
  constexpr int32_t kSector = d88::Layout::kSectorSize;
  uint8_t* buffer = fileBuffer_.get();
  for (int32_t k = facts.readable / kSector; k < entry.sectorCount(); ++k) {
    int32_t from = k * kSector;
    int32_t piece = std::min(kSector, entry.fileSize - from);
    d88::SectorAddress at = d88::sectorAddress(entry.startSector + k);
    if (reader_.readSectors(volume.disk(), {1, d88::Layout::kSectorsPerTrack}, at, buffer + from, piece) == piece) {
      continue;
    }
    std::fill_n(buffer + from, piece, uint8_t{0});
    if (!facts.holes.empty() && facts.holes.back().second == from) {
      facts.holes.back().second = from + piece;
    } else {
      facts.holes.push_back({from, from + piece});
    }
  }
  facts.length = entry.fileSize;
}

void Walker::walk(int32_t disks, Handler& handler) {
  walked_.assign(static_cast<size_t>(std::max(disks, 0)), 0);
  for (int32_t disk = 0; disk < disks; ++disk) {
    if (!diskSelected(options_.disks, disk)) continue;
    d88::Disk found = reader_.getFoundDisk(disk);
    // A stretch where no disk begins is counted, and said by the run.
    if (!found.valid()) {
      ++disksNotReadWhole_;
      continue;
    }
    d88::Volume volume(reader_, found);
    DiskFacts diskFacts = this->diskFacts(disk, volume);
    bool whole = diskFacts.readWhole() && !found.damaged;
    if (!whole) ++disksNotReadWhole_;
    walked_[static_cast<size_t>(disk)] = whole ? 1 : 2;
    handler.beginDisk(diskFacts);
    for (int32_t slot = 0; slot < diskFacts.entryCount; ++slot) {
      d88::DirEntry entry;
      if (!volume.getEntry(slot, entry)) continue;
      EntryFacts facts;
      facts.disk = disk;
      facts.entry = &entry;
      facts.stored = entry.name.data();
      if (decode_) facts.decoded = decoder_.decode(facts.stored, &facts.decodedColumns);
      if (!entrySelected(facts)) continue;
      facts.readable = volume.readFile(entry, fileBuffer_.get());
      facts.bytes = fileBuffer_.get();
      facts.length = static_cast<size_t>(facts.readable);
      if ((options_.fillHoles || options_.mode == Mode::kJson) && facts.readable < entry.fileSize)
        fillHoles(volume, entry, facts);
      if (size_t at = options_.text ? firstNonText(facts.bytes, facts.length) : kAllText; at != kAllText) {
        facts.notText = static_cast<int64_t>(at);
      } else if (options_.text) {
        TextFault f = textFromDisk(facts.bytes, facts.length, options_.utf8, text_);
        if (f) facts.textFault = static_cast<int64_t>(f.at);
        facts.bytes = text_.data();
        facts.length = text_.size();
      }
      handler.entry(facts);
    }
  }
}

}  // namespace tool
