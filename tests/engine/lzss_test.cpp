// -lzs- and -lz5- decoding through UnpackEntry, from hand-built packed data:
// flag bits and flag bytes, ring positions turned into copy sources, the
// starting windows of both methods, and the end of the archive inside an
// -lz5- entry.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "lzss_writer.h"
#include "decode/decode.h"
#include "archive_writer.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"
#include "unpack_stream.h"

namespace {

using testsupport::Crc16Arc;

using Result = testsupport::UnpackResult;

Result Unpack(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize,
              std::uint32_t packedSize) {
  return testsupport::UnpackStream(method, stream, originalSize, packedSize);
}

Result Unpack(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize) {
  return testsupport::UnpackStream(method, stream, originalSize);
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

using testsupport::PutLzsLiteral;
using testsupport::PutLzsMatch;

// --- -lz5- groups: a flag byte (bit k set: item k is a literal), then the items
struct Lz5Writer {
  std::vector<std::uint8_t> bytes;
  std::size_t flagAt = 0;
  int items = 8;
  void Next(bool literal) {
    if (items == 8) {
      flagAt = bytes.size();
      bytes.push_back(0);
      items = 0;
    }
    if (literal) bytes[flagAt] = static_cast<std::uint8_t>(bytes[flagAt] | (1u << items));
    ++items;
  }
  void Literal(std::uint8_t byte) {
    Next(true);
    bytes.push_back(byte);
  }
  void Match(std::uint32_t position, std::uint32_t length) {
    Next(false);
    bytes.push_back(static_cast<std::uint8_t>(position & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - 3)));
  }
};

// The -lz5- starting window, built from its description.
std::vector<std::uint8_t> Lz5StartWindow() {
  std::vector<std::uint8_t> w(18, 0);
  for (int b = 0; b < 256; ++b) w.insert(w.end(), 13, static_cast<std::uint8_t>(b));
  for (int b = 0; b < 256; ++b) w.push_back(static_cast<std::uint8_t>(b));
  for (int b = 255; b >= 0; --b) w.push_back(static_cast<std::uint8_t>(b));
  w.insert(w.end(), 128, 0);
  w.insert(w.end(), 110, 0x20);
  return w;
}

// ---------------------------------------------------------------------------

TEST(Lzs, LiteralsAndMatchesFromRingPositions) {
  testsupport::BitWriter w;
  for (char c : std::string("ABC")) PutLzsLiteral(w, static_cast<std::uint8_t>(c));
  PutLzsMatch(w, 2031, 3);   // ring 2031 is window offset 0: "ABC"
  PutLzsMatch(w, 2047, 5);   // window offset 16 at the start: spaces
  PutLzsMatch(w, 2035, 17);  // window offset 4, 7 back: repeats "BC     " as it writes
  PutLzsLiteral(w, 'Z');
  const std::string expected = "ABCABC     BC     BC     BC Z";
  const Result r = Unpack(lzh::MethodLzs, w.Bytes(), static_cast<std::uint32_t>(expected.size()));
  EXPECT_EQ(r.output, Bytes(expected));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.crc, Crc16Arc(Bytes(expected)));
}

// At window position 0 a match at ring position 0 is copied from offset 17:
// at the start of an entry those are the starting spaces; after one full
// window (2048 literals) the same item copies literal 17 and 18.
TEST(Lzs, RingPositionZeroCopiesFromOffset17) {
  testsupport::BitWriter atStart;
  PutLzsMatch(atStart, 0, 2);
  PutLzsLiteral(atStart, '!');
  const Result start = Unpack(lzh::MethodLzs, atStart.Bytes(), 3);
  EXPECT_EQ(start.output, Bytes("  !"));
  EXPECT_TRUE(start.errors.empty());

  testsupport::BitWriter wrapped;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 2048; ++i) {
    PutLzsLiteral(wrapped, static_cast<std::uint8_t>(i));
    expected.push_back(static_cast<std::uint8_t>(i));
  }
  PutLzsMatch(wrapped, 0, 2);
  expected.push_back(17);
  expected.push_back(18);
  const Result r = Unpack(lzh::MethodLzs, wrapped.Bytes(), static_cast<std::uint32_t>(expected.size()));
  EXPECT_EQ(r.output, expected);
  EXPECT_TRUE(r.errors.empty());
}

// The bit input stops at the packed size: the bytes after the entry are
// not read, and the missing bits are zeros, i.e. matches of length 2 at
// ring position 0.
TEST(Lzs, ReadsNoFurtherThanThePackedSize) {
  testsupport::BitWriter w;
  PutLzsLiteral(w, 'x');
  std::vector<std::uint8_t> stream = w.Bytes();  // 9 bits: two bytes
  const std::uint32_t packed = static_cast<std::uint32_t>(stream.size());
  stream.insert(stream.end(), 64, 0xFF);  // the next entry: literals of 0xFF if read
  const Result r = Unpack(lzh::MethodLzs, stream, 7, packed);
  EXPECT_EQ(r.output, Bytes("x      "));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.consumed, static_cast<long>(packed));
}

// ---------------------------------------------------------------------------

