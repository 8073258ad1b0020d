// The window loop of the reference decoder and the stored copy, driven
// directly with the shared host of the linked-in module: exactly the
// unpacked bytes leave the window, in the pieces and with the progress and
// stops the host sees.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "reference.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

// ---------------------------------------------------------------------------
// The engine alone, with the shared host of the linked-in module: what the
// window and the stored copy hand on.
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

class EngineTest : public ::testing::Test {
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

class WindowLoop : public EngineTest, public ::testing::WithParamInterface<WindowCase> {};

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

TEST_F(EngineTest, WindowInTestModeWritesNothing) {
  g_script = Script{{'x', Match(9)}, {0}};
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = 10;
  const lzh::reference::DecodeParams params{nullptr, output, 10, 0, 12, lzh::MethodLh4};
  lzh::reference::DecodeWindowWith(params, lzh::reference::MethodOps{ScriptSymbol, ScriptDistance, ScriptStart});
  EXPECT_EQ(host->data[""], std::vector<std::uint8_t>(10, 'x'));
  EXPECT_TRUE(ReadAll(output).empty());
}

// ---------------------------------------------------------------------------
// Stored copy. The destination records every write that reaches it, with
// the position the source stood at then, so the pieces read and written show.
#if defined(__GLIBC__)
struct WriteLog {
  std::FILE* source = nullptr;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> writes;          // sizes handed to write
  std::vector<long> sourcePositions;        // where the source stood at each write
};

ssize_t LogWrite(void* cookie, const char* buf, std::size_t size) {
  auto* log = static_cast<WriteLog*>(cookie);
  log->writes.push_back(size);
  log->sourcePositions.push_back(std::ftell(log->source));
  log->bytes.insert(log->bytes.end(), buf, buf + size);
  return static_cast<ssize_t>(size);
}

struct StoredCase {
  const char* name;
  std::size_t available;  // bytes the archive still holds
  std::uint32_t size;     // the entry's size
  std::vector<std::size_t> pieces;
  std::vector<long> sourcePositions;
  std::vector<std::int32_t> errors;
  int checkBreaks;        // CheckBreak calls made (one before each piece)
  int stopAt = 0;         // CheckBreak says yes at this call; 0: never
};

class StoredCopy : public EngineTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredCopy, CopiesInPiecesOf2048) {
  const StoredCase& c = GetParam();
  std::vector<std::uint8_t> archive(c.available);
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  std::FILE* source = std::tmpfile();
  std::fwrite(archive.data(), 1, archive.size(), source);
  std::rewind(source);
  WriteLog log;
  log.source = source;
  cookie_io_functions_t io{};
  io.write = LogWrite;
  std::FILE* destination = fopencookie(&log, "w", io);
  std::setvbuf(destination, nullptr, _IONBF, 0);  // every fwrite reaches the log as made

  host->checkBreak = [&](int call) { return call == c.stopAt; };
  const lzh::UnpackResult result = lzh::UnpackEntry(lzh::ModuleEntryHost(), source, destination, c.size, c.size,
                                                    lzh::MethodLh0);
  std::fclose(destination);
  std::fclose(source);

  std::size_t total = 0;
  for (std::size_t p : c.pieces) total += p;
  EXPECT_EQ(log.writes, c.pieces);
  EXPECT_EQ(log.sourcePositions, c.sourcePositions);
  ASSERT_EQ(log.bytes.size(), total);
  EXPECT_TRUE(std::equal(log.bytes.begin(), log.bytes.end(), archive.begin()));
  EXPECT_EQ(result.crc, testsupport::Crc16Arc(log.bytes));
  EXPECT_EQ(host->errors, c.errors);
  EXPECT_TRUE(BlockSizes(*host).empty()) << "stored data is not handed to ProcessData";
  EXPECT_TRUE(ProgressDone(*host).empty());
  EXPECT_EQ(host->checkBreakCalls, c.checkBreaks);
  EXPECT_EQ(result.error, c.errors.empty() ? -1 : c.errors.back());
}

const StoredCase kStoredCases[] = {
    {"FiveThousandBytes", 6000, 5000, {2048, 2048, 904}, {2048, 4096, 5000}, {}, 3},
    {"ExactlyTwoPieces", 4096, 4096, {2048, 2048}, {2048, 4096}, {}, 2},
    {"Empty", 100, 0, {}, {}, {}, 0},
    // The archive ends inside the second piece: that piece is lost.
    {"DataEndsEarly", 3000, 5000, {2048}, {2048}, {lzh::ERR_DATA}, 2},
    // A stop asked for before the third piece: a long copy ends at once.
    {"StopAsked", 1 << 20, 1 << 20, {2048, 2048}, {2048, 4096}, {}, 3, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, StoredCopy, ::testing::ValuesIn(kStoredCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(EngineTest, StoredCopyWithoutDestinationOnlyChecks) {
  std::FILE* source = std::tmpfile();
  const std::vector<std::uint8_t> bytes(3000, 0x5A);
  std::fwrite(bytes.data(), 1, bytes.size(), source);
  std::rewind(source);
  EXPECT_EQ(lzh::UnpackEntry(lzh::ModuleEntryHost(), source, nullptr, 3000, 3000, lzh::MethodLz4).crc,
            testsupport::Crc16Arc(bytes));
  EXPECT_EQ(std::ftell(source), 3000);
  std::fclose(source);
  EXPECT_TRUE(host->errors.empty());
}

}  // namespace
