// The records of a disk found where they lie, when its table and its
// records disagree: the scan of the bytes no track's walk covers, the
// tracks it finds, the bytes skipped and those in no record.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <d88reader/d88_reader.h>

#include "d88/image_file.h"
#include "d88/recognition.h"

namespace d88 {

// The stretches of the file that the tracks read cover, begin and end.
std::vector<std::pair<int64_t, int64_t>> spansOf(const TableReading& t);

// The stretches past the header, up to the disk's end, that no walk covers.
void findUnread(const TableReading& t, DiskFinding& f);

// Where the disk's records lie when its table and its records disagree:
// the scan over [from, to) outside the tracks read finds the records of
// tracks the table does not lead to, and of tracks past a record that does
// not fit, and names the bytes skipped and those in no record. Returns the
// tracks whole (two records or more, each as long as its code says, of
// tracks of distinct C and H), counted with those the table leads to.
// Keeps no more than room records found, which it counts off room.
int32_t salvage(ImageFile& file, const TableReading& t, DiskFinding& f, int64_t from, int64_t to, int64_t& room);

}  // namespace d88
