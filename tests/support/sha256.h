// SHA-256 (FIPS 180-4) for comparing extracted data with known digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Incremental form: Update any number of times, then FinalHex once.
struct Sha256 {
    std::array<uint32_t, 8> state{0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                  0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    std::array<uint8_t, 64> block{};
    size_t blockUsed = 0;
    uint64_t totalBytes = 0;

    void Update(const uint8_t* data, size_t n);
    // Lower-case hex digest, 64 characters. Leaves the object spent.
    std::string FinalHex();
};

std::string Sha256Hex(const uint8_t* data, size_t n);

}  // namespace testsupport
