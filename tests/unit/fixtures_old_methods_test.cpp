// The -lh1-, -lh2- and -lh3- fixtures, tested through the built module:
// jLHA's -lh1- and -lh3- archives (tests/fixtures/fixtures.json) and the
// -lh2- archives checked with unar (tests/fixtures/lh2/lh2_fixtures.json).
// Every such entry must hand exactly its original content to ProcessData
// and report nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sha256.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

struct FixtureEntry {
  std::string name;
  std::string method;
  std::uint64_t size = 0;
  std::string sha256;
};

struct FixtureArchive {
  fs::path file;
  std::vector<FixtureEntry> entries;
};

nlohmann::json ReadJson(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return nlohmann::json::parse(in);
}

// The archives of a fixture description that hold -lh1-, -lh2- or -lh3-
// entries, with those entries.
std::vector<FixtureArchive> OldMethodArchives(const nlohmann::json& root, const fs::path& folder) {
  std::vector<FixtureArchive> result;
  for (const nlohmann::json& a : root.at("archives")) {
    FixtureArchive archive{folder / a.at("archive").get<std::string>(), {}};
    for (const nlohmann::json& e : a.at("entries")) {
      const std::string method = e.at("method").get<std::string>();
      if (method != "-lh1-" && method != "-lh2-" && method != "-lh3-") continue;
      archive.entries.push_back({e.at("name").get<std::string>(), method, e.at("original").get<std::uint64_t>(),
                                 e.at("sha256").get<std::string>()});
    }
    if (!archive.entries.empty()) result.push_back(archive);
  }
  return result;
}

// ReportError codes per entry, from the order of the recorded callbacks.
std::map<std::string, std::vector<std::string>> ErrorsPerEntry(const testsupport::TestHost& host) {
  std::map<std::string, std::vector<std::string>> errors;
  std::string current;
  for (const testsupport::Call& call : host.calls) {
    if (call.slot == "BeginEntry") current = call.args.at(1);
    if (call.slot == "ReportError") errors[current].push_back(call.args.at(0));
  }
  return errors;
}

void ExpectEveryEntryTestsToItsContent(const std::vector<FixtureArchive>& archives) {
  for (const FixtureArchive& archive : archives) {
    SCOPED_TRACE(archive.file.filename().string());
    testsupport::TestHost host;
    const testsupport::Listing listing = host.List(archive.file);
    ASSERT_EQ(listing.openResult, 1);
    host.ClearRecord();
    host.Extract(archive.file, /*testMode=*/true);
    const auto errors = ErrorsPerEntry(host);
    for (const FixtureEntry& entry : archive.entries) {
      SCOPED_TRACE(entry.name + " " + entry.method);
      const auto data = host.data.find(entry.name);
      ASSERT_NE(data, host.data.end()) << "entry not extracted";
      EXPECT_EQ(data->second.size(), entry.size);
      EXPECT_EQ(testsupport::Sha256Hex(data->second.data(), data->second.size()), entry.sha256);
      EXPECT_EQ(errors.count(entry.name), 0u) << "errors reported: " << errors.at(entry.name).front();
    }
  }
}

TEST(OldMethodFixtures, JlhaLh1AndLh3EntriesTestToTheirContent) {
  const fs::path folder = fs::path(LZH_FIXTURE_DIR);
  const std::vector<FixtureArchive> archives = OldMethodArchives(ReadJson(folder / "fixtures.json"), folder / "archives");
  // lh1_h0..h2, lh3_h0..h2, lh3_forms_h1 and the mixed archive at least.
  ASSERT_GE(archives.size(), 8u);
  ExpectEveryEntryTestsToItsContent(archives);
}

TEST(OldMethodFixtures, Lh2EntriesTestToTheirContent) {
  const fs::path folder = fs::path(LZH_FIXTURE_DIR) / "lh2";
  const nlohmann::json root = ReadJson(folder / "lh2_fixtures.json");
  const std::vector<FixtureArchive> archives = OldMethodArchives(root, folder);
  ASSERT_EQ(archives.size(), 3u);  // header levels 0, 1 and 2

  // The packed data must still take the coder's rarer paths: rebuilds of
  // both trees, the full position tree and the escape.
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

  ExpectEveryEntryTestsToItsContent(archives);
}

}  // namespace
