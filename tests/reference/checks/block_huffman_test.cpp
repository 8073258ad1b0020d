// The reference decoder's -lh4- to -lh7- blocks on hand-built bit streams:
// the length schemes of the block header, the three codes, distances, block
// sizes, and what it refuses (the engine's: tests/engine/block_huffman_test.cpp
// and the differential tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "block_encoder.h"
#include "block_writer.h"
#include "test_host.h"
#include "decode/decode.h"
#include "reference.h"
#include "host_calls.h"
#include "module_state.h"

namespace {

using testsupport::BitWriter;
using testsupport::PutSmallCode;
using testsupport::SentCount;
using testsupport::BlockCodes;
using testsupport::Code;
using testsupport::Geometries;
using testsupport::Geometry;
using testsupport::Lengths;
using testsupport::MakeCode;
using testsupport::PutBlockHeader;
using testsupport::PutCode;
using testsupport::PutDistance;
using testsupport::PutSingleValueHeader;
using testsupport::RichCodes;

constexpr std::uint8_t Marker = 0xA5;  // written after a stream part to check how far it was read

// ---------------------------------------------------------------------------
// Feeding the bit input

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
std::unique_ptr<std::FILE, FileCloser> Source;

using testsupport::TempFileWith;

// Points the bit input at the bytes, for calling the decoder's parts directly.
void Feed(const std::vector<std::uint8_t>& bytes, std::int32_t windowBits = 13) {
  Source.reset(TempFileWith(bytes));
  ASSERT_NE(Source, nullptr);
  lzh::reference::BitSource = Source.get();
  lzh::reference::PackedLeft = static_cast<std::uint32_t>(bytes.size());
  lzh::reference::WindowBits = windowBits;
  lzh::reference::StartDecoderBlock();
}

bool Refused(void (*read)()) {
  try {
    read();
    return false;
  } catch (lzh::ERR_TYPES e) {
    EXPECT_EQ(e, lzh::ERR_DATA);
    return true;
  }
}

struct Event {
  std::uint16_t symbol;
  std::uint32_t distance;  // minus one; only for symbols of 256 and above
};

// ---------------------------------------------------------------------------

TEST(BlockDecoder, WindowSizeChoosesThePositionCode) {
  for (const Geometry& g : Geometries) {
    SCOPED_TRACE("window bits " + std::to_string(g.windowBits));
    Feed({0x12, 0x34, 0x56}, g.windowBits);
    EXPECT_EQ(lzh::reference::PositionCodeCount, g.positionCount);
    EXPECT_EQ(lzh::reference::PositionCountBits, static_cast<std::int32_t>(g.positionWidth));
    EXPECT_EQ(lzh::reference::BlockLeft, 0);
    EXPECT_EQ(lzh::reference::BitWindow, 0x1234);
  }
}

// Reading the length code and the position code: the 3-bit scheme, the
// zero-run field, single values, and exactly how many bits each takes.
TEST(BlockDecoder, ReadsLengthAndPositionCodes) {
  struct Case {
    const char* what;
    std::int32_t count, width, zeroRunAt;
    const char* bits;
    Lengths expected;  // leading PositionLengths; the rest up to count must be 0
    bool refused;
  };
  const Case cases[] = {
      {"3-bit scheme: 110, 1110, 11110, 1111110 and the others", 19, 5, 3,
       "01011 110 1110 11110 00 1111110 1111110 001 010 011 100 101 111110",
       {6, 7, 8, 10, 10, 1, 2, 3, 4, 5, 9}, false},
      {"zero-run field 2 after the third length", 19, 5, 3, "00110 001 010 011 10 011", {1, 2, 3, 0, 0, 3}, false},
      {"no zero-run field in the position code", 14, 4, -1, "0011 001 010 010", {1, 2, 2}, false},
      {"lengths beyond the count: read (20 takes 17 bits, any terminator) and unused", 14, 4, -1,
       "1111 001 010 011 100 101 110 1110 11110 111110 1111110 11111110 111111110 1111111110 1111111110"
       " 11111111111111111",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 20}, false},
      {"a length of 17 within the count", 19, 5, 3, "00010 11111111111110 001", {}, true},
      {"incomplete", 19, 5, 3, "00010 001 010", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.PutBitString(c.bits);
    w.PutBits(Marker, 8);
    Feed(w.Bytes());
    lzh::reference::PositionLengths.fill(99);
    static const Case* current;
    current = &c;
    const bool refused = Refused([] { lzh::reference::ReadPositionLengths(current->count, current->width, current->zeroRunAt); });
    ASSERT_EQ(refused, c.refused);
    if (refused) continue;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.count) || i < c.expected.size(); ++i)
      EXPECT_EQ(lzh::reference::PositionLengths[i], i < c.expected.size() ? c.expected[i] : 0) << "length " << i;
    EXPECT_EQ(lzh::reference::ReadBits(8), Marker);
  }
}

