// The volume editor of the library: which sectors it takes as free, how it
// packs names, where its patches go, and the blank disk.
#include <filesystem>
#include <string>

#include <d88reader/image_transaction.h>
#include <d88reader/volume_edit.h>
#include <d88reader/volume_rules.h>
#include <gtest/gtest.h>

#include "d88/chain_reader.h"
#include "case_name.h"
#include "image_builder.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using d88::EditStatus;
using d88::NameProblem;
using d88::SectorUse;
using d88::VolumeEditor;
using d88test::Bytes;
using d88test::Disk;
using d88test::ScratchDir;
using d88test::Volume;

// An image written to a scratch folder and opened, its first disk
// selected, as the editor is made on it.
struct OpenedDisk {
  // Declared before the reader, so destroyed after it: the folder object outlives the reader that
  // has its image open.
  ScratchDir dir;
  d88::ChainReader reader;

  // Stops at the first step that fails. disk() and volume() depend on the selection made here, so
  // tests assert this call before using either.
  bool open(const Bytes& image) { return reader.open(dir.write("image.d88", image).c_str()) && reader.selectDisk(0); }
  const d88::Disk& disk() const { return reader.getSelectedDisk(); }
  d88::Volume volume() { return d88::Volume(reader, disk()); }
};

struct NameCase {
  const char* what;
  std::string name;
  bool shiftJis;
  NameProblem problem;
  // Compared only when the problem is kNone; rows that expect a refusal leave it empty.
  std::string packed;  // 11 bytes when accepted
};

class PackName : public testing::TestWithParam<NameCase> {};

TEST_P(PackName, AcceptsOnlyWhatTheListingShowsBack) {
  const NameCase& c = GetParam();
  d88::PackedName out;
  // No accepted row expects a question mark, so a byte that packName failed to write, such as a
  // missing padding space, makes the comparison fail.
  out.fill('?');
  EXPECT_EQ(d88::packName(c.name, c.shiftJis, out), c.problem);
  if (c.problem == NameProblem::kNone) {
    EXPECT_EQ(std::string(out.begin(), out.end()), c.packed);
  }
}

// Accepted names are upper-cased and padded with spaces to eight bytes plus three, without the
// dot: "game.bas" becomes GAME, four spaces, BAS. The two fields are padded apart, so a one-byte
// extension still starts at byte 8.
INSTANTIATE_TEST_SUITE_P(
    Names, PackName,
    testing::Values(NameCase{"name and extension", "game.bas", false, NameProblem::kNone, "GAME    BAS"},
                    NameCase{"eight and three", "ABCDEFGH.XYZ", false, NameProblem::kNone, "ABCDEFGHXYZ"},
                    NameCase{"no extension", "README", false, NameProblem::kNone, "README     "},
                    NameCase{"empty", "", false, NameProblem::kEmpty, ""},
                    NameCase{"nine bytes", "ABCDEFGHI", false, NameProblem::kNameTooLong, ""},
                    NameCase{"four after the dot", "A.BCDE", false, NameProblem::kExtensionTooLong, ""},
                    NameCase{"a second dot", "A.B.C", false, NameProblem::kBadByte, ""},
                    NameCase{"a colon", "A:B", false, NameProblem::kBadByte, ""},
                    NameCase{"a tab", "A\tB", false, NameProblem::kBadByte, ""},
                    NameCase{"a dot with nothing after it", "AB.", false, NameProblem::kDotWithoutExtension, ""},
                    NameCase{"Shift_JIS without the flag", "\x83\x65", false, NameProblem::kShiftJis, ""},
                    // A trail byte may be a letter or a backslash; it is never upper-cased.
                    NameCase{"a trail byte that is a lowercase letter", "\x83\x61x", true, NameProblem::kNone,
                             "\x83\x61X        "},
                    NameCase{"a trail byte that is a backslash", "\x83\x5C", true, NameProblem::kNone,
                             "\x83\x5C         "},
                    NameCase{"a lead byte cut by the dot", "A\x83.BAS", true, NameProblem::kShiftJis, ""},
                    NameCase{"half-width katakana", "\xB1\xB2.\xB3", true, NameProblem::kNone, "\xB1\xB2      \xB3  "}),
    d88test::CaseName());

