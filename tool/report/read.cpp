/*
 * Words what the reading modes report: warnings about disks and files, marks for a listing's line,
 * findings of the volume check, and a run's closing summary. The functions keep no state and print
 * nothing; they turn their arguments into text. Messages about one file go through aboutFile, and
 * whole lines built here end in a line feed, while marks and reasons have none because they are
 * set inside another line. For what the recognition found on a disk, findingWarnings picks the
 * messages that apply and their order, findingWarning takes the first of them, and imageEnd covers
 * the bytes after the last disk.
 */
#include "report/read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "names/names.h"
#include "report/wording.h"

namespace report {

// The result is a phrase without a line feed, to be passed on as holds to notThisVolume or
// notThisVolumeMark. With 16 records, more unset and both sizes 256 it gives "16 sectors of 256
// bytes"; if the largest were 512, it would end in "of 256 to 512 bytes".
std::string trackHolds(const d88::LayoutFault& layout) {
  int32_t records = layout.records;
  if (records == 0) return "no sector";
  // When more is set, the count is only a lower bound, so plural is given 2 to force the plural
  // even after "more than 1".
  std::string count = format("%s%d sector%s", layout.more ? "more than " : "", static_cast<int>(records),
                             plural(layout.more ? 2 : records));
  if (layout.smallest == layout.largest) return count + format(" of %lld bytes", static_cast<long long>(layout.smallest));
  return count + format(" of %lld to %lld bytes", static_cast<long long>(layout.smallest),
                        static_cast<long long>(layout.largest));
}

// Wraps the listing's mark in a warning line, so both places keep the same wording.
std::string notThisVolume(int32_t disk, const std::string& holds) {
  return format("disk %d: %s\n", static_cast<int>(disk), notThisVolumeMark(holds).c_str());
}

// Both counts are the caller's, and nothing here checks that they agree. 128 entries in 2048 bytes
// are 16 bytes each, so 1024 bytes read go with 64 entries examined.
std::string shortDirectory(int32_t disk, int32_t bytesRead, int32_t entries) {
  return format(
      "disk %d: directory damaged: only %d of 2048 bytes could be read, so only %d of its 128 entries were "
      "examined\n",
      static_cast<int>(disk), static_cast<int>(bytesRead), static_cast<int>(entries));
}

std::string shortFile(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size) {
  return aboutFile(disk, name,
                   format("only %d of %d bytes could be read; the file holds those and is incomplete",
                          static_cast<int>(bytesRead), static_cast<int>(size)));
}

// Each hole is a pair of first byte and the byte after its last, in the order given.
std::string filledFile(int32_t disk, const std::string& name, const std::vector<std::pair<int32_t, int32_t>>& holes,
                       int32_t size) {
  std::string list;
  for (auto [from, to] : holes) {
    list += list.empty() ? "" : ", ";
    // The end is exclusive in the pair but inclusive in the text, hence the 1 taken off: the hole
    // 1024, 2048 is shown as "1024-2047".
    list += format("%d-%d", static_cast<int>(from), static_cast<int>(to - 1));
  }
  return aboutFile(disk, name,
                   format("bytes %s could not be read; the file holds its %d bytes with zeros there", list.c_str(),
                          static_cast<int>(size)));
}

std::string reservedName(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "this name cannot be given to a file; not written");
}

// There is no name to show, so aboutFile gets an empty one and the size tells the user which entry
// is meant. The verb follows the number: "its 1 byte is not written", "its 20 bytes are not
// written".
std::string blankName(int32_t disk, int32_t size) {
  return aboutFile(disk, "", format("a blank name cannot be given to a file; its %d byte%s not written",
                                    static_cast<int>(size), size == 1 ? " is" : "s are"));
}

std::string wouldOverwriteImage(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "this is the image being read; not overwritten");
}

std::string folderInTheWay(int32_t disk, const std::string& name) {
  return aboutFile(disk, name, "a folder of this name is in the way; kept, and the file not written");
}

std::string cannotCreate(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s", std::strerror(error)));
}

// For a file that did not exist before. The text states that the partial file is gone, so the
// caller has to remove it, and to keep the errno of the failed write from being replaced by that
// clean-up.
std::string cannotWriteNew(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s; the part written was removed", std::strerror(error)));
}

