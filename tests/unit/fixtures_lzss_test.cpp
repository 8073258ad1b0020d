// The jLHA-made -lzs- and -lz5- fixtures, through the built module: every
// -lzs- and -lz5- entry must hand exactly its original content to
// ProcessData and report nothing; an archive cut off inside an -lz5- entry
// reports ERR_DATA for it and leaves no broken file.
#include <gtest/gtest.h>

#include <algorithm>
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
  std::string file;
  std::vector<FixtureEntry> entries;
};

// The archives of fixtures.json that hold -lzs- or -lz5- entries, with those entries.
std::vector<FixtureArchive> LzssFixtures() {
  std::ifstream in(fs::path(LZH_FIXTURE_DIR) / "fixtures.json", std::ios::binary);
  const nlohmann::json root = nlohmann::json::parse(in);
  std::vector<FixtureArchive> result;
  for (const nlohmann::json& a : root.at("archives")) {
    FixtureArchive archive{a.at("archive").get<std::string>(), {}};
    for (const nlohmann::json& e : a.at("entries")) {
      const std::string method = e.at("method").get<std::string>();
      if (method != "-lzs-" && method != "-lz5-") continue;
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

TEST(LzssFixtures, EveryEntryTestsToItsContent) {
  const std::vector<FixtureArchive> archives = LzssFixtures();
  // lzs_h0..h2, lz5_h0..h2 and the mixed archive at least.
  ASSERT_GE(archives.size(), 7u);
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
      const auto data = host.data.find(entry.name);
      ASSERT_NE(data, host.data.end()) << "entry not extracted";
      EXPECT_EQ(data->second.size(), entry.size);
      EXPECT_EQ(testsupport::Sha256Hex(data->second.data(), data->second.size()), entry.sha256);
      EXPECT_EQ(errors.count(entry.name), 0u) << "errors reported: " << errors.at(entry.name).front();
    }
  }
}

TEST(LzssFixtures, ArchiveCutInsideAnLz5Entry) {
  const fs::path source = fs::path(LZH_FIXTURE_DIR) / "archives" / "lz5_h0.lzh";
  const auto whole = testsupport::ReadFile(source);
  ASSERT_TRUE(whole.has_value());
  // binary_m.bin's packed data starts at 18713 and runs 24905 bytes.
  ASSERT_GT(whole->size(), 43618u);
  testsupport::TempDir temp;
  const fs::path cut = temp.path() / "cut.lzh";
  {
    std::ofstream out(cut, std::ios::binary);
    out.write(reinterpret_cast<const char*>(whole->data()), 18713 + 12000);
  }
  const fs::path dest = temp.path() / "dest";
  fs::create_directories(dest);
  testsupport::TestHost host;
  host.destination = dest;
  ASSERT_EQ(host.List(cut).openResult, 1);
  host.ClearRecord();
  host.Extract(cut, /*testMode=*/false);

  const auto errors = ErrorsPerEntry(host);
  ASSERT_EQ(errors.count("binary_m.bin"), 1u);
  const std::vector<std::string>& reported = errors.at("binary_m.bin");
  EXPECT_NE(std::find(reported.begin(), reported.end(), std::to_string(lzh::ERR_DATA)), reported.end());
  EXPECT_EQ(errors.count("text_m.txt"), 0u);
  EXPECT_TRUE(fs::exists(dest / "text_m.txt"));
  EXPECT_FALSE(fs::exists(dest / "binary_m.bin"));
  // Whole windows only: the partial window at the cut is not handed on.
  EXPECT_EQ(host.data["binary_m.bin"].size() % 4096, 0u);
}

}  // namespace
