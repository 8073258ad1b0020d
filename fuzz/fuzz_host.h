// The fuzz targets' harness around the shared in-process host
// (tests/support/test_host.h) over the linked-in module: a sandbox folder
// that extraction may write into, and the host's rule checks turned into
// findings. The host keeps no record of calls or data, only counts, so
// that a run costs next to nothing beyond the module's own work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "test_host.h"

namespace fuzzhost {

// The process's sandbox: <root>/input.lzh and <root>/dest, below /dev/shm
// when present, else the temporary folder, or $LZH_FUZZ_TMP. Made on first
// use.
const std::filesystem::path& SandboxRoot();
const std::filesystem::path& InputPath();
const std::filesystem::path& DestinationPath();

// The host: extraction goes into DestinationPath(); every rule it checks
// that the module breaks ends the process with a message on stderr and
// abort(), which libFuzzer records as a crash.
testsupport::TestHost& Host();

// Writes the archive to InputPath().
void WriteInput(const std::uint8_t* data, std::size_t size);

// Makes the host current and clears its record (counts, errors, entries);
// aborts when Prepare refuses.
void PrepareModule();

// Open with the first min(size, 1 MiB) bytes of the input, GetListItem
// until it stops returning 1, Close.
testsupport::Listing ListInput();

// Extract on the input, in test mode or into DestinationPath().
void ExtractInput(bool testMode);

// Aborts when anything exists in the sandbox other than the input and the
// destination folder's contents; then empties the destination folder.
void CheckAndCleanSandbox();

}  // namespace fuzzhost
