// The decompression engine: CRC-16, bit input, the sliding-window decoder
// with its method table, the Huffman table builder and the symbol decoders
// of every method family. All state is module storage, one entry at a time.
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
// Bit input, most significant bit first, never fetching more than
// PackedLeft bytes; zero bits after them (a few bytes' worth, then
// ERR_DATA), 0xFF for bytes past end of file. (bit_input.cpp)
extern std::FILE* BitSource;
extern std::uint32_t PackedLeft;
extern std::uint16_t BitWindow;  // the next 16 bits; the next bit is bit 15
extern std::uint8_t SpareBits;   // fetched bits not yet in BitWindow, left-aligned
extern std::uint8_t SpareCount;  // 0 to 8
extern std::uint32_t PastEndBytes;  // zero bytes fetched after the packed data

void InitBitInput();
void SkipBits(unsigned n);
std::uint16_t ReadBits(unsigned n);

// ---------------------------------------------------------------------------
// Window decoder and method dispatch (window.cpp)
enum MethodCode : std::int32_t {
  MethodLh0 = 0, MethodLh1, MethodLh2, MethodLh3, MethodLh4, MethodLh5, MethodLh6, MethodLh7,
  MethodLzs = 8, MethodLz5 = 9, MethodLz4 = 10, MethodLhd = 11, MethodPm0 = 12,
  MethodLhx = 13,  // -lh7- blocks in a 2^19-byte window
  MethodLk7 = 14,  // LHARK's -lh7- (level 1, OS ID 0x20)
};

struct DecodeParams {
  std::FILE* ArchiveStream;
  std::FILE* OutputStream;  // null when testing
  std::uint32_t OriginalSize;
  std::uint32_t PackedSize;
  std::int32_t WindowBits;
  std::int32_t MethodCode;
};

using DecodeSymbolOp = std::uint16_t (*)();
using DecodeDistanceOp = std::uint16_t (*)();
using StartDecoderOp = void (*)();

struct MethodOps {
  DecodeSymbolOp DecodeSymbol;      // 0..255 literal, 256.. match-length code
  DecodeDistanceOp DecodeDistance;  // match distance minus one
  StartDecoderOp StartDecoder;
};

extern const std::array<MethodOps, 15> MethodTable;

constexpr std::uint32_t WorkBufferSize = 65536;
extern std::uint8_t* WorkBuffer;  // allocated by Extract; the window is its first WindowSize bytes
extern std::uint32_t WorkBufferBytes;  // its size: WorkBufferSize, or LargeWindowSize during an -lhx- entry
constexpr std::int32_t LargeWindowBits = 19;
constexpr std::uint32_t LargeWindowSize = 1u << LargeWindowBits;
extern DecodeParams Params;
extern std::int32_t WindowBits;
extern std::uint32_t WindowSize;
extern std::uint32_t WindowPos;
extern std::uint32_t DecodedCount;  // bytes produced so far, a match counted in full when decoded

// Window state of the current entry, shared with the fast block decoder.
extern std::FILE* WindowOutput;     // the entry's output stream, null when testing
extern std::uint32_t UnpackedSize;  // the entry's unpacked size

// Decodes (or copies) one entry and returns the CRC of what it handed on.
// A failure it reports (damaged or missing data, a write that failed, no
// memory, an unknown method) ends the entry and is kept in UnpackError;
// -1 when there was none.
std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint32_t originalSize,
                          std::uint32_t packedSize, std::int32_t methodCode);
extern std::int32_t UnpackError;
// Copies a stored entry in pieces, asking CheckBreak before each; throws
// ERR_DATA when the data ends early, ERR_WRITE when a write fails.
std::uint32_t CopyStored(std::FILE* source, std::FILE* destination, std::uint32_t size, bool withCrc);
void DecodeWindow(const DecodeParams& params);
// Throws ERR_WRITE when the write to `out` fails, which ends the entry.
void FlushWindow(const std::uint8_t* data, std::uint32_t count, std::FILE* out);
// The first steps of DecodeWindow: takes over the parameters, fills the
// window with spaces, runs the row's StartDecoder, and clears WindowPos and
// DecodedCount.
void StartWindow(const DecodeParams& params, const MethodOps& ops);