// A disk of the layout whose records the case changes; tracks 0-3.
struct SectorCase {
  const char* what;
  // Runs on the disk model before its bytes are made, so a case can remove records or move a
  // track. A plain function pointer is enough because the lambdas capture nothing.
  void (*change)(Disk& disk);
  // Five records to a track, counted from 0: track 2's R 1 is sector 10, its R 5 is sector 14, and
  // track 3's R 1 is sector 15.
  int sector;       // the logical sector looked at
  SectorUse use;
};

class Sectors : public testing::TestWithParam<SectorCase> {};

TEST_P(Sectors, AreFreeOnlyAsWholeSoundRecordsNoWalkPassesThrough) {
  const SectorCase& c = GetParam();
  Volume v;
  // 1024 bytes fill exactly one sector, so the entry claims sector 12 and leaves 11 and 13 alone.
  v.setEntry(0, "A", "", 1024, 12);
  // Four tracks hold sectors 0-19, which makes sector 20 the first that the disk lacks.
  Disk disk = v.disk(4);
  c.change(disk);
  OpenedDisk opened;
  ASSERT_TRUE(opened.open(disk.bytes()));
  VolumeEditor editor(opened.reader, opened.volume());
  // Damage outside the directory must not make the editor refuse the whole disk; it shows only in
  // the use of the sector concerned.
  EXPECT_EQ(editor.fault(), VolumeEditor::Fault::kNone);
  EXPECT_EQ(editor.map().use(c.sector), c.use);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, Sectors,
    testing::Values(
        SectorCase{"a sound record", [](Disk&) {}, 10, SectorUse::kFree},
        SectorCase{"a record claimed", [](Disk&) {}, 12, SectorUse::kFile},
        SectorCase{"beside the directory", [](Disk&) {}, 7, SectorUse::kReserved},
        SectorCase{"the directory", [](Disk&) {}, 6, SectorUse::kDirectory},
        SectorCase{"a track the disk lacks", [](Disk&) {}, 20, SectorUse::kBad},
        SectorCase{"a record missing from its track", [](Disk& d) { d.tracks[2].erase(d.tracks[2].begin()); }, 10,
                   SectorUse::kBad},
        SectorCase{"a record of 512 bytes",
                   [](Disk& d) { d.tracks[2][1].data.resize(512); }, 11, SectorUse::kBad},
        SectorCase{"a record of another size code", [](Disk& d) { d.tracks[3][0].n = 2; }, 15, SectorUse::kBad},
        // Track 3 begins 100 bytes into the data of track 2's R 5, where a
        // header of its R 1 stands: writing R 5 would change what the walk
        // over track 3 reads.
        SectorCase{"a record whose data another track's walk reads as a header",
                   [](Disk& d) {
                     // Laid out as a D88 sector header: C 1, H 1, R 1, N 3, five sectors in the
                     // track, and in the last two bytes the data size 0x0400, low byte first. It
                     // has to look like a sound record, or the walk over track 3 would not take it
                     // for one.
                     const uint8_t header[16] = {1, 1, 1, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
                     std::copy(std::begin(header), std::end(header), d.tracks[2][4].data.begin() + 100);
                     // Must match the place of the copy above. Sector 14's data begins at 688 + 14
                     // * 1040 + 16 = 15264, so track 3 is made to start at 15364.
                     d.trackOffsets[3] = static_cast<int32_t>(d88test::Volume::dataAt(14) + 100);
                   },
                   14, SectorUse::kBad}),
    d88test::CaseName());

TEST(Sectors, StatusAndDeletedMarkMakeARecordBad) {
  Volume v;
  Bytes image = v.disk(4).bytes();
  // The disk header takes 688 bytes, and each record 16 bytes of header plus 1024 of data, so
  // adding 1040 to this offset gives the same field of the next sector.
  size_t header = 688 + 10 * 1040;  // sector 10
  image[header + 8] = 0xB0;          // status: a CRC error
  image[header + 1040 + 7] = 0x10;   // sector 11: deleted data
  OpenedDisk opened;
  ASSERT_TRUE(opened.open(image));
  VolumeEditor editor(opened.reader, opened.volume());
  EXPECT_EQ(editor.map().use(10), SectorUse::kBad);
  EXPECT_EQ(editor.map().use(11), SectorUse::kBad);
  EXPECT_EQ(editor.map().use(12), SectorUse::kFree);
  // Of 20 sectors, the first ten are never free and two are now bad. The eight left, 12-19, lie
  // side by side, so the largest run is the same number.
  EXPECT_EQ(editor.map().freeSectors(), 8);
  EXPECT_EQ(editor.map().largestFreeRun(), 8);
}

// The editor refuses a disk by the rules the reading modes use: the header
// rule of a D88 image and the layout of track 1, where no track 1 at all
// is this volume with its directory lost.
TEST(Faults, FollowTheHeaderRuleAndTheLayoutOfTrackOne) {
  struct Case {
    const char* what;
    void (*change)(Disk&);
    VolumeEditor::Fault fault;
    // Whether checkLayout refuses the disk. It does so only for a track 1 of another format; a
    // missing or incomplete directory passes it and is left to the editor's own fault.
    bool otherLayout;
  };
  const Case cases[] = {
      {"a sound disk", [](Disk&) {}, VolumeEditor::Fault::kNone, false},
      {"track 1 of 512-byte sectors",
       [](Disk& d) {
         // Only the size code changes, and the data keeps its length: the code alone is enough to
         // make this another layout.
         for (d88test::Record& r : d.tracks[1]) r.n = 2;
       },
       VolumeEditor::Fault::kNotThisVolume, true},
      {"no track 1", [](Disk& d) { d.tracks.erase(1); }, VolumeEditor::Fault::kDirectoryDamaged, false},
      {"only R 1 of the directory",
       [](Disk& d) { d.tracks[1].erase(d.tracks[1].begin() + 1); },
       VolumeEditor::Fault::kDirectoryDamaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.setEntry(0, "A", "", 1024, 12);
    Disk disk = v.disk(4);
    c.change(disk);
    OpenedDisk opened;
    ASSERT_TRUE(opened.open(disk.bytes()));
    // The result converts to true when it carries a refusal, so true here means that the layout
    // was not accepted.
    EXPECT_EQ(static_cast<bool>(d88::checkLayout(opened.reader, opened.disk())), c.otherLayout);
    VolumeEditor editor(opened.reader, opened.volume());
    EXPECT_EQ(editor.fault(), c.fault);
  }
  // A header whose first track does not begin where the header ends is no
  // D88 disk, and a disk cut short by the end of the image is one, damaged.
  Volume v;
  Bytes moved = v.disk(4).bytes();
  // Offset 32 is the first entry of the track table, which normally holds 688, the length of the
  // header.
  d88test::put32(moved, 32, 700);
  Bytes cut = v.disk(4).bytes();
  // The cut falls within the data of the last record, sector 19, so the directory and the other
  // records stay whole.
  cut.resize(cut.size() - 100);
  for (auto [bytes, fault] : {std::pair{moved, VolumeEditor::Fault::kNotD88}, std::pair{cut, VolumeEditor::Fault::kNone}}) {
    OpenedDisk opened;
    ASSERT_TRUE(opened.open(bytes));
    VolumeEditor editor(opened.reader, opened.volume());
    EXPECT_EQ(editor.fault(), fault);
  }
}

TEST(Patches, LieInTheRecordsAndComposeInOrder) {
  Volume v;
  OpenedDisk opened;
  ASSERT_TRUE(opened.open(v.disk(6).bytes()));
  VolumeEditor editor(opened.reader, opened.volume());
  d88::PackedName a, b;
  ASSERT_EQ(d88::packName("A", false, a), NameProblem::kNone);
  ASSERT_EQ(d88::packName("B.X", false, b), NameProblem::kNone);
  Bytes bytes = d88test::pattern(2000, 3);
  // With the last argument false, a name already on the disk is refused, as the second put of the
  // same name shows.
  d88::EditResult first = editor.put(a, bytes.data(), 2000, false);
  EXPECT_EQ(first.status, EditStatus::kDone);
  EXPECT_EQ(first.startSector, 10);
  EXPECT_EQ(editor.put(a, bytes.data(), 10, false).status, EditStatus::kExists);
  // One byte over the largest size an entry holds. The buffer has only 2000 bytes, so the refusal
  // must come before the data is read.
  EXPECT_EQ(editor.put(b, bytes.data(), 65536, false).status, EditStatus::kTooLarge);
  EXPECT_EQ(editor.remove(b).status, EditStatus::kNotFound);
  // Sectors 10 and 11 count as taken although nothing has been saved: each edit sees the result of
  // those before it.
  EXPECT_EQ(editor.put(b, bytes.data(), 1, false).startSector, 12);
  EXPECT_EQ(editor.remove(a).status, EditStatus::kDone);
  EXPECT_EQ(editor.map().use(10), SectorUse::kFree);
  // The first sector's 1024 bytes, then the second's 976, each in its record;
  // then the entry; the next file; its entry; the deletion's one byte.
  const std::vector<d88::Patch>& p = editor.patches();
  // Three patches for the first file, two for the second, one for the deletion. The three refused
  // edits add none.
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0].offset, 688 + 10 * 1040 + 16);
  EXPECT_EQ(p[0].bytes, Bytes(bytes.begin(), bytes.begin() + 1024));
  EXPECT_EQ(p[1].offset, 688 + 11 * 1040 + 16);
  // 2000 - 1024 = 976: the patch ends with the file's bytes and does not pad the rest of the
  // sector.
  EXPECT_EQ(p[1].bytes.size(), 976u);
  EXPECT_EQ(p[2].offset, 688 + 5 * 1040 + 16);
  // The name's eleven bytes and a zero, then the size and the start sector, low byte first: 2000
  // is 0x07D0, stored as D0 07, and sector 10 as 10, 0.
  EXPECT_EQ(p[2].bytes, (Bytes{'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0xD0, 0x07, 10, 0}));
  // The deletion overwrites the first byte of an entry that an earlier patch wrote, so applying
  // the patches in another order would bring the file back.
  EXPECT_EQ(p[5].offset, p[2].offset);
  EXPECT_EQ(p[5].bytes, Bytes{0xFF});
}

TEST(Patches, RenameRewritesOnlyTheNameFields) {
  Volume v;
  OpenedDisk opened;
  ASSERT_TRUE(opened.open(v.disk(6).bytes()));
  VolumeEditor editor(opened.reader, opened.volume());
  d88::PackedName a, b, c;
  ASSERT_EQ(d88::packName("A", false, a), NameProblem::kNone);
  ASSERT_EQ(d88::packName("B.X", false, b), NameProblem::kNone);
  ASSERT_EQ(d88::packName("C", false, c), NameProblem::kNone);
  Bytes bytes = d88test::pattern(2000, 3);
  ASSERT_EQ(editor.put(a, bytes.data(), 2000, false).status, EditStatus::kDone);
  ASSERT_EQ(editor.put(b, bytes.data(), 10, false).status, EditStatus::kDone);
  size_t before = editor.patches().size();
  // The source is looked up first: the new name exists as well, yet the answer is that the old one
  // was not found.
  EXPECT_EQ(editor.rename(c, a).status, EditStatus::kNotFound);
  EXPECT_EQ(editor.rename(a, b).status, EditStatus::kExists);
  d88::EditResult renamed = editor.rename(a, c);
  EXPECT_EQ(renamed.status, EditStatus::kDone);
  EXPECT_EQ(renamed.slot, 0);
  EXPECT_EQ(renamed.startSector, 10);
  EXPECT_EQ(renamed.size, 2000);
  EXPECT_EQ(editor.findEntry(a), -1);
  EXPECT_EQ(editor.findEntry(c), 0);
  // Sector 11 is the file's second, so the whole run still belongs to slot 0 after the rename.
  EXPECT_EQ(editor.map().owner(11), 0);
  // The rename's patch: the eleven name bytes of slot 0, nothing else.
  ASSERT_EQ(editor.patches().size(), before + 1);
  const d88::Patch& p = editor.patches().back();
  EXPECT_EQ(p.offset, 688 + 5 * 1040 + 16);
  EXPECT_EQ(p.bytes, Bytes(c.begin(), c.end()));
  // A file's own name is no clash with itself. This edit comes last because p refers into the
  // patch list, which a further edit may grow.
  EXPECT_EQ(editor.rename(c, c).status, EditStatus::kDone);
}

TEST(BlankDisk, HoldsTheLayoutAndReadsAsAnEmptyVolume) {
  for (auto [media, tracks] : {std::pair{0x00, 80}, {0x10, 160}}) {
    Bytes image = d88::makeBlankDisk({"NAME", static_cast<uint8_t>(media), tracks, 0x00});
    // For 80 tracks this is 688 + 400 * 1040 = 416688 bytes: every track is present with all five
    // records.
    ASSERT_EQ(image.size(), 688u + static_cast<size_t>(tracks) * 5 * 1040);
    ScratchDir dir;
    d88::ChainReader reader;
    ASSERT_TRUE(reader.open(dir.write("blank.d88", image).c_str()));
    ASSERT_EQ(reader.getDiskCount(), 1);
    ASSERT_TRUE(reader.selectDisk(0));
    EXPECT_STREQ(reader.getDiskName(), "NAME");
    EXPECT_EQ(reader.getMediaType(), media);
    d88::Volume volume(reader, reader.getSelectedDisk());
    VolumeEditor editor(reader, volume);
    EXPECT_EQ(editor.fault(), VolumeEditor::Fault::kNone);
    // All but the first ten sectors, tracks 0 and 1, are free: 390 of 400, or 790 of 800.
    EXPECT_EQ(editor.map().freeSectors(), tracks * 5 - 10);
    EXPECT_EQ(editor.map().largestFreeRun(), tracks * 5 - 10);
    // Sectors count from 0, so this is the first one past the end of the disk.
    EXPECT_EQ(editor.map().use(tracks * 5), SectorUse::kBad);
    d88::DirEntry entry;
    for (int slot = 0; slot < 128; ++slot) EXPECT_FALSE(volume.getEntry(slot, entry));
  }
}

// A program on the library edits a write-protected disk only when it says
// force: the transaction opens no editor for it, and saves nothing.
TEST(Transaction, OpensAWriteProtectedDiskOnlyWithForce) {
  ScratchDir dir;
  d88test::Volume v;
  v.addFile(0, "OLD", "", 100, 10, 1);
  d88test::Disk disk = v.disk();
  disk.writeProtected = true;
  fs::path path = dir.write("image.d88", disk.bytes());
  Bytes before = d88test::readFile(path);
  {
    // The inner block ends this transaction before the file is compared and opened again.
    d88::ImageTransaction image;
    ASSERT_EQ(image.open(path.string()), 0);
    d88::VolumeRefusal refused = image.openDisk(0);
    EXPECT_EQ(refused.rule, d88::VolumeRefusal::kWriteProtected);
    EXPECT_EQ(image.editor(), nullptr);
    EXPECT_EQ(image.openDisk(1).rule, d88::VolumeRefusal::kNoDisk);
  }
  EXPECT_EQ(d88test::readFile(path), before);
  d88::ImageTransaction image;
  ASSERT_EQ(image.open(path.string()), 0);
  // A refusal converts to true, so false means that the disk was opened.
  ASSERT_FALSE(image.openDisk(0, true));
  d88::PackedName name;
  ASSERT_FALSE(d88::hostName("new", false, name));
  const uint8_t byte = 0x42;
  EXPECT_EQ(image.editor()->put(name, &byte, 1, true).status, EditStatus::kDone);
  // The same index gave kNoDisk above, when no disk was open. With disk 0 open for editing, a
  // different index is refused for that reason instead.
  EXPECT_EQ(image.openDisk(1, true).rule, d88::VolumeRefusal::kOtherDisk);
  EXPECT_EQ(image.save({}).status, d88::SaveResult::kDone);
  // Shows that the edit reached the file, which the put alone does not prove.
  EXPECT_NE(d88test::readFile(path), before);
}

}  // namespace
