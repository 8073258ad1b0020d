// -lh3-: static Huffman codes in blocks, one window loop. Each block starts
// with its symbol count (16 bits, 0 for 65536) and its codes: a 286-symbol
// literal/length code (0..255 bytes, 256..284 lengths 3..31, 285 an escape
// followed by 8 bits for lengths 32..287), sent as 286 lengths of 1 + 4 bits
// (a 0 bit: no code), and a 128-symbol position code (a distance minus one
// is the position times 64 plus 6 more bits), either a fixed one (a 0 bit)
// or sent as 128 lengths of 4 bits. In both, lengths 1, 1, 1 for the first
// three symbols announce a single value instead (9 bits for a literal/length
// symbol, 7 for a position): every symbol of the block is that value and
// takes no bits.
//
// Each code becomes one decode table (code_table.h) when its header is read.
// A literal/length value outside the alphabet, a literal/length code with no
// symbol, or a set of lengths that neither is empty nor fills the code space
// end the entry with ERR_DATA when the header is read; a position code
// without symbols is accepted (a block of literals needs none) and refused
// when a distance is asked of it.
#include "code_table.h"
#include "entry.h"

namespace lzh {

namespace {

constexpr std::uint32_t SymbolCount = 286;
constexpr std::uint32_t EscapeSymbol = 285;
constexpr std::uint32_t PositionCount = 128;
constexpr unsigned SymbolTableBits = 12;
constexpr unsigned PositionTableBits = 8;
constexpr unsigned SingleSymbolBits = 9;
constexpr unsigned SinglePositionBits = 7;  // a single position value: always one of the 128

// The fixed position code: position 0 has 2 bits, 1-2 4 bits, 3-5 5 bits,
// 6-12 6 bits, 13-30 7 bits, 31-77 8 bits, 78-127 9 bits.
constexpr std::array<std::uint8_t, PositionCount> MakeFixedPositionLengths() {
  std::array<std::uint8_t, PositionCount> lengths{};
  for (std::uint32_t q = 0; q < PositionCount; ++q)
    lengths[q] = q < 1 ? 2 : q < 3 ? 4 : q < 6 ? 5 : q < 13 ? 6 : q < 31 ? 7 : q < 78 ? 8 : 9;
  return lengths;
}

constexpr std::array<std::uint8_t, PositionCount> FixedPositionLengths = MakeFixedPositionLengths();

// The decoder of one entry: the codes of the current block, as tables with
// room for their subtables (see code_table.h for the bounds).
struct Lh3Decoder {
  std::array<std::uint32_t, CodeTableSize(SymbolCount, SymbolTableBits)> SymbolCode{};
  std::array<std::uint32_t, CodeTableSize(PositionCount, PositionTableBits)> PositionCode{};

  void TakeSymbolCode(PackedBits& b) {
    std::array<std::uint8_t, SymbolCount> lengths;
    bool any = false;
    for (std::uint32_t i = 0; i < SymbolCount; ++i) {
      lengths[i] = static_cast<std::uint8_t>(TakeBits(b, 1) != 0 ? TakeBits(b, 4) + 1 : 0);
      any = any || lengths[i] != 0;
      if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
        const std::uint32_t v = TakeBits(b, SingleSymbolBits);
        if (v >= SymbolCount) throw ERR_DATA;  // not a literal/length symbol
        FillSingleValue(SymbolCode.data(), SymbolTableBits, v);
        return;
      }
    }
    if (!any) throw ERR_DATA;  // a block of symbols without a code for any of them
    BuildCodeTable(lengths.data(), SymbolCount, SymbolTableBits, SymbolCode.data(), SymbolCode.size());
  }

  void TakePositionCode(PackedBits& b) {
    if (TakeBits(b, 1) == 0) {
      BuildCodeTable(FixedPositionLengths.data(), PositionCount, PositionTableBits, PositionCode.data(),
                     PositionCode.size());
      return;
    }
    std::array<std::uint8_t, PositionCount> lengths;
    for (std::uint32_t i = 0; i < PositionCount; ++i) {
      lengths[i] = static_cast<std::uint8_t>(TakeBits(b, 4));
      if (i == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
        FillSingleValue(PositionCode.data(), PositionTableBits, TakeBits(b, SinglePositionBits));
        return;
      }
    }
    BuildCodeTable(lengths.data(), PositionCount, PositionTableBits, PositionCode.data(), PositionCode.size());
  }

  // A block header; returns the number of symbols in the block, 1 to 65536.
  [[gnu::noinline]] std::uint32_t TakeBlockHeader(PackedBits& b) {
    const std::uint32_t size = TakeBits(b, 16);
    TakeSymbolCode(b);
    TakePositionCode(b);
    return size == 0 ? 65536u : size;
  }
};

// The loop, from the entry's reader and window; returns the window as it
// ends. (The record is not at hand in the loop, which so keeps one more
// register for its own state.)
[[gnu::always_inline]] inline Window Lh3Loop(Lh3Decoder& t, PackedBits b, Window w) {
  std::uint32_t left = 0;  // symbols left in the block; 0: a header is due
  for (;;) {
    if (left == 0) [[unlikely]] {
      PackedBits header = b;  // a copy, so that `b` can stay in registers
      left = t.TakeBlockHeader(header);
      b = header;
    }
    --left;
    // An item takes at most 34 bits when its codes are in the main tables
    // (12 bits of symbol, 8 escape bits, 8 bits of position code and 6
    // more); a longer code refills.
    if (b.count < 34) Refill(b);
    std::uint32_t s = TakeSymbol(b, t.SymbolCode.data(), SymbolTableBits);
    if (s < 256) {
      if (!PutLiteral(w, s)) break;
      continue;
    }
    if (s == EscapeSymbol) {
      s += static_cast<std::uint32_t>(b.buffer >> 56);
      Consume(b, 8);
    }
    // The position code and the 6 bits after it, dropped together.
    const std::uint32_t e = TakeEntry(b, t.PositionCode.data(), PositionTableBits);
    const unsigned codeBits = e & 0xFFu;
    const auto low = static_cast<std::uint32_t>((b.buffer << codeBits) >> 58);
    Consume(b, codeBits + 6);
    if (!PutMatch(w, (e >> 16) * 64 + low, s - 253)) break;
  }
  return w;
}

}  // namespace

void DecodeLh3(EntryDecode& d) {
  MakeDecoder<Lh3Decoder>(d);
  d.out = Lh3Loop(EntryDecoder<Lh3Decoder>(), d.bits, d.out);
}

}  // namespace lzh
