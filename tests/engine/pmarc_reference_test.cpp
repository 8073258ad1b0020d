// -pm1- and -pm2-: the reference decoder on the format's worked examples and
// on the corpus entries, and the test encoders (tests/support/
// pmarc_encoder.h) through it: streams that reach every code form, rebuild
// boundary, selector, position threshold and end form decode to what was
// packed. The engine's own tests: pmarc_test.cpp; the engine against the
// reference on these streams: differential_pmarc_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "host_calls.h"
#include "module_state.h"
#include "pmarc_cases.h"
#include "portable_env.h"
#include "reference.h"
#include "test_host.h"
#include "unpack_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ref = lzh::reference;

using Result = testsupport::UnpackResult;

// The reference's UnpackEntry over `packed` in test mode.
Result ReferenceUnpack(std::int32_t method, const Bytes& packed, std::uint32_t originalSize) {
  return testsupport::UnpackStream(ref::UnpackEntry, method, packed, originalSize);
}

using testsupport::Cat;
using testsupport::Text;

// The three literals of the -pm1- stream, 0x41, 0x42 and 0x43, are ranks 65, 66 and 67, not
// characters. The list starts at 0x20, so rank 65 is 'a', and moving it to the front leaves 'b' at
// rank 66. After the copy of "abc" the closing 'b' is rank 1, behind 'c', which puts the recency
// order under test as well.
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
  // Ranks 0, 96, 128, 192 and 224 each begin a block of consecutive byte values, so checking the
  // first byte of each pins the order of the blocks. Rank 95 is the last of the first block.
  EXPECT_EQ(list[0], 0x20);
  EXPECT_EQ(list[95], 0x7F);
  EXPECT_EQ(list[96], 0x00);
  EXPECT_EQ(list[128], 0xA0);
  EXPECT_EQ(list[192], 0x80);
  EXPECT_EQ(list[224], 0xE0);
  EXPECT_EQ(list[255], 0xFF);
  // 'a' is at rank 65 before the move. Afterwards rank 65 holds the byte 0x60 that was at 64, and
  // rank 66 still holds 'b'.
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
      // A code of k bits takes 2^-k of the code space. For codes 0000, 0001, 001, 01, 10 and 11
      // that is 1/16 + 1/16 + 1/8 + 3/4 = 1. The terms are powers of two, which a double adds
      // exactly here, so the sum can be compared with == below.
      kraft += 1.0 / static_cast<double>(1u << a.size());
      // rfind from position 0 can match only at the start, so it returns 0 just when b begins with
      // a. A code is told from itself by address, not by value, so two equal codes still fail.
      for (const std::string& b : codes) EXPECT_TRUE(&a == &b || b.rfind(a, 0) != 0) << sel << ": " << a << " " << b;
    }
    EXPECT_EQ(kraft, 1.0) << "selector " << sel;
  }
}

// The corpus's -pm1- entries (PMarc's own and one per selector) decode to
// their CRC through the reference.
TEST(PmarcReference, CorpusEntriesDecodeToTheirCrc) {
  const std::filesystem::path corpus(LZH_CORPUS_DIR);
  // The corpus is optional: without it the test is skipped, not failed.
  if (!std::filesystem::is_directory(corpus / "pmarc124")) GTEST_SKIP() << "no corpus at " << LZH_CORPUS_DIR;
  int checked = 0;
  for (const char* archive : {"pmarc124/mtcd.pma", "pmarc124/pm1.pma", "pmarc124/pm1_long.pma",
                              "generated/pm1/pm1.pma"}) {
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(corpus / archive)) {
      // The archives may hold entries of other methods, which are passed over.
      if (std::string(e.header.Method.data(), 5) != "-pm1-") continue;
      SCOPED_TRACE(e.name);
      const Result r = ReferenceUnpack(ref::MethodPm1, e.packed, e.header.OriginalSize);
      EXPECT_TRUE(r.errors.empty());
      EXPECT_EQ(r.output.size(), e.header.OriginalSize);
      EXPECT_EQ(r.crc, e.header.Crc);
      ++checked;
    }
  }
  // A floor on the count, so that the test cannot pass because the filter above let nothing
  // through.
  EXPECT_GE(checked, 36);
}

// ---------------------------------------------------------------------------
// The encoders through the reference: every form case (pmarc_cases.h)
// decodes to its input, and reaches what it is there for.

using Pm2Check = std::function<void(const testsupport::Pm2Stats&)>;
using Pm1Check = std::function<void(const testsupport::Pm1Stats&)>;
using Forms = std::set<std::pair<unsigned, unsigned>>;

