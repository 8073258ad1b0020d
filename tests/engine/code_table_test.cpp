// BuildCodeTable: which length sets it accepts, and that every code of an
// accepted set decodes to its symbol, after exactly its length in bits,
// through the main table and its subtables.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "block_encoder.h"
#include "decode/code_table.h"

namespace {

using Lengths = std::vector<std::uint8_t>;

// Runs of equal lengths in symbol order: {{16, 2}, {9, 485}} is two symbols
// of length 16, then 485 of length 9.
Lengths Runs(std::initializer_list<std::pair<int, int>> runs) {
  Lengths out;
  for (auto [length, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(length));
  return out;
}

// Decodes every code of the set as TakeSymbol does.
void ExpectEveryCodeDecodes(const Lengths& lengths, unsigned tableBits, const std::vector<std::uint32_t>& table) {
  // Canonical codes worked out independently of the builder.
  const std::vector<std::uint32_t> codes = testsupport::CanonicalCodes(lengths);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    const std::uint32_t bits = codes[s] << (16 - length);  // left-aligned in 16 bits
    std::uint32_t e = table[bits >> (16 - tableBits)];
    unsigned used = 0;
    ASSERT_EQ(e & lzh::CodeNone, 0u) << "symbol " << s;
    if ((e & lzh::CodeSub) != 0) {
      const unsigned subBits = e & 0xFFu;
      used = tableBits;
      e = table[(e >> 16) + (((bits << tableBits) & 0xFFFFu) >> (16 - subBits))];
    }
    used += e & 0xFFu;
    EXPECT_EQ(e >> 16, s) << "code of symbol " << s << ", length " << length;
    EXPECT_EQ(used, length) << "bits of symbol " << s;
  }
}

bool Builds(const Lengths& lengths, unsigned tableBits, std::vector<std::uint32_t>& table) {
  try {
    lzh::BuildCodeTable(lengths.data(), static_cast<std::uint32_t>(lengths.size()), tableBits, table.data(),
                        table.size());
    return true;
  } catch (lzh::ERR_TYPES e) {
    EXPECT_EQ(e, lzh::ERR_DATA);
    return false;
  }
}

TEST(BuildCodeTable, AcceptsCompleteSetsAndRefusesTheRest) {
  struct Case {
    const char* what;
    Lengths lengths;
    unsigned tableBits;
    bool accepted;
  };
  Lengths lengthAbove16 = Runs({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1},
                                {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}});
  const Case cases[] = {
      {"two 1-bit codes", Runs({{0, 3}, {1, 1}, {0, 4}, {1, 1}}), 8, true},
      {"mixed lengths within the index", Runs({{2, 1}, {0, 1}, {3, 2}, {2, 2}}), 8, true},
      {"510 symbols with codes of up to 16 bits",
       Runs({{16, 2}, {15, 1}, {14, 1}, {13, 1}, {8, 13}, {9, 485}, {12, 7}}), 12, true},
      {"19 symbols, codes of 9 to 16 bits", Runs({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                                  {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1},
                                                  {16, 2}, {0, 2}}), 8, true},
      {"every code longer than the index", Runs({{9, 512}}), 8, true},
      {"a lone 1-bit code", Runs({{0, 5}, {1, 1}, {0, 13}}), 8, false},
      {"incomplete", Runs({{1, 1}, {2, 1}, {0, 17}}), 8, false},
      {"a length of 17", lengthAbove16, 8, false},
      {"over-full by one code", Runs({{1, 2}, {2, 1}}), 8, false},
      {"over-full, weights 131072, within the index", Runs({{1, 4}}), 8, false},
      {"over-full, weights 131072, excess in the subtables", Runs({{1, 2}, {9, 512}}), 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> table(lzh::CodeTableSize(c.lengths.size(), c.tableBits), 7);  // stale contents
    ASSERT_EQ(Builds(c.lengths, c.tableBits, table), c.accepted);
    if (c.accepted) ExpectEveryCodeDecodes(c.lengths, c.tableBits, table);
  }
}

// The empty set is accepted as a code without symbols: every main entry
// becomes CodeNone, whatever the table held. Refusals found before the
// fill (a length above 16, a bad weight sum) write nothing.
TEST(BuildCodeTable, EmptySetAndEarlyRefusals) {
  struct Early {
    const char* what;
    Lengths lengths;
    bool accepted;
    std::uint32_t after;
  };
  const Early cases[] = {
      {"no symbol", Lengths{}, true, lzh::CodeNone},
      {"all lengths 0", Lengths(19, 0), true, lzh::CodeNone},
      {"a length of 17", Runs({{1, 2}, {17, 1}}), false, 0xBEEF},
      {"incomplete", Runs({{1, 1}, {3, 1}}), false, 0xBEEF},
  };
  for (const Early& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> table(256, 0xBEEF);
    EXPECT_EQ(Builds(c.lengths, 8, table), c.accepted);
    EXPECT_EQ(table, std::vector<std::uint32_t>(256, c.after));
  }
}

}  // namespace
