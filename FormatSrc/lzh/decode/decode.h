// The decompression engine: the method table that routes each method, the
// output side of the window loops (one for every family), the stored copy,
// the CRC, and each family's start operations and window loop, one source
// per family. All state is module storage, one entry at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "../host_interface.h"

namespace lzh {

// ---------------------------------------------------------------------------
// CRC-16/ARC (crc16.cpp): folds `count` bytes into RunningCrc and returns
// it, by carry-less multiply where the processor has it.
extern std::uint16_t RunningCrc;

std::uint16_t UpdateCrc16(const std::uint8_t* bytes, std::uint32_t count);
// Its portable path (slicing by 8), which UpdateCrc16 takes where the
// processor has no carry-less multiply.
std::uint16_t UpdateCrc16Sliced(const std::uint8_t* bytes, std::uint32_t count);

// ---------------------------------------------------------------------------
// Methods (window.cpp)
enum MethodCode : std::int32_t {
  MethodLh0 = 0, MethodLh1, MethodLh2, MethodLh3, MethodLh4, MethodLh5, MethodLh6, MethodLh7,
  MethodLzs = 8, MethodLz5 = 9, MethodLz4 = 10, MethodLhd = 11, MethodPm0 = 12,
  MethodLhx = 13,  // -lh7- blocks in a 2^19-byte window
  MethodLk7 = 14,  // LHARK's -lh7- (level 1, OS ID 0x20)
  MethodPm1 = 15, MethodPm2 = 16,
};

// How the entries of one method are decoded: stored ones are copied; the
// others go through their family's window loop, after the window is filled
// with spaces and the method's start operation has run.
using StartOp = void (*)();
using DecodeOp = void (*)();
struct MethodRow {
  std::uint8_t WindowBits;  // the window is 2^WindowBits bytes
  bool Stored;
  StartOp Start;
  DecodeOp Decode;
};

constexpr std::size_t MethodCount = 17;
extern const std::array<MethodRow, MethodCount> MethodTable;

constexpr std::uint32_t WorkBufferSize = 65536;
extern std::uint8_t* WorkBuffer;       // allocated by Extract; the window is its first WindowSize bytes
extern std::uint32_t WorkBufferBytes;  // its size: WorkBufferSize, or LargeWindowSize during an -lhx- entry
constexpr std::int32_t LargeWindowBits = 19;
constexpr std::uint32_t LargeWindowSize = 1u << LargeWindowBits;

// The current entry.
struct DecodeParams {
  std::FILE* ArchiveStream;  // at the entry's first packed byte
  std::FILE* OutputStream;   // null when testing
  std::uint64_t OriginalSize;
  std::uint64_t PackedSize;
  std::int32_t MethodCode;
};
extern DecodeParams Params;
extern std::uint32_t WindowSize;
extern std::FILE* WindowOutput;     // the entry's output stream, null when testing
extern std::uint64_t UnpackedSize;  // the entry's unpacked size

// Decodes (or copies) one entry from the archive's position, hands its
// bytes on (ShowProgress, ProcessData, and the output stream unless
// testing) and returns the CRC of what it handed on. A failure it reports
// (damaged or missing data, a write that failed, no memory, an unknown
// method) ends the entry and is kept in UnpackError; -1 when there was none.
std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                          std::uint64_t packedSize, std::int32_t methodCode);
extern std::int32_t UnpackError;
// Copies a stored entry in pieces, asking CheckBreak before each; throws
// ERR_DATA when the data ends early, ERR_WRITE when a write fails.
std::uint64_t CopyStored(std::FILE* source, std::FILE* destination, std::uint64_t size, bool withCrc);
// Hands `count` bytes of the window on, never beyond the unpacked size.
// Throws ERR_WRITE when the write to `out` fails, which ends the entry.
void FlushWindow(const std::uint8_t* data, std::uint32_t count, std::FILE* out);

// ---------------------------------------------------------------------------
// The families: start operations and window loops.

// -lh1- and -lh2- (adaptive_huffman.cpp): the initial trees.
void StartLh1();
void StartLh2();
void DecodeLh1();
void DecodeLh2();

// -lh3- (static_codes.cpp).
void StartLh3();
void DecodeLh3();

// -lh4- to -lh7-, -lhx- and LHARK's -lh7- (block_huffman.cpp): the
// position code of each method; the loop of the standard blocks and
// LHARK's.
void StartLh4();  // -lh4- and -lh5-
void StartLh6();
void StartLh7();
void StartLhx();
void StartLk7();
void DecodeBlocks();
void DecodeLharkBlocks();

// -lzs- and -lz5- (lzss.cpp): -lz5-'s starting window contents.
void StartLzs();
void StartLz5();
void DecodeLzs();
void DecodeLz5();

// -pm1- and -pm2- (pmarc.cpp): the recency list of literal ranks, and
// -pm2-'s offset code, set up for the entry.
void StartPm1();
void StartPm2();
void DecodePm1();
void DecodePm2();

}  // namespace lzh
