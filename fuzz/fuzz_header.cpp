// ReadEntryHeader alone, walking the input as the listing does: a header,
// then a seek over its packed data, until the reader says no. The reader
// reports nothing (the walks do), and the same bytes parsed in memory, as
// the signature scan parses them, give the same outcome.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "entry_header.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhost::PrepareModule();
  const testsupport::TestHost& host = fuzzhost::Host();
  std::vector<std::uint8_t> copy(data, data + size);
  copy.push_back(0);  // fmemopen wants a buffer of at least one byte
  std::FILE* f = fmemopen(copy.data(), size == 0 ? 1 : size, "rb");
  if (f == nullptr) return 0;
  if (size == 0) std::fgetc(f);  // an empty input: stand at the end
  for (int n = 0; n < 256; ++n) {
    const long before = std::ftell(f);
    lzh::EntryHeader header{};
    const std::size_t reportedBefore = host.errors.size();
    const lzh::HeaderResult result = lzh::ReadEntryHeader(f, header);
    const std::size_t reports = host.errors.size() - reportedBefore;
    if (reports != 0) {
      std::fprintf(stderr, "outcome %d with %zu reports\n", static_cast<int>(result.outcome), reports);
      std::abort();
    }
    lzh::EntryHeader parsed{};
    // An empty input stands at 1 (see above): nothing is left in memory either.
    const std::size_t at = std::min(static_cast<std::size_t>(before), size);
    const lzh::HeaderResult inMemory = lzh::ParseEntryHeader(data + at, size - at, parsed);
    if (inMemory.outcome != result.outcome) {
      std::fprintf(stderr, "outcome %d from the stream, %d in memory\n", static_cast<int>(result.outcome),
                   static_cast<int>(inMemory.outcome));
      std::abort();
    }
    if (!result) break;
    const long after = std::ftell(f);
    if (after <= before) {
      std::fprintf(stderr, "header read true without moving: %ld -> %ld\n", before, after);
      std::abort();
    }
    if (std::memchr(header.Name.data(), 0, header.Name.size()) == nullptr) {
      std::fprintf(stderr, "name without a NUL\n");
      std::abort();
    }
    if (header.Level > 3) {
      std::fprintf(stderr, "level %u\n", header.Level);
      std::abort();
    }
    if (std::fseek(f, static_cast<long>(header.PackedSize), SEEK_CUR) != 0) break;
  }
  std::fclose(f);
  return 0;
}
