// Opening image files, reading them mapped and in blocks, and files that
// shrink while they are mapped.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <d88reader/d88_reader.h>
#include <gtest/gtest.h>

#include "image_builder.h"
#include "d88/chain_reader.h"
#include "d88/image_file.h"
#include "run_command.h"

namespace {

using d88::ImageFile;
using d88test::Bytes;
using d88test::ScratchDir;

constexpr int64_t kBlock = 32768;  // the block cache's block size
constexpr int64_t kPage = 4096;

// Shrinks the file at path to size through a descriptor of its own.
void shrink(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(ImageFileOpen, RefusesAFifoADeviceAndADirectoryWithoutWaiting) {
  ScratchDir dir;
  std::string fifo = (dir.path() / "fifo.d88").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that has no writer can wait forever: the alarm ends the
  // test with a failure instead.
  alarm(60);
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path().string()}) {
    ImageFile file;
    EXPECT_FALSE(file.open(path.c_str())) << path;
    EXPECT_FALSE(file.isOpen()) << path;
    EXPECT_EQ(file.size(), 0) << path;
  }
  alarm(0);
}

TEST(ImageFileOpen, GivesTheSizeAndIdentityOfTheFileOpen) {
  ScratchDir dir;
  std::string path = dir.write("image.d88", Bytes(5000, 1)).string();
  ImageFile file;
  dev_t device = 0;
  ino_t inode = 0;
  EXPECT_FALSE(file.identity(device, inode));
  ASSERT_TRUE(file.open(path.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(file.size(), 5000);
  ASSERT_TRUE(file.identity(device, inode));
  EXPECT_EQ(device, st.st_dev);
  EXPECT_EQ(inode, st.st_ino);
  file.close();
  EXPECT_EQ(file.size(), 0);
  EXPECT_FALSE(file.identity(device, inode));
}

struct ReadCase {
  const char* what;
  int64_t offset;
  int64_t count;
  int64_t read;       // what readAt returns
  bool viewMapped;    // whether view gives the bytes while the file is mapped
  bool viewInBlocks;  // and once it is read in blocks
};

constexpr int64_t kSize = 3 * kBlock + 100;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const ReadCase kReads[] = {
    {"a header at the start", 0, 16, 16, true, true},
    {"a header across two blocks", kBlock - 8, 16, 16, true, false},
    {"a read across three blocks", 100, 70000, 70000, true, false},
    {"the last bytes", kSize - 16, 16, 16, true, true},
    {"a read across the end", kSize - 10, 16, 10, false, false},
    {"a read at the end", kSize, 16, 0, false, false},
    {"a read past the end", kSize + 5000, 16, 0, false, false},
    {"a count that overflows any end", 8, kMax, kSize - 8, false, false},
    {"an offset that overflows with the count", kMax - 4, 16, 0, false, false},
    {"a negative offset", -1, 16, 0, false, false},
    {"a count of 0", 0, 0, 0, false, false},
    {"a negative count", 0, -5, 0, false, false},
};

// Checks every read of the table on a file whose bytes are content.
void checkReads(ImageFile& file, const Bytes& content, bool mapped) {
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(std::string(c.what) + (mapped ? ", mapped" : ", in blocks"));
    Bytes buffer(content.size(), 0xEE);
    int64_t read = file.readAt(c.offset, buffer.data(), c.count);
    ASSERT_EQ(read, c.read);
    for (int64_t i = 0; i < read; ++i) ASSERT_EQ(buffer[i], content[c.offset + i]) << "byte " << i;
    const uint8_t* view = file.view(c.offset, c.count);
    ASSERT_EQ(view != nullptr, mapped ? c.viewMapped : c.viewInBlocks);
    if (view != nullptr) {
      EXPECT_EQ(Bytes(view, view + c.count), Bytes(content.begin() + c.offset, content.begin() + c.offset + c.count));
    }
  }
}

TEST(ImageFileRead, MappedAndInBlocksAlike) {
  ScratchDir dir;
  Bytes content = d88test::pattern(kSize, 3);
  ImageFile mapped;
  ASSERT_TRUE(mapped.open(dir.write("mapped.d88", content).c_str()));
  checkReads(mapped, content, true);

  // A file that loses pages while mapped is read in blocks from the first
  // read that meets the loss on.
  std::string path = dir.write("shrunk.d88", d88test::concat({content, Bytes(4 * kPage, 9)})).string();
  ImageFile shrunk;
  ASSERT_TRUE(shrunk.open(path.c_str()));
  shrink(path, kSize);
  uint8_t lost[16];
  EXPECT_EQ(shrunk.readAt(kSize + 3 * kPage, lost, 16), 0);
  EXPECT_EQ(shrunk.size(), kSize);
  checkReads(shrunk, content, false);
}

// The first access past the cut: a copy, or a view.
struct ShrinkCase {
  const char* what;
  bool byView;
};

class ShrinkingFile : public testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingFile, ReadsEndAtTheNewEndWithoutASignal) {
  constexpr int64_t kCut = 25 * kPage;
  ScratchDir dir;
  Bytes content = d88test::pattern(64 * kPage, 5);
  std::string path = dir.write("image.d88", content).string();
  ImageFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  uint8_t header[16];
  ASSERT_EQ(file.readAt(40 * kPage, header, 16), 16);  // a page that will be lost, read while it is there
  shrink(path, kCut);

