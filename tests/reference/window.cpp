// The reference's sliding-window loop shared by every compressing method,
// and its method table; stored entries go through the module's own copy.
#include <algorithm>
#include <cstring>

#include "host_calls.h"
#include "decode/decode.h"
#include "module_state.h"
#include "reference.h"

namespace lzh::reference {

std::uint8_t* WorkBuffer = nullptr;
DecodeParams Params{};
std::int32_t WindowBits = 13;
std::uint32_t WindowSize = 0;
std::uint32_t WindowPos = 0;
std::uint32_t DecodedCount = 0;
std::FILE* WindowOutput = nullptr;
std::uint32_t UnpackedSize = 0;

namespace {

std::uint32_t UnpackedLeft = 0;  // bytes that may still be handed on for this entry
DecodeSymbolOp DecodeSymbol = nullptr;
DecodeDistanceOp DecodeDistance = nullptr;
StartDecoderOp StartDecoder = nullptr;

constexpr MethodOps BlockRow{DecodeSymbolBlock, DecodeDistanceBlock, StartDecoderBlock};

}  // namespace

const std::array<MethodOps, 15> MethodTable{{
    {nullptr, nullptr, nullptr},                                      // -lh0-: stored
    {DecodeSymbolAdaptive, DecodeDistanceStatic, StartDecoderLh1},    // -lh1-
    {DecodeSymbolAdaptive, DecodeDistanceLh2, StartDecoderLh2},       // -lh2-
    {DecodeSymbolLh3, DecodeDistanceStatic, StartDecoderLh3},         // -lh3-
    BlockRow,                                                         // -lh4-
    BlockRow,                                                         // -lh5-
    BlockRow,                                                         // -lh6-
    BlockRow,                                                         // -lh7-
    {DecodeSymbolLzs, DecodeDistanceLzs, StartDecoderLzs},            // -lzs-
    {DecodeSymbolLz5, DecodeDistanceLz5, StartDecoderLz5},            // -lz5-
    {nullptr, nullptr, nullptr},                                      // -lz4-: stored
    {nullptr, nullptr, nullptr},                                      // -lhd-: no data
    {nullptr, nullptr, nullptr},                                      // -pm0-: stored
    BlockRow,                                                         // -lhx-
    {DecodeSymbolLk7, DecodeDistanceLk7, StartDecoderLk7},            // LHARK's -lh7-
}};

// Hands one block of output on: progress, the host's data callback, the CRC
// and the file. Nothing beyond the entry's unpacked size leaves the window,
// even when the last match of the stream runs past it.
void FlushWindow(const std::uint8_t* data, std::uint32_t count, std::FILE* out) {
  count = std::min(count, UnpackedLeft);
  if (count == 0) return;
  UnpackedLeft -= count;
  ProgressDone += count;
  HostShowProgress(ProgressDone, ProgressTotal);
  HostProcessData(data, count);
  UpdateCrc16(data, count);
  if (TestMode == 0 && out != nullptr && std::fwrite(data, 1, count, out) < count) throw ERR_WRITE;
}

void StartWindow(const DecodeParams& p, const MethodOps& ops) {
  BitSource = p.ArchiveStream;
  WindowOutput = p.OutputStream;
  WindowBits = p.WindowBits;
  UnpackedSize = p.OriginalSize;
  UnpackedLeft = p.OriginalSize;
  PackedLeft = p.PackedSize;
  RunningCrc = 0;

  DecodeSymbol = ops.DecodeSymbol;
  DecodeDistance = ops.DecodeDistance;
  StartDecoder = ops.StartDecoder;

  WindowSize = 1u << WindowBits;
  std::memset(WorkBuffer, 0x20, WindowSize);
  StartDecoder();
  DecodedCount = 0;
  WindowPos = 0;
}

// The window loop with the given method operations; DecodeWindow runs it
// with the row of the entry's method.
void DecodeWindowWith(const DecodeParams& p, const MethodOps& ops) {
  StartWindow(p, ops);
  const std::uint32_t bias = p.MethodCode == MethodLzs ? 254 : 253;
  const std::uint32_t mask = WindowSize - 1;
  if (UnpackedSize == 0) return;

  // Counted apart from DecodedCount so that a last match near 4 GiB cannot
  // wrap the count and restart the loop.
  std::uint64_t produced = 0;
  do {
    const std::uint16_t s = DecodeSymbol();
    if (s <= 255) {
      WorkBuffer[WindowPos++] = static_cast<std::uint8_t>(s);
      if (WindowPos == WindowSize) {
        if (HostCheckBreak()) break;
        FlushWindow(WorkBuffer, WindowSize, WindowOutput);
        WindowPos = 0;
      }
      ++DecodedCount;
      ++produced;
    } else {
      const std::uint32_t length = s - bias;
      const std::uint32_t distance = DecodeDistance();
      DecodedCount += length;
      produced += length;
      std::uint32_t q = (WindowPos - distance - 1) & mask;
      bool stop = false;
      for (std::uint32_t k = 0; k < length; ++k) {
        WorkBuffer[WindowPos++] = WorkBuffer[q & mask];
        if (WindowPos == WindowSize) {
          if (HostCheckBreak()) {
            stop = true;
            break;
          }
          FlushWindow(WorkBuffer, WindowSize, WindowOutput);
          WindowPos = 0;
        }
        ++q;
      }
      if (stop) break;
    }
  } while (produced < UnpackedSize);

  if (WindowPos != 0) FlushWindow(WorkBuffer, WindowPos, WindowOutput);
}

void DecodeWindow(const DecodeParams& p) {
  DecodeWindowWith(p, MethodTable[static_cast<std::size_t>(p.MethodCode)]);
}

std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                          std::uint64_t packedSize, std::int32_t methodCode) {
  static std::array<std::uint8_t, WorkBufferSize> work;
  WorkBuffer = work.data();
  MakeCrc16Table();
  Params = DecodeParams{archive, output, static_cast<std::uint32_t>(originalSize),
                        static_cast<std::uint32_t>(packedSize), 13, methodCode};
  RunningCrc = 0;
  try {
    switch (methodCode) {
      case MethodLh0:
      case MethodLz4:
      case MethodPm0:
        // Stored data has nothing to decode step by step: the module's own
        // copy, whose CRC (also of a copy cut short) is this entry's.
        return lzh::UnpackEntry(lzh::ModuleEntryHost(), archive, output, originalSize, packedSize, methodCode).crc;
      case MethodLh1: case MethodLh2: case MethodLh3: case MethodLh4:
      case MethodLh5: case MethodLh6: case MethodLh7: case MethodLzs: case MethodLz5:
      case MethodLhx: case MethodLk7:
        if (methodCode == MethodLh1 || methodCode == MethodLh4 || methodCode == MethodLz5)
          Params.WindowBits = 12;
        else if (methodCode == MethodLh6)
          Params.WindowBits = 15;
        else if (methodCode == MethodLh7 || methodCode == MethodLk7)
          Params.WindowBits = 16;
        else if (methodCode == MethodLhx)
          Params.WindowBits = 19;
        else if (methodCode == MethodLzs)
          Params.WindowBits = 11;
        DecodeWindow(Params);
        break;
      case MethodPm1:
      case MethodPm2:
        Params.WindowBits = methodCode == MethodPm2 ? 13 : 14;
        DecodePmarc(Params);
        break;
      default:
        throw ERR_METHOD;
    }
  } catch (ERR_TYPES error) {
    HostReportError(error);
  }
  return RunningCrc;
}

}  // namespace lzh::reference
