// The method table that routes each method, the record's opening and
// closing steps, the output side shared by every family's window loop, and
// the copy of stored entries.
#include "window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "entry.h"

namespace lzh {

std::uint8_t* WorkBuffer = nullptr;

// Each row names its family's loop; the sources are in the README's map.
const std::array<MethodRow, MethodCount> MethodTable{{
    {0, true, false, nullptr, nullptr},                // -lh0-: stored
    {12, false, false, StartLh1, DecodeLh1},           // -lh1-: adaptive_huffman.cpp
    {13, false, false, StartLh2, DecodeLh2},           // -lh2-: adaptive_huffman.cpp
    {13, false, false, nullptr, DecodeLh3},            // -lh3-: static_codes.cpp
    {12, false, false, StartLh4Lh5, DecodeBlocks},        // -lh4-: block_huffman.cpp
    {13, false, false, StartLh4Lh5, DecodeBlocks},        // -lh5-: block_huffman.cpp
    {15, false, false, StartLh6, DecodeBlocks},        // -lh6-: block_huffman.cpp
    {16, false, false, StartLh7, DecodeBlocks},        // -lh7-: block_huffman.cpp
    {11, false, false, nullptr, DecodeLzs},            // -lzs-: lzss.cpp
    {12, false, true, StartLz5, DecodeLz5},            // -lz5-: lzss.cpp
    {0, true, false, nullptr, nullptr},                // -lz4-: stored
    {0, false, false, nullptr, nullptr},               // -lhd-: a directory, no data
    {0, true, false, nullptr, nullptr},                // -pm0-: stored
    {LargeWindowBits, false, false, StartLhx, DecodeBlocks},  // -lhx-: block_huffman.cpp
    {16, false, false, StartLk7, DecodeLharkBlocks},   // LHARK's -lh7-: block_huffman.cpp
    {14, false, false, StartPm1, DecodePm1},           // -pm1-: pmarc.cpp
    {13, false, false, StartPm2, DecodePm2},           // -pm2-: pmarc.cpp
}};

EntryDecode Entry{};

PackedInput& EntryInput() { return Entry.in; }

namespace {

// The buffer of an entry whose window is larger than WorkBuffer's
// (-lhx-), for that entry only.
constexpr std::uint32_t LargeBufferSize = BufferWindows * LargeWindowSize + WindowSlack;

std::unique_ptr<std::uint8_t[]> LargeBuffer() {
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[LargeBufferSize]);
  if (!buffer) throw ERR_MEMORY;
  return buffer;
}

// Where the quick steps stop in the current window: its end, or the
// unpacked size.
std::uint32_t StopAt(const Window& w) {
  const WindowTotals& t = *w.totals;
  const std::uint32_t end = t.start + w.mask + 1;
  return w.pos + static_cast<std::uint32_t>(std::min<std::uint64_t>(end - w.pos, t.target - (t.done + w.pos)));
}

// At the window end `w.pos`: CheckBreak, then the window handed on and,
// at the buffer's last window end, moved to the front. False when CheckBreak
// said yes (the window stays, for the last flush).
bool EndWindow(Window& w) {
  WindowTotals& t = *w.totals;
  const std::uint32_t size = w.mask + 1;
  if (t.sink->host->CheckBreak()) return false;
  HandOn(*t.sink, w.window + t.start, size);
  if (w.pos == BufferWindows * size) {
    std::memcpy(w.window, w.window + t.start, size);  // apart: the buffer holds two windows or more
    t.done += t.start;
    w.pos = size;
  }
  t.start = w.pos;
  return true;
}

// The window loop of the entry's method: the window filled with spaces and
// the method's start operation; for an entry that has bytes, its reader
// and window, the family's loop, and the last flush.
void DecodeWindow(EntryDecode& d, const MethodRow& row, std::uint8_t* buffer,
                  std::FILE* archive, std::uint64_t packedSize) {
  const std::uint32_t size = 1u << row.WindowBits;
  std::memset(buffer, 0x20, size);
  d.out = StartWindow(buffer, size, d.sink.left, d.sink, d.totals);
  if (row.Start != nullptr) row.Start(d);
  if (d.sink.left == 0) return;  // not even the first bits are read
  if (row.ByteInput)
    d.bytes = StartPackedBytes(d.in, archive, packedSize);
  else
    d.bits = StartPackedBits(d.in, archive, packedSize);
  row.Decode(d);
  FinishWindow(d.out);
}

// Copies a stored entry in pieces, asking CheckBreak before each; throws
// ERR_DATA when the data ends early, ERR_WRITE when a write fails.
void CopyStored(Sink& sink, std::FILE* source, std::uint64_t size) {
  constexpr std::uint32_t PieceSize = 2048;
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[PieceSize]);
  if (!piece) throw ERR_MEMORY;
  std::uint64_t left = size;
  while (left > 0) {
    // As the window loops do at every window: a stop asked for during a
    // copy of gigabytes takes effect at once.
    if (sink.host->CheckBreak()) break;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, PieceSize));
    if (std::fread(piece.get(), 1, n, source) < n) throw ERR_DATA;
    if (sink.file != nullptr && std::fwrite(piece.get(), 1, n, sink.file) < n) throw ERR_WRITE;
    sink.crc = UpdateCrc16(sink.crc, piece.get(), n);
    left -= n;
  }
}

}  // namespace

