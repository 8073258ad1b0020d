/*
 * Seeks one open archive to each entry's packed data and calls UnpackEntry there, comparing the
 * CRC it returns with the stored one. Byte and error counts come from the shared host's record, so
 * that record is cleared before the loop and read after it, with the CRC mismatches added on top.
 */
#include "engine_run.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"

namespace lzhbench {

namespace {

std::array<std::uint8_t, lzh::WorkBufferSize> g_work{};

// Prepare of the linked-in objects puts the host's table in place for
// UnpackEntry.
testsupport::TestHost& EngineHost() {
  static const std::unique_ptr<testsupport::TestHost> host = QuietLinkedHost();
  return *host;
}

}  // namespace

RunResult EngineUnpack(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries) {
  testsupport::TestHost& host = EngineHost();
  host.ClearRecord();
  host.Prepare();
  RunResult result;
  std::FILE* f = std::fopen(archive.string().c_str(), "rb");
  if (f == nullptr) {
    result.errors = 1;
    result.firstError = lzh::ERR_OPEN;
    return result;
  }
  // These globals are set before the first UnpackEntry call; g_work is one static buffer, so two
  // runs must not overlap.
  lzh::WorkBuffer = g_work.data();
  lzh::TestMode = 1;
  std::uint32_t crcErrors = 0;
  for (const ArchiveEntry& e : entries) {
    if (e.methodCode < 0 || e.methodCode == lzh::MethodLhd) continue;
    host.entries.emplace_back();  // UnpackEntry runs without a BeginEntry
    lzh::ProgressDone = 0;
    lzh::ProgressTotal = e.originalSize;
    if (std::fseek(f, static_cast<long>(e.dataOffset), SEEK_SET) != 0) break;
    const std::uint16_t crc = lzh::UnpackEntry(lzh::ModuleEntryHost(), f, nullptr, e.originalSize, e.packedSize, e.methodCode).crc;
    if (crc != e.crc) ++crcErrors;
  }
  lzh::WorkBuffer = nullptr;
  std::fclose(f);
  result = Counts(host);
  // ERR_CRC becomes the first error only when the host recorded none: no host errors and 2
  // mismatches give ERR_CRC with 2 errors.
  if (crcErrors != 0 && result.errors == 0) result.firstError = lzh::ERR_CRC;
  result.errors += crcErrors;
  return result;
}

}  // namespace lzhbench
