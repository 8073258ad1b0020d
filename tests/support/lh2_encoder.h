// An -lh2- encoder for tests. The adaptive coder is symmetric: the encoder
// keeps the same two trees as the decoder (it drives the module's own tree
// procedures), sends each symbol as the path from its tree's root to its
// leaf, and then counts it exactly as the decoder will. Matches come from a
// greedy LZ77 search over the 8 KiB window.
//
// The packed data it writes is checked with independent LZH tools before it
// becomes a fixture; a round trip through the module alone proves nothing
// about the tree rules, since both sides share them.
//
// It uses the module's decoder state while it runs, so it must not run in
// the middle of a decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace testsupport {

// Sends the path from the root `root` of the reference's adaptive trees to
// the leaf of `symbol`, root end first; returns its length in bits.
unsigned PutTreePath(BitWriter& out, std::int32_t symbol, std::int32_t root);

// What the encoder went through, to show which paths of the coder a packed
// stream exercises.
struct Lh2Stats {
  std::uint32_t symbols = 0;           // literal/length symbols sent
  std::uint32_t matches = 0;
  std::uint32_t escapes = 0;           // matches of 32 to 287 bytes
  std::uint32_t literalRebuilds = 0;   // rebuilds of the literal/length tree
  std::uint32_t positionRebuilds = 0;  // rebuilds of the position tree
  std::uint32_t positionCodes = 0;     // leaves of the position tree at the end
  std::uint32_t longestPath = 0;       // longest literal/length code sent, in bits
};

struct Lh2Packed {
  std::vector<std::uint8_t> bytes;
  Lh2Stats stats;
};

Lh2Packed PackLh2(const std::uint8_t* data, std::size_t size);

}  // namespace testsupport
