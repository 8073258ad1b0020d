// Mutation test: every fixture archive and every recognised corpus archive,
// damaged in fixed ways (bit flips in headers and packed data, truncations,
// header sizes, levels, name lengths, packed and unpacked sizes, times,
// methods and extended-header sizes set to edge values, and the count fields
// of the first block header of -lh4- to -lh7- entries), is listed and tested
// through the built module. For each mutant:
// - no crash and no sanitizer report (either ends the process);
// - no hang: a watchdog ends the process when a mutant runs longer than
//   its bound, a constant plus the time to decode every listed entry's
//   declared unpacked size at a slow floor rate (and the listing plus the
//   archive's bytes at that rate);
// - what the module hands on holds together: no entry passes more
//   ProcessData bytes than its declared unpacked size, progress rises with
//   the bytes handed on, the progress total is the listed unpacked size, and
//   extraction visits the listed entries;
// - every tenth mutant is also extracted into a folder nested in a temporary
//   one: nothing appears outside the destination and no file whose CRC did
//   not match is left behind.
// The host stops an entry through CheckBreak once it has produced more than
// a margin beyond the damage (a user cancelling), so that a damaged header
// declaring gigabytes does not make the test decode them all; entries that
// give CheckBreak no chance (matches only) run to their declared size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manifest.h"
#include "mutation_archive.h"
#include "mutation_host.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MutationBytes;

// Decoding speed assumed for the time bound: far below what the sanitizer
// build reaches for the slowest method, so that only a decoder that does
// not end (or spends far more than its declared size) trips it.
constexpr double FloorBytesPerSecond = 256.0 * 1024;
constexpr double BoundConstantSeconds = 20.0;
// How far beyond the damage an entry decodes before the host stops it.
constexpr std::uint64_t StopMargin = 64 * 1024;
constexpr std::size_t ExtractEvery = 10;
constexpr std::size_t FailureReportLimit = 25;

struct Input {
  std::string name;
  fs::path path;
};

std::vector<Input> FixtureInputs() {
  std::vector<Input> out;
  for (const char* sub : {"archives", "lh2"}) {
    const fs::path dir = fs::path(LZH_FIXTURE_DIR) / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".lzh")
        out.push_back({std::string("fixtures/") + sub + "/" + e.path().filename().string(), e.path()});
  }
  std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return out;
}

std::vector<Input> CorpusInputs(bool& present) {
  std::vector<Input> out;
  const auto manifest = testsupport::LoadManifest(LZH_CORPUS_DIR);
  present = manifest.has_value();
  if (!manifest) return out;
  for (const testsupport::ManifestArchive& a : *manifest)
    if (a.archiveStart) out.push_back({"corpus/" + a.path, fs::path(LZH_CORPUS_DIR) / a.path});
  return out;
}

std::size_t SampleEvery() {
  const char* text = std::getenv("LZH_MUTATION_SAMPLE");
  if (text == nullptr || *text == '\0') return 1;
  const unsigned long every = std::strtoul(text, nullptr, 10);
  return every > 1 ? every : 1;
}

std::uint32_t SeedOf(const std::string& name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return h ^ 0x5EED2024u;
}

bool SameEntry(const testsupport::ListedEntry& a, const testsupport::ListedEntry& b) {
  return a.path == b.path && a.originalSize == b.originalSize && a.packedSize == b.packedSize &&
         a.attributes == b.attributes && a.crc == b.crc && a.crcKind == b.crcKind && a.lastWrite == b.lastWrite;
}

struct Totals {
  std::size_t inputs = 0;
  std::size_t mutants = 0;
  std::size_t recognised = 0;
  std::size_t extracted = 0;
  std::size_t entriesTested = 0;
  std::size_t stopped = 0;
  std::size_t failures = 0;
  std::size_t excluded = 0;
  std::uint64_t declaredBytes = 0;
  std::uint64_t decodedBytes = 0;
};

