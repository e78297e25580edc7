// Writes a sound image of three 2D disks and damaged variants of it, one
// damage each, for the salvage measurement (bench/salvage/README.md).
//
//   make_salvage_images --list        one line per variant (below), the count on stderr
//   make_salvage_images --files DIR   the true bytes of every file, as DIR/<disk>/<NAME>
//   make_salvage_images good IMAGE    writes the sound image
//   make_salvage_images ID IMAGE      writes variant ID (1..count)
//
// Each disk (80 tracks of five 1024-byte sectors, 416,688 bytes) holds
// GAME.BAS on track 2, NOTE.TXT on track 6 and PIC.SCR on tracks 19-20. The
// sizes differ from disk to disk, so a name and a size tell which disk a
// listed file comes from, and so do the bytes.
//
// A --list line is tab-separated: ID, family (table, size, header, cut),
// whether a careful reader can notice the damage (y or n), what was done, and
// the files still intact as <disk>/<NAME>, space-separated. A file is intact
// when the damaged image still holds, unchanged, the table entries of track 1
// and of its own tracks, the directory's two records, the 16-byte header of
// each of its sectors and its own data bytes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"

using d88test::Bytes;
using d88test::Volume;

namespace {

constexpr int kDisks = 3;
constexpr int kTracks = 80;  // a 2D disk: track indexes 0..79
constexpr int kSlots = 164;
constexpr uint32_t kHeader = 688;
constexpr uint32_t kRecord = 16 + Volume::kSectorSize;
constexpr uint32_t kTrackBytes = 5 * kRecord;
constexpr uint32_t kDiskBytes = kHeader + kTracks * kTrackBytes;  // 416,688
constexpr uint32_t kImageBytes = kDisks * kDiskBytes;

struct File {
  const char* name;
  const char* extension;
  int start;  // logical sector
  int size;
};

File fileOf(int disk, int which) {
  switch (which) {
    case 0: return {"GAME", "BAS", 10, 3000 + 7 * disk};   // track 2, R 1..3
    case 1: return {"NOTE", "TXT", 30, 700 + 5 * disk};    // track 6, R 1
    default: return {"PIC", "SCR", 97, 3500 + 11 * disk};  // track 19 R 3 .. track 20 R 1
  }
}
constexpr int kFiles = 3;

std::string fullName(const File& f) { return std::string(f.name) + "." + f.extension; }

uint32_t diskAt(int disk) { return disk * kDiskBytes; }
uint32_t entryAt(int disk, int slot) { return diskAt(disk) + 32 + 4 * slot; }
uint32_t trackOffset(int track) { return kHeader + track * kTrackBytes; }  // from the disk's header
uint32_t recordAt(int disk, int sector) { return diskAt(disk) + trackOffset(sector / 5) + (sector % 5) * kRecord; }

Bytes contentOf(int disk, int which) {
  return d88test::pattern(static_cast<size_t>(fileOf(disk, which).size), static_cast<uint8_t>(16 * disk + which));
}

Bytes soundImage() {
  std::vector<Bytes> disks;
  for (int d = 0; d < kDisks; ++d) {
    Volume volume;
    for (int i = 0; i < kFiles; ++i) {
      File f = fileOf(d, i);
      volume.setEntry(i, f.name, f.extension, static_cast<uint16_t>(f.size), static_cast<uint16_t>(f.start));
      volume.write(f.start, contentOf(d, i));
    }
    disks.push_back(volume.disk(kTracks, "SALVAGE " + std::to_string(d)).bytes());
  }
  return d88test::concat(disks);
}

struct Range {
  uint32_t at, length;
};

// The bytes a reader needs, and that the damage must leave alone, for the
// file to count as intact.
std::vector<Range> needed(int disk, int which) {
  File f = fileOf(disk, which);
  std::vector<Range> out{{entryAt(disk, 1), 4}, {recordAt(disk, 5), kRecord}, {recordAt(disk, 6), kRecord}};
  int last = f.start + (f.size - 1) / Volume::kSectorSize;
  for (int n = f.start; n <= last; ++n) {
    out.push_back({entryAt(disk, n / 5), 4});
    out.push_back({recordAt(disk, n), 16});
    uint32_t used = n < last ? Volume::kSectorSize : static_cast<uint32_t>(f.size - (last - f.start) * Volume::kSectorSize);
    out.push_back({recordAt(disk, n) + 16, used});
  }
  return out;
}

bool intact(const Bytes& sound, const Bytes& damaged, int disk, int which) {
  for (Range r : needed(disk, which)) {
    if (r.at + r.length > damaged.size()) return false;
    for (uint32_t i = r.at; i < r.at + r.length; ++i)
      if (damaged[i] != sound[i]) return false;
  }
  return true;
}

struct Variant {
  const char* family;
  bool noticeable;
  std::string what;
  std::function<void(Bytes&)> apply;
};

// A small fixed generator, so that the random bytes are the same everywhere.
void scramble(Bytes& image, uint32_t from, uint32_t length, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = from; i < from + length; ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<uint8_t>(x >> 23);
  }
}

