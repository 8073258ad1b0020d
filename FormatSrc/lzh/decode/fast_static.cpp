// -lh3- through one loop: the window loop of DecodeWindow with the static
// codes of static_codes.cpp built in, giving the same bytes, flushes,
// callbacks, tables and errors; and the static position code shared with
// the fast -lh1- loop.
//
// Block headers are read exactly as the plain decoder reads them, into the
// same shared tables (SymbolLengths, SymbolTable, PositionLengths,
// PositionTable and the trees, built by BuildDecodeTable), on the 64-bit
// bit buffer. After each header every entry of SymbolTable and
// PositionTable is turned into one that gives the symbol (or position) and
// the bits to drop together; entries that the plain decoder resolves
// through the tree, or whose code is longer than the table's index, are
// marked slow and take a copy of the plain steps, which refuses with
// ERR_DATA where the plain decoder does.
#include "fast_static.h"
#include "fast_window.h"

namespace lzh {

namespace {

constexpr std::int32_t Lh3SymbolCount = 286;
constexpr std::uint32_t Lh3EscapeSymbol = 285;
constexpr std::int32_t Lh3PositionCount = 128;
constexpr unsigned Lh3SinglePositionBits = 7;  // a single position value: always one of the 128
constexpr unsigned SymbolTableBits = 12;
constexpr unsigned PositionTableBits = 8;
constexpr unsigned LongestCode = 16;

// Literal/length entry: bits to drop in bits 0-7 (at most 12), the symbol
// from bit 16; StaticSlow otherwise.
std::array<std::uint32_t, 1u << SymbolTableBits> Lh3SymbolFast{};

// After BuildDecodeTable has accepted SymbolLengths: the code is complete
// (its codes of more than 12 bits weigh at most 286 x 8 of the 65536, so
// an accepted sum, which is a multiple of 65536, is 65536), so SymbolTable
// holds the codes of at most 12 bits in runs from entry 0 in canonical
// order and tree nodes after them, and the entries follow from the lengths.
void MakeLh3SymbolFast() {
  std::array<std::uint32_t, LongestCode + 1> count{};
  for (std::size_t s = 0; s < Lh3SymbolCount; ++s) ++count[SymbolLengths[s]];
  std::array<std::uint32_t, SymbolTableBits + 1> next{};
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= SymbolTableBits; ++length) {
    next[length] = code;
    code += count[length] << (SymbolTableBits - length);
  }
  for (std::uint32_t s = 0; s < Lh3SymbolCount; ++s) {
    const unsigned length = SymbolLengths[s];
    if (length == 0 || length > SymbolTableBits) continue;
    const std::uint32_t run = 1u << (SymbolTableBits - length);
    std::uint32_t* at = Lh3SymbolFast.data() + next[length];
    next[length] += run;
    for (std::uint32_t k = 0; k < run; ++k) at[k] = length | s << 16;
  }
  for (std::uint32_t i = code; i < Lh3SymbolFast.size(); ++i) Lh3SymbolFast[i] = StaticSlow;
}

// ReadLh3SymbolLengths on the bit buffer.
void TakeLh3SymbolLengths(PackedBits& b) {
  bool any = false;
  for (std::int32_t i = 0; i < Lh3SymbolCount; ++i) {
    const auto length = static_cast<std::uint8_t>(TakeBits(b, 1) != 0 ? TakeBits(b, 4) + 1 : 0);
    SymbolLengths[static_cast<std::size_t>(i)] = length;
    any = any || length != 0;
    if (i == 2 && SymbolLengths[0] == 1 && SymbolLengths[1] == 1 && SymbolLengths[2] == 1) {
      const auto v = static_cast<std::uint16_t>(TakeBits(b, 9));
      if (v >= Lh3SymbolCount) throw ERR_DATA;
      for (std::int32_t k = 0; k < Lh3SymbolCount; ++k) SymbolLengths[static_cast<std::size_t>(k)] = 0;
      SymbolTable.fill(v);
      Lh3SymbolFast.fill(static_cast<std::uint32_t>(v) << 16);  // the symbol v, no bits
      return;
    }
  }
  if (!any) throw ERR_DATA;
  BuildDecodeTable(Lh3SymbolCount, SymbolLengths.data(), SymbolTableBits, SymbolTable.data());
  MakeLh3SymbolFast();
}

// ReadLh3PositionCode of static_codes.cpp on the bit buffer.
void TakeLh3PositionCode(PackedBits& b) {
  if (TakeBits(b, 1) == 0) {
    FixedPositionLengths(1);
  } else {
    bool any = false;
    for (std::int32_t i = 0; i < Lh3PositionCount; ++i) {
      PositionLengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(TakeBits(b, 4));
      any = any || PositionLengths[static_cast<std::size_t>(i)] != 0;
      if (i == 2 && PositionLengths[0] == 1 && PositionLengths[1] == 1 && PositionLengths[2] == 1) {
        const auto v = static_cast<std::uint16_t>(TakeBits(b, Lh3SinglePositionBits));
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

// A block header; returns the number of symbols in the block, 1 to 65536.
[[gnu::noinline]] std::uint32_t TakeLh3BlockHeader(PackedBits& b) {
  Lh3BlockLeft = static_cast<std::uint16_t>(TakeBits(b, 16));
  TakeLh3SymbolLengths(b);
  TakeLh3PositionCode(b);
  MakeStaticPositionFast();
  return Lh3BlockLeft == 0 ? 65536u : Lh3BlockLeft;
}

// DecodeSymbolLh3's lookup and walk for a slow entry (before the escape).
[[gnu::noinline]] std::uint32_t TakeLh3SymbolSlow(PackedBits& b) {
  std::uint16_t s = SymbolTable[PeekWindow(b) >> (16 - SymbolTableBits)];
  unsigned length = 0;
  if (s < Lh3SymbolCount) {
    length = SymbolLengths[s];
  } else {
    SkipPackedBits(b, SymbolTableBits);
    s = WalkStaticTreeBits(s, PeekWindow(b), Lh3SymbolCount, SymbolTableBits, SymbolLengths.data(), length);
  }
  SkipPackedBits(b, length);
  return s;
}

}  // namespace

std::uint16_t WalkStaticTreeBits(std::uint16_t c, std::uint32_t window, std::int32_t symbolCount,
                                 unsigned tableBits, const std::uint8_t* lengths, unsigned& rest) {
  std::uint32_t mask = 0x8000u;
  for (unsigned step = 0; step < LongestCode - tableBits; ++step) {
    if (c >= TreeNodeCount) throw ERR_DATA;
    c = (window & mask) != 0 ? RightChild[c] : LeftChild[c];
    mask >>= 1;
    if (c < symbolCount) {
      if (lengths[c] <= tableBits) throw ERR_DATA;
      rest = lengths[c] - tableBits;
      return c;
    }
  }
  throw ERR_DATA;
}

void MakeStaticPositionFast() {
  const auto count = static_cast<std::uint32_t>(PositionSymbols);
  for (std::size_t i = 0; i < StaticPositionFast.size(); ++i) {
    const std::uint32_t s = PositionTable[i];
    StaticPositionFast[i] =
        s < count && PositionLengths[s] <= PositionTableBits ? PositionLengths[s] | (s * 64u) << 8 : StaticSlow;
  }
}

std::uint32_t TakeStaticDistanceSlow(PackedBits& b) {
  std::uint16_t s = PositionTable[PeekWindow(b) >> (16 - PositionTableBits)];
  unsigned length = 0;
  if (s < PositionSymbols) {
    length = PositionLengths[s];
  } else {
    SkipPackedBits(b, PositionTableBits);
    s = WalkStaticTreeBits(s, PeekWindow(b), PositionSymbols, PositionTableBits, PositionLengths.data(), length);
  }
  SkipPackedBits(b, length);
  return s * 64u + TakeBits(b, 6);
}

void DecodeLh3WindowFast() {
  PackedBits b = StartPackedBits();
  if (UnpackedSize == 0) return;
  FastWindow w = StartFastWindow();
  std::uint32_t left = Lh3BlockLeft;  // symbols left in the block; 0: a header is due
  for (;;) {
    if (left == 0) [[unlikely]] {
      PackedBits header = b;
      left = TakeLh3BlockHeader(header);
      b = header;
    }
    --left;
    // An item takes at most 34 bits on the quick steps (a 12-bit symbol, 8
    // escape bits, 8 bits of position code and 6 more).
    if (b.count < 34) Refill(b);
    const std::uint32_t e = Lh3SymbolFast[b.buffer >> (64 - SymbolTableBits)];
    std::uint32_t s;
    if (e < StaticSlow) [[likely]] {
      Consume(b, e & 0xFFu);
      s = e >> 16;
    } else {
      PackedBits slow = b;
      s = TakeLh3SymbolSlow(slow);
      b = slow;
      Refill(b);
    }
    if (s < 256) {
      if (!PutLiteral(w, s)) break;
      continue;
    }
    // At least 36 bits left: the escape's 8 and a position's 14.
    if (s == Lh3EscapeSymbol) {
      s += static_cast<std::uint32_t>(b.buffer >> 56);
      Consume(b, 8);
    }
    if (!PutMatch(w, TakeStaticDistance(b, StaticPositionFast), s - 253)) break;
  }
  Lh3BlockLeft = static_cast<std::uint16_t>(left);
  FinishFastWindow(w);
}

}  // namespace lzh