class MutationRun {
 public:
  MutationRun() {
    testsupport::StopEntriesAfter(host_, StopMargin);
    host_.recordProcessData = false;
    archive_ = work_.path() / "mutant.lzh";
    extractRoot_ = work_.path() / "x";
    dest_ = extractRoot_ / "outer" / "dest";
  }

  void RunInput(const Input& input) {
    const auto bytes = testsupport::ReadFile(input.path);
    ASSERT_TRUE(bytes.has_value()) << input.name;
    original_ = *bytes;
    host_.isSelected = [](const std::string&) { return true; };
    const testsupport::Listing base = host_.List(input.path);
    if (base.openResult != 1) return;  // not recognised: nothing to damage
    baseListing_ = base;
    map_ = testsupport::MapEntries(original_, static_cast<std::size_t>(base.archiveStart));
    ++totals_.inputs;
    input_ = &input;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t before = totals_.mutants;
    testsupport::ForEachMutant(original_, static_cast<std::size_t>(base.archiveStart), SeedOf(input.name),
                               [&](const testsupport::Mutant& m) { RunMutant(m); }, &totals_.excluded);
    if (std::getenv("LZH_MUTATION_VERBOSE") != nullptr) {
      std::printf("  %-50s %5zu mutants %6.2f s\n", input.name.c_str(), totals_.mutants - before,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      std::fflush(stdout);
    }
  }

  const Totals& totals() const { return totals_; }

  // LZH_MUTATION_SHARD=i/n: this run takes mutant k (counted from 1 over
  // all inputs) when (k - 1) mod n is i, so that n runs side by side make
  // the whole sweep, the same mutants extracted to disk included.
  void SetShard(std::size_t index, std::size_t count) {
    shardIndex_ = index;
    shardCount_ = count;
  }

 private:
  void Fail(const std::string& label, const std::string& what) {
    ++totals_.failures;
    if (totals_.failures <= FailureReportLimit) ADD_FAILURE() << input_->name << ", " << label << ": " << what;
  }

  // Leading entries that the damage cannot reach: listed exactly as in the
  // original and ending before the first changed byte.
  std::size_t UntouchedEntries(const testsupport::Listing& listing, const testsupport::Mutant& m) const {
    if (listing.archiveStart != baseListing_.archiveStart) return 0;
    std::size_t k = 0;
    while (k < listing.entries.size() && k < baseListing_.entries.size() && k < map_.size() &&
           SameEntry(listing.entries[k], baseListing_.entries[k]) &&
           map_[k].dataOffset + map_[k].packedLength <= m.firstChange)
      ++k;
    return k;
  }

  void RunMutant(const testsupport::Mutant& m) {
    const std::size_t number = ++made_;
    if ((number - 1) % shardCount_ != shardIndex_) return;
    const auto kindStarted = std::chrono::steady_clock::now();
    RunMutantChecked(m, number);
    if (verbose_) {
      std::string kind = m.label;
      if (kind.rfind("entry ", 0) == 0 && kind.find(") ") != std::string::npos) kind = kind.substr(kind.find(") ") + 2);
      for (const char* end : {" =", ":", " from", " bit", " to "})
        if (const auto at = kind.find(end); at != std::string::npos) kind = kind.substr(0, at);
      auto& [count, seconds] = kinds_[kind];
      ++count;
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - kindStarted).count();
    }
  }

 public:
  void PrintKinds() const {
    for (const auto& [kind, cs] : kinds_) std::printf("  %-32s %6zu mutants %7.2f s\n", kind.c_str(), cs.first, cs.second);
  }

 private:
  void RunMutantChecked(const testsupport::Mutant& m, std::size_t number) {
    ++totals_.mutants;
    const std::string job = input_->name + ", mutant " + std::to_string(number) + " (" + m.label + ")";
    std::ofstream(archive_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));