// The counterpart of cannotWriteNew for a name already taken: it promises that the earlier file
// still stands, so it fits only a write that left that file untouched.
std::string cannotReplace(int32_t disk, const std::string& name, int error) {
  return aboutFile(disk, name, format("cannot be written: %s; the earlier file was kept", std::strerror(error)));
}

std::string replacesEarlier(int32_t disk, const std::string& name, int32_t earlierDisk) {
  std::string what = format("replaces the file of that name written from disk %d", static_cast<int>(earlierDisk));
  // The hint is given only for two different disks. Separate folders per disk would not part two
  // files of the same name from one disk.
  if (earlierDisk != disk) what += " (-D keeps each disk's files apart)";
  return aboutFile(disk, name, what);
}

std::string diskFolderFailed(int32_t disk, const std::string& folder, int error) {
  return format("disk %d: the folder %s cannot be made: %s; none of its files is written\n", static_cast<int>(disk),
                tool::quoted(folder, true).c_str(), std::strerror(error));
}

// first and last are both inclusive, so equal values name a single disk: 3 and 3 give "disk 3", 3
// and 5 give "disks 3-5".
std::string noSuchDisks(int32_t first, int32_t last, int32_t count) {
  std::string which = first == last ? format("disk %d", static_cast<int>(first))
                                    : format("disks %d-%d", static_cast<int>(first), static_cast<int>(last));
  return format("%s: not in the image, which holds %d disk%s\n", which.c_str(), static_cast<int>(count),
                plural(count));
}

std::string notFound(const std::string& pattern, bool isFile) {
  return format("%s: not found in the image%s\n", tool::quoted(pattern, true).c_str(),
                isFile ? "; it names a file, but one image is taken per run and the words after it are patterns"
                       : "");
}

// The text names the byte count before the offset, the reverse of the parameters, so the arguments
// to format are swapped on purpose. reason is put in brackets and must therefore carry no line
// feed.
std::string imageGoesOn(int32_t lastDisk, int64_t offset, int64_t bytes, const std::string& reason) {
  return format("the image goes on past disk %d, the last one read: %lld bytes from offset %lld on were not read "
                "(%s)\n",
                static_cast<int>(lastDisk), static_cast<long long>(bytes), static_cast<long long>(offset),
                reason.c_str());
}

std::string tooManyDisks() { return "no more than 64 disks are read"; }

std::string pastTheOffsetRange() { return "no disk that starts 2 GiB or more into the file is read"; }

std::string logNotWritten(bool listing) {
  return listing ? "the listing could not be written to standard output\n"
                 : "the list of extracted files could not be written to standard output\n";
}

// Each mode words the file counts its own way, then the disks are added for all three. The volume
// faults are added for kTested only, and kListed leaves notWritten out. A kTested tally with 2
// disks not read and 3 faults ends in "; 2 disks not read whole; 3 volume faults".
std::string summary(Summed what, const Tally& tally) {
  std::string files;
  // int64_t is long on some platforms and long long on others; the cast makes the argument match
  // %lld on both.
  auto n = [](int64_t v) { return static_cast<long long>(v); };
  switch (what) {
    case Summed::kWritten:
      files = format("%lld file%s written whole, %lld cut short, %lld not written", n(tally.whole),
                     plural(tally.whole), n(tally.cut), n(tally.notWritten));
      break;
    case Summed::kTested:
      files = format("%lld file%s read whole, %lld cut short, %lld that could not be written", n(tally.whole),
                     plural(tally.whole), n(tally.cut), n(tally.notWritten));
      break;
    case Summed::kListed:
      files = format("%lld file%s listed whole, %lld incomplete", n(tally.whole), plural(tally.whole), n(tally.cut));
      break;
  }
  files += format("; %lld disk%s not read whole", n(tally.disksNotRead), plural(tally.disksNotRead));
  if (what == Summed::kTested) files += format("; %lld volume fault%s", n(tally.faults), plural(tally.faults));
  return files + "\n";
}

std::string dataNotWritten(int error) {
  return format("the files' bytes could not be written to standard output: %s\n", std::strerror(error));
}

// The listing's line of a disk whose entries were not all read.

std::string notThisVolumeMark(const std::string& holds) { return "not this volume: track 1 holds " + holds; }

