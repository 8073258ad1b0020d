// Builds bit streams for decoder tests: values go in most significant bit
// first, the way LZH packed data is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct BitWriter {
  std::vector<std::uint8_t> bytes;
  std::size_t bitCount = 0;

  // Appends the low `count` bits of value (0 to 32), highest first.
  void PutBits(std::uint32_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) PutBit(((value >> k) & 1u) != 0);
  }

  // Appends bits written as text, e.g. "1110"; other characters are skipped.
  void PutBitString(std::string_view text) {
    for (char ch : text)
      if (ch == '0' || ch == '1') PutBit(ch == '1');
  }

  void PutBit(bool bit) {
    if (bitCount % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80u >> (bitCount % 8)));
    ++bitCount;
  }

  // The stream so far; a partial last byte is padded with zero bits.
  const std::vector<std::uint8_t>& Bytes() const { return bytes; }
};

// The low `count` bits of value as text, highest first, for PutBitString.
inline std::string BitString(std::uint32_t value, unsigned count) {
  std::string out;
  for (unsigned k = count; k-- > 0;) out += ((value >> k) & 1u) != 0 ? '1' : '0';
  return out;
}

}  // namespace testsupport
