// The reference decoder: the fixed position codes of -lh1- and -lh3-, the -lh3- blocks (sent codes
// with long codes through the trees, both single-value forms, a block size
// of 0, a header at the start of every entry), and the streams the decoder
// refuses (the engine on the same: tests/engine/static_codes_test.cpp and
// the differential tests).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "reference.h"

namespace {

constexpr std::uint16_t Marker = 0xB38F;  // written after the bits under test

std::FILE* Load(const std::string& bits, bool marker = true) {
  static std::FILE* file = nullptr;
  if (file != nullptr) std::fclose(file);
  testsupport::BitWriter w;
  w.PutBitString(bits);
  if (marker) w.PutBits(Marker, 16);
  file = testsupport::TempFileWith(w.Bytes());
  lzh::reference::BitSource = file;
  lzh::reference::PackedLeft = static_cast<std::uint32_t>(w.Bytes().size());
  return file;
}

void StartLh1(const std::string& bits) {
  Load(bits);
  lzh::reference::StartDecoderLh1();
}

void StartLh3(const std::string& bits) {
  Load(bits);
  lzh::reference::StartDecoderLh3();
}

std::string Bits(std::uint32_t value, unsigned count) {
  std::string out;
  for (unsigned k = count; k-- > 0;) out += ((value >> k) & 1u) != 0 ? '1' : '0';
  return out;
}

// -lh3- block parts.
std::string SingleLiteral(std::uint32_t v) { return "10000 10000 10000 " + Bits(v, 9); }
std::string SinglePosition(std::uint32_t v) { return "1 0001 0001 0001 " + Bits(v, 7); }
const std::string FixedPositions = "0";

std::string LiteralLengths(const std::vector<std::uint8_t>& lengths) {
  std::string out;
  for (std::uint8_t length : lengths) {
    out += length == 0 ? '0' : '1';
    if (length != 0) out += Bits(length - 1u, 4);
  }
  return out;
}

std::string PositionLengths(const std::vector<std::uint8_t>& lengths) {
  std::string out = "1";
  for (std::uint8_t length : lengths) out += Bits(length, 4);
  return out;
}

// The canonical code of symbol s: within a length in symbol order, every
// length after all shorter ones.
std::string CanonicalCode(const std::vector<std::uint8_t>& lengths, std::size_t s) {
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= 16; ++length, code <<= 1) {
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      if (lengths[k] != length) continue;
      if (k == s) return Bits(code, length);
      ++code;
    }
  }
  return "?";
}

TEST(StaticCodes, FixedPositionLengthsFollowTheirRows) {
  struct Range {
    std::int32_t first, last;
    std::uint8_t length;
  };
  const std::vector<Range> lh1{{0, 0, 3}, {1, 3, 4}, {4, 11, 5}, {12, 23, 6}, {24, 47, 7}, {48, 63, 8}};
  const std::vector<Range> lh3{{0, 0, 2}, {1, 2, 4}, {3, 5, 5}, {6, 12, 6}, {13, 30, 7}, {31, 77, 8}, {78, 127, 9}};
  for (std::int32_t row : {0, 1}) {
    SCOPED_TRACE(row);
    lzh::reference::PositionSymbols = row == 0 ? 64 : 128;
    lzh::reference::FixedPositionLengths(row);
    for (const Range& r : row == 0 ? lh1 : lh3)
      for (std::int32_t i = r.first; i <= r.last; ++i) EXPECT_EQ(lzh::reference::PositionLengths[static_cast<std::size_t>(i)], r.length) << i;
  }
}

struct PositionCase {
  int method;
  const char* code;
  std::uint16_t position;
};

// Each code is followed by 6 raw bits; the distance minus one is position *
// 64 plus them.
TEST(StaticCodes, FixedPositionCodesDecodeToTheirPositions) {
  const PositionCase cases[] = {
      {1, "000", 0},  {1, "0010", 1},     {1, "0100", 3},      {1, "11111111", 63},
      {3, "00", 0},   {3, "0100", 1},     {3, "11100110", 77}, {3, "111001110", 78},  // 9 bits: the tree
      {3, "111111111", 127},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(std::string("-lh") + std::to_string(c.method) + "- " + c.code);
    for (const char* raw : {"000000", "100101"}) {
      if (c.method == 1) {
        StartLh1(std::string(c.code) + raw);
      } else {
        // One match symbol (a single-value literal/length code), fixed positions.
        StartLh3(Bits(1, 16) + SingleLiteral(256) + FixedPositions + c.code + raw);
        ASSERT_EQ(lzh::reference::DecodeSymbolLh3(), 256);
      }
      EXPECT_EQ(lzh::reference::DecodeDistanceStatic(), c.position * 64 + std::stoi(raw, nullptr, 2));
      EXPECT_EQ(lzh::reference::ReadBits(16), Marker) << "bits consumed";
    }
  }
}

