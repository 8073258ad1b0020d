// -pm1- and -pm2- decoding through UnpackEntry, from hand-built packed data:
// the format's worked examples, the end at the unpacked size that both
// streams overrun, the recency list after long copies, the codes due at a
// -pm2- boundary, the zero bits past the packed data, and every kind of
// damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "unpack_stream.h"

namespace {

using testsupport::Crc16Arc;
using testsupport::UnpackStream;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Bits(const std::string& text) {
  testsupport::BitWriter w;
  w.PutBitString(text);
  return w.Bytes();
}

const std::vector<std::uint8_t> Pm2Example = {0xA9, 0x18, 0x8C, 0x90, 0x02, 0x14, 0x48, 0xF0, 0x50, 0xE2};
const std::vector<std::uint8_t> Pm1Example = {0x06, 0x41, 0x42, 0x43, 0x81, 0x40, 0x10};

// Each example cut at every size up to its whole output: a copy cut
// short, a run's copy that is not in the data, the CRC of the bytes kept.
TEST(Pmarc, ExamplesDecodeAndEndAtTheUnpackedSize) {
  struct Case {
    std::int32_t method;
    std::vector<std::uint8_t> packed;
    std::string whole;
  };
  for (const Case& c : {Case{lzh::MethodPm2, Pm2Example, "abcabc  b"}, Case{lzh::MethodPm1, Pm1Example, "abcabcb"}}) {
    for (std::size_t size = 1; size <= c.whole.size(); ++size) {
      SCOPED_TRACE(c.whole + " cut at " + std::to_string(size));
      const std::vector<std::uint8_t> expected = Bytes(c.whole.substr(0, size));
      const testsupport::UnpackResult r = UnpackStream(c.method, c.packed, static_cast<std::uint32_t>(size));
      EXPECT_EQ(r.output, expected);
      EXPECT_TRUE(r.errors.empty());
      EXPECT_EQ(r.crc, Crc16Arc(expected));
    }
  }
}

TEST(Pmarc, EmptyEntryReadsNothing) {
  for (const std::int32_t method : {lzh::MethodPm1, lzh::MethodPm2}) {
    const testsupport::UnpackResult r = UnpackStream(method, Pm2Example, 0);
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.processDataCalls, 0);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.crc, 0);
  }
}

