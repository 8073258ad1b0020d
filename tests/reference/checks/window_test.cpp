// The window loop of the reference decoder, driven directly with the shared
// host of the linked-in module: exactly the unpacked bytes leave the
// window, in the pieces and with the progress and stops the host sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "reference.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace {

// ---------------------------------------------------------------------------
// What the reference's window hands on to the shared host.
std::vector<std::int64_t> Arguments(const testsupport::TestHost& host, const char* slot, std::size_t k) {
  std::vector<std::int64_t> out;
  for (const testsupport::Call& c : host.CallsOf({slot})) out.push_back(std::stoll(c.args[k]));
  return out;
}
std::vector<std::int64_t> BlockSizes(const testsupport::TestHost& host) { return Arguments(host, "ProcessData", 0); }
std::vector<std::int64_t> ProgressDone(const testsupport::TestHost& host) { return Arguments(host, "ShowProgress", 1); }
std::vector<std::int64_t> ProgressTotal(const testsupport::TestHost& host) { return Arguments(host, "ShowProgress", 2); }

std::vector<std::uint8_t> ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::vector<std::uint8_t> out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

class ReferenceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &testsupport::LinkedHost();
    lzh::reference::MakeCrc16Table();
    lzh::reference::WorkBuffer = new std::uint8_t[lzh::WorkBufferSize];
    lzh::TestMode = 0;
    output = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(output);
    delete[] lzh::reference::WorkBuffer;
    lzh::reference::WorkBuffer = nullptr;
    lzh::HostCallbacks.fill(0);
  }
  std::FILE* output = nullptr;
  testsupport::TestHost* host = nullptr;
};

// ---------------------------------------------------------------------------
// The window loop with a scripted method: symbols and distances come from
// lists, so that each case puts exactly the matches it needs.
struct Script {
  std::vector<std::uint16_t> symbols;
  std::vector<std::uint16_t> distances;
  std::size_t nextSymbol = 0;
  std::size_t nextDistance = 0;
  int starts = 0;
};
Script g_script;

std::uint16_t ScriptSymbol() { return g_script.symbols.at(g_script.nextSymbol++); }
std::uint32_t ScriptDistance() { return g_script.distances.at(g_script.nextDistance++); }
void ScriptStart() { ++g_script.starts; }

constexpr std::uint16_t Match(unsigned length) { return static_cast<std::uint16_t>(253 + length); }

struct WindowCase {
  const char* name;
  std::uint32_t unpackedSize;
  std::vector<std::uint16_t> symbols;
  std::vector<std::uint16_t> distances;
  std::vector<std::uint8_t> expected;  // exactly what leaves the window
  std::vector<std::int64_t> blockSizes;
  int checkBreaks;  // CheckBreak calls made
  bool stop;        // CheckBreak answers yes
};

std::vector<std::uint16_t> Literals(std::size_t count) {
  std::vector<std::uint16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>((i * 31 + 7) % 251);
  return out;
}

std::vector<std::uint8_t> Bytes(const std::vector<std::uint16_t>& literals) {
  return std::vector<std::uint8_t>(literals.begin(), literals.end());
}

template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<WindowCase> WindowCases() {
  const auto lit2047 = Literals(2047);
  const auto lit2048 = Literals(2048);
  const std::uint8_t last = static_cast<std::uint8_t>(lit2047.back());
  return {
      // The last match runs 5 bytes past the unpacked size: none of them leave.
      {"LastMatchCutAtUnpackedSize", 5, {'a', 'b', 'c', Match(10)}, {2},
       {'a', 'b', 'c', 'a', 'b'}, {5}, 0, false},
      // A match crossing the window end: CheckBreak, the full window goes
      // out mid-match, the copy wraps to position 0, the tail is cut.
      {"MatchAcrossWindowEndIsCutAtUnpackedSize", 2050, Join(lit2047, {Match(10)}), {0},
       Join(Bytes(lit2047), {last, last, last}), {2048, 2}, 1, false},
      // The unpacked size ends exactly with the window inside a match: one
      // block, and no empty block after it.
      {"UnpackedSizeEndsAtWindowEndInsideMatch", 2048, Join(lit2047, {Match(10)}), {0},
       Join(Bytes(lit2047), {last}), {2048}, 1, false},
      // A stop at a window that a match fills: that window still goes out,
      // then nothing (an entry of matches alone can be stopped too).
      {"StopAtWindowFilledByAMatch", 5000, Join(lit2047, {Match(10)}), {0}, Join(Bytes(lit2047), {last}), {2048},
       1, true},
      {"DistanceBeforeFirstByteReadsSpaces", 4, {'a', Match(3)}, {5}, {'a', ' ', ' ', ' '}, {4}, 0, false},
      {"LiteralFillingWindowAsksCheckBreak", 2051, Join(lit2048, {1, 2, 3}), {},
       Join(Bytes(lit2048), {1, 2, 3}), {2048, 3}, 1, false},
      // A stop at the full window: that window still goes out, then nothing.
      {"StopAtFullWindow", 5000, lit2048, {}, Bytes(lit2048), {2048}, 1, true},
  };
}

class WindowLoop : public ReferenceWindowTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowLoop, HandsOnExactlyTheUnpackedBytes) {
  const WindowCase& c = GetParam();
  g_script = Script{c.symbols, c.distances};
  host->checkBreak = [&](int) { return c.stop; };
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = c.unpackedSize;
  const lzh::reference::DecodeParams params{nullptr, output, c.unpackedSize, 0, 11, lzh::MethodLh5};
  lzh::reference::DecodeWindowWith(params, lzh::reference::MethodOps{ScriptSymbol, ScriptDistance, ScriptStart});

  EXPECT_EQ(g_script.starts, 1);
  EXPECT_EQ(g_script.nextSymbol, c.symbols.size()) << "symbols decoded";
  EXPECT_EQ(BlockSizes(*host), c.blockSizes);
  EXPECT_EQ(host->data[""], c.expected);
  EXPECT_EQ(ReadAll(output), c.expected) << "bytes written";
  const std::uint16_t crc = lzh::reference::RunningCrc;
  EXPECT_EQ(crc, testsupport::Crc16Arc(c.expected));
  EXPECT_EQ(lzh::ProgressDone, static_cast<std::int64_t>(c.expected.size()));
  ASSERT_FALSE(ProgressDone(*host).empty());
  EXPECT_EQ(ProgressDone(*host).back(), static_cast<std::int64_t>(c.expected.size()));
  EXPECT_EQ(ProgressTotal(*host).back(), static_cast<std::int64_t>(c.unpackedSize));
  EXPECT_EQ(host->checkBreakCalls, c.checkBreaks);
  EXPECT_TRUE(host->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowLoop, ::testing::ValuesIn(WindowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferenceWindowTest, WindowInTestModeWritesNothing) {
  g_script = Script{{'x', Match(9)}, {0}};
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = 10;
  const lzh::reference::DecodeParams params{nullptr, output, 10, 0, 12, lzh::MethodLh4};
  lzh::reference::DecodeWindowWith(params, lzh::reference::MethodOps{ScriptSymbol, ScriptDistance, ScriptStart});
  EXPECT_EQ(host->data[""], std::vector<std::uint8_t>(10, 'x'));
  EXPECT_TRUE(ReadAll(output).empty());
}

}  // namespace
