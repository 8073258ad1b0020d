// Block headers of -lh4- to -lh7- written piece by piece, for tests that
// put exactly the codes, lengths and distances a case needs (the encoder
// of whole streams: block_encoder.h).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "block_encoder.h"

namespace testsupport {

using Lengths = std::vector<std::uint8_t>;

struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
};

// Canonical codes: within a length in symbol order, each length after all
// shorter ones.
inline Code MakeCode(Lengths lengths, std::size_t count) {
  lengths.resize(count, 0);
  return Code{lengths, CanonicalCodes(lengths)};
}

inline void PutCode(BitWriter& w, const Code& code, std::size_t symbol) {
  ASSERT_NE(code.lengths[symbol], 0) << "symbol " << symbol << " has no code";
  w.PutBits(code.codes[symbol], code.lengths[symbol]);
}

// The literal/length lengths through the length code, zeros as runs.
inline void PutLiteralLengths(BitWriter& w, const Lengths& lengths, const Code& lengthCode) {
  const std::size_t n = SentCount(lengths);
  w.PutBits(static_cast<std::uint32_t>(n), 9);
  for (const LengthSend& send : LiteralLengthSends(lengths, n)) {
    PutCode(w, lengthCode, send.symbol);
    w.PutBits(send.extra, send.extraBits);
  }
}

struct BlockCodes {
  Code length;    // 19 symbols
  Code literal;   // 510 symbols
  Code position;  // PositionCodeCount symbols
  unsigned positionWidth;
};

inline void PutBlockHeader(BitWriter& w, std::uint16_t blockSize, const BlockCodes& codes) {
  w.PutBits(blockSize, 16);
  PutSmallCode(w, codes.length.lengths, 5, 3);
  PutLiteralLengths(w, codes.literal.lengths, codes.length);
  PutSmallCode(w, codes.position.lengths, codes.positionWidth, 0);
}

// A header whose three codes are single values.
inline void PutSingleValueHeader(BitWriter& w, std::uint16_t blockSize, std::uint32_t lengthValue,
                          std::uint32_t literalValue, std::uint32_t positionValue, unsigned positionWidth) {
  w.PutBits(blockSize, 16);
  w.PutBits(0, 5);
  w.PutBits(lengthValue, 5);
  w.PutBits(0, 9);
  w.PutBits(literalValue, 9);
  w.PutBits(0, positionWidth);
  w.PutBits(positionValue, positionWidth);
}

inline void PutDistance(BitWriter& w, const Code& position, std::uint32_t distance) {
  const unsigned c = static_cast<unsigned>(std::bit_width(distance));  // 0 for 0, 1 for 1, 5 for 16..31
  PutCode(w, position, c);
  if (c > 1) w.PutBits(distance - (1u << (c - 1)), c - 1);
}

struct Geometry {
  std::int32_t windowBits;
  std::int32_t methodCode;
  std::int32_t positionCount;
  unsigned positionWidth;
};
inline constexpr Geometry Geometries[] = {{12, 4, 14, 4}, {13, 5, 14, 4}, {15, 6, 16, 5}, {16, 7, 17, 5}};

// Codes that reach every length symbol kind and the trees of all three
// codes: length-code codes of 9 to 16 bits, literal codes of 13 and 14 bits,
// position codes of 9 and 10 bits.
inline BlockCodes RichCodes(const Geometry& g) {
  Lengths length(19, 0);
  const int order[] = {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
  for (int k = 0; k < 17; ++k) length[static_cast<std::size_t>(order[k])] = static_cast<std::uint8_t>(k < 16 ? k + 1 : 16);

  Lengths literal(510, 0);
  const int symbols[] = {0, 2, 5, 11, 31, 132, 300, 301, 302, 303, 304, 305, 306, 307, 509};
  for (int k = 0; k < 15; ++k) literal[static_cast<std::size_t>(symbols[k])] = static_cast<std::uint8_t>(k < 14 ? k + 1 : 14);

  Lengths position(static_cast<std::size_t>(g.positionCount), 0);
  const std::size_t top = static_cast<std::size_t>(g.positionCount - 1);
  const std::size_t porder[] = {0, 1, 5, top, 2, 3, 4, 6, 7, 8, 9};
  for (int k = 0; k < 11; ++k) position[porder[k]] = static_cast<std::uint8_t>(k < 10 ? k + 1 : 10);

  return {MakeCode(length, 19), MakeCode(literal, 510), MakeCode(position, position.size()), g.positionWidth};
}

}  // namespace testsupport
