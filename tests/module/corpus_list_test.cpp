// Conformance of the listing with the real-world corpus: every archive in
// MANIFEST.json is opened and listed through the built module and compared
// with what the manifest says: recognised or not, where the first header is,
// every entry's path, sizes, attributes, CRC and time, and how the walk ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "host_interface.h"
#include "manifest.h"
#include "platform.h"  // OemToCharA
#include "portable_env.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ManifestArchive;
using testsupport::ManifestEnd;
using testsupport::ManifestEntry;

// The path the listing must show: the manifest's bytes after the OEM to ANSI
// conversion (kept as stored for a level-0 header with a UNIX extension), at
// most 2047 bytes, a directory without its one trailing backslash.
bool IsDirectory(const ManifestEntry& e) { return e.method.size() == 5 && e.method[3] == 'd'; }

// LHa for UNIX's symbolic links: directory entries named "link|target".
bool IsLink(const ManifestEntry& e) {
  return IsDirectory(e) && std::find(e.name.begin(), e.name.end(), '|') != e.name.end();
}

std::string ExpectedPath(const ManifestEntry& e) {
  std::string path(e.name.begin(), e.name.end());
  path = path.substr(0, std::min(path.find('\0'), std::size_t{2047}));
  if (!e.unixException) lzh::os::OemToCharA(path.data());
  if (IsLink(e)) return path.substr(0, path.find('|'));
  if (IsDirectory(e) && path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

// A link: without the directory attribute, with 0x400.
std::uint32_t ExpectedAttributes(const ManifestEntry& e) {
  if (IsLink(e)) return (e.attribute & 0x2Fu) | 0x400u;
  return IsDirectory(e) ? ((e.attribute & 0x3Fu) | 0x10u) : (e.attribute & 0x2Fu);
}

// An MS-DOS date/time read as UTC, as a FILETIME; 0 when it is no valid date
// and time (computed with the C library, apart from the module's code).
std::uint64_t DosAsUtcFileTime(std::uint32_t dos) {
  std::tm t{};
  t.tm_year = static_cast<int>(dos >> 25) + 80;
  t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  t.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  const std::tm asGiven = t;
  const std::time_t seconds = testsupport::TimeGm(t);  // normalises an invalid field
  if (t.tm_year != asGiven.tm_year || t.tm_mon != asGiven.tm_mon || t.tm_mday != asGiven.tm_mday ||
      t.tm_hour != asGiven.tm_hour || t.tm_min != asGiven.tm_min || t.tm_sec != asGiven.tm_sec)
    return 0;
  return (static_cast<std::uint64_t>(seconds) + 11644473600ULL) * 10000000ULL;
}

// UTC FILETIME under TZ=UTC from the most exact time the header carries:
// the FILETIME, else the UNIX time, else the MS-DOS field as stored (0 for a
// stamp that is no valid date).
std::uint64_t ExpectedTime(const ManifestEntry& e) {
  if (e.fileTime) return *e.fileTime;
  if (e.unixTime) return (static_cast<std::uint64_t>(*e.unixTime) + 11644473600ULL) * 10000000ULL;
  return DosAsUtcFileTime(e.timestamp);
}

// The module deliberately reads the OS-9 level-2 headers that are two bytes
// short (see the header reader): where the manifest's own reading stopped
// with ERR_DATA at one of them, the module lists it and goes on.
ManifestEnd ExpectedEnd(const ManifestArchive& a) {
  const bool shortLevel2 = std::any_of(a.entries.begin(), a.entries.end(), [](const ManifestEntry& e) { return e.shortLevel2; });
  if (a.end == ManifestEnd::ErrData && shortLevel2) return ManifestEnd::End;
  return a.end;
}

class CorpusListing : public ::testing::Test {
 private:
  testsupport::TimeZoneScope zone_{"UTC"};
};

// Every way in which the listing of archive `a` differs from the manifest.
std::vector<std::string> Differences(const ManifestArchive& a, const testsupport::Listing& listing,
                                     const std::vector<std::int32_t>& errors) {
  std::vector<std::string> out;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) out.push_back(what);
  };
  if (!a.archiveStart) {
    check(listing.openResult == 0, "recognised, but must not be");
    check(errors.empty(), "Open reported an error");
    return out;
  }
  if (listing.openResult != 1) return {"not recognised"};
  check(listing.archiveStart == *a.archiveStart,
        "ArchiveStart " + std::to_string(listing.archiveStart) + ", want " + std::to_string(*a.archiveStart));
  check(listing.formatName == "LZH", "format name " + listing.formatName);
  check(listing.closeResult == 0, "Close gave " + std::to_string(listing.closeResult));
  check(listing.entries.size() == a.entries.size(), "listed " + std::to_string(listing.entries.size()) +
                                                        " entries, want " + std::to_string(a.entries.size()));
  for (std::size_t i = 0; i < std::min(a.entries.size(), listing.entries.size()); ++i) {
    const ManifestEntry& want = a.entries[i];
    const testsupport::ListedEntry& got = listing.entries[i];
    const std::string at = "entry " + std::to_string(i) + " (header at " + std::to_string(want.offset) + "): ";
    check(got.path == ExpectedPath(want), at + "path \"" + got.path + "\", want \"" + ExpectedPath(want) + "\"");
    check(got.attributes == ExpectedAttributes(want), at + "attributes " + std::to_string(got.attributes));
    const std::uint64_t original = want.original64.value_or(want.original);
    const std::uint64_t packed = want.packed64.value_or(want.packed);
    check(got.originalSize == static_cast<std::int64_t>(original), at + "original size " + std::to_string(got.originalSize));
    check(got.packedSize == static_cast<std::int64_t>(packed), at + "packed size " + std::to_string(got.packedSize));
    check(got.crcKind == (want.hasCrc ? 3u : 0u), at + "CRC kind " + std::to_string(got.crcKind));
    check(got.crc == (want.hasCrc ? want.crc : 0u), at + "CRC " + std::to_string(got.crc));
    check(got.lastWrite == ExpectedTime(want),
          at + "time " + std::to_string(got.lastWrite) + ", want " + std::to_string(ExpectedTime(want)));
  }
  switch (ExpectedEnd(a)) {
    case ManifestEnd::End:
    case ManifestEnd::BeyondEnd: {
      const std::int32_t result = ExpectedEnd(a) == ManifestEnd::End ? 0 : 3;
      check(listing.lastResult == result, "walk ended with " + std::to_string(listing.lastResult) + ", want " +
                                              std::to_string(result));
      check(errors.empty(), "errors reported");
      break;
    }
    case ManifestEnd::ErrData:
      check(listing.lastResult == 0, "walk ended with " + std::to_string(listing.lastResult) + ", want 0");
      check(errors == std::vector<std::int32_t>{lzh::ERR_DATA}, "want one ERR_DATA");
      break;
    case ManifestEnd::NotRecognised:
      out.push_back("manifest gives a start but says not recognised");
      break;
  }
  return out;
}

TEST_F(CorpusListing, EveryArchiveListsAsTheManifestSays) {
  const fs::path corpus = LZH_CORPUS_DIR;
  const auto manifest = testsupport::LoadManifest(corpus);
  if (!manifest) GTEST_SKIP() << "no corpus at " << corpus << " (MANIFEST.json missing): conformance not checked";
  ASSERT_FALSE(manifest->empty());

  testsupport::TestHost host;
  std::size_t passed = 0;
  for (const ManifestArchive& a : *manifest) {
    host.ClearRecord();
    const testsupport::Listing listing = host.List(corpus / a.path);
    const std::vector<std::string> differences = Differences(a, listing, host.errors);
    std::string text;
    for (const std::string& d : differences) text += "\n  " + d;
    EXPECT_TRUE(differences.empty()) << a.path << ":" << text;
    if (differences.empty()) ++passed;
  }
  std::printf("corpus listing: %zu of %zu archives as the manifest says\n", passed, manifest->size());
}

}  // namespace
