// The fixture archives below tests/fixtures as their JSON descriptions give
// them (fixtures.json for the jLHA-made set, lh2/lh2_fixtures.json for the
// -lh2- set), and one archive tested through the built module with what it
// handed on per entry. Test support only.
//
// Usage:
//   const auto archives = testsupport::JlhaFixtures({"-lzs-", "-lz5-"});
//   testsupport::ExpectEveryEntryTestsToItsContent(archives);
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entry_header.h"
#include "test_host.h"

namespace testsupport {

struct FixtureEntry {
  std::string name;    // as BeginEntry reports it
  std::string method;  // method ID, e.g. "-lh5-"
  std::uint64_t size = 0;  // original size
  std::string sha256;      // of the original content, lower-case hex
};

struct FixtureArchive {
  std::filesystem::path file;         // the archive itself
  std::vector<FixtureEntry> entries;  // only those of the methods asked for, in archive order
};

// The archives of a fixture description (an object whose "archives" each
// name an "archive" below `folder` and list its "entries") that hold entries
// of `methods`, with those entries only.
std::vector<FixtureArchive> FixtureArchives(const std::filesystem::path& description,
                                            const std::filesystem::path& folder,
                                            const std::set<std::string>& methods);

// The same for the jLHA-made set: LZH_FIXTURE_DIR/fixtures.json, archives in
// LZH_FIXTURE_DIR/archives.
std::vector<FixtureArchive> JlhaFixtures(const std::set<std::string>& methods);

// Every method ID among the archives' entries.
std::set<std::string> MethodsOf(const std::vector<FixtureArchive>& archives);

// ReportError codes (in decimal) per entry, from the order of the recorded
// callbacks: a code belongs to the last BeginEntry before it ("" before the
// first one).
std::map<std::string, std::vector<std::string>> ErrorsPerEntry(const TestHost& host);

// What one entry handed on in a test-mode run.
struct TestedEntry {
  bool begun = false;       // BeginEntry came for it
  std::uint64_t size = 0;   // bytes handed to ProcessData
  std::string sha256;       // of those bytes (of no bytes when not begun)
  std::vector<std::string> errors;  // ReportError codes after its BeginEntry
};

struct ArchiveTestRun {
  std::int32_t openResult = 0;  // Extract ran only when this is 1
  std::map<std::string, TestedEntry> entries;  // by BeginEntry name

  // The entry of that name; one that was never begun when there is none.
  TestedEntry Entry(const std::string& name) const;
};

// Lists the archive through a fresh TestHost and, when Open accepts it,
// extracts it in test mode.
ArchiveTestRun TestArchive(const std::filesystem::path& archive);

// An entry read straight from an archive file, for the engine tests that
// decode packed data themselves: its name (the archive's file name, ':',
// the stored name), its header, the module's method code for it (-1: one
// the module cannot extract), its packed bytes, and up to `afterBytes`
// bytes that follow them in the file.
struct PackedEntry {
  std::string name;
  lzh::EntryHeader header;
  std::int32_t method = -1;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> after;
};

// Every entry of the archive, in archive order.
std::vector<PackedEntry> PackedEntries(const std::filesystem::path& archive, std::size_t afterBytes = 0);

enum class EmptyEntries {
  MustBeBegun,   // every listed entry must have had its BeginEntry
  MayBeSkipped,  // an entry of size 0 may also pass without one
};

// Tests each archive (Open must accept it) and expects every listed entry
// to hand on exactly its original content and report nothing.
void ExpectEveryEntryTestsToItsContent(const std::vector<FixtureArchive>& archives,
                                       EmptyEntries empty = EmptyEntries::MustBeBegun);

}  // namespace testsupport
