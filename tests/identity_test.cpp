// What an edit keeps of the image file and what it refuses to lose, on the
// built binary: owner, group, mode, extended attributes and ACLs, hard
// links, a file its user may not write, a symbolic link; many edits of one
// image at once; a dry run that refuses what the run refuses; damage that
// does not reach a sector; names held twice; temporary images left behind.
// Tests that need another owner run the command as nobody (65534) and skip
// when this process is not root to set it up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes, d88test::Disk, d88test::Outcome, d88test::RunOptions, d88test::Sandbox, d88test::Tree,
    d88test::Volume;

constexpr uid_t kNobody = 65534;
constexpr size_t kHeader = 688;
constexpr size_t kRecord = 16 + 1024;

// Where logical sector n's record begins in an image of Volume::disk().
size_t recordOffset(int n) { return kHeader + static_cast<size_t>(n) * kRecord; }

Bytes plainImage() {
  Volume v;
  v.addFile(0, "GAME", "BAS", 3000, 14, 1);
  v.addFile(1, "DATA", "", 1024, 17, 2);
  return v.disk().bytes();
}

std::string editLine(const char* verb, const std::string& name, int start, int size) {
  char line[96];
  std::snprintf(line, sizeof line, "%s%-12s  trk = %02x sec = %02x size = %5d\n", verb, name.c_str(), start / 5,
                start % 5 + 1, size);
  return line;
}

std::string replaced(std::string text, const std::string& image) {
  for (size_t at; (at = text.find("IMAGE")) != std::string::npos;) text.replace(at, 5, image);
  return text;
}