// True when some value of `values` lies in [low, high].
bool Reaches(const std::set<unsigned>& values, unsigned low, unsigned high) {
  // The two bounds differ only if a value lies between them: for {2, 30}, the range 3 to 5 gives
  // 30 twice, the range 1 to 3 gives 2 and 30. Needs low <= high.
  return values.lower_bound(low) != values.upper_bound(high);
}

// Keyed by case name and built once, on first use. The names must match those of PmarcFormCases
// exactly; the round-trip test counts the checks it ran to find one that matches no case.
const std::map<std::string, Pm2Check>& Pm2Checks() {
  static const std::map<std::string, Pm2Check> checks = [] {
    std::map<std::string, Pm2Check> c;
    c["pm2_rebuild_all.txt"] = [](const testsupport::Pm2Stats& s) {
      EXPECT_EQ(s.offsetSizes, (std::set<unsigned>{5, 6, 7, 8}));
      EXPECT_TRUE(s.rebuildsWithCode.count(4096) && s.rebuildsWithCode.count(57344));
      EXPECT_GT(s.copiesIntoSpaces, 0u);
      for (unsigned sym : {8, 9, 16, 22, 23}) EXPECT_TRUE(s.symbolsUsed.count(sym)) << "symbol " << sym;
    };
    c["pm2_rebuild_alternate.txt"] = [](const testsupport::Pm2Stats& s) {
      // A new main code declined, sent, then declined again: the old code has to stay in force
      // over a boundary, both before and after a replacement.
      EXPECT_TRUE(s.rebuildsWithout.count(4096) && s.rebuildsWithCode.count(8192) && s.rebuildsWithout.count(12288));
    };
    c["pm2_rebuild_never.bin"] = [](const testsupport::Pm2Stats& s) {
      EXPECT_EQ(s.mainForms.size(), 1u);
      EXPECT_TRUE(s.rebuildsWithCode.empty());
      for (unsigned sym = 0; sym < 8; ++sym) EXPECT_TRUE(s.symbolsUsed.count(sym)) << "literal class " << sym;
    };
    c["pm2_spaces.txt"] = [](const testsupport::Pm2Stats& s) {
      // With m = 0 no lengths are sent and the only symbol is n - 1, here 28. It repeats the last
      // byte, so only the first copy, with nothing written yet, reaches the starting spaces.
      EXPECT_EQ(s.mainForms, (Forms{{29, 0}}));  // the one symbol 28: no offset code
      EXPECT_TRUE(s.offsetSizes.empty());
      EXPECT_EQ(s.copiesIntoSpaces, 1u);
    };
    c["pm2_far_spaces.bin"] = [](const testsupport::Pm2Stats& s) {
      EXPECT_GT(s.farthestIntoSpaces, 7000u);
      EXPECT_TRUE(s.offsetSizes.count(8));
    };
    c["pm2_symbol0.bin"] = [](const testsupport::Pm2Stats& s) { EXPECT_EQ(s.mainForms, (Forms{{1, 0}})); };
    c["pm2_one_length.bin"] = [](const testsupport::Pm2Stats& s) { EXPECT_EQ(s.mainForms, (Forms{{1, 4}})); };
    // m is captured by value because the checks run long after this loop has ended.
    for (unsigned m = 1; m <= 7; ++m)
      c["pm2_m" + std::to_string(m) + ".bin"] = [m](const testsupport::Pm2Stats& s) {
        for (const auto& [n, got] : s.mainForms) EXPECT_EQ(got, m);
        // Compares both ways: the narrower forms must give no incomplete code at all. 29 codes of
        // 5 bits take only 29/32 of the space.
        EXPECT_EQ(s.incompleteMainCodes != 0, m > 4);  // 29 symbols fill no code of 5 bits and more
        if (m == 7) {
          // The set is ordered by n first, so begin() holds the smallest n that was sent.
          EXPECT_EQ(s.mainForms.begin()->first, 29u);
        }
      };
    // n = 9 ends at symbol 8. Symbol 9 is the first to use the offset code, so this case must send
    // none and the next one, n = 10, must.
    c["pm2_n9.bin"] = [](const testsupport::Pm2Stats& s) {
      EXPECT_EQ(s.mainForms.begin()->first, 9u);
      EXPECT_TRUE(s.offsetSizes.empty());
    };
    c["pm2_n10.bin"] = [](const testsupport::Pm2Stats& s) {
      EXPECT_EQ(s.mainForms.begin()->first, 10u);
      EXPECT_EQ(s.offsetSizes, (std::set<unsigned>{5, 6, 7}));
      EXPECT_EQ(s.singleOffsetCodes, (std::set<unsigned>{7}));  // the one copy's, with one symbol
    };
    return c;
  }();
  return checks;
}

