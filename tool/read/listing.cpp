// -l: what the disks hold, and how much of each file can be read, with
// nothing written. Damage and disks of another layout are marked in the
// listing, not warned about; a listing that is not whole ends with status 2
// all the same.
#include <cstdio>
#include <memory>
#include <string>

#include "read/disk_line.h"
#include "read/modes.h"
#include "report/listing.h"

namespace tool {

namespace {

// One line a disk, then a line a used entry:
//
//   disk 0 "GAME DISK" 2D write-protected  free 790 sectors, largest run 700  2 files, 4024 bytes, 808960 bytes free
//     slot  name          trk  sec   size   read
//        0  GAME.BAS       02   05   3000   3000
//        3  DATA           06   01   1024    512  incomplete  overlaps  claims missing sectors
class Listing : public Handler {
 public:
  explicit Listing(Reading& run) : run_(run) {}

  void beginDisk(const DiskFacts& disk) override {
    map_ = sectorMap(run_, disk);
    run_.console().out(diskLine(run_, disk, *map_));
    headed_ = false;
  }

  void entry(const EntryFacts& facts) override {
    if (!headed_) run_.console().out(report::entryHeads());
    headed_ = true;
    const d88::DirEntry& entry = *facts.entry;
    d88::SectorAddress start = entry.start();
    run_.console().out(report::entryLine(entry.slot, run_.logName(facts), start.track, start.r, entry.fileSize,
                                         facts.readable,
                                         {facts.readable < entry.fileSize, map_->overlaps(entry.slot),
                                          map_->claimsMissing(entry.slot)}));
    run_.countHandedOn(facts.readable, entry.fileSize);
  }

 private:
  Reading& run_;
  bool headed_ = false;
  std::unique_ptr<d88::SectorMap> map_;  // of the disk being listed
};

}  // namespace

std::unique_ptr<Handler> makeListing(Reading& run) { return std::make_unique<Listing>(run); }

}  // namespace tool
