// The volume layout of the disks: five 1024-byte sectors a track, logical
// sector n at track index n / 5 and R n % 5 + 1, and a 2048-byte directory of
// 128 entries in logical sectors 5 and 6. Every file lies in consecutive
// sectors from its start sector.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dorvamp.h"
#include "report.h"

namespace {

constexpr int32_t kSizeCode = 3;  // 128 << 3 = 1024-byte sectors
constexpr int32_t kSectorsPerTrack = 5;
constexpr int32_t kDirectorySize = 2048;
constexpr int32_t kDirEntrySize = 16;
constexpr int32_t kFileBufferSize = 400 * 1024;
constexpr int kNameSize = 8 + 1 + 3 + 1;  // name, '.', extension, zero byte

uint8_t dirBuffer[kDirectorySize];
uint8_t fileBuffer[kFileBufferSize];

// One 16-byte directory entry. Byte 11 carries nothing this tool uses.
struct DirEntry {
  const uint8_t* fileName;   // 8 bytes, space-padded; 0xFF first marks no file
  const uint8_t* extension;  // 3 bytes, space-padded
  uint16_t fileSize;
  uint16_t startSector;      // logical sector number

  static DirEntry parse(const uint8_t* raw) {
    return {raw, raw + 8, static_cast<uint16_t>(raw[12] | raw[13] << 8),
            static_cast<uint16_t>(raw[14] | raw[15] << 8)};
  }
};

// Appends the bytes of a space-padded field up to its first space.
char* appendField(char* out, const uint8_t* field, int width) {
  for (int i = 0; i < width && field[i] != ' '; ++i) *out++ = static_cast<char>(field[i]);
  return out;
}

// The 8.3 name as stored, bytes unchanged; a zero byte in it ends it.
void buildName(const DirEntry& entry, char (&name)[kNameSize]) {
  char* end = appendField(name, entry.fileName, 8);
  if (entry.extension[0] != ' ') *end++ = '.';
  end = appendField(end, entry.extension, 3);
  *end = 0;
}

// The name a file is created under: a path separator or a drive colon would
// reach outside the current directory, so each becomes '_'.
void outputName(const char* name, char (&out)[kNameSize]) {
  size_t i = 0;
  for (; name[i] != 0 && i + 1 < sizeof out; ++i) {
    char c = name[i];
    out[i] = (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  out[i] = 0;
}

bool isImageFile(const char* fileName) {
  std::error_code ec;
  return std::filesystem::equivalent(fileName, imagePath(), ec);
}

// Creates the output file, or empties the one that has its name, unless
// that one is the image being read. A name that did not exist cannot be the
// image, so the usual case costs one exclusive create and no other lookup.
std::FILE* createOutput(const char* name, const char* fileName) {
  std::FILE* file = std::fopen(fileName, "wbx");
  if (file == nullptr && errno == EEXIST) {
    if (isImageFile(fileName)) {
      report::wouldOverwriteImage(name);
      return nullptr;
    }
    file = std::fopen(fileName, "wb");
  }
  if (file == nullptr) report::cannotWrite(name, errno);
  return file;
}

}  // namespace

void walkDirectory(int32_t disk) {
  report::setDisk(disk);
  d88::D88Reader& reader = imageReader();
  reader.setSectorRange(1, kSectorsPerTrack);
  int32_t got = reader.readSectors({1, 0, 1, 1, kSizeCode}, dirBuffer, kDirectorySize);
  // Only entries read whole belong to this disk; the rest of the buffer may
  // still hold the directory of an earlier one.
  int32_t entries = got / kDirEntrySize;
  if (got < kDirectorySize) report::shortDirectory(got, entries);

  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* raw = dirBuffer + i * kDirEntrySize;
    if (raw[0] == 0xFF) continue;
    DirEntry entry = DirEntry::parse(raw);
    char name[kNameSize];
    buildName(entry, name);
    int32_t track = entry.startSector / kSectorsPerTrack;
    int32_t r = entry.startSector % kSectorsPerTrack + 1;
    extractFile(name, {track, track >> 1, track & 1, r, kSizeCode}, 0, entry.fileSize);
  }
}

bool extractFile(const char* name, const d88::SectorAddress& start, int32_t skip, int32_t size) {
  int32_t got = skip + size > 0 ? imageReader().readSectors(start, fileBuffer, skip + size) : 0;
  std::printf("cutting ... %-12s  trk = %02x sec = %02x size = %5d\n", name,
              static_cast<unsigned>(start.track), static_cast<unsigned>(start.r), static_cast<int>(size));

  // An empty name cannot be created; nothing is said about it.
  if (name[0] == 0) return false;
  char fileName[kNameSize];
  outputName(name, fileName);
  if (std::strcmp(fileName, ".") == 0 || std::strcmp(fileName, "..") == 0) {
    report::reservedName(name);
    return false;
  }
  // Only bytes delivered by this read are written, never what an earlier
  // file left in the buffer.
  int32_t saved = std::clamp(got - skip, 0, size);
  if (saved < size) report::shortFile(name, saved, size);

  std::FILE* file = createOutput(name, fileName);
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);  // one write for the whole file
  auto length = static_cast<size_t>(saved);
  bool written = std::fwrite(fileBuffer + skip, 1, length, file) == length;
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    report::cannotWrite(name, error);
    return false;
  }
  return saved == size;
}
