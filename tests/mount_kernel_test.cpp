// --mount as the kernel sees it: one node a file whatever the spelling of
// its name, times that move only with a file's bytes, entries that never
// stay stale after a failed save or another program's change, the error
// numbers of names, one mount a folder, and the options every FUSE file
// system takes. Each through system calls and ordinary programs on a real
// mount (see mount_fixture.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_builder.h"
#include "mount_fixture.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::failure;
using d88test::Mount;
using d88test::Shell;
using d88test::text;
using d88test::writeFile;
using namespace std::chrono_literals;

// Writes the bytes through a descriptor opened with flags, and closes it:
// the first error.
int writeWith(const fs::path& path, int flags, const std::string& bytes) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = failure(static_cast<int>(write(fd, bytes.data(), bytes.size())));
  int closed = failure(close(fd));
  return error != 0 ? error : closed;
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Two spellings of one name are one file: its size, its appends and its
// removal agree whichever spelling a program uses.
TEST_F(Mount, EverySpellingOfANameIsTheOneFile) {
  ASSERT_TRUE(mount()) << log();
  fs::path disk = mnt() / "disk00";
  ASSERT_EQ(writeWith(disk / "CC", O_WRONLY | O_CREAT | O_TRUNC, std::string(3000, 'z')), 0);
  struct stat upper = statOf(disk / "CC"), lower = statOf(disk / "cc");
  EXPECT_EQ(upper.st_ino, lower.st_ino);
  EXPECT_EQ(lower.st_size, 3000);
  ASSERT_EQ(truncate((disk / "CC").c_str(), 0), 0);
  EXPECT_EQ(statOf(disk / "cc").st_size, 0);
  ASSERT_EQ(writeWith(disk / "cc", O_WRONLY | O_APPEND, "hello"), 0);
  EXPECT_EQ(text(d88test::readFile(disk / "CC")), "hello");
  // A name removed under one spelling is gone under every other.
  ASSERT_EQ(writeWith(disk / "EE", O_WRONLY | O_CREAT | O_TRUNC, "e"), 0);
  EXPECT_EQ(statOf(disk / "ee").st_size, 1);
  ASSERT_EQ(unlink((disk / "EE").c_str()), 0);
  struct stat st;
  EXPECT_EQ(failure(stat((disk / "ee").c_str(), &st)), ENOENT);
  EXPECT_EQ(writeWith(disk / "ee", O_WRONLY | O_CREAT | O_TRUNC, "again"), 0);
  EXPECT_EQ(text(d88test::readFile(disk / "EE")), "again");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "CC"}).out, "hello");
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "EE"}).out, "again");
  EXPECT_EQ(log(), "");
}

// A file's time is its own: it moves when its bytes change, and a time
// given to it (cp -a, tar -x) stays while the mount lives, so an editor
// that checks it before writing writes.
TEST_F(Mount, AFilesTimeMovesOnlyWithItsBytes) {
  if (!d88test::onPath("vim") || !d88test::onPath("tar")) GTEST_SKIP() << "vim and tar are needed";
  ASSERT_TRUE(mount()) << log();
  fs::path disk = mnt() / "disk00";
  struct stat hello = statOf(disk / "HELLO.BAS");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(writeWith(disk / "README", O_WRONLY | O_TRUNC, "changed\n"), 0);
  EXPECT_TRUE(sameTime(statOf(disk / "HELLO.BAS").st_mtim, hello.st_mtim));
  struct stat readme = statOf(disk / "README");
  EXPECT_GT(readme.st_mtim.tv_sec * 1000000000L + readme.st_mtim.tv_nsec,
            hello.st_mtim.tv_sec * 1000000000L + hello.st_mtim.tv_nsec);
  Shell s = sh(
      "set -e\n"
      "printf 'AAAA\\n' > x && touch -d '2001-02-03 04:05:06' x\n"
      "cp -a x mnt/disk00/X\n"
      "mkdir t && printf 'AAAA\\n' > t/Y && tar -cf y.tar -C t Y && tar -xf y.tar -C mnt/disk00\n"
      "stat -c %y mnt/disk00/X | cut -c1-19\n"
      "printf 'other\\n' > mnt/disk00/OTHER\n"
      "vim -es -N -u NONE -c '%s/A/B/' -c wq mnt/disk00/X\n"
      "vim -es -N -u NONE -c '%s/A/B/' -c wq mnt/disk00/Y\n"
      "cat mnt/disk00/X mnt/disk00/Y\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "2001-02-03 04:05:06\nBAAA\nBAAA\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "X"}).out, "BAAA\n");
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "Y"}).out, "BAAA\n");
}

