// The engine's -pm1- and -pm2- against the reference decoder
// (tests/reference/pmarc.cpp), on everything a host sees (the comparison:
// tests/support/differential.h): the encoders' form cases (every code form,
// rebuild boundary, selector, position threshold and end), whole, with
// varied sizes, stops and trailing bytes, and damaged; long streams stopped
// at every window; and streams whose damage is of each kind the format
// names. Random bytes of both methods: differential_test.cpp; the corpus's
// -pm1- entries: differential_fixtures_test.cpp.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "decode/decode.h"
#include "differential.h"
#include "pmarc_cases.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Case = testsupport::DecodeCase;
using testsupport::ExpectSameOutcomes;
using testsupport::FlipBits;
using testsupport::Scribble;
using testsupport::Vary;

std::int32_t MethodOf(const testsupport::PmarcCase& c) { return c.pm2 ? lzh::MethodPm2 : lzh::MethodPm1; }

TEST(DifferentialPmarc, FormCasesWholeVariedAndDamaged) {
  std::mt19937 rng(31);
  std::vector<Case> cases;
  for (const testsupport::PmarcCase& c : testsupport::PmarcFormCases()) {
    const Bytes packed = c.Pack();
    const auto size = static_cast<std::uint32_t>(c.data.size());
    cases.push_back({c.name, MethodOf(c), packed, static_cast<std::uint32_t>(packed.size()), size, {}, 0, true});
    for (int k = 0; k < 3; ++k) cases.push_back(Vary(rng, c.name + " varied", MethodOf(c), packed, size));
    for (int k = 0; k < 4; ++k) {
      Bytes damaged = packed;
      if (k % 2 == 0)
        FlipBits(rng, damaged, 1 + k);
      else
        Scribble(rng, damaged);
      cases.push_back(Vary(rng, c.name + " damaged " + std::to_string(k), MethodOf(c), damaged, size));
    }
  }
  const testsupport::DifferentialTotals totals = ExpectSameOutcomes(cases);
  EXPECT_GT(totals.errors, 0u);
}

// CheckBreak answering yes at the first to the sixth window of long
// entries of both methods.
TEST(DifferentialPmarc, LongEntriesStopAtEveryWindow) {
  std::vector<Case> cases;
  const Bytes text = testsupport::PmarcProse(9, 120000);
  for (const bool pm2 : {false, true}) {
    testsupport::PmarcCase c{"long", pm2, text, {}, {}};
    const Bytes packed = c.Pack();
    for (int at = 1; at <= 6; ++at)
      cases.push_back({"stop " + std::to_string(at), MethodOf(c), packed, static_cast<std::uint32_t>(packed.size()),
                       static_cast<std::uint32_t>(text.size()), {}, at, at % 2 == 0});
  }
  EXPECT_EQ(ExpectSameOutcomes(cases).breaks, cases.size());
}

// Each kind of damage the format names, in a stream that is sound up to it.
// Entries more than twice as long as the window's buffer, whole: the
// window moves to the buffer's front on the way, with copies pending for
// the recency list.
TEST(DifferentialPmarc, EntriesLongerThanTheBuffer) {
  const Bytes text = testsupport::PmarcProse(11, 2 * lzh::WorkBufferSize + 5000);
  std::vector<Case> cases;
  for (const bool pm2 : {false, true}) {
    testsupport::PmarcCase c{"longer than the buffer", pm2, text, {}, {}};
    const Bytes packed = c.Pack();
    cases.push_back({c.name, MethodOf(c), packed, static_cast<std::uint32_t>(packed.size()),
                     static_cast<std::uint32_t>(text.size()), {}, 0, pm2});
  }
  EXPECT_EQ(ExpectSameOutcomes(cases).errors, 0u);
}

TEST(DifferentialPmarc, EveryKindOfDamage) {
  auto bits = [](const std::string& text) {
    testsupport::BitWriter w;
    w.PutBitString(text);
    return w.Bytes();
  };
  struct Damage {
    const char* name;
    std::int32_t method;
    std::string bits;
  };
  const Damage damages[] = {
      // -pm2-: after the first bit, n in 5 bits and m in 3.
      {"main code without symbols (n 0, m 0)", lzh::MethodPm2, "1 00000 000"},
      {"symbol 29 (n 30, m 0)", lzh::MethodPm2, "1 11110 000 001 001 000 000 000"},
      {"symbol 30 through a code (n 31)", lzh::MethodPm2,
       "1 11111 001 001 " + std::string(30, '0') + "1 001 001 000 000 000 0"},
      {"over-full main code", lzh::MethodPm2, "1 00011 001 001 1 1 1"},
      {"over-full offset code", lzh::MethodPm2, "1 01010 001 001 0000000011 001 001 001 000 000 0"},
      {"unassigned main code", lzh::MethodPm2, "1 00010 001 010 01 10 11111111"},
      {"main code with lengths all 0", lzh::MethodPm2, "1 00010 001 001 0 0 1"},
      {"offset code with no length used", lzh::MethodPm2,
       "1 01010 001 001 0000000011 000 000 000 000 000 1 111"},
      {"copy before the first byte", lzh::MethodPm1, "00000 0 0 000000"},
      {"far copy before the first byte", lzh::MethodPm1, "00000 1 00 0000 0001 1 00 000011"},
      {"bits past the packed data", lzh::MethodPm2, "1 01010 001 001 0000000011 001 001 000 000 000"},
  };
  std::vector<Case> cases;
  for (const Damage& d : damages) {
    const Bytes packed = bits(d.bits);
    cases.push_back({d.name, d.method, packed, static_cast<std::uint32_t>(packed.size()), 5000, {}, 0, false});
  }
  EXPECT_EQ(ExpectSameOutcomes(cases).errors, cases.size());
}

}  // namespace
