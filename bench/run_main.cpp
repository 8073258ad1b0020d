// lzh_bench_run: one extraction of one archive with the quiet host, for
// timing whole processes (bench/compare.py) and for instruction counts
// (callgrind, collecting inside Extract or UnpackEntry only).
//
//   lzh_bench_run [--engine] [--module PATH] [--quiet] t ARCHIVE
//   lzh_bench_run [--module PATH] [--quiet] x ARCHIVE DESTINATION
//
// Exit status 0 when every entry decoded without a reported error and the
// bytes handed to ProcessData add up to the archive's unpacked sizes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "archive_walk.h"
#include "engine_run.h"
#include "bench_host.h"
#include "decode/decode.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lzh_bench_run [--engine] [--module PATH] [--quiet] t ARCHIVE\n"
               "       lzh_bench_run [--module PATH] [--quiet] x ARCHIVE DESTINATION\n");
  return 2;
}

// Bytes the module hands to ProcessData for these entries (stored entries
// and directories are not passed through it).
std::uint64_t ExpectedBytes(const std::vector<lzhbench::ArchiveEntry>& entries) {
  std::uint64_t sum = 0;
  for (const auto& e : entries)
    if (e.methodCode >= 0 && e.methodCode < static_cast<std::int32_t>(lzh::MethodCount) &&
        !lzh::IsStoredMethod(e.methodCode) && e.methodCode != lzh::MethodLhd)
      sum += e.originalSize;
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  bool engine = false;
  bool quiet = false;
  std::string module = LZH_MODULE_PATH;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (std::strcmp(argv[i], "--engine") == 0) engine = true;
    else if (std::strcmp(argv[i], "--quiet") == 0) quiet = true;
    else if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) module = argv[++i];
    else return Usage();
  }
  if (argc - i < 2) return Usage();
  const std::string command = argv[i];
  const std::filesystem::path archive = argv[i + 1];
  std::filesystem::path destination;
  if (command == "x") {
    if (argc - i < 3 || engine) return Usage();
    destination = argv[i + 2];
  } else if (command != "t") {
    return Usage();
  }

  const auto entries = lzhbench::WalkArchive(archive);
  if (!entries) {
    std::fprintf(stderr, "lzh_bench_run: cannot read the headers of %s\n", archive.string().c_str());
    return 1;
  }
  lzhbench::RunResult r;
  try {
    if (engine) {
      r = lzhbench::EngineUnpack(archive, *entries);
    } else {
      const std::unique_ptr<testsupport::TestHost> host = lzhbench::QuietHost(module);
      r.openResult = lzhbench::OpenArchive(*host, archive);
      if (r.openResult == 1) r = lzhbench::ExtractArchive(*host, archive, destination);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lzh_bench_run: %s\n", e.what());
    return 1;
  }
  const std::uint64_t expected = ExpectedBytes(*entries);
  const bool ok = r.errors == 0 && r.bytes == expected;
  if (!quiet || !ok)
    std::fprintf(ok ? stdout : stderr, "%s: %llu of %llu bytes, %u entries, %u errors (first %d)%s\n",
                 archive.string().c_str(), static_cast<unsigned long long>(r.bytes),
                 static_cast<unsigned long long>(expected), r.entries, r.errors, r.firstError,
                 engine ? " [engine only]" : "");
  return ok ? 0 : 1;
}
