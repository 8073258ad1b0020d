// Decode tables of canonical Huffman codes (see code_table.h).
#include "code_table.h"

namespace lzh {

std::uint32_t TakeLongCode(PackedBits& b, const std::uint32_t* table, unsigned tableBits, std::uint32_t e) {
  if ((e & CodeNone) != 0) throw ERR_DATA;
  Consume(b, tableBits);
  Refill(b);
  return table[(e >> 16) + static_cast<std::uint32_t>(b.buffer >> (64 - (e & 0xFFu)))];
}

void CountCodeLengths(const std::uint8_t* lengths, std::uint32_t count, CodeLengthCounts& counts) {
  if (count > counts.coded.size()) throw ERR_DATA;
  counts.perLength.fill(0);
  std::uint32_t k = 0;
  for (std::uint32_t s = 0; s < count; ++s) {
    const unsigned l = lengths[s];
    if (l > 16) throw ERR_DATA;
    ++counts.perLength[l];
    counts.coded[k] = static_cast<std::uint16_t>(s);
    k += l != 0 ? 1 : 0;
  }
  counts.codedCount = k;
}

void BuildCodeTable(const std::uint8_t* lengths, std::uint32_t count, unsigned tableBits, std::uint32_t* table,
                    std::size_t capacity, bool shortCodes, CanonicalOrder* order) {
  CodeLengthCounts counts;
  CountCodeLengths(lengths, count, counts);
  BuildCodeTable(lengths, counts, tableBits, table, capacity, shortCodes, order);
}

void BuildCodeTable(const std::uint8_t* lengths, const CodeLengthCounts& counts, unsigned tableBits,
                    std::uint32_t* table, std::size_t capacity, bool shortCodes, CanonicalOrder* order) {
  constexpr unsigned Longest = 16;
  CanonicalOrder local;
  CanonicalOrder& o = order != nullptr ? *order : local;
  // The weights of the codes in the 16-bit code space must fill it exactly
  // (or be 0: a code without symbols).
  std::uint32_t sum = 0;
  std::uint32_t shortWeights = 0;  // of the codes that fit the main index
  for (unsigned l = 1; l <= Longest; ++l) {
    sum += counts.perLength[l] << (Longest - l);
    if (l == tableBits) shortWeights = sum;
  }
  const std::uint32_t mainSize = 1u << tableBits;
  if (sum == 0) {
    o.start.fill(0);
    FillRun(table, CodeNone, mainSize);
    return;
  }
  if (sum != 1u << Longest) throw ERR_DATA;

  // The symbols in canonical order: by length, then by symbol.
  std::array<std::uint32_t, Longest + 2> first;  // where each length's symbols start in o.symbols
  first[0] = 0;
  first[1] = 0;  // no code: left out
  for (unsigned l = 1; l <= Longest; ++l) first[l + 1] = first[l] + counts.perLength[l];
  o.start = first;
  for (std::uint32_t k = 0; k < counts.codedCount; ++k) {
    const std::uint16_t s = counts.coded[k];
    o.symbols[first[lengths[s]]++] = s;
  }
  const std::uint32_t coded = o.start[Longest + 1];
  const std::uint16_t* const sorted = o.symbols.data();

  // Each symbol's code, left-aligned in 16 bits, follows the one before by
  // the weight of that one.
  // Without shortCodes the walk starts at the first code longer than the
  // main index, after the weights of the shorter ones.
  std::uint32_t k = 0;
  std::uint32_t code = 0;
  if (!shortCodes) {
    k = o.start[tableBits + 1];
    code = shortWeights;
  }
  std::uint32_t next = mainSize;   // where the next subtable goes
  std::uint32_t subtable = 0;      // the current subtable's offset
  std::uint32_t subBits = 0;       // and its index bits
  std::uint32_t prefix = mainSize; // and the main entry it hangs from (none yet)
  for (; k < coded; ++k) {
    const std::uint32_t s = sorted[k];
    const unsigned l = lengths[s];
    if (l <= tableBits) {
      if (shortCodes) FillRun(table + (code >> (Longest - tableBits)), l | s << 16, 1u << (tableBits - l));
    } else {
      const std::uint32_t p = code >> (Longest - tableBits);
      if (p != prefix) {
        // A new subtable, as deep as the longest code under p: the codes
        // that fill p's space follow this one, the longest last.
        std::uint32_t filled = 0;
        unsigned deepest = l;
        for (std::uint32_t j = k; j < coded && filled < 1u << (Longest - tableBits); ++j) {
          deepest = lengths[sorted[j]];
          filled += 1u << (Longest - deepest);
        }
        subBits = deepest - tableBits;
        if (next + (1u << subBits) > capacity) throw ERR_DATA;
        subtable = next;
        next += 1u << subBits;
        prefix = p;
        table[p] = CodeSub | subBits | subtable << 16;
      }
      const std::uint32_t at =
          subtable + ((code >> (Longest - tableBits - subBits)) & ((1u << subBits) - 1));
      const unsigned rest = l - tableBits;
      FillRun(table + at, rest | s << 16, 1u << (subBits - rest));
    }
    code += 1u << (Longest - l);
  }
}

}  // namespace lzh