  Bytes buffer(2000, 0);
  if (GetParam().byView) {
    EXPECT_EQ(file.view(40 * kPage, 16), nullptr);
  } else {
    EXPECT_EQ(file.readAt(kCut - 100, buffer.data(), 2000), 100);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), Bytes(content.begin() + kCut - 100, content.begin() + kCut));
  }
  EXPECT_EQ(file.size(), kCut);
  EXPECT_EQ(file.readAt(kCut - 50, buffer.data(), 2000), 50);
  EXPECT_EQ(file.view(kCut, 1), nullptr);
  ASSERT_EQ(file.readAt(0, buffer.data(), 2000), 2000);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(content.begin(), content.begin() + 2000));
}

INSTANTIATE_TEST_SUITE_P(FirstAccess, ShrinkingFile,
                         testing::Values(ShrinkCase{"a copy", false}, ShrinkCase{"a view", true}),
                         [](const testing::TestParamInfo<ShrinkCase>& info) { return info.param.byView ? "view" : "copy"; });

TEST(ShrinkingImage, SectorsPastTheNewEndReadShortOrNotAtAll) {
  // Tracks of five 1,024-byte sectors, 1,040-byte records, from byte 688 on.
  d88test::Volume volume;
  volume.write(0, d88test::pattern(d88test::Volume::kSectors * d88test::Volume::kSectorSize, 1));
  Bytes image = volume.disk().bytes();
  auto dataAt = [](int track, int r) { return int64_t{688} + track * 5 * 1040 + (r - 1) * 1040 + 16; };
  // The first sector from track 100 on whose data crosses a page boundary;
  // the file is cut 100 bytes before that boundary.
  int track = 100;
  int r = 1;
  while ((dataAt(track, r) + 1023) / kPage == dataAt(track, r) / kPage) {
    if (++r > 5) r = 1, ++track;
  }
  int64_t cut = (dataAt(track, r) / kPage + 1) * kPage - 100;
  ASSERT_GT(cut, dataAt(track, r));

  ScratchDir dir;
  std::string path = dir.write("image.d88", image).string();
  d88::ChainReader reader;
  ASSERT_TRUE(reader.open(path.c_str()));
  ASSERT_TRUE(reader.selectDisk(0));
  Bytes buffer(1024, 0);
  auto c = [](int t) { return t >> 1; };
  ASSERT_EQ(reader.readSector({0, 0, 0, 1, 3}, buffer.data(), 1024), 1024);
  shrink(path, cut);

  EXPECT_EQ(reader.readSector({track, c(track), track & 1, r, 3}, buffer.data(), 1024), cut - dataAt(track, r));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + (cut - dataAt(track, r))),
            Bytes(image.begin() + dataAt(track, r), image.begin() + cut));
  EXPECT_EQ(reader.readSector({track + 20, c(track + 20), track & 1, 1, 3}, buffer.data(), 1024), 0);
  EXPECT_EQ(reader.readSector({2, 1, 0, 1, 3}, buffer.data(), 1024), 1024);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(image.begin() + dataAt(2, 1), image.begin() + dataAt(2, 1) + 1024));
}

