// tool/report: what the command says and how it prints it. Every message is
// worded here, by concern: report.h the command line, --help and what
// every mode says (the log line, an image that is no D88 image); read.h
// the reading modes' warnings, the listing's and the map's words; edit.h
// the editing modes'; mount.h the mount's. console prints them, the run's
// two streams and the lines written before any run exists; guidance words
// the hints and refusals that say what to do next; charset tells whether
// the locale and the terminal are UTF-8; wording.h is what their files
// share.
//
// Warnings are one line each, of any length, built here and written by
// the Console, on the walk's thread; any warning makes the exit status 2.
// Names in warnings are given as shown (quoted() of the stored or decoded
// name).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <d88reader/volume.h>
#include <d88reader/image_metadata.h>
#include <d88reader/sector_map.h>
#include <d88reader/volume_check.h>
#include <d88reader/volume_edit.h>

namespace report {

// Usage errors and the open failure, each whole lines for standard error
// (tool::printError).
std::string usage();
std::string unknownOption(const char* option);
std::string missingArgument(const char* option);
std::string unexpectedArgument(const char* option);
std::string badArgument(const char* option, const char* value, const char* wanted);
// Names the option of every mode of the mode table but the default and
// those that refine another (--json).
std::string conflictingModes();
std::string cannotOpen(const char* path, int error, bool utf8);
std::string cannotMakeFolder(const std::string& folder, int error);

// --help, made from the option table, and --version, for standard output
// (tool::printOutput); and the line that says standard output could not
// take them, error saying why.
std::string help();
std::string version();
std::string helpNotWritten(int error);
std::string versionNotWritten(int error);

// Every warning of a run begins "dorvamp: IMAGE: ", IMAGE as given. The
// functions below word what follows, with its line feed; the Console puts
// the prefix in front.
std::string warningPrefix(const std::string& image);

// The log line of an entry: a word for what became of it, the name as
// shown (padded), where the file starts and its size. -t says whether the
// file reads whole. The editing modes log what each edit did.
enum class Logged { kWritten, kKept, kTested, kAdded, kReplaced, kDeleted };
std::string logLine(Logged how, const std::string& name, int32_t track, int32_t r, int32_t size, int32_t readable);

// Why the bytes at a disk's offset are no disk of a D88 image.
std::string headerFault(const d88::HeaderFault& fault);
std::string notD88(const d88::HeaderFault& fault);

}  // namespace report
