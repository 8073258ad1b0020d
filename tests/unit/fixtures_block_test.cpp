// The jLHA-made -lh4- to -lh7- fixtures, tested through the built module:
// every such entry (text and binary inputs larger than every window and
// spanning many blocks, a 12-byte one, an empty one) must hand exactly its
// original content to ProcessData and report nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
  std::string file;
  std::vector<FixtureEntry> entries;
};

bool IsBlockMethod(const std::string& method) {
  return method == "-lh4-" || method == "-lh5-" || method == "-lh6-" || method == "-lh7-";
}

// The archives of fixtures.json with -lh4- to -lh7- entries, with those entries.
std::vector<FixtureArchive> BlockFixtures() {
  std::ifstream in(fs::path(LZH_FIXTURE_DIR) / "fixtures.json", std::ios::binary);
  const nlohmann::json root = nlohmann::json::parse(in);
  std::vector<FixtureArchive> result;
  for (const nlohmann::json& a : root.at("archives")) {
    FixtureArchive archive{a.at("archive").get<std::string>(), {}};
    for (const nlohmann::json& e : a.at("entries")) {
      const std::string method = e.at("method").get<std::string>();
      if (!IsBlockMethod(method)) continue;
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

TEST(BlockFixtures, EveryEntryTestsToItsContent) {
  const std::vector<FixtureArchive> archives = BlockFixtures();
  std::set<std::string> methods;
  for (const FixtureArchive& archive : archives) {
    SCOPED_TRACE(archive.file);
    const fs::path path = fs::path(LZH_FIXTURE_DIR) / "archives" / archive.file;
    testsupport::TestHost host;
    const testsupport::Listing listing = host.List(path);
    ASSERT_EQ(listing.openResult, 1);
    host.ClearRecord();
    host.Extract(path, /*testMode=*/true);
    const auto errors = ErrorsPerEntry(host);
    for (const FixtureEntry& entry : archive.entries) {
      SCOPED_TRACE(entry.name + " " + entry.method);
      methods.insert(entry.method);
      const auto data = host.data.find(entry.name);
      if (entry.size != 0) {
        ASSERT_NE(data, host.data.end()) << "entry not extracted";
      }
      const std::vector<std::uint8_t> bytes = data == host.data.end() ? std::vector<std::uint8_t>{} : data->second;
      EXPECT_EQ(bytes.size(), entry.size);
      EXPECT_EQ(testsupport::Sha256Hex(bytes.data(), bytes.size()), entry.sha256);
      const auto reported = errors.find(entry.name);
      EXPECT_TRUE(reported == errors.end()) << "errors reported: " << reported->second.front();
    }
  }
  EXPECT_EQ(methods, (std::set<std::string>{"-lh4-", "-lh5-", "-lh6-", "-lh7-"}));
}

}  // namespace
