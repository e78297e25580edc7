// tool/read: the modes that read an image and change nothing in it. The
// walker (walk.h) goes once over the selected disks and entries and hands
// their facts to a Handler; a Reading (here) opens the image, recognises its
// disks, walks them with its mode's handler and sums up. The handlers are
// one file each (modes.h): extract.cpp (extraction and --test), listing.cpp
// (-l), json.cpp (--json), pipe.cpp (-p) and disk_map.cpp (--map);
// disk_line.h is what -l, --json and --map show of a disk, digest.h the
// digests of --json.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/options.h"
#include "read/walk.h"
#include "report/console.h"
#include "names/names.h"
#include "report/read.h"
#include <d88reader/volume.h>

namespace tool {

// Everything one run of a read mode holds: made from the options, used
// once. Nothing of it outlives the run, so a process may run many.
class Reading {
 public:
  // options.mode is a read mode: the edit modes are runEdit's.
  explicit Reading(const Options& options);
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // Opens the image, walks it, and returns the exit status.
  int execute();

  const Options& options() const { return options_; }
  Console& console() { return console_; }
  Decoder& decoder() { return decoder_; }
  d88::D88Reader& reader() { return reader_; }
  // What the run read and wrote, for the line that sums up a run with losses.
  report::Tally& tally() { return tally_; }
  // The disks found and what was salvaged of each, as the walk reads them.
  const d88::Recognition& recognition() const { return recognition_; }
  // Counts a file handed on (written, read or listed): whole, or cut when
  // fewer than size bytes could be read.
  void countHandedOn(int32_t readable, int32_t size) { ++(readable < size ? tally_.cut : tally_.whole); }

  // The name shown in the log line and the listing: decoded with -u,
  // control bytes as '?' on a terminal, padded to 12 columns.
  std::string logName(const EntryFacts& facts);
  // The name in a warning.
  std::string warnName(const EntryFacts& facts) const;

 private:
  // Opens the image; false after the failure was reported.
  bool open();
  // The disks that are read, where each one ends, what was found damaged
  // on each, and what ends them (d88::Recognition).
  void recognise();
  // A file that is not a D88 image: one line says so, and nothing is walked.
  int notD88();
  // The handler of the run's mode; outDir is the output folder of an
  // extraction.
  std::unique_ptr<Handler> handler(int outDir);
  // The closing warnings: disks asked for that are not there, patterns
  // that matched nothing, and what the image holds past its last disk.
  void warnMissingDisks();
  void warnUnmatched(const Walker& walker);
  void warnImageGoesOn();
  // What the recognition found on the selected disks: see report::findingWarning.
  void warnFindings();
  // The exit status, and the line that sums up a run with losses.
  int sumUp();

  Options options_;
  Console console_;
  Decoder decoder_;
  d88::D88Reader reader_;
  d88::Recognition recognition_;  // the disks read, and what ends them
  report::Tally tally_;
};

}  // namespace tool
