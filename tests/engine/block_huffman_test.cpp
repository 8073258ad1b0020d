// The engine's -lh4- to -lh7- blocks through UnpackEntry, on hand-built
// bit streams: a block size of 0, single values at and past the end of
// their alphabets, empty codes after a block whose tables reach into the
// trees, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "block_writer.h"
#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace {

using testsupport::BitWriter;
using testsupport::BlockCodes;
using testsupport::Geometries;
using testsupport::Geometry;
using testsupport::PutBlockHeader;
using testsupport::PutCode;
using testsupport::PutDistance;
using testsupport::PutSingleValueHeader;
using testsupport::RichCodes;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

using testsupport::TempFileWith;

class BlockEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lzh::WorkBuffer = new std::uint8_t[lzh::WorkBufferSize];
    lzh::TestMode = 1;
  }
  static void TearDownTestSuite() {
    delete[] lzh::WorkBuffer;
    lzh::WorkBuffer = nullptr;
    lzh::TestMode = 0;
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
  std::vector<std::uint8_t> expected(65536 + 5, 'A');
  std::fill(expected.end() - 5, expected.end(), 'B');
  EXPECT_TRUE(Reported().empty());
  ASSERT_EQ(Produced().size(), expected.size());
  EXPECT_EQ(Produced(), expected);
  EXPECT_EQ(crc, testsupport::Crc16Arc(expected));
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
