/*
 * Runs each case through two decoders and compares what a host would observe. Decode lays the
 * packed bytes out in a temporary file, sets the module's global state, runs one decoder and moves
 * the recorded callbacks and bytes into an Outcome; ExpectSame then judges a pair. Both decoders
 * use the same shared host and globals, so runs must not overlap. The remaining functions damage
 * streams and vary cases from the caller's generator, so a seed repeats its cases.
 */
#include "differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"
#include "portable_env.h"
#include "reference.h"
#include "test_host.h"

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  std::vector<Call> calls;
  Bytes data;  // ProcessData's bytes
  std::uint16_t crc = 0;
  Bytes written;
  bool ranOut = false;  // the packed input handed out all its zero bytes and the entry ended with ERR_DATA
};

bool EndsWithDataError(const TestHost& host) {
  return !host.calls.empty() && host.calls.back().slot == "ReportError" && !host.errors.empty() &&
         host.errors.back() == lzh::ERR_DATA;
}

// The engine ran out of input: its calls before the final ERR_DATA, its
// bytes handed on and its bytes written are the first of the reference's.
bool IsPrefixOfReference(const Outcome& got, const Outcome& want) {
  // Leaves out the final ReportError. `got.ranOut` must be set, which implies at least one call;
  // with none the subtraction would wrap.
  const std::size_t n = got.calls.size() - 1;
  auto prefix = [](const auto& a, const auto& b, std::size_t count) {
    return count <= b.size() && std::equal(a.begin(), a.begin() + static_cast<long>(count), b.begin());
  };
  return prefix(got.calls, want.calls, n) && prefix(got.data, want.data, got.data.size()) &&
         prefix(got.written, want.written, got.written.size());
}

Bytes ReadBack(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  // `c` is an int so that the byte 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

std::FILE* FileWith(const Bytes& a, const Bytes& b) {
  std::FILE* f = TempFile();
  if (f == nullptr) return nullptr;
  if (!a.empty()) std::fwrite(a.data(), 1, a.size(), f);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  // Decoding has to start at the first packed byte, and a stream needs repositioning between
  // writing and reading.
  std::rewind(f);
  return f;
}

Outcome Decode(const DecodeCase& c, bool reference) {
  Outcome r;
  std::FILE* archive = FileWith(c.packed, c.after);
  std::FILE* output = c.extracting ? TempFile() : nullptr;
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return r;
  TestHost& host = LinkedHost();
  const int breakAt = c.breakAt;
  host.checkBreak = [breakAt](int n) { return n == breakAt; };
  // These are module globals that an earlier run may have changed, so they are set before each
  // decode, whichever decoder runs.
  lzh::TestMode = c.extracting ? 0 : 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = c.originalSize;
  if (reference) {
    r.crc = lzh::reference::UnpackEntry(archive, output, c.originalSize, c.packedSize, c.method);
  } else {
    const lzh::UnpackResult got =
        lzh::UnpackEntry(lzh::ModuleEntryHost(), archive, output, c.originalSize, c.packedSize, c.method);
    r.crc = got.crc;
    // Running out counts only if the entry also ended with ERR_DATA; an entry that ran out but
    // finished otherwise is held to full equality.
    r.ranOut = got.ranOut && EndsWithDataError(host);
  }
  r.calls = std::move(host.calls);
  r.data = std::move(host.data[""]);
  if (output != nullptr) {
    r.written = ReadBack(output);
    std::fclose(output);
  }
  std::fclose(archive);
  return r;
}

std::string Describe(const std::vector<Call>& calls) {
  std::string s;
  for (const Call& c : calls) {
    if (s.size() > 300) return s + "...";
    s += ToString(c) + " ";
  }
  return s;
}

// False when the two runs differ.
bool ExpectSame(const DecodeCase& c, const Outcome& got, const Outcome& want) {
  SCOPED_TRACE(c.name + " (method " + std::to_string(c.method) + ", packed " + std::to_string(c.packedSize) +
               " of " + std::to_string(c.packed.size()) + ", unpacked " + std::to_string(c.originalSize) + ")");
  if (got.ranOut) {
    EXPECT_TRUE(IsPrefixOfReference(got, want)) << "engine:    " << Describe(got.calls)
                                                << "\nreference: " << Describe(want.calls);
    return IsPrefixOfReference(got, want);
  }
  EXPECT_EQ(got.crc, want.crc);
  EXPECT_TRUE(got.calls == want.calls) << "engine:    " << Describe(got.calls) << "\nreference: " << Describe(want.calls);
  EXPECT_TRUE(got.data == want.data) << "handed on " << got.data.size() << " vs " << want.data.size();
  EXPECT_TRUE(got.written == want.written) << "written " << got.written.size() << " vs " << want.written.size();
  // The EXPECT_ macros record a failure and go on, so the result is worked out again for the
  // caller, which stops on false.
  return got.crc == want.crc && got.calls == want.calls && got.data == want.data && got.written == want.written;
}

}  // namespace