    const double size = static_cast<double>(m.bytes.size());
    watchdog_.Arm(job + ", listing", std::chrono::duration<double>(BoundConstantSeconds + size / FloorBytesPerSecond));
    host_.ClearRecord();
    host_.isSelected = [](const std::string&) { return true; };
    const testsupport::Listing listing = host_.List(archive_);
    if (listing.entries.size() > m.bytes.size() / 23 + 1)
      Fail(m.label, "listing of " + std::to_string(listing.entries.size()) + " entries from " +
                        std::to_string(m.bytes.size()) + " bytes");
    for (const testsupport::ListedEntry& e : listing.entries)
      if (e.originalSize < 0 || e.packedSize < 0) Fail(m.label, "negative size listed for " + e.path);
    if (listing.openResult != 1) {
      watchdog_.Disarm();
      return;
    }
    ++totals_.recognised;

    const std::size_t skip = UntouchedEntries(listing, m);
    std::uint64_t declared = 0;
    for (std::size_t i = skip; i < listing.entries.size(); ++i)
      declared += static_cast<std::uint64_t>(listing.entries[i].originalSize);
    totals_.declaredBytes += declared;
    const auto bound =
        std::chrono::duration<double>(BoundConstantSeconds + (size + static_cast<double>(declared)) / FloorBytesPerSecond);
    testsupport::StopEntriesAfter(host_, m.unpackedBeforeDamage + StopMargin);

    auto select = [this, skip] {
      host_.isSelected = [this, skip, n = std::size_t{0}](const std::string&) mutable { return n++ >= skip; };
    };
    select();
    host_.ClearRecord();
    watchdog_.Arm(job + ", test", bound);
    host_.Extract(archive_, /*testMode=*/true);
    CheckRecord(m, listing, skip, /*testMode=*/true);

    if (number % ExtractEvery == 0) {
      ++totals_.extracted;
      testsupport::EmptyFolder(work_.path());
      fs::create_directories(dest_);
      std::ofstream(archive_, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(m.bytes.data()), static_cast<std::streamsize>(m.bytes.size()));
      host_.destination = dest_;
      select();
      host_.ClearRecord();
      watchdog_.Arm(job + ", extraction", bound);
      host_.Extract(archive_, /*testMode=*/false);
      CheckRecord(m, listing, skip, /*testMode=*/false);
      for (const std::string& problem : testsupport::CheckExtractionFolder(work_.path(), dest_, archive_, host_.calls))
        Fail(m.label, problem);
      testsupport::EmptyFolder(work_.path());
    }
    watchdog_.Disarm();
  }

  void CheckRecord(const testsupport::Mutant& m, const testsupport::Listing& listing, std::size_t skip, bool testMode) {
    const std::string mode = testMode ? "test: " : "extraction: ";
    for (const std::string& v : host_.violations) Fail(m.label, mode + v);
    if (host_.entries.size() != listing.entries.size() - skip)
      Fail(m.label, mode + std::to_string(host_.entries.size()) + " entries begun, " +
                        std::to_string(listing.entries.size() - skip) + " listed");
    for (std::size_t i = 0; i < host_.entries.size() && skip + i < listing.entries.size(); ++i) {
      const testsupport::EntryRecord& e = host_.entries[i];
      const auto declared = static_cast<std::uint64_t>(listing.entries[skip + i].originalSize);
      if (e.processed > declared)
        Fail(m.label, mode + "entry " + std::to_string(skip + i) + " handed on " + std::to_string(e.processed) +
                          " bytes, declared " + std::to_string(declared));
      if (e.total >= 0 && static_cast<std::uint64_t>(e.total) != declared)
        Fail(m.label, mode + "progress total " + std::to_string(e.total) + ", listed size " + std::to_string(declared));
      if (testMode) {
        ++totals_.entriesTested;
        totals_.decodedBytes += e.processed;
        if (e.stopped) ++totals_.stopped;
      }
    }
    for (const std::int32_t code : host_.errors) {
      const bool expected = code == lzh::ERR_CRC || code == lzh::ERR_DATA || code == lzh::ERR_METHOD ||
                            code == lzh::ERR_CREATE;
      if (!expected) Fail(m.label, mode + "unexpected error code " + std::to_string(code));
    }
  }

  testsupport::TempDir work_;
  testsupport::TestHost host_;
  testsupport::Watchdog watchdog_;
  fs::path archive_, extractRoot_, dest_;
  MutationBytes original_;
  testsupport::Listing baseListing_;
  std::vector<testsupport::MappedEntry> map_;
  const Input* input_ = nullptr;
  Totals totals_;
  std::size_t made_ = 0;  // mutants made so far, this run's and the other shards'
  std::size_t shardIndex_ = 0;
  std::size_t shardCount_ = 1;
  bool verbose_ = std::getenv("LZH_MUTATION_VERBOSE") != nullptr;
  std::map<std::string, std::pair<std::size_t, double>> kinds_;
};