// The kernel's entry for a name never outlives the file: right after a
// save that failed, or another program's removal, the name is made again.
TEST_F(Mount, ANameIsMadeAgainRightAfterAFailedSaveOrAnotherProgramsRemoval) {
  ASSERT_TRUE(mount()) << log();
  fs::path disk = mnt() / "disk00";
  EXPECT_EQ(writeFile(disk / "ROOM", 14 * 1024), ENOSPC);
  EXPECT_EQ(writeWith(disk / "ROOM", O_WRONLY | O_CREAT | O_TRUNC, "fits"), 0);
  statOf(disk / "README");
  d88test::Outcome removed = dorvamp({"-q", "--delete", "--disk=0", image().string(), "README"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(failure(open((disk / "README").c_str(), O_RDONLY | O_CLOEXEC)), ENOENT);
  EXPECT_EQ(writeWith(disk / "README", O_WRONLY | O_CREAT | O_TRUNC, "made again"), 0);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "ROOM"}).out, "fits");
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "README"}).out, "made again");
}

// Another program's edit shows at once, also through a file held open:
// new opens read the new bytes, a handle opened after it saves, and only a
// handle that would overwrite it fails at close.
TEST_F(Mount, AnotherProgramsEditShowsThroughFilesHeldOpen) {
  ASSERT_TRUE(mount()) << log();
  fs::path disk = mnt() / "disk00";
  int reader = open((disk / "HELLO.BAS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int writer = open((disk / "HELLO.BAS").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  int untouched = open((disk / "LONG.BAS").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(untouched, 0);
  put("HELLO.BAS", Bytes{'N', 'E', 'W', '\n'});
  d88test::Outcome replaced = dorvamp({"-q", "-r", "--disk=0", image().string(), (root() / "HELLO.BAS").string()});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(text(d88test::readFile(disk / "HELLO.BAS")), "NEW\n");
  // Opened after the change, while older handles are open: saved.
  ASSERT_EQ(writeWith(disk / "HELLO.BAS", O_WRONLY | O_APPEND, "MORE\n"), 0);
  EXPECT_EQ(text(d88test::readFile(disk / "HELLO.BAS")), "NEW\nMORE\n");
  EXPECT_EQ(write(untouched, "LONG\n", 5), 5);
  EXPECT_EQ(failure(close(untouched)), 0);
  // The handle opened before it would overwrite it: refused at close.
  EXPECT_EQ(write(writer, "OLD", 3), 3);
  EXPECT_EQ(failure(close(writer)), EIO);
  EXPECT_EQ(failure(close(reader)), 0);
  // A rename right after another program's edit.
  d88test::Outcome added = dorvamp({"-q", "--rename", "--disk=1", image().string(), "EMPTY.DAT", "E.DAT"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(failure(rename((mnt() / "disk01" / "DISK2.TXT").c_str(), (mnt() / "disk01" / "MOVED.TXT").c_str())), 0);
  Shell s = sh("ls mnt/disk01\n");
  EXPECT_EQ(s.out, "E.DAT\nMOVED.TXT\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "HELLO.BAS"}).out, "NEW\nMORE\n");
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "LONG.BAS"}).out, "LONG\n");
  std::string prefix = "dorvamp: " + image().string() + ": ";
  EXPECT_NE(log().find(prefix + "disk 0: \"HELLO.BAS\": not saved: the image was changed by another program since "
                                "the mount read it"),
            std::string::npos)
      << log();
}

// A file another program made longer reads whole at once, and an append
// goes after its new end: the kernel is told its new size at the open.
TEST_F(Mount, AFileAnotherProgramGrewReadsWholeAtOnce) {
  ASSERT_TRUE(mount()) << log();
  fs::path hello = mnt() / "disk00" / "HELLO.BAS";
  EXPECT_EQ(statOf(hello).st_size, 33);
  Bytes longer = d88test::pattern(3000, 5);
  put("HELLO.BAS", longer);
  d88test::Outcome replaced = dorvamp({"-q", "-r", "--disk=0", image().string(), (root() / "HELLO.BAS").string()});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(d88test::readFile(hello), longer);
  put("HELLO.BAS", d88test::pattern(4000, 6));
  replaced = dorvamp({"-q", "-r", "--disk=0", image().string(), (root() / "HELLO.BAS").string()});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  ASSERT_EQ(writeWith(hello, O_WRONLY | O_APPEND, "END"), 0);
  EXPECT_EQ(unmount(), 0);
  Bytes expected = d88test::pattern(4000, 6);
  expected.insert(expected.end(), {'E', 'N', 'D'});
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "HELLO.BAS"}).out, text(expected));
}

