// The decompression engine: the method table that routes each method, the
// record of the entry being decoded (its packed input, its window, its
// sink), the stored copy, the CRC, and each family's start operations and
// window loop, one source per family. The engine reaches the host only
// through the EntryHost the caller hands it, and only from the sink.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "../host_interface.h"

namespace lzh {

// ---------------------------------------------------------------------------
// CRC-16/ARC (crc16.cpp): `crc` with `count` more bytes folded in, by
// carry-less multiply where the processor has it, else slicing by 8.
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count);

// ---------------------------------------------------------------------------
// Methods (window.cpp)
enum MethodCode : std::int32_t {
  MethodLh0 = 0, MethodLh1, MethodLh2, MethodLh3, MethodLh4, MethodLh5, MethodLh6, MethodLh7,
  MethodLzs = 8, MethodLz5 = 9, MethodLz4 = 10, MethodLhd = 11, MethodPm0 = 12,
  MethodLhx = 13,  // -lh7- blocks in a 2^19-byte window
  MethodLk7 = 14,  // LHARK's -lh7- (level 1, OS ID 0x20)
  MethodPm1 = 15, MethodPm2 = 16,
};

constexpr std::size_t MethodCount = 17;
// The window slides through a buffer of BufferWindows windows and the
// bytes a word copy may write past a window's end (window.h): WorkBuffer
// for windows up to 64 KiB, one of its own for -lhx-'s.
constexpr std::uint32_t BufferWindows = 4;
constexpr std::uint32_t WindowSlack = 16;
constexpr std::uint32_t WorkBufferSize = BufferWindows * 65536 + WindowSlack;
extern std::uint8_t* WorkBuffer;  // the window's buffer, WorkBufferSize bytes, allocated by Extract
constexpr std::int32_t LargeWindowBits = 19;
constexpr std::uint32_t LargeWindowSize = 1u << LargeWindowBits;

// What the engine needs of the host for an entry, supplied by the module.
// Only the sink calls it.
class EntryHost {
 public:
  // True when the host asks to stop.
  virtual bool CheckBreak() = 0;
  // Bytes decoded and handed on: the progress and the host's data callback.
  virtual void HandOn(const std::uint8_t* data, std::uint32_t count) = 0;
  virtual void ReportError(ERR_TYPES error) = 0;

 protected:
  ~EntryHost() = default;
};

// The end of an entry's decode: the CRC of the bytes handed on, the
// failure that ended it (damaged or missing data, a write that failed, no
// memory, an unknown method; -1 when there was none), and whether the
// decoder wanted bits beyond the packed data and the zero bytes after it.
struct UnpackResult {
  std::uint16_t crc;
  std::int32_t error;
  bool ranOut;
};

// Decodes (or copies) one entry from the archive's position. A decoded
// entry's bytes go to the host (EntryHost::HandOn) and, unless `output` is
// null, to `output`; a stored entry's bytes only to `output`. A failure
// ends the entry and is reported to the host once.
UnpackResult UnpackEntry(EntryHost& host, std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                         std::uint64_t packedSize, std::int32_t methodCode);

// Whether the method's entries are stored (copied as they are), and so not
// handed to EntryHost::HandOn.
bool IsStoredMethod(std::int32_t methodCode);

}  // namespace lzh