TEST(Lz5, FlagByteFEIsOneMatchThenSevenLiterals) {
  // Match bytes 0x12 0x34: ring position 0x312, length 7, copied from
  // window offset 0x324, inside the thirteen copies of byte 60 (0x3C).
  const std::vector<std::uint8_t> stream = {0xFE, 0x12, 0x34, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  const std::vector<std::uint8_t> expected = {60, 60, 60, 60, 60, 60, 60, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  const Result r = Unpack(lzh::MethodLz5, stream, 14);
  EXPECT_EQ(r.output, expected);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.crc, Crc16Arc(expected));
  EXPECT_EQ(r.consumed, 10);
}

TEST(Lz5, RingPositionZeroWithLengthCode12CopiesFromOffset18) {
  const std::vector<std::uint8_t> stream = {0x00, 0x00, 0x0C};
  std::vector<std::uint8_t> expected(13, 0);
  expected.push_back(1);
  expected.push_back(1);
  const Result r = Unpack(lzh::MethodLz5, stream, 15);
  EXPECT_EQ(r.output, expected);
  EXPECT_TRUE(r.errors.empty());
}

// Matches whose source is the position being written (ring position =
// window position - 18) copy the starting window out unchanged: all 4096
// bytes, zeros at 0..17 included.
TEST(Lz5, StartingWindowCopiedOutWhole) {
  Lz5Writer w;
  for (std::uint32_t at = 0; at < 4096; at += 18) w.Match((at - 18) & 0xFFF, 18);
  const std::vector<std::uint8_t> window = Lz5StartWindow();
  ASSERT_EQ(window.size(), 4096u);
  const Result r = Unpack(lzh::MethodLz5, w.bytes, 4096);
  EXPECT_EQ(r.output, window);
  EXPECT_TRUE(r.errors.empty());
}

TEST(Lz5, MatchesOfProducedBytesAcrossTheWindowEnd) {
  Lz5Writer w;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 4090; ++i) {
    w.Literal(static_cast<std::uint8_t>(i * 7));
    expected.push_back(static_cast<std::uint8_t>(i * 7));
  }
  // Ring position (4080 - 18): window offset 4080, 18 bytes, written at
  // 4090..4095 and on at 0..11 after the flush.
  w.Match(4062, 18);
  for (int i = 0; i < 18; ++i) expected.push_back(expected[4080 + static_cast<std::size_t>(i)]);
  // Ring position 4078: window offset 0, which now holds the wrapped copy.
  w.Match(4078, 3);
  for (int i = 0; i < 3; ++i) expected.push_back(expected[4096 + static_cast<std::size_t>(i)]);
  const Result r = Unpack(lzh::MethodLz5, w.bytes, static_cast<std::uint32_t>(expected.size()));
  EXPECT_EQ(r.output, expected);
  EXPECT_TRUE(r.errors.empty());
}

TEST(Lz5, EmptyEntryReadsNothing) {
  const Result r = Unpack(lzh::MethodLz5, {0x01, 'a', 0x01, 'b'}, 0, 4);
  EXPECT_EQ(r.consumed, 0);
  EXPECT_EQ(r.processDataCalls, 0);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.crc, 0);
}

// The archive stream ending inside an entry stops it with ERR_DATA; the
// windows flushed before stay, the partial window is dropped, and no
// end-of-file value turns into output.
TEST(Lz5, EndOfArchiveInsideAnEntryIsErrData) {
  struct Case {
    const char* where;
    std::vector<std::uint8_t> stream;
  };
  const std::vector<Case> cases = {
      {"before the first flag byte", {}},
      {"before a literal", {0xFF, 'a', 'b'}},
      {"before a match's first byte", {0xFC, 'a', 'b'}},
      {"before a match's second byte", {0xFC, 'a', 'b', 0x00}},
      {"before the next flag byte", {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Result r = Unpack(lzh::MethodLz5, c.stream, 100);
    EXPECT_EQ(r.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.crc, 0);
  }

  Lz5Writer full;
  std::vector<std::uint8_t> window;
  for (int i = 0; i < 4096; ++i) {
    full.Literal(static_cast<std::uint8_t>(i));
    window.push_back(static_cast<std::uint8_t>(i));
  }
  full.Literal('x');
  full.bytes.pop_back();  // the archive ends where byte 4097 would be
  const Result r = Unpack(lzh::MethodLz5, full.bytes, 5000);
  EXPECT_EQ(r.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  EXPECT_EQ(r.output, window);
  EXPECT_EQ(r.crc, Crc16Arc(window));
}

// -lz5- reads whole bytes outside the packed-size budget: an entry whose
// packed size is too small goes on with the bytes that follow it (the next
// header is found by position, so the next entry is unaffected).
TEST(Lz5, ReadsOnPastASmallPackedSize) {
  const std::vector<std::uint8_t> stream = {0xFF, 'a', 'b', 'c'};
  const Result r = Unpack(lzh::MethodLz5, stream, 3, 1);
  EXPECT_EQ(r.output, Bytes("abc"));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.consumed, 4);
}

}  // namespace
