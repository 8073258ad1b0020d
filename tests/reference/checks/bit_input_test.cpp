// The reference decoder's CRC-16/ARC table and its most-significant-bit-first
// bit input over an entry's packed bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "reference.h"

namespace {

// An archive stream holding `bytes`, positioned at its start.
struct SourceFile {
  std::FILE* file;
  explicit SourceFile(const std::vector<std::uint8_t>& bytes) : file(testsupport::TempFileWith(bytes)) {}
  // Closes the stream that StartBits only lends to the decoder, so the object must outlive the
  // last read.
  ~SourceFile() { std::fclose(file); }
  long Position() const { return std::ftell(file); }
};

void StartBits(const SourceFile& source, std::uint32_t packedSize) {
  lzh::reference::BitSource = source.file;
  lzh::reference::PackedLeft = packedSize;
  // Must come last: it fills the 16-bit window at once from the two values set above.
  lzh::reference::InitBitInput();
}

// The reference's byte-at-a-time CRC table (the engine's CRC:
// tests/engine/crc16_test.cpp).
TEST(ReferenceCrc16, TableAndCheckValue) {
  lzh::reference::MakeCrc16Table();
  EXPECT_EQ(lzh::reference::Crc16Table[0], 0x0000);
  EXPECT_EQ(lzh::reference::Crc16Table[1], 0xC0C1);
  EXPECT_EQ(lzh::reference::Crc16Table[255], 0x4040);
  const std::string text = "123456789";
  // The update carries on from this value, so it must be 0 for the standard check value 0xBB3D.
  lzh::reference::RunningCrc = 0;
  EXPECT_EQ(lzh::reference::UpdateCrc16(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        static_cast<std::uint32_t>(text.size())),
            0xBB3D);
}

// One step on the bit input: ReadBits(n) expecting `value`, or SkipBits(n).
struct Step {
  bool read;
  unsigned n;
  // ignored for a skip
  std::uint16_t value;
};

struct BitCase {
  const char* name;
  std::vector<std::uint8_t> file;  // the archive bytes from the entry's data on
  std::uint32_t packedSize;
  std::uint16_t windowAfterInit;
  std::vector<Step> steps;
  std::uint16_t windowAtEnd;
  // Runs ahead of the bits consumed, because the window is kept full: ReadEightFetchesOneByte
  // takes two bytes at the start and one as refill, 3 in all.
  long bytesRead;  // taken from the file in all
};

class BitInputCase : public ::testing::TestWithParam<BitCase> {};

TEST_P(BitInputCase, ReadsTheStream) {
  const BitCase& c = GetParam();
  SourceFile source(c.file);
  StartBits(source, c.packedSize);
  EXPECT_EQ(lzh::reference::BitWindow, c.windowAfterInit);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.read)
      EXPECT_EQ(lzh::reference::ReadBits(s.n), s.value) << "step " << i;
    else
      lzh::reference::SkipBits(s.n);
  }
  EXPECT_EQ(lzh::reference::BitWindow, c.windowAtEnd);
  EXPECT_EQ(source.Position(), c.bytesRead);
}

// The two ends differ: past the packed size the window fills with zero bits, while bytes the file
// lacks within the packed size come in as 0xFF. Skips may exceed the window: 20 bits of 12 34 56
// 78 9A drop five hex digits and leave 0x6789.
const BitCase kBitCases[] = {
    {"ReadZeroConsumesNothing", {0xA5, 0x5A, 0xC3}, 3, 0xA55A, {{true, 0, 0}, {true, 0, 0}}, 0xA55A, 2},
    {"ReadSixteenRefillsWindow", {0xA5, 0x5A, 0xC3, 0x3C}, 4, 0xA55A, {{true, 16, 0xA55A}}, 0xC33C, 4},
    {"ReadEightFetchesOneByte", {0x12, 0x34, 0x56, 0x78}, 4, 0x1234,
     {{true, 8, 0x12}}, 0x3456, 3},
    {"PackedSizeZeroReadsNothing", {0xA5, 0x5A}, 0, 0x0000, {{true, 16, 0}}, 0x0000, 0},
    {"PackedSizeOneThenZeroBits", {0xA5, 0x5A, 0xC3}, 1, 0xA500,
     {{true, 1, 1}, {true, 15, 0x2500}, {true, 16, 0}}, 0x0000, 1},
    {"SkipAboveSixteen", {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 0x1234, {{false, 20, 0}}, 0x6789, 5},
    {"SkipSeventeenThenRead", {0xFF, 0x80, 0x01, 0x02}, 4, 0xFF80, {{false, 17, 0}, {true, 8, 0x02}}, 0x0400, 4},
    {"FileEndsBeforePackedSize", {0x12}, 4, 0x12FF, {{true, 16, 0x12FF}, {true, 16, 0xFFFF}}, 0x0000, 1},
};

// GoogleTest needs these names to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BitInputCase, ::testing::ValuesIn(kBitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads of every width from 1 to 16, mixed with skips, against a plain
// bit-by-bit reading of the same bytes.
TEST(BitInput, MixedWidthsMatchBitByBitReading) {
  std::vector<std::uint8_t> bytes(97);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) {
    // Unsigned wraparound is well defined, so the bytes are the same on every run.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  auto bitAt = [&](std::size_t k) -> unsigned {
    // Bit 0 is the top bit of byte 0; bit 9 is byte 1 shifted right by 6. Past the end it gives 0,
    // as the decoder does once the packed size is used up.
    return k / 8 < bytes.size() ? (bytes[k / 8] >> (7 - k % 8)) & 1u : 0u;
  };
  SourceFile source(bytes);
  StartBits(source, static_cast<std::uint32_t>(bytes.size()));
  std::size_t position = 0;
  // Sixteen rounds take 136 bits. Widths repeat every 16 rounds and skips every 5, so 80 rounds,
  // or 680 of the 776 data bits, skip each width once and read it four times. The extra 40 bits
  // test the zero fill.
  for (unsigned round = 0; position < bytes.size() * 8 + 40; ++round) {
    const unsigned n = round % 16 + 1;
    std::uint32_t expected = 0;
    for (unsigned k = 0; k < n; ++k) expected = (expected << 1) | bitAt(position + k);
    if (round % 5 == 4) {
      lzh::reference::SkipBits(n);
    } else {
      ASSERT_EQ(lzh::reference::ReadBits(n), expected) << "at bit " << position << ", width " << n;
    }
    position += n;
    std::uint32_t window = 0;
    for (unsigned k = 0; k < 16; ++k) window = (window << 1) | bitAt(position + k);
    // Checks skips too, which return nothing to compare; stopping here keeps one slip from failing
    // every later round.
    ASSERT_EQ(lzh::reference::BitWindow, window) << "window at bit " << position;
  }
  EXPECT_EQ(source.Position(), static_cast<long>(bytes.size()));
}

}  // namespace
