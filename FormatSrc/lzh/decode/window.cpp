// The method table that routes each method, the output side shared by
// every family's window loop, and the copy of stored entries.
#include "window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../host_calls.h"
#include "../module_state.h"

namespace lzh {

std::uint8_t* WorkBuffer = nullptr;
std::uint32_t WorkBufferBytes = WorkBufferSize;
DecodeParams Params{};
std::uint32_t WindowSize = 0;
std::FILE* WindowOutput = nullptr;
std::uint64_t UnpackedSize = 0;
std::int32_t UnpackError = -1;

// Each row names its family's loop; the sources are in the README's map.
const std::array<MethodRow, MethodCount> MethodTable{{
    {0, true, nullptr, nullptr},               // -lh0-: stored
    {12, false, StartLh1, DecodeLh1},          // -lh1-: adaptive_huffman.cpp
    {13, false, StartLh2, DecodeLh2},          // -lh2-: adaptive_huffman.cpp
    {13, false, StartLh3, DecodeLh3},          // -lh3-: static_codes.cpp
    {12, false, StartLh4, DecodeBlocks},       // -lh4-: block_huffman.cpp
    {13, false, StartLh4, DecodeBlocks},       // -lh5-: block_huffman.cpp
    {15, false, StartLh6, DecodeBlocks},       // -lh6-: block_huffman.cpp
    {16, false, StartLh7, DecodeBlocks},       // -lh7-: block_huffman.cpp
    {11, false, StartLzs, DecodeLzs},          // -lzs-: lzss.cpp
    {12, false, StartLz5, DecodeLz5},          // -lz5-: lzss.cpp
    {0, true, nullptr, nullptr},               // -lz4-: stored
    {0, false, nullptr, nullptr},              // -lhd-: a directory, no data
    {0, true, nullptr, nullptr},               // -pm0-: stored
    {LargeWindowBits, false, StartLhx, DecodeBlocks},  // -lhx-: block_huffman.cpp
    {16, false, StartLk7, DecodeLharkBlocks},  // LHARK's -lh7-: block_huffman.cpp
    {14, false, StartPm1, DecodePm1},          // -pm1-: pmarc.cpp
    {13, false, StartPm2, DecodePm2},          // -pm2-: pmarc.cpp
}};

namespace {

std::uint64_t UnpackedLeft = 0;  // bytes that may still be handed on for this entry

// Where the quick steps stop in the current window: its end, the unpacked
// size, or 16 bytes before the end of the buffer (a word copy may touch 16
// bytes past where it writes or reads).
std::uint32_t StopAt(const Window& w) {
  const std::uint32_t room = std::min(w.size, WorkBufferBytes - WindowSlack);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(room, w.target - w.done));
}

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

// The window loop of the entry's method: the window filled with spaces, the
// method's start operation, the family's loop.
void DecodeWindow(const MethodRow& row) {
  WindowOutput = Params.OutputStream;
  UnpackedSize = Params.OriginalSize;
  UnpackedLeft = Params.OriginalSize;
  WindowSize = 1u << row.WindowBits;
  std::memset(WorkBuffer, 0x20, WindowSize);
  row.Start();
  row.Decode();
}

}  // namespace

// Hands one block of output on: progress, the host's data callback, the CRC
// and the file. Nothing beyond the entry's unpacked size leaves the window,
// even when the last match of the stream runs past it.
void FlushWindow(const std::uint8_t* data, std::uint32_t count, std::FILE* out) {
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UnpackedLeft));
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

Window StartWindow() {
  Window w{WorkBuffer, WindowSize, WindowSize - 1, 0, 0, 0, UnpackedSize, 0};
  w.fromEnd = std::min(w.size, WorkBufferBytes - WindowSlack);
  w.stop = StopAt(w);
  return w;
}

bool LiteralAtStopOn(Window& w) {
  if (w.pos == w.size) {
    if (HostCheckBreak()) return false;
    FlushWindow(w.window, w.size, WindowOutput);
    w.done += w.size;
    w.pos = 0;
  }
  if (w.done + w.pos >= w.target) return false;
  w.stop = StopAt(w);
  return true;
}

bool MatchAtStopOn(Window& w, std::uint32_t from, std::uint32_t length) {
  std::uint8_t* const window = w.window;
  std::uint32_t pos = w.pos;
  for (std::uint32_t k = 0; k < length; ++k) {
    window[pos++] = window[from & w.mask];
    if (pos == w.size) {
      // Asked here as after a literal: an entry made of matches alone (a
      // run of one byte) could not be stopped otherwise.
      if (HostCheckBreak()) {
        w.pos = pos;
        return false;
      }
      FlushWindow(window, w.size, WindowOutput);
      w.done += w.size;
      pos = 0;
    }
    ++from;
  }
  w.pos = pos;
  if (w.done + w.pos >= w.target) return false;
  w.stop = StopAt(w);
  return true;
}

void FinishWindow(Window w) {
  if (w.pos != 0) FlushWindow(w.window, w.pos, WindowOutput);
}

std::uint64_t CopyStored(std::FILE* source, std::FILE* destination, std::uint64_t size, bool withCrc) {
  constexpr std::uint32_t PieceSize = 2048;
  RunningCrc = 0;
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[PieceSize]);
  if (!piece) throw ERR_MEMORY;
  std::uint64_t total = 0;
  std::uint64_t left = size;
  while (left > 0) {
    // As the window loops do at every window: a stop asked for during a
    // copy of gigabytes takes effect at once.
    if (HostCheckBreak()) break;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, PieceSize));
    if (std::fread(piece.get(), 1, n, source) < n) throw ERR_DATA;
    if (destination != nullptr && std::fwrite(piece.get(), 1, n, destination) < n) throw ERR_WRITE;
    if (withCrc) UpdateCrc16(piece.get(), n);
    left -= n;
    total += n;
  }
  return total;
}

std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                          std::uint64_t packedSize, std::int32_t methodCode) {
  Params = DecodeParams{archive, output, originalSize, packedSize, methodCode};
  RunningCrc = 0;
  UnpackError = -1;
  try {
    const MethodRow* row = methodCode >= 0 && static_cast<std::size_t>(methodCode) < MethodTable.size()
                               ? &MethodTable[static_cast<std::size_t>(methodCode)]
                               : nullptr;
    if (row == nullptr || (!row->Stored && row->Decode == nullptr)) throw ERR_METHOD;
    if (row->Stored) {
      CopyStored(archive, output, originalSize, true);
    } else if ((1u << row->WindowBits) > WorkBufferSize) {
      const LargeWindow window;  // given back however the entry ends
      if (!window.ok()) throw ERR_MEMORY;
      DecodeWindow(*row);
    } else {
      DecodeWindow(*row);
    }
  } catch (ERR_TYPES error) {
    UnpackError = error;
    HostReportError(error);
  }
  return RunningCrc;
}

}  // namespace lzh
