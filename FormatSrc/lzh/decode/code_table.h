// Decode tables of canonical Huffman codes, one format for every code of
// every family: a main table indexed by the next `tableBits` bits, and for
// codes longer than that, a subtable per main entry they share, indexed by
// the bits after the main index, as many as the longest code under that
// entry needs. Codes are at most 16 bits.
//
// An entry (32 bits): bits 0-7 the bits to drop (of a main entry: the
// code's length; of a subtable entry: its length less the main index), and
// the symbol from bit 16; or CodeSub with the subtable's index bits in bits
// 0-7 and its offset in the table from bit 16; or CodeNone (a code sent
// without symbols).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "packed_input.h"

namespace lzh {

constexpr std::uint32_t CodeSub = 0x100;
constexpr std::uint32_t CodeNone = 0x200;

// Entries a table of a code of `count` symbols needs at most: the main
// table and the subtables. A subtable of S index bits exists only where the
// code space under its main entry is filled by at least S + 1 codes, and
// 2^S / (S + 1) grows with S, so the subtables of a complete code hold at
// most 2^M count / (M + 1) entries, M = 16 - tableBits.
constexpr std::size_t CodeTableSize(std::size_t count, unsigned tableBits) {
  const unsigned m = 16 - tableBits;
  return (std::size_t{1} << tableBits) + ((std::size_t{1} << m) * count + m) / (m + 1);
}

// The symbols of a code in canonical order (by length, then symbol), and
// where each length's symbols begin among them: those of length l are
// symbols[start[l]] to symbols[start[l + 1] - 1]; start[17] is how many
// have a code.
struct CanonicalOrder {
  std::array<std::uint16_t, 512> symbols;
  std::array<std::uint32_t, 18> start;
};

// The lengths of a code counted: how many symbols have each length, and
// the symbols that have a code (a length of 1 to 16), in increasing order.
// CountCodeLengths makes it from the lengths; a decoder can make it as it
// reads them.
struct CodeLengthCounts {
  std::array<std::uint32_t, 17> perLength;  // [0]: not used
  std::array<std::uint16_t, 512> coded;
  std::uint32_t codedCount;
};

// The counts of `count` lengths. Throws ERR_DATA for more symbols than any
// code of the format has (512) or a length above 16.
void CountCodeLengths(const std::uint8_t* lengths, std::uint32_t count, CodeLengthCounts& counts);

// Builds the table of the code whose lengths (0: no code) are given, with
// their counts. A set without any length gives a main table of CodeNone
// entries. Throws ERR_DATA for a set whose codes do not fill the code space
// exactly (over-full or incomplete). Without `shortCodes`, the main entries
// of the codes that fit the main index are left as they are (for a decoder
// that has them in a table of its own). With `order`, the canonical order
// is left there for that decoder (when the set is accepted).
void BuildCodeTable(const std::uint8_t* lengths, const CodeLengthCounts& counts, unsigned tableBits,
                    std::uint32_t* table, std::size_t capacity, bool shortCodes = true,
                    CanonicalOrder* order = nullptr);

// The same for `count` lengths, counted first (CountCodeLengths).
void BuildCodeTable(const std::uint8_t* lengths, std::uint32_t count, unsigned tableBits, std::uint32_t* table,
                    std::size_t capacity, bool shortCodes = true, CanonicalOrder* order = nullptr);

// n entries `entry` (n a power of two, the run of a code in a table), from
// 4 on four at a time, from 8 on eight.
inline void FillRun(std::uint32_t* to, std::uint32_t entry, std::uint32_t n) {
  if (n < 4) {
    for (std::uint32_t i = 0; i < n; ++i) to[i] = entry;
    return;
  }
  const std::uint32_t four[4] = {entry, entry, entry, entry};
  if (n == 4) {
    std::memcpy(to, four, sizeof four);
    return;
  }
  for (std::uint32_t* const end = to + n; to != end; to += 8) {
    std::memcpy(to, four, sizeof four);
    std::memcpy(to + 4, four, sizeof four);
  }
}

// The table of a code that sends one value: every entry gives it, with no
// bits to drop.
inline void FillSingleValue(std::uint32_t* table, unsigned tableBits, std::uint32_t value) {
  for (std::uint32_t i = 0; i < 1u << tableBits; ++i) table[i] = value << 16;
}

// A code longer than the main index, or no code: the subtable's entry
// (after a refill), or ERR_DATA for a code without symbols.
[[gnu::noinline]] std::uint32_t TakeLongCode(PackedBits& b, const std::uint32_t* table, unsigned tableBits,
                                             std::uint32_t e);

// The entry of the next symbol of the code, its bits still to be dropped
// (those of the main index are, for a longer code); needs at least
// `tableBits` valid bits (the longer codes refill).
inline std::uint32_t TakeEntry(PackedBits& b, const std::uint32_t* table, unsigned tableBits) {
  const std::uint32_t e = table[b.buffer >> (64 - tableBits)];
  if ((e & (CodeSub | CodeNone)) != 0) [[unlikely]] {
    // On a copy of the bit buffer, so that the caller's can stay in registers.
    PackedBits s = b;
    const std::uint32_t sub = TakeLongCode(s, table, tableBits, e);
    b = s;
    return sub;
  }
  return e;
}

// The next symbol of the code, its bits dropped.
inline std::uint32_t TakeSymbol(PackedBits& b, const std::uint32_t* table, unsigned tableBits) {
  const std::uint32_t e = TakeEntry(b, table, tableBits);
  Consume(b, e & 0xFFu);
  return e >> 16;
}

}  // namespace lzh
