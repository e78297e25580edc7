// The file writer and the writer pool, in this process: how a file is made
// or replaced, what a failed replacement leaves, links, and the order in
// which the pool hands results back.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_builder.h"
#include "output/pool.h"
#include "run_command.h"
#include "sandbox.h"
#include "output/writer.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Sandbox;
using d88test::str;
using d88test::Tree;
using tool::FileId;
using tool::WriteResult;
using tool::Written;

// The sandbox's out/ as a folder descriptor, closed at the end.
class Folder {
 public:
  explicit Folder(const Sandbox& box) : fd_(open(box.out().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

WriteResult write(const Folder& folder, const std::string& name, const Bytes& bytes,
                  tool::Existing existing = tool::Existing::kReplaceChanged, const FileId& image = {}) {
  return tool::writeFile(folder.fd(), name, bytes.data(), bytes.size(), existing, image);
}

mode_t modeOf(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WriteFile, CreatesANewFileAsAnyNewFileIsMade) {
  Sandbox box;
  Folder folder(box);
  mode_t mask = umask(022);
  Bytes bytes = d88test::pattern(3000, 1);
  WriteResult result = write(folder, "NEW", bytes);
  umask(mask);
  EXPECT_EQ(result.what, Written::kNew);
  EXPECT_EQ(d88test::readFile(box.out() / "NEW"), bytes);
  EXPECT_EQ(modeOf(box.out() / "NEW"), 0644u);
}

TEST(WriteFile, ReplacesAFileAndKeepsItsPermissionBits) {
  Sandbox box;
  Folder folder(box);
  box.put("out/OLD", Bytes(5000, 1));
  ASSERT_EQ(chmod((box.out() / "OLD").c_str(), 0600), 0);
  Bytes bytes = d88test::pattern(100, 2);
  EXPECT_EQ(write(folder, "OLD", bytes).what, Written::kReplaced);
  EXPECT_EQ(d88test::readFile(box.out() / "OLD"), bytes);
  EXPECT_EQ(modeOf(box.out() / "OLD"), 0600u);
  EXPECT_EQ(box.tree().size(), 2u);  // out and out/OLD: no temporary file left
}

TEST(WriteFile, AReplacementThatFailsKeepsTheOldFile) {
  Sandbox box;
  Folder folder(box);
  Bytes old = d88test::pattern(1000, 3);
  box.put("out/OLD", old);
  // A file-size limit fails the write of the temporary file.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t before = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  WriteResult replaced = write(folder, "OLD", d88test::pattern(4096, 4));
  WriteResult created = write(folder, "NEW", d88test::pattern(4096, 5));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, before);
  EXPECT_EQ(replaced.what, Written::kReplaceFailed);
  EXPECT_EQ(replaced.error, EFBIG);
  EXPECT_EQ(created.what, Written::kNewFailed);
  EXPECT_EQ(box.tree(), (Tree{{"out", "<dir>"}, {"out/OLD", str(old)}}));  // the part of NEW removed too
}

TEST(WriteFile, LinksAreReplacedNeverFollowed) {
  Sandbox box;
  Folder folder(box);
  Bytes outside = {'k', 'e', 'e', 'p'};
  box.put("outside", outside);
  fs::create_symlink("../outside", box.out() / "SOFT");
  fs::create_symlink("../nowhere", box.out() / "DANGLING");
  box.put("out/HARD", outside);
  fs::create_hard_link(box.out() / "HARD", box.root() / "hard-twin");
  Bytes bytes = d88test::pattern(10, 6);
  for (const char* name : {"SOFT", "DANGLING", "HARD"}) EXPECT_EQ(write(folder, name, bytes).what, Written::kReplaced);
  EXPECT_EQ(box.tree(), (Tree{{"outside", str(outside)},
                              {"hard-twin", str(outside)},
                              {"out", "<dir>"},
                              {"out/SOFT", str(bytes)},
                              {"out/DANGLING", str(bytes)},
                              {"out/HARD", str(bytes)}}));
}

TEST(WriteFile, KeepsWhatItMustNotReplace) {
  Sandbox box;
  Folder folder(box);
  fs::path image = box.put("out/IMAGE", Bytes{1, 2});
  fs::create_symlink("IMAGE", box.out() / "LINK");
  fs::create_directory(box.out() / "DIR");
  box.put("out/KEPT", Bytes{3});
  struct stat st;
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  FileId id{st.st_dev, st.st_ino, true};
  Bytes bytes{9};
  EXPECT_EQ(write(folder, "IMAGE", bytes, tool::Existing::kReplaceChanged, id).what, Written::kImage);
  EXPECT_EQ(write(folder, "LINK", bytes, tool::Existing::kReplaceChanged, id).what, Written::kImage);
  EXPECT_EQ(write(folder, "DIR", bytes).what, Written::kFolder);
  EXPECT_EQ(write(folder, "KEPT", bytes, tool::Existing::kKeep).what, Written::kKept);
  EXPECT_EQ(box.tree(), (Tree{{"out", "<dir>"},
                              {"out/IMAGE", "\x01\x02"},
                              {"out/LINK", "<link to IMAGE>"},
                              {"out/DIR", "<dir>"},
                              {"out/KEPT", "\x03"}}));
}

// Writer threads, and the files written in the calling thread before they
// start.
struct PoolCase {
  int threads;
  uint64_t filesFirst;
};

class PoolOrder : public testing::TestWithParam<PoolCase> {};

// Large files first and small ones after, so that with several writers the
// later ones are done first: the results still come back in the order the
// files were handed over, each with its own result.
TEST_P(PoolOrder, HandsResultsBackInTheOrderGiven) {
  Sandbox box;
  Folder folder(box);
  box.put("out/F005", Bytes{0});  // one replaced among the new
  fs::create_directory(box.out() / "F007");
  const auto [threads, filesFirst] = GetParam();
  tool::WriterPool pool(threads, filesFirst, tool::Existing::kReplaceChanged, {});
  std::vector<std::string> back;
  std::vector<Written> results;
  auto take = [&] {
    tool::WriteJob& job = pool.front();
    back.push_back(job.name);
    results.push_back(job.result.what);
    pool.pop();
  };
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    if (pool.full()) take();
    tool::WriteJob& job = pool.next();
    job.dir = folder.fd();
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", i);
    job.name = name;
    job.bytes = d88test::pattern(i < 8 ? 65535 : 1 + i % 7, static_cast<uint8_t>(i));
    pool.submit();
    // Written as it was handed over: with one thread, and before the
    // writers start, which is after filesFirst files or once F005 was
    // replaced, whichever comes first.
    if (threads == 1 || static_cast<uint64_t>(i) < std::min<uint64_t>(filesFirst, 6)) {
      EXPECT_TRUE(pool.frontDone());
    }
  }
  while (!pool.empty()) take();
  ASSERT_EQ(back.size(), size_t{kFiles});
  for (int i = 0; i < kFiles; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", i);
    EXPECT_EQ(back[static_cast<size_t>(i)], name);
    Written want = i == 5 ? Written::kReplaced : i == 7 ? Written::kFolder : Written::kNew;
    EXPECT_EQ(results[static_cast<size_t>(i)], want) << name;
  }
  EXPECT_EQ(d88test::readFile(box.out() / "F150"), d88test::pattern(1 + 150 % 7, 150));
}

// The writers start at once, after the large files, and in the middle of
// the small ones.
INSTANTIATE_TEST_SUITE_P(Threads, PoolOrder,
                         testing::Values(PoolCase{1, 0}, PoolCase{2, 0}, PoolCase{8, 0}, PoolCase{2, 8},
                                         PoolCase{2, 100}),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                           return std::to_string(info.param.threads) + "_after" +
                                  std::to_string(info.param.filesFirst);
                         });

}  // namespace
