// The whole module through its exports, the way a host drives it: the input
// is written to a file, recognised with Open, listed, and extracted twice,
// in test mode and into the sandbox's destination folder. Afterwards
// nothing may exist in the sandbox outside that folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "entry_header.h"
#include "fuzz_host.h"
#include "module_state.h"

namespace {

// An archive of a few bytes may rightly declare gigabytes, and decoding
// them takes as long as it takes; the decoder target covers decoding. So an
// input is extracted only when its compressed entries promise at most 1 MiB
// and 16 times the input's size (plus 64 KiB) in all. Stored entries and
// directories cost nothing here: a stored copy ends where the file ends,
// whatever size the header declares, so 4 GiB stored entries are still
// extracted. An -lz5- entry also stops at the end of the file and cannot
// produce more than 9 bytes for every byte left behind its header.
constexpr std::uint64_t MaxExtractedBytes = 1u << 20;
constexpr std::uint64_t MaxExtractedRatio = 16;

std::uint64_t DecodingCost(std::size_t size) {
  std::FILE* f = std::fopen(fuzzhost::InputPath().c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, static_cast<long>(lzh::ArchiveStart), SEEK_SET);
  std::uint64_t cost = 0;
  lzh::EntryHeader header{};
  for (std::size_t n = 0; n < size / 16 + 16 && lzh::ReadEntryHeader(f, header); ++n) {
    const long dataStart = std::ftell(f);
    const std::string_view method(header.Method.data(), header.Method.size());
    std::uint64_t entry = header.OriginalSize;
    if (method == "-lh0-" || method == "-lz4-" || method == "-lhd-") entry = 0;
    if (method == "-lz5-") entry = std::min<std::uint64_t>(entry, 9 * (size - std::min<std::size_t>(size, dataStart)));
    cost += entry;
    if (std::fseek(f, dataStart + static_cast<long>(header.PackedSize), SEEK_SET) != 0) break;
  }
  std::fclose(f);
  return cost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhost::PrepareModule();
  fuzzhost::WriteInput(data, size);
  const testsupport::Listing listing = fuzzhost::ListInput();
  if (listing.openResult == 1) {
    const std::uint64_t cost = DecodingCost(size);
    if (cost <= MaxExtractedBytes && cost <= MaxExtractedRatio * size + 65536) {
      fuzzhost::ExtractInput(/*testMode=*/true);
      fuzzhost::ExtractInput(/*testMode=*/false);
    }
  }
  fuzzhost::CheckAndCleanSandbox();
  return 0;
}
