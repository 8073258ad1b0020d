#include "engine_run.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"

namespace lzhbench {

namespace {

std::array<std::uint8_t, lzh::WorkBufferSize> g_work{};

}  // namespace

RunResult EngineUnpack(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries) {
  const std::vector<std::uint8_t> table = NoopCallbackTable();
  std::memcpy(lzh::HostCallbacks.data(), table.data(), lzh::HostCallbacks.size());
  RunResult& result = CurrentResult();
  result = RunResult{};
  std::FILE* f = std::fopen(archive.string().c_str(), "rb");
  if (f == nullptr) {
    result.errors = 1;
    result.firstError = lzh::ERR_OPEN;
    return result;
  }
  lzh::WorkBuffer = g_work.data();
  lzh::TestMode = 1;
  for (const ArchiveEntry& e : entries) {
    if (e.methodCode < 0 || e.methodCode == lzh::MethodLhd) continue;
    ++result.entries;
    lzh::ProgressDone = 0;
    lzh::ProgressTotal = e.originalSize;
    if (std::fseek(f, static_cast<long>(e.dataOffset), SEEK_SET) != 0) break;
    const std::uint16_t crc = lzh::UnpackEntry(f, nullptr, e.originalSize, e.packedSize, e.methodCode);
    if (crc != e.crc && result.errors++ == 0) result.firstError = lzh::ERR_CRC;
  }
  lzh::WorkBuffer = nullptr;
  std::fclose(f);
  return result;
}

}  // namespace lzhbench