void addTable(std::vector<Variant>& out, int disk, int slot, uint32_t value, const std::string& label) {
  uint32_t old = slot < kTracks ? trackOffset(slot) : 0;
  if (value == old) return;
  out.push_back({"table", true,
                 "disk " + std::to_string(disk) + " table slot " + std::to_string(slot) + ": " + std::to_string(old) +
                     " -> " + std::to_string(value) + " (" + label + ")",
                 [=](Bytes& image) { d88test::put32(image, entryAt(disk, slot), value); }});
}

void addTableVariants(std::vector<Variant>& out) {
  // Disk 0, every slot: values inside the header, and another track's record.
  for (int s = 0; s < kSlots; ++s) {
    for (uint32_t v : {0u, 1u, 16u, 687u}) addTable(out, 0, s, v, v == 0 ? "zero" : "inside the header");
    addTable(out, 0, s, trackOffset((s + 7) % kTracks), "another track's first record");
  }
  // Disks 1 and 2, every slot: one of those values in turn.
  const uint32_t turn[] = {0, 1, 16, 687};
  for (int d = 1; d < kDisks; ++d) {
    for (int s = 0; s < kSlots; ++s) {
      uint32_t v = turn[s % 4] == 0 && s >= kTracks ? 16 : turn[s % 4];
      addTable(out, d, s, v, v == 0 ? "zero" : "inside the header");
    }
  }
  // Every disk, a few slots: the values far from the header.
  for (int d = 0; d < kDisks; ++d) {
    for (int s : {0, 1, 2, 6, 19, 20, 40, 79, 100, 163}) {
      addTable(out, d, s, 300, "inside the header");
      addTable(out, d, s, kHeader, "track 0's record");
      addTable(out, d, s, trackOffset((s + 3) % kTracks) + 16 + 500, "inside another track's data");
      addTable(out, d, s, kDiskBytes + kHeader, d + 1 < kDisks ? "past the disk, the next disk's track 0" : "past the disk and the file");
      addTable(out, d, s, kImageBytes - diskAt(d) + kRecord, "past the file");
      addTable(out, d, s, 0xFFFFFFFFu, "0xFFFFFFFF");
    }
  }
}

void addSizeVariants(std::vector<Variant>& out) {
  const std::pair<uint32_t, const char*> sizes[] = {
      {2 * kDiskBytes, "doubled"}, {kDiskBytes / 2, "halved"}, {0, "zero"}, {1, "one"}, {687, "687"},
      {0xFFFFFFFFu, "0xFFFFFFFF"}, {0x12345678u, "0x12345678"}, {0x80000000u, "0x80000000"},
      {kDiskBytes + 1, "one byte too large"}, {kDiskBytes - 1, "one byte too small"}};
  for (int d = 0; d < kDisks; ++d) {
    for (auto [value, label] : sizes) {
      out.push_back({"size", true, "disk " + std::to_string(d) + " size field: " + std::to_string(value) + " (" + label + ")",
                     [=](Bytes& image) { d88test::put32(image, diskAt(d) + 28, value); }});
    }
  }
}

