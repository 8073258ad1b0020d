// The adaptive Huffman coder of -lh1- and -lh2-: the codes of the fresh
// trees, where and how the literal/length tree is rebuilt, the swap target
// of an increment, walks longer than 16 bits, the growth of the -lh2-
// position tree and the refusal when block numbers run out.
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

// Makes the bits, followed by the 16-bit marker, the packed data that the
// bit input reads from.
void Load(const std::string& bits) {
  static std::FILE* file = nullptr;
  if (file != nullptr) std::fclose(file);
  testsupport::BitWriter w;
  w.PutBitString(bits);
  w.PutBits(Marker, 16);
  file = testsupport::TempFileWith(w.Bytes());
  lzh::reference::BitSource = file;
  lzh::reference::PackedLeft = static_cast<std::uint32_t>(w.Bytes().size());
}

// Restarts the bit input on the bits, leaving the trees as they are.
void Feed(const std::string& bits) {
  Load(bits);
  lzh::reference::InitBitInput();
}

// A fresh decoder of -lh1- or -lh2- on the bits.
void Start(int method, const std::string& bits) {
  Load(bits);
  lzh::reference::DecodedCount = 0;
  lzh::reference::WindowBits = method == 1 ? 12 : 13;
  if (method == 1) {
    lzh::reference::StartDecoderLh1();
  } else {
    lzh::reference::StartDecoderLh2();
  }
}

// The path from the root of the tree to the leaf of symbol s as bits, taken
// upwards through NodeParent (the decoder walks down through NodeChild).
std::string PathOf(std::int32_t s, std::int32_t root) {
  std::string bits;
  for (std::int32_t n = lzh::reference::SymbolLeaf[static_cast<std::size_t>(s)]; n != root;) {
    const std::int32_t parent = lzh::reference::NodeParent[static_cast<std::size_t>(n)];
    bits.insert(bits.begin(), lzh::reference::NodeChild[static_cast<std::size_t>(parent)] == n ? '0' : '1');
    n = parent;
  }
  return bits;
}

struct CodeCase {
  int method;
  const char* bits;  // the code, then any extra bits
  std::uint16_t symbol;
};

TEST(AdaptiveHuffman, FreshTreesDecodeTheirFirstCodes) {
  const CodeCase cases[] = {
      {2, "111000100", 0},
      {2, "00000000", 60},
      {2, "11000100", 256},                  // match length 3
      {2, "11100001 10110011", 285 + 0xB3},  // the escape and its 8 bits
      {2, "11100001 00000000", 285},
      {1, "110001100", 0},
      {1, "00000000", 116},
      {1, "10001100", 256},
      {1, "11000101", 313},  // no escape in -lh1-: nothing more is read
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(std::string("-lh") + std::to_string(c.method) + "- " + c.bits);
    Start(c.method, c.bits);
    EXPECT_EQ(lzh::reference::DecodeSymbolAdaptive(), c.symbol);
    EXPECT_EQ(lzh::reference::ReadBits(16), Marker) << "bits consumed";
  }
}

TEST(AdaptiveHuffman, FreshTreesGiveNineBitCodesToTheFirstSymbols) {
  struct Shape {
    int method;
    std::int32_t symbols;
    std::int32_t firstEightBit;
  };
  for (const Shape& shape : {Shape{2, 286, 60}, Shape{1, 314, 116}}) {
    SCOPED_TRACE(shape.method);
    Start(shape.method, "");
    for (std::int32_t s = 0; s < shape.symbols; ++s)
      ASSERT_EQ(PathOf(s, 0).size(), s < shape.firstEightBit ? 9u : 8u) << "symbol " << s;
  }
}

// The literal/length root starts at the symbol count and grows by one per
// symbol; the rebuild comes when it is 0x8000 as a symbol is counted, and
// that symbol was decoded with the tree of before the rebuild.
TEST(AdaptiveHuffman, FirstRebuildComesWithTheSymbolThatFindsTheRootAt0x8000) {
  struct Case {
    int method;
    std::int32_t symbols;
    std::int32_t rebuildingSymbol;  // 1-based number of the symbol in the entry
  };
  for (const Case& c : {Case{2, 286, 32483}, Case{1, 314, 32455}}) {
    SCOPED_TRACE(c.method);
    Start(c.method, "");
    const std::int32_t common = 'e';
    for (std::int32_t k = 1; k < c.rebuildingSymbol; ++k) lzh::reference::CountSymbol(common);
    ASSERT_EQ(lzh::reference::NodeFreq[0], 0x8000);

    Feed(PathOf('B', 0));  // the code of 'B' before the rebuild
    EXPECT_EQ(lzh::reference::DecodeSymbolAdaptive(), 'B');
    EXPECT_EQ(lzh::reference::ReadBits(16), Marker);

    // 'e' was counted c.rebuildingSymbol - 1 times on top of 1, an odd
    // number: halving rounds it up. The other leaves keep 1; 'B' has 2.
    const std::uint32_t halved = (static_cast<std::uint32_t>(c.rebuildingSymbol) + 1) / 2;
    EXPECT_EQ(lzh::reference::NodeFreq[static_cast<std::size_t>(lzh::reference::SymbolLeaf[common])], halved);
    EXPECT_EQ(lzh::reference::NodeFreq[static_cast<std::size_t>(lzh::reference::SymbolLeaf['B'])], 2u);
    EXPECT_EQ(lzh::reference::NodeFreq[0], halved + static_cast<std::uint32_t>(c.symbols));  // N - 2 ones, 2, halved
  }
}

