// The -lh4- to -lh7- block decoder on hand-built bit streams: the length
// schemes of the block header, the three codes, distances, block sizes, and
// what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "block_encoder.h"
#include "test_host.h"
#include "decode/decode.h"
#include "reference.h"
#include "host_calls.h"
#include "module_state.h"

namespace {

using testsupport::BitWriter;
using testsupport::PutSmallCode;
using testsupport::SentCount;
using Lengths = std::vector<std::uint8_t>;

constexpr std::uint8_t Marker = 0xA5;  // written after a stream part to check how far it was read

// ---------------------------------------------------------------------------
// Feeding the bit input

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
std::unique_ptr<std::FILE, FileCloser> Source;

std::FILE* TempFileWith(const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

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

// ---------------------------------------------------------------------------
// A small encoder for the block format

struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
};

// Canonical codes: within a length in symbol order, each length after all
// shorter ones.
Code MakeCode(Lengths lengths, std::size_t count) {
  lengths.resize(count, 0);
  return Code{lengths, testsupport::CanonicalCodes(lengths)};
}

void PutCode(BitWriter& w, const Code& code, std::size_t symbol) {
  ASSERT_NE(code.lengths[symbol], 0) << "symbol " << symbol << " has no code";
  w.PutBits(code.codes[symbol], code.lengths[symbol]);
}

// The literal/length lengths through the length code, zeros as runs.
void PutLiteralLengths(BitWriter& w, const Lengths& lengths, const Code& lengthCode) {
  const std::size_t n = SentCount(lengths);
  w.PutBits(static_cast<std::uint32_t>(n), 9);
  for (std::size_t i = 0; i < n;) {
    if (lengths[i] != 0) {
      PutCode(w, lengthCode, lengths[i++] + 2u);
      continue;
    }
    std::size_t run = 0;
    while (i + run < n && lengths[i + run] == 0) ++run;
    if (run >= 20) {
      run = std::min<std::size_t>(run, 531);
      PutCode(w, lengthCode, 2);
      w.PutBits(static_cast<std::uint32_t>(run - 20), 9);
    } else if (run >= 3) {
      run = std::min<std::size_t>(run, 18);
      PutCode(w, lengthCode, 1);
      w.PutBits(static_cast<std::uint32_t>(run - 3), 4);
    } else {
      run = 1;
      PutCode(w, lengthCode, 0);
    }
    i += run;
  }
}

struct BlockCodes {
  Code length;    // 19 symbols
  Code literal;   // 510 symbols
  Code position;  // PositionCodeCount symbols
  unsigned positionWidth;
};

void PutBlockHeader(BitWriter& w, std::uint16_t blockSize, const BlockCodes& codes) {
  w.PutBits(blockSize, 16);
  PutSmallCode(w, codes.length.lengths, 5, 3);
  PutLiteralLengths(w, codes.literal.lengths, codes.length);
  PutSmallCode(w, codes.position.lengths, codes.positionWidth, 0);
}

// A header whose three codes are single values.
void PutSingleValueHeader(BitWriter& w, std::uint16_t blockSize, std::uint32_t lengthValue,
                          std::uint32_t literalValue, std::uint32_t positionValue, unsigned positionWidth) {
  w.PutBits(blockSize, 16);
  w.PutBits(0, 5);
  w.PutBits(lengthValue, 5);
  w.PutBits(0, 9);
  w.PutBits(literalValue, 9);
  w.PutBits(0, positionWidth);
  w.PutBits(positionValue, positionWidth);
}

void PutDistance(BitWriter& w, const Code& position, std::uint32_t distance) {
  const unsigned c = static_cast<unsigned>(std::bit_width(distance));  // 0 for 0, 1 for 1, 5 for 16..31
  PutCode(w, position, c);
  if (c > 1) w.PutBits(distance - (1u << (c - 1)), c - 1);
}

struct Geometry {
  std::int32_t windowBits;
  std::int32_t methodCode;
  std::int32_t positionCount;
  unsigned positionWidth;
};
constexpr Geometry Geometries[] = {{12, 4, 14, 4}, {13, 5, 14, 4}, {15, 6, 16, 5}, {16, 7, 17, 5}};

// Codes that reach every length symbol kind and the trees of all three
// codes: length-code codes of 9 to 16 bits, literal codes of 13 and 14 bits,
// position codes of 9 and 10 bits.
BlockCodes RichCodes(const Geometry& g) {
  Lengths length(19, 0);
  const int order[] = {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
  for (int k = 0; k < 17; ++k) length[static_cast<std::size_t>(order[k])] = static_cast<std::uint8_t>(k < 16 ? k + 1 : 16);

  Lengths literal(510, 0);
  const int symbols[] = {0, 2, 5, 11, 31, 132, 300, 301, 302, 303, 304, 305, 306, 307, 509};
  for (int k = 0; k < 15; ++k) literal[static_cast<std::size_t>(symbols[k])] = static_cast<std::uint8_t>(k < 14 ? k + 1 : 14);

  Lengths position(static_cast<std::size_t>(g.positionCount), 0);
  const std::size_t top = static_cast<std::size_t>(g.positionCount - 1);
  const std::size_t porder[] = {0, 1, 5, top, 2, 3, 4, 6, 7, 8, 9};
  for (int k = 0; k < 11; ++k) position[porder[k]] = static_cast<std::uint8_t>(k < 10 ? k + 1 : 10);

  return {MakeCode(length, 19), MakeCode(literal, 510), MakeCode(position, position.size()), g.positionWidth};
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

// ---------------------------------------------------------------------------
// Through UnpackEntry, with a minimal host

class BlockEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lzh::WorkBuffer = new std::uint8_t[lzh::WorkBufferSize];
    lzh::TestMode = 1;
    lzh::reference::MakeCrc16Table();
  }
  static void TearDownTestSuite() {
    delete[] lzh::WorkBuffer;
    lzh::WorkBuffer = nullptr;
  }

  // Decodes the packed bytes as one entry; Produced() and Reported() say
  // what came out. Returns the entry's CRC.
  static std::uint16_t Unpack(const std::vector<std::uint8_t>& packed, std::int32_t method, std::uint32_t size) {
    host = &testsupport::LinkedHost();
    std::unique_ptr<std::FILE, FileCloser> f(TempFileWith(packed));
    EXPECT_NE(f, nullptr);
    if (!f) return 0;
    lzh::ProgressDone = 0;
    lzh::ProgressTotal = size;
    return lzh::UnpackEntry(lzh::ModuleEntryHost(), f.get(), nullptr, size, static_cast<std::uint32_t>(packed.size()), method).crc;
  }
  static std::vector<std::uint8_t> Produced() { return host->data[""]; }
  static std::vector<std::int32_t> Reported() { return host->errors; }
  inline static testsupport::TestHost* host = nullptr;
};

TEST_F(BlockEntry, BlockSizeZeroMeans65536Symbols) {
  BitWriter w;
  PutSingleValueHeader(w, 0, 0, 'A', 0, 4);
  PutSingleValueHeader(w, 5, 0, 'B', 0, 4);
  const std::uint16_t crc = Unpack(w.Bytes(), lzh::MethodLh5, 65536 + 5);
  std::vector<std::uint8_t> expected(65536, 'A');
  expected.insert(expected.end(), 5, 'B');
  EXPECT_TRUE(Reported().empty());
  ASSERT_EQ(Produced().size(), expected.size());
  EXPECT_EQ(Produced(), expected);
  lzh::reference::RunningCrc = 0;
  EXPECT_EQ(crc, lzh::reference::UpdateCrc16(expected.data(), static_cast<std::uint32_t>(expected.size())));
}

// Single values must be symbols of their code: the last symbol of each code
// is accepted, anything beyond ends the entry with ERR_DATA before a symbol.
TEST_F(BlockEntry, SingleValuesOutsideTheAlphabetAreRefused) {
  struct Case {
    std::int32_t method;
    std::uint32_t lengthValue, literalValue, positionValue;
    bool refused;
  };
  const Case cases[] = {
      {lzh::MethodLh5, 18, 509, 13, false}, {lzh::MethodLh5, 19, 65, 0, true},  {lzh::MethodLh5, 31, 65, 0, true},
      {lzh::MethodLh5, 0, 510, 0, true},    {lzh::MethodLh5, 0, 511, 0, true},  {lzh::MethodLh4, 0, 509, 13, false},
      {lzh::MethodLh4, 0, 65, 14, true},    {lzh::MethodLh5, 0, 65, 15, true},  {lzh::MethodLh6, 0, 509, 15, false},
      {lzh::MethodLh6, 0, 65, 16, true},    {lzh::MethodLh6, 0, 65, 31, true},  {lzh::MethodLh7, 0, 509, 16, false},
      {lzh::MethodLh7, 0, 65, 17, true},    {lzh::MethodLh7, 0, 65, 31, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ": " + std::to_string(c.lengthValue) + " " +
                 std::to_string(c.literalValue) + " " + std::to_string(c.positionValue));
    BitWriter w;
    PutSingleValueHeader(w, 10, c.lengthValue, c.literalValue, c.positionValue, c.method <= lzh::MethodLh5 ? 4 : 5);
    Unpack(w.Bytes(), c.method, 1000);
    if (c.refused) {
      EXPECT_EQ(Reported(), std::vector<std::int32_t>{lzh::ERR_DATA});
      EXPECT_TRUE(Produced().empty());
    } else {
      EXPECT_TRUE(Reported().empty());
      EXPECT_EQ(Produced(), std::vector<std::uint8_t>(1000, ' '));  // matches reaching before the start
    }
  }
}

// A block whose codes are sent but empty leaves the previous block's tables
// in place; a lookup that lands on an old tree node must end the entry, not
// follow the old tree to a symbol without a code.
TEST_F(BlockEntry, EmptyCodesAfterARichBlockEndTheEntry) {
  const Geometry& g = Geometries[1];
  const BlockCodes codes = RichCodes(g);
  BitWriter w;
  PutBlockHeader(w, 1, codes);
  PutCode(w, codes.literal, 0);
  w.PutBits(100, 16);
  w.PutBitString("00100 001 000 000 00 001");  // length code: symbols 0 and 3, one bit each
  w.PutBitString("000000001 0");               // literal/length: one zero length, nothing else
  w.PutBitString("0001 000");                  // position: one zero length
  for (int k = 0; k < 8; ++k) w.PutBits(0xFF, 8);  // twelve 1 bits: the old table's tree root
  Unpack(w.Bytes(), g.methodCode, 1000);
  EXPECT_EQ(Reported(), std::vector<std::int32_t>{lzh::ERR_DATA});
}

// Damaged streams (bits flipped in a valid one, or random bytes) end with
// the unpacked size or ERR_DATA, never outside the arrays (the sanitizer
// build checks) and never in an endless walk.
TEST_F(BlockEntry, DamagedStreamsEndSafely) {
  std::mt19937 random(20240601);
  for (const Geometry& g : Geometries) {
    const BlockCodes codes = RichCodes(g);
    BitWriter w;
    for (int block = 0; block < 3; ++block) {
      PutBlockHeader(w, 40, codes);
      for (int k = 0; k < 40; ++k) {
        const std::uint16_t symbols[] = {0, 2, 5, 300, 509, 307};
        const std::uint16_t s = symbols[k % 6];
        PutCode(w, codes.literal, s);
        if (s >= 256) PutDistance(w, codes.position, static_cast<std::uint32_t>(k * 37 % 512));
      }
    }
    const std::vector<std::uint8_t> valid = w.Bytes();
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<std::uint8_t> packed = valid;
      if (trial % 4 == 3) {
        packed.resize(1 + random() % 200);
        for (auto& b : packed) b = static_cast<std::uint8_t>(random());
      } else {
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
          packed[random() % packed.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
      Unpack(packed, g.methodCode, 6000);
      ASSERT_TRUE(Reported().empty() || Reported() == std::vector<std::int32_t>{lzh::ERR_DATA}) << "trial " << trial;
      ASSERT_LE(Produced().size(), 6000u);
    }
  }
}

}  // namespace
