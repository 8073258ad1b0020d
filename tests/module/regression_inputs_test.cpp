// Every input under tests/regression (inputs that once crashed or hung the
// module, found by the fuzz targets) goes through the built module the way a
// host drives it: Open and the listing, then Extract in test mode and in
// extraction mode. Each must finish without a crash or sanitizer report,
// and extraction must stay inside the destination folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> RegressionInputs() {
  std::vector<fs::path> inputs;
  const fs::path dir = fs::path(LZH_SOURCE_DIR) / "tests" / "regression";
  if (!fs::is_directory(dir)) return inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".md") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// The path the module hands PrepareDestName is relative: no leading
// separator, no drive, no ".." component.
bool IsSafeRelative(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::string part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return true;
}

TEST(RegressionInputs, ListTestAndExtractSafely) {
  const std::vector<fs::path> inputs = RegressionInputs();
  if (inputs.empty()) GTEST_SKIP() << "no regression inputs yet";
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    testsupport::TempDir temp;
    const fs::path dest = temp.path() / "dest";
    fs::create_directories(dest);
    testsupport::TestHost host;
    host.destination = dest;
    host.prepareDestName = [&](std::string& path, bool) {
      EXPECT_TRUE(IsSafeRelative(path)) << path;
      path = dest.string() + "/" + path;
      return true;
    };
    const testsupport::Listing listing = host.List(input);
    if (listing.openResult != 1) continue;
    host.Extract(input, /*testMode=*/true);
    host.Extract(input, /*testMode=*/false);
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
      const fs::path top = *e.path().lexically_relative(temp.path()).begin();
      EXPECT_EQ(top, "dest") << "written outside the destination: " << e.path();
    }
  }
}

}  // namespace

namespace {

// An -lh4- entry whose first block sends a length code without symbols
// decodes to nothing and reports ERR_DATA, alone or behind an -lh7- entry
// whose tables the empty code must not take over.
TEST(RegressionInputs, EmptyCodeIsRefusedWhateverCameBefore) {
  const fs::path dir = fs::path(LZH_SOURCE_DIR) / "tests" / "regression";
  for (const char* name : {"lh4_empty_code_alone.lzh", "lh4_empty_code_after_lh7.lzh"}) {
    SCOPED_TRACE(name);
    testsupport::TestHost host;
    const auto listing = host.List(dir / name);
    ASSERT_EQ(listing.openResult, 1);
    ASSERT_FALSE(listing.entries.empty());
    const std::string last = listing.entries.back().path;
    host.Extract(dir / name, true);
    EXPECT_TRUE(host.data[last].empty());
    EXPECT_NE(std::find(host.errors.begin(), host.errors.end(), lzh::ERR_DATA), host.errors.end());
  }
}

}  // namespace
