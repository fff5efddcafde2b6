// SHA-256 (FIPS 180-4) of a byte string. It cannot fail and never allocates.
#pragma once

#include <cstdint>

constexpr int QUARN_SHA256_SIZE = 32;

// Writes the 32-byte digest of `length` bytes at `data` into `out`, in the standard byte order.
// Writes nothing when `out` is null, or when `data` is null and `length` is not 0.
void quarn_sha256(const uint8_t* data, uint64_t length, uint8_t* out);

// The digest as 64 lower-case hexadecimal digits and a terminating NUL (65 bytes at `out`),
// under the same conditions.
void quarn_sha256_hex(const uint8_t* data, uint64_t length, char* out);
