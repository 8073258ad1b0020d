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
