// One entry through UnpackEntry (see unpack_stream.h).
#include "unpack_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace testsupport {

UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize,
                          std::uint32_t packedSize) {
  static std::array<std::uint8_t, lzh::WorkBufferSize> work;
  lzh::WorkBuffer = work.data();
  TestHost& host = LinkedHost();
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = originalSize;

  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  if (!stream.empty()) std::fwrite(stream.data(), 1, stream.size(), file);
  std::rewind(file);
  UnpackResult r;
  r.crc = lzh::UnpackEntry(lzh::ModuleEntryHost(), file, nullptr, originalSize, packedSize, method).crc;
  r.consumed = std::ftell(file);
  std::fclose(file);
  r.output = host.data[""];
  r.errors = host.errors;
  r.processDataCalls = static_cast<int>(host.CallsOf({"ProcessData"}).size());
  return r;
}

UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize) {
  return UnpackStream(method, stream, originalSize, static_cast<std::uint32_t>(stream.size()));
}

}  // namespace testsupport
