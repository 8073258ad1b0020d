// -lhx- and LHARK's -lh7- through the built module, from streams of the
// test block encoder: every length and offset class of LHARK's scheme,
// -lhx- distances past 64 KiB and past 2^18, and both next to the plain
// -lh7- in one archive, so that nothing of one entry's code or window
// carries over to the next.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "block_encoder.h"
#include "archive_writer.h"
#include "fixtures.h"
#include "sha256.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::LzItem;

std::uint32_t Next(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

// `count` random literals.
void AddLiterals(std::vector<LzItem>& items, std::mt19937& rng, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) items.push_back({0, 0, static_cast<std::uint8_t>(Next(rng) % 64 + 32)});
}

// Every match length from 3 to 514, each at an offset of the next offset
// class in turn (0 to 31: 0, 1, 2, 3, then 2^n or 3 * 2^n and n extra bits).
std::vector<LzItem> LharkItems(std::mt19937& rng) {
  std::vector<LzItem> items;
  AddLiterals(items, rng, 3000);
  std::uint32_t c = 0;
  for (std::uint32_t length = 3; length <= 514; ++length, c = (c + 1) % 32) {
    std::uint32_t offset = c;
    if (c >= 4) {
      const std::uint32_t n = (c - 2) / 2;
      offset = ((2 + c % 2) << n) + Next(rng) % (1u << n);
    }
    items.push_back({length, offset, 0});
    AddLiterals(items, rng, 1 + Next(rng) % 3);
  }
  return items;
}

struct Counts {
  std::size_t past64K = 0;
  std::size_t past2To18 = 0;
};

// Matches at distances up to 2^19 - 1 over more than a window of output,
// many of them past 64 KiB and past 2^18.
std::vector<LzItem> LhxItems(std::mt19937& rng, Counts& counts) {
  std::vector<LzItem> items;
  AddLiterals(items, rng, 5000);
  std::uint64_t produced = 5000;
  while (produced < 700000) {
    const std::uint32_t length = 3 + Next(rng) % 254;
    const std::uint32_t reach = static_cast<std::uint32_t>(std::min<std::uint64_t>(produced, (1u << 19))) - 1;
    std::uint32_t distance = 0;
    switch (Next(rng) % 3) {
      case 0: distance = Next(rng) % std::min<std::uint32_t>(reach, 4096); break;
      case 1: distance = reach > 65536 ? 65536 + Next(rng) % (std::min<std::uint32_t>(reach, 1u << 18) - 65535) : Next(rng) % reach; break;
      default: distance = reach > (1u << 18) ? (1u << 18) + Next(rng) % (reach - (1u << 18) + 1) : Next(rng) % reach; break;
    }
    counts.past64K += distance >= 65536 ? 1 : 0;
    counts.past2To18 += distance >= (1u << 18) ? 1 : 0;
    items.push_back({length, distance, 0});
    produced += length;
    if (Next(rng) % 4 == 0) {
      AddLiterals(items, rng, 2);
      produced += 2;
    }
  }
  return items;
}

struct Made {
  std::string name;
  Bytes content;
};

testsupport::ArchiveEntry Entry(const std::string& name, const std::string& method, int level, std::uint8_t os,
                                const Bytes& packed, const Bytes& content) {
  testsupport::ArchiveEntry e;
  e.method = method;
  e.name = name;
  e.level = level;
  e.osId = os;
  e.data = packed;
  e.originalSize = static_cast<std::uint32_t>(content.size());
  e.crc = testsupport::Crc16Arc(content);
  return e;
}

TEST(BlockVariants, LharkAndLhxNextToTheirNeighbours) {
  std::mt19937 rng(15);
  const std::vector<LzItem> lhark = LharkItems(rng);
  Counts counts;
  const std::vector<LzItem> lhx = LhxItems(rng, counts);
  ASSERT_GT(counts.past64K, 1000u);
  ASSERT_GT(counts.past2To18, 1000u);
  std::vector<LzItem> plain;
  AddLiterals(plain, rng, 2000);
  for (std::uint32_t k = 0; k < 3000; ++k) plain.push_back({3 + k % 254, Next(rng) % 65536, 0});

  testsupport::BlockScheme lhark288 = testsupport::LharkScheme;
  lhark288.lharkLongest288 = true;
  testsupport::BlockScheme lhxSmallBlocks = testsupport::LhxScheme;
  lhxSmallBlocks.itemsPerBlock = 700;

  const Bytes lharkContent = testsupport::ExpandItems(lhark, 16);
  const Bytes lhxContent = testsupport::ExpandItems(lhx, 19);
  const Bytes plainContent = testsupport::ExpandItems(plain, 16);
  struct Planned {
    testsupport::ArchiveEntry entry;
    Bytes content;
  };
  const Planned planned[] = {
      {Entry("lhark.bin", "-lh7-", 1, 0x20, EncodeBlocks(lhark, testsupport::LharkScheme), lharkContent), lharkContent},
      {Entry("lhx.bin", "-lhx-", 2, 'M', EncodeBlocks(lhx, testsupport::LhxScheme), lhxContent), lhxContent},
      {Entry("plain.bin", "-lh7-", 1, 'M', EncodeBlocks(plain, testsupport::Lh7Scheme), plainContent), plainContent},
      {Entry("lhark288.bin", "-lh7-", 1, 0x20, EncodeBlocks(lhark, lhark288), lharkContent), lharkContent},
      // OS ID 0x20 marks LHARK's scheme only in a level-1 header.
      {Entry("plain_h2.bin", "-lh7-", 2, 0x20, EncodeBlocks(plain, testsupport::Lh7Scheme), plainContent), plainContent},
      {Entry("lhx_blocks.bin", "-lhx-", 1, 'M', EncodeBlocks(lhx, lhxSmallBlocks), lhxContent), lhxContent},
      {Entry("plain_again.bin", "-lh7-", 1, 'M', EncodeBlocks(plain, testsupport::Lh7Scheme), plainContent), plainContent},
  };
  std::vector<testsupport::ArchiveEntry> entries;
  for (const Planned& p : planned) entries.push_back(p.entry);

  testsupport::TempDir dir;
  const auto path = dir.path() / "variants.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(path, testsupport::BuildArchive(entries)));
  const testsupport::ArchiveTestRun run = testsupport::TestArchive(path);
  ASSERT_EQ(run.openResult, 1);
  for (const Planned& p : planned) {
    SCOPED_TRACE(p.entry.name);
    const testsupport::TestedEntry tested = run.Entry(p.entry.name);
    EXPECT_TRUE(tested.begun);
    EXPECT_TRUE(tested.errors.empty());
    EXPECT_EQ(tested.size, p.content.size());
    EXPECT_EQ(tested.sha256, testsupport::Sha256Hex(p.content.data(), p.content.size()));
  }
}

}  // namespace
