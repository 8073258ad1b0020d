// The static position code of -lh1- and -lh3- (DecodeDistanceStatic) on
// the 64-bit bit buffer, for the fast loops of fast_adaptive.cpp and
// fast_static.cpp.
#pragma once

#include <cstdint>

#include "packed_input.h"

namespace lzh {

// One entry per value of the next 8 bits, made from PositionTable and
// PositionLengths by MakeStaticPositionFast: the bits of the position code
// in bits 0-7 and the position times 64 from bit 8, or StaticSlow where
// DecodeDistanceStatic walks the tree or would skip more than 8 bits.
constexpr std::uint32_t StaticSlow = 0x80000000u;
inline std::array<std::uint32_t, 256> StaticPositionFast{};

// After PositionTable, PositionLengths and PositionSymbols are set.
void MakeStaticPositionFast();

// DecodeDistanceStatic's steps on the bit buffer, for the StaticSlow
// entries: the same result and the same ERR_DATA.
std::uint32_t TakeStaticDistanceSlow(PackedBits& b);

// The distance minus one, with the lookup made by MakeStaticPositionFast
// for the current tables; needs at least 14 valid bits. (The slow steps
// take a copy of the bit buffer, so that the caller's can stay in
// registers.)
inline std::uint32_t TakeStaticDistance(PackedBits& b, const std::array<std::uint32_t, 256>& lookup) {
  const std::uint32_t e = lookup[b.buffer >> 56];
  if (e < StaticSlow) [[likely]] {
    const unsigned codeBits = e & 0xFFu;
    const auto low = static_cast<std::uint32_t>((b.buffer << codeBits) >> 58);
    Consume(b, codeBits + 6);
    return (e >> 8) + low;
  }
  PackedBits s = b;
  const std::uint32_t distance = TakeStaticDistanceSlow(s);
  b = s;
  return distance;
}

// WalkStaticTree of static_codes.cpp with the bits of `window` (the next 16
// bits after the table's index bits): follows the tree from node c until a
// symbol below symbolCount, and returns it with the rest of its code
// length; ERR_DATA where the plain walk refuses.
std::uint16_t WalkStaticTreeBits(std::uint16_t c, std::uint32_t window, std::int32_t symbolCount,
                                 unsigned tableBits, const std::uint8_t* lengths, unsigned& rest);

}  // namespace lzh
