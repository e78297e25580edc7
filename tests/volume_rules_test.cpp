// The volume's rules through every front end: one table of names, sizes,
// room, a full directory and write protection, each row run through -r,
// --rename, -c and the mount (on the built binary), which give one verdict:
// the file taken under the same name, or the same refusal in the editor's
// words (the mount's log says it, and its call fails with the rule's error
// number), the image left as it was. A row names the front ends its rule
// concerns: a rename takes no room, a new disk has no file and no
// protection.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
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

enum class DiskKind {
  kRoomy,      // OLD and some 800 free sectors
  kTight,      // OLD and BIG, 25 free sectors in one run
  kFull,       // OLD and 127 other entries: no unused one
  kProtected,  // kRoomy, write-protected
};

enum FrontEnd : unsigned { kAdd = 1, kRename = 2, kCreate = 4, kMounted = 8, kEvery = 15 };

struct RuleCase {
  const char* what;
  std::string name;  // as the host gives it
  size_t size;       // the file's bytes
  DiskKind disk;
  std::vector<std::string> options;  // -u, --force
  unsigned fronts;
  // The editor's words after the image's prefix, without "; nothing
  // changed"; empty when the file is taken.
  std::string refusal;
  int error;          // the mount's error number for it
  std::string shown;  // taken: the name as -l shows it
  // A name refused: the one that the command's edits suggest in its place
  // ("; try host=NAME", "; try NAME" for a rename), empty for none. The
  // mount, whose names come from programs, suggests none.
  std::string tried = {};
};

Bytes imageOf(DiskKind kind) {
  d88test::Volume v;
  v.addFile(0, "OLD", "", 100, 10, 1);
  int tracks = 164;
  if (kind == DiskKind::kTight) {
    v.addFile(1, "BIG", "", 65535, 11, 2);  // sectors 11-74; 75-99 free
    tracks = 20;
  }
  if (kind == DiskKind::kFull) {
    for (int i = 1; i < 128; ++i) v.addFile(i, "F" + std::to_string(i), "", 10, static_cast<uint16_t>(10 + i), 3);
  }
  d88test::Disk disk = v.disk(tracks);
  disk.writeProtected = kind == DiskKind::kProtected;
  return disk.bytes();
}

