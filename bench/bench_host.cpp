/*
 * Runs the shared test host for benchmarks: a quiet host is made, OpenArchive lists the archive
 * through it, and ExtractArchive then extracts or tests it and returns the counts.
 */
#include "bench_host.h"

namespace lzhbench {

namespace {

std::unique_ptr<testsupport::TestHost> Quiet(std::unique_ptr<testsupport::TestHost> host) {
  host->recordCalls = false;
  host->recordProcessData = false;
  return host;
}

}  // namespace

std::unique_ptr<testsupport::TestHost> QuietHost(const std::string& path) {
  return Quiet(std::make_unique<testsupport::TestHost>(path));
}

std::unique_ptr<testsupport::TestHost> QuietLinkedHost() {
  return Quiet(std::make_unique<testsupport::TestHost>(testsupport::LinkedExports()));
}

// When asked for, the sum is written whatever the open result, so check the return value first.
std::int32_t OpenArchive(testsupport::TestHost& host, const std::filesystem::path& archive, std::uint64_t* listed) {
  const testsupport::Listing listing = host.List(archive, 64 * 1024);  // the benchmark archives start with a header
  if (listed != nullptr) {
    *listed = 0;
    for (const testsupport::ListedEntry& e : listing.entries) *listed += static_cast<std::uint64_t>(e.originalSize);
  }
  return listing.openResult;
}

// With no errors firstError stays -1. openResult is not filled in here; OpenArchive returns it.
RunResult Counts(const testsupport::TestHost& host) {
  RunResult r;
  r.bytes = host.processedBytes;
  r.entries = static_cast<std::uint32_t>(host.entries.size());
  r.errors = static_cast<std::uint32_t>(host.errors.size());
  if (!host.errors.empty()) r.firstError = host.errors.front();
  return r;
}

RunResult ExtractArchive(testsupport::TestHost& host, const std::filesystem::path& archive,
                         const std::filesystem::path& destination) {
  // Clearing first keeps an earlier run's counts out of this result.
  host.ClearRecord();
  host.destination = destination;
  host.Extract(archive, /*testMode=*/destination.empty());
  return Counts(host);
}

}  // namespace lzhbench
