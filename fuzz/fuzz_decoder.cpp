// One method's decoder over raw packed data, through the module's
// UnpackEntry and through the reference decoder's (tests/reference/): both
// must hand on the same bytes (count and CRC-16) and report the same errors.
// A stream that runs out ends both with ERR_DATA, each at its own reader's
// look-ahead, the reference later: then the engine's blocks must be the
// first of the reference's.
//
// A method the reference does not decode (it reports ERR_METHOD) is held to
// what holds for every method: nothing beyond the unpacked size, all of it
// when no error is reported.
//
// Input: byte 0 selects the method (low six bits modulo 16: 0 to 7 -lh0- to
// -lh7-, 8 -lzs-, 9 -lz5-, 10 -lz4-, 11 -pm1-, 12 -pm2-, 13 -pm0-, 14 -lhx-,
// 15 LHARK's -lh7-; the environment
// variable LZH_FUZZ_METHODS, e.g. "15,16", narrows the choice to those
// method codes of the engine, see below) and, with bit 7, extraction mode
// writing to /dev/null instead of test mode; bytes 1 to 3 the unpacked size
// (little-endian, taken modulo MaxUnpacked + 1 and held to twice the packed
// data plus 1 KiB: decoding stops where the input runs out anyway, and the
// bound keeps streams that honestly unpack to much more from taking the
// time of many inputs); bytes 4 to 7 a signed 32-bit amount added to the
// length of the packed data to give the packed size (0: exact). The rest is
// the packed data, followed by the end of the stream.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "host_calls.h"
#include "reference.h"
#include "fuzz_host.h"
#include "module_state.h"

namespace {

constexpr std::uint32_t MaxUnpacked = 1u << 17;  // two windows of the largest method

constexpr std::array<std::int32_t, 16> FuzzedMethods{
    lzh::MethodLh0, lzh::MethodLh1, lzh::MethodLh2, lzh::MethodLh3, lzh::MethodLh4, lzh::MethodLh5, lzh::MethodLh6,
    lzh::MethodLh7, lzh::MethodLzs, lzh::MethodLz5, lzh::MethodLz4, lzh::MethodPm1, lzh::MethodPm2,
    lzh::MethodPm0, lzh::MethodLhx, lzh::MethodLk7};

// The methods byte 0 chooses from: FuzzedMethods, or those LZH_FUZZ_METHODS lists.
std::vector<std::int32_t> ChosenMethods() {
  std::vector<std::int32_t> methods(FuzzedMethods.begin(), FuzzedMethods.end());
  const char* list = std::getenv("LZH_FUZZ_METHODS");
  if (list == nullptr || *list == 0) return methods;
  methods.clear();
  for (const char* p = list; *p != 0;) {
    char* end = nullptr;
    const long code = std::strtol(p, &end, 10);
    if (end == p || code < 0 || code >= static_cast<long>(lzh::MethodCount)) {
      std::fprintf(stderr, "LZH_FUZZ_METHODS: method codes 0 to %zu, separated by commas\n", lzh::MethodCount - 1);
      std::exit(2);
    }
    methods.push_back(static_cast<std::int32_t>(code));
    p = *end == ',' ? end + 1 : end;
  }
  return methods;
}

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

struct Outcome {
  std::uint64_t bytes = 0;  // handed to ProcessData
  std::uint16_t crc = 0;    // UnpackEntry's result
  std::vector<std::int32_t> errors;
  std::vector<std::uint64_t> blocks;  // hashes of the ProcessData blocks
  bool operator==(const Outcome&) const = default;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  static std::vector<std::uint8_t> work(lzh::WorkBufferSize);
  static std::FILE* devNull = std::fopen("/dev/null", "wb");
  fuzzhost::PrepareModule();
  testsupport::TestHost& host = fuzzhost::Host();