bool has(const std::vector<std::string>& options, const std::string& option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// Writes the file in one call and closes it: 0 or the first error.
int writeWhole(const fs::path& path, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  Bytes bytes = d88test::pattern(size, 7);
  int error = write(fd, bytes.data(), bytes.size()) < 0 ? errno : 0;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

class Rules : public Mount, public testing::WithParamInterface<RuleCase> {
 protected:
  // The disk's names as -l shows them, one a line.
  std::string listing(const fs::path& image) {
    std::vector<std::string> args = {"-l"};
    if (has(GetParam().options, "-u")) args.push_back("-u");
    args.push_back(image.string());
    return dorvamp(args).out;
  }

  // A front end's verdict: its status, what it said, the image afterwards.
  void expectVerdict(const char* front, const d88test::Outcome& o, const std::string& said, const fs::path& image,
                     const Bytes& before, const std::string& file = "host=") {
    const RuleCase& c = GetParam();
    SCOPED_TRACE(front);
    if (c.refusal.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(said, "");
      EXPECT_NE(listing(image).find(" " + c.shown + " "), std::string::npos) << listing(image);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(said, c.refusal + (c.tried.empty() ? "" : "; try " + file + c.tried) + "; nothing changed\n");
      if (!before.empty()) {
        EXPECT_EQ(d88test::readFile(image), before);
      }
    }
  }
};

TEST_P(Rules, GiveOneVerdictThroughEveryFrontEnd) {
  const RuleCase& c = GetParam();
  Bytes image = imageOf(c.disk);
  put("host", d88test::pattern(c.size, 7));
  std::string prefix = "dorvamp: image.d88: ";
  auto said = [&prefix](const d88test::Outcome& o) {
    return o.err.starts_with(prefix) ? o.err.substr(prefix.size()) : o.err;
  };
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    return dorvamp(args);
  };
  if ((c.fronts & kAdd) != 0) {
    useImage(image);
    d88test::Outcome o = run({"-r", "image.d88", "host=" + c.name});
    expectVerdict("-r", o, said(o), this->image(), image);
  }
  if ((c.fronts & kRename) != 0) {
    useImage(image);
    d88test::Outcome o = run({"--rename", "image.d88", "OLD", c.name});
    expectVerdict("--rename", o, said(o), this->image(), image, "");
  }
  if ((c.fronts & kCreate) != 0) {
    fs::remove(root() / "image.d88");
    d88test::Outcome o = run({"-c", "image.d88", "host=" + c.name});
    expectVerdict("-c", o, said(o), this->image(), {});
    if (!c.refusal.empty()) {
      EXPECT_FALSE(fs::exists(this->image()));
    }
  }
  if ((c.fronts & kMounted) != 0) {
    SCOPED_TRACE("--mount");
    useImage(image);
    ASSERT_TRUE(mount(c.options)) << log();
    EXPECT_EQ(writeWhole(mnt() / c.name, c.size), c.refusal.empty() ? 0 : c.error);
    EXPECT_EQ(unmount(), 0);
    std::string logged = log();
    std::string full = "dorvamp: " + this->image().string() + ": ";
    if (c.disk == DiskKind::kProtected && !has(c.options, "--force")) {
      // Mounted read-only, which it says once mounted.
      EXPECT_EQ(logged, full + "disk 0: mounted read-only: write-protected; --force mounts it for writing\n");
    } else {
      EXPECT_EQ(logged, c.refusal.empty() ? "" : full + c.refusal + "; nothing changed\n");
    }
    if (c.refusal.empty()) {
      EXPECT_NE(listing(this->image()).find(" " + c.shown + " "), std::string::npos) << listing(this->image());
    } else {
      EXPECT_EQ(d88test::readFile(this->image()), image);
    }
  }
}

constexpr const char* kNotAName = "\": not a name the disk can hold: ";

INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    testing::Values(
        RuleCase{"an ASCII name", "ok.txt", 10, DiskKind::kRoomy, {}, kEvery, "", 0, "OK.TXT"},
        RuleCase{"a name too long", "LONGERNAME.TXT", 10, DiskKind::kRoomy, {}, kEvery,
                 std::string("\"LONGERNAME.TXT") + kNotAName + "more than 8 bytes before the dot", ENAMETOOLONG, "",
                 "LONGERNA.TXT"},
        RuleCase{"an extension too long", "README.TEXT", 10, DiskKind::kRoomy, {}, kEvery,
                 std::string("\"README.TEXT") + kNotAName + "more than 3 bytes after the dot", ENAMETOOLONG, "", "README.TEX"},
        RuleCase{"a space in the name", "A B", 10, DiskKind::kRoomy, {}, kEvery,
                 std::string("\"A B") + kNotAName + "a space", EINVAL, "", "A_B"},
        RuleCase{"a dot and no extension", "NAME.", 10, DiskKind::kRoomy, {}, kEvery,
                 std::string("\"NAME.") + kNotAName + "a dot with no extension after it", EINVAL, "", "NAME"},
        // Without -u, bytes that form Shift_JIS characters are the name as stored.
        RuleCase{"Shift_JIS bytes without -u", "\x83" "B.TXT", 10, DiskKind::kRoomy, {}, kEvery, "", 0,
                 "\x83" "B.TXT"},
        RuleCase{"a broken Shift_JIS character without -u", "\x83.TXT", 10, DiskKind::kRoomy, {}, kEvery,
                 "\"\\x83.TXT\": not a name the disk can hold without -u: its bytes are not ASCII; -u reads it as "
                 "UTF-8 and stores it in Shift_JIS",
                 EINVAL, ""},
        RuleCase{"UTF-8 katakana with -u", "\xE3\x82\xA2.TXT", 10, DiskKind::kRoomy, {"-u"}, kEvery, "", 0,
                 "\xE3\x82\xA2.TXT"},
        RuleCase{"UTF-8 with no Shift_JIS form with -u", "\xC3\xA4.TXT", 10, DiskKind::kRoomy, {"-u"}, kEvery,
                 "\"\xC3\xA4.TXT\": not a name the disk can hold: it has no exact form in Shift_JIS", EINVAL, ""},
        RuleCase{"the largest file", "MOST", 65535, DiskKind::kRoomy, {}, kAdd | kCreate | kMounted, "", 0, "MOST"},
        RuleCase{"a byte more than an entry holds", "BIG", 65536, DiskKind::kRoomy, {}, kAdd | kCreate | kMounted,
                 "disk 0: \"BIG\": 65536 bytes, over the 65535 an entry can hold", EFBIG, ""},
        RuleCase{"the room there is", "ROOM", 25 * 1024, DiskKind::kTight, {}, kAdd | kMounted, "", 0, "ROOM"},
        RuleCase{"a sector more than the room", "ROOM", 25 * 1024 + 1, DiskKind::kTight, {}, kAdd | kMounted,
                 "disk 0: \"ROOM\": no room: it needs 26 sectors in a row, the largest free run is 25", ENOSPC, ""},
        RuleCase{"a full directory", "NEW", 10, DiskKind::kFull, {}, kAdd | kMounted,
                 "disk 0: \"NEW\": no unused entry: the directory is full", ENOSPC, ""},
        RuleCase{"a write-protected disk", "NEW", 10, DiskKind::kProtected, {}, kAdd | kRename | kMounted,
                 "disk 0: write-protected; --force edits it all the same", EROFS, ""},
        RuleCase{"a write-protected disk with --force", "NEW", 10, DiskKind::kProtected, {"--force"},
                 kAdd | kRename | kMounted, "", 0, "NEW"}),
    d88test::CaseName());

}  // namespace
