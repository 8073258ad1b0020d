// The whole module through its exports, the way a host drives it: the input
// is written to a file, recognised with Open, listed, and extracted twice,
// in test mode and into the sandbox's destination folder. Afterwards
// nothing may exist in the sandbox outside that folder.
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"

namespace {
// Inputs whose listed entries unpack to more than 1 MiB, or to more than 16
// times the input and 64 KiB, are listed only: an archive of a few bytes may
// rightly declare gigabytes, and decoding them takes as long as it takes.
// The decoder target covers the decoding.
constexpr std::uint64_t MaxExtractedBytes = 1u << 20;
constexpr std::uint64_t MaxExtractedRatio = 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhost::PrepareModule();
  fuzzhost::WriteInput(data, size);
  const fuzzhost::ListResult listing = fuzzhost::ListInput(size);
  if (listing.openResult == 1 && listing.totalOriginal <= MaxExtractedBytes &&
      listing.totalOriginal <= MaxExtractedRatio * size + 65536) {
    fuzzhost::ExtractInput(/*testMode=*/true);
    fuzzhost::ExtractInput(/*testMode=*/false);
  }
  fuzzhost::CheckAndCleanSandbox();
  return 0;
}
