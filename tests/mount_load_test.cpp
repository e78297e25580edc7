// --mount on the built binary under load: programs reading a read-only
// mount at once, files written as their folder goes to the kernel's cache,
// and the mount ended by a signal while they read or while
// a copy is saved.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "mount_fixture.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Mount;
using d88test::onPath;
using d88test::ScratchDir;
using d88test::Shell;
using d88test::text;
using namespace std::chrono_literals;

// Three disks of sixty files each, many of them across a track.
Bytes manyFiles() {
  std::vector<Bytes> disks;
  for (int d = 0; d < 3; ++d) {
    d88test::Volume v;
    int sector = 10;
    for (int i = 0; i < 60; ++i) {
      auto size = static_cast<uint16_t>((i * 1733 + d * 311) % 7000);
      v.addFile(i, "F" + std::to_string(i), "DAT", size, static_cast<uint16_t>(sector),
                static_cast<uint8_t>(d * 60 + i));
      sector += std::max(1, (size + 1023) / 1024);
    }
    disks.push_back(v.disk().bytes());
  }
  return d88test::concat(disks);
}

// Read-only, a listed folder's files come from the kernel's cache: what
// several programs read at once is what an extraction writes, and another
// program's change of the image shows once the kernel asks again.
TEST_F(Mount, ProgramsReadingAReadOnlyMountAtOnceReadWhatTheImageHolds) {
  useImage(manyFiles());
  ASSERT_TRUE(mount({"-o", "ro"})) << log();
  Shell s = sh(
      "\"$D\" -q -D -d x image.d88 || exit 1\n"
      "for i in 1 2 3; do cp -r mnt c$i & done\n"
      "find mnt -type f -exec cat {} + >/dev/null & wait\n"
      "for i in 1 2 3; do diff -r x c$i || exit 1; done\n"
      "diff -r x mnt && echo same\n");
  EXPECT_EQ(s.out, "same\n");
  Bytes changed = d88test::pattern(d88test::readFile(mnt() / "disk01" / "F5.DAT").size(), 99);
  put("F5.DAT", changed);
  d88test::Outcome replaced = dorvamp({"-q", "-r", "--disk=1", image().string(), (root() / "F5.DAT").string()});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(d88test::readFile(mnt() / "disk01" / "F5.DAT"), changed);
  s = sh("\"$D\" -q -D -d y image.d88 && diff -r y mnt && echo same\n");
  EXPECT_EQ(s.out, "same\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "dorvamp: " + image().string() +
                       ": the image was changed by another program; the mount now shows it as it is\n");
}

// Read-write, a listed folder's files go to the kernel's cache as well; a
// file written while they are on their way (the last ones first, before
// the cache's turn comes) reads back what was written, through the handle
// that wrote it once they are all there and through a new one, and is
// saved; mounted again, the folders read as an extraction writes them.
TEST_F(Mount, FilesWrittenAsTheirFolderGoesToTheCacheReadBackAsWritten) {
  useImage(manyFiles());
  ASSERT_TRUE(mount()) << log();
  struct Written {
    int disk;
    std::string name;
    Bytes bytes;
    int fd;
  };
  std::vector<Written> written;
  for (int disk = 0; disk < 3; ++disk) {
    fs::path folder = mnt() / ("disk0" + std::to_string(disk));
    for (const auto& entry : fs::directory_iterator(folder)) ASSERT_TRUE(entry.is_regular_file());
    for (int i = 57; i >= 0; i -= 3) {
      Written w{disk, "F" + std::to_string(i) + ".DAT",
                d88test::pattern(static_cast<size_t>(500 + i * 37), static_cast<uint8_t>(disk * 60 + i + 1)), -1};
      w.fd = open((folder / w.name).c_str(), O_RDWR | O_TRUNC);
      ASSERT_GE(w.fd, 0) << w.name;
      EXPECT_EQ(pwrite(w.fd, w.bytes.data(), w.bytes.size(), 0), static_cast<ssize_t>(w.bytes.size())) << w.name;
      written.push_back(std::move(w));
    }
  }
  std::this_thread::sleep_for(100ms);
  for (Written& w : written) {
    Bytes back(w.bytes.size());
    EXPECT_EQ(pread(w.fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size())) << w.name;
    EXPECT_EQ(back, w.bytes) << w.disk << " " << w.name;
    close(w.fd);
    EXPECT_EQ(d88test::readFile(mnt() / ("disk0" + std::to_string(w.disk)) / w.name), w.bytes) << w.name;
  }
  EXPECT_EQ(unmount(), 0);
  for (const Written& w : written) {
    d88test::Outcome piped = dorvamp({"-p", "--disk=" + std::to_string(w.disk), image().string(), w.name});
    EXPECT_EQ(piped.out, text(w.bytes)) << w.disk << " " << w.name;
  }
  EXPECT_EQ(log(), "");
  ASSERT_TRUE(mount()) << log();
  Shell s = sh("\"$D\" -q -D -d x image.d88 && diff -r x mnt && echo same\n");
  EXPECT_EQ(s.out, "same\n");
}

// The mount ends at the signal however busy programs keep it.
TEST_F(Mount, ASignalWhileProgramsReadEndsTheMount) {
  useImage(manyFiles());
  for (int delay : {0, 5, 20, 60}) {
    ASSERT_TRUE(mount({"-o", "ro"})) << log();
    pid_t readers = fork();
    if (readers == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string mount = mnt().string();
      execl("/bin/sh", "sh", "-c",
            "for i in 1 2 3; do while :; do find \"$0\" -type f -exec cat {} + || exit; done & done; wait",
            mount.c_str(), nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    signalMount(SIGTERM);
    EXPECT_EQ(waitForEnd(), 128 + SIGTERM) << "after " << delay << " ms";
    kill(-readers, SIGKILL);
    kill(readers, SIGKILL);
    waitpid(readers, nullptr, 0);
  }
}

// A copy into the mount, and the mount ended by the signal part way: the
// image is the old one, or the new one with the file whole.
TEST_F(Mount, ASignalDuringACopyLeavesTheImageOldOrNew) {
  Bytes before = d88test::readFile(image());
  Bytes copied = d88test::pattern(12000, 7);
  put("copied", copied);
  int oldSeen = 0, newSeen = 0;
  for (int sig : {SIGTERM, SIGKILL}) {
    for (int delay = 0; delay < 12; ++delay) {
      useImage(before);
      ASSERT_TRUE(mount()) << log();
      pid_t cp = start({"cp", (root() / "copied").string(), (mnt() / "disk00" / "COPIED").string()});
      std::this_thread::sleep_for(std::chrono::microseconds(delay * 400));
      signalMount(sig);
      EXPECT_EQ(waitForEnd(), 128 + sig);
      waitpid(cp, nullptr, 0);
      d88test::Outcome tested = dorvamp({"-q", "-t", image().string()});
      EXPECT_EQ(tested.status, 0) << tested.err;
      d88test::Outcome piped = dorvamp({"-p", "--disk=0", image().string(), "COPIED"});
      if (piped.status == 0) {
        EXPECT_EQ(piped.out, text(copied));
        ++newSeen;
      } else {
        EXPECT_EQ(d88test::readFile(image()), before);
        ++oldSeen;
      }
      // SIGTERM lets a save under way finish, so no temporary image stays.
      for (const auto& entry : fs::directory_iterator(root())) {
        if (sig == SIGTERM) {
          EXPECT_FALSE(entry.path().filename().string().starts_with(".image.d88.")) << entry.path();
        }
      }
    }
  }
  EXPECT_GT(oldSeen, 0);
}

}  // namespace
