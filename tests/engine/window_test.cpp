// The engine's window writer (decode/window.cpp) and its stored copy, through
// UnpackEntry with the shared host of the linked-in module. The window
// writer is driven by -lzs- entries (a 2 KiB window; literals, and matches
// of 2 to 17 bytes from any window position), so that each case puts
// exactly the literals and matches it needs: what leaves the window, in
// which blocks, with which progress, CheckBreak calls, CRC and bytes
// written, is what a host sees of every method's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "block_encoder.h"
#include "decode/decode.h"
#include "host_calls.h"
#include "lzss_writer.h"
#include "module_state.h"
#include "test_host.h"

namespace {

using testsupport::LzItem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t LzsWindow = 2048;

std::vector<std::int64_t> Arguments(const testsupport::TestHost& host, const char* slot, std::size_t k) {
  std::vector<std::int64_t> out;
  for (const testsupport::Call& c : host.CallsOf({slot})) out.push_back(std::stoll(c.args[k]));
  return out;
}

Bytes ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

using testsupport::TempFileWith;

// What the host and the output file saw of one entry.
struct Outcome {
  Bytes handedOn;  // ProcessData's bytes
  Bytes written;   // the output file's
  std::vector<std::int64_t> blocks;        // ProcessData sizes
  std::vector<std::int64_t> progressDone;  // ShowProgress's bytes done
  int checkBreaks = 0;
  std::vector<std::int32_t> errors;
  std::uint16_t crc = 0;
  std::int32_t error = -1;  // the failure that ended the entry, -1 when none
  long consumed = 0;        // bytes read from the archive stream
};

// UnpackEntry of `packed` (the whole archive stream) as an entry of `size`
// bytes, extracted into a file or tested (no output, as the module tests);
// CheckBreak says yes at call
// `stopAt` (1 = the first; 0: never).
Outcome Decode(std::int32_t method, const Bytes& packed, std::uint32_t size, bool testMode, int stopAt = 0,
               std::uint32_t packedSize = 0) {
  static std::array<std::uint8_t, lzh::WorkBufferSize> work;
  lzh::WorkBuffer = work.data();
  testsupport::TestHost& host = testsupport::LinkedHost();
  host.checkBreak = [stopAt](int call) { return call == stopAt; };
  lzh::TestMode = testMode ? 1 : 0;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = size;
  std::FILE* archive = TempFileWith(packed);
  std::FILE* output = std::tmpfile();
  Outcome o;
  if (archive == nullptr || output == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return o;
  }
  const lzh::UnpackResult result =
      lzh::UnpackEntry(lzh::ModuleEntryHost(), archive, testMode ? nullptr : output, size,
                       packedSize != 0 ? packedSize : static_cast<std::uint32_t>(packed.size()), method);
  o.crc = result.crc;
  o.error = result.error;
  o.consumed = std::ftell(archive);
  o.written = ReadAll(output);
  std::fclose(output);
  std::fclose(archive);
  o.handedOn = host.data[""];
  o.blocks = Arguments(host, "ProcessData", 0);
  o.progressDone = Arguments(host, "ShowProgress", 1);
  o.checkBreaks = host.checkBreakCalls;
  o.errors = host.errors;
  lzh::TestMode = 0;
  return o;
}

LzItem Literal(std::uint8_t byte) { return LzItem{0, 0, byte}; }
LzItem Match(std::uint32_t length, std::uint32_t distance) { return LzItem{length, distance, 0}; }

std::vector<LzItem> Literals(std::size_t count) {
  std::vector<LzItem> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(Literal(static_cast<std::uint8_t>((i * 31 + 7) % 251)));
  return out;
}

std::vector<LzItem> Join(std::vector<LzItem> a, const std::vector<LzItem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Literals and overlapping or distant matches of every stride the window
// writer copies differently (the same byte, fewer than 8 bytes apart, 8 to
// 15, 16 and more, a source after the destination in the ring, a source
// that wraps at the window end), at places that move through the window.
std::vector<LzItem> EveryStride(std::size_t rounds) {
  constexpr std::uint32_t Distances[] = {0, 1, 2, 3, 6, 7, 8, 9, 14, 15, 16, 17, 30, 100, 1000, 2000, 2046, 2047};
  std::vector<LzItem> out;
  for (std::size_t r = 0; r < rounds; ++r) {
    out.push_back(Literal(static_cast<std::uint8_t>(r * 7 + 1)));
    out.push_back(Match(2 + static_cast<std::uint32_t>(r % 16), Distances[r % std::size(Distances)]));
  }
  return out;
}

struct WindowCase {
  const char* name;
  std::uint32_t size;  // the entry's unpacked size
  std::vector<LzItem> items;
  std::vector<std::int64_t> blocks;  // what leaves the window, in ProcessData's pieces
  int checkBreaks;
  int stopAt = 0;  // CheckBreak answers yes at this call; 0: never
};

std::vector<std::int64_t> FullWindowsAndRest(std::uint32_t size) {
  std::vector<std::int64_t> out(size / LzsWindow, LzsWindow);
  if (size % LzsWindow != 0) out.push_back(size % LzsWindow);
  return out;
}

std::vector<WindowCase> WindowCases() {
  const auto lit2047 = Literals(2047);
  const auto strides = EveryStride(1000);
  std::uint32_t stridesSize = 0;
  for (const LzItem& item : strides) stridesSize += item.length == 0 ? 1 : item.length;
  return {
      // The last match runs 5 bytes past the unpacked size: none of them leave.
      {"LastMatchCutAtUnpackedSize", 5, {Literal('a'), Literal('b'), Literal('c'), Match(10, 2)}, {5}, 0},
      // A match crossing the window end: CheckBreak, the full window goes
      // out mid-match, the copy wraps to position 0, the tail is cut.
      {"MatchAcrossWindowEndIsCutAtUnpackedSize", 2050, Join(lit2047, {Match(10, 0)}), {2048, 2}, 1},
      // The unpacked size ends exactly with the window inside a match: one
      // block, and no empty block after it.
      {"UnpackedSizeEndsAtWindowEndInsideMatch", 2048, Join(lit2047, {Match(10, 0)}), {2048}, 1},
      // A stop at a window that a match fills: that window still goes out,
      // then nothing (an entry of matches alone can be stopped too).
      {"StopAtWindowFilledByAMatch", 5000, Join(lit2047, {Match(10, 0)}), {2048}, 1, 1},
      {"DistanceBeforeFirstByteReadsSpaces", 4, {Literal('a'), Match(3, 5)}, {4}, 0},
      {"LiteralFillingWindowAsksCheckBreak", 2051, Literals(2051), {2048, 3}, 1},
      // A stop at the full window: that window still goes out, then nothing.
      {"StopAtFullWindow", 5000, Literals(2048), {2048}, 1, 1},
      {"StopAtTheSecondWindow", 9000, Literals(9000), {2048, 2048}, 2, 2},
      {"MatchesOfEveryStrideAcrossFiveWindows", stridesSize, strides, FullWindowsAndRest(stridesSize),
       static_cast<int>(stridesSize / LzsWindow)},
  };
}

class WindowWriter : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowWriter, HandsOnExactlyTheUnpackedBytes) {
  const WindowCase& c = GetParam();
  std::int64_t total = 0;
  std::vector<std::int64_t> done;
  for (const std::int64_t b : c.blocks) done.push_back(total += b);
  Bytes expected = testsupport::ExpandItems(c.items, 11);
  ASSERT_GE(expected.size(), static_cast<std::size_t>(total));
  expected.resize(static_cast<std::size_t>(total));

