// -pm1- and -pm2-: the reference decoder on the format's worked examples and
// on the corpus entries, and the test encoders (tests/support/
// pmarc_encoder.h) through it: streams that reach every code form, rebuild
// boundary, selector, position threshold and end form decode to what was
// packed. The engine is compared with the reference on the same streams in
// differential_pmarc_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "host_calls.h"
#include "module_state.h"
#include "pmarc_encoder.h"
#include "portable_env.h"
#include "reference.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ref = lzh::reference;

struct Result {
  Bytes output;                      // what ProcessData received
  std::vector<std::int32_t> errors;  // ReportError codes
  std::uint16_t crc = 0;
};

// The reference's UnpackEntry over `packed` in test mode.
Result ReferenceUnpack(std::int32_t method, const Bytes& packed, std::uint32_t originalSize) {
  testsupport::TestHost& host = testsupport::LinkedHost();
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = originalSize;
  std::FILE* file = testsupport::TempFile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), file);
  std::rewind(file);
  Result r;
  r.crc = ref::UnpackEntry(file, nullptr, originalSize, static_cast<std::uint32_t>(packed.size()), method);
  std::fclose(file);
  r.output = host.data[""];
  r.errors = host.errors;
  return r;
}

using testsupport::Cat;
using testsupport::Text;

TEST(PmarcReference, WorkedExamplesDecodeAsTheFormatSays) {
  const Result pm2 = ReferenceUnpack(ref::MethodPm2, {0xA9, 0x18, 0x8C, 0x90, 0x02, 0x14, 0x48, 0xF0, 0x50, 0xE2}, 9);
  EXPECT_EQ(pm2.output, Text("abcabc  b"));
  EXPECT_TRUE(pm2.errors.empty());
  EXPECT_EQ(pm2.crc, testsupport::Crc16Arc(Text("abcabc  b")));

  const Result pm1 = ReferenceUnpack(ref::MethodPm1, {0x06, 0x41, 0x42, 0x43, 0x81, 0x40, 0x10}, 7);
  EXPECT_EQ(pm1.output, Text("abcabcb"));
  EXPECT_TRUE(pm1.errors.empty());
}

TEST(PmarcReference, InitialRanksAndMoveToFront) {
  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  EXPECT_EQ(list[0], 0x20);
  EXPECT_EQ(list[95], 0x7F);
  EXPECT_EQ(list[96], 0x00);
  EXPECT_EQ(list[128], 0xA0);
  EXPECT_EQ(list[192], 0x80);
  EXPECT_EQ(list[224], 0xE0);
  EXPECT_EQ(list[255], 0xFF);
  ref::MoveToFront(list, 'a');
  EXPECT_EQ(list[0], 'a');
  EXPECT_EQ(list[1], 0x20);
  EXPECT_EQ(list['a' - 0x20], 'a' - 1);  // those before it moved back one
  EXPECT_EQ(list['a' - 0x20 + 1], 'a' + 1);  // those after it stayed
}

// Every selector's class code is a complete prefix code: the table as
// transcribed has no gap and no code that is a prefix of another.
TEST(PmarcReference, EverySelectorsClassCodeIsComplete) {
  for (std::uint8_t sel = 0; sel < 31; ++sel) {
    double kraft = 0;
    std::vector<std::string> codes;
    for (const ref::Pm1ClassCode& c : ref::Pm1ClassCodes)
      if (c.selector == sel) codes.push_back(c.bits);
    for (const std::string& a : codes) {
      kraft += 1.0 / static_cast<double>(1u << a.size());
      for (const std::string& b : codes) EXPECT_TRUE(&a == &b || b.rfind(a, 0) != 0) << sel << ": " << a << " " << b;
    }
    EXPECT_EQ(kraft, 1.0) << "selector " << sel;
  }
}

