// --mount on the built binary: an image mounted in a scratch folder with -f
// in a child process, read and changed by ordinary programs (cp, sed,
// rsync, mv, rm) and by system calls, unmounted, and the image checked with
// the command itself. Skipped where /dev/fuse or fusermount3 is missing.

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
using d88test::failure;
using d88test::writeFile;
using d88test::text;
using namespace std::chrono_literals;

struct NotMountedCase {
  const char* what;
  std::vector<std::string> args;  // after --mount; IMAGE stands for the image's path
  std::string err;                // "dorvamp: IMAGE: " begins a line about the image
};

class NotMounted : public testing::TestWithParam<NotMountedCase> {};

// Refused before anything is mounted: status 1, one line, the folder as it was.
TEST_P(NotMounted, SaysWhyWithStatus1) {
  const NotMountedCase& c = GetParam();
  ScratchDir dir;
  fs::create_directory(dir.path() / "mnt");
  std::string image = dir.write("image.d88", d88test::readFile(DORVAMP_SAMPLE)).string();
  dir.write("text.d88", Bytes(700, 'x'));
  std::vector<std::string> args = {"--mount"};
  for (std::string arg : c.args) args.push_back(arg == "IMAGE" ? image : arg);
  d88test::Outcome o = d88test::runDorvamp(dir.path(), args);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  std::string err = c.err;
  if (err.starts_with("dorvamp: IMAGE: ")) err.replace(9, 5, image);
  EXPECT_EQ(o.err, err);
  EXPECT_TRUE(fs::is_empty(dir.path() / "mnt"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, NotMounted,
    testing::Values(
        NotMountedCase{"no folder",
                       {"IMAGE"},
                       "dorvamp: --mount takes an image and the folder to mount it on: dorvamp --mount IMAGE DIR\n"},
        NotMountedCase{
            "another -o", {"-o", "rx", "IMAGE", "mnt"}, "dorvamp: -o: 'rx' is not a mount option: ro, rw, allow_other, default_permissions, uid=N, gid=N or "
            "umask=M\n"},
        NotMountedCase{"two disks",
                       {"--disk=0-1", "IMAGE", "mnt"},
                       "dorvamp: IMAGE: --disk names more than one disk; an edit takes one\n"},
        NotMountedCase{"no such disk",
                       {"--disk=5", "IMAGE", "mnt"},
                       "dorvamp: IMAGE: disk 5: not in the image, which holds 2 disks\n"},
        NotMountedCase{"not a D88 image",
                       {"text.d88", "mnt"},
                       "dorvamp: text.d88: not a D88 image (no entry of its track table leads to a track: 164 point "
                       "past the end of the file)\n"}),
    d88test::CaseName());

TEST_F(Mount, ShowsTheFilesAnExtractionWrites) {
  fs::permissions(image(), fs::perms(0640));
  ASSERT_TRUE(mount()) << log();
  Shell s = sh("\"$D\" -q -D -d x image.d88 && diff -r x mnt && ls mnt mnt/disk01\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "mnt:\ndisk00\ndisk01\n\nmnt/disk01:\nDISK2.TXT\nEMPTY.DAT\n");
  struct stat file, img;
  ASSERT_EQ(stat((mnt() / "disk00" / "HELLO.BAS").c_str(), &file), 0);
  ASSERT_EQ(stat(image().c_str(), &img), 0);
  EXPECT_EQ(file.st_size, 33);
  EXPECT_EQ(file.st_mode, S_IFREG | 0640);
  EXPECT_EQ(file.st_mtim.tv_sec, img.st_mtim.tv_sec);
  EXPECT_EQ(file.st_mtim.tv_nsec, img.st_mtim.tv_nsec);
  // As -l gives it: free 15 sectors on disk 0, 19 on disk 1.
  struct statvfs vfs;
  ASSERT_EQ(statvfs((mnt() / "disk00").c_str(), &vfs), 0);
  EXPECT_EQ(vfs.f_bsize, 1024u);
  EXPECT_EQ(vfs.f_bfree, 15u);
  ASSERT_EQ(statvfs((mnt() / "disk01" / "DISK2.TXT").c_str(), &vfs), 0);
  EXPECT_EQ(vfs.f_bfree, 19u);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "");
}

// Read-only, the files are read by path, without an open.
TEST_F(Mount, OneDiskChosenFillsTheFolder) {
  ASSERT_TRUE(mount({"--disk=1", "-o", "ro"})) << log();
  Shell s = sh("\"$D\" -q --disk=1 -d x image.d88 && diff -r x mnt && ls mnt\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out, "DISK2.TXT\nEMPTY.DAT\n");
  EXPECT_EQ(writeFile(mnt() / "NEW", 1), EROFS);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "");
}

// A file named in Shift_JIS, and one whose second sector is missing.
Bytes namedAndDamaged() {
  d88test::Volume v;
  v.addFile(0, "\x83\x65\x83\x58\x83\x67", "TXT", 100, 10, 1);
  v.addFile(1, "HURT", "DAT", 2000, 11, 2);
  d88test::Disk disk = v.disk(10);
  std::vector<d88test::Record>& track2 = disk.tracks[2];
  track2.erase(track2.begin() + 2);  // logical sector 12
  return disk.bytes();
}

TEST_F(Mount, NamesAsMinusUGivesThemAndADamagedFileReadsThenFails) {
  useImage(namedAndDamaged());
  ASSERT_TRUE(mount({"-u"})) << log();
  // The extraction holds the 1024 bytes that read, and so does the mount.
  Shell s =
      sh("\"$D\" -q -u -d x image.d88 2>/dev/null; ls mnt && cmp x/テスト.TXT mnt/テスト.TXT && "
         "head -c 1024 mnt/HURT.DAT | cmp - x/HURT.DAT && echo same\n");
  EXPECT_EQ(s.out, "HURT.DAT\nテスト.TXT\nsame\n");
  int fd = open((mnt() / "HURT.DAT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<char> buffer(4096);
  EXPECT_EQ(read(fd, buffer.data(), buffer.size()), 1024);
  errno = 0;
  EXPECT_EQ(read(fd, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  EXPECT_EQ(unmount(), 0);
  EXPECT_NE(log().find("dorvamp: " + image().string() +
                       ": disk 0: \"HURT.DAT\": only 1024 of 2000 bytes could be read; a read past them fails with an "
                       "I/O error\n"),
            std::string::npos)
      << log();
}

TEST_F(Mount, ProgramsChangeFilesAndEachSaveIsAnEditOfTheImage) {
  ASSERT_TRUE(mount()) << log();
  Shell s =
      sh("set -e\n"
         "printf 'NEW FILE\\n' > new.txt && cp new.txt mnt/disk00/new.txt\n"
         "sed -i s/WORLD/EARTH/ mnt/disk00/HELLO.BAS\n"
         // An editor's save: a temporary file, then renamed over the original.
         "printf 'SAVED\\n' > mnt/disk00/.README.swp && mv mnt/disk00/.README.swp mnt/disk00/README\n"
         "mkdir src && printf 'ONE\\n' > src/ONE && printf 'TWO\\n' > src/TWO.DAT && rsync -a src/ mnt/disk01/\n"
         "rm mnt/disk01/EMPTY.DAT\n"
         "mv mnt/disk01/DISK2.TXT mnt/disk01/MOVED.TXT\n"
         "ls mnt/disk00 mnt/disk01 && cat mnt/disk00/NEW.TXT mnt/disk00/HELLO.BAS\n"
         // What the mount shows is what an extraction of the saved image writes.
         "\"$D\" -q -D -d saved image.d88 && diff -r saved mnt\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out,
            "mnt/disk00:\nHELLO.BAS\nLONG.BAS\nNEW.TXT\nREADME\n\nmnt/disk01:\nMOVED.TXT\nONE\nTWO.DAT\n"
            "NEW FILE\n10 PRINT \"HELLO, EARTH\"\r\n20 END\r\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "");
  d88test::Outcome tested = dorvamp({"-q", "-t", image().string()});
  EXPECT_EQ(tested.status, 0) << tested.err;
  d88test::Outcome listed = dorvamp({"-l", "--disk=1", image().string()});
  // The renamed file kept its sectors and its slot.
  EXPECT_NE(listed.out.find("     0  MOVED.TXT      02   01     38     38\n"), std::string::npos) << listed.out;
  ASSERT_EQ(dorvamp({"-q", "-D", "-d", "x", image().string()}).status, 0);
  ASSERT_EQ(dorvamp({"-q", "-D", "-d", "old", DORVAMP_SAMPLE}).status, 0);
  std::map<std::string, Bytes> files = d88test::filesIn(root() / "x");
  std::map<std::string, Bytes> old = d88test::filesIn(root() / "old");
  EXPECT_EQ(files.size(), 7u);
  EXPECT_EQ(text(files["disk00/NEW.TXT"]), "NEW FILE\n");
  EXPECT_EQ(text(files["disk00/README"]), "SAVED\n");
  EXPECT_EQ(text(files["disk00/HELLO.BAS"]), "10 PRINT \"HELLO, EARTH\"\r\n20 END\r\n");
  EXPECT_EQ(files["disk00/LONG.BAS"], old["disk00/LONG.BAS"]);
  EXPECT_EQ(files["disk01/MOVED.TXT"], old["disk01/DISK2.TXT"]);
  EXPECT_EQ(text(files["disk01/ONE"]), "ONE\n");
  EXPECT_EQ(text(files["disk01/TWO.DAT"]), "TWO\n");
}

TEST_F(Mount, AHeldFileNeverRenamedIsSaidAndNotWritten) {
  Bytes before = d88test::readFile(image());
  ASSERT_TRUE(mount()) << log();
  EXPECT_EQ(writeFile(mnt() / "disk00" / ".scratch", 10), 0);
  Shell s = sh("ls -A mnt/disk00 && cat mnt/disk00/.scratch | wc -c\n");
  EXPECT_EQ(s.out, ".scratch\nHELLO.BAS\nLONG.BAS\nREADME\n10\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(d88test::readFile(image()), before);
  EXPECT_EQ(log(),
            "dorvamp: " + image().string() +
                ": disk 0: \".scratch\": held in memory and never renamed to a name the disk holds; not written\n");
}

struct RefusalCase {
  const char* what;
  std::function<int(const fs::path& mnt)> attempt;  // 0, or the errno of the call that failed
  int error;
  std::string logged;  // what the log says, after the image's prefix
};


class MountRefuses : public Mount, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MountRefuses, WithTheVolumesRuleAndLeavesTheImageAsItWas) {
  const RefusalCase& c = GetParam();
  Bytes before = d88test::readFile(image());
  ASSERT_TRUE(mount()) << log();
  EXPECT_EQ(c.attempt(mnt()), c.error);
  Shell s = sh("ls mnt/disk00 mnt/disk01\n");
  EXPECT_EQ(s.out, "mnt/disk00:\nHELLO.BAS\nLONG.BAS\nREADME\n\nmnt/disk01:\nDISK2.TXT\nEMPTY.DAT\n");
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(d88test::readFile(image()), before);
  std::string prefix = "dorvamp: " + image().string() + ": ";
  EXPECT_EQ(log(), c.logged.empty() ? "" : prefix + c.logged + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MountRefuses,
    testing::Values(
        // The volume's rules of names, sizes and room are volume_rules_test.cpp's table.
        RefusalCase{"a rename to a name the disk cannot hold",
                    [](const fs::path& m) {
                      return failure(rename((m / "disk00" / "README").c_str(), (m / "disk00" / "README.TEXT").c_str()));
                    },
                    ENAMETOOLONG,
                    "\"README.TEXT\": not a name the disk can hold: more than 3 bytes after the dot; nothing changed"},
        RefusalCase{"a folder", [](const fs::path& m) { return failure(mkdir((m / "disk00" / "SUB").c_str(), 0755)); },
                    EPERM, ""},
        RefusalCase{"a disk's folder removed", [](const fs::path& m) { return failure(rmdir((m / "disk01").c_str())); },
                    EPERM, ""},
        RefusalCase{"a file beside the disks' folders", [](const fs::path& m) { return writeFile(m / "TOP", 1); },
                    EPERM, ""},
        RefusalCase{"a link",
                    [](const fs::path& m) { return failure(symlink("README", (m / "disk00" / "LINK").c_str())); },
                    EPERM, ""},
        RefusalCase{"a FIFO",
                    [](const fs::path& m) { return failure(mkfifo((m / "disk00" / "PIPE").c_str(), 0644)); }, EPERM,
                    ""},
        RefusalCase{"a rename to another disk",
                    [](const fs::path& m) {
                      return failure(rename((m / "disk00" / "README").c_str(), (m / "disk01" / "README").c_str()));
                    },
                    EXDEV, ""}),
    d88test::CaseName());

TEST_F(Mount, ReadOnlyWithMinusOroOrAWriteProtectedDisk) {
  d88test::Volume v;
  v.addFile(0, "KEEP", "", 10, 10, 1);
  d88test::Disk disk = v.disk(10);
  disk.writeProtected = true;
  useImage(disk.bytes());
  Bytes before = d88test::readFile(image());
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "ro", "--force"}}) {
    ASSERT_TRUE(mount(options)) << log();
    EXPECT_EQ(writeFile(mnt() / "NEW", 1), EROFS);
    EXPECT_EQ(failure(unlink((mnt() / "KEEP").c_str())), EROFS);
    EXPECT_EQ(unmount(), 0);
  }
  EXPECT_EQ(d88test::readFile(image()), before);
  EXPECT_EQ(log(), "dorvamp: " + image().string() +
                       ": disk 0: mounted read-only: write-protected; --force mounts it for writing\n");
  ASSERT_TRUE(mount({"--force"})) << log();
  EXPECT_EQ(failure(unlink((mnt() / "KEEP").c_str())), 0);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-l", image().string()}).out.find("KEEP"), std::string::npos);
}

TEST_F(Mount, AnotherEditIsSeenAndKeptBySaves) {
  ASSERT_TRUE(mount()) << log();
  std::ofstream(root() / "ADDED") << "added\n";
  d88test::Outcome added = dorvamp({"-q", "-r", "--disk=1", image().string(), (root() / "ADDED").string()});
  EXPECT_EQ(added.status, 0) << added.err;
  Shell s = sh("ls mnt/disk01\n");
  EXPECT_EQ(s.out, "ADDED\nDISK2.TXT\nEMPTY.DAT\n");
  std::string prefix = "dorvamp: " + image().string() + ": ";
  EXPECT_EQ(log(), prefix + "the image was changed by another program; the mount now shows it as it is\n");
  // A file opened before another edit of another file is saved, the edit
  // kept. The other edit's process is started first: a copy of the
  // descriptor in it would flush the file when the process closes it.
  pid_t other = fork();
  if (other == 0) {
    std::this_thread::sleep_for(200ms);
    execl(DORVAMP_BINARY, DORVAMP_BINARY, "-q", "--delete", "--disk=0", image().c_str(), "README", nullptr);
    _exit(127);
  }
  int fd = open((mnt() / "disk00" / "HELLO.BAS").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "X", 1), 1);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(failure(close(fd)), 0);
  EXPECT_EQ(unmount(), 0);
  std::string changed = prefix + "the image was changed by another program; the mount now shows it as it is\n";
  EXPECT_EQ(log(), changed + changed);
  d88test::Outcome listed = dorvamp({"-l", "--disk=0", image().string()});
  EXPECT_EQ(listed.out.find("README"), std::string::npos) << listed.out;
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "HELLO.BAS"}).out, "X");
}

TEST_F(Mount, SavesWaitForAnEditThatHoldsTheLock) {
  ASSERT_TRUE(mount()) << log();
  int held = open(image().c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::thread release([held] {
    std::this_thread::sleep_for(300ms);
    close(held);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writeFile(mnt() / "disk00" / "LATE", 10), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  release.join();
  EXPECT_EQ(unmount(), 0);
  EXPECT_NE(dorvamp({"-l", "--disk=0", image().string()}).out.find("LATE"), std::string::npos);
}

// A save keeps what an edit keeps of the image file: one with another hard
// link is refused with EPERM unless --force, which saves it and says that
// the link keeps the old bytes. A save kept waiting a second says so once.
TEST_F(Mount, ASaveKeepsWhatAnEditKeepsOfTheImage) {
  Bytes before = d88test::readFile(image());
  ASSERT_EQ(link(image().c_str(), (root() / "other.d88").c_str()), 0);
  std::string prefix = "dorvamp: " + image().string() + ": ";
  ASSERT_TRUE(mount()) << log();
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NEW", 10), EPERM);
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(d88test::readFile(image()), before);
  EXPECT_EQ(log(), prefix + "disk 0: \"NEW\": not saved: the file has 1 other hard link, which would keep the old "
                            "bytes; --force edits it all the same; the image is as it was\n");
  fs::remove(root() / "log");
  ASSERT_TRUE(mount({"--force"})) << log();
  int held = open(image().c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::thread release([held] {
    std::this_thread::sleep_for(1500ms);
    close(held);
  });
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NEW", 10), 0);
  release.join();
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(log(), "dorvamp: waiting for another edit of " + image().string() + "\n" + prefix +
                       "the file's 1 other hard link keeps the old bytes\n");
  EXPECT_EQ(d88test::readFile(root() / "other.d88"), before);
  EXPECT_NE(dorvamp({"-l", "--disk=0", image().string()}).out.find("NEW"), std::string::npos);
}

// A size field that misleads costs nothing but edits of its own disk: the
// mount shows every disk as an extraction finds it, says the damage once,
// and saves into the sound disk.
TEST_F(Mount, ADamagedHeaderCostsOnlyEditsOfItsOwnDisk) {
  Bytes bytes = d88test::readFile(image());
  ASSERT_EQ(bytes.size(), 63776u);
  bytes[0x1C] = 0x20;  // disk 0's size, 31888 (0x7C90), doubled: 0xF920
  bytes[0x1D] = 0xF9;
  useImage(bytes);
  ASSERT_TRUE(mount()) << log();
  Shell s = sh("\"$D\" -q -D -d x image.d88 2>/dev/null; diff -r x mnt && echo same\n");
  EXPECT_EQ(s.out, "same\n");
  EXPECT_EQ(writeFile(mnt() / "disk00" / "NEW", 3), EROFS);
  EXPECT_EQ(writeFile(mnt() / "disk01" / "NEW", 3), 0);
  EXPECT_EQ(unmount(), 0);
  std::string prefix = "dorvamp: " + image().string() + ": disk 0: ";
  EXPECT_EQ(log(), prefix + "its size field says 63776 bytes, its tracks end at 31888; the next disk is read from there\n" +
                       prefix + "mounted read-only: its header is damaged, and a save would have to guess where its "
                                "sectors lie\n");
  EXPECT_EQ(dorvamp({"-p", "--disk=1", image().string(), "NEW"}).out, "xxx");
}

// A file removed while open keeps its bytes for its handle, and its name
// takes a new file at once.
TEST_F(Mount, AFileRemovedWhileOpenIsStillReadThroughItsHandle) {
  ASSERT_TRUE(mount()) << log();
  fs::path hello = mnt() / "disk00" / "HELLO.BAS";
  Bytes before = d88test::readFile(hello);
  ASSERT_EQ(before.size(), 33u);
  int fd = open(hello.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(hello.c_str()), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 33);
  EXPECT_EQ(writeFile(hello, 5), 0);
  Bytes held(64);
  ASSERT_EQ(pread(fd, held.data(), held.size(), 0), 33);
  held.resize(33);
  EXPECT_EQ(held, before);
  close(fd);
  EXPECT_EQ(d88test::readFile(hello), Bytes(5, 'x'));
  EXPECT_EQ(unmount(), 0);
  EXPECT_EQ(dorvamp({"-p", "--disk=0", image().string(), "HELLO.BAS"}).out, "xxxxx");
  EXPECT_EQ(log(), "");
}

}  // namespace