// The literal/length lengths: zero runs that end the list early, a count of
// 511, and a length code that is a single value.
TEST(BlockDecoder, ReadsLiteralLengths) {
  // Length code: symbol 0 (one zero) '00', symbol 2 (long run) '01',
  // symbol 3 (length 1) '10', symbol 7 (length 5) '11'.
  const Lengths small = {2, 0, 2, 2, 0, 0, 0, 2};
  struct Case {
    const char* what;
    bool singleLengthCode;
    const char* bits;  // after the length code
  };
  const Case cases[] = {
      {"a run of 489 + 20 zeros passing the end is cut at 510", false, "000000011 10 10 01 111101001"},
      {"count 511: the 511th length is read and dropped", false, "111111111 10 10 01 111100111 00 11"},
      {"a single-valued length code: lengths cost no bits", true, "000000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    if (c.singleLengthCode) {
      w.PutBits(0, 5);
      w.PutBits(3, 5);  // every length symbol is 3: length 1
    } else {
      PutSmallCode(w, small, 5, 3);
    }
    w.PutBitString(c.bits);
    w.PutBits(Marker, 8);
    Feed(w.Bytes());
    lzh::reference::SymbolLengths.fill(99);
    ASSERT_FALSE(Refused([] {
      lzh::reference::ReadPositionLengths(19, 5, 3);
      lzh::reference::ReadSymbolLengths();
    }));
    Lengths expected(510, 0);
    expected[0] = expected[1] = 1;
    EXPECT_EQ(Lengths(lzh::reference::SymbolLengths.begin(), lzh::reference::SymbolLengths.end()), expected);
    EXPECT_EQ(lzh::reference::ReadBits(8), Marker);
    EXPECT_EQ(lzh::reference::SymbolTable[0], 0);
    EXPECT_EQ(lzh::reference::SymbolTable[4095], 1);
  }
}

// Whole blocks for every window size: literals and matches through the table
// and the trees, position symbols 0, 1, 5 and the largest one, a block that
// ends with a match (its distance still belongs to it), then a block of
// single values whose symbols take no bits.
TEST(BlockDecoder, DecodesBlocksForEveryWindowSize) {
  for (const Geometry& g : Geometries) {
    SCOPED_TRACE("window bits " + std::to_string(g.windowBits));
    const BlockCodes codes = RichCodes(g);
    const std::uint32_t top = static_cast<std::uint32_t>(g.positionCount - 1);
    const std::vector<Event> events = {
        {0, 0},   {2, 0},   {509, 0},   {5, 0},   {300, 1},   {11, 0},    {301, 16},  {31, 0},
        {302, 31}, {132, 0}, {303, 200}, {304, 300}, {305, 511}, {306, 1u << (top - 1)},
        {307, (1u << top) - 1}, {0, 0}, {509, 1}};
    BitWriter w;
    PutBlockHeader(w, static_cast<std::uint16_t>(events.size()), codes);
    for (const Event& e : events) {
      PutCode(w, codes.literal, e.symbol);
      if (e.symbol >= 256) PutDistance(w, codes.position, e.distance);
    }
    PutSingleValueHeader(w, 3, 0, 65, 0, g.positionWidth);
    w.PutBits(Marker, 8);
    Feed(w.Bytes(), g.windowBits);

    for (std::size_t k = 0; k < events.size(); ++k) {
      SCOPED_TRACE("symbol " + std::to_string(k));
      ASSERT_EQ(lzh::reference::DecodeSymbolBlock(), events[k].symbol);
      if (k == 0) {
        EXPECT_EQ(Lengths(lzh::reference::SymbolLengths.begin(), lzh::reference::SymbolLengths.end()), codes.literal.lengths);
      }
      if (events[k].symbol >= 256) {
        ASSERT_EQ(lzh::reference::DecodeDistanceBlock(), events[k].distance);
      }
    }
    EXPECT_EQ(lzh::reference::BlockLeft, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(lzh::reference::DecodeSymbolBlock(), 65);
    EXPECT_EQ(lzh::reference::ReadBits(8), Marker);
  }
}

// A single-valued position code: each distance costs only its extra bits.
TEST(BlockDecoder, SingleValuedPositionCodeReadsOnlyExtraBits) {
  BitWriter w;
  PutSingleValueHeader(w, 3, 0, 300, 5, 4);
  w.PutBitString("0000 1111 0101");
  w.PutBits(Marker, 8);
  Feed(w.Bytes());
  for (std::uint32_t extra : {0u, 15u, 5u}) {
    EXPECT_EQ(lzh::reference::DecodeSymbolBlock(), 300);
    EXPECT_EQ(lzh::reference::DecodeDistanceBlock(), 16 + extra);
  }
  EXPECT_EQ(lzh::reference::ReadBits(8), Marker);
}

}  // namespace
