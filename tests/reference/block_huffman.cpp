// -lh4- to -lh7-, -lhx- and LHARK's -lh7-: the block Huffman decoder. The
// packed data is a series of blocks; each block header sends three
// canonical codes as code lengths (a small length code, the literal/length
// code, the position code), followed by the block's symbols. -lhx- is
// -lh7- with a 2^19-byte window and position symbols up to 19; LHARK's
// -lh7- has 289 literal/length symbols (lengths 3 to 514, some with extra
// bits), a position count of 6 bits and its own offset classes.
//
// Every lookup stays inside its arrays whatever the tables hold: a value
// read from a table or a tree slot is checked before it indexes anything,
// a tree walk takes at most as many steps as the longest code allows, and
// a symbol reached through the tree must have a code longer than the table
// index. Data that breaks any of this ends the entry with ERR_DATA.
#include "reference.h"

namespace lzh::reference {

std::uint16_t BlockLeft = 0;
std::int32_t PositionCodeCount = 14;
std::int32_t PositionCountBits = 4;
std::int32_t LiteralCodeCount = 510;

namespace {

constexpr std::int32_t LengthCodeCount = 19;   // 0..2 zero runs, 3..18 lengths 1..16
constexpr std::int32_t LengthCountBits = 5;
constexpr std::int32_t LengthZeroRunAt = 3;    // the 2-bit zero-run field follows the third length
constexpr std::int32_t StandardLiteralCount = 510;  // 0..255 bytes, 256..509 match lengths 3..256
constexpr std::int32_t LharkLiteralCount = 289;     // 0..255 bytes, 256..288 LHARK's length classes
constexpr std::int32_t LiteralCountBits = 9;
constexpr unsigned LiteralTableBits = 12;
constexpr unsigned PositionTableBits = 8;
constexpr unsigned LongestCode = 16;

// Follows the tree from node c, one bit of `bits` per step starting at
// `mask`, until a value below symbolCount is reached, and returns it. A code
// is at most 16 bits long, so a walk that is still at a node after
// 16 - tableBits steps, or meets a value outside the tree arrays, cannot
// come from a valid table.
std::uint16_t WalkTree(std::uint16_t c, std::uint16_t bits, std::uint16_t mask, std::int32_t symbolCount,
                       unsigned tableBits) {
  for (unsigned step = 0; step < LongestCode - tableBits; ++step) {
    if (c >= TreeNodeCount) throw ERR_DATA;
    c = (bits & mask) != 0 ? RightChild[c] : LeftChild[c];
    mask = static_cast<std::uint16_t>(mask >> 1);
    if (c < symbolCount) return c;
  }
  throw ERR_DATA;
}

// Reads one length in the 3-bit scheme: 0 to 6 in three bits; 7 in three
// bits goes on with one 1 bit per further step and a terminating bit, at
// most thirteen 1 bits (20).
std::uint8_t ReadSchemeLength() {
  unsigned c = BitWindow >> 13;
  if (c == 7) {
    for (std::uint16_t mask = 1u << 12; mask != 0 && (BitWindow & mask) != 0; mask >>= 1) ++c;
    SkipBits(c - 3);
  } else {
    SkipBits(3);
  }
  return static_cast<std::uint8_t>(c);
}

}  // namespace

void ReadPositionLengths(std::int32_t count, std::int32_t width, std::int32_t zeroRunAt) {
  const std::int32_t n = ReadBits(static_cast<unsigned>(width));
  if (n == 0) {
    const std::uint16_t v = ReadBits(static_cast<unsigned>(width));
    if (v >= count) throw ERR_DATA;  // not a symbol of this code
    for (std::int32_t i = 0; i < count; ++i) PositionLengths[static_cast<std::size_t>(i)] = 0;
    PositionTable.fill(v);
    return;
  }
  // n is below 32, and the zero run adds at most 3, so i stays inside the
  // 128 entries; lengths beyond the count are kept there and not used.
  std::int32_t i = 0;
  while (i < n) {
    PositionLengths[static_cast<std::size_t>(i++)] = ReadSchemeLength();
    if (i == zeroRunAt) {
      for (std::uint16_t k = ReadBits(2); k > 0 && i < static_cast<std::int32_t>(PositionLengths.size()); --k)
        PositionLengths[static_cast<std::size_t>(i++)] = 0;
    }
  }
  for (; i < count; ++i) PositionLengths[static_cast<std::size_t>(i)] = 0;
  BuildDecodeTable(static_cast<std::uint16_t>(count), PositionLengths.data(), PositionTableBits,
                   PositionTable.data());
}

// The literal/length lengths, sent with the length code now in
// PositionTable. The count field can say up to 511 and a zero run can pass
// the end: every length and run is read so that the stream stays in step,
// and only the first LiteralCodeCount are kept.
void ReadSymbolLengths() {
  const std::int32_t n = ReadBits(LiteralCountBits);
  if (n == 0) {
    const std::uint16_t v = ReadBits(LiteralCountBits);
    if (v >= LiteralCodeCount) throw ERR_DATA;  // not a symbol of this code
    SymbolLengths.fill(0);
    SymbolTable.fill(v);
    return;
  }
  std::int32_t i = 0;
  while (i < n) {
    std::uint16_t c = PositionTable[BitWindow >> 8];
    if (c >= LengthCodeCount) {
      c = WalkTree(c, BitWindow, 1u << 7, LengthCodeCount, PositionTableBits);
      if (PositionLengths[c] <= PositionTableBits) throw ERR_DATA;
    }
    SkipBits(PositionLengths[c]);
    if (c > 2) {
      if (i < LiteralCodeCount) SymbolLengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c - 2);
      ++i;
      continue;
    }
    std::int32_t zeros = 1;
    if (c == 1) zeros = ReadBits(4) + 3;
    if (c == 2) zeros = ReadBits(9) + 20;
    for (; zeros > 0; --zeros, ++i)
      if (i < LiteralCodeCount) SymbolLengths[static_cast<std::size_t>(i)] = 0;
  }
  for (; i < LiteralCodeCount; ++i) SymbolLengths[static_cast<std::size_t>(i)] = 0;
  BuildDecodeTable(static_cast<std::uint16_t>(LiteralCodeCount), SymbolLengths.data(), LiteralTableBits,
                   SymbolTable.data());
}

