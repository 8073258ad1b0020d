// The engine against the reference decoder on the entries of real archives:
// the fixture archives' entries of every method, whole and damaged, one after
// another in archive order, so that each entry follows what the one before
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode.h"
#include "differential.h"
#include "fixtures.h"
#include "entry_header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Case = testsupport::DecodeCase;
using testsupport::ExpectSameOutcomes;
using testsupport::FlipBits;
using testsupport::RandomBytes;
using testsupport::Scribble;
using testsupport::Vary;

constexpr std::int32_t Lh1 = lzh::MethodLh1;
constexpr std::int32_t Lh2 = lzh::MethodLh2;
constexpr std::int32_t Lh3 = lzh::MethodLh3;
constexpr std::int32_t Lzs = lzh::MethodLzs;
constexpr std::int32_t Lz5 = lzh::MethodLz5;
constexpr std::int32_t OldMethods[] = {Lh1, Lh2, Lh3, Lzs, Lz5};

// Three damaged copies of an entry's packed data: one bit, a scribbled run,
// five bits, all within the first 4 KiB so that the damage shows within the
// first windows.
void AddDamagedCopies(std::mt19937& rng, const std::string& name, std::int32_t method, const Bytes& packed,
                      std::uint32_t originalSize, std::vector<Case>& cases) {
  for (int k = 0; k < 3; ++k) {
    Bytes damaged = packed;
    Bytes head(damaged.begin(), damaged.begin() + static_cast<long>(std::min<std::size_t>(damaged.size(), 4096)));
    if (k == 0) FlipBits(rng, head, 1);
    if (k == 1) Scribble(rng, head);
    if (k == 2) FlipBits(rng, head, 5);
    std::copy(head.begin(), head.end(), damaged.begin());
    Case c = Vary(rng, name + " damaged " + std::to_string(k), method, damaged, originalSize);
    c.originalSize = std::min<std::uint32_t>(c.originalSize, 150000);
    cases.push_back(std::move(c));
  }
}

// An archive entry whole (with `after` behind its data), stopped by CheckBreak
// when it is longer than `stopAbove` bytes (0: never), and damaged.
void AddEntryCases(std::mt19937& rng, const testsupport::PackedEntry& e, const Bytes& after, std::uint64_t stopAbove,
                   std::vector<Case>& cases) {
  const auto originalSize = static_cast<std::uint32_t>(e.header.OriginalSize);
  Case whole{e.name, e.method, e.packed, static_cast<std::uint32_t>(e.header.PackedSize), originalSize, after, 0,
             rng() % 2 == 0};
  cases.push_back(whole);
  if (stopAbove != 0 && e.header.OriginalSize > stopAbove) {
    whole.name += " stopped";
    whole.breakAt = 1 + static_cast<int>(rng() % 3);
    cases.push_back(whole);
  }
  AddDamagedCopies(rng, e.name, e.method, e.packed, originalSize, cases);
}

// The fixture archives' entries, whole and damaged, one after another in
// archive order.
TEST(Differential, FixtureEntriesWholeAndDamaged) {
  const std::filesystem::path dir = std::filesystem::path(LZH_FIXTURE_DIR) / "archives";
  std::vector<std::filesystem::path> archives;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".lzh") archives.push_back(e.path());
  std::sort(archives.begin(), archives.end());
  ASSERT_FALSE(archives.empty());

  std::mt19937 rng(7);
  std::vector<Case> cases;
  for (const auto& path : archives) {
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(path)) {
      if (e.method < 0 || e.method > lzh::MethodLz4) continue;
      AddEntryCases(rng, e, RandomBytes(rng, 16), 0, cases);
    }
  }
  ExpectSameOutcomes(cases);
}

// The fixture archives' entries of the older methods (the jLHA-made ones and
// the -lh2- ones of the test encoder), whole and damaged, in archive order.
TEST(DifferentialOldMethods, FixtureEntriesWholeAndDamaged) {
  const std::filesystem::path fixtures(LZH_FIXTURE_DIR);
  std::vector<std::filesystem::path> archives;
  for (const char* folder : {"archives", "lh2"})
    for (const auto& e : std::filesystem::directory_iterator(fixtures / folder))
      if (e.path().extension() == ".lzh") archives.push_back(e.path());
  std::sort(archives.begin(), archives.end());
  ASSERT_FALSE(archives.empty());

  std::mt19937 rng(19);
  std::vector<Case> cases;
  std::vector<bool> seen(16, false);
  for (const auto& path : archives) {
    // With what follows each entry in the archive, for -lz5- data that runs short.
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(path, 64)) {
      if (std::find(std::begin(OldMethods), std::end(OldMethods), e.method) == std::end(OldMethods)) continue;
      seen[static_cast<std::size_t>(e.method)] = true;
      AddEntryCases(rng, e, e.after, 3 * 8192, cases);
    }
  }
  for (std::int32_t method : OldMethods) EXPECT_TRUE(seen[static_cast<std::size_t>(method)]) << "method " + std::to_string(method);
  ExpectSameOutcomes(cases);
}

// The corpus archives of the methods no fixture archive holds (LHARK's
// -lh7-, PMarc's), whole, stopped and damaged, in archive order. Entries
// the module does not extract are left out.
TEST(Differential, CorpusEntriesOfLharkAndPmarcWholeAndDamaged) {
  const std::filesystem::path corpus(LZH_CORPUS_DIR);
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << LZH_CORPUS_DIR;
  std::vector<std::filesystem::path> archives;
  for (const char* folder : {"lhark04d", "pmarc124", "generated/pm1"})
    if (std::filesystem::is_directory(corpus / folder))
      for (const auto& e : std::filesystem::directory_iterator(corpus / folder))
        if (e.path().extension() == ".lzh" || e.path().extension() == ".pma") archives.push_back(e.path());
  std::sort(archives.begin(), archives.end());
  ASSERT_FALSE(archives.empty());

  std::mt19937 rng(23);
  std::vector<Case> cases;
  for (const auto& path : archives) {
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(path, 64)) {
      if (e.method < 0) continue;
      AddEntryCases(rng, e, e.after, 3 * 16384, cases);
    }
  }
  ExpectSameOutcomes(cases);
}

}  // namespace
