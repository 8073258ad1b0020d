// lzh_bench: decoded MB/s per method with the quiet host.
//
//   Extract/<method>  Open + list once, then Extract in test mode over the
//                     whole archive through the module's exports (lzh.so)
//   Engine/<method>   UnpackEntry on each entry's packed data, from the
//                     statically linked module objects: the decode loop
//                     without the extraction driver
//
// Own options (before the Google Benchmark ones):
//   --archives=DIR  archives to run, one per method (default: the quick set
//                   that bench/compare.py makes in <build>/bench-data, else
//                   the <method>_h1.lzh test fixtures)
//   --module=PATH   the module to load (default: this build's lzh.so)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive_walk.h"
#include "decode/decode.h"
#include "engine_run.h"
#include "bench_host.h"

namespace {

namespace fs = std::filesystem;

struct BenchArchive {
  std::string method;  // "lh5"; "lhark" for LHARK's -lh7-
  std::int32_t code = 0;
  fs::path path;
  std::vector<lzhbench::ArchiveEntry> entries;
  std::uint64_t expected = 0;  // bytes handed to ProcessData
};

std::string g_module = LZH_MODULE_PATH;

std::vector<BenchArchive> FindArchives(const fs::path& dir, bool fixtures) {
  std::vector<BenchArchive> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(dir, ec)) {
    if (item.path().extension() != ".lzh") continue;
    const std::string stem = item.path().stem().string();
    if (fixtures && (stem.size() < 4 || stem.substr(stem.size() - 3) != "_h1")) continue;
    auto entries = lzhbench::WalkArchive(item.path());
    if (!entries || entries->empty()) continue;
    const lzhbench::ArchiveEntry* common = lzhbench::CommonMethod(*entries);
    if (common == nullptr) continue;  // mixed, or nothing decoded
    BenchArchive a;
    a.method = common->methodCode == lzh::MethodLk7 ? "lhark" : common->method.substr(1, 3);
    a.code = common->methodCode;
    a.path = item.path();
    a.entries = *entries;
    a.expected = lzhbench::DecodedBytes(a.entries);
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const BenchArchive& x, const BenchArchive& y) {
    return x.code != y.code ? x.code < y.code : x.path < y.path;
  });
  return out;
}

void Check(benchmark::State& state, const lzhbench::RunResult& r, std::uint64_t expected) {
  if (r.errors != 0 || r.bytes != expected) {
    const std::string why = "decoded " + std::to_string(r.bytes) + " of " + std::to_string(expected) +
                            " bytes, " + std::to_string(r.errors) + " errors (first " +
                            std::to_string(r.firstError) + ")";
    state.SkipWithError(why.c_str());
  }
}

void SetCounters(benchmark::State& state, const BenchArchive& a) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.expected));
  state.counters["packed%"] =
      100.0 * static_cast<double>(lzhbench::TotalPacked(a.entries)) / static_cast<double>(a.expected);
}

void BenchExtract(benchmark::State& state, const BenchArchive& a) {
  std::unique_ptr<testsupport::TestHost> host;
  try {
    host = lzhbench::QuietHost(g_module);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {}
    return;
  }
  if (lzhbench::OpenArchive(*host, a.path) != 1) {
    state.SkipWithError("Open did not take the archive");
  } else {
    for (auto _ : state) {
      const lzhbench::RunResult r = lzhbench::ExtractArchive(*host, a.path);
      if (r.errors != 0 || r.bytes != a.expected) {
        Check(state, r, a.expected);
        break;
      }
    }
    SetCounters(state, a);
  }
}

void BenchEngine(benchmark::State& state, const BenchArchive& a) {
  for (auto _ : state) {
    const lzhbench::RunResult r = lzhbench::EngineUnpack(a.path, a.entries);
    if (r.errors != 0 || r.bytes != a.expected) {
      Check(state, r, a.expected);
      break;
    }
  }
  SetCounters(state, a);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--archives=", 11) == 0) dir = argv[i] + 11;
    else if (std::strncmp(argv[i], "--module=", 9) == 0) g_module = argv[i] + 9;
    else rest.push_back(argv[i]);
  }
  bool fixtures = false;
  if (dir.empty()) {
    dir = fs::path(LZH_BENCH_DATA_DIR) / "quick" / "archives";
    if (!fs::is_directory(dir)) {
      dir = LZH_BENCH_FIXTURE_DIR;
      fixtures = true;
    }
  }
  static std::vector<BenchArchive> archives = FindArchives(dir, fixtures);
  if (archives.empty()) {
    std::fprintf(stderr, "lzh_bench: no archives in %s\n", dir.string().c_str());
    return 1;
  }
  std::fprintf(stderr, "lzh_bench: archives from %s\n", dir.string().c_str());
  for (const BenchArchive& a : archives) {
    benchmark::RegisterBenchmark(("Extract/" + a.method).c_str(), BenchExtract, a)->Unit(benchmark::kMillisecond);
  }
  for (const BenchArchive& a : archives) {
    benchmark::RegisterBenchmark(("Engine/" + a.method).c_str(), BenchEngine, a)->Unit(benchmark::kMillisecond);
  }
  int restc = static_cast<int>(rest.size());
  benchmark::Initialize(&restc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restc, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