DifferentialTotals ExpectSameOutcomes(const std::vector<DecodeCase>& cases) {
  static std::vector<std::uint8_t> work(lzh::WorkBufferSize);
  lzh::WorkBuffer = work.data();
  std::vector<Outcome> expected;
  // The reference runs come before the first engine run, so each decoder meets the cases in the
  // same order with no run of the other in between.
  for (const DecodeCase& c : cases) expected.push_back(Decode(c, true));
  DifferentialTotals totals;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome got = Decode(cases[i], false);
    if (!ExpectSame(cases[i], got, expected[i])) break;
    const auto& calls = expected[i].calls;
    totals.errors += std::any_of(calls.begin(), calls.end(), [](const Call& c) { return c.slot == "ReportError"; });
    const auto checks = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.slot == "CheckBreak"; });
    // A stop counts only if the run got that far: with breakAt 4 and three CheckBreak calls it was
    // not reached.
    totals.breaks += cases[i].breakAt != 0 && checks >= cases[i].breakAt ? 1 : 0;
  }
  lzh::WorkBuffer = nullptr;
  return totals;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

void FlipBits(std::mt19937& rng, std::vector<std::uint8_t>& b, int flips) {
  if (b.empty()) return;
  // The same bit can be drawn twice and flip back, so the data may end up unchanged.
  for (int k = 0; k < flips; ++k) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
}

void Scribble(std::mt19937& rng, std::vector<std::uint8_t>& b) {
  if (b.empty()) return;
  const std::size_t at = rng() % b.size();
  // The stretch is cut at the end of the data: with 10 bytes and a start at 7, at most 3 are
  // overwritten.
  const std::size_t n = std::min<std::size_t>(b.size() - at, 1 + rng() % 64);
  for (std::size_t k = 0; k < n; ++k) b[at + k] = static_cast<std::uint8_t>(rng());
}

// Each draw moves the caller's generator on, and some happen only in certain branches, so adding
// or reordering one changes the later cases of a seed.
DecodeCase Vary(std::mt19937& rng, std::string name, std::int32_t method, std::vector<std::uint8_t> packed,
                std::uint32_t produced) {
  DecodeCase c{std::move(name), method, std::move(packed), 0, produced, {}, 0, rng() % 2 == 0};
  c.packedSize = static_cast<std::uint32_t>(c.packed.size());
  switch (rng() % 6) {
    case 0: c.packedSize = static_cast<std::uint32_t>(rng() % (c.packed.size() + 1)); break;  // stops short
    case 1: c.packedSize += 1 + rng() % 5000; break;                                           // past end of file
    default: break;
  }
  if (rng() % 2 == 0) c.after = RandomBytes(rng, 1 + rng() % 100);
  switch (rng() % 5) {
    case 0: c.originalSize = static_cast<std::uint32_t>(rng() % (produced + 1)); break;
    case 1: c.originalSize = produced + 1 + rng() % 70000; break;
    default: break;
  }
  if (rng() % 5 == 0) c.breakAt = 1 + static_cast<int>(rng() % 6);
  return c;
}

}  // namespace testsupport
