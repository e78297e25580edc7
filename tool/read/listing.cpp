// --list and --json: what the disks hold, and how much of each file can be
// read, with nothing written. Damage and disks of another layout are marked
// in the listing, not warned about; a listing that is not whole ends with
// status 2 all the same.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "read/digest.h"
#include "read/disk_map.h"
#include "report/report.h"
#include "read/walk.h"

namespace tool {

namespace {

// The media-type byte by its name; another value in hexadecimal.
std::string mediaName(int32_t type) {
  switch (type) {
    case 0x00: return "2D";
    case 0x10: return "2DD";
    case 0x20: return "2HD";
    case 0x30: return "1D";
    case 0x40: return "1DD";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", static_cast<int>(type));
      return text;
    }
  }
}

// One line a disk, then a line a used entry:
//
//   disk 0 "GAME DISK" 2D write-protected  free 790 sectors, largest run 700
//     slot  name          trk  sec   size   read
//        0  GAME.BAS       02   05   3000   3000
//        3  DATA           06   01   1024    512  incomplete  overlaps  claims missing sectors
class Listing : public Handler {
 public:
  explicit Listing(Run& run) : run_(run) {}

  void beginDisk(const DiskFacts& disk) override {
    editor_ = std::make_unique<d88::VolumeEditor>(run_.reader(), d88::VolumeEditor::Scope::kMap);
    std::string line;
    for (const std::string& part : diskLine(run_, disk, *editor_)) line += (line.empty() ? "" : "  ") + part;
    run_.console().out(line + "\n");
    headed_ = false;
  }

  void entry(const EntryFacts& facts) override {
    if (!headed_) run_.console().out("  slot  name          trk  sec   size   read\n");
    headed_ = true;
    const d88::DirEntry& entry = *facts.entry;
    d88::SectorAddress start = entry.start();
    char line[160];
    std::snprintf(line, sizeof line, "%6d  %s  %3.2x  %3.2x  %5d  %5d%s%s%s\n", static_cast<int>(entry.slot),
                  run_.logName(facts).c_str(), static_cast<unsigned>(start.track), static_cast<unsigned>(start.r),
                  static_cast<int>(entry.fileSize), static_cast<int>(facts.readable),
                  facts.readable < entry.fileSize ? "  incomplete" : "",
                  editor_->overlaps(entry.slot) ? "  overlaps" : "",
                  editor_->claimsMissing(entry.slot) ? "  claims missing sectors" : "");
    run_.console().out(line);
    ++(facts.readable < entry.fileSize ? run_.tally().cut : run_.tally().whole);
  }

