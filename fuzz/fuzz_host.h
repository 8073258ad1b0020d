// A small in-process host for the fuzz targets: serves every callback the
// module calls, keeps what extraction may touch inside one sandbox folder,
// and aborts (a finding for libFuzzer) when the module breaks a rule the
// host can see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzhost {

// The process's sandbox: <root>/input.lzh and <root>/dest, below $TMPDIR
// (or /dev/shm when present). Made on first use.
const std::filesystem::path& SandboxRoot();
const std::filesystem::path& InputPath();
const std::filesystem::path& DestinationPath();

// Writes the archive to InputPath().
void WriteInput(const std::uint8_t* data, std::size_t size);

// Fills the module's callback table through Prepare; aborts when refused.
void PrepareModule();

struct ListResult {
  std::int32_t openResult = 0;
  std::size_t entries = 0;
};

// Open with the first min(size, 1 MiB) bytes of the input, GetListItem
// until it stops returning 1, Close. Aborts when the listing returns more
// entries than the file can hold.
ListResult ListInput(std::size_t inputSize);

// Extract on the input, in test mode or into DestinationPath().
void ExtractInput(bool testMode);

// Aborts when anything exists in the sandbox other than the input and the
// destination folder's contents; then empties the destination folder.
void CheckAndCleanSandbox();

// Per-run record.
extern std::uint64_t ProcessDataBytes;
extern std::vector<std::int32_t> Errors;
// When set, a hash of every ProcessData block, in order.
extern bool RecordBlocks;
extern std::vector<std::uint64_t> BlockHashes;

}  // namespace fuzzhost
