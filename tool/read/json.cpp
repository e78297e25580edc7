// --json: the listing as one JSON document, every name both decoded and as
// its stored bytes in hex, with each file's CRC-32 and SHA-256.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "read/digest.h"
#include "read/disk_line.h"
#include "read/modes.h"
#include "report/listing.h"
#include "report/read.h"

namespace tool {

namespace {

// The image path is the one string that may not be UTF-8; a byte that is
// not becomes U+FFFD rather than failing the document.
std::string dump(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

class Json : public Handler {
 public:
  explicit Json(Reading& run) : run_(run) {
    document_["image"] = run.options().image;
    document_["d88"] = true;
    document_["disks"] = nlohmann::ordered_json::array();
  }

  void beginDisk(const DiskFacts& disk) override {
    nlohmann::ordered_json item;
    item["index"] = disk.index;
    item["name"] = run_.decoder().decode(disk.name);
    item["name_bytes"] = hex(reinterpret_cast<const uint8_t*>(disk.name.data()), disk.name.size());
    item["media"] = report::mediaName(disk.mediaType);
    item["write_protected"] = disk.writeProtected;
    item["this_volume"] = disk.thisVolume();
    if (!disk.thisVolume()) item["track1_holds"] = report::trackHolds(disk.layout);
    item["directory_bytes"] = disk.directoryBytes;
    map_ = sectorMap(run_, disk);
    bool known = map_->freeSpaceKnown();
    item["free_sectors"] = known ? nlohmann::ordered_json(map_->freeSectors()) : nlohmann::ordered_json();
    item["largest_free_run"] = known ? nlohmann::ordered_json(map_->largestFreeRun()) : nlohmann::ordered_json();
    item["files"] = nlohmann::ordered_json::array();
    DiskTotals totals = diskTotals(disk);
    item["file_count"] = totals.known ? nlohmann::ordered_json(totals.files) : nlohmann::ordered_json();
    item["file_bytes"] = totals.known ? nlohmann::ordered_json(totals.bytes) : nlohmann::ordered_json();
    item["free_bytes"] = known ? nlohmann::ordered_json(int64_t{map_->freeSectors()} * map_->kSectorSize)
                               : nlohmann::ordered_json();
    item["sectors"] = disk.thisVolume() ? sectors(disk, *map_) : nlohmann::ordered_json::array();
    document_["disks"].push_back(std::move(item));
  }

  void entry(const EntryFacts& facts) override {
    const d88::DirEntry& entry = *facts.entry;
    d88::SectorAddress start = entry.start();
    auto size = static_cast<size_t>(facts.readable);
    Sha256 digest = sha256(facts.bytes, size);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32Of(facts.bytes, size)));
    nlohmann::ordered_json file;
    file["entry"] = entry.slot;
    file["name"] = facts.decoded;
    file["name_bytes"] = hex(reinterpret_cast<const uint8_t*>(facts.stored.data()), facts.stored.size());
    file["size"] = entry.fileSize;
    file["track"] = start.track;
    file["sector"] = start.r;
    file["readable"] = facts.readable;
    file["crc32"] = crc;
    file["sha256"] = hex(digest.data(), digest.size());
    file["overlaps"] = map_->overlaps(entry.slot);
    file["claims_missing"] = map_->claimsMissing(entry.slot);
    run_.countHandedOn(facts.readable, entry.fileSize);
    document_["disks"].back()["files"].push_back(std::move(file));
  }

  void finish() override { run_.console().out(dump(document_)); }

  // The map's sectors that an entry claims or that are bad: what each is
  // to the volume and the slots that claim it.
  static nlohmann::ordered_json sectors(const DiskFacts& disk, const d88::SectorMap& map) {
    static const char* const uses[] = {"reserved", "directory", "free", "file", "shared", "bad"};
    Claims claims = claimsOf(disk, map);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (int32_t s = 0; s < claims.sectors; ++s) {
      const std::vector<int32_t>& slots = claims.slots[static_cast<size_t>(s)];
      d88::SectorUse use = map.use(s);
      if (slots.empty() && use != d88::SectorUse::kBad) continue;
      nlohmann::ordered_json sector;
      sector["sector"] = s;
      sector["use"] = uses[static_cast<int>(use)];
      sector["entries"] = slots;
      if (use == d88::SectorUse::kBad) sector["why"] = report::whyBad(map, s);
      out.push_back(std::move(sector));
    }
    return out;
  }

 private:
  Reading& run_;
  nlohmann::ordered_json document_;
  std::unique_ptr<d88::SectorMap> map_;  // of the disk being listed
};

}  // namespace

std::string notD88Document(const std::string& image, const std::string& reason) {
  nlohmann::ordered_json document;
  document["image"] = image;
  document["d88"] = false;
  document["reason"] = reason;
  document["disks"] = nlohmann::ordered_json::array();
  return dump(document);
}

std::unique_ptr<Handler> makeJson(Reading& run) { return std::make_unique<Json>(run); }

}  // namespace tool
