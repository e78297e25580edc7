// Everything the command says on standard error. Warnings are one ASCII line
// each; any warning makes the exit status 2.
#pragma once

#include <cstdint>

namespace report {

void usage();
void cannotOpen();

// The context that warnings name: the disk being walked.
void setDisk(int32_t disk);

void shortDirectory(int32_t bytesRead, int32_t entries);
void shortFile(const char* name, int32_t bytesRead, int32_t size);
void reservedName(const char* name);
void wouldOverwriteImage(const char* name);
void cannotWrite(const char* name, int error);
void logNotWritten();

bool anyWarning();

}  // namespace report
