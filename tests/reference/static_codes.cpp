// The fixed and static codes of the older methods: the fixed position code
// of -lh1- (whose literals and lengths come from the adaptive coder), and
// -lh3-, whose blocks send a 286-symbol literal/length code as code lengths
// and either send a 128-symbol position code or use a fixed one.
//
// Lookups stay inside their arrays whatever the packed data says: a
// single literal/length value outside its alphabet, a literal/length code without a
// single symbol, and a walk that does not reach a long code's symbol within
// 16 bits end the entry with ERR_DATA. A position code without symbols is
// accepted (a block without matches needs none) and refused only when a
// distance is asked of it.
#include "reference.h"

namespace lzh::reference {

std::int32_t PositionSymbols = 64;
std::uint16_t Lh3BlockLeft = 0;

// First value: the shortest length; each further value c: once c symbols
// have their length, the length grows by one (0 ends the row).
const std::array<std::array<std::int32_t, 16>, 2> FixedLengthCounts{{
    {3, 1, 4, 12, 24, 48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 1, 1, 3, 6, 13, 31, 78, 0, 0, 0, 0, 0, 0, 0, 0},
}};

namespace {

constexpr std::int32_t Lh3SymbolCount = 286;   // 0..255 bytes, 256..284 lengths 3..31, 285 escape
constexpr std::int32_t Lh3EscapeSymbol = 285;  // followed by 8 bits: lengths 32..287
constexpr std::int32_t Lh3PositionCount = 128;
constexpr unsigned Lh3SinglePositionBits = 7;  // a single position value: always one of the 128
constexpr unsigned SymbolTableBits = 12;
constexpr unsigned PositionTableBits = 8;
constexpr unsigned LongestCode = 16;
// Fills PositionTable when a block's position code has no symbol: not a
// symbol and not a tree node, so a distance asked of it is refused.

// Follows the tree from node c with the bits at the top of BitWindow,
// without consuming them, until a symbol below symbolCount is reached, and
// returns it together with the checked rest of its code length. A code is
// at most 16 bits, so the walk takes at most 16 - tableBits steps.
std::uint16_t WalkStaticTree(std::uint16_t c, std::int32_t symbolCount, unsigned tableBits,
                             const std::uint8_t* lengths, unsigned& rest) {
  std::uint16_t mask = 0x8000u;
  for (unsigned step = 0; step < LongestCode - tableBits; ++step) {
    if (c >= TreeNodeCount) throw ERR_DATA;
    c = (BitWindow & mask) != 0 ? RightChild[c] : LeftChild[c];
    mask = static_cast<std::uint16_t>(mask >> 1);
    if (c < symbolCount) {
      if (lengths[c] <= tableBits) throw ERR_DATA;  // a short code cannot end in the tree
      rest = lengths[c] - tableBits;
      return c;
    }
  }
  throw ERR_DATA;
}

// Reads one -lh3- block's position code into PositionLengths and
// PositionTable: sent lengths (or a single value), or the fixed code.
void ReadLh3PositionCode() {
  if (ReadBits(1) == 0) {
    FixedPositionLengths(1);
  } else {
    bool any = false;
    for (std::int32_t i = 0; i < Lh3PositionCount; ++i) {
      PositionLengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ReadBits(4));
      any = any || PositionLengths[static_cast<std::size_t>(i)] != 0;
      if (i == 2 && PositionLengths[0] == 1 && PositionLengths[1] == 1 && PositionLengths[2] == 1) {
        const std::uint16_t v = ReadBits(Lh3SinglePositionBits);
        PositionLengths.fill(0);
        PositionTable.fill(v);
        return;
      }
    }
    if (!any) {
      PositionTable.fill(NoCode);
      return;
    }
  }
  BuildDecodeTable(Lh3PositionCount, PositionLengths.data(), PositionTableBits, PositionTable.data());
}

}  // namespace

void FixedPositionLengths(std::int32_t row) {
  const auto& counts = FixedLengthCounts[static_cast<std::size_t>(row)];
  std::int32_t length = counts[0];
  std::size_t x = 1;
  for (std::int32_t i = 0; i < PositionSymbols; ++i) {
    while (x < counts.size() && counts[x] == i) {
      ++length;
      ++x;
    }
    PositionLengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length);
  }
}

void StartDecoderLh1() {
  SymbolCount = 314;
  MatchLimit = 60;
  InitBitInput();
  PositionSymbols = 64;
  BuildInitialTree();
  FixedPositionLengths(0);
  BuildDecodeTable(64, PositionLengths.data(), PositionTableBits, PositionTable.data());
}

std::uint32_t DecodeDistanceStatic() {
  std::uint16_t s = PositionTable[BitWindow >> 8];
  unsigned length = 0;
  if (s < PositionSymbols) {
    length = PositionLengths[s];
  } else {
    SkipBits(PositionTableBits);
    s = WalkStaticTree(s, PositionSymbols, PositionTableBits, PositionLengths.data(), length);
  }
  SkipBits(length);
  return static_cast<std::uint16_t>(s * 64u + ReadBits(6));
}

void StartDecoderLh3() {
  InitBitInput();
  PositionSymbols = Lh3PositionCount;
  Lh3BlockLeft = 0;
}

void ReadLh3SymbolLengths() {
  bool any = false;
  for (std::int32_t i = 0; i < Lh3SymbolCount; ++i) {
    const auto length = static_cast<std::uint8_t>(ReadBits(1) != 0 ? ReadBits(4) + 1 : 0);
    SymbolLengths[static_cast<std::size_t>(i)] = length;
    any = any || length != 0;
    if (i == 2 && SymbolLengths[0] == 1 && SymbolLengths[1] == 1 && SymbolLengths[2] == 1) {
      const std::uint16_t v = ReadBits(9);
      if (v >= Lh3SymbolCount) throw ERR_DATA;  // not a literal/length symbol
      for (std::int32_t k = 0; k < Lh3SymbolCount; ++k) SymbolLengths[static_cast<std::size_t>(k)] = 0;
      SymbolTable.fill(v);
      return;
    }
  }
  if (!any) throw ERR_DATA;  // a block of symbols without a code for any of them
  BuildDecodeTable(Lh3SymbolCount, SymbolLengths.data(), SymbolTableBits, SymbolTable.data());
}

std::uint16_t DecodeSymbolLh3() {
  if (Lh3BlockLeft == 0) {
    Lh3BlockLeft = ReadBits(16);  // 0 stands for 65536 symbols
    ReadLh3SymbolLengths();
    ReadLh3PositionCode();
  }
  --Lh3BlockLeft;
  std::uint16_t s = SymbolTable[BitWindow >> (16 - SymbolTableBits)];
  unsigned length = 0;
  if (s < Lh3SymbolCount) {
    length = SymbolLengths[s];
  } else {
    SkipBits(SymbolTableBits);
    s = WalkStaticTree(s, Lh3SymbolCount, SymbolTableBits, SymbolLengths.data(), length);
  }
  SkipBits(length);
  if (s == Lh3EscapeSymbol) s = static_cast<std::uint16_t>(s + ReadBits(8));
  return s;
}

}  // namespace lzh::reference
