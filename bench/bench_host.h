// The benchmarks' host: the shared in-process host (tests/support/test_host.h)
// with its record turned off, so that every callback does next to nothing:
// every entry is selected, nothing is ever cancelled, and only counts are
// kept (bytes handed to ProcessData, entries begun, errors). Through the
// exports it loads lzh.so at run time like a real host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "test_host.h"

namespace lzhbench {

struct RunResult {
  std::uint64_t bytes = 0;     // total handed to ProcessData
  std::uint32_t entries = 0;   // BeginEntry calls
  std::uint32_t errors = 0;    // ReportError calls
  std::int32_t firstError = -1;
  std::int32_t openResult = 0;
};

// A quiet host over the module at `path` (default: the lzh.so this build
// made), or over the module objects linked in (engine-only runs). Throws
// std::runtime_error when the module cannot be loaded or refuses Prepare.
std::unique_ptr<testsupport::TestHost> QuietHost(const std::string& path = LZH_MODULE_PATH);
std::unique_ptr<testsupport::TestHost> QuietLinkedHost();

// Open with the first 64 KiB of the file, list to the end, Close: this sets
// the module's archive start for Extract. Returns Open's result; `listed`
// gets the sum of the listed unpacked sizes.
std::int32_t OpenArchive(testsupport::TestHost& host, const std::filesystem::path& archive,
                         std::uint64_t* listed = nullptr);

// Extract over the whole archive; test mode when `destination` is empty.
// OpenArchive must have run for this archive.
RunResult ExtractArchive(testsupport::TestHost& host, const std::filesystem::path& archive,
                         const std::filesystem::path& destination = {});

// The counts the host has kept since its record was last cleared.
RunResult Counts(const testsupport::TestHost& host);

}  // namespace lzhbench