// A SIGBUS that no read of an image explains still ends the process, by the
// default action or the handler that was there before (under the sanitizers,
// theirs): one in another mapping, one sent, and one in the image's mapping
// on a thread that does not read the image. On the reading thread the same
// access reads zeros.
TEST(BusErrorDeathTest, OnlyTheReadersOwnFaultsAreMended) {
  ScratchDir dir;
  std::string image = (dir.path() / "image.d88").string();
  std::string other = dir.write("other.bin", Bytes(3 * kPage, 2)).string();
  auto killed = [](int status) { return WIFSIGNALED(status); };
  // Each case writes the image afresh: the one before may have cut it.
  auto withImageOpen = [&](auto&& action) {
    dir.write("image.d88", Bytes(3 * kPage, 1));
    ImageFile file;
    if (!file.open(image.c_str())) _exit(3);
    uint8_t byte;
    if (file.readAt(0, &byte, 1) != 1) _exit(4);
    action(file);
    _exit(0);
  };
  // A pointer into the image's last page, which the file then loses.
  auto lostPage = [&](ImageFile& file) {
    const uint8_t* view = file.view(2 * kPage, 16);
    if (view == nullptr || truncate(image.c_str(), kPage) != 0) _exit(5);
    return static_cast<const volatile uint8_t*>(view);
  };
  EXPECT_EXIT(withImageOpen([&](ImageFile&) {
                int fd = ::open(other.c_str(), O_RDWR);
                void* at = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
                if (at == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(6);
                static_cast<void>(static_cast<const volatile uint8_t*>(at)[2 * kPage]);
              }),
              killed, "");
  EXPECT_EXIT(withImageOpen([](ImageFile&) { kill(getpid(), SIGBUS); }), killed, "");
  EXPECT_EXIT(withImageOpen([&](ImageFile& file) {
                const volatile uint8_t* lost = lostPage(file);
                std::thread([lost] { static_cast<void>(*lost); }).join();
              }),
              killed, "");
  EXPECT_EXIT(withImageOpen([&](ImageFile& file) {
                if (*lostPage(file) != 0) _exit(7);
              }),
              testing::ExitedWithCode(0), "");
}

// The resident part of the process, in kB.
int64_t residentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  int64_t value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) return value;
  }
  return -1;
}

TEST(ImageFileResident, ReadingALargeImageKeepsLittleOfItResident) {
#if defined(__SANITIZE_THREAD__)
  // Every byte read from the mapping gets shadow memory of its own here.
  GTEST_SKIP() << "the thread sanitizer's shadow of the mapping is resident";
#endif
  constexpr int64_t kLarge = int64_t{64} << 20;
  ScratchDir dir;
  std::string path = (dir.path() / "large.d88").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kLarge), 0);  // sparse: its pages read as zeros
  ::close(fd);

  ImageFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  int64_t before = residentKb();
  int64_t peak = before;
  Bytes buffer(65536);
  for (int64_t at = 0; at < kLarge; at += 65536) {
    ASSERT_EQ(file.readAt(at, buffer.data(), 65536), 65536);
    ASSERT_NE(file.view(at + 100, 16), nullptr);
    if ((at & 0xFFFFF) == 0) peak = std::max(peak, residentKb());
  }
  EXPECT_LT(peak - before, 16 * 1024) << "kB resident past the start";
}

TEST(ImageFileOpen, ManyImagesAtOnceAllReadRight) {
  // More images than the signal handler has room to guard: the later ones
  // are read in blocks.
  ScratchDir dir;
  Bytes content = d88test::pattern(2 * kBlock + 7, 11);
  std::string path = dir.write("image.d88", content).string();
  std::vector<std::unique_ptr<ImageFile>> files;
  for (int i = 0; i < 48; ++i) {
    files.push_back(std::make_unique<ImageFile>());
    ASSERT_TRUE(files.back()->open(path.c_str()));
  }
  for (auto& file : files) {
    Bytes buffer(content.size() + 10);
    ASSERT_EQ(file->readAt(0, buffer.data(), static_cast<int64_t>(buffer.size())), static_cast<int64_t>(content.size()));
    buffer.resize(content.size());
    ASSERT_EQ(buffer, content);
  }
}

}  // namespace