// Four symbols with frequencies 5, 3, 2 and 1 become 3, 2, 1 and 1. Joining
// from the bottom: 1+1 = 2 comes before the leaf of 2 (ties put the internal
// node first), 2+2 = 4, and the root 4+3 = 7.
TEST(AdaptiveHuffman, RebuildHalvesRoundingUpAndPutsInternalNodesBeforeEqualLeaves) {
  Start(2, "");
  lzh::reference::SymbolCount = 4;
  lzh::reference::MatchLimit = 0;
  lzh::reference::BuildInitialTree();
  for (std::int32_t s : {0, 0, 0, 0, 1, 1, 2}) lzh::reference::CountSymbol(s);
  ASSERT_EQ(lzh::reference::NodeFreq[static_cast<std::size_t>(lzh::reference::SymbolLeaf[0])], 5);

  lzh::reference::RebuildTree(0, 7);

  const std::vector<std::int16_t> child{2, 4, ~0, 6, ~1, ~2, ~3};
  const std::vector<std::uint16_t> freq{7, 4, 3, 2, 2, 1, 1};
  for (std::size_t n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(lzh::reference::NodeChild[n], child[n]);
    EXPECT_EQ(lzh::reference::NodeFreq[n], freq[n]);
  }
  EXPECT_EQ(lzh::reference::SymbolLeaf[0], 2);
  EXPECT_EQ(lzh::reference::SymbolLeaf[1], 4);
  EXPECT_EQ(lzh::reference::SymbolLeaf[2], 5);
  EXPECT_EQ(lzh::reference::SymbolLeaf[3], 6);
  EXPECT_EQ(lzh::reference::NodeParent[1], 0);
  EXPECT_EQ(lzh::reference::NodeParent[2], 0);
  EXPECT_EQ(lzh::reference::NodeParent[3], 1);
  EXPECT_EQ(lzh::reference::NodeParent[4], 1);
  EXPECT_EQ(lzh::reference::NodeParent[5], 3);
  EXPECT_EQ(lzh::reference::NodeParent[6], 3);

  // Blocks {0} {1} {2} {3 4} {5 6}, each known by its first node; five in
  // use, so the stack hands out numbers from index 6 on.
  EXPECT_EQ(lzh::reference::NodeBlock[3], lzh::reference::NodeBlock[4]);
  EXPECT_EQ(lzh::reference::NodeBlock[5], lzh::reference::NodeBlock[6]);
  for (std::size_t a : {0u, 1u, 2u, 3u, 5u}) {
    for (std::size_t b : {0u, 1u, 2u, 3u, 5u}) {
      if (a != b) {
        EXPECT_NE(lzh::reference::NodeBlock[a], lzh::reference::NodeBlock[b]) << a << " " << b;
      }
    }
  }
  for (std::size_t first : {0u, 1u, 2u, 3u, 5u})
    EXPECT_EQ(lzh::reference::BlockFirst[static_cast<std::size_t>(lzh::reference::NodeBlock[first])], static_cast<std::int16_t>(first));
  EXPECT_EQ(lzh::reference::FreeBlockTop, 6);
}

// In the fresh -lh2- tree all 286 leaves (nodes 285 to 570) share one
// block: counting symbol 0 (node 570) swaps it with node 285, the block's
// first node, not with any other leaf of frequency 1.
TEST(AdaptiveHuffman, IncrementMovesTheNodeToTheFirstOfItsBlock) {
  Start(2, "111000100");
  ASSERT_EQ(lzh::reference::SymbolLeaf[0], 570);
  ASSERT_EQ(lzh::reference::SymbolLeaf[285], 285);
  EXPECT_EQ(lzh::reference::DecodeSymbolAdaptive(), 0);
  EXPECT_EQ(lzh::reference::SymbolLeaf[0], 285);
  EXPECT_EQ(lzh::reference::SymbolLeaf[285], 570);
  EXPECT_EQ(lzh::reference::NodeFreq[285], 2);
  EXPECT_EQ(lzh::reference::NodeFreq[570], 1);
  EXPECT_EQ(lzh::reference::BlockFirst[1], 286);  // the leaves' block now starts one later
}

