// The engine's CRC-16/ARC: the published check value, and updates in pieces
// of any size (a piece of 0 bytes included) giving the CRC of the whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode.h"

namespace {

TEST(Crc16, PublishedCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(lzh::UpdateCrc16(0, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())),
            0xBB3D);
}

TEST(Crc16, SplitUpdatesEqualOneUpdate) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  const std::uint16_t whole = lzh::UpdateCrc16(0, data.data(), 5000);

  std::uint16_t crc = lzh::UpdateCrc16(0, data.data(), 1);
  EXPECT_EQ(lzh::UpdateCrc16(crc, data.data() + 1, 0), crc);  // a count of 0 changes nothing
  crc = lzh::UpdateCrc16(crc, data.data() + 1, 2047);
  crc = lzh::UpdateCrc16(crc, data.data() + 2048, 2952);
  EXPECT_EQ(crc, whole);
  EXPECT_NE(whole, 0);
}

}  // namespace
