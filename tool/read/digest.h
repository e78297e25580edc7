// Digests of file bytes, from zlib and Nettle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

using Sha256 = std::array<uint8_t, 32>;

Sha256 sha256(const uint8_t* bytes, size_t size);
uint32_t crc32Of(const uint8_t* bytes, size_t size);

// Lowercase hexadecimal of bytes.
std::string hex(const uint8_t* bytes, size_t size);

}  // namespace tool