// ---------------------------------------------------------------------------
// Canonical Huffman table builder (huffman_table.cpp). Throws ERR_DATA for a
// length set it cannot accept.
constexpr std::size_t TreeNodeCount = 1019;  // 2 * 510 - 1
extern std::array<std::uint16_t, TreeNodeCount> LeftChild;   // child on a 0 bit
extern std::array<std::uint16_t, TreeNodeCount> RightChild;  // child on a 1 bit
// A table entry that stands for no code at all (the table of a code sent
// without symbols): it is neither a symbol nor a tree node, and every
// decoder that meets it ends the entry with ERR_DATA.
constexpr std::uint16_t NoCode = 0xFFFF;

void BuildDecodeTable(std::uint16_t symbolCount, const std::uint8_t* lengths, std::uint16_t tableBits,
                      std::uint16_t* table);

// Static code tables shared by the block decoder and the older static codes
// (huffman_table.cpp).
extern std::array<std::uint8_t, 510> SymbolLengths;
extern std::array<std::uint16_t, 4096> SymbolTable;
extern std::array<std::uint8_t, 128> PositionLengths;
extern std::array<std::uint16_t, 256> PositionTable;

// ---------------------------------------------------------------------------
// -lh4- to -lh7- (block_huffman.cpp)
std::uint16_t DecodeSymbolBlock();
std::uint16_t DecodeDistanceBlock();
void StartDecoderBlock();

// The window loop of -lh4- to -lh7- with the block decoder built in
// (fast_block.cpp): after StartWindow with a block row, decodes the entry
// exactly as the loop of DecodeWindow with DecodeSymbolBlock and
// DecodeDistanceBlock does, through a 64-bit bit buffer over packed bytes
// read ahead in bulk (never past PackedLeft), one-lookup tables that give
// symbol and length together, and word-sized match copies.
void DecodeBlockWindowFast();
// The same loop for LHARK's -lh7- (after StartWindow with its row).
void DecodeLk7WindowFast();
// Start operations of -lhx- and LHARK's -lh7- (fast_block.cpp): the
// position code's count and width, the bit input, no block yet.
void StartDecoderLhx();
void StartDecoderLk7();

extern std::uint16_t BlockLeft;            // symbols left in the block; 0: a header is due
extern std::int32_t PositionCodeCount;     // 14, 16, 17, 20 (-lhx-) or 32 (LHARK) position symbols
extern std::int32_t PositionCountBits;     // width of the position code's count field: 4, 5 or 6 (LHARK)
// Reads the length code (19, 5, 3) or the position code (count, width, -1:
// no zero-run field) into PositionLengths and PositionTable.
void ReadPositionLengths(std::int32_t count, std::int32_t width, std::int32_t zeroRunAt);
// Reads the literal/length code into SymbolLengths and SymbolTable, with the
// length code in PositionTable.
void ReadSymbolLengths();

// -lh1- and -lh2- (adaptive_huffman.cpp): the start operations (the
// initial trees) and the window loop of both, which runs after StartWindow.
void StartLh1();
void DecodeLh1();
void StartLh2();
void DecodeLh2();

// -lh3- (static_codes.cpp): the start operation and the window loop, which
// runs after StartWindow.
void StartLh3();
void DecodeLh3();

// -lzs- and -lz5- (lzss.cpp): the start operations (the -lz5- window's
// starting contents) and the window loops, which run after StartWindow.
void StartLzs();
void DecodeLzs();
void StartLz5();
void DecodeLz5();

// ---------------------------------------------------------------------------
// The routes of -lh1- to -lh3-, -lzs- and -lz5- (fast_window.cpp): each
// loop runs after StartWindow with its row's start operation.
using FastWindowLoop = void (*)();
struct FastWindowRoute {
  MethodOps Row;        // for StartWindow: the row whose StartDecoder the loop needs
  FastWindowLoop Loop;  // runs after StartWindow with Row
};
// The fast path of an older method, or null for the others.
const FastWindowRoute* OlderFastWindow(std::int32_t methodCode);

}  // namespace lzh
