// Reads and writes that go on until the whole count has moved: a call cut
// short by a signal (EINTR) or by the kernel is made again for the rest.
// Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace d88 {

// How far a read in full got: the bytes read, and 0 or the error that
// stopped it short of the count (the end of the file stops it with 0).
struct ReadResult {
  size_t done = 0;
  int error = 0;
};

// read(2) from fd's position, or pread(2) at the offset, until size bytes
// are in buffer, the file ends or a read fails.
ReadResult readFull(int fd, uint8_t* buffer, size_t size);
ReadResult readFullAt(int fd, uint8_t* buffer, size_t size, off_t at);

// write(2) at fd's position, or pwrite(2) at the offset, until every byte
// is written. 0, or the error that stopped it (EIO for a write of nothing).
int writeFull(int fd, const uint8_t* bytes, size_t size);
int writeFullAt(int fd, const uint8_t* bytes, size_t size, off_t at);

}  // namespace d88
