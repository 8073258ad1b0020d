// One entry decoded through the engine's UnpackEntry from a packed stream
// in a temporary file, in test mode, with what a host sees of it: for the
// decoder tests that build their packed data by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace testsupport {

struct UnpackResult {
  std::vector<std::uint8_t> output;  // what ProcessData received
  std::vector<std::int32_t> errors;  // ReportError codes
  std::uint16_t crc = 0;
  long consumed = 0;                 // bytes read from the archive stream
  int processDataCalls = 0;
};

// `stream` is the whole archive stream from the entry's first packed byte
// to the end of the file; packedSize defaults to its length.
UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize,
                          std::uint32_t packedSize);
UnpackResult UnpackStream(std::int32_t method, const std::vector<std::uint8_t>& stream, std::uint32_t originalSize);

// The same through another decoder with UnpackEntry's signature (the
// reference decoder's).
using UnpackOp = std::uint16_t (*)(std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                                   std::uint64_t packedSize, std::int32_t methodCode);
UnpackResult UnpackStream(UnpackOp unpack, std::int32_t method, const std::vector<std::uint8_t>& stream,
                          std::uint32_t originalSize);

}  // namespace testsupport