// The checks the mutation test relies on see what they are there for.
TEST(MutationHarness, FolderCheckFindsStrayUnannouncedAndBrokenFiles) {
  testsupport::TempDir temp;
  const fs::path dest = temp.path() / "outer" / "dest";
  fs::create_directories(dest / "sub");
  const fs::path archive = temp.path() / "a.lzh";
  for (const fs::path& p : {archive, dest / "good.txt", dest / "sub" / "again.txt", dest / "broken.txt",
                            dest / "quiet.bin", temp.path() / "outer" / "beside.txt", temp.path() / "top.txt"})
    std::ofstream(p) << "x";
  const std::string d = dest.string();
  using testsupport::Call;
  const std::vector<Call> calls = {
      {"OnFileWritten", {d + "/good.txt", "0"}},
      {"ReportError", {"0", d + "/sub\\again.txt", "(null)"}},  // broken once, then written again
      {"OnFileWritten", {d + "/sub\\again.txt", "0"}},
      {"OnFileWritten", {d + "/broken.txt", "0"}},
      {"ReportError", {"0", d + "/broken.txt", "(null)"}},
  };
  std::vector<std::string> problems = testsupport::CheckExtractionFolder(temp.path(), dest, archive, calls);
  std::sort(problems.begin(), problems.end());
  const std::vector<std::string> expected = {
      "file left behind after its CRC error: " + (dest / "broken.txt").string(),
      "file never announced with OnFileWritten: " + (dest / "quiet.bin").string(),
      "outside the destination: " + (temp.path() / "outer" / "beside.txt").string(),
      "outside the destination: " + (temp.path() / "top.txt").string(),
  };
  EXPECT_EQ(problems, expected);
}

// A stand-in module whose Extract breaks, one call each, the rules the host
// checks for the mutation test and the fuzz targets.
namespace rule_breaker {
std::vector<std::uint8_t> table;
std::uint8_t Prepare(const void* callbacks, void*) {
  const auto* t = static_cast<const std::uint8_t*>(callbacks);
  table.assign(t, t + lzh::callbacks::TableSize);
  return 1;
}
template <typename Fn>
Fn Slot(int slot) {
  return lzh::LoadField<Fn>(table.data(), lzh::callbacks::SlotOffset(slot));
}
void Extract(const void*) {
  namespace cb = lzh::callbacks;
  const std::uint8_t block[4] = {1, 2, 3, 4};
  Slot<cb::BeginEntryFn>(cb::BeginEntry)(1, "a.txt", 0);
  Slot<cb::ShowProgressFn>(cb::ShowProgress)(0, 8, 4);
  Slot<cb::ShowProgressFn>(cb::ShowProgress)(0, 2, 4);
  Slot<cb::ProcessDataFn>(cb::ProcessData)(block, 4);
  char path[64] = "..\\up.txt";
  Slot<cb::PrepareDestNameFn>(cb::PrepareDestName)(path, 0, 0x20, sizeof path);
  Slot<cb::OnFileWrittenFn>(cb::OnFileWritten)("/elsewhere/x", 0);
}
}  // namespace rule_breaker

