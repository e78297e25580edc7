// One walk over the selected disks of an image and the selected entries of
// each disk's directory, handing every entry with the bytes read for it to
// what the mode does with it: extract, test, list, JSON or pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "report/console.h"
#include "report/names.h"
#include "cli/options.h"
#include "report/report.h"
#include <d88reader/volume.h>

namespace tool {

struct DiskFacts {
  int32_t index = 0;
  std::string name;     // as stored, up to 16 bytes
  int32_t mediaType = 0;
  bool writeProtected = false;
  int32_t directoryBytes = 0;  // of 2048
  int32_t entryCount = 0;      // entries read whole
  // False when track 1 holds records but not this volume's 1024-byte
  // sectors R 1 and 2 (another layout); holds then says what it holds, and
  // no entry is read.
  bool thisVolume = true;
  std::string holds;
  const d88::Volume* volume = nullptr;  // the disk's volume, for the modes that map its sectors; until the next disk
};

struct EntryFacts {
  int32_t disk = 0;
  const d88::DirEntry* entry = nullptr;
  std::string stored;   // the 8.3 name as stored
  std::string decoded;  // decoded to UTF-8, with -u or for --json; empty otherwise
  size_t decodedColumns = 0;
  const uint8_t* bytes = nullptr;
  int32_t readable = 0;  // bytes read, 0..fileSize
};

// What a mode does with the walk. Disks and entries come in order.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void beginDisk(const DiskFacts&) {}
  virtual void entry(const EntryFacts& facts) = 0;
  // After the last disk, before the run's own closing warnings.
  virtual void finish() {}
};

// Everything one run of the command holds: made from the options, used
// once. Nothing of it outlives the run, so a process may run many.
class Run {
 public:
  explicit Run(const Options& options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Opens the image, walks it, and returns the exit status.
  int execute();

  const Options& options() const { return options_; }
  Console& console() { return console_; }
  Decoder& decoder() { return decoder_; }
  d88::D88Reader& reader() { return reader_; }
  // What the run read and wrote, for the line that sums up a run with losses.
  report::Tally& tally() { return tally_; }

  // The name shown in the log line and the listing: decoded with -u,
  // control bytes as '?' on a terminal, padded to 12 columns.
  std::string logName(const EntryFacts& facts);
  // The name in a warning.
  std::string warnName(const EntryFacts& facts) const;

 private:
  bool diskSelected(int32_t disk) const;
  // Whether a pattern matches the entry; counts the hits of each pattern.
  bool entrySelected(const EntryFacts& facts);
  // The disks that are read: those before the first whose header fails
  // the rule of a D88 image, and what ends them.
  void recognise();
  bool thisVolume(DiskFacts& facts, const d88::LayoutFault& layout);
  void walk(Handler& handler);
  void warnMissing();

  Options options_;
  Console console_;
  Decoder decoder_;
  d88::D88Reader reader_;
  std::unique_ptr<uint8_t[]> fileBuffer_;
  std::unique_ptr<int64_t[]> patternHits_;
  d88::Recognition recognition_;  // the disks read, and what ends them
  report::Tally tally_;
};

// The handlers of the modes.
std::unique_ptr<Handler> makeExtract(Run& run, bool test, int outDir);
std::unique_ptr<Handler> makeListing(Run& run);
std::unique_ptr<Handler> makeJson(Run& run);
std::unique_ptr<Handler> makePipe(Run& run);
std::unique_ptr<Handler> makeMap(Run& run);

// The JSON document of a file that is not a D88 image: why, and no disk.
std::string notD88Document(const std::string& image, const std::string& reason);

}  // namespace tool
