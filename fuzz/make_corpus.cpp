// Writes the seed corpus of the fuzz targets: small images made with the
// test builder, each sound or damaged in one way the command and the reader
// must cope with. The command target's seeds are the images; the reader
// target's are the same images behind a block of parameters.
//
//   make_corpus DIR   writes DIR/command/NAME and DIR/reader/NAME
//
// The seeds in fuzz/corpus/ are this program's output; the corpus also
// keeps inputs from findings.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image_builder.h"
#include "reader_params.h"

namespace {

namespace fs = std::filesystem;
using d88fuzz::ReaderParams;
using d88test::Bytes;
using d88test::Disk;
using d88test::Record;
using d88test::Volume;

// The volume's disk cut down to the given logical sectors: tracks holding
// none of them are left out, and the other records of a kept track keep
// their headers but not their data. Sectors 5 and 6 hold the directory.
Disk keepOnly(const Volume& volume, const std::set<int>& sectors, std::string name = "") {
  Disk disk = volume.disk(*sectors.rbegin() / 5 + 1, std::move(name));
  for (auto it = disk.tracks.begin(); it != disk.tracks.end();) {
    int track = it->first;
    bool used = false;
    for (Record& record : it->second) {
      if (sectors.count(5 * track + record.r - 1)) {
        used = true;
      } else {
        record.data.clear();
      }
    }
    it = used ? std::next(it) : disk.tracks.erase(it);
  }
  return disk;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Record record(uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint16_t sectorCount, Bytes data) {
  return {c, h, r, n, sectorCount, std::move(data), std::nullopt};
}

// Two disks with a few files, one crossing from track 1 to track 2, one empty.
Bytes twoDisks() {
  Volume first;
  first.addFile(0, "HELLO", "BAS", 40, 7, 1);
  first.addFile(1, "README", "", 30, 8, 2);
  first.addFile(2, "LONG", "TXT", 1500, 9, 3);
  Volume second;
  second.addFile(0, "DISK2", "TXT", 60, 7, 4);
  second.setEntry(1, "EMPTY", "DAT", 0, 8);
  Disk a = keepOnly(first, {5, 6, 7, 8, 9, 10}, "SAMPLE 1");
  a.mediaType = 0x10;
  Disk b = keepOnly(second, {5, 6, 7}, "SIXTEEN BYTES NM");
  b.mediaType = 0xFF;
  return d88test::concat({a.bytes(), b.bytes()});
}

// Names that must not reach outside the current directory or must not be
// created at all, and names of any byte.
Bytes hostileNames() {
  Volume v;
  v.addFile(0, "A/B", "C", 10, 7, 1);
  v.addFile(1, "A\\B", "", 10, 7, 2);
  v.addFile(2, "C:", "X:Y", 10, 7, 3);
  v.addFile(3, ".", "", 10, 8, 4);
  v.addFile(4, "..", "", 10, 8, 5);
  v.addFile(5, "../X", "", 10, 8, 6);
  v.addFile(6, "/", "", 10, 8, 7);
  v.addFile(7, "\x83\x74\xFE\xFF", "\x80", 10, 9, 8);
  v.addFile(8, "\x01\x1B[", "\t", 10, 9, 9);
  v.addFile(9, "", "TXT", 10, 9, 10);
  v.addFile(10, "NAMEFULL", "EXT", 10, 9, 11);
  v.addFile(11, "image", "d88", 10, 9, 12);
  v.addFile(12, "CUT", "BAS", 10, 9, 13);
  v.entry(12)[1] = 0;  // a zero byte ends the name
  return keepOnly(v, {5, 6, 7, 8, 9}).bytes();
}

// The second directory sector is missing: half the directory is read.
Bytes shortDirectory() {
  Volume v;
  v.addFile(0, "FIRST", "TXT", 100, 7, 1);
  v.addFile(70, "LOST", "TXT", 100, 8, 2);
  Disk disk = keepOnly(v, {5, 6, 7, 8});
  disk.tracks[1].erase(disk.tracks[1].begin() + 1);
  return disk.bytes();
}

// A disk size of 0, below the 688 bytes of a header: no D88 writer makes
// that, so the file is said to be no D88 image (and the reader's index
// would end with the disk, which would be its own next one).
Bytes repeatedDisk() {
  Volume v;
  v.addFile(0, "AGAIN", "DAT", 200, 7, 1);
  Disk disk = keepOnly(v, {5, 6, 7}, "REPEATED");
  disk.diskSize = 0;
  return disk.bytes();
}

// Files larger than what the disk holds, starting on absent tracks or past
// the last track, and of size 0.
Bytes shortFiles() {
  Volume v;
  v.setEntry(0, "MAXSIZE", "DAT", 65535, 7);
  v.write(7, d88test::pattern(3 * 1024, 1));
  v.setEntry(1, "ABSENT", "", 100, 40);
  v.setEntry(2, "LAST", "TRK", 100, 819);
  v.setEntry(3, "PAST", "END", 100, 820);
  v.setEntry(4, "HIGHEST", "", 100, 65535);
  v.setEntry(5, "ZERO", "", 0, 7);
  return keepOnly(v, {5, 6, 7, 8, 9}).bytes();
}

// A track of odd records: a duplicate ID, a size code that does not match,
// a sector count of 0, records of no data, one whose sector count does not
// end the walk.
Bytes oddRecords() {
  Volume v;
  v.setEntry(0, "DUP", "", 2000, 10);
  v.setEntry(1, "SIZECODE", "", 1024, 11);
  v.setEntry(2, "NODATA", "", 10, 13);
  v.setEntry(3, "BEYOND", "", 10, 14);
  Disk disk = keepOnly(v, {5, 6});
  disk.tracks[2] = {
      record(1, 0, 1, 3, 7, d88test::pattern(1024, 1)),
      record(1, 0, 1, 3, 7, d88test::pattern(1024, 2)),
      record(1, 0, 2, 2, 7, d88test::pattern(512, 3)),
      record(1, 0, 4, 3, 0, {}),
      record(1, 0, 4, 3, 7, {}),
      record(1, 0, 3, 3, 0xFFFF, text("past the count")),
      record(1, 0, 5, 3, 1, d88test::pattern(100, 4)),
  };
  disk.tracks[3] = {record(1, 1, 1, 3, 1, d88test::pattern(64, 5))};
  return disk.bytes();
}

// The last record's data runs past the end of the image.
Bytes cutLastRecord() {
  Volume v;
  v.addFile(0, "CUT", "DAT", 1024, 7, 1);
  Disk disk = keepOnly(v, {5, 6, 7});
  disk.tracks[1].resize(3);
  disk.tracks[1][2].dataSize = 1024;
  disk.tracks[1][2].data.resize(300);
  return disk.bytes();
}

// Track offsets that lead past the disk size, to the last byte of the
// image, into another track's data and to the directory's track.
Bytes trackOffsets() {
  Volume v;
  v.addFile(0, "SHARED", "", 50, 10, 1);
  v.addFile(1, "FAR", "", 50, 15, 2);
  v.addFile(2, "END", "", 50, 20, 3);
  Disk disk = keepOnly(v, {5, 6});
  Bytes plain = disk.bytes();
  auto size = static_cast<int32_t>(plain.size());
  disk.trackOffsets = {{2, 688 + 16}, {3, size + 1000}, {4, size}, {163, 688}};
  return disk.bytes();
}

// Disk sizes that make headers overlap the disk before them, then one past
// the signed 32-bit range.
Bytes overlappingDisks() {
  Volume v;
  v.addFile(0, "OVERLAP", "", 100, 7, 1);
  Disk first = keepOnly(v, {5, 6, 7}, "FIRST");
  first.diskSize = 1024;
  Disk second = keepOnly(v, {5, 6, 7}, "SECOND");
  second.diskSize = static_cast<int32_t>(0x7FFFFF00);
  Bytes image = first.bytes();
  Bytes tail = second.bytes();
  std::copy(tail.begin(), tail.begin() + 688, image.begin() + 1024);
  return image;
}

// A disk, bytes after it and a second header cut short.
Bytes trailingBytes() {
  Volume v;
  v.addFile(0, "ONLY", "", 100, 7, 1);
  Bytes image = keepOnly(v, {5, 6, 7}).bytes();
  Bytes trailing = d88test::pattern(500, 9);
  image.insert(image.end(), trailing.begin(), trailing.end());
  return image;
}

// Tracks laid out as on real disks, not the volume's: 16 sectors of 256
// bytes, and 26 of 128.
Bytes manySectors() {
  Disk disk;
  disk.name = "MANY SECTORS";
  disk.mediaType = 0x20;
  for (int t = 0; t < 3; ++t) {
    int count = t < 2 ? 16 : 26;
    for (int r = 1; r <= count; ++r) {
      disk.tracks[t].push_back(record(static_cast<uint8_t>(t >> 1), static_cast<uint8_t>(t & 1),
                                      static_cast<uint8_t>(r), t < 2 ? 1 : 0, static_cast<uint16_t>(count),
                                      d88test::pattern(t < 2 ? 256 : 128, static_cast<uint8_t>(t * 32 + r))));
    }
  }
  return disk.bytes();
}

// A track of 100 records, the volume's sectors last: lookups that find
// their sector only after many records, and a walk longer than a short
// track.
Bytes longTrack() {
  Volume v;
  v.setEntry(0, "DEEP", "DAT", 5000, 10);
  v.write(10, d88test::pattern(5 * 1024, 1));
  v.setEntry(1, "NEXT", "", 10, 16);
  Disk disk = keepOnly(v, {5, 6, 10, 11, 12, 13, 14, 16});
  std::vector<Record> records;
  for (int i = 0; i < 95; ++i) records.push_back(record(1, 0, static_cast<uint8_t>(100 + i), 3, 100, {}));
  for (Record& r : disk.tracks[2]) {
    r.sectorCount = 100;
    records.push_back(r);
  }
  disk.tracks[2] = records;
  return disk.bytes();
}

// Track 2 opens with one record repeated 120 times, the first 60 with
// sector count 0xFFFF and the rest with 40, so that a walk started at
// records 21..80 ends inside the repeat and one from the start goes on to
// the sectors; tracks 3..6 start inside the repeat, at a record or between
// two.
Bytes repeats() {
  Volume v;
  v.setEntry(0, "AFTER", "DAT", 3000, 10);
  v.write(10, d88test::pattern(3 * 1024, 5));
  v.setEntry(1, "INSIDE", "", 100, 15);
  Disk disk = keepOnly(v, {5, 6, 10, 11, 12});
  std::vector<Record> records;
  for (int i = 0; i < 120; ++i) {
    records.push_back(record(1, 0, 0x80, 3, i < 60 ? 0xFFFF : 40, Bytes(1, static_cast<uint8_t>(i))));
  }
  for (Record& r : disk.tracks[2]) {
    r.sectorCount = 200;
    records.push_back(r);
  }
  disk.tracks[2] = records;
  Bytes plain = disk.bytes();
  auto track2 = static_cast<int32_t>(plain[40] | plain[41] << 8 | plain[42] << 16);  // its offset, little-endian
  disk.trackOffsets = {{3, track2 + 17 * 5}, {4, track2 + 17 * 50}, {5, track2 + 17 * 90 + 8}, {6, track2 + 17 * 119}};
  return disk.bytes();
}

// A disk header and nothing else.
Bytes headerOnly() {
  Disk disk;
  disk.name = "EMPTY";
  return disk.bytes();
}

// Three disks of the given tracks, each holding one file on track 2, each
// changed as change says.
Bytes threeDisks(int tracks, void (*change)(int disk, Disk&)) {
  std::vector<Bytes> disks;
  for (int d = 0; d < 3; ++d) {
    Volume v;
    v.addFile(0, "FILE", "", 100, 10, static_cast<uint8_t>(d + 1));
    Disk disk = v.disk(tracks, "DISK " + std::to_string(d));
    change(d, disk);
    disks.push_back(disk.bytes());
  }
  return d88test::concat(disks);
}

// The first two disks with track-table entries astray: into the header, at
// no record, at another track's record and past the end of the file.
Bytes damagedTables() {
  return threeDisks(12, [](int d, Disk& disk) {
    if (d == 0) disk.trackOffsets = {{0, 16}, {3, 688 + 2 * 5200 + 500}, {100, 687}};
    if (d == 1) disk.trackOffsets = {{0, 688 + 5200}, {40, 0x7FFFFFFF}, {163, 1}};
  });
}

// Size fields that the tracks overrule: doubled, then 0, then one past the
// end of the file, which cuts the last disk short.
Bytes overruledSizes() {
  return threeDisks(4, [](int d, Disk& disk) {
    auto size = static_cast<int32_t>(disk.bytes().size());
    disk.diskSize = d == 0 ? 2 * size : d == 1 ? 0 : size + 1;
  });
}

// A disk, a header of random bytes, and a disk found after it.
Bytes randomHeader() {
  Volume v;
  v.addFile(0, "FILE", "", 100, 10, 1);
  Bytes one = keepOnly(v, {5, 6, 10}).bytes();
  Bytes image = d88test::concat({one, one, one});
  Bytes noise = d88test::pattern(688, 77);
  std::copy(noise.begin(), noise.end(), image.begin() + static_cast<std::ptrdiff_t>(one.size()));
  return image;
}

struct Seed {
  const char* name;
  Bytes image;
  ReaderParams params;
};

bool writeFile(const fs::path& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) std::perror(path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_corpus DIR\n", stderr);
    return 2;
  }
  // Directory reads and a lookup on the track after it unless a seed says
  // otherwise.
  const ReaderParams base{.address = {1, 0, 1, 3, 3}, .start = {1, 0, 1, 1, 3}};
  std::vector<Seed> seeds = {
      {"two-disks", twoDisks(), base},
      {"hostile-names", hostileNames(), {.limit = 512, .address = {1, 0, 1, 4, 3}, .start = {1, 0, 1, 3, 3},
                                         .total = 3000}},
      {"short-directory", shortDirectory(), {.address = {1, 0, 1, 2, 3}, .start = {1, 0, 1, 1, 3},
                                             .cut = 0x8000, .flipAt = 0x0100, .flipMask = 0x01}},
      {"repeated-disk", repeatedDisk(), {.capacity = 20, .address = {1, 0, 1, 3, 3}, .start = {1, 0, 1, 1, 3},
                                         .extraDisk = 63}},
      {"short-files", shortFiles(), {.limit = -1, .address = {8, 4, 0, 1, 3}, .start = {1, 0, 1, 3, 3},
                                     .total = 65535}},
      {"odd-records", oddRecords(), {.limit = 2000, .capacity = 64, .address = {2, 1, 0, 3, 3},
                                     .start = {2, 1, 0, 1, 3}, .total = 4096, .flipAt = 0x8000, .flipMask = 0x80}},
      {"cut-last-record", cutLastRecord(), {.address = {1, 0, 1, 3, 3}, .start = {1, 0, 1, 1, 3}, .total = 4096,
                                            .cut = 0xF000}},
      {"track-offsets", trackOffsets(), {.capacity = 7, .address = {163, 0, 1, 1, 3}, .start = {2, 0, 1, 1, 3},
                                         .total = 8192, .firstSector = 2, .lastSector = 1}},
      {"overlapping-disks", overlappingDisks(), {.address = {1, 0, 1, 3, 3}, .start = {1, 0, 1, 1, 0},
                                                 .total = 1000, .extraDisk = -1}},
      {"trailing-bytes", trailingBytes(), base},
      {"many-sectors", manySectors(), {.limit = 256, .address = {1, 0, 1, 9, 1}, .start = {0, 0, 0, 1, 1},
                                       .total = 8192, .firstSector = 1, .lastSector = 16}},
      {"long-track", longTrack(), {.capacity = 1024, .address = {2, 1, 0, 5, 3}, .start = {2, 1, 0, 1, 3},
                                   .total = 5000}},
      {"repeats", repeats(), {.address = {4, 1, 0, 0x80, 3}, .start = {2, 1, 0, 1, 3}, .total = 3000}},
      {"header-only", headerOnly(), {.limit = 0, .capacity = 3, .address = {0, 0, 0, 1, 3},
                                     .start = {-1, 0, 0, 1, 24}, .total = -1}},
      {"damaged-tables", damagedTables(), {.address = {2, 1, 0, 1, 3}, .start = {2, 1, 0, 1, 3}, .extraDisk = 1}},
      {"overruled-sizes", overruledSizes(), {.address = {2, 1, 0, 1, 3}, .start = {1, 0, 1, 1, 3}, .extraDisk = 2}},
      {"random-header", randomHeader(), {.address = {2, 1, 0, 1, 3}, .start = {1, 0, 1, 1, 3}, .extraDisk = 1}},
  };

  fs::path dir = argv[1];
  for (const char* target : {"command", "reader", "edit", "mount"}) fs::create_directories(dir / target);
  for (const Seed& seed : seeds) {
    auto params = seed.params.encode();
    Bytes readerInput(params.begin(), params.end());
    readerInput.insert(readerInput.end(), seed.image.begin(), seed.image.end());
    // The command target's input starts with two bytes of options
    // (command_fuzz.cpp); the seeds take the plain call, and a few others.
    Bytes commandInput{0, 0};
    commandInput.insert(commandInput.end(), seed.image.begin(), seed.image.end());
    if (!writeFile(dir / "command" / seed.name, commandInput) || !writeFile(dir / "reader" / seed.name, readerInput)) {
      return 1;
    }
    // The edit target's input starts with the edits (edit_fuzz.cpp): here
    // an add, a replacement and a deletion, or a file replaced by itself.
    Bytes editInput{0, 3, 0, 0x10, 0x0B, 0x0B, 1, 0, 0x00, 0x04, 2, 1, 0, 0};
    editInput.insert(editInput.end(), seed.image.begin(), seed.image.end());
    Bytes ownInput{0, 1, 3, 0, 0, 0};
    ownInput.insert(ownInput.end(), seed.image.begin(), seed.image.end());
    if (!writeFile(dir / "edit" / seed.name, editInput) || !writeFile(dir / "edit" / (std::string(seed.name) + "-own"), ownInput)) {
      return 1;
    }
    // The mount target's input starts with its options and operations
    // (mount_fuzz.cpp): a file made, written and staged, another made,
    // written and saved with fsync, then one renamed and one removed.
    Bytes mountInput{0, 8, 0, 0, 1, 0, 2, 0, 1, 10, 4, 0, 0, 0, 0, 1, 9, 0, 2, 1, 9, 40, 5, 1, 9, 0,
                     8, 0, 1, 2, 7, 0, 9, 0};
    mountInput.insert(mountInput.end(), seed.image.begin(), seed.image.end());
    if (!writeFile(dir / "mount" / seed.name, mountInput)) return 1;
    for (auto [suffix, first, second] : {std::tuple{"-list-utf8", 0x21, 0x03}, {"-folders-noclobber", 0x48, 0x1C},
                                         {"-test-quiet", 0x83, 0x08}, {"-json", 0x02, 0x04}, {"-pipe", 0x04, 0x01}}) {
      if (seed.name != std::string("two-disks") && seed.name != std::string("hostile-names") &&
          seed.name != std::string("damaged-tables")) {
        continue;
      }
      commandInput[0] = static_cast<uint8_t>(first);
      commandInput[1] = static_cast<uint8_t>(second);
      if (!writeFile(dir / "command" / (std::string(seed.name) + suffix), commandInput)) return 1;
    }
  }
  return 0;
}
