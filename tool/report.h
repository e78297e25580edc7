// Everything the command says besides the log and the listing, worded in
// this one place. Warnings are one line each, built here and written by the
// Console; any warning makes the exit status 2. Names in warnings are given
// as shown (quoted() of the stored or decoded name).
#pragma once

#include <cstdint>
#include <string>

namespace report {

// Usage errors and the open failure: written to standard error at once.
void usage();
void unknownOption(const char* option);
void missingArgument(const char* option);
void unexpectedArgument(const char* option);
void badArgument(const char* option, const char* value, const char* wanted);
void conflictingModes();
void cannotOpen(const char* path, int error, bool utf8);
void cannotMakeFolder(const std::string& folder, int error);

// --help and --version, on standard output, flushed. False, with a word
// on standard error, when standard output could not take them.
bool help();
bool version();

// Warnings: the line to write, with its line feed.
std::string shortDirectory(int32_t disk, int32_t bytesRead, int32_t entries);
std::string shortFile(int32_t disk, const std::string& name, int32_t bytesRead, int32_t size);
std::string reservedName(int32_t disk, const std::string& name);
std::string wouldOverwriteImage(int32_t disk, const std::string& name);
std::string folderInTheWay(int32_t disk, const std::string& name);
std::string cannotCreate(int32_t disk, const std::string& name, int error);
std::string cannotWriteNew(int32_t disk, const std::string& name, int error);
std::string cannotReplace(int32_t disk, const std::string& name, int error);
std::string replacesEarlier(int32_t disk, const std::string& name, int32_t earlierDisk);
std::string diskFolderFailed(int32_t disk, const std::string& folder, int error);
std::string noSuchDisks(int32_t first, int32_t last, int32_t count);
std::string notFound(const std::string& pattern);
std::string imageGoesOn(int32_t lastDisk, int64_t offset, int64_t bytes, bool sixtyFour);
std::string diskTableLoops(int32_t disk);
std::string logNotWritten(bool listing);
std::string dataNotWritten(int error);

}  // namespace report
