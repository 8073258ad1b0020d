// A small encoder of the block format of -lh5- to -lh7- for tests, with its
// variants: -lhx- (a wider position code) and LHARK's -lh7- (289
// literal/length symbols, lengths and offsets in classes with extra bits,
// a 6-bit position count). It writes the matches it is given, with Huffman
// codes made from each block's counts, and expands them the way a decoder
// must, so that tests know what the stream stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct BitWriter;

// The pieces of a block header, for encoders and for tests that write
// headers of their own.
// Canonical codes of lengths up to 16: within a length in symbol order,
// each length after all shorter ones.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths);
// Huffman code lengths for the counts, at most 16 bits; at least two
// symbols get a code (a complete code), so the single-value form is never
// needed. Counts are halved until the code fits.
std::vector<std::uint8_t> HuffmanLengths(std::vector<std::uint64_t> counts);
// How many lengths are sent: trailing zeros are not.
std::size_t SentCount(const std::vector<std::uint8_t>& lengths);
// 0 to 6 in three bits; 7 and up as 111, one 1 bit per further step, a 0 bit.
void PutSchemeLength(BitWriter& w, unsigned length);
// The length code (zeroRunAt 3: a 2-bit run of up to three zeros after the
// third length) or the position code (zeroRunAt 0: none): count in `width`
// bits, then the lengths.
void PutSmallCode(BitWriter& w, const std::vector<std::uint8_t>& lengths, unsigned width, std::size_t zeroRunAt);

// A literal (length 0) or a match: `length` bytes copied from `distance` + 1
// bytes back.
struct LzItem {
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
  std::uint8_t literal = 0;
};

struct BlockScheme {
  bool lhark = false;             // LHARK's classes and 289-symbol code
  std::uint32_t positionCount;    // symbols of the position code
  unsigned positionWidth;         // bits of its count field
  unsigned windowBits;            // the window, filled with spaces at the start
  std::size_t itemsPerBlock = 30000;
  bool lharkLongest288 = false;   // LHARK: send length 514 as symbol 288 (else 287 and its extra bits)
};

constexpr BlockScheme Lh7Scheme{false, 17, 5, 16};
constexpr BlockScheme LhxScheme{false, 20, 5, 19};
constexpr BlockScheme LharkScheme{true, 32, 6, 16};

// The packed data of `items`.
std::vector<std::uint8_t> EncodeBlocks(const std::vector<LzItem>& items, const BlockScheme& scheme);

// The bytes `items` stand for in a window of 2^windowBits bytes.
std::vector<std::uint8_t> ExpandItems(const std::vector<LzItem>& items, unsigned windowBits);

}  // namespace testsupport