// The position code: one symbol per distance class of the window (0, 1,
// then 2^(p-1) with p-1 extra bits), except that -lh4- and -lh5- both
// have 14.
void StartDecoderBlock() {
  PositionCodeCount = WindowBits + 1;
  PositionCountBits = WindowBits <= 14 ? 4 : 5;
  if (WindowBits <= 14) PositionCodeCount = 14;
  LiteralCodeCount = StandardLiteralCount;
  InitBitInput();
  BlockLeft = 0;
}

// Symbols 0 to 31 give the offsets of the 64 KiB window; the count and the
// single value are sent in 6 bits.
void StartDecoderLk7() {
  PositionCodeCount = 32;
  PositionCountBits = 6;
  LiteralCodeCount = LharkLiteralCount;
  InitBitInput();
  BlockLeft = 0;
}

std::uint16_t DecodeSymbolBlock() {
  if (BlockLeft == 0) {
    BlockLeft = ReadBits(16);  // 0 stands for 65536 symbols
    ReadPositionLengths(LengthCodeCount, LengthCountBits, LengthZeroRunAt);
    ReadSymbolLengths();
    ReadPositionLengths(PositionCodeCount, PositionCountBits, -1);
  }
  --BlockLeft;
  std::uint16_t c = SymbolTable[BitWindow >> (16 - LiteralTableBits)];
  if (c < LiteralCodeCount) {
    SkipBits(SymbolLengths[c]);
    return c;
  }
  SkipBits(LiteralTableBits);
  c = WalkTree(c, BitWindow, 1u << 15, LiteralCodeCount, LiteralTableBits);
  if (SymbolLengths[c] <= LiteralTableBits) throw ERR_DATA;
  SkipBits(SymbolLengths[c] - LiteralTableBits);
  return c;
}

namespace {

// The next symbol of the position code.
std::uint16_t DecodePositionSymbol() {
  std::uint16_t c = PositionTable[BitWindow >> (16 - PositionTableBits)];
  if (c < PositionCodeCount) {
    SkipBits(PositionLengths[c]);
    return c;
  }
  SkipBits(PositionTableBits);
  c = WalkTree(c, BitWindow, 1u << 15, PositionCodeCount, PositionTableBits);
  if (PositionLengths[c] <= PositionTableBits) throw ERR_DATA;
  SkipBits(PositionLengths[c] - PositionTableBits);
  return c;
}

}  // namespace

std::uint32_t DecodeDistanceBlock() {
  const std::uint16_t c = DecodePositionSymbol();
  if (c == 0) return 0;
  // -lhx-'s classes take up to 18 extra bits: the bits above the low 16
  // come first.
  const unsigned extra = c - 1u;
  std::uint32_t v = extra > 16 ? static_cast<std::uint32_t>(ReadBits(extra - 16)) << 16 : 0;
  v |= ReadBits(extra > 16 ? 16 : extra);
  return (1u << extra) + v;
}

// LHARK's length classes: 256 to 263 lengths 3 to 10; 264 to 287 take
// n = (s - 260) / 4 extra bits v for ((4 + s mod 4) << n) + v + 3; 288 is
// 514. Returned as the window loop takes a match: length + 253.
std::uint16_t DecodeSymbolLk7() {
  const std::uint16_t s = DecodeSymbolBlock();
  if (s < 264) return s;
  if (s == 288) return 253 + 514;
  const unsigned n = (s - 260u) / 4;
  const std::uint32_t length = ((4u + s % 4u) << n) + ReadBits(n) + 3;
  return static_cast<std::uint16_t>(253 + length);
}

// LHARK's offset classes: c below 4 is the offset itself; otherwise
// n = (c - 2) / 2 extra bits v for ((2 + c mod 2) << n) + v.
std::uint32_t DecodeDistanceLk7() {
  const std::uint16_t c = DecodePositionSymbol();
  if (c < 4) return c;
  const unsigned n = (c - 2u) / 2;
  return ((2u + c % 2u) << n) + ReadBits(n);
}

}  // namespace lzh::reference