  for (const bool testMode : {false, true}) {
    SCOPED_TRACE(testMode ? "test mode" : "extraction");
    const Outcome o = Decode(lzh::MethodLzs, testsupport::EncodeLzs(c.items), c.size, testMode, c.stopAt);
    EXPECT_EQ(o.blocks, c.blocks);
    EXPECT_EQ(o.handedOn, expected);
    EXPECT_EQ(o.written, testMode ? Bytes{} : expected) << "bytes written";
    EXPECT_EQ(o.crc, testsupport::Crc16Arc(expected));
    EXPECT_EQ(o.progressDone, done) << "progress after each block";
    EXPECT_EQ(lzh::ProgressDone, total);
    EXPECT_EQ(o.checkBreaks, c.checkBreaks);
    EXPECT_TRUE(o.errors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowWriter, ::testing::ValuesIn(WindowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Long entries of each window size, through the loops of -lzs- and of the
// block methods: the window slides through the buffer several times. At
// every window end one of the edges of the copies: a match that ends one
// byte before it (its last word writes past the end, into bytes the next
// window writes), one that ends at it, one that crosses it, a literal at it;
// between them literals and matches of every stride and of distances up to
// the oldest byte of the window (for -lh4-, whose position code reaches
// twice its window, beyond it: such a distance reads the byte of the
// distance modulo the window's size).

struct LongEntry {
  const char* name;
  std::int32_t method;
  unsigned windowBits;
  std::uint32_t longest;  // the longest match
  std::uint32_t farthest;  // the largest distance
  std::uint32_t size;
  Bytes (*encode)(const std::vector<LzItem>&, unsigned windowBits);
};

Bytes EncodeLzsItems(const std::vector<LzItem>& items, unsigned) { return testsupport::EncodeLzs(items); }

template <bool Lhark, std::uint32_t PositionCount, unsigned PositionWidth>
Bytes EncodeBlockItems(const std::vector<LzItem>& items, unsigned windowBits) {
  return testsupport::EncodeBlocks(items, testsupport::BlockScheme{Lhark, PositionCount, PositionWidth, windowBits});
}

// Items of exactly `e.size` bytes (not a whole number of windows).
std::vector<LzItem> LongEntryItems(const LongEntry& e) {
  const std::uint32_t window = 1u << e.windowBits;
  const std::uint32_t distances[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, 15, 16, 17, 31, 100, window / 2,
                                     window - 2, window - 1, e.farthest - 1, e.farthest};
  std::mt19937 rng(e.windowBits * 7 + e.method);
  std::vector<LzItem> items;
  std::uint32_t produced = 0;
  const auto literal = [&] {
    items.push_back(Literal(static_cast<std::uint8_t>(rng())));
    ++produced;
  };
  const auto match = [&](std::uint32_t length) {
    items.push_back(Match(length, distances[rng() % std::size(distances)]));
    produced += length;
  };
  const std::uint32_t shortest = e.method == lzh::MethodLzs ? 2 : 3;
  std::uint32_t edge = 0;  // the edge at the next window end
  while (produced < e.size - e.longest - 2) {
    const std::uint32_t end = (produced / window + 1) * window;
    if (end - produced > 2 * e.longest + 4) {
      if (rng() % 3 == 0) {
        literal();
      } else {
        const std::uint32_t length = rng() % 4 == 0 ? e.longest : shortest + rng() % (e.longest < 40 ? e.longest : 40);
        match(std::min(length, e.longest));
      }
      continue;
    }
    const std::uint32_t length = shortest + rng() % (e.longest - shortest + 1);
    switch (edge++ % 4) {
      case 0:  // ends one byte before the window end; a literal fills it
        while (produced < end - 1 - length) literal();
        match(length);
        literal();
        break;
      case 1:  // ends at the window end
        while (produced < end - length) literal();
        match(length);
        break;
      case 2:  // crosses it
        while (produced < end - length / 2) literal();
        match(length);
        break;
      default:
        while (produced < end) literal();
        break;
    }
  }
  while (produced < e.size) literal();
  return items;
}

constexpr std::uint32_t SlidesTwice = 2 * lzh::WorkBufferSize;  // more than twice through the buffer
const LongEntry LongEntries[] = {
    {"Lzs", lzh::MethodLzs, 11, 17, 2047, SlidesTwice + 1000, EncodeLzsItems},
    {"Lh4", lzh::MethodLh4, 12, 256, 8191, SlidesTwice + 5000, EncodeBlockItems<false, 14, 4>},
    {"Lh5", lzh::MethodLh5, 13, 256, 8191, SlidesTwice + 9000, EncodeBlockItems<false, 14, 4>},
    {"Lh6", lzh::MethodLh6, 15, 256, 32767, SlidesTwice + 40000, EncodeBlockItems<false, 16, 5>},
    {"Lh7", lzh::MethodLh7, 16, 256, 65535, SlidesTwice + 70000, EncodeBlockItems<false, 17, 5>},
    {"Lhark", lzh::MethodLk7, 16, 256, 65535, SlidesTwice + 70000, EncodeBlockItems<true, 32, 6>},
    {"Lhx", lzh::MethodLhx, 19, 256, (1u << 19) - 1, 8 * lzh::LargeWindowSize - 1000, EncodeBlockItems<false, 20, 5>},
};

void PrintTo(const LongEntry& e, std::ostream* os) { *os << e.name; }

class LongEntryWindow : public ::testing::TestWithParam<LongEntry> {};

TEST_P(LongEntryWindow, HandsOnEveryWindowWhole) {
  const LongEntry& e = GetParam();
  const std::vector<LzItem> items = LongEntryItems(e);
  const Bytes expected = testsupport::ExpandItems(items, e.windowBits);
  ASSERT_EQ(expected.size(), e.size);
  const std::uint32_t window = 1u << e.windowBits;
  std::vector<std::int64_t> blocks(e.size / window, window);
  blocks.push_back(e.size % window);

  const Outcome o = Decode(e.method, e.encode(items, e.windowBits), e.size, /*testMode=*/true);
  EXPECT_EQ(o.error, -1);
  EXPECT_EQ(o.blocks, blocks);
  EXPECT_TRUE(o.handedOn == expected) << "bytes handed on differ";
  EXPECT_EQ(o.crc, testsupport::Crc16Arc(expected));
  EXPECT_EQ(o.checkBreaks, static_cast<int>(e.size / window));
}

INSTANTIATE_TEST_SUITE_P(Methods, LongEntryWindow, ::testing::ValuesIn(LongEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stored copy: the archive's bytes of the entry, read no further than the
// entry, straight to the file (not through ProcessData or the progress),
// CheckBreak asked as it goes.

Bytes ArchiveBytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  return out;
}

void ExpectPrefixOf(const Bytes& part, const Bytes& whole) {
  ASSERT_LE(part.size(), whole.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << "not the archive's bytes";
}

TEST(StoredCopy, CopiesTheEntryAndReadsNoFurther) {
  const Bytes archive = ArchiveBytes(6000);
  const Bytes entry(archive.begin(), archive.begin() + 5000);
  for (const std::int32_t method : {lzh::MethodLh0, lzh::MethodLz4, lzh::MethodPm0}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const Outcome o = Decode(method, archive, 5000, /*testMode=*/false, 0, 5000);
    EXPECT_EQ(o.written, entry);
    EXPECT_EQ(o.consumed, 5000);
    EXPECT_EQ(o.crc, testsupport::Crc16Arc(entry));
    EXPECT_TRUE(o.errors.empty());
    EXPECT_GE(o.checkBreaks, 1);
    EXPECT_TRUE(o.blocks.empty()) << "stored data is not handed to ProcessData";
    EXPECT_TRUE(o.progressDone.empty());
    EXPECT_EQ(o.error, -1);
  }
}

TEST(StoredCopy, EmptyEntryReadsAndWritesNothing) {
  const Outcome o = Decode(lzh::MethodLh0, ArchiveBytes(100), 0, /*testMode=*/false, 0, 0);
  EXPECT_TRUE(o.written.empty());
  EXPECT_EQ(o.consumed, 0);
  EXPECT_EQ(o.crc, 0);
  EXPECT_TRUE(o.errors.empty());
}

// The archive ends inside the entry: ERR_DATA, once, and what was written
// before is the entry's own bytes.
TEST(StoredCopy, DataThatEndsEarlyIsErrData) {
  const Bytes archive = ArchiveBytes(3000);
  const Outcome o = Decode(lzh::MethodLh0, archive, 5000, /*testMode=*/false, 0, 5000);
  EXPECT_EQ(o.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  EXPECT_EQ(o.error, lzh::ERR_DATA);
  EXPECT_LT(o.written.size(), archive.size());
  ExpectPrefixOf(o.written, archive);
}

// A stop asked for during a long copy ends it there: CheckBreak is asked
// more than once on the way, and not again after its yes; no error.
TEST(StoredCopy, StopEndsALongCopy) {
  const Bytes archive = ArchiveBytes(1 << 20);
  const Outcome o = Decode(lzh::MethodLh0, archive, 1 << 20, /*testMode=*/false, 3, 1 << 20);
  EXPECT_EQ(o.checkBreaks, 3);
  EXPECT_LT(o.written.size(), archive.size());
  ExpectPrefixOf(o.written, archive);
  EXPECT_TRUE(o.errors.empty());
}

// Testing a stored entry reads it through for its CRC and writes nothing.
TEST(StoredCopy, WithoutDestinationOnlyChecks) {
  const Bytes bytes(3000, 0x5A);
  static std::array<std::uint8_t, lzh::WorkBufferSize> work;
  lzh::WorkBuffer = work.data();
  const testsupport::TestHost& host = testsupport::LinkedHost();
  std::FILE* source = TempFileWith(bytes);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(lzh::UnpackEntry(lzh::ModuleEntryHost(), source, nullptr, 3000, 3000, lzh::MethodLz4).crc,
            testsupport::Crc16Arc(bytes));
  EXPECT_EQ(std::ftell(source), 3000);
  std::fclose(source);
  EXPECT_TRUE(host.errors.empty());
}

}  // namespace
