// The benchmarks' host: loads the module (lzh.so) at run time like a real
// host, finds its five exports by name, and serves a callback table that
// does as little as possible: every entry is selected, nothing is ever
// cancelled, progress is ignored and ProcessData only adds up the bytes it
// is handed. Extraction to disk joins each entry path with a destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host_interface.h"

namespace lzhbench {

struct RunResult {
  std::uint64_t bytes = 0;     // total handed to ProcessData
  std::uint32_t entries = 0;   // BeginEntry calls
  std::uint32_t errors = 0;    // ReportError calls
  std::int32_t firstError = -1;
  std::int32_t openResult = 0;
};

// The loaded module. Only one is live at a time (callbacks are plain C
// function pointers and find it through a global).
struct Module {
  void* handle = nullptr;
  lzh::exports::PrepareFn prepare = nullptr;
  lzh::exports::OpenFn open = nullptr;
  lzh::exports::GetListItemFn getListItem = nullptr;
  lzh::exports::CloseFn close = nullptr;
  lzh::exports::ExtractFn extract = nullptr;
  std::vector<std::uint8_t> table;       // the callback table handed to Prepare
  std::vector<std::uint8_t> formatInfo;
};

// Loads the module and calls Prepare. Throws std::runtime_error on failure.
Module LoadModule(const std::string& path = LZH_BENCH_MODULE_PATH);
void UnloadModule(Module& module);

// The no-op callback table (also used by the engine-only runs).
std::vector<std::uint8_t> NoopCallbackTable();

// Open with the first 64 KiB of the file, list to the end, Close: this sets
// the module's archive start for Extract. Returns Open's result; `listed`
// gets the sum of the listed unpacked sizes.
std::int32_t OpenArchive(Module& module, const std::filesystem::path& archive, std::uint64_t* listed = nullptr);

// Extract over the whole archive; test mode when `destination` is empty.
// OpenArchive must have run for this archive.
RunResult ExtractArchive(Module& module, const std::filesystem::path& archive,
                         const std::filesystem::path& destination = {});

// Counters the callbacks update (reset by ExtractArchive).
RunResult& CurrentResult();

}  // namespace lzhbench