// An image replaced by a file of another kind: said once, and the mount
// shows the disks as last read, read-only, until an image is back.
TEST_F(Mount, AnImageReplacedByAnotherKindOfFileIsSaidAndShownReadOnly) {
  ASSERT_TRUE(mount()) << log();
  Bytes saved = d88test::readFile(image());
  put("text", Bytes(700, 'x'));
  fs::rename(root() / "text", image());
  Shell s = sh("ls mnt/disk01; ls mnt/disk01 >/dev/null; cat mnt/disk01/DISK2.TXT | wc -c\n");
  EXPECT_EQ(s.out, "DISK2.TXT\nEMPTY.DAT\n38\n");
  EXPECT_EQ(writeFile(mnt() / "disk01" / "NEW", 1), EROFS);
  put("back", saved);
  fs::rename(root() / "back", image());
  EXPECT_EQ(writeFile(mnt() / "disk01" / "NEW", 1), 0);
  EXPECT_EQ(unmount(), 0);
  std::string prefix = "dorvamp: " + image().string() + ": ";
  EXPECT_EQ(log(), prefix +
                       "the image is no longer one the mount can show: not a D88 image (no entry of its track table "
                       "leads to a track: 164 point past the end of the file); it shows the disks as last read, "
                       "read-only\n" +
                       prefix + "the image was changed by another program; the mount now shows it as it is\n");
  EXPECT_EQ(dorvamp({"-p", "--disk=1", image().string(), "NEW"}).out, "x");
}

// A name too long for the disk is ENAMETOOLONG, which mv words as such.
TEST_F(Mount, ANameTooLongIsTooLong) {
  ASSERT_TRUE(mount()) << log();
  Shell s = sh("mv mnt/disk00/README mnt/disk00/verylongname.txt; echo $?\n");
  EXPECT_EQ(s.out,
            "mv: cannot move 'mnt/disk00/README' to 'mnt/disk00/verylongname.txt': File name too long\n1\n");
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NAME.LONG", 1), ENAMETOOLONG);
  EXPECT_EQ(writeFile(mnt() / "disk00" / "A B", 1), EINVAL);
  EXPECT_EQ(unmount(), 0);
}

// One mount a folder: a second one on it is refused, the first kept.
TEST_F(Mount, ASecondMountOfTheFolderIsRefused) {
  ASSERT_TRUE(mount()) << log();
  d88test::Outcome second = dorvamp({"--mount", image().string(), mnt().string()});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "dorvamp: " + mnt().string() + ": already a mount point; unmount it first (fusermount3 -u " +
                            mnt().string() + ")\n");
  Shell s = sh("grep -c ' " + mnt().string() + " ' /proc/self/mounts; ls mnt\n");
  EXPECT_EQ(s.out, "1\ndisk00\ndisk01\n");
  EXPECT_EQ(unmount(), 0);
}

