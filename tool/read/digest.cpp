/*
 * Thin wrappers that digest a whole buffer in one call, and a routine that spells bytes as text.
 */
#include "read/digest.h"

#include <nettle/sha2.h>
#include <zlib.h>

namespace tool {

Sha256 sha256(const uint8_t* bytes, size_t size) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, size, bytes);
  Sha256 digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

uint32_t crc32Of(const uint8_t* bytes, size_t size) {
  // zlib takes lengths as uInt; a file is at most 65,535 bytes.
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(size)));
}

// The high four bits go first and a leading zero stays, so 0x0a gives "0a" and the text is twice
// size long.
std::string hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace tool
