// The reader fuzz target's input: a block of parameters, then the image.
// make_corpus writes seeds in this layout; the target decodes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace d88fuzz {

struct ReaderParams {
  static constexpr size_t kSize = 41;

  int16_t limit = 1024;              // readSector's limit for every lookup
  int16_t capacity = 256;            // readSectorIds' capacity
  std::array<int16_t, 5> address{};  // track, C, H, R, N of one more lookup
  std::array<int16_t, 5> start{};    // track, C, H, R, N where readSectors starts
  int32_t total = 2048;              // readSectors' total
  int16_t firstSector = 1;
  int16_t lastSector = 5;
  int32_t extraDisk = 0;             // one more selectDisk index
  // The second pass reads the image cut to (cut + 1) / 65536 of its length,
  // with the byte at flipAt / 65536 of that length xor'ed with flipMask.
  uint16_t cut = 0xFFFF;
  uint16_t flipAt = 0;
  uint8_t flipMask = 0;

  // Missing bytes (an input shorter than kSize) read as 0.
  static ReaderParams decode(const uint8_t* data, size_t size) {
    ReaderParams p;
    Cursor in{data, size};
    p.limit = in.i16();
    p.capacity = in.i16();
    for (int16_t& v : p.address) v = in.i16();
    for (int16_t& v : p.start) v = in.i16();
    p.total = in.i32();
    p.firstSector = in.i16();
    p.lastSector = in.i16();
    p.extraDisk = in.i32();
    p.cut = static_cast<uint16_t>(in.i16());
    p.flipAt = static_cast<uint16_t>(in.i16());
    p.flipMask = static_cast<uint8_t>(in.byte());
    return p;
  }

  std::array<uint8_t, kSize> encode() const {
    std::array<uint8_t, kSize> out{};
    size_t at = 0;
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(static_cast<uint16_t>(limit), 2);
    put(static_cast<uint16_t>(capacity), 2);
    for (int16_t v : address) put(static_cast<uint16_t>(v), 2);
    for (int16_t v : start) put(static_cast<uint16_t>(v), 2);
    put(static_cast<uint32_t>(total), 4);
    put(static_cast<uint16_t>(firstSector), 2);
    put(static_cast<uint16_t>(lastSector), 2);
    put(static_cast<uint32_t>(extraDisk), 4);
    put(cut, 2);
    put(flipAt, 2);
    put(flipMask, 1);
    return out;
  }

 private:
  struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t byte() { return at < size ? data[at++] : (++at, 0u); }
    int16_t i16() {
      uint32_t lo = byte();
      return static_cast<int16_t>(lo | byte() << 8);
    }
    int32_t i32() {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= byte() << (8 * i);
      return static_cast<int32_t>(v);
    }
  };
};

}  // namespace d88fuzz
