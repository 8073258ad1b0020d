// The whole module through its exports, the way a host drives it: the input
// is written to a file, recognised with Open, listed, and extracted, in
// test mode or into the sandbox's destination folder. Afterwards nothing may
// exist in the sandbox outside that folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_host.h"

namespace {

// Decoders stop where their input runs out, so whatever sizes the headers
// declare, an entry can hand on only what its packed bytes honestly unpack
// to; that can still be far more than the input (a run of one byte packs
// to almost nothing), so CheckBreak stops an extraction once it has handed
// on 8 KiB (at the next window end).
constexpr std::uint64_t ExtractByteLimit = 8u << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzhost::PrepareModule();
  testsupport::TestHost& host = fuzzhost::Host();
  host.checkBreak = [&host](int) { return host.processedBytes > ExtractByteLimit; };
  fuzzhost::WriteInput(data, size);
  const testsupport::Listing listing = fuzzhost::ListInput();
  // One extraction per input, in test mode or to disk by the input's size
  // (mutations change it all the time), which halves the cost of an input.
  if (listing.openResult == 1) fuzzhost::ExtractInput(/*testMode=*/size % 2 == 0);
  fuzzhost::CheckAndCleanSandbox();
  return 0;
}