// Literal/length lengths 1 to 15 for symbols 0 to 14 and 16 for 256 and 285;
// position lengths 1 to 14 for positions 0 to 13 and 15 for 126 and 127.
// Codes above 12 (literal/length) and 8 bits (position) go through the trees.
TEST(StaticCodes, SentCodesDecodeLongCodesThroughTheTrees) {
  std::vector<std::uint8_t> literal(286, 0);
  for (std::size_t s = 0; s <= 14; ++s) literal[s] = static_cast<std::uint8_t>(s + 1);
  literal[256] = 16;
  literal[285] = 16;
  std::vector<std::uint8_t> position(128, 0);
  for (std::size_t p = 0; p <= 13; ++p) position[p] = static_cast<std::uint8_t>(p + 1);
  position[126] = 15;
  position[127] = 15;

  const std::string bits = Bits(5, 16) + LiteralLengths(literal) + PositionLengths(position) +
                           CanonicalCode(literal, 14) + CanonicalCode(literal, 0) +
                           CanonicalCode(literal, 256) + CanonicalCode(position, 127) + "101010" +
                           CanonicalCode(literal, 285) + "00000011" + CanonicalCode(position, 9) + "000001" +
                           CanonicalCode(literal, 12);
  StartLh3(bits);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 14);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 0);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 256);
  EXPECT_EQ(lzh::reference::DecodeDistanceStatic(), 127 * 64 + 42);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 285 + 3);  // the 8 bits come before the position
  EXPECT_EQ(lzh::reference::DecodeDistanceStatic(), 9 * 64 + 1);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 12);
  EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
}

// Block 1: two symbols, both single-value codes (literal/length 285 with its
// 8 bits, position 100 with its 6 raw bits). Block 2: size 0, single value
// 'A', 65536 symbols that take no bits. Block 3: one symbol 'B'.
TEST(StaticCodes, SingleValueCodesAndABlockSizeOfZero) {
  StartLh3(Bits(2, 16) + SingleLiteral(285) + SinglePosition(100) + "00000101" + "100001" + "11111111" + "000000" +
           Bits(0, 16) + SingleLiteral('A') + FixedPositions + Bits(1, 16) + SingleLiteral('B') + FixedPositions);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 290);
  EXPECT_EQ(lzh::reference::DecodeDistanceStatic(), 100 * 64 + 33);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 540);
  EXPECT_EQ(lzh::reference::DecodeDistanceStatic(), 100 * 64);
  std::uint32_t as = 0;
  for (std::uint32_t k = 0; k < 65536; ++k) as += lzh::reference::DecodeSymbolLh3() == 'A' ? 1 : 0;
  EXPECT_EQ(as, 65536u);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 'B');
  EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
}

TEST(StaticCodes, EveryLh3EntryBeginsWithABlockHeader) {
  StartLh3(Bits(5, 16) + SingleLiteral('A') + FixedPositions);
  ASSERT_EQ(lzh::reference::DecodeSymbolLh3(), 'A');
  ASSERT_EQ(lzh::reference::Lh3BlockLeft, 4);  // the previous entry stops inside its block
  StartLh3(Bits(1, 16) + SingleLiteral('Z') + FixedPositions);
  EXPECT_EQ(lzh::reference::DecodeSymbolLh3(), 'Z');
  EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
}

std::vector<std::uint8_t> OneLength(std::size_t count, std::size_t symbol) {
  std::vector<std::uint8_t> lengths(count, 0);
  lengths[symbol] = 1;
  return lengths;
}

// Decodes up to three symbols, with a distance after each match symbol.
void DecodeThree() {
  for (int k = 0; k < 3; ++k)
    if (lzh::reference::DecodeSymbolLh3() >= 256) lzh::reference::DecodeDistanceStatic();
}

TEST(StaticCodes, Lh3StreamsThatCannotBeDecodedAreRefused) {
  const std::string noPositions = "1" + std::string(128 * 4, '0');
  struct Case {
    const char* what;
    std::string bits;
  };
  const Case cases[] = {
      {"literal/length single value 286", Bits(3, 16) + "10000 10000 10000" + Bits(286, 9) + FixedPositions},
      {"literal/length single value 511", Bits(3, 16) + "10000 10000 10000" + Bits(511, 9) + FixedPositions},
      {"no literal/length lengths", Bits(3, 16) + std::string(286, '0') + FixedPositions},
      {"incomplete literal/length code", Bits(3, 16) + LiteralLengths(OneLength(286, 'A')) + FixedPositions},
      {"incomplete position code", Bits(3, 16) + SingleLiteral(256) + PositionLengths(OneLength(128, 0))},
      {"a match with no position code", Bits(3, 16) + SingleLiteral(256) + noPositions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartLh3(c.bits);
    try {
      DecodeThree();
      ADD_FAILURE() << "no error";
    } catch (lzh::ERR_TYPES e) {
      EXPECT_EQ(e, lzh::ERR_DATA);
    }
  }
  // A block of literals needs no position code.
  StartLh3(Bits(3, 16) + SingleLiteral('A') + noPositions);
  EXPECT_NO_THROW(DecodeThree());
  EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
}

}  // namespace
