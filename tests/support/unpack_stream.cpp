// One entry through UnpackEntry (see unpack_stream.h).
#include "unpack_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "archive_writer.h"
#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace testsupport {

namespace {

// The engine through the module's host, as the reference decoder is called.
std::uint16_t EngineUnpack(std::FILE* archive, std::FILE* output, std::uint64_t originalSize, std::uint64_t packedSize,
                           std::int32_t methodCode) {
  // Keeps only the crc of UnpackEntry's result, which gives this function the UnpackOp signature,
  // so Unpack can run it or another decoder.
  return lzh::UnpackEntry(lzh::ModuleEntryHost(), archive, output, originalSize, packedSize, methodCode).crc;
}

UnpackResult Unpack(UnpackOp unpack, std::int32_t method, const std::vector<std::uint8_t>& stream,
                    std::uint32_t originalSize, std::uint32_t packedSize) {
  // Static because lzh::WorkBuffer still points here after the return; calls share it, so they
  // must not overlap.
  static std::array<std::uint8_t, lzh::WorkBufferSize> work;
  lzh::WorkBuffer = work.data();
  // A fresh host for each call, so what it records comes from this stream alone. The next call
  // ends it, hence the copies into the result below.
  TestHost& host = LinkedHost();
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = originalSize;

  std::FILE* file = TempFileWith(stream);
  EXPECT_NE(file, nullptr);
  // EXPECT_NE records the failure but carries on, so this return keeps a null file from the
  // decoder.
  if (file == nullptr) return {};
  UnpackResult r;
  r.crc = unpack(file, nullptr, originalSize, packedSize, method);
  // Where the decoder left the stream, which need not equal packedSize; it must be read before
  // fclose.
  r.consumed = std::ftell(file);
  std::fclose(file);
  r.output = host.data[""];
  r.errors = host.errors;
  r.processDataCalls = static_cast<int>(host.CallsOf({"ProcessData"}).size());
  return r;
}

}  // namespace

// packedSize is passed on as given, so it may differ from the stream's length.
UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize,
                          std::uint32_t packedSize) {
  return Unpack(EngineUnpack, method, stream, originalSize, packedSize);
}

UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize) {
  return UnpackStream(method, stream, originalSize, static_cast<std::uint32_t>(stream.size()));
}

// Shares its setup with the engine's runs, so both results can be compared field by field.
UnpackResult UnpackStream(UnpackOp unpack, std::int32_t method, const std::vector<std::uint8_t>& stream,
                          std::uint32_t originalSize) {
  return Unpack(unpack, method, stream, originalSize, static_cast<std::uint32_t>(stream.size()));
}

}  // namespace testsupport