std::string shortDirectoryMark(int32_t bytesRead) {
  return format("directory damaged: only %d of 2048 bytes read", static_cast<int>(bytesRead));
}

// Empty flags give an empty result, not a lone "directory record ", so a caller can test for empty
// to see whether there is anything to add.
std::string directoryFlags(const d88::SectorMap& map) {
  std::string flags = recordFlags(map);
  return flags.empty() ? "" : "directory record " + flags;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new one. kNone, and a value without a case, come out as "bad".
std::string badSector(d88::BadSector why) {
  using B = d88::BadSector;
  switch (why) {
    case B::kNone: break;
    case B::kMissing: return "missing";
    case B::kShort: return "not whole";
    case B::kOtherSize: return "a record longer than 1024 bytes";
    case B::kOutsideDisk: return "a record outside the disk";
    case B::kFlagged: return "a record marked deleted or with a status";
    case B::kHeaderInside: return "bytes a track's walk reads as a header";
  }
  return "bad";
}

}  // namespace report

// The volume check.
namespace report {

namespace {

// Turns a sector index counted from 0 over the whole disk into track and R, at five sectors a
// track with R counted from 1. Sector 12 is track 12 / 5 = 2 and R 12 % 5 + 1 = 3, so "trk 02 sec
// 03".
std::string place(int32_t sector) {
  return format("trk %02x sec %02x", static_cast<unsigned>(sector / 5), static_cast<unsigned>(sector % 5 + 1));
}

// Expects ascending indexes, since only a next index exactly one higher extends a run; it does not
// sort or drop repeats. 10, 11, 12, 14, 15 give "trk 02 sec 01-03, trk 02 sec 05, trk 03 sec 01".
std::string sectorList(const std::vector<int32_t>& sectors) {
  // Runs within a track as "trk 02 sec 01-03".
  std::string out;
  for (size_t i = 0; i < sectors.size();) {
    // j moves to the last sector of the run that starts at i. The run must stop at the track's end
    // because its closing number is an R alone, which would be read as belonging to the first
    // sector's track.
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1 && sectors[j + 1] / 5 == sectors[i] / 5) ++j;
    if (!out.empty()) out += ", ";
    out += place(sectors[i]);
    if (j > i) out += format("-%02x", static_cast<unsigned>(sectors[j] % 5 + 1));
    // Going on after the run's end moves i by at least one, so the loop ends.
    i = j + 1;
  }
  return out;
}

}  // namespace

// tracks is the number of tracks the disk still holds, so the last of them is tracks - 1: with 40
// it prints "past trk 27", in hexadecimal. It must be at least 1. The verb takes its "s" for one
// file, the noun for several.
std::string startsInCut(int32_t disk, int32_t tracks, const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const std::string& name : names) quoted.push_back("\"" + name + "\"");
  return format("disk %d: %zu file%s start%s past trk %02x, in the tracks that the image's end cut off, and "
                "could not be read: %s\n",
                static_cast<int>(disk), names.size(), plural(static_cast<int64_t>(names.size())),
                names.size() == 1 ? "s" : "", static_cast<unsigned>(tracks - 1), joined(quoted).c_str());
}