// Symbol s is counted a Fibonacci-like number of times (300, 500, 800, ...):
// the tree becomes a long chain and the rare symbols get codes of 16 and 17
// bits, past the 16 bits of BitWindow. Codes ending in a 1 bit show that the
// walk takes its 17th bit from the refilled window.
void SkewedTree() {
  Start(2, "");
  std::uint32_t a = 300;
  std::uint32_t b = 500;
  std::uint32_t total = 0;
  for (std::int32_t s = 0; total + a <= 32000; ++s) {
    for (std::uint32_t k = 0; k < a; ++k) lzh::reference::CountSymbol(s);
    total += a;
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
}

TEST(AdaptiveHuffman, CodesOfSixteenBitsAndMoreAreWalkedAndConsumedExactly) {
  SkewedTree();
  std::vector<std::int32_t> chosen;
  for (std::size_t length : {16u, 17u}) {
    for (std::int32_t s = 0; s < 286; ++s) {
      const std::string code = PathOf(s, 0);
      if (code.size() == length && code.back() == '1') {  // a bit from beyond the first 16
        chosen.push_back(s);
        break;
      }
    }
  }
  ASSERT_EQ(chosen.size(), 2u) << "the skewed tree has no codes of 16 and 17 bits";
  for (std::int32_t s : chosen) {
    SkewedTree();
    const std::string code = PathOf(s, 0);
    SCOPED_TRACE(code);
    Feed(code + "0110");
    EXPECT_EQ(lzh::reference::DecodeSymbolAdaptive(), s);
    EXPECT_EQ(lzh::reference::ReadBits(4), 0x6);
    EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
  }
}

// DecodedCount when the distance is decoded, its bits (code, then 6 raw
// bits) and what it gives.
struct DistanceCase {
  const char* what;
  int earlier;  // distances decoded first, each at DecodedCount 10 with 6 zero bits
  std::uint32_t decoded;
  const char* bits;
  std::uint16_t distance;
  std::int32_t treeLast;
};

TEST(AdaptiveHuffman, PositionTreeGrowsAsTheOutputPassesEach64Bytes) {
  const DistanceCase cases[] = {
      {"single leaf: only the 6 raw bits", 0, 64, "101101", 45, 628},
      {"code 1 joins above 64, code 0 reads 1", 0, 65, "1 000111", 7, 630},
      {"code 1 reads 0", 0, 65, "0 000111", 64 + 7, 630},
      {"codes 1 to 3 at once: code 0 is 10", 0, 200, "10 111111", 63, 634},
      {"code 1 is 11", 0, 200, "11 000000", 64, 634},
      {"code 2 is 01", 0, 256, "01 000001", 129, 634},
      {"code 3 is 00", 0, 256, "00 000010", 194, 634},
      {"code 4 joins above 256", 0, 257, "", 0, 636},
      // Code 0 counted while it is the only leaf keeps frequency 1, so the
      // four codes still share the two-bit lengths.
      {"after three single-leaf distances code 0 is 10", 3, 200, "10 000001", 1, 634},
      {"and code 3 is 00", 3, 200, "00 000001", 193, 634},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bits;
    for (int k = 0; k < c.earlier; ++k) bits += "000000";
    Start(2, bits + c.bits);
    for (int k = 0; k < c.earlier; ++k) {
      lzh::reference::DecodedCount = 10;
      ASSERT_EQ(lzh::reference::DecodeDistanceLh2(), 0);
    }
    lzh::reference::DecodedCount = c.decoded;
    if (*c.bits == '\0') {
      lzh::reference::GrowPositionTree();
    } else {
      EXPECT_EQ(lzh::reference::DecodeDistanceLh2(), c.distance);
      EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
    }
    EXPECT_EQ(lzh::reference::PosTreeLast, c.treeLast);
    if (c.treeLast > lzh::reference::PositionRoot) {
      EXPECT_EQ(lzh::reference::NodeFreq[lzh::reference::PositionRoot], 0xFFFF);
    }
  }
}

TEST(AdaptiveHuffman, PositionTreeStopsAt128CodesInAnEightKilobyteWindow) {
  Start(2, "");
  lzh::reference::DecodedCount = 1000000;
  lzh::reference::GrowPositionTree();
  EXPECT_EQ(lzh::reference::PosTreeLast, 882);
  EXPECT_EQ(lzh::reference::NextPosThreshold, 0xFFFFFFFFu);
  // Every code is in the tree; the last one added decodes to its distances.
  Feed(PathOf(lzh::reference::PositionSymbolBase + 127, lzh::reference::PositionRoot) + "111111");
  lzh::reference::DecodedCount = 0xFFFFFFF0u;
  EXPECT_EQ(lzh::reference::DecodeDistanceLh2(), 8191);
  EXPECT_EQ(lzh::reference::PosTreeLast, 882);
  EXPECT_EQ(lzh::reference::ReadBits(16), Marker);
}

// All block numbers in use: the count that needs one more ends the entry.
TEST(AdaptiveHuffman, RunningOutOfBlockNumbersIsRefused) {
  Start(2, "111000100");
  lzh::reference::FreeBlockTop = lzh::reference::UsableBlockNumbers;
  try {
    lzh::reference::DecodeSymbolAdaptive();
    FAIL() << "no error";
  } catch (lzh::ERR_TYPES e) {
    EXPECT_EQ(e, lzh::ERR_DATA);
  }
}

}  // namespace
