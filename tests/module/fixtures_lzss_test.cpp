// The jLHA-made -lzs- and -lz5- fixtures, through the built module: every
// -lzs- and -lz5- entry must hand exactly its original content to
// ProcessData and report nothing; an archive cut off inside an -lz5- entry
// reports ERR_DATA for it and leaves no broken file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

TEST(LzssFixtures, EveryEntryTestsToItsContent) {
  const std::vector<testsupport::FixtureArchive> archives = testsupport::JlhaFixtures({"-lzs-", "-lz5-"});
  // lzs_h0..h2, lz5_h0..h2 and the mixed archive at least.
  ASSERT_GE(archives.size(), 7u);
  testsupport::ExpectEveryEntryTestsToItsContent(archives);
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

  const auto errors = testsupport::ErrorsPerEntry(host);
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