// Which parts of context and finding must be filled depends on the kind: kShares needs
// context.other and finding.other, kStartsPastDisk needs tracks, and kRunsPastDisk needs tracks
// and size. The switch only words the fault; aboutFile adds the disk and the entry's name at the
// end.
std::string volumeFault(int32_t disk, const std::string& name, const d88::Finding& finding,
                        const FaultContext& context) {
  using K = d88::Finding::Kind;
  const std::vector<int32_t>& sectors = finding.sectors;
  // front() on an empty vector is undefined, so a finding without sectors falls back to 0 here.
  // Only the two kinds about the disk's end use this value.
  int32_t first = sectors.empty() ? 0 : sectors.front();
  std::string what;
  switch (finding.kind) {
    case K::kShares:
      what = format("shares %s with \"%s\" in slot %d", sectorList(sectors).c_str(), context.other.c_str(),
                    static_cast<int>(finding.other));
      break;
    case K::kOnDirectory:
      what = format("claims %s, which hold%s the directory", sectorList(sectors).c_str(),
                    sectors.size() == 1 ? "s" : "");
      break;
    case K::kStartsPastDisk:
      what = format("starts at %s, past the disk, whose last track is %02x", place(first).c_str(),
                    static_cast<unsigned>(context.tracks - 1));
      break;
    case K::kRunsPastDisk:
      // The size is rounded up to whole sectors of 1024 bytes: 3000 bytes need (3000 + 1023) /
      // 1024 = 3. The disk's last sector is tracks * 5 - 1, so 40 tracks end at sector 199, shown
      // as "trk 27 sec 05".
      what = format("its %d bytes need %d sectors from %s, and the disk ends at %s", static_cast<int>(context.size),
                    static_cast<int>((context.size + 1023) / 1024), place(first).c_str(),
                    place(context.tracks * 5 - 1).c_str());
      break;
    case K::kNotWhole:
      what = "claims sectors that the disk does not hold whole: " + sectorList(sectors);
      break;
    case K::kBad: what = "claims bad sectors: " + sectorList(sectors); break;
    case K::kNameAgain:
      what = format("the directory holds this name again in slot %d", static_cast<int>(finding.other));
      break;
    case K::kNameHidden:
    case K::kExtensionHidden:
      what = format("its %s field \"%s\" goes on after a space or zero byte; the name shown leaves that out",
                    finding.kind == K::kNameHidden ? "name" : "extension", tool::quoted(finding.text, false).c_str());
      break;
  }
  return aboutFile(disk, name, what);
}

// What the recognition found on a disk.

std::string trackDamage(int32_t disk, const d88::DiskFinding& found) {
  const std::vector<d88::TrackDamage>& damage = found.damage;
  // A table of random bytes would fill a screen: the first few are named.
  constexpr size_t kNamed = 4;
  std::string list;
  size_t lost = 0, walked = 0;  // entries whose track was found nowhere; of those, the ones still walked
  for (size_t i = 0; i < damage.size(); ++i) {
    const d88::TrackDamage& d = damage[i];
    // The counting comes before the cut-off below, so that the closing clause also takes in
    // entries that are not named.
    lost += d.foundAt == 0;
    walked += d.foundAt == 0 && found.walksEntry(d);
    if (i >= kNamed) {
      // Added once, on reaching the first unnamed entry; later ones are only counted. With 6
      // entries, four are named and "; 2 more entries" follows.
      if (i == kNamed) list += format("; %zu more entries", damage.size() - kNamed);
      continue;
    }
    const char* where = "";
    switch (d.kind) {
      case d88::TrackDamage::kIntoHeader: where = "points into the header"; break;
      case d88::TrackDamage::kPastFile: where = "points past the end of the file"; break;
      case d88::TrackDamage::kNoRecord: where = "points at no sector record"; break;
      case d88::TrackDamage::kInsideTrack: where = "points inside another track"; break;
      case d88::TrackDamage::kPastDisk: where = "points past the end of the disk"; break;
      case d88::TrackDamage::kNoEntry: where = "says the track is absent"; break;
    }
    list += list.empty() ? "" : "; ";
    list += format("track %d's entry, %lu, %s", static_cast<int>(d.track), static_cast<unsigned long>(d.value), where);
    if (d.foundAt != 0) {
      list += format(" (its sectors were found at offset %lld and read from there)", static_cast<long long>(d.foundAt));
    }
  }
  // Where such a track's entry still leads into the disk, its sectors are
  // looked for there and nowhere else.
  const char* them = lost < damage.size() ? "; the others are" : lost == 1 ? "; that track is" : "; those tracks are";
  // Four outcomes: no track lost, so nothing is added; none of the lost ones walked, so they are
  // not read; all walked; or only some. Of 3 entries with one found and two lost and walked, the
  // end is "; the others are read only where their entries lead".
  std::string end = lost == 0     ? ""
                    : walked == 0 ? format("%s not read", them)
                    : walked == lost
                        ? format("%s read only where %s lead%s", them, lost == 1 ? "its entry" : "their entries",
                                 lost == 1 ? "s" : "")
                        : format("%s read only where their entries lead, and not at all where that is past the disk",
                                 them);
  return format("disk %d: its track table is damaged: %s%s\n", static_cast<int>(disk), list.c_str(), end.c_str());
}