 private:
  Run& run_;
  bool headed_ = false;
  std::unique_ptr<d88::VolumeEditor> editor_;  // of the disk being listed
};

// The listing as one JSON document; every name both decoded and as its
// stored bytes in hex.
// The image path is the one string that may not be UTF-8; a byte that is
// not becomes U+FFFD rather than failing the document.
std::string dump(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

class Json : public Handler {
 public:
  explicit Json(Run& run) : run_(run) {
    document_["image"] = run.options().image;
    document_["d88"] = true;
    document_["disks"] = nlohmann::ordered_json::array();
  }

  void beginDisk(const DiskFacts& disk) override {
    nlohmann::ordered_json item;
    item["index"] = disk.index;
    item["name"] = run_.decoder().decode(disk.name);
    item["name_bytes"] = hex(reinterpret_cast<const uint8_t*>(disk.name.data()), disk.name.size());
    item["media"] = mediaName(disk.mediaType);
    item["write_protected"] = disk.writeProtected;
    item["this_volume"] = disk.thisVolume;
    if (!disk.thisVolume) item["track1_holds"] = disk.holds;
    item["directory_bytes"] = disk.directoryBytes;
    editor_ = std::make_unique<d88::VolumeEditor>(run_.reader(), d88::VolumeEditor::Scope::kMap);
    bool known = editor_->freeSpaceKnown();
    item["free_sectors"] = known ? nlohmann::ordered_json(editor_->freeSectors()) : nlohmann::ordered_json();
    item["largest_free_run"] = known ? nlohmann::ordered_json(editor_->largestFreeRun()) : nlohmann::ordered_json();
    item["files"] = nlohmann::ordered_json::array();
    DiskTotals totals = diskTotals(*editor_);
    auto knownOrNull = [](bool known, int64_t value) {
      return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
    };
    item["file_count"] = knownOrNull(totals.known, totals.files);
    item["file_bytes"] = knownOrNull(totals.known, totals.bytes);
    item["free_bytes"] = knownOrNull(known, int64_t{editor_->freeSectors()} * d88::Volume::kSectorSize);
    item["sectors"] = disk.thisVolume ? sectors(*editor_) : nlohmann::ordered_json::array();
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
    file["overlaps"] = editor_->overlaps(entry.slot);
    file["claims_missing"] = editor_->claimsMissing(entry.slot);
    ++(facts.readable < entry.fileSize ? run_.tally().cut : run_.tally().whole);
    document_["disks"].back()["files"].push_back(std::move(file));
  }

  void finish() override {
    run_.console().out(dump(document_));
  }

  // The map's sectors that an entry claims or that are bad: what each is
  // to the volume and the slots that claim it.
  static nlohmann::ordered_json sectors(const d88::VolumeEditor& editor) {
    static const char* const uses[] = {"reserved", "directory", "free", "file", "shared", "bad"};
    Claims claims = claimsOf(editor);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (int32_t s = 0; s < claims.sectors; ++s) {
      const std::vector<int32_t>& slots = claims.slots[static_cast<size_t>(s)];
      d88::SectorUse use = editor.use(s);
      if (slots.empty() && use != d88::SectorUse::kBad) continue;
      nlohmann::ordered_json sector;
      sector["sector"] = s;
      sector["use"] = uses[static_cast<int>(use)];
      sector["entries"] = slots;
      if (use == d88::SectorUse::kBad) sector["why"] = whyBad(editor, s);
      out.push_back(std::move(sector));
    }
    return out;
  }

 private:
  Run& run_;
  nlohmann::ordered_json document_;
  std::unique_ptr<d88::VolumeEditor> editor_;  // of the disk being listed
};

// --pipe: the bytes of every selected file, one after another.
class Pipe : public Handler {
 public:
  explicit Pipe(Run& run) : run_(run) {}

  void beginDisk(const DiskFacts& disk) override {
    if (!disk.thisVolume) {
      run_.console().warn(report::notThisVolume(disk.index, disk.holds));
    } else if (disk.directoryBytes < d88::Volume::kDirectorySize) {
      run_.console().warn(report::shortDirectory(disk.index, disk.directoryBytes, disk.entryCount));
    }
  }

  void entry(const EntryFacts& facts) override {
    bool cut = facts.readable < facts.entry->fileSize;
    if (cut) {
      run_.console().warn(report::shortFile(facts.disk, run_.warnName(facts), facts.readable, facts.entry->fileSize));
    }
    if (!run_.console().data(facts.bytes, static_cast<size_t>(facts.readable))) {
      ++run_.tally().notWritten;
    } else {
      ++(cut ? run_.tally().cut : run_.tally().whole);
    }
  }

 private:
  Run& run_;
};

}  // namespace

std::vector<std::string> diskLine(Run& run, const DiskFacts& disk, const d88::VolumeEditor& editor) {
  std::string name = run.options().utf8 ? run.decoder().decode(disk.name) : disk.name;
  std::string line = "disk " + std::to_string(disk.index) + " \"" + shown(name, run.console().terminal()) + "\" " +
                     mediaName(disk.mediaType);
  if (disk.writeProtected) line += " write-protected";
  if (!disk.thisVolume) {
    line += " not this volume: track 1 holds " + disk.holds;
  } else if (disk.directoryBytes < d88::Volume::kDirectorySize) {
    line += " directory damaged: only " + std::to_string(disk.directoryBytes) + " of 2048 bytes read";
  }
  std::vector<std::string> parts{line, freeText(editor), totalsText(editor)};
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

std::string notD88Document(const std::string& image, const std::string& reason) {
  nlohmann::ordered_json document;
  document["image"] = image;
  document["d88"] = false;
  document["reason"] = reason;
  document["disks"] = nlohmann::ordered_json::array();
  return dump(document);
}

std::unique_ptr<Handler> makeListing(Run& run) { return std::make_unique<Listing>(run); }
std::unique_ptr<Handler> makeJson(Run& run) { return std::make_unique<Json>(run); }
std::unique_ptr<Handler> makePipe(Run& run) { return std::make_unique<Pipe>(run); }

}  // namespace tool
