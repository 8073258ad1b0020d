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
  MethodLzs = 8, MethodLz5 = 9, MethodLz4 = 10, MethodLhd = 11, MethodPm0 = 12,
  MethodLhx = 13,  // -lh7- blocks in a 2^19-byte window
  MethodLk7 = 14,  // LHARK's -lh7-
  MethodPm1 = 15, MethodPm2 = 16,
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
using DecodeDistanceOp = std::uint32_t (*)();
using StartDecoderOp = void (*)();

struct MethodOps {
  DecodeSymbolOp DecodeSymbol;      // 0..255 literal, 256.. match-length code (length + 253, -lzs-: + 254)
  DecodeDistanceOp DecodeDistance;  // match distance minus one
  StartDecoderOp StartDecoder;
};

extern const std::array<MethodOps, 15> MethodTable;  // by method code; null rows are not window methods

constexpr std::uint32_t WorkBufferSize = 1u << 19;  // the largest window, -lhx-'s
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
std::uint32_t DecodeDistanceBlock();
void StartDecoderBlock();
// LHARK's -lh7-: the same blocks with a 289-symbol literal/length code and
// its own length and offset classes.
std::uint16_t DecodeSymbolLk7();
std::uint32_t DecodeDistanceLk7();
void StartDecoderLk7();

extern std::uint16_t BlockLeft;            // symbols left in the block; 0: a header is due
extern std::int32_t PositionCodeCount;     // 14, 16, 17, 20 (-lhx-) or 32 (LHARK) position symbols
extern std::int32_t PositionCountBits;     // width of the position code's count field: 4, 5 or 6
extern std::int32_t LiteralCodeCount;      // 510, or 289 for LHARK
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
std::uint32_t DecodeDistanceLh2();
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
std::uint32_t DecodeDistanceStatic();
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
std::uint32_t DecodeDistanceLzs();
void StartDecoderLzs();
std::uint16_t DecodeSymbolLz5();
std::uint32_t DecodeDistanceLz5();
void StartDecoderLz5();

// -pm1- and -pm2- (pmarc.cpp): their own loop over the shared window and
// flush, a byte at a time.
void DecodePmarc(const DecodeParams& params);

// The list of byte values by rank that both methods send literals as: its
// order at the start of an entry, and the move of a byte output to rank 0.
extern std::array<std::uint8_t, 256> RankedBytes;
std::array<std::uint8_t, 256> InitialRanks();
void MoveToFront(std::array<std::uint8_t, 256>& list, std::uint8_t byte);