// The options every FUSE file system takes, with ro and rw.
TEST_F(Mount, TakesTheOptionsOfEveryFuseFileSystem) {
  fs::permissions(image(), fs::perms(0644));
  fs::permissions(root(), fs::perms(0755));  // other users reach the mount
  ASSERT_TRUE(mount({"-o", "allow_other,default_permissions,uid=65534,gid=65534,umask=027"})) << log();
  struct stat file = statOf(mnt() / "disk00" / "README"), folder = statOf(mnt() / "disk00");
  EXPECT_EQ(file.st_uid, 65534u);
  EXPECT_EQ(file.st_gid, 65534u);
  EXPECT_EQ(file.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  // Another user reads it, as allow_other lets them, and writes as its owner.
  Shell s = sh(
      "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
      "'cat mnt/disk00/README >/dev/null && echo read && printf x > mnt/disk00/BYOTHER && echo wrote'\n");
  EXPECT_EQ(s.out, "read\nwrote\n");
  s = sh("setpriv --reuid=12345 --regid=12345 --clear-groups cat mnt/disk00/README >/dev/null 2>&1; echo $?\n");
  EXPECT_EQ(s.out, "1\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "BYOTHER"}).out, "x");
  ASSERT_TRUE(mount({"-o", "ro,allow_other"})) << log();
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NEW", 1), EROFS);
  EXPECT_EQ(unmount(), 0);
  ASSERT_TRUE(mount({"-o", "rw"})) << log();
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NEW", 1), 0);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "");
}

// Whether the first page of the file is in the kernel's page cache, as an
// open for reading leaves it.
bool cachedAtOpen(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  void* map = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
  unsigned char resident = 0;
  bool in = map != MAP_FAILED && mincore(map, 1, &resident) == 0 && (resident & 1) != 0;
  if (map != MAP_FAILED) munmap(map, 1);
  close(fd);
  return in;
}

// A read-write mount keeps a file's pages in the kernel's cache from one
// open to the next while the file is as they were read; an open of a file
// that changed, with no other handle on it, puts its new bytes there, and
// one with another handle on it has the pages dropped.
TEST_F(Mount, AReadWriteMountKeepsTheCacheOfAFileThatDidNotChange) {
  ASSERT_TRUE(mount()) << log();
  fs::path hello = mnt() / "disk00" / "HELLO.BAS";
  Bytes first = d88test::readFile(hello);
  EXPECT_TRUE(cachedAtOpen(hello));
  EXPECT_EQ(d88test::readFile(hello), first);
  int held = open(hello.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(writeWith(hello, O_WRONLY | O_APPEND, "30 REM\r\n"), 0);
  EXPECT_FALSE(cachedAtOpen(hello));
  EXPECT_EQ(failure(close(held)), 0);
  ASSERT_EQ(writeWith(hello, O_WRONLY | O_APPEND, "40 REM\r\n"), 0);
  EXPECT_TRUE(cachedAtOpen(hello));
  Bytes second = d88test::readFile(hello);
  EXPECT_EQ(text(second), text(first) + "30 REM\r\n40 REM\r\n");
  EXPECT_TRUE(cachedAtOpen(hello));
  EXPECT_EQ(unmount(), 0);
}

// A closed file shows through the mount at once; the image receives it in
// a batch: at fsync, before another edit takes the image's lock, at
// unmount, and within a second otherwise.
TEST_F(Mount, TheImageReceivesClosedFilesInBatches) {
  ASSERT_TRUE(mount()) << log();
  fs::path disk = mnt() / "disk00";
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(writeWith(disk / ("B" + std::to_string(i)), O_WRONLY | O_CREAT | O_TRUNC, std::to_string(i)), 0);
    EXPECT_EQ(text(d88test::readFile(disk / ("B" + std::to_string(i)))), std::to_string(i));
  }
  // Another edit waits for the batch, and finds the files in the image.
  put("OTHER", Bytes{'o'});
  d88test::Outcome added = dorvamp({"-q", "-r", "--disk=0", image().string(), (root() / "OTHER").string()});
  ASSERT_EQ(added.status, 0) << added.err;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "B" + std::to_string(i)}).out, std::to_string(i));
  }
  // fsync writes it before it returns.
  int fd = open((disk / "SYNCED").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "s", 1), 1);
  EXPECT_EQ(fsync(fd), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "SYNCED"}).out, "s");
  EXPECT_EQ(failure(close(fd)), 0);
  // Left alone, within a second.
  ASSERT_EQ(writeWith(disk / "LATER", O_WRONLY | O_CREAT | O_TRUNC, "l"), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "LATER"}).out, "l");
  // At unmount.
  ASSERT_EQ(writeWith(disk / "LAST", O_WRONLY | O_CREAT | O_TRUNC, "z"), 0);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "LAST"}).out, "z");
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "OTHER"}).out, "o");
  std::string tested = dorvamp({"-q", "-t", image().string()}).err;
  EXPECT_EQ(tested, "");
  EXPECT_EQ(log(), "dorvamp: " + image().string() +
                       ": the image was changed by another program; the mount now shows it as it is\n");
}

// SIGKILL at any moment of a copy of many files: the image is the old one,
// or newer by whole batches, each file it holds whole.
TEST_F(Mount, AKillLeavesTheImageOldOrNewerByWholeBatches) {
  Bytes before = d88test::readFile(image());
  fs::create_directory(root() / "src");
  std::vector<Bytes> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(d88test::pattern(static_cast<size_t>(300 + i * 97), static_cast<uint8_t>(i)));
    put("src/F" + std::to_string(i), files.back());
  }
  int partly = 0;
  for (int delay = 0; delay < 10; ++delay) {
    useImage(before);
    ASSERT_TRUE(mount()) << log();
    pid_t cp = start({"sh", "-c", "for f in \"$0\"/*; do cp \"$f\" \"$1\"/ || exit; sleep 0.05; done",
                      (root() / "src").string(), (mnt() / "disk01").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay * 80));
    signalMount(SIGKILL);
    EXPECT_EQ(waitForEnd(), 128 + SIGKILL);
    waitpid(cp, nullptr, 0);
    d88test::Outcome tested = dorvamp({"-q", "-t", image().string()});
    EXPECT_EQ(tested.status, 0) << tested.err;
    int present = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      d88test::Outcome piped = dorvamp({"-p", "--disk=1", image().string(), "F" + std::to_string(i)});
      if (piped.status != 0) continue;
      EXPECT_EQ(piped.out, text(files[i])) << "F" << i << " after " << delay * 80 << " ms";
      ++present;
    }
    if (present == 0) {
      EXPECT_EQ(d88test::readFile(image()), before);
    }
    partly += present > 0 && present < static_cast<int>(files.size());
  }
  EXPECT_GT(partly, 0);
}

}  // namespace
