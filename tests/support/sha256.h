// SHA-256 for comparing extracted data with known digests, from the
// system's own library: OpenSSL's libcrypto, on Windows the CNG (bcrypt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Lower-case hex digest of `n` bytes, 64 characters.
std::string Sha256Hex(const std::uint8_t* data, std::size_t n);

}  // namespace testsupport
