// Writes a large, well-formed image for the benchmark, and a manifest of
// where every file's bytes lie in it.
//
//   make_bench_image DISKS IMAGE MANIFEST [--other-bytes]
//
// Each of the DISKS disks (1..64) has all 128 directory entries in use. The
// names are unique across the whole image (D<disk>N<entry>, with one of a few
// extensions), so an extraction into one folder overwrites nothing. Sizes
// run from 0 to 65,535 bytes: every disk holds one empty file and one of
// 65,535 bytes, the other 126 are drawn log-uniformly (many small files, a
// few large ones) and the largest are halved until all of them fit in
// logical sectors 7..819. Files are laid out back to back from sector 7 in
// directory order, so those longer than a sector often cross from one track
// to the next. The sizes come from a fixed seed: the same arguments always
// give the same image. With --other-bytes every file that is not empty
// holds other bytes (of the same length, under the same name): what a run
// over an earlier extraction finds when every file differs.
//
// The manifest has one line per file, in image order:
//   NAME SIZE EXTENTS OFFSET LENGTH OFFSET LENGTH ...
// where each OFFSET is an absolute byte offset into the image and the
// LENGTHs add up to SIZE. The copy-limit program reads it instead of the
// image's own tables.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_builder.h"

using d88test::Bytes;
using d88test::Volume;

namespace {

constexpr int kEntries = 128;
constexpr int kFirstDataSector = 7;
constexpr int kLastSector = Volume::kSectors - 1;  // 819
constexpr int kDataSectors = kLastSector - kFirstDataSector + 1;  // 813
constexpr int kSectorsPerTrack = 5;
constexpr int kRecordSize = 16 + Volume::kSectorSize;
constexpr int kMaxSize = 65535;

// A small fixed generator, so that the image is the same on every host.
struct SplitMix {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

int sectorsFor(int size) { return (size + Volume::kSectorSize - 1) / Volume::kSectorSize; }

// 128 sizes that fit in the data sectors together.
std::vector<int> drawSizes(int disk) {
  SplitMix rng{0xD88B0000u + static_cast<uint64_t>(disk)};
  std::vector<int> sizes(kEntries);
  for (int& size : sizes) {
    // Log-uniform over 1..65,536, minus one: 0..65,535.
    size = std::min(kMaxSize, static_cast<int>(std::exp(rng.unit() * std::log(65536.0))) - 1);
  }
  // One empty file and one of the largest size on every disk, at places
  // that differ from disk to disk.
  int empty = static_cast<int>(rng.next() % kEntries);
  int largest = static_cast<int>((empty + 1 + rng.next() % (kEntries - 1)) % kEntries);
  sizes[static_cast<size_t>(empty)] = 0;
  sizes[static_cast<size_t>(largest)] = kMaxSize;
  auto used = [&] {
    int total = 0;
    for (int size : sizes) total += sectorsFor(size);
    return total;
  };
  while (used() > kDataSectors) {
    int pick = -1;
    for (int i = 0; i < kEntries; ++i) {
      if (i == largest) continue;
      if (pick < 0 || sizes[static_cast<size_t>(i)] > sizes[static_cast<size_t>(pick)]) pick = i;
    }
    sizes[static_cast<size_t>(pick)] /= 2;
  }
  return sizes;
}

const char* const kExtensions[] = {"BAS", "TXT", "DAT", "BIN", "", "COM", "DOC"};

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

int main(int argc, char** argv) {
  bool otherBytes = argc == 5 && std::string(argv[4]) == "--other-bytes";
  int disks = argc == 4 || otherBytes ? std::atoi(argv[1]) : 0;
  if (disks < 1 || disks > 64) {
    std::fputs("usage: make_bench_image DISKS(1..64) IMAGE MANIFEST [--other-bytes]\n", stderr);
    return 2;
  }
  std::FILE* image = std::fopen(argv[2], "wb");
  std::FILE* manifest = std::fopen(argv[3], "w");
  if (image == nullptr || manifest == nullptr) {
    std::perror(image == nullptr ? argv[2] : argv[3]);
    return 1;
  }

  uint64_t diskStart = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t crossing = 0;
  std::vector<int> all;
  for (int d = 0; d < disks; ++d) {
    std::vector<int> sizes = drawSizes(d);
    Volume volume;
    std::vector<std::string> names;
    std::vector<int> starts;
    int next = kFirstDataSector;
    for (int i = 0; i < kEntries; ++i) {
      char base[9];
      std::snprintf(base, sizeof base, "D%02dN%03d", d, i);
      const char* ext = kExtensions[(d * 3 + i) % 7];
      int size = sizes[static_cast<size_t>(i)];
      // An empty file takes no sector; its start is where the next would go.
      volume.addFile(i, base, ext, static_cast<uint16_t>(size), static_cast<uint16_t>(next),
                     static_cast<uint8_t>(d * kEntries + i + (otherBytes ? 128 : 0)));
      names.push_back(ext[0] != 0 ? std::string(base) + "." + ext : std::string(base));
      starts.push_back(next);
      int count = sectorsFor(size);
      if (count > 0 && next / kSectorsPerTrack != (next + count - 1) / kSectorsPerTrack) ++crossing;
      next += count;
    }
    if (next - 1 > kLastSector) {
      std::fputs("make_bench_image: the files do not fit (a bug in the size draw)\n", stderr);
      return 1;
    }
    char diskName[17];
    std::snprintf(diskName, sizeof diskName, "BENCH %02d", d);
    Bytes raw = volume.disk(164, diskName).bytes();

    for (int i = 0; i < kEntries; ++i) {
      int size = sizes[static_cast<size_t>(i)];
      int count = sectorsFor(size);
      std::fprintf(manifest, "%s %d %d", names[static_cast<size_t>(i)].c_str(), size, count);
      for (int k = 0; k < count; ++k) {
        int n = starts[static_cast<size_t>(i)] + k;
        int track = n / kSectorsPerTrack;
        int r = n % kSectorsPerTrack + 1;
        // The track's first record, as the builder stored it in the header.
        uint64_t at = diskStart + le32(raw, static_cast<size_t>(32 + 4 * track)) +
                      static_cast<uint64_t>((r - 1) * kRecordSize) + 16;
        int length = std::min(Volume::kSectorSize, size - k * Volume::kSectorSize);
        std::fprintf(manifest, " %" PRIu64 " %d", at, length);
      }
      std::fputc('\n', manifest);
      all.push_back(size);
      ++files;
      bytes += static_cast<uint64_t>(size);
    }
    if (std::fwrite(raw.data(), 1, raw.size(), image) != raw.size()) {
      std::perror(argv[2]);
      return 1;
    }
    diskStart += raw.size();
  }
  if (std::fclose(image) != 0 || std::fclose(manifest) != 0) {
    std::perror("make_bench_image");
    return 1;
  }
  std::sort(all.begin(), all.end());
  std::fprintf(stderr,
               "make_bench_image: %d disks, %" PRIu64 " files, %" PRIu64 " bytes of files, image %" PRIu64
               " bytes; sizes min %d median %d max %d; %" PRIu64 " files cross a track\n",
               disks, files, bytes, diskStart, all.front(), all[all.size() / 2], all.back(), crossing);
  return 0;
}
