// The engine against the reference decoder (tests/reference/), as a host
// sees them: each case is decoded through the module's UnpackEntry and
// through the reference's, every run in the same order, with the shared
// host of the linked-in module recording every callback with its arguments
// (ProcessData with its bytes); the two must agree on those, on the CRC and
// on the bytes written in extraction. A stream that runs out ends both with
// ERR_DATA, each at its own reader's look-ahead, the reference later: then
// the engine's calls before its final ERR_DATA and its bytes are the first
// of the reference's. Also the damage the differential tests apply.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

struct DecodeCase {
  std::string name;
  std::int32_t method;
  std::vector<std::uint8_t> packed;  // the entry's packed bytes as the archive holds them
  std::uint32_t packedSize;          // may differ from packed.size(): short, or past the end of the file
  std::uint32_t originalSize;
  std::vector<std::uint8_t> after;   // bytes in the file after `packed`
  int breakAt = 0;                   // CheckBreak answers yes at this call (1 = the first); 0: never
  bool extracting = false;
};

struct DifferentialTotals {
  std::size_t errors = 0;  // cases whose reference run reported an error
  std::size_t breaks = 0;  // cases stopped by CheckBreak
};

// Decodes the cases in order with the reference and then with the engine,
// and expects each case's outcomes to agree; stops at the first that does
// not.
DifferentialTotals ExpectSameOutcomes(const std::vector<DecodeCase>& cases);

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n);
void FlipBits(std::mt19937& rng, std::vector<std::uint8_t>& b, int flips);
// Up to 64 random bytes at a random place.
void Scribble(std::mt19937& rng, std::vector<std::uint8_t>& b);

// Varies packed size, unpacked size, trailing bytes, stops and mode around a
// stream that decodes to `produced` bytes.
DecodeCase Vary(std::mt19937& rng, std::string name, std::int32_t method, std::vector<std::uint8_t> packed,
                std::uint32_t produced);

}  // namespace testsupport
