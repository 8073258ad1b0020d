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
  lzh::RunningCrc = 0;
  EXPECT_EQ(lzh::UpdateCrc16(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())),
            0xBB3D);
  EXPECT_EQ(lzh::RunningCrc, 0xBB3D);
}

TEST(Crc16, SplitUpdatesEqualOneUpdate) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  lzh::RunningCrc = 0;
  const std::uint16_t whole = lzh::UpdateCrc16(data.data(), 5000);

  lzh::RunningCrc = 0;
  lzh::UpdateCrc16(data.data(), 1);
  lzh::UpdateCrc16(data.data() + 1, 0);  // a count of 0 changes nothing
  lzh::UpdateCrc16(data.data() + 1, 2047);
  lzh::UpdateCrc16(data.data() + 2048, 2952);
  EXPECT_EQ(lzh::RunningCrc, whole);
  EXPECT_NE(whole, 0);
}

}  // namespace
