// The reader with its chain of size fields and its selected disk open to
// the library's tests, fuzz targets and benchmarks: the disks as their size
// fields chain them (getDiskCount, getDisk, checkDisk), and the reads of a
// disk selected first. A program on the library reads the disks as
// recognised (D88Reader::recognise, getFoundDisk). Not installed.
#pragma once

#include <d88reader/d88_reader.h>

namespace d88 {

class ChainReader : public D88Reader {
 public:
  using D88Reader::checkDisk;
  using D88Reader::getDisk;
  using D88Reader::getDiskCount;
  using D88Reader::getDiskName;
  using D88Reader::getLoopingDisk;
  using D88Reader::getMediaType;
  using D88Reader::getSelectedDisk;
  using D88Reader::locateSector;
  using D88Reader::readSector;
  using D88Reader::readSectorIds;
  using D88Reader::readSectors;
  using D88Reader::selectDisk;
  using D88Reader::setSectorRange;
};

}  // namespace d88