// The corpus's -pm1- entries (PMarc's own and one per selector) decode to
// their CRC through the reference.
TEST(PmarcReference, CorpusEntriesDecodeToTheirCrc) {
  const std::filesystem::path corpus(LZH_CORPUS_DIR);
  if (!std::filesystem::is_directory(corpus / "pmarc124")) GTEST_SKIP() << "no corpus at " << LZH_CORPUS_DIR;
  int checked = 0;
  for (const char* archive : {"pmarc124/mtcd.pma", "pmarc124/pm1.pma", "pmarc124/pm1_long.pma",
                              "generated/pm1/pm1.pma"}) {
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(corpus / archive)) {
      if (std::string(e.header.Method.data(), 5) != "-pm1-") continue;
      SCOPED_TRACE(e.name);
      const Result r = ReferenceUnpack(ref::MethodPm1, e.packed, e.header.OriginalSize);
      EXPECT_TRUE(r.errors.empty());
      EXPECT_EQ(r.output.size(), e.header.OriginalSize);
      EXPECT_EQ(r.crc, e.header.Crc);
      ++checked;
    }
  }
  EXPECT_GE(checked, 36);
}

// ---------------------------------------------------------------------------
// The encoders through the reference.

// Text of a small vocabulary in lines: matches near and far, literals of
// low ranks.
Bytes Prose(std::mt19937& rng, std::size_t n, const std::string& lead = "") {
  static const char* const words[] = {"the", "archive", "of", "MSX", "disk", "and", "CP/M", "files", "packed",
                                      "by", "PMarc", "in", "1990", "with", "codes", "Huffman", "ranks", "copy"};
  Bytes out(lead.begin(), lead.end());
  while (out.size() < n) {
    const std::string w = words[rng() % std::size(words)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

// Bytes whose ranks, as the list stands before each, are drawn from
// [low, high): what a literal of those ranks would send.
Bytes FromRanks(std::mt19937& rng, std::size_t n, std::uint32_t low, std::uint32_t high) {
  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = list[low + rng() % (high - low)];
    out.push_back(b);
    ref::MoveToFront(list, b);
  }
  return out;
}

void ExpectRoundTrip(std::int32_t method, const Bytes& data, const Bytes& packed) {
  const Result r = ReferenceUnpack(method, packed, static_cast<std::uint32_t>(data.size()));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.output == data) << "decoded " << r.output.size() << " of " << data.size() << " bytes";
}

TEST(PmarcEncoder, Pm2FormsRoundTrip) {
  std::mt19937 rng(5);
  using Check = std::function<void(const testsupport::Pm2Stats&)>;
  struct Case {
    std::string name;
    Bytes data;
    testsupport::Pm2Options options;
    Check check;
  };
  std::vector<Case> cases;
  cases.push_back({"prose, a new main code at every boundary", Prose(rng, 60000, "     "), {},
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.offsetSizes, (std::set<unsigned>{5, 6, 7, 8}));
                     EXPECT_TRUE(s.rebuildsWithCode.count(4096) && s.rebuildsWithCode.count(57344));
                     EXPECT_GT(s.copiesIntoSpaces, 0u);
                     EXPECT_TRUE(s.mainForms.begin()->first >= 10);
                   }});
  testsupport::Pm2Options alternate;
  alternate.newCodeAt = [](std::uint64_t b) { return b / 4096 % 2 == 0; };
  cases.push_back({"prose, a new main code at every other boundary", Prose(rng, 30000), alternate,
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_TRUE(s.rebuildsWithout.count(4096) && s.rebuildsWithCode.count(8192) &&
                                 s.rebuildsWithout.count(12288));
                   }});
  testsupport::Pm2Options never;
  never.newCodeAt = [](std::uint64_t) { return false; };
  cases.push_back({"high ranks, one main code", FromRanks(rng, 20000, 0, 256), never,
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms.size(), 1u);
                     EXPECT_TRUE(s.rebuildsWithCode.empty());
                   }});
  cases.push_back({"spaces: the one symbol 28, no offset code", Bytes(256 * 40, ' '), {},
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms, (std::set<std::pair<unsigned, unsigned>>{{29, 0}}));
                     EXPECT_TRUE(s.offsetSizes.empty());
                     EXPECT_EQ(s.copiesIntoSpaces, 1u);
                   }});
  testsupport::Pm2Options literalsOnly;
  literalsOnly.matches = false;
  cases.push_back({"ranks below 8, literals only: the one symbol 0", FromRanks(rng, 9000, 0, 8), literalsOnly,
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms, (std::set<std::pair<unsigned, unsigned>>{{1, 0}}));
                   }});
  testsupport::Pm2Options oneLength = literalsOnly;
  oneLength.singleForm = false;
  oneLength.forcedM = 4;
  cases.push_back({"one symbol with one length of 4 zero bits", FromRanks(rng, 5000, 0, 8), oneLength,
                   [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms, (std::set<std::pair<unsigned, unsigned>>{{1, 4}}));
                   }});
  for (unsigned m = 1; m <= 7; ++m) {
    testsupport::Pm2Options forced;
    forced.forcedM = m;
    forced.minN = m == 7 ? 29 : 0;
    cases.push_back({"m = " + std::to_string(m), Prose(rng, 9000), forced,
                     [m](const testsupport::Pm2Stats& s) {
                       for (const auto& [n, got] : s.mainForms) EXPECT_EQ(got, m);
                       if (m == 7) {
                         EXPECT_EQ(s.mainForms.begin()->first, 29u);
                       }
                     }});
  }
  // Symbols 0 to 8 only (literals and two-byte copies): n = 9 and no offset
  // code; one copy of three more: n = 10 and an offset code.
  Bytes pairs = FromRanks(rng, 3000, 1, 256);  // no rank 0: no byte repeated
  for (std::size_t i = 40; i + 8 < pairs.size(); i += 40) {
    pairs[i + 3] = static_cast<std::uint8_t>(pairs[i - 1] ^ 1);
    pairs[i + 4] = pairs[i];
    pairs[i + 5] = pairs[i + 1];
    pairs[i + 6] = static_cast<std::uint8_t>(pairs[i + 2] ^ 1);
  }
  cases.push_back({"n = 9", pairs, {}, [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms.begin()->first, 9u);
                     EXPECT_TRUE(s.offsetSizes.empty());
                   }});
  Bytes three = pairs;
  three.insert(three.end(), pairs.begin() + 100, pairs.begin() + 103);
  cases.push_back({"n = 10", three, {}, [](const testsupport::Pm2Stats& s) {
                     EXPECT_EQ(s.mainForms.begin()->first, 10u);
                     EXPECT_EQ(s.offsetSizes, (std::set<unsigned>{5, 6, 7}));
                     EXPECT_EQ(s.singleOffsetCodes, (std::set<unsigned>{7}));  // the one copy's, with one symbol
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Pm2Stats stats;
    const Bytes packed = testsupport::PackPm2(c.data.data(), c.data.size(), c.options, &stats);
    ExpectRoundTrip(ref::MethodPm2, c.data, packed);
    c.check(stats);
  }
}

// Copies from the entry's first bytes just below and at every position
// threshold of the -pm1- offsets and copy class codes, in random bytes.
Bytes Pm1Thresholds(std::mt19937& rng) {
  Bytes data = FromRanks(rng, 11000, 0, 256);
  // Each threshold copies its own 20 bytes (at 20 k), three bytes of them
  // ending just before it and all of them from it on.
  long from = 0;
  for (long t : {64, 320, 576, 832, 1088, 1600, 2624, 2880, 3136, 3648, 4672, 6720, 10816}) {
    std::copy(data.begin() + from, data.begin() + from + 3, data.begin() + t - 3);
    std::copy(data.begin() + from, data.begin() + from + 20, data.begin() + t);
    from += 20;
  }
  return data;
}

TEST(PmarcEncoder, Pm1FormsRoundTrip) {
  std::mt19937 rng(8);
  {
    SCOPED_TRACE("thresholds");
    const Bytes data = Pm1Thresholds(rng);
    testsupport::Pm1Stats s;
    ExpectRoundTrip(ref::MethodPm1, data, testsupport::PackPm1(data.data(), data.size(), {}, &s));
    for (const std::pair<unsigned, unsigned>& form :
         {std::pair{0u, 6u}, {1, 8}, {2, 6}, {3, 8}, {3, 9}, {4, 8}, {4, 9}, {4, 10}, {4, 11}, {5, 8}, {5, 9}, {5, 10},
          {5, 11}, {5, 12}, {5, 13}})
      EXPECT_TRUE(s.copyForms.count(form)) << "class " << form.first << " with " << form.second << " bits";
    EXPECT_EQ(s.positionCodes, (std::set<unsigned>{0, 1, 2, 3}));
    EXPECT_TRUE(s.runLengths.count(216));
  }
  {
    SCOPED_TRACE("prose: every run length and count form");
    const Bytes noise = FromRanks(rng, 400, 0, 256);
    Bytes data = Cat(Cat(Prose(rng, 5000), noise), Prose(rng, 5000));
    data = Cat(Cat(data, FromRanks(rng, 50, 0, 256)), Prose(rng, 5000));
    data = Cat(Cat(data, Bytes(noise.begin(), noise.begin() + 100)), Prose(rng, 5000));
    data.insert(data.end(), 250, 'z');
    testsupport::Pm1Stats s;
    ExpectRoundTrip(ref::MethodPm1, data, testsupport::PackPm1(data.data(), data.size(), {}, &s));
    for (const auto& [low, high] : {std::pair{1u, 3u}, {4, 10}, {11, 24}, {25, 88}, {89, 216}})
      EXPECT_NE(s.runLengths.lower_bound(low), s.runLengths.upper_bound(high)) << "runs " << low << " to " << high;
    for (const auto& [low, high] :
         {std::pair{2u, 2u}, {3, 5}, {6, 10}, {11, 14}, {15, 22}, {23, 84}, {85, 116}, {117, 244}})
      EXPECT_NE(s.copyCounts.lower_bound(low), s.copyCounts.upper_bound(high)) << "counts " << low << " to " << high;
  }
  // Every selector, on literals of the classes it has codes for.
  for (int sel = 0; sel < 32; ++sel) {
    SCOPED_TRACE("selector " + std::to_string(sel));
    std::uint32_t low = 0, high = 256;
    if (sel == 17) low = 32, high = 192;
    else if (sel == 31) high = 16;
    else if (sel >= 30) high = 32;
    else if (sel >= 29) high = 64;
    else if (sel >= 24) high = 128;
    else if (sel >= 18) high = 192;
    const Bytes data = FromRanks(rng, 3000, low, high);
    testsupport::Pm1Options o;
    o.selector = sel;
    testsupport::Pm1Stats s;
    ExpectRoundTrip(ref::MethodPm1, data, testsupport::PackPm1(data.data(), data.size(), o, &s));
    EXPECT_EQ(s.selector, static_cast<unsigned>(sel));
  }
  // The ends: inside a run, after a run without its copy, with a copy past
  // the entry's size.
  const Bytes tail = Cat(Prose(rng, 2000), FromRanks(rng, 7, 0, 256));
  for (const auto& [inside, copy] : {std::pair{true, false}, {false, false}, {false, true}}) {
    testsupport::Pm1Options o;
    o.endInsideRun = inside;
    o.lastCopy = copy;
    testsupport::Pm1Stats s;
    ExpectRoundTrip(ref::MethodPm1, tail, testsupport::PackPm1(tail.data(), tail.size(), o, &s));
    EXPECT_EQ(s.endsInsideRun, inside);
    EXPECT_EQ(s.endsAfterRun, !inside && !copy);
  }
}

}  // namespace