// Damaged streams end with ERR_DATA; beside most, the same stream made
// whole decodes.
TEST(Pmarc, DamageIsErrData) {
  struct Case {
    const char* what;
    std::int32_t method;
    std::string bits;
    std::uint32_t size;
    const char* output;  // null: refused
  };
  const std::vector<Case> cases = {
      // -pm1-: selector 0; `1` run `00` (1), `01` 000001 ('a'); its copy
      // (p = 1): `0` (class 0, 2 bytes), offset o in 6 bits.
      {"copy before any byte", lzh::MethodPm1, "00000 0 0 000000", 1, nullptr},
      {"offset o = p", lzh::MethodPm1, "00000 1 00 01 000001 0 000001", 3, nullptr},
      {"offset o = p - 1", lzh::MethodPm1, "00000 1 00 01 000001 0 000000", 3, "aaa"},
      // -pm2-: the first bit, n in 5 bits, m in 3, ...
      {"main code n = 0, m = 0", lzh::MethodPm2, "1 00000 000", 1, nullptr},
      {"symbol 29", lzh::MethodPm2, "1 11110 000 000 000 000 000 000", 1, nullptr},
      {"symbol 30", lzh::MethodPm2, "1 11111 000 000 000 000 000 000", 1, nullptr},
      // n = 3, m = 1, w = 1: values 1 give length 1.
      {"over-full main code", lzh::MethodPm2, "1 00011 001 001 111", 1, nullptr},
      {"complete main code", lzh::MethodPm2, "1 00011 001 001 110 0 000", 1, " "},
      // n = 2: symbol 1 alone has length 1, its code `0`; `1` has no symbol.
      {"unassigned main code read", lzh::MethodPm2, "1 00010 001 001 01 1", 1, nullptr},
      {"assigned main code read", lzh::MethodPm2, "1 00010 001 001 01 0 000", 1, "("},
      // n = 10, m = 0: symbol 9 alone (3 bytes by the offset code), which
      // then has no code, or t = 0 alone (no bits) and 6 bits of offset.
      {"offset code without codes used", lzh::MethodPm2, "1 01010 000 000 000 000 000 000", 3, nullptr},
      {"offset code of one symbol", lzh::MethodPm2, "1 01010 000 001 000 000 000 000 000011", 3, "   "},
      {"over-full offset code", lzh::MethodPm2, "1 01010 000 001 001 001 000 000", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::UnpackResult r = UnpackStream(c.method, Bits(c.bits), c.size);
    if (c.output == nullptr) {
      EXPECT_EQ(r.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
      EXPECT_TRUE(r.output.empty());
    } else {
      EXPECT_TRUE(r.errors.empty());
      EXPECT_EQ(r.output, Bytes(c.output));
    }
  }
}

// Past its 2 packed bytes, a -pm1- stream of one literal reads zero bits:
// copies of 2 bytes at distance 1, 8 bits each. Within the module's slack
// of 8 bytes that is data; far beyond it the input has run out.
TEST(Pmarc, ZeroBitsPastThePackedDataOnlyWithinTheSlack) {
  const std::vector<std::uint8_t> packed = Bits("00000 1 00 01 000001");
  ASSERT_EQ(packed.size(), 2u);
  const std::vector<std::uint8_t> within(17, 'a');
  const testsupport::UnpackResult ok = UnpackStream(lzh::MethodPm1, packed, 17);
  EXPECT_EQ(ok.output, within);
  EXPECT_TRUE(ok.errors.empty());
  const testsupport::UnpackResult beyond = UnpackStream(lzh::MethodPm1, packed, 1000);
  EXPECT_EQ(beyond.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  EXPECT_TRUE(beyond.output.empty());
}

// -pm1- streams by hand, selector 0.
struct Pm1Writer {
  testsupport::BitWriter w;
  Pm1Writer() { w.PutBits(0, 5); }
  void Run(std::uint32_t r) {
    w.PutBits(1, 1);
    if (r <= 3) return w.PutBits(r - 1, 2);
    if (r <= 10) return w.PutBits(0b11u << 3 | (r - 4), 5);
    if (r <= 24) return w.PutBits(0b11111u << 4 | (r - 11), 9);
    if (r <= 88) return w.PutBits(0b111111110u << 6 | (r - 25), 15);
    w.PutBits(0b111111111u << 7 | (r - 89), 16);
  }
  // Selector 0's class codes, then the rank's bits.
  void Literal(std::uint32_t rank) {
    if (rank < 32) return w.PutBits((rank < 16 ? 0b0000u : 0b0001u) << 4 | (rank & 15), 8);
    if (rank < 64) return w.PutBits(0b001u << 5 | (rank - 32), 8);
    w.PutBits((rank / 64) << 6 | (rank & 63), 8);  // `01`, `10`, `11`: from 64, 128, 192
  }
  // A copy of class 2 (code `classCode` at this position): a count and a
  // 6-bit offset.
  void Copy(const char* classCode, std::uint32_t n, std::uint32_t distance) {
    w.PutBitString(classCode);
    if (n <= 5) w.PutBits(n - 3, 2);
    else if (n <= 10) w.PutBits(0b11u << 3 | (n - 6), 5);
    else if (n <= 14) w.PutBits(0b11101u << 2 | (n - 11), 7);
    else if (n <= 22) w.PutBits(0b11110u << 3 | (n - 15), 8);
    else w.PutBits(0b11111u << 6 | (n - 23), 11);
    w.PutBits(distance - 1, 6);
  }
};

// The recency list after copies of many bytes: of many distinct ones (the
// copied bytes go to the front in the order last met), and of few, each
// read back through the ranks of the literals after them. The expected
// bytes come from the list moved one byte at a time.
TEST(Pmarc, RecencyListAfterLongCopies) {
  std::vector<std::uint8_t> list;
  for (const auto& [from, to] : {std::pair{0x20, 0x7F}, {0x00, 0x1F}, {0xA0, 0xDF}, {0x80, 0x9F}, {0xE0, 0xFF}})
    for (int c = from; c <= to; ++c) list.push_back(static_cast<std::uint8_t>(c));
  std::vector<std::uint8_t> expected;
  const auto put = [&](std::uint8_t c) {
    expected.push_back(c);
    list.erase(std::find(list.begin(), list.end(), c));
    list.insert(list.begin(), c);
  };
  Pm1Writer s;
  const auto run = [&](const std::vector<std::uint32_t>& ranks) {
    s.Run(static_cast<std::uint32_t>(ranks.size()));
    for (const std::uint32_t r : ranks) {
      s.Literal(r);
      put(list[r]);
    }
  };
  const auto copy = [&](const char* classCode, std::uint32_t n, std::uint32_t distance) {
    s.Copy(classCode, n, distance);
    for (std::uint32_t k = 0; k < n; ++k) put(expected[expected.size() - distance]);
  };
  std::vector<std::uint32_t> ranks;
  for (std::uint32_t i = 0; i < 20; ++i) ranks.push_back((i * 37 + 5) % 200);
  run(ranks);
  copy("1", 20, 20);  // p = 20: class 2 is `1`; 20 distinct bytes
  ranks.clear();
  for (std::uint32_t i = 0; i < 30; ++i) ranks.push_back(i);
  run(ranks);
  copy("11", 30, 2);  // p = 70: class 2 is `11`; 30 bytes of 2 values
  run({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 31});
  ASSERT_EQ(expected.size(), 112u);
  const testsupport::UnpackResult r =
      UnpackStream(lzh::MethodPm1, s.w.Bytes(), static_cast<std::uint32_t>(expected.size()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.output, expected);
}

// The main code of the one symbol 28 (256 copies of the last byte, no
// bits) sends no offset code, neither at the start nor at 1024 and 2048;
// at 4096 comes the bit for a new main code (n = 1: literals of 3 bits)
// and no offset code for it either. Each literal moves its byte to rank 0.
TEST(Pmarc, Pm2CodesAtTheBoundaries) {
  const std::vector<std::uint8_t> packed = Bits("1 11101 000   1 00001 000   001 001 001");
  std::vector<std::uint8_t> expected(4096, ' ');
  for (const char c : std::string("! !")) expected.push_back(static_cast<std::uint8_t>(c));
  const testsupport::UnpackResult r = UnpackStream(lzh::MethodPm2, packed, static_cast<std::uint32_t>(expected.size()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.crc, Crc16Arc(expected));
}

}  // namespace
