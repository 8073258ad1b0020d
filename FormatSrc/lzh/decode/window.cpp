// The sliding-window decoder shared by every compressing method, the copy of
// stored entries, and the method table that routes each method.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../host_calls.h"
#include "../module_state.h"
#include "decode.h"

namespace lzh {

std::uint8_t* WorkBuffer = nullptr;
std::uint32_t WorkBufferBytes = WorkBufferSize;
DecodeParams Params{};
std::int32_t WindowBits = 13;
std::uint32_t WindowSize = 0;
std::uint32_t WindowPos = 0;
std::uint32_t DecodedCount = 0;
std::FILE* WindowOutput = nullptr;
std::uint32_t UnpackedSize = 0;
std::int32_t UnpackError = -1;

namespace {

std::uint32_t UnpackedLeft = 0;  // bytes that may still be handed on for this entry
DecodeSymbolOp DecodeSymbol = nullptr;
DecodeDistanceOp DecodeDistance = nullptr;
StartDecoderOp StartDecoder = nullptr;

constexpr MethodOps BlockRow{DecodeSymbolBlock, DecodeDistanceBlock, StartDecoderBlock};

}  // namespace

const std::array<MethodOps, 15> MethodTable{{
    {nullptr, nullptr, nullptr},                                      // -lh0-: stored
    {nullptr, nullptr, StartLh1},                                     // -lh1-
    {nullptr, nullptr, StartLh2},                                     // -lh2-
    {nullptr, nullptr, StartLh3},                                     // -lh3-
    BlockRow,                                                         // -lh4-
    BlockRow,                                                         // -lh5-
    BlockRow,                                                         // -lh6-
    BlockRow,                                                         // -lh7-
    {nullptr, nullptr, StartLzs},                                     // -lzs-
    {nullptr, nullptr, StartLz5},                                     // -lz5-
    {nullptr, nullptr, nullptr},                                      // -lz4-: stored
    {nullptr, nullptr, nullptr},                                      // -lhd-: a directory, no data
    {nullptr, nullptr, nullptr},                                      // -pm0-: stored
    {nullptr, nullptr, StartDecoderLhx},                              // -lhx-
    {nullptr, nullptr, StartDecoderLk7},                              // LHARK's -lh7- (level 1, OS ID 0x20)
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
  // A write that fails ends the entry: nothing more is decoded for a file
  // that cannot hold it, and the error is reported once.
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

void DecodeWindow(const DecodeParams& p) {
  const MethodOps& row = MethodTable[static_cast<std::size_t>(p.MethodCode)];
  if ((p.MethodCode >= MethodLh4 && p.MethodCode <= MethodLh7) || p.MethodCode == MethodLhx) {
    StartWindow(p, row);
    DecodeBlockWindowFast();
    return;
  }
  if (p.MethodCode == MethodLk7) {
    StartWindow(p, row);
    DecodeLk7WindowFast();
    return;
  }
  const FastWindowRoute* fast = OlderFastWindow(p.MethodCode);
  StartWindow(p, fast->Row);
  fast->Loop();
}

std::uint32_t CopyStored(std::FILE* source, std::FILE* destination, std::uint32_t size, bool withCrc) {
  constexpr std::uint32_t PieceSize = 2048;
  RunningCrc = 0;
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[PieceSize]);
  if (!piece) throw ERR_MEMORY;
  std::uint32_t total = 0;
  std::uint32_t left = size;
  while (left > 0) {
    // As the window loops do at every window: a stop asked for during a
    // copy of gigabytes takes effect at once.
    if (HostCheckBreak()) break;
    const std::uint32_t n = std::min(left, PieceSize);
    if (std::fread(piece.get(), 1, n, source) < n) throw ERR_DATA;
    if (destination != nullptr && std::fwrite(piece.get(), 1, n, destination) < n) throw ERR_WRITE;
    if (withCrc) UpdateCrc16(piece.get(), n);
    left -= n;
    total += n;
  }
  return total;
}

namespace {

// The window of an -lhx- entry, for that entry only: WorkBuffer stands for
// it while the entry decodes, so that no other entry needs more than the
// 64 KiB buffer.
class LargeWindow {
 public:
  LargeWindow() : buffer_(new (std::nothrow) std::uint8_t[LargeWindowSize]), saved_(WorkBuffer) {
    if (!buffer_) return;
    WorkBuffer = buffer_.get();
    WorkBufferBytes = LargeWindowSize;
  }
  ~LargeWindow() {
    WorkBuffer = saved_;
    WorkBufferBytes = WorkBufferSize;
  }
  LargeWindow(const LargeWindow&) = delete;
  LargeWindow& operator=(const LargeWindow&) = delete;
  bool ok() const { return buffer_ != nullptr; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* saved_;
};

}  // namespace

std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint32_t originalSize,
                          std::uint32_t packedSize, std::int32_t methodCode) {
  Params = DecodeParams{archive, output, originalSize, packedSize, 13, methodCode};
  RunningCrc = 0;
  UnpackError = -1;
  try {
    switch (methodCode) {
      case MethodLh0:
      case MethodLz4:
      case MethodPm0:
        CopyStored(archive, output, originalSize, true);
        break;
      case MethodLh1: case MethodLh2: case MethodLh3: case MethodLh4:
      case MethodLh5: case MethodLh6: case MethodLh7: case MethodLzs: case MethodLz5: case MethodLk7:
        if (methodCode == MethodLh1 || methodCode == MethodLh4 || methodCode == MethodLz5)
          Params.WindowBits = 12;
        else if (methodCode == MethodLh6)
          Params.WindowBits = 15;
        else if (methodCode == MethodLh7 || methodCode == MethodLk7)
          Params.WindowBits = 16;
        else if (methodCode == MethodLzs)
          Params.WindowBits = 11;
        DecodeWindow(Params);
        break;
      case MethodLhx: {
        const LargeWindow window;  // given back however the entry ends
        if (!window.ok()) throw ERR_MEMORY;
        Params.WindowBits = LargeWindowBits;
        DecodeWindow(Params);
        break;
      }
      default:
        throw ERR_METHOD;
    }
  } catch (ERR_TYPES error) {
    UnpackError = error;
    HostReportError(error);
  }
  return RunningCrc;
}

}  // namespace lzh
