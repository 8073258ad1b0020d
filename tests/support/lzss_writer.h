// -lzs- packed data for tests: a flag bit 1 and the byte of a literal, or a
// flag bit 0, the 11-bit ring position that the decoder copies from at
// window offset position + 17, and the length minus 2 (2 to 17) in 4 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"
#include "block_encoder.h"

namespace testsupport {

inline void PutLzsLiteral(BitWriter& w, std::uint8_t byte) {
  w.PutBits(1, 1);
  w.PutBits(byte, 8);
}

inline void PutLzsMatch(BitWriter& w, std::uint32_t position, std::uint32_t length) {
  w.PutBits(0, 1);
  w.PutBits(position, 11);
  w.PutBits(length - 2, 4);
}

// The packed data of `items` (matches of 2 to 17 bytes, copied from
// `distance` + 1 bytes back in the 2 KiB window).
inline std::vector<std::uint8_t> EncodeLzs(const std::vector<LzItem>& items) {
  BitWriter w;
  std::uint32_t produced = 0;
  for (const LzItem& item : items) {
    if (item.length == 0) {
      PutLzsLiteral(w, item.literal);
      ++produced;
      continue;
    }
    const std::uint32_t from = (produced - item.distance - 1) & 0x7FF;
    PutLzsMatch(w, (from - 17) & 0x7FF, item.length);
    produced += item.length;
  }
  return w.Bytes();
}

}  // namespace testsupport
