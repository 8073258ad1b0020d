// The -lh1-, -lh2- and -lh3- fixtures, tested through the built module:
// jLHA's -lh1- and -lh3- archives (tests/fixtures/fixtures.json) and the
// -lh2- archives checked with unar (tests/fixtures/lh2/lh2_fixtures.json).
// Every such entry must hand exactly its original content to ProcessData
// and report nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.h"

namespace {

namespace fs = std::filesystem;

const std::set<std::string> OldMethods = {"-lh1-", "-lh2-", "-lh3-"};

TEST(OldMethodFixtures, JlhaLh1AndLh3EntriesTestToTheirContent) {
  const std::vector<testsupport::FixtureArchive> archives = testsupport::JlhaFixtures(OldMethods);
  // lh1_h0..h2, lh3_h0..h2, lh3_forms_h1 and the mixed archive at least.
  ASSERT_GE(archives.size(), 8u);
  testsupport::ExpectEveryEntryTestsToItsContent(archives);
}

TEST(OldMethodFixtures, Lh2EntriesTestToTheirContent) {
  const fs::path folder = fs::path(LZH_FIXTURE_DIR) / "lh2";
  const std::vector<testsupport::FixtureArchive> archives =
      testsupport::FixtureArchives(folder / "lh2_fixtures.json", folder, OldMethods);
  ASSERT_EQ(archives.size(), 3u);  // header levels 0, 1 and 2

  // The packed data must still take the coder's rarer paths: rebuilds of
  // both trees, the full position tree and the escape (the description's
  // per-entry stats).
  std::ifstream description(folder / "lh2_fixtures.json", std::ios::binary);
  const nlohmann::json root = nlohmann::json::parse(description);
  std::uint32_t literalRebuilds = 0, positionRebuilds = 0, escapes = 0, fullPositionTrees = 0;
  for (const nlohmann::json& a : root.at("archives")) {
    EXPECT_EQ(a.at("verified_by"), nlohmann::json::array({"unar"})) << a.at("archive");
    for (const nlohmann::json& e : a.at("entries")) {
      const nlohmann::json& stats = e.at("stats");
      literalRebuilds += stats.at("literal_rebuilds").get<std::uint32_t>();
      positionRebuilds += stats.at("position_rebuilds").get<std::uint32_t>();
      escapes += stats.at("escapes").get<std::uint32_t>();
      fullPositionTrees += stats.at("position_codes").get<std::uint32_t>() == 128 ? 1 : 0;
    }
  }
  EXPECT_GE(literalRebuilds, 2u);
  EXPECT_GE(positionRebuilds, 1u);
  EXPECT_GT(escapes, 0u);
  EXPECT_GT(fullPositionTrees, 0u);

  testsupport::ExpectEveryEntryTestsToItsContent(archives);
}

}  // namespace