// Sums up the unread stretches as one number of bytes instead of listing them, which is why
// findingWarnings leaves unreadBytes out for a rebuilt disk.
std::string rebuiltDisk(int32_t disk, const d88::DiskFinding& found) {
  int64_t unread = 0;
  for (auto [begin, end] : found.unread) unread += end - begin;
  // The pointers from c_str() belong to temporary strings that live until the end of this full
  // statement. Taken out into a pointer variable beforehand, they would dangle.
  return format("disk %d: its header at offset %lld begins no disk (%s); the disk was rebuilt from the sector "
                "records up to offset %lld and read from them%s\n",
                static_cast<int>(disk), static_cast<long long>(found.offset), headerFault(found.fault).c_str(),
                static_cast<long long>(found.end),
                unread == 0 ? ""
                            : format(", but for %lld byte%s in no record", static_cast<long long>(unread), plural(unread))
                                  .c_str());
}

// One disk may have several such stretches; they are joined in a single line, each with its track,
// length and file offset.
std::string skippedBytes(int32_t disk, const std::vector<d88::SkippedBytes>& skipped) {
  std::string list;
  for (const d88::SkippedBytes& s : skipped) {
    list += list.empty() ? "" : ", ";
    list += format("track %d: %lld byte%s from offset %lld on", static_cast<int>(s.track),
                   static_cast<long long>(s.length), plural(s.length), static_cast<long long>(s.offset));
  }
  return format("disk %d: a sector record that does not fit together was skipped up to the next that does (%s)\n",
                static_cast<int>(disk), list.c_str());
}

std::string duplicateRecords(int32_t disk, const std::vector<d88::DuplicateRecord>& duplicates) {
  std::string list;
  for (const d88::DuplicateRecord& d : duplicates) {
    list += list.empty() ? "" : "; ";
    list += format("track %d holds C %u H %u R %u N %u at offsets %lld and %lld", static_cast<int>(d.track), d.id[0],
                   d.id[1], d.id[2], d.id[3], static_cast<long long>(d.first), static_cast<long long>(d.second));
  }
  return format("disk %d: two sector records with one ID: %s; the first of each is read\n", static_cast<int>(disk),
                list.c_str());
}

// Not meant for a disk whose boundary is kAsDeclared, which would fall through to the last
// message. Lost tracks are tested first, because they mean that the image is short, whereas the
// later messages put the fault on the size field.
std::string diskBoundary(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  auto n = [](int64_t v) { return static_cast<long long>(v); };
  if (found.lostTracks()) {
    return format("disk %d: its size field says %llu bytes, but the file holds only %lld from its start: the "
                  "image is cut short, which cuts off %d track%s of its table\n",
                  static_cast<int>(disk), static_cast<unsigned long long>(found.sizeField), n(fileSize - found.offset),
                  static_cast<int>(found.tracksLost), plural(found.tracksLost));
  }
  // Every track of its table in the file: the size field is what is wrong.
  if (found.boundary == d88::DiskFinding::kCutShort) {
    return format("disk %d: its size field says %llu bytes, but its tracks end with the file, %lld bytes from its "
                  "start: the size field is damaged\n",
                  static_cast<int>(disk), static_cast<unsigned long long>(found.sizeField), n(fileSize - found.offset));
  }
  // found.end is an offset in the file, so comparing it with fileSize tells whether bytes remain
  // for another disk. The messages above give lengths from the disk's start instead, hence their
  // subtraction of found.offset.
  return format("disk %d: its size field says %llu bytes, its tracks end at %lld; %s\n", static_cast<int>(disk),
                static_cast<unsigned long long>(found.sizeField), n(found.end),
                found.end < fileSize ? "the next disk is read from there" : "the image ends there");
}

// The pairs are half-open: 100, 356 is "256 bytes from offset 100 on". The list must not be empty,
// or the sentence would have no subject.
std::string unreadBytes(int32_t disk, const std::vector<std::pair<int64_t, int64_t>>& unread) {
  std::string list;
  for (auto [begin, end] : unread) {
    list += list.empty() ? "" : ", ";
    list += format("%lld byte%s from offset %lld on", static_cast<long long>(end - begin), plural(end - begin),
                   static_cast<long long>(begin));
  }
  // The verbs are singular only for a single stretch of a single byte; two stretches of one byte
  // each still take "lie" and "were".
  return format("disk %d: %s lie%s in no track of its table and %s not read\n", static_cast<int>(disk), list.c_str(),
                unread.size() == 1 && unread.front().second - unread.front().first == 1 ? "s" : "",
                unread.size() == 1 && unread.front().second - unread.front().first == 1 ? "was" : "were");
}

