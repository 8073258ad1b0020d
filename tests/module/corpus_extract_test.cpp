// Conformance of extraction with the real-world corpus: every recognised
// archive in MANIFEST.json is tested and extracted through the built module,
// and every entry is held to what the manifest says about it: verified
// content exactly and without a report, damaged data reported, unknown
// methods refused, directories made, and nothing written outside the
// destination.
//
// One test per archive, named after the archive and its methods. Archives
// holding only stored entries, directories and unknown methods run in the
// StoredAndDirs group, the others in Compressed:
//   ctest -R StoredAndDirs        (or --gtest_filter='StoredAndDirs/*')
//   ctest -R _lh5                 (every archive with an -lh5- entry)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.h"
#include "sha256.h"
#include "test_host.h"

namespace testsupport {
// Test parameters print as their archive's path.
void PrintTo(const ManifestArchive& a, std::ostream* os) { *os << a.path; }
}  // namespace testsupport

namespace {

namespace fs = std::filesystem;
using testsupport::Call;
using testsupport::ManifestArchive;
using testsupport::ManifestEnd;
using testsupport::ManifestEntry;

bool IsStoredOrDirectory(const ManifestEntry& e) {
  return !e.knownMethod || e.method == "-lh0-" || e.method == "-lz4-" || e.method == "-lhd-";
}

bool IsDirectory(const ManifestEntry& e) { return e.method == "-lhd-"; }

bool IsStored(const ManifestEntry& e) { return e.method == "-lh0-" || e.method == "-lz4-" || e.method == "-pm0-"; }

const std::vector<ManifestArchive>& Corpus() {
  static const std::vector<ManifestArchive> archives = [] {
    auto manifest = testsupport::LoadManifest(LZH_CORPUS_DIR);
    std::vector<ManifestArchive> recognised;
    if (manifest)
      for (const ManifestArchive& a : *manifest)
        if (a.archiveStart) recognised.push_back(a);
    return recognised;
  }();
  return archives;
}

std::vector<ManifestArchive> Group(bool storedAndDirs) {
  std::vector<ManifestArchive> out;
  for (const ManifestArchive& a : Corpus()) {
    const bool simple = std::all_of(a.entries.begin(), a.entries.end(), IsStoredOrDirectory);
    if (simple == storedAndDirs) out.push_back(a);
  }
  return out;
}

// "lha_unix114i/h2_lh7.lzh" with -lh7- entries: lha_unix114i_h2_lh7_lzh__lh7.
std::string CaseName(const ManifestArchive& a) {
  std::string name;
  for (char ch : a.path) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  std::set<std::string> methods;
  for (const ManifestEntry& e : a.entries) {
    std::string m;
    for (char ch : e.method)
      if (std::isalnum(static_cast<unsigned char>(ch))) m.push_back(ch);
    methods.insert(e.knownMethod ? m : "unknown");
  }
  name += "_";
  for (const std::string& m : methods) name += "_" + m;
  return name;
}

// The calls of one entry: from its BeginEntry to the next one.
struct EntryRecord {
  std::vector<std::int32_t> errors;
  std::string preparedPath;  // PrepareDestName's path, before the host joined it
  bool prepared = false;
  std::vector<std::uint8_t> data;  // ProcessData bytes
};

struct RunRecord {
  std::vector<EntryRecord> entries;
  std::vector<Call> calls;
};

std::string Describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls)
    if (c.slot != "ShowProgress" && c.slot != "ProcessData") out += "  " + testsupport::ToString(c) + "\n";
  return out;
}

class CorpusExtract : public ::testing::TestWithParam<ManifestArchive> {
 protected:
  void SetUp() override {
    const ManifestArchive& a = GetParam();
    file = fs::path(LZH_CORPUS_DIR) / a.path;
    // Nested, so that anything that leaves the destination shows.
    dest = temp.path() / "outer" / "inner" / "dest";
    fs::create_directories(dest);
  }

  RunRecord Extract(bool testMode) {
    testsupport::TestHost host;
    host.destination = dest;
    const testsupport::Listing listing = host.List(file);
    EXPECT_EQ(listing.openResult, 1);
    EXPECT_EQ(listing.archiveStart, *GetParam().archiveStart);
    host.ClearRecord();
    // ProcessData bytes are kept per name; take each entry's when the next
    // header is offered, and the last one's at the end.
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t offered = 0;
    host.isSelected = [&](const std::string&) {
      if (offered++ > 0) blocks.push_back(host.data[host.currentEntry]);
      return true;
    };
    host.Extract(file, testMode);
    if (offered > 0) blocks.push_back(host.data[host.currentEntry]);

    RunRecord run;
    run.calls = host.calls;
    std::vector<Call> calls = host.calls;
    // A header the reader refuses at the end of the walk is reported after
    // the last entry; it belongs to no entry.
    if (GetParam().end == ManifestEnd::ErrData && !calls.empty() && calls.back().slot == "ReportError" &&
        calls.back().args[0] == "4")
      calls.pop_back();
    for (const Call& c : calls) {
      if (c.slot == "BeginEntry") {
        run.entries.emplace_back();
        if (run.entries.size() <= blocks.size()) run.entries.back().data = blocks[run.entries.size() - 1];
      } else if (!run.entries.empty() && c.slot == "ReportError") {
        run.entries.back().errors.push_back(std::stoi(c.args[0]));
      } else if (!run.entries.empty() && c.slot == "PrepareDestName") {
        run.entries.back().prepared = true;
        run.entries.back().preparedPath = c.args[0];
      }
    }
    return run;
  }

