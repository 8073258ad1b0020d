// Canonical Huffman decode tables: a direct lookup table indexed by the next
// tableBits bits, and for longer codes a binary tree in LeftChild/RightChild.
#include "reference.h"

namespace lzh::reference {

std::array<std::uint16_t, TreeNodeCount> LeftChild{};
std::array<std::uint16_t, TreeNodeCount> RightChild{};

std::array<std::uint8_t, 510> SymbolLengths{};
std::array<std::uint16_t, 4096> SymbolTable{};
std::array<std::uint8_t, 128> PositionLengths{};
std::array<std::uint16_t, 256> PositionTable{};

void BuildDecodeTable(std::uint16_t symbolCount, const std::uint8_t* lengths, std::uint16_t tableBits,
                      std::uint16_t* table) {
  if (tableBits > 16) throw ERR_DATA;
  const std::uint32_t tableSize = 1u << tableBits;

  // Index 0 is unused; lengths run from 1 to 16. NextCode holds each
  // length's next code left-aligned in 16 bits (17 for the end mark).
  std::array<std::uint32_t, 18> codeCount{};
  std::array<std::uint32_t, 18> codeWeight{};
  std::array<std::uint32_t, 18> nextCode{};
  for (int i = 1; i <= 16; ++i) codeWeight[i] = 1u << (16 - i);
  for (std::uint32_t s = 0; s < symbolCount; ++s) {
    if (lengths[s] > 16) throw ERR_DATA;
    ++codeCount[lengths[s]];
  }

  // The weights must fill the 16-bit code space exactly; over-full sets are
  // refused even when their excess is a multiple of the code space. An
  // empty set is accepted, but as a code without symbols: every entry
  // becomes NoCode, so that a lookup in it ends the entry instead of
  // decoding from what an earlier block or entry left in the table.
  std::uint32_t sum = 0;
  for (int i = 1; i <= 16; ++i) {
    nextCode[i] = sum;
    sum += codeCount[i] * codeWeight[i];
  }
  nextCode[17] = sum;
  if (sum != 0 && sum != 0x10000) throw ERR_DATA;
  if (sum == 0) {
    for (std::uint32_t i = 0; i < tableSize; ++i) table[i] = NoCode;
    return;
  }

  const unsigned shift = 16u - tableBits;
  for (unsigned i = 1; i <= tableBits; ++i) {
    nextCode[i] >>= shift;
    codeWeight[i] >>= shift;
  }

  // Table entries reached only by longer codes become empty tree roots. The
  // short codes fill the table from entry 0 up to `first`; when every code
  // is long, `first` is 0 and the whole table becomes roots.
  if (tableBits < 16) {
    const std::uint32_t first = nextCode[tableBits + 1] >> shift;
    for (std::uint32_t i = first; i < tableSize; ++i) table[i] = 0;
  }

  std::uint32_t nextNode = symbolCount;
  for (std::uint32_t s = 0; s < symbolCount; ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    const std::uint32_t code = nextCode[length];
    const std::uint32_t end = code + codeWeight[length];
    if (length <= tableBits) {
      if (end > tableSize) throw ERR_DATA;
      for (std::uint32_t i = code; i < end; ++i) table[i] = static_cast<std::uint16_t>(s);
    } else {
      std::uint16_t* slot = &table[code >> shift];
      std::uint32_t bits = code << tableBits;
      for (unsigned step = tableBits; step < length; ++step) {
        if (*slot == 0) {
          if (nextNode >= TreeNodeCount) throw ERR_DATA;
          LeftChild[nextNode] = 0;
          RightChild[nextNode] = 0;
          *slot = static_cast<std::uint16_t>(nextNode++);
        } else if (*slot < symbolCount) {
          throw ERR_DATA;  // a shorter code already ends here
        }
        slot = (bits & 0x8000u) != 0 ? &RightChild[*slot] : &LeftChild[*slot];
        bits <<= 1;
      }
      *slot = static_cast<std::uint16_t>(s);
    }
    nextCode[length] = end & 0xFFFFu;
  }
}

}  // namespace lzh::reference
