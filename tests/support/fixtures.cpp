/*
 * Turns JSON fixture descriptions into lists of archives, runs each archive through the module in
 * test mode and compares the output with the described sizes and hashes. TestArchive lists an
 * archive first and extracts it only when that opened it; the host's record then becomes one
 * result per entry name, the bytes from host.data and the error codes from the order of the calls.
 * PackedEntries takes another way and reads headers and packed bytes straight from the file.
 */
#include "fixtures.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sha256.h"

namespace testsupport {

namespace fs = std::filesystem;

std::vector<FixtureArchive> FixtureArchives(const fs::path& description, const fs::path& folder,
                                            const std::set<std::string>& methods) {
  std::ifstream in(description, std::ios::binary);
  // A description that is missing or malformed throws here, and a missing key throws at its at()
  // call, so a broken fixture set cannot pass as an empty one.
  const nlohmann::json root = nlohmann::json::parse(in);
  std::vector<FixtureArchive> result;
  for (const nlohmann::json& a : root.at("archives")) {
    FixtureArchive archive{folder / a.at("archive").get<std::string>(), {}};
    for (const nlohmann::json& e : a.at("entries")) {
      const std::string method = e.at("method").get<std::string>();
      if (methods.count(method) == 0) continue;
      archive.entries.push_back({e.at("name").get<std::string>(), method, e.at("original").get<std::uint64_t>(),
                                 e.at("sha256").get<std::string>()});
    }
    if (!archive.entries.empty()) result.push_back(archive);
  }
  return result;
}

std::vector<FixtureArchive> JlhaFixtures(const std::set<std::string>& methods) {
  const fs::path folder = LZH_FIXTURE_DIR;
  return FixtureArchives(folder / "fixtures.json", folder / "archives", methods);
}

std::set<std::string> MethodsOf(const std::vector<FixtureArchive>& archives) {
  std::set<std::string> methods;
  for (const FixtureArchive& archive : archives)
    for (const FixtureEntry& entry : archive.entries) methods.insert(entry.method);
  return methods;
}

std::map<std::string, std::vector<std::string>> ErrorsPerEntry(const TestHost& host) {
  std::map<std::string, std::vector<std::string>> errors;
  std::string current;
  for (const Call& call : host.calls) {
    // The name is taken over before any later error is filed: BeginEntry a, ReportError 5,
    // BeginEntry b gives a the code 5 and b no key at all. Entries of the same name share one
    // list.
    if (call.slot == "BeginEntry") current = call.args.at(1);
    if (call.slot == "ReportError") errors[current].push_back(call.args.at(0));
  }
  return errors;
}

TestedEntry ArchiveTestRun::Entry(const std::string& name) const {
  const auto found = entries.find(name);
  if (found != entries.end()) return found->second;
  TestedEntry none;
  // The hash of no bytes lets an empty entry that was skipped still compare equal to its fixture.
  none.sha256 = Sha256Hex(nullptr, 0);
  return none;
}

ArchiveTestRun TestArchive(const fs::path& archive) {
  ArchiveTestRun run;
  TestHost host;
  run.openResult = host.List(archive).openResult;
  if (run.openResult != 1) return run;
  // Drops what listing recorded, so that the results below come from the extraction alone.
  host.ClearRecord();
  host.Extract(archive, /*testMode=*/true);
  // host.data holds a key for every BeginEntry name.
  for (const auto& [name, bytes] : host.data) {
    TestedEntry& entry = run.entries[name];
    entry.begun = true;
    entry.size = bytes.size();
    entry.sha256 = Sha256Hex(bytes.data(), bytes.size());
  }
  for (auto& [name, codes] : ErrorsPerEntry(host)) {
    TestedEntry& entry = run.entries[name];
    // A name with errors but no data was not begun, such as "" for an error before the first
    // BeginEntry; it gets the hash of no bytes as in Entry.
    if (!entry.begun) entry.sha256 = Sha256Hex(nullptr, 0);
    entry.errors = std::move(codes);
  }
  return run;
}

void ExpectEveryEntryTestsToItsContent(const std::vector<FixtureArchive>& archives, EmptyEntries empty) {
  for (const FixtureArchive& archive : archives) {
    SCOPED_TRACE(archive.file.filename().string());
    const ArchiveTestRun run = TestArchive(archive.file);
    // A failed ASSERT leaves the whole function, so the remaining archives go untested; the EXPECT
    // checks below carry on.
    ASSERT_EQ(run.openResult, 1);
    for (const FixtureEntry& entry : archive.entries) {
      SCOPED_TRACE(entry.name + " " + entry.method);
      const TestedEntry tested = run.Entry(entry.name);
      if (entry.size != 0 || empty == EmptyEntries::MustBeBegun) {
        ASSERT_TRUE(tested.begun) << "entry not extracted";
      }
      EXPECT_EQ(tested.size, entry.size);
      EXPECT_EQ(tested.sha256, entry.sha256);
      // The message is evaluated only on failure, when errors has an element, so front() is not
      // reached on an empty list.
      EXPECT_TRUE(tested.errors.empty()) << "errors reported: " << tested.errors.front();
    }
  }
}

std::vector<PackedEntry> PackedEntries(const fs::path& archive, std::size_t afterBytes) {
  std::vector<PackedEntry> entries;
  std::FILE* f = std::fopen(archive.string().c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << archive;
    return entries;
  }
  lzh::EntryHeader h{};
  while (lzh::ReadEntryHeader(f, h)) {
    const long start = std::ftell(f);
    PackedEntry e{archive.filename().string() + ":" + h.Name.data(), h, lzh::MethodCodeOf(h), {}, {}};
    e.packed.resize(h.PackedSize);
    // Cut to what the file still held: with 60 bytes left of a PackedSize of 100, packed has 60
    // bytes while the header keeps 100.
    e.packed.resize(std::fread(e.packed.data(), 1, e.packed.size(), f));
    e.after.resize(afterBytes);
    e.after.resize(std::fread(e.after.data(), 1, e.after.size(), f));
    // The bytes read into `after` belong to the next entry, so the position goes back to the end
    // of this one before the next header is read.
    std::fseek(f, start + static_cast<long>(h.PackedSize), SEEK_SET);
    entries.push_back(std::move(e));
  }
  std::fclose(f);
  return entries;
}

}  // namespace testsupport
