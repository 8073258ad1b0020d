// The reference decoder of the tests: every method decoded step by step as
// the format describes it, with a 16-bit bit window fed a byte at a time, a
// byte-at-a-time window loop and CRC, and a table builder and symbol
// decoder per code. It is slow and plain on purpose: the module's engine
// must hand on the same bytes, CRC, callbacks and errors for every input.
// It reports through the module's callback wrappers (host_calls.h) and
// uses the module's extraction state (module_state.h); everything else is
// its own. All state is storage of this library, one entry at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "host_interface.h"

namespace lzh::reference {

// ---------------------------------------------------------------------------
// CRC-16/ARC, a byte at a time (bit_input.cpp); UnpackEntry makes the
// table.
extern std::array<std::uint16_t, 256> Crc16Table;
extern std::uint16_t RunningCrc;

void MakeCrc16Table();
std::uint16_t UpdateCrc16(const std::uint8_t* bytes, std::uint32_t count);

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
  MethodLzs = 8, MethodLz5 = 9, MethodLz4 = 10, MethodLhd = 11,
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

extern const std::array<MethodOps, 10> MethodTable;

constexpr std::uint32_t WorkBufferSize = 65536;
extern std::uint8_t* WorkBuffer;  // the library's own; the window is its first WindowSize bytes
extern DecodeParams Params;
extern std::int32_t WindowBits;
extern std::uint32_t WindowSize;
extern std::uint32_t WindowPos;
extern std::uint32_t DecodedCount;  // bytes produced so far, a match counted in full when decoded

// Window state of the current entry.
extern std::FILE* WindowOutput;     // the entry's output stream, null when testing
extern std::uint32_t UnpackedSize;  // the entry's unpacked size

// One entry as the module's UnpackEntry takes it: the bytes handed on
// through ShowProgress and ProcessData (and written to `output` unless in
// test mode), errors through ReportError; returns the CRC-16. Entries below
// 4 GiB: the reference keeps the sizes in 32 bits.
std::uint16_t UnpackEntry(std::FILE* archive, std::FILE* output, std::uint64_t originalSize,
                          std::uint64_t packedSize, std::int32_t methodCode);
void DecodeWindow(const DecodeParams& params);
// The window loop of DecodeWindow with the given operations in place of the
// row of p.MethodCode in MethodTable.
void DecodeWindowWith(const DecodeParams& params, const MethodOps& ops);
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

extern std::uint16_t BlockLeft;            // symbols left in the block; 0: a header is due
extern std::int32_t PositionCodeCount;     // 14, 16 or 17 position symbols
extern std::int32_t PositionCountBits;     // width of the position code's count field: 4 or 5
// Reads the length code (19, 5, 3) or the position code (count, width, -1:
// no zero-run field) into PositionLengths and PositionTable.
void ReadPositionLengths(std::int32_t count, std::int32_t width, std::int32_t zeroRunAt);
// Reads the literal/length code into SymbolLengths and SymbolTable, with the
// length code in PositionTable.
void ReadSymbolLengths();

// -lh1- and -lh2- literal/length coder, -lh2- positions (adaptive_huffman.cpp)
extern std::int32_t SymbolCount;
extern std::uint16_t MatchLimit;
void BuildInitialTree();
std::uint16_t DecodeSymbolAdaptive();
std::uint16_t DecodeDistanceLh2();
void StartDecoderLh2();

// The node arrays of both adaptive trees: the literal/length tree at nodes
// 0 to 2N-2 (root 0), the -lh2- position tree from PositionRoot up to
// PosTreeLast. NodeChild is the second child c of an internal node (its
// children are c-1 for a 1 bit and c for a 0 bit) or ~symbol for a leaf.
constexpr std::int32_t AdaptiveNodeCount = 884;    // 2 * 314 + 2 * 128
constexpr std::int32_t AdaptiveSymbolCount = 442;  // 314 literal/length + 128 position codes
constexpr std::int32_t PositionRoot = 628;
constexpr std::int32_t PositionSymbolBase = 314;   // position code q is symbol 314 + q
constexpr std::int32_t UsableBlockNumbers = 628;   // block numbers 1 to 627 (0 means none)
constexpr std::int32_t NoEscapeSymbol = 512;
extern std::int32_t EscapeSymbol;
extern std::array<std::uint16_t, AdaptiveNodeCount> NodeFreq;
extern std::array<std::int16_t, AdaptiveNodeCount> NodeChild;
extern std::array<std::int16_t, AdaptiveNodeCount> NodeParent;
extern std::array<std::int16_t, AdaptiveNodeCount> NodeBlock;
extern std::array<std::int16_t, AdaptiveNodeCount> BlockFirst;  // by block number: its lowest node
extern std::array<std::int16_t, AdaptiveNodeCount> FreeBlocks;  // stack of unused block numbers
extern std::int32_t FreeBlockTop;
extern std::array<std::int16_t, AdaptiveSymbolCount> SymbolLeaf;
extern std::int32_t PosTreeLast;
extern std::uint16_t PosUpdateCount;    // stands for the position root's frequency
extern std::int32_t PosDictSize;
extern std::uint32_t NextPosThreshold;  // DecodedCount above which the next code joins

// Moves node n to the first node of its block, counts it there, and returns
// the parent of the node that now holds it. Throws ERR_DATA when no block
// number is left.
std::int32_t IncrementNode(std::int32_t n);
// Halves the leaf frequencies (rounding up) of the tree at nodes first to
// end - 1 and rebuilds it in place.
void RebuildTree(std::int32_t first, std::int32_t end);
// Counts literal/length symbol s: the rebuild at 0x8000, the root, then
// every node from the leaf up. The encoder's half of DecodeSymbolAdaptive.
void CountSymbol(std::int32_t s);
// Counts position code 0 to 127 in the position tree.
void CountPosition(std::int32_t code);
// Adds every position code whose distances DecodedCount now reaches.
void GrowPositionTree();

// -lh1- positions and -lh3- (static_codes.cpp)
std::uint16_t DecodeDistanceStatic();
void StartDecoderLh1();
std::uint16_t DecodeSymbolLh3();
void StartDecoderLh3();

extern std::int32_t PositionSymbols;  // 64 for -lh1-, 128 for -lh3-
extern std::uint16_t Lh3BlockLeft;    // -lh3- symbols left in the block; 0: a header is due
// Row 0: the -lh1- position code (64 symbols), row 1: the fixed -lh3- one (128).
extern const std::array<std::array<std::int32_t, 16>, 2> FixedLengthCounts;
// Fills PositionLengths[0 .. PositionSymbols - 1] from a FixedLengthCounts row.
void FixedPositionLengths(std::int32_t row);
// Reads one -lh3- block's literal/length code into SymbolLengths and
// SymbolTable.
void ReadLh3SymbolLengths();

// -lzs- and -lz5- (lzss.cpp)
std::uint16_t DecodeSymbolLzs();
std::uint16_t DecodeDistanceLzs();
void StartDecoderLzs();
std::uint16_t DecodeSymbolLz5();
std::uint16_t DecodeDistanceLz5();
void StartDecoderLz5();

}  // namespace lzh::reference
