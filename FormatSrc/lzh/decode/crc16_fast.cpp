// CRC-16/ARC eight bytes a step ("slicing by 8"): table k holds the CRC of
// a byte followed by k zero bytes, so the CRC of eight bytes is the XOR of
// eight lookups, one per byte. The same value as the byte-at-a-time
// UpdateCrc16; the tables are fixed data.
#include <bit>
#include <cstring>

#include "decode.h"

namespace lzh {

namespace {

using SliceTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) != 0 ? (r >> 1) ^ 0xA001u : r >> 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr SliceTables Slices = MakeSliceTables();

std::uint64_t LoadLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

std::uint16_t UpdateCrc16Fast(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t crc = RunningCrc;
  for (; count >= 8; count -= 8, bytes += 8) {
    const std::uint64_t v = LoadLe64(bytes) ^ crc;
    crc = static_cast<std::uint32_t>(Slices[7][v & 0xFF] ^ Slices[6][(v >> 8) & 0xFF] ^
                                     Slices[5][(v >> 16) & 0xFF] ^ Slices[4][(v >> 24) & 0xFF] ^
                                     Slices[3][(v >> 32) & 0xFF] ^ Slices[2][(v >> 40) & 0xFF] ^
                                     Slices[1][(v >> 48) & 0xFF] ^ Slices[0][v >> 56]);
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ Slices[0][(crc ^ *bytes) & 0xFF];
  RunningCrc = static_cast<std::uint16_t>(crc);
  return RunningCrc;
}

}  // namespace lzh