// The files of the image's disk (or of --disk=N), as the command extracts them.
std::map<std::string, Bytes> extracted(const fs::path& image, int disk = 0) {
  d88test::ScratchDir dir;
  Outcome o = d88test::runDorvamp(dir.path(), {"--disk=" + std::to_string(disk), image.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  return dir.files();
}

std::optional<Bytes> xattrOf(const fs::path& path, const char* name) {
  ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) return std::nullopt;
  Bytes value(static_cast<size_t>(size));
  size = lgetxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

// An access ACL as the kernel stores it: the owner rw, nobody r, the group
// r, the mask r, others nothing.
Bytes accessAcl() {
  Bytes acl{2, 0, 0, 0};
  auto entry = [&acl](uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<uint8_t>(id >> (8 * i)));
  };
  entry(0x01, 6, UINT32_MAX);
  entry(0x02, 4, kNobody);
  entry(0x04, 4, UINT32_MAX);
  entry(0x10, 4, UINT32_MAX);
  entry(0x20, 0, UINT32_MAX);
  return acl;
}

// A scratch folder that nobody may enter and write.
void openToAll(const Sandbox& box) {
  fs::permissions(box.root(), fs::perms(0777));
  fs::permissions(box.out(), fs::perms(0777));
}

struct Prepared {
  fs::path image;  // the IMAGE operand
  fs::path host;   // a file to add, NEW.BIN
  std::string skip;  // why the case cannot be set up here; empty when it can
};

struct IdentityCase {
  const char* what;
  void (*prepare)(const Sandbox&, Prepared&);
  std::vector<std::string> args;  // before the image (IMAGE: its path); NEW.BIN after it
  bool asNobody;
  std::string err;  // IMAGE stands for the image operand
  int status;
  void (*check)(const Sandbox&, const Prepared&);
};

class Identity : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, IsKeptOrTheEditRefusedBeforeAnythingIsWritten) {
  const IdentityCase& c = GetParam();
  if (getuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
  Sandbox box;
  openToAll(box);
  Prepared setup{box.put("image.d88", plainImage()), box.put("NEW.BIN", Bytes{1, 2, 3}), {}};
  fs::permissions(setup.host, fs::perms(0644));
  c.prepare(box, setup);
  if (!setup.skip.empty()) GTEST_SKIP() << setup.skip;
  Tree before = box.tree();
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(arg == "IMAGE" ? setup.image.string() : arg);
  args.push_back(setup.image.string());
  args.push_back(setup.host.string());
  RunOptions options;
  if (c.asNobody) options.unprivileged = true;
  Outcome o = box.run(args, options);
  EXPECT_EQ(o.err, replaced(c.err, setup.image.string()));
  EXPECT_EQ(o.status, c.status);
  if (c.status == 1) {
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(box.tree(), before);
  } else {
    EXPECT_EQ(extracted(setup.image)["NEW.BIN"], (Bytes{1, 2, 3}));
  }
  c.check(box, setup);
}

void ownedByNobody(const Sandbox&, Prepared& s) {
  ASSERT_EQ(chown(s.image.c_str(), kNobody, kNobody), 0);
  fs::permissions(s.image, fs::perms(0640));
}
void keepsNobody0640(const Sandbox&, const Prepared& s) {
  struct stat st;
  ASSERT_EQ(stat(s.image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

void withNote(const Sandbox&, Prepared& s) {
  if (setxattr(s.image.c_str(), "user.note", "kept", 4, 0) != 0) {
    s.skip = "the test folder's file system takes no user.* extended attribute: " + std::string(strerror(errno));
  }
}
void keepsNote(const Sandbox&, const Prepared& s) { EXPECT_EQ(xattrOf(s.image, "user.note"), (Bytes{'k', 'e', 'p', 't'})); }

void withAcl(const Sandbox&, Prepared& s) {
  Bytes acl = accessAcl();
  if (setxattr(s.image.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    s.skip = "the test folder's file system takes no ACL: " + std::string(strerror(errno));
  }
}
void keepsAcl(const Sandbox&, const Prepared& s) { EXPECT_EQ(xattrOf(s.image, "system.posix_acl_access"), accessAcl()); }

void mode0600(const Sandbox&, Prepared& s) { fs::permissions(s.image, fs::perms(0600)); }
void keeps0600(const Sandbox&, const Prepared& s) {
  EXPECT_EQ(fs::status(s.image).permissions() & fs::perms::all, fs::perms(0600));
}

// The image is root's, in a folder nobody may write, mode 0666.
void rootsForAll(const Sandbox&, Prepared& s) { fs::permissions(s.image, fs::perms(0666)); }
void ownedByRoot(const Sandbox&, const Prepared& s) {
  struct stat st;
  ASSERT_EQ(stat(s.image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}
void ownedByNobodyNow(const Sandbox&, const Prepared& s) {
  struct stat st;
  ASSERT_EQ(stat(s.image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}
void nobodysInGroupRoot(const Sandbox&, Prepared& s) {
  ASSERT_EQ(chown(s.image.c_str(), kNobody, 0), 0);
  fs::permissions(s.image, fs::perms(0664));
}

void linkedTwice(const Sandbox& box, Prepared& s) { fs::create_hard_link(s.image, box.root() / "other.d88"); }
void otherNameKeepsOldBytes(const Sandbox& box, const Prepared&) {
  EXPECT_EQ(d88test::readFile(box.root() / "other.d88"), plainImage());
}

void readOnlyNobodys(const Sandbox&, Prepared& s) {
  ASSERT_EQ(chown(s.image.c_str(), kNobody, kNobody), 0);
  fs::permissions(s.image, fs::perms(0444));
}
void readOnlyRoots(const Sandbox&, Prepared& s) { fs::permissions(s.image, fs::perms(0444)); }
void keeps0444(const Sandbox&, const Prepared& s) {
  EXPECT_EQ(fs::status(s.image).permissions() & fs::perms::all, fs::perms(0444));
}

// -c onto a link: the file it names is made anew, with that file's mode.
void linkToImage(const Sandbox& box, Prepared& s) {
  fs::permissions(s.image, fs::perms(0640));
  fs::create_symlink("../image.d88", box.out() / "link.d88");
  s.image = box.out() / "link.d88";
}
void linkStays(const Sandbox& box, const Prepared& s) {
  EXPECT_TRUE(fs::is_symlink(s.image));
  EXPECT_EQ(fs::status(box.root() / "image.d88").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(extracted(box.root() / "image.d88").count("GAME.BAS"), 0u);
}
void nothingMore(const Sandbox&, const Prepared&) {}

INSTANTIATE_TEST_SUITE_P(
    Table, Identity,
    testing::Values(
        IdentityCase{"owner group and mode kept", ownedByNobody, {"-r"}, false, "", 0, keepsNobody0640},
        IdentityCase{"an extended attribute kept", withNote, {"-r"}, false, "", 0, keepsNote},
        IdentityCase{"an ACL kept", withAcl, {"-r"}, false, "", 0, keepsAcl},
        IdentityCase{"output over the image keeps its mode", mode0600, {"-r", "--force", "-o", "IMAGE"}, false,
                     "", 0, keeps0600},
        IdentityCase{"an owner that cannot be kept", rootsForAll, {"-r"}, true,
                     "dorvamp: IMAGE: the edited image cannot keep its owner (user 0) and its group (group 0); "
                     "--force edits it all the same; nothing changed\n",
                     1, ownedByRoot},
        IdentityCase{"an owner lost with force", rootsForAll, {"-r", "--force"}, true, "", 0, ownedByNobodyNow},
        IdentityCase{"a group that cannot be kept", nobodysInGroupRoot, {"-r"}, true,
                     "dorvamp: IMAGE: the edited image cannot keep its group (group 0); --force edits it all the "
                     "same; nothing changed\n",
                     1, nothingMore},
        IdentityCase{"a hard link refused", linkedTwice, {"-r"}, false,
                     "dorvamp: IMAGE: the file has 1 other hard link, which would keep the old bytes; --force edits "
                     "it all the same; nothing changed\n",
                     1, otherNameKeepsOldBytes},
        IdentityCase{"a hard link forced", linkedTwice, {"-r", "--force"}, false,
                     "dorvamp: IMAGE: the file's 1 other hard link keeps the old bytes\n", 0, otherNameKeepsOldBytes},
        IdentityCase{"a read-only file refused", readOnlyNobodys, {"-r"}, true,
                     "dorvamp: IMAGE: the file is write-protected (mode 0444); --force edits it all the same; "
                     "nothing changed\n",
                     1, keeps0444},
        IdentityCase{"a read-only file forced", readOnlyNobodys, {"-r", "--force"}, true, "", 0, keeps0444},
        IdentityCase{"a read-only file root may write", readOnlyRoots, {"-r"}, false, "", 0, keeps0444},
        IdentityCase{"create onto a link", linkToImage, {"-c", "--force"}, false, "", 0, linkStays}),
    d88test::CaseName());

// Edits of one image started together: each waits for the one before and
// edits its result, so none is lost and none fails for want of a lock.
TEST(Concurrency, HundredsOfEditsOfOneImageAllMakeTheirEdit) {
  constexpr int kOwn = 100;    // edits that add a file of their own
  constexpr int kShared = 200;  // edits that each replace SAME
  Sandbox box;
  fs::path image = box.put("image.d88", Volume().disk().bytes());
  std::string script = "cd '" + box.root().string() + "' || exit 1; i=0; while [ $i -lt " +
                       std::to_string(kOwn + kShared) + " ]; do mkdir d$i; if [ $i -lt " + std::to_string(kOwn) +
                       " ]; then f=N$i; else f=SAME; fi; printf \"x$i\" > d$i/$f; (timeout 120 '" +
                       std::string(DORVAMP_BINARY) +
                       "' -q -r image.d88 d$i/$f > d$i/out 2> d$i/err; echo $? > d$i/status) & i=$((i+1)); done; "
                       "wait";
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::string waiting = "dorvamp: waiting for another edit of image.d88\n";
  for (int i = 0; i < kOwn + kShared; ++i) {
    fs::path dir = box.root() / ("d" + std::to_string(i));
    std::string err = d88test::str(d88test::readFile(dir / "err"));
    EXPECT_TRUE(err.empty() || err == waiting) << i << ": " << err;
    EXPECT_EQ(d88test::str(d88test::readFile(dir / "status")), "0\n") << i;
  }
  std::map<std::string, Bytes> files = extracted(image);
  for (int i = 0; i < kOwn; ++i) {
    std::string text = "x" + std::to_string(i);
    EXPECT_EQ(files["N" + std::to_string(i)], Bytes(text.begin(), text.end()));
  }
  ASSERT_EQ(files.count("SAME"), 1u);
  std::string same = d88test::str(files["SAME"]);
  int from = std::atoi(same.c_str() + 1);
  EXPECT_TRUE(same[0] == 'x' && from >= kOwn && from < kOwn + kShared) << same;
  for (const auto& entry : fs::directory_iterator(box.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".dorvamp"), std::string::npos) << entry.path();
  }
}

// Whether a process other than this one waits on a lock, as /proc/locks shows.
bool someoneWaits() {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos) return true;
  }
  return false;
}

TEST(Concurrency, AnEditThatWaitsASecondSaysSoOnce) {
  for (bool dryRun : {false, true}) {
    Sandbox box;
    fs::path image = box.put("image.d88", plainImage());
    int held = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunOptions options;
    options.whileRunning = [held](pid_t) {
      for (int i = 0; i < 600 && !someoneWaits(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::seconds(3));
      close(held);
    };
    std::vector<std::string> args{"--delete", "image.d88", "DATA"};
    if (dryRun) args.insert(args.begin(), "--dry-run");
    Outcome o = d88test::runDorvamp(box.root(), args, options);
    EXPECT_EQ(o.err, "dorvamp: waiting for another edit of image.d88\n");
    EXPECT_EQ(o.out, editLine("deleting .. ", "DATA", 17, 1024) + (dryRun ? "dry run: nothing written\n" : ""));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(extracted(image).count("DATA"), dryRun ? 1u : 0u);
  }
}

// A dry run answers as the run would, and a refused run prints no log line.
struct DryRunCase {
  const char* what;
  void (*prepare)(const Sandbox&);
  std::vector<std::string> args;  // the image and NEW.BIN after them
  bool asNobody;
  std::string err;  // ROOT stands for the scratch folder
};

class DryRun : public testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, RefusesWhatTheRunRefuses) {
  const DryRunCase& c = GetParam();
  if (c.asNobody && getuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
  Sandbox box;
  openToAll(box);
  fs::path image = box.put("image.d88", plainImage());
  fs::path host = box.put("NEW.BIN", Bytes{1, 2, 3});
  fs::permissions(image, fs::perms(0666));
  fs::permissions(host, fs::perms(0644));
  c.prepare(box);
  Tree before = box.tree();
  auto rooted = [&box](std::string text) {
    for (size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, box.root().string());
    return text;
  };
  RunOptions options;
  if (c.asNobody) options.unprivileged = true;
  for (bool dryRun : {false, true}) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(rooted(arg));
    if (dryRun) args.insert(args.begin(), "--dry-run");
    args.push_back(image.string());
    args.push_back(host.string());
    Outcome o = box.run(args, options);
    EXPECT_EQ(o.out, "") << dryRun;
    EXPECT_EQ(o.err, replaced(rooted(c.err), image.string())) << dryRun;
    EXPECT_EQ(o.status, 1) << dryRun;
    EXPECT_EQ(box.tree(), before) << dryRun;
  }
}

void nothing(const Sandbox&) {}
void folderInTheWay(const Sandbox& box) { fs::create_directory(box.root() / "out.d88"); }
void readOnlyFolder(const Sandbox& box) { fs::permissions(box.root(), fs::perms(0555)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRun,
    testing::Values(
        DryRunCase{"an output folder that is not there", nothing, {"-r", "-o", "ROOT/nodir/x.d88"}, false,
                   "dorvamp: IMAGE: the folder ROOT/nodir cannot take the new image: No such file or directory; "
                   "nothing changed\n"},
        DryRunCase{"a folder in the way of the output", folderInTheWay, {"-r", "--force", "-o", "ROOT/out.d88"},
                   false,
                   "dorvamp: IMAGE: ROOT/out.d88: cannot be written: Is a directory; nothing changed\n"},
        DryRunCase{"a folder the user cannot write", readOnlyFolder, {"-r"}, true,
                   "dorvamp: IMAGE: the folder ROOT cannot take the new image: Permission denied; nothing "
                   "changed\n"}),
    d88test::CaseName());

// Damage that does not reach a sector's bytes leaves it editable.
TEST(Damage, ATrackThatWalksOnIntoTheNextLeavesBothEditable) {
  Disk d = Volume().disk();
  for (d88test::Record& r : d.tracks[2]) r.sectorCount = 7;
  Sandbox box;
  fs::path image = box.put("image.d88", d.bytes());
  Bytes five = d88test::pattern(5 * 1024, 3);
  fs::path host = box.put("FIVE", five);
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, editLine("adding .... ", "FIVE", 10, 5 * 1024));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(extracted(image)["FIVE"], five);
  Bytes more = d88test::pattern(5 * 1024, 4);
  fs::path next = box.put("MORE", more);
  EXPECT_EQ(box.run({"-r", image.string(), next.string()}).out, editLine("adding .... ", "MORE", 15, 5 * 1024));
  EXPECT_EQ(extracted(image)["MORE"], more);
}

TEST(Damage, ACleanDiskAfterOneWhoseLastTrackRunsIntoItIsEditable) {
  // Disk 0's last track runs on into disk 1: its walk reads disk 1's
  // header as a record, or its last record's length reaches past disk 1's
  // directory. Neither reads a header that disk 1's sectors hold.
  for (bool longRecord : {false, true}) {
    Disk first = Volume().disk();
    for (d88test::Record& r : first.tracks[163]) r.sectorCount = 6;
    if (longRecord) first.tracks[163].back() = {81, 1, 5, 3, 5, Bytes(1024, 0), 8000};
    Sandbox box;
    fs::path image = box.put("image.d88", d88test::concat({first.bytes(), Volume().disk().bytes()}));
    fs::path host = box.put("NEW.BIN", Bytes{5, 6});
    Outcome o = box.run({"-r", "--disk=1", image.string(), host.string()});
    EXPECT_EQ(o.err, "") << longRecord;
    EXPECT_EQ(o.status, 0) << longRecord;
    EXPECT_EQ(extracted(image, 1)["NEW.BIN"], (Bytes{5, 6})) << longRecord;
  }
}

// A directory record's deleted mark (header byte 7) and status (byte 8)
// are read past and kept; the edit rewrites the data and says so.
TEST(Damage, DirectoryRecordsWithFlagsAreReadAndEditedInTheirData) {
  Bytes bytes = plainImage();
  bytes[recordOffset(5) + 7] = 0x10;
  bytes[recordOffset(6) + 8] = 0xA0;
  Sandbox box;
  fs::path image = box.put("image.d88", bytes);
  fs::path host = box.put("NEW.BIN", Bytes{9});
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "dorvamp: " + image.string() +
                       ": disk 0: the directory's record R1 carries the deleted mark and R2 status 0xa0; only their "
                       "data was rewritten\n");
  EXPECT_EQ(o.out, editLine("adding .... ", "NEW.BIN", 10, 1));
  EXPECT_EQ(o.status, 0);
  Bytes after = d88test::readFile(image);
  EXPECT_EQ(after[recordOffset(5) + 7], 0x10);
  EXPECT_EQ(after[recordOffset(6) + 8], 0xA0);
  std::map<std::string, Bytes> files = extracted(image);
  EXPECT_EQ(files["NEW.BIN"], Bytes{9});
  EXPECT_EQ(files.size(), 3u);
  Outcome list = box.run({"-l", image.string()});
  EXPECT_NE(list.out.find(", directory record R1 carries the deleted mark and R2 status 0xa0  "), std::string::npos)
      << list.out;
  EXPECT_EQ(list.status, 0);
}

// The map's legend says why each sector it marks bad is bad.
TEST(Damage, TheMapSaysWhySectorsAreBad) {
  // Track 3 begins 100 bytes into the data of track 2's R5, where a record
  // header of track 3's R1 stands, so that writing R5 would change what the
  // walk over track 3 reads; the walk ends on the zeros after that record,
  // and track 3's own R2-R5 are read where the scan finds them.
  Disk d = Volume().disk(5);
  const uint8_t planted[16] = {1, 1, 1, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
  std::copy(std::begin(planted), std::end(planted), d.tracks[2][4].data.begin() + 100);
  d.trackOffsets[3] = static_cast<int32_t>(recordOffset(14) + 16 + 100);
  Sandbox box;
  fs::path image = box.put("image.d88", d.bytes());
  Outcome map = box.run({"--map", image.string()});
  EXPECT_NE(map.out.find("  x 02 R5: bytes a track's walk reads as a header\n"), std::string::npos) << map.out;
  EXPECT_EQ(map.out.find("  x 03"), std::string::npos) << map.out;
}

// Every entry of a name the disk holds twice is acted on, so that what was
// put is what comes out.
TEST(Names, ANameHeldTwiceIsReplacedAndDeletedInEveryEntry) {
  Volume v;
  v.addFile(0, "GAME", "BAS", 3000, 14, 1);
  v.addFile(1, "DATA", "", 1024, 17, 2);
  v.addFile(2, "GAME", "BAS", 100, 20, 3);
  Sandbox box;
  fs::path image = box.put("image.d88", v.disk().bytes());
  Bytes fresh = d88test::pattern(500, 8);
  fs::path host = box.put("GAME.BAS", fresh);
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, editLine("replacing . ", "GAME.BAS", 14, 500) + editLine("deleting .. ", "GAME.BAS", 20, 100));
  EXPECT_EQ(o.status, 0);
  d88test::ScratchDir dir;
  Outcome all = d88test::runDorvamp(dir.path(), {image.string()});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(dir.files()["GAME.BAS"], fresh);

  Volume w;
  w.addFile(0, "GAME", "BAS", 3000, 14, 1);
  w.addFile(1, "DATA", "", 1024, 17, 2);
  w.addFile(3, "DATA", "", 10, 25, 4);
  fs::path twice = box.put("twice.d88", w.disk().bytes());
  Outcome del = box.run({"--delete", twice.string(), "DATA"});
  EXPECT_EQ(del.out, editLine("deleting .. ", "DATA", 17, 1024) + editLine("deleting .. ", "DATA", 25, 10));
  EXPECT_EQ(del.status, 0);
  EXPECT_EQ(extracted(twice).count("DATA"), 0u);
}

TEST(Small, AnEmptyImageIsNotAD88ImageToAnEditToo) {
  Sandbox box;
  fs::path image = box.put("empty.d88", {});
  fs::path host = box.put("NEW.BIN", Bytes{1});
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "dorvamp: " + image.string() +
                       ": not a D88 image (0 bytes, fewer than the 688 of a disk header); nothing changed\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(d88test::readFile(image), Bytes{});
}

TEST(Small, AnImageOfALongNameIsEdited) {
  Sandbox box;
  std::string name = std::string(246, 'i') + ".d88";
  fs::path image = box.put(name, plainImage());
  fs::path host = box.put("NEW.BIN", Bytes{1});
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(extracted(image)["NEW.BIN"], Bytes{1});
  EXPECT_EQ(std::distance(fs::directory_iterator(box.root()), fs::directory_iterator()), 3);
}

// A temporary image that no process holds is what a killed edit left: the
// next edit names it and removes it. One that a process holds is named and
// left.
TEST(Small, ATemporaryImageLeftBehindIsNamedAndRemovedWhenStale) {
  Sandbox box;
  fs::path image = box.put("image.d88", plainImage());
  fs::path host = box.put("NEW.BIN", Bytes{1});
  fs::path stale = box.put(".image.d88.dorvamp-" + std::to_string(INT_MAX) + "-0", Bytes(5000, 7));
  Outcome o = box.run({"-r", image.string(), host.string()});
  EXPECT_EQ(o.err, "dorvamp: " + image.string() + ": removed " + stale.string() +
                       ", a temporary image left by an edit that was killed\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(fs::exists(stale));

  fs::path live = box.put(".image.d88.dorvamp-" + std::to_string(getpid()) + "-7", Bytes(10, 7));
  int fd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Outcome again = box.run({"--delete", image.string(), "NEW.BIN"});
  close(fd);
  EXPECT_EQ(again.err, "dorvamp: " + image.string() + ": " + live.string() +
                           ", a temporary image of an edit still running, is left as it is\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(fs::exists(live));
}

// A destination that appears after the leftovers beside it were looked for
// and the stale ones removed, just before the rename: the edit is refused,
// and the leftover removed is still named.
TEST(Small, ALeftoverRemovedIsNamedWhenTheDestinationAppearsBeforeTheRename) {
  Sandbox box;
  Bytes bytes = plainImage();
  fs::path image = box.put("image.d88", bytes);
  fs::path host = box.put("NEW.BIN", Bytes{1});
  fs::path out = box.root() / "out.d88";
  fs::path stale = box.put(".out.d88.dorvamp-" + std::to_string(INT_MAX) + "-0", Bytes(5000, 7));
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanBefore = asan != nullptr ? asan : "";
  // The preloaded library comes before the sanitizer's runtime.
  setenv("ASAN_OPTIONS", (asanBefore + (asanBefore.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  setenv("LD_PRELOAD", DORVAMP_APPEARS_AT_RENAME, 1);
  setenv("DORVAMP_TEST_APPEARS", out.c_str(), 1);
  Outcome o = box.run({"-r", "-o", out.string(), image.string(), host.string()});
  unsetenv("DORVAMP_TEST_APPEARS");
  unsetenv("LD_PRELOAD");
  if (asan != nullptr) {
    setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  EXPECT_EQ(o.err, "dorvamp: " + image.string() + ": removed " + stale.string() +
                       ", a temporary image left by an edit that was killed\n"
                       "dorvamp: " + image.string() + ": " + out.string() + ": exists; --force replaces it; nothing "
                       "changed\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(box.tree(), (Tree{{"image.d88", d88test::str(bytes)}, {"NEW.BIN", d88test::str(Bytes{1})}, {"out.d88", ""},
                              {"out", "<dir>"}}));
}

}  // namespace
