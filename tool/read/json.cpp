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

// Builds the whole document in memory: beginDisk() appends a disk's item, entry() adds to the
// files of the item appended last, and finish() prints. An entry before the first beginDisk()
// would find neither a map nor a disk to go to.
class Json : public Handler {
 public:
  // d88 can be true from the start, since execute() turns an unrecognised image away to notD88()
  // before it makes a handler.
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
    // Kept in the member because entry() asks this map about overlaps and missing sectors; each
    // disk's map replaces the one before.
    map_ = sectorMap(run_, disk);
    bool known = map_->freeSpaceKnown();
    // A default-constructed value is written as null, which keeps an unknown count distinct from
    // 0, a full disk.
    item["free_sectors"] = known ? nlohmann::ordered_json(map_->freeSectors()) : nlohmann::ordered_json();
    item["largest_free_run"] = known ? nlohmann::ordered_json(map_->largestFreeRun()) : nlohmann::ordered_json();
    item["files"] = nlohmann::ordered_json::array();
    DiskTotals totals = diskTotals(disk);
    item["file_count"] = totals.known ? nlohmann::ordered_json(totals.files) : nlohmann::ordered_json();
    item["file_bytes"] = totals.known ? nlohmann::ordered_json(totals.bytes) : nlohmann::ordered_json();
    // Widened to 64 bits before the multiplication, so the product is not held to the width of the
    // count. With 1024-byte sectors, 790 free ones give 808960.
    item["free_bytes"] =
        known ? nlohmann::ordered_json(int64_t{map_->freeSectors()} * map_->kSectorSize) : nlohmann::ordered_json();
    item["sectors"] = disk.thisVolume() ? sectors(disk, *map_) : nlohmann::ordered_json::array();
    const std::vector<d88::DiskFinding>& findings = run_.recognition().findings;
    auto at = static_cast<size_t>(disk.index);
    // These findings date from before the walk, as execute() recognises again only after finish().
    // An undamaged disk, or an index past the list, gets no salvage key.
    if (at < findings.size() && findings[at].damaged()) item["salvage"] = salvage(findings[at]);
    document_["disks"].push_back(std::move(item));
  }

  void entry(const EntryFacts& facts) override {
    const d88::DirEntry& entry = *facts.entry;
    d88::SectorAddress start = entry.start();
    auto size = static_cast<size_t>(facts.readable);
    // Both checksums cover the readable bytes, not fileSize: where 512 bytes of a 1024-byte file
    // can be read, they describe those 512.
    Sha256 digest = sha256(facts.bytes, size);
    // Eight hex digits and the terminating NUL; the padding keeps leading zeros, so 0x1a2b becomes
    // 00001a2b.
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
    if (facts.readable < entry.fileSize) {
      file["holes"] = nlohmann::ordered_json::array();
      // Each inner list is a pair led by a string, so the library makes one object of the two,
      // with from and to as keys, rather than nested arrays.
      for (const auto& [from, to] : facts.holes) file["holes"].push_back({{"from", from}, {"to", to}});
    }
    run_.countHandedOn(facts.readable, entry.fileSize);
    document_["disks"].back()["files"].push_back(std::move(file));
  }

  void finish() override { run_.console().out(dump(document_)); }

  // What the disk was read from besides its table: said only of a disk
  // where the two disagree, so a sound disk's item is as it always was.
  static nlohmann::ordered_json salvage(const d88::DiskFinding& found) {
    // Indexed by the numeric value of the damage kind: the strings must keep the enumerators'
    // order, and a new kind needs one here, or the lookup runs past the array.
    static const char* const kinds[] = {"into_header",  "past_file", "no_record",
                                        "inside_track", "past_disk", "no_entry"};
    nlohmann::ordered_json out;
    out["rebuilt"] = found.rebuilt;
    out["table_damage"] = nlohmann::ordered_json::array();
    for (const d88::TrackDamage& d : found.damage) {
      nlohmann::ordered_json item;
      item["track"] = d.track;
      item["kind"] = kinds[static_cast<int>(d.kind)];
      item["value"] = d.value;
      // A foundAt of 0 counts as no place found and is written as null.
      item["found_at"] = d.foundAt == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(d.foundAt);
      out["table_damage"].push_back(std::move(item));
    }
    out["tracks_found"] = nlohmann::ordered_json::array();
    for (const d88::FoundTrack& t : found.found) {
      out["tracks_found"].push_back({{"track", t.track}, {"records", t.records}});
    }
    out["skipped"] = nlohmann::ordered_json::array();
    for (const d88::SkippedBytes& k : found.skipped) {
      out["skipped"].push_back({{"track", k.track}, {"offset", k.offset}, {"length", k.length}});
    }
    out["duplicate_ids"] = nlohmann::ordered_json::array();
    for (const d88::DuplicateRecord& d : found.duplicates) {
      nlohmann::ordered_json item;
      item["track"] = d.track;
      item["id"] = hex(d.id.data(), d.id.size());
      item["first"] = d.first;
      item["second"] = d.second;
      out["duplicate_ids"].push_back(std::move(item));
    }
    out["unread"] = nlohmann::ordered_json::array();
    for (const auto& [from, to] : found.unread) out["unread"].push_back({{"from", from}, {"to", to}});
    return out;
  }

  // The map's sectors that an entry claims or that are bad: what each is
  // to the volume and the slots that claim it.
  static nlohmann::ordered_json sectors(const DiskFacts& disk, const d88::SectorMap& map) {
    // Indexed by the value of SectorUse, so the order must match that enum too.
    static const char* const uses[] = {"reserved", "directory", "free", "file", "shared", "bad"};
    Claims claims = claimsOf(disk, map);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (int32_t s = 0; s < claims.sectors; ++s) {
      const std::vector<int32_t>& slots = claims.slots[static_cast<size_t>(s)];
      d88::SectorUse use = map.use(s);
      // An unclaimed sector is left out unless it is bad; a bad one that no entry claims appears
      // with an empty entries list.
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

// Used where no Json handler exists. The empty disks array lets a reader loop over the disks
// without testing d88 first.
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