void addHeaderVariants(std::vector<Variant>& out) {
  struct Change {
    const char* what;
    bool noticeable;
    uint32_t from, length;
    int fill;  // a byte, or -1..-3 for random bytes with that seed
  };
  const Change changes[] = {
      {"header zeroed", true, 0, kHeader, 0},
      {"track table zeroed", true, 32, kHeader - 32, 0},
      {"bytes 0-31 zeroed (name, flags, size)", true, 0, 32, 0},
      {"random header, seed 1", true, 0, kHeader, -1},
      {"random header, seed 2", true, 0, kHeader, -2},
      {"random header, seed 3", true, 0, kHeader, -3},
      {"random track table", true, 32, kHeader - 32, -1},
      {"random unused slots 80-163", true, 32 + 4 * kTracks, 4 * (kSlots - kTracks), -2},
      {"name zeroed", false, 0, 17, 0},
      {"name changed", false, 0, 9, 'X'},
      {"reserved bytes 17-25 random", false, 17, 9, -1},
      {"write-protect byte 0x10", false, 26, 1, 0x10},
      {"media byte 0x10 (2DD)", false, 27, 1, 0x10},
      {"media byte 0x20 (2HD)", false, 27, 1, 0x20},
      {"media byte 0xFF", false, 27, 1, 0xFF},
  };
  for (int d = 1; d < kDisks; ++d) {
    for (const Change& c : changes) {
      out.push_back({"header", c.noticeable, "disk " + std::to_string(d) + " " + c.what, [=](Bytes& image) {
                       uint32_t at = diskAt(d) + c.from;
                       if (c.fill < 0) scramble(image, at, c.length, static_cast<uint32_t>(-c.fill));
                       else std::fill_n(image.begin() + at, c.length, static_cast<uint8_t>(c.fill));
                     }});
    }
  }
}

void addCut(std::vector<Variant>& out, uint32_t length, bool noticeable, const std::string& where) {
  out.push_back({"cut", noticeable, "cut to " + std::to_string(length) + " bytes (" + where + ")",
                 [=](Bytes& image) { image.resize(length); }});
}

void addCutVariants(std::vector<Variant>& out) {
  for (int d = 0; d < kDisks; ++d) {
    std::string disk = "disk " + std::to_string(d);
    uint32_t at = diskAt(d);
    addCut(out, at + 1, true, disk + ", one byte of its header");
    addCut(out, at + 100, true, disk + ", inside its header");
    addCut(out, at + kHeader, true, disk + ", its header alone");
    addCut(out, at + trackOffset(1) + 16 + 1000, true, disk + ", inside the directory");
    addCut(out, at + trackOffset(2) + kRecord + 16 + 200, true, disk + ", inside GAME.BAS");
    addCut(out, at + trackOffset(7), true, disk + ", after track 6");
    addCut(out, at + trackOffset(19) + 2 * kRecord + 16 + 100, true, disk + ", inside PIC.SCR on track 19");
    addCut(out, at + trackOffset(20) + 16 + 1000, true, disk + ", PIC.SCR's last record, after its bytes");
    addCut(out, at + kDiskBytes - 1, true, disk + ", its last byte");
  }
  addCut(out, kDiskBytes, false, "disk 0 alone, a one-disk image");
  addCut(out, 2 * kDiskBytes, false, "disks 0 and 1 alone, a two-disk image");
}

std::vector<Variant> allVariants() {
  std::vector<Variant> out;
  addTableVariants(out);
  addSizeVariants(out);
  addHeaderVariants(out);
  addCutVariants(out);
  return out;
}

bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void list(const std::vector<Variant>& variants) {
  Bytes sound = soundImage();
  for (size_t i = 0; i < variants.size(); ++i) {
    Bytes image = sound;
    variants[i].apply(image);
    std::string files;
    for (int d = 0; d < kDisks; ++d)
      for (int f = 0; f < kFiles; ++f)
        if (intact(sound, image, d, f)) {
          if (!files.empty()) files += ' ';
          files += std::to_string(d) + "/" + fullName(fileOf(d, f));
        }
    std::printf("%zu\t%s\t%c\t%s\t%s\n", i + 1, variants[i].family, variants[i].noticeable ? 'y' : 'n',
                variants[i].what.c_str(), files.c_str());
  }
  std::fprintf(stderr, "%zu variants\n", variants.size());
}

bool writeFiles(const std::filesystem::path& dir) {
  for (int d = 0; d < kDisks; ++d) {
    std::filesystem::path folder = dir / std::to_string(d);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (int f = 0; f < kFiles; ++f)
      if (!writeFile(folder / fullName(fileOf(d, f)), contentOf(d, f))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Variant> variants = allVariants();
  std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--list") {
    list(variants);
    return 0;
  }
  if (argc == 3 && first == "--files") return writeFiles(argv[2]) ? 0 : 1;
  if (argc == 3) {
    Bytes image = soundImage();
    if (first != "good") {
      unsigned long id = std::strtoul(first.c_str(), nullptr, 10);
      if (id < 1 || id > variants.size()) {
        std::fprintf(stderr, "make_salvage_images: no variant %s (1..%zu)\n", first.c_str(), variants.size());
        return 2;
      }
      variants[id - 1].apply(image);
    }
    return writeFile(argv[2], image) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: make_salvage_images --list | --files DIR | good IMAGE | ID IMAGE\n");
  return 2;
}