// -pm1-'s literal classes: rank = base + v with v of the class's bits, and
// the class codes of each selector (bit strings; selector 17 has two for
// classes 3 and 4, none for 0, 1 and 5; selector 31 reads no bits and
// gives class 0).
constexpr std::array<std::uint16_t, 6> Pm1LiteralBase{0, 16, 32, 64, 128, 192};
constexpr std::array<std::uint8_t, 6> Pm1LiteralBits{4, 4, 5, 6, 6, 6};
struct Pm1ClassCode {
  std::uint8_t selector;
  std::uint8_t klass;
  const char* bits;
};
constexpr std::size_t Pm1MaxClassCodes = 6;
// clang-format off
constexpr Pm1ClassCode Pm1ClassCodes[] = {
    {0, 0, "0000"}, {0, 1, "0001"}, {0, 2, "001"}, {0, 3, "01"}, {0, 4, "10"}, {0, 5, "11"},
    {1, 0, "000"}, {1, 1, "001"}, {1, 2, "010"}, {1, 3, "10"}, {1, 4, "11"}, {1, 5, "011"},
    {2, 0, "000"}, {2, 1, "001"}, {2, 2, "01"}, {2, 3, "10"}, {2, 4, "110"}, {2, 5, "111"},
    {3, 0, "00"}, {3, 1, "010"}, {3, 2, "011"}, {3, 3, "10"}, {3, 4, "110"}, {3, 5, "111"},
    {4, 0, "00"}, {4, 1, "010"}, {4, 2, "10"}, {4, 3, "011"}, {4, 4, "110"}, {4, 5, "111"},
    {5, 0, "00"}, {5, 1, "010"}, {5, 2, "10"}, {5, 3, "11"}, {5, 4, "0110"}, {5, 5, "0111"},
    {6, 0, "00"}, {6, 1, "01"}, {6, 2, "100"}, {6, 3, "101"}, {6, 4, "110"}, {6, 5, "111"},
    {7, 0, "00"}, {7, 1, "01"}, {7, 2, "100"}, {7, 3, "11"}, {7, 4, "1010"}, {7, 5, "1011"},
    {8, 0, "00"}, {8, 1, "01"}, {8, 2, "10"}, {8, 3, "110"}, {8, 4, "1110"}, {8, 5, "1111"},
    {9, 0, "0"}, {9, 1, "1000"}, {9, 2, "101"}, {9, 3, "110"}, {9, 4, "111"}, {9, 5, "1001"},
    {10, 0, "0"}, {10, 1, "1000"}, {10, 2, "101"}, {10, 3, "11"}, {10, 4, "10010"}, {10, 5, "10011"},
    {11, 0, "0"}, {11, 1, "1000"}, {11, 2, "1001"}, {11, 3, "101"}, {11, 4, "110"}, {11, 5, "111"},
    {12, 0, "0"}, {12, 1, "100"}, {12, 2, "1010"}, {12, 3, "110"}, {12, 4, "111"}, {12, 5, "1011"},
    {13, 0, "0"}, {13, 1, "100"}, {13, 2, "101"}, {13, 3, "110"}, {13, 4, "1110"}, {13, 5, "1111"},
    {14, 0, "0"}, {14, 1, "100"}, {14, 2, "11"}, {14, 3, "1010"}, {14, 4, "10110"}, {14, 5, "10111"},
    {15, 0, "0"}, {15, 1, "10"}, {15, 2, "1100"}, {15, 3, "1101"}, {15, 4, "1110"}, {15, 5, "1111"},
    {16, 0, "0"}, {16, 1, "10"}, {16, 2, "110"}, {16, 3, "1110"}, {16, 4, "11110"}, {16, 5, "11111"},
    {17, 2, "01"}, {17, 3, "000"}, {17, 3, "10"}, {17, 4, "001"}, {17, 4, "11"},
    {18, 0, "00"}, {18, 1, "010"}, {18, 2, "10"}, {18, 3, "11"}, {18, 4, "011"},
    {19, 0, "00"}, {19, 1, "01"}, {19, 2, "10"}, {19, 3, "110"}, {19, 4, "111"},
    {20, 0, "0"}, {20, 1, "1000"}, {20, 2, "101"}, {20, 3, "11"}, {20, 4, "1001"},
    {21, 0, "0"}, {21, 1, "100"}, {21, 2, "101"}, {21, 3, "110"}, {21, 4, "111"},
    {22, 0, "0"}, {22, 1, "100"}, {22, 2, "11"}, {22, 3, "1010"}, {22, 4, "1011"},
    {23, 0, "0"}, {23, 1, "10"}, {23, 2, "110"}, {23, 3, "1110"}, {23, 4, "1111"},
    {24, 0, "000"}, {24, 1, "001"}, {24, 2, "01"}, {24, 3, "1"},
    {25, 0, "00"}, {25, 1, "010"}, {25, 2, "1"}, {25, 3, "011"},
    {26, 0, "00"}, {26, 1, "01"}, {26, 2, "10"}, {26, 3, "11"},
    {27, 0, "0"}, {27, 1, "100"}, {27, 2, "11"}, {27, 3, "101"},
    {28, 0, "0"}, {28, 1, "10"}, {28, 2, "110"}, {28, 3, "111"},
    {29, 0, "0"}, {29, 1, "10"}, {29, 2, "11"},
    {30, 0, "0"}, {30, 1, "1"},
};
// clang-format on

// -pm1-'s copy class codes by p, the bytes output before the copy: row 0
// below 64, 1 below 576, 2 below 2624, 3 from 2624 on; "": no code.
constexpr std::array<std::array<const char*, 6>, 4> Pm1CopyClassCodes{{
    {"0", "", "1", "", "", ""},
    {"00", "01", "11", "10", "", ""},
    {"000", "001", "11", "10", "01", ""},
    {"000", "001", "111", "10", "01", "110"},
}};
constexpr unsigned Pm1CopyCodeRow(std::uint64_t p) { return p < 64 ? 0 : p < 576 ? 1 : p < 2624 ? 2 : 3; }

// -pm1-'s copy offsets: o = base + v with v of the class's bits, which for
// classes 3 to 5 grow with p, the bytes output before the copy.
std::uint32_t Pm1OffsetBase(std::uint32_t klass);
unsigned Pm1OffsetBits(std::uint32_t klass, std::uint64_t p);

}  // namespace lzh::reference