const std::map<std::string, Pm1Check>& Pm1Checks() {
  static const std::map<std::string, Pm1Check> checks = [] {
    std::map<std::string, Pm1Check> c;
    c["pm1_thresholds.bin"] = [](const testsupport::Pm1Stats& s) {
      // Pairs of copy class and offset width. The higher classes appear with several widths, so a
      // missing pair means that the stream never used that class at a position with that width.
      for (const std::pair<unsigned, unsigned>& form :
           {std::pair{0u, 6u}, {1, 8}, {2, 6}, {3, 8}, {3, 9}, {4, 8}, {4, 9}, {4, 10}, {4, 11}, {5, 8}, {5, 9},
            {5, 10}, {5, 11}, {5, 12}, {5, 13}})
        EXPECT_TRUE(s.copyForms.count(form)) << "class " << form.first << " with " << form.second << " bits";
      EXPECT_EQ(s.positionCodes, (std::set<unsigned>{0, 1, 2, 3}));
      // The longest run: the last form adds 7 bits to 89, and 89 + 127 = 216.
      EXPECT_TRUE(s.runLengths.count(216));
    };
    c["pm1_runs_and_counts.txt"] = [](const testsupport::Pm1Stats& s) {
      // One range for each form of the run length. The form from 4 has 3 bits but ends at 10, not
      // 11, because the value 7 leads on to the longer forms.
      for (const auto& [low, high] : {std::pair{1u, 3u}, {4, 10}, {11, 24}, {25, 88}, {89, 216}})
        EXPECT_TRUE(Reaches(s.runLengths, low, high)) << "runs " << low << " to " << high;
      // Likewise for the copy counts. A count of 2 stands alone, as class 0 implies it and sends
      // no count.
      for (const auto& [low, high] :
           {std::pair{2u, 2u}, {3, 5}, {6, 10}, {11, 14}, {15, 22}, {23, 84}, {85, 116}, {117, 244}})
        EXPECT_TRUE(Reaches(s.copyCounts, low, high)) << "counts " << low << " to " << high;
    };
    for (unsigned sel = 0; sel < 32; ++sel)
      c["pm1_selector" + std::to_string(sel) + ".bin"] = [sel](const testsupport::Pm1Stats& s) {
        EXPECT_EQ(s.selector, sel);
      };
    c["pm1_end_inside_run.txt"] = [](const testsupport::Pm1Stats& s) { EXPECT_TRUE(s.endsInsideRun); };
    c["pm1_end_after_run.txt"] = [](const testsupport::Pm1Stats& s) { EXPECT_TRUE(s.endsAfterRun); };
    // With both flags clear the stream ends in a copy and not in a run.
    c["pm1_end_copy_past.txt"] = [](const testsupport::Pm1Stats& s) {
      EXPECT_FALSE(s.endsAfterRun || s.endsInsideRun);
    };
    return c;
  }();
  return checks;
}

// Cases without an entry in the check maps are still round-tripped; the maps only add what a
// stream must reach.
TEST(PmarcEncoder, EveryFormCaseRoundTripsAndReachesItsForm) {
  std::size_t checked = 0;
  for (const testsupport::PmarcCase& c : testsupport::PmarcFormCases()) {
    SCOPED_TRACE(c.name);
    testsupport::Pm2Stats pm2;
    testsupport::Pm1Stats pm1;
    const Bytes packed = c.Pack(&pm2, &pm1);
    const Result r = ReferenceUnpack(c.pm2 ? ref::MethodPm2 : ref::MethodPm1, packed,
                                     static_cast<std::uint32_t>(c.data.size()));
    EXPECT_TRUE(r.errors.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
    // contents.
    EXPECT_TRUE(r.output == c.data) << "decoded " << r.output.size() << " of " << c.data.size() << " bytes";
    // count comes before at, which would throw for a name without a check. The comma keeps the
    // increment under the if.
    if (c.pm2 && Pm2Checks().count(c.name) != 0) Pm2Checks().at(c.name)(pm2), ++checked;
    if (!c.pm2 && Pm1Checks().count(c.name) != 0) Pm1Checks().at(c.name)(pm1), ++checked;
  }
  // A case that is renamed or removed would leave its check unrun without any other failure; the
  // totals then differ.
  EXPECT_EQ(checked, Pm2Checks().size() + Pm1Checks().size());
}

}  // namespace