TEST(MutationHarness, HostSeesTheRulesAModuleBreaks) {
  testsupport::TestHost host(
      testsupport::ModuleExports{&rule_breaker::Prepare, nullptr, nullptr, nullptr, &rule_breaker::Extract});
  host.checkRules = true;
  host.destination = "/d";
  host.Extract("a.lzh", /*testMode=*/true);
  const std::vector<std::string> expected = {
      "ShowProgress 8 of 4",
      "ShowProgress went back",
      "ProcessData total 4 differs from progress 2",
      "'..' in destination path: ..\\up.txt",
      "path outside the destination: /d/..\\up.txt",
      "path outside the destination: /elsewhere/x",
  };
  EXPECT_EQ(host.violations, expected);
}

TEST(MutationHarness, WatchdogEndsAJobThatRunsPastItsBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testsupport::Watchdog watchdog;
        watchdog.Arm("slow job", std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "slow job ran longer than its bound");
  testsupport::Watchdog watchdog;
  watchdog.Arm("quick job", std::chrono::milliseconds(200));
  watchdog.Disarm();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // still alive
}

TEST(Mutation, DamagedArchivesAreListedAndTestedSafely) {
  const auto started = std::chrono::steady_clock::now();
  bool corpusPresent = false;
  std::vector<Input> inputs = FixtureInputs();
  const std::size_t fixtures = inputs.size();
  const std::vector<Input> corpus = CorpusInputs(corpusPresent);
  if (!corpusPresent) std::printf("mutation test: corpus missing at %s, only the fixtures are mutated\n", LZH_CORPUS_DIR);
  inputs.insert(inputs.end(), corpus.begin(), corpus.end());
  ASSERT_GT(fixtures, 0u) << "no fixture archives found in " << LZH_FIXTURE_DIR;
  // LZH_MUTATION_SAMPLE=n: only every n-th input (fixtures and corpus in
  // their order), for the builds that do not run the whole sweep.
  const std::size_t every = SampleEvery();
  if (every > 1) {
    std::vector<Input> sample;
    for (std::size_t i = 0; i < inputs.size(); i += every) sample.push_back(inputs[i]);
    std::printf("mutation test: a sample, input 1 of every %zu of %zu (LZH_MUTATION_SAMPLE)\n", every, inputs.size());
    inputs = std::move(sample);
  }

  MutationRun run;
  if (const char* shard = std::getenv("LZH_MUTATION_SHARD"); shard != nullptr && *shard != '\0') {
    char* slash = nullptr;
    const unsigned long index = std::strtoul(shard, &slash, 10);
    const unsigned long count = *slash == '/' ? std::strtoul(slash + 1, nullptr, 10) : 0;
    ASSERT_TRUE(count > 0 && index < count) << "LZH_MUTATION_SHARD is i/n with i below n, not " << shard;
    run.SetShard(index, count);
    std::printf("mutation test: shard %lu of %lu (LZH_MUTATION_SHARD=%s)\n", index + 1, count, shard);
  }
  for (const Input& input : inputs) {
    run.RunInput(input);
    if (HasFatalFailure()) return;
  }
  if (std::getenv("LZH_MUTATION_VERBOSE") != nullptr) run.PrintKinds();
  const Totals& t = run.totals();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "mutation test: %zu inputs (%zu fixture files, %zu recognised corpus archives), %zu mutants "
      "(%zu recognised after the damage, %zu also extracted to disk), %zu entries tested, %zu stopped by the host, "
      "%.1f MB declared, %.1f MB handed on, %.1f s; left out: %zu mutants of -lzs- entries declaring 2^31 - 1 "
      "bytes or more (they decode for minutes without asking CheckBreak)\n",
      t.inputs, fixtures, corpus.size(), t.mutants, t.recognised, t.extracted, t.entriesTested, t.stopped,
      static_cast<double>(t.declaredBytes) / 1e6, static_cast<double>(t.decodedBytes) / 1e6, seconds, t.excluded);
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.mutants, 0u);
}

}  // namespace