void HandOn(Sink& sink, const std::uint8_t* data, std::uint32_t count) {
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sink.left));
  if (count == 0) return;
  sink.left -= count;
  sink.host->HandOn(data, count);
  sink.crc = UpdateCrc16(sink.crc, data, count);
  // A write that fails ends the entry: nothing more is decoded for a file
  // that cannot hold it, and the error is reported once.
  if (sink.file != nullptr && std::fwrite(data, 1, count, sink.file) < count) throw ERR_WRITE;
}

Window StartWindow(std::uint8_t* buffer, std::uint32_t size, std::uint64_t target, Sink& sink,
                   WindowTotals& totals) {
  // Windows follow the history up to the buffer's last window end, whatever
  // the window's size: a small window's bytes stay in the first few pages
  // of the buffer (in the cache, and out of the process's memory when
  // larger windows are not met), at one move per BufferWindows - 1 windows.
  totals = WindowTotals{0 - std::uint64_t{size}, target, &sink, size};
  Window w{buffer, size - 1, size, 0, &totals};
  w.stop = StopAt(w);
  return w;
}

bool LiteralAtStopOn(Window& w) {
  WindowTotals& t = *w.totals;
  if (w.pos == t.start + w.mask + 1 && !EndWindow(w)) return false;
  if (t.done + w.pos >= t.target) return false;
  w.stop = StopAt(w);
  return true;
}

bool MatchAtStopOn(Window& w, std::uint32_t apart, std::uint32_t length) {
  WindowTotals& t = *w.totals;
  std::uint8_t* const window = w.window;
  std::uint32_t end = t.start + w.mask + 1;
  for (std::uint32_t k = 0; k < length; ++k) {
    window[w.pos] = window[w.pos - apart];
    if (++w.pos == end) {
      // Asked here as after a literal: an entry made of matches alone (a
      // run of one byte) could not be stopped otherwise.
      if (!EndWindow(w)) return false;
      end = t.start + w.mask + 1;
    }
  }
  if (t.done + w.pos >= t.target) return false;
  w.stop = StopAt(w);
  return true;
}

void FinishWindow(Window w) {
  const WindowTotals& t = *w.totals;
  if (w.pos != t.start) HandOn(*t.sink, w.window + t.start, w.pos - t.start);
}

bool IsStoredMethod(std::int32_t methodCode) {
  return methodCode >= 0 && static_cast<std::size_t>(methodCode) < MethodTable.size() &&
         MethodTable[static_cast<std::size_t>(methodCode)].Stored;
}

UnpackResult UnpackEntry(EntryHost& host, std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                         std::uint64_t packedSize, std::int32_t methodCode) {
  EntryDecode& d = Entry;
  d.sink = Sink{&host, output, originalSize, 0};
  d.in.zerosLeft = PackedZeroBytes;
  d.in.ranOut = false;
  UnpackResult result{0, -1, false};
  try {
    const MethodRow* row = methodCode >= 0 && static_cast<std::size_t>(methodCode) < MethodTable.size()
                               ? &MethodTable[static_cast<std::size_t>(methodCode)]
                               : nullptr;
    if (row == nullptr || (!row->Stored && row->Decode == nullptr)) throw ERR_METHOD;
    if (row->Stored) {
      CopyStored(d.sink, archive, originalSize);
    } else if (BufferWindows * (1u << row->WindowBits) + WindowSlack > WorkBufferSize) {
      const std::unique_ptr<std::uint8_t[]> buffer = LargeBuffer();  // given back however the entry ends
      DecodeWindow(d, *row, buffer.get(), archive, packedSize);
    } else {
      DecodeWindow(d, *row, WorkBuffer, archive, packedSize);
    }
  } catch (ERR_TYPES error) {
    result.error = error;
    result.ranOut = error == ERR_DATA && d.in.ranOut;
    host.ReportError(error);
  }
  result.crc = d.sink.crc;
  return result;
}

}  // namespace lzh