  // A narrowed choice keeps the method of an input that names one of its
  // methods (the seeds of the whole set), and maps the others onto it.
  static const std::vector<std::int32_t> methods = ChosenMethods();
  const std::uint32_t choice = data[0] & 0x3Fu;
  const std::int32_t named = FuzzedMethods[choice % FuzzedMethods.size()];
  const std::int32_t method = std::find(methods.begin(), methods.end(), named) != methods.end()
                                  ? named
                                  : methods[choice % methods.size()];
  const bool extracting = (data[0] & 0x80) != 0;
  const std::uint32_t packedLength = static_cast<std::uint32_t>(size - 8);
  const std::uint32_t unpacked = std::min(Le(data + 1, 3) % (MaxUnpacked + 1), 2 * packedLength + 1024);
  const std::uint32_t packed = packedLength + Le(data + 4, 4);

  std::vector<std::uint8_t> copy(data + 8, data + size);
  copy.push_back(0);
  Outcome outcomes[2];
  bool ranOut = false;  // the engine's packed input handed out all its zero bytes, and it ended with ERR_DATA
  for (int reference = 0; reference < 2; ++reference) {
    std::FILE* f = fmemopen(copy.data(), packedLength == 0 ? 1 : packedLength, "rb");
    if (f == nullptr) return 0;
    if (packedLength == 0) std::fgetc(f);
    lzh::WorkBuffer = work.data();
    lzh::TestMode = extracting ? 0 : 1;
    lzh::ProgressDone = 0;
    lzh::ProgressTotal = unpacked;
    host.ClearRecord();
    host.entries.emplace_back();  // UnpackEntry runs without a BeginEntry
    host.recordBlockHashes = true;
    std::FILE* const output = extracting ? devNull : nullptr;
    std::uint16_t crc = 0;
    if (reference != 0) {
      crc = lzh::reference::UnpackEntry(f, output, unpacked, packed, method);
    } else {
      const lzh::UnpackResult got = lzh::UnpackEntry(lzh::ModuleEntryHost(), f, output, unpacked, packed, method);
      crc = got.crc;
      ranOut = got.ranOut && !host.errors.empty() && host.errors.back() == lzh::ERR_DATA;
    }
    std::fclose(f);
    outcomes[reference] = {host.processedBytes, crc, host.errors, host.blockHashes};

    // Nothing beyond the unpacked size is handed on; a decode that reports
    // nothing hands on all of it (stored entries never reach ProcessData).
    const bool stored = lzh::IsStoredMethod(method);
    if (host.processedBytes > unpacked ||
        (!stored && host.errors.empty() && host.processedBytes != unpacked)) {
      std::fprintf(stderr, "method %d (%s): %llu bytes handed on for an unpacked size of %u, %zu errors\n", method,
                   reference != 0 ? "reference" : "engine",
                   static_cast<unsigned long long>(host.processedBytes), unpacked, host.errors.size());
      std::abort();
    }
  }
  const std::vector<std::uint64_t>& engineBlocks = outcomes[0].blocks;
  const std::vector<std::uint64_t>& referenceBlocks = outcomes[1].blocks;
  const bool unknownToReference = outcomes[1].errors == std::vector<std::int32_t>{lzh::ERR_METHOD};
  const bool same = unknownToReference ||
                    (ranOut ? engineBlocks.size() <= referenceBlocks.size() &&
                                  std::equal(engineBlocks.begin(), engineBlocks.end(), referenceBlocks.begin())
                            : outcomes[0] == outcomes[1]);
  if (!same) {
    for (int reference = 0; reference < 2; ++reference) {
      std::fprintf(stderr, "method %d, %s: %llu bytes handed on, CRC %04X, errors:", method,
                   reference != 0 ? "reference" : "engine",
                   static_cast<unsigned long long>(outcomes[reference].bytes), outcomes[reference].crc);
      for (std::int32_t e : outcomes[reference].errors) std::fprintf(stderr, " %d", e);
      std::fprintf(stderr, "\n");
    }
    std::abort();
  }
  return 0;
}