std::string noDiskThere(int32_t disk, const d88::DiskFinding& found) {
  return format("disk %d: no disk begins at offset %lld (%s); the %lld bytes up to the next disk, at offset %lld, "
                "were not read\n",
                static_cast<int>(disk), static_cast<long long>(found.offset), headerFault(found.fault).c_str(),
                static_cast<long long>(found.end - found.offset), static_cast<long long>(found.end));
}

// A stretch where no disk was read yields noDiskThere alone. Otherwise a rebuilt disk gets
// rebuiltDisk in place of the boundary and table warnings, and skipped and duplicate records are
// added in both cases. The order matters, since findingWarning shows just the first.
std::vector<std::string> findingWarnings(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  if (!found.read()) return {noDiskThere(disk, found)};
  std::vector<std::string> said;
  if (found.rebuilt) {
    said.push_back(rebuiltDisk(disk, found));
  } else {
    if (found.boundary != d88::DiskFinding::kAsDeclared) said.push_back(diskBoundary(disk, found, fileSize));
    if (!found.damage.empty()) said.push_back(trackDamage(disk, found));
  }
  if (!found.skipped.empty()) said.push_back(skippedBytes(disk, found.skipped));
  if (!found.duplicates.empty()) said.push_back(duplicateRecords(disk, found.duplicates));
  // The bytes of a track whose entry leads astray and whose records were
  // not found are that entry's damage, said once.
  bool allFound = std::all_of(found.damage.begin(), found.damage.end(),
                              [](const d88::TrackDamage& d) { return d.foundAt != 0; });
  if (!found.rebuilt && allFound && !found.unread.empty()) said.push_back(unreadBytes(disk, found.unread));
  return said;
}

// Builds the full list and takes its head, so the order of importance is kept in one place.
std::string findingWarning(int32_t disk, const d88::DiskFinding& found, int64_t fileSize) {
  std::vector<std::string> said = findingWarnings(disk, found, fileSize);
  return said.empty() ? std::string() : said.front();
}

// Gives why the reading stopped, and the bytes left from r.end on: an image of 1000000 bytes with
// r.end at 700000 has 300000 unread. r.disks is a count and disks are numbered from 0, so the last
// one read is r.disks - 1.
std::string imageEnd(const d88::Recognition& r, int64_t imageSize) {
  std::string why;
  switch (r.stop) {
    case d88::Recognition::kFileEnd: return {};
    case d88::Recognition::kBadHeader: why = headerFault(r.fault); break;
    case d88::Recognition::kTooManyDisks: why = tooManyDisks(); break;
    case d88::Recognition::kOffsetRange: why = pastTheOffsetRange(); break;
  }
  return imageGoesOn(r.disks - 1, r.end, imageSize - r.end, why);
}

}  // namespace report

namespace report {

std::string textNotShiftJis(int32_t disk, const std::string& name, int64_t at) {
  return aboutFile(disk, name,
                   format("byte %lld is no Shift_JIS character; the file was written with its line ends converted "
                          "and its bytes as stored",
                          static_cast<long long>(at)));
}

// at indexes bytes directly, so it must lie inside the file as read. The value is shown with at
// least two hexadecimal digits, such as 0x07.
std::string notText(int32_t disk, const std::string& name, int64_t at, const uint8_t* bytes) {
  return aboutFile(disk, name,
                   format("not text (byte %lld is 0x%02X), so -a left its bytes as stored", static_cast<long long>(at),
                          static_cast<unsigned>(bytes[at])));
}

// Checks nothing itself: the caller must know that no file was cut short and no fault was found
// before printing this.
std::string testVerdict(const std::string& image, int64_t whole) {
  return format("%s: clean: %lld file%s read whole, no volume faults\n", tool::quoted(image, true).c_str(),
                static_cast<long long>(whole), plural(whole));
}

}  // namespace report