  // The file or folder PrepareDestName's path names below the destination.
  fs::path Destination(const EntryRecord& r) const {
    std::string p = r.preparedPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    return dest / p;
  }

  testsupport::TempDir temp;
  fs::path file;
  fs::path dest;
};

#if defined(_WIN32)
bool IsWindowsName(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](char ch) {
    return static_cast<unsigned char>(ch) < 0x20 || std::string_view("<>:\"|?*").find(ch) != std::string_view::npos;
  });
}
#endif

void ExpectErrors(const ManifestEntry& e, const EntryRecord& r, const std::string& where) {
  SCOPED_TRACE(where);
  const std::set<std::int32_t> errors(r.errors.begin(), r.errors.end());
  if (!e.knownMethod) {
    EXPECT_EQ(r.errors, std::vector<std::int32_t>{8}) << "unknown method: ERR_METHOD";
  } else if (e.hasOracle && e.verified) {
    EXPECT_TRUE(r.errors.empty()) << "verified entry reported";
  } else if (e.hasOracle) {
    EXPECT_TRUE(errors.count(0) != 0 || errors.count(4) != 0) << "damaged entry: ERR_CRC or ERR_DATA expected";
  }
}

void ExpectContent(const ManifestEntry& e, const std::vector<std::uint8_t>& bytes, const std::string& where) {
  EXPECT_EQ(bytes.size(), e.oracleLength) << where;
  EXPECT_EQ(testsupport::Sha256Hex(bytes.data(), bytes.size()), e.oracleSha256) << where;
}

TEST_P(CorpusExtract, Archive) {
  const ManifestArchive& a = GetParam();
  ASSERT_TRUE(fs::exists(file)) << file;

  const RunRecord tested = Extract(true);
  ASSERT_GE(tested.entries.size(), a.entries.size()) << Describe(tested.calls);
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const ManifestEntry& e = a.entries[i];
    const EntryRecord& r = tested.entries[i];
    const std::string where = "test mode, entry " + std::to_string(i) + " " + e.method + " " +
                              std::string(e.name.begin(), e.name.end());
    ExpectErrors(e, r, where);
    // Stored data is not handed to ProcessData; its check is the CRC.
    if (e.hasOracle && e.verified && !IsStored(e)) ExpectContent(e, r.data, where);
  }
  EXPECT_TRUE(fs::is_empty(dest)) << "test mode wrote something";

  const RunRecord extracted = Extract(false);
  ASSERT_GE(extracted.entries.size(), a.entries.size()) << Describe(extracted.calls);
  // The last entry written to each path is the one found there.
  std::map<std::string, std::size_t> lastAt;
  for (std::size_t i = 0; i < a.entries.size(); ++i)
    if (extracted.entries[i].prepared) lastAt[extracted.entries[i].preparedPath] = i;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const ManifestEntry& e = a.entries[i];
    const EntryRecord& r = extracted.entries[i];
    const std::string where = "extraction, entry " + std::to_string(i) + " " + e.method + " " +
                              std::string(e.name.begin(), e.name.end());
#if defined(_WIN32)
    // Names Windows cannot take (a Unix symbolic link stored as the directory
    // "name|target", control characters): a file is refused with ERR_CREATE,
    // a directory is not made (its result is ignored).
    if (r.prepared && !IsWindowsName(r.preparedPath)) {
      if (!IsDirectory(e)) {
        EXPECT_EQ(r.errors, std::vector<std::int32_t>{10}) << where;
      }
      continue;
    }
#endif
    ExpectErrors(e, r, where);
    if (!r.prepared || lastAt[r.preparedPath] != i) continue;
    const bool plainName = std::all_of(r.preparedPath.begin(), r.preparedPath.end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!plainName) continue;  // the file system's name would be the UTF-8 form
    if (IsDirectory(e)) {
      EXPECT_TRUE(fs::is_directory(Destination(r))) << where << ": " << Destination(r);
    } else if (e.hasOracle && e.verified) {
      const auto bytes = testsupport::ReadFile(Destination(r));
      ASSERT_TRUE(bytes.has_value()) << where << ": " << Destination(r) << " missing";
      ExpectContent(e, *bytes, where);
    } else if (e.hasOracle) {
      EXPECT_FALSE(fs::exists(Destination(r))) << where << ": broken file kept";
    }
  }

  // Nothing beside or above the destination.
  for (const auto& item : fs::recursive_directory_iterator(temp.path())) {
    const fs::path p = item.path();
    if (p == temp.path() / "outer" || p == temp.path() / "outer" / "inner" || p == dest) continue;
    const fs::path rel = p.lexically_relative(dest);
    EXPECT_TRUE(!rel.empty() && *rel.begin() != "..") << "written outside the destination: " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(StoredAndDirs, CorpusExtract, ::testing::ValuesIn(Group(true)),
                         [](const auto& info) { return CaseName(info.param); });
INSTANTIATE_TEST_SUITE_P(Compressed, CorpusExtract, ::testing::ValuesIn(Group(false)),
                         [](const auto& info) { return CaseName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusExtract);

TEST(CorpusExtractSetup, CorpusPresent) {
  if (!testsupport::LoadManifest(LZH_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << LZH_CORPUS_DIR;
  EXPECT_FALSE(Corpus().empty());
}

}  // namespace
