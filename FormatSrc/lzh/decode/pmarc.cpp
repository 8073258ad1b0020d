// -pm1- and -pm2-: PMarc's LZ77 schemes, one window loop each.
//
// Both send a literal as its rank in a list of the 256 byte values that
// moves every byte output, literal or copied, to rank 0 (the recency list
// below), and neither has an end code: commands are decoded until the
// output holds the unpacked size, which the last one may overrun (the
// window writer cuts it there).
//
// -pm2- (8 KiB window of spaces) sends canonical codes: a 29-symbol main
// code (8 literal classes, 21 copy forms) and an offset code of 5 to 8
// distance classes, sent again at fixed output sizes (1024, 2048, 4096,
// then every 4096 bytes). Its sets may be incomplete and their codes
// longer than 16 bits, so the decode tables of code_table.h (complete
// sets of up to 16 bits) do not serve: each code gets a small lookup of
// its short codes and a bit-by-bit canonical walk for the rest.
//
// -pm1- (16 KiB window) sends no codes: a selector picks one of 32 fixed
// codes for the literal classes, and the copy class code and the offset
// widths grow with the output position. A command is a copy, or a run of
// 1 to 216 literals followed by a copy (none after a run of 216).
//
// Damage (ERR_DATA): for -pm2-, a main code of no symbol, symbol 29 or 30,
// an over-full set, a code read where its set has none; for -pm1-, a copy
// reaching before the entry's first byte; for both, bits needed beyond the
// packed data and its slack (packed_input.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "entry.h"

namespace lzh {

namespace {

// ---------------------------------------------------------------------------
// The recency list: Recency[r] is the byte of rank r.

// From rank 0: 0x20 to 0x7F, 0x00 to 0x1F, 0xA0 to 0xDF, 0x80 to 0x9F,
// 0xE0 to 0xFF.
constexpr std::array<std::uint8_t, 256> FirstRecency = [] {
  std::array<std::uint8_t, 256> list{};
  std::uint32_t r = 0;
  const auto add = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t c = from; c <= to; ++c) list[r++] = static_cast<std::uint8_t>(c);
  };
  add(0x20, 0x7F);
  add(0x00, 0x1F);
  add(0xA0, 0xDF);
  add(0x80, 0x9F);
  add(0xE0, 0xFF);
  return list;
}();

// The list of an entry, and the bytes output by copies since it was last
// brought up to date: a copy only counts its bytes, and the list takes them
// all at once before the next literal (or once they reach
// RecencyPendingLimit, well inside the window, so that they are still
// there).
struct RecencyList {
  std::array<std::uint8_t, 256> ranks;
  std::uint32_t pending;
};
constexpr std::uint32_t RecencyPendingLimit = 4096;

// Moves `byte` to rank 0; the bytes before it move back one rank (every
// value stands in the list once). The list is walked eight ranks at a time,
// finding and moving in one pass: each word moves back one byte, the last
// byte of the word before (`byte` itself for the first) coming in at its
// front, up to the word that holds `byte`, where only the bytes up to it
// move. Copied bytes are mostly of low rank, so the walk mostly ends in the
// first word.
inline void Promote(RecencyList& recency, std::uint8_t byte) {
  std::uint8_t* const list = recency.ranks.data();
  if (list[0] == byte) return;
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  const std::uint64_t pattern = Ones * byte;
  std::uint64_t carry = byte;
  for (std::uint8_t* at = list;; at += 8) {
    const std::uint64_t w = LoadLittleEndian64(at);
    const std::uint64_t x = w ^ pattern;
    // The high bit of each byte of x that is 0; a borrow can make a false
    // one only above a true one, so the lowest is exact.
    const std::uint64_t found = (x - Ones) & ~x & (Ones << 7);
    const std::uint64_t shifted = w << 8 | carry;
    if (found == 0) {
      StoreLittleEndian64(at, shifted);
      carry = w >> 56;
      continue;
    }
    const auto high = static_cast<unsigned>(std::countr_zero(found));  // of byte j: 8 j + 7
    const std::uint64_t moved = high == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (high + 1)) - 1;
    StoreLittleEndian64(at, (shifted & moved) | (w & ~moved));
    return;
  }
}

// Moving bytes b1 ... bn to rank 0 one after another leaves the distinct
// bytes among them in front, the one met last first, and the others in
// their old order after them. A few bytes are simply moved one by one.
// Otherwise the bytes before `end` in the window are read backwards once,
// each written to `front` and counted as new the first time it is met
// (marked in a byte per value, so that the loop has no branch on the data).
// Then the list is read from rank 0 down to the deepest of those values:
// the others met there are kept in order and go behind the new front; below
// the deepest nothing moves.
[[gnu::noinline]] void CatchUpRecency(RecencyList& recency, const std::uint8_t* end) {
  const std::uint32_t pending = recency.pending;
  recency.pending = 0;
  if (pending <= 12) {  // here fewer steps than the walk below
    for (std::uint32_t k = pending; k > 0; --k) Promote(recency, *(end - k));
    return;
  }
  std::array<std::uint8_t, 256> seen{};
  std::array<std::uint8_t, 257> front;  // a value met again is written one past the distinct ones
  std::uint32_t distinct = 0;
  // The pending bytes lie just before `end` (they are fewer than the
  // window's history, which always does).
  for (const std::uint8_t* at = end; at != end - pending;) {
    const std::uint8_t c = *--at;
    front[distinct] = c;
    distinct += seen[c] ^ 1u;
    seen[c] = 1;
  }
  std::uint8_t* const list = recency.ranks.data();
  // Eight ranks a step, with no test between them: the marked ones met
  // are the r - left not kept. Ranks read past the deepest are kept at
  // their own rank (distinct + left is r from there on).
  std::array<std::uint8_t, 256> kept;
  std::uint32_t left = 0;
  std::uint32_t r = 0;
  do {
    for (unsigned i = 0; i < 8; ++i, ++r) {
      const std::uint8_t c = list[r];
      kept[left] = c;
      left += seen[c] ^ 1u;
    }
  } while (r - left < distinct);
  std::memcpy(list, front.data(), distinct);
  std::memcpy(list + distinct, kept.data(), left);
}

// Brings the list up to date with the copies before `end` in the window.
inline void CatchUp(RecencyList& recency, const std::uint8_t* end) {
  if (recency.pending != 0) CatchUpRecency(recency, end);
}

// After a copy of `length` bytes that ends at `end` in the window.
inline void CountCopied(RecencyList& recency, const std::uint8_t* end, std::uint32_t length) {
  recency.pending += length;
  if (recency.pending >= RecencyPendingLimit) [[unlikely]]
    CatchUpRecency(recency, end);
}

// The byte of rank r (the list up to date), moved to rank 0: the bytes
// before it move back one rank.
inline std::uint32_t TakeRank(RecencyList& recency, std::uint32_t r) {
  std::uint8_t* const list = recency.ranks.data();
  const std::uint8_t byte = list[r];
  std::memmove(list + 1, list, r);
  list[0] = byte;
  return byte;
}

// The next n valid bits (0 to 32) as a number, dropped (n = 0 gives 0).
inline std::uint32_t TakeValid(PackedBits& b, unsigned n) {
  const auto v = static_cast<std::uint32_t>((b.buffer >> 1) >> (63 - n));
  Consume(b, n);
  return v;
}

// ---------------------------------------------------------------------------
// -pm2-: its codes.

// A code of at most 32 symbols from its lengths (0: no code; any length,
// the set complete or not). Codes of at most `Bits` bits are found by one
// lookup of the next `Bits` bits: an entry is symbol << 8 | length, or
// Walk where the code is longer or not assigned. The walk goes through the
// symbols in canonical order, one bit and one length at a time.
template <unsigned Bits>
struct SmallCode {
  static constexpr std::uint16_t Walk = 0xFFFF;
  std::array<std::uint16_t, 1u << Bits> fast;
  std::array<std::uint8_t, 32> sorted;    // the symbols with a code, by length, then symbol
  std::array<std::uint8_t, 256> count;    // how many codes each length has
  std::uint32_t longest;                  // the longest length; 0: no code at all
};

constexpr unsigned MainTableBits = 10;
constexpr unsigned OffsetTableBits = 7;  // offset lengths are 3-bit values

// The decoder of a -pm2- entry: its list and codes; `offsetCodeSent`:
// whether the main code in force can send a symbol that takes the offset
// code (only then is an offset code sent).
struct Pm2Decoder {
  RecencyList recency;
  SmallCode<MainTableBits> mainCode;
  SmallCode<OffsetTableBits> offsetCode;
  bool offsetCodeSent;
};

// One symbol that takes no bits.
template <unsigned Bits>
void SetSingle(SmallCode<Bits>& code, std::uint32_t symbol) {
  code.fast.fill(static_cast<std::uint16_t>(symbol << 8));
  code.longest = 0;
}

// Throws ERR_DATA for a set whose codes do not fit in the code space.
template <unsigned Bits>
void BuildSmallCode(SmallCode<Bits>& code, const std::uint8_t* lengths, std::uint32_t symbols) {
  code.count.fill(0);
  std::uint32_t longest = 0;
  for (std::uint32_t s = 0; s < symbols; ++s) {
    ++code.count[lengths[s]];
    longest = std::max<std::uint32_t>(longest, lengths[s]);
  }
  code.count[0] = 0;
  // Over full: more codes of some length than the prefixes the shorter
  // ones leave. Once more prefixes are free than there are symbols, none
  // can be short of room any more (and the count would overflow).
  std::uint32_t free = 1;
  for (std::uint32_t l = 1; l <= longest && free <= 32; ++l) {
    free = 2 * free;
    if (code.count[l] > free) throw ERR_DATA;
    free -= code.count[l];
  }
  std::uint32_t n = 0;
  for (std::uint32_t l = 1; l <= longest; ++l)
    for (std::uint32_t s = 0; s < symbols; ++s)
      if (lengths[s] == l) code.sorted[n++] = static_cast<std::uint8_t>(s);
  code.longest = longest;
  // The lookup: each code of at most Bits bits covers the entries it
  // begins, the canonical codes in order from 0.
  code.fast.fill(SmallCode<Bits>::Walk);
  std::uint32_t next = 0;  // the next code, as a Bits-bit prefix
  for (std::uint32_t k = 0; k < n && lengths[code.sorted[k]] <= Bits; ++k) {
    const std::uint32_t l = lengths[code.sorted[k]];
    const std::uint32_t run = 1u << (Bits - l);
    for (std::uint32_t i = 0; i < run; ++i)
      code.fast[next + i] = static_cast<std::uint16_t>(code.sorted[k] << 8 | l);
    next += run;
  }
}

// The walk for codes the lookup does not hold: at each length, `offset` is
// the value of the bits read less the first code of that length; below the
// length's count it names the symbol. At or above the count of the symbols
// still to come no longer code can begin with these bits.
template <unsigned Bits>
[[gnu::noinline]] std::uint32_t WalkCode(PackedBits& b, const SmallCode<Bits>& code) {
  std::uint32_t index = 0;
  std::uint32_t offset = 0;
  std::uint32_t left = 0;
  for (std::uint32_t l = 1; l <= code.longest; ++l) left += code.count[l];
  for (std::uint32_t l = 1; l <= code.longest; ++l) {
    offset = 2 * offset + TakeBits(b, 1);
    const std::uint32_t c = code.count[l];
    if (offset < c) return code.sorted[index + offset];
    index += c;
    offset -= c;
    left -= c;
    if (offset >= left) break;
  }
  throw ERR_DATA;  // a code the set leaves unassigned, or a set without codes
}

// The next symbol; at least Bits valid bits are at hand (the walk refills).
template <unsigned Bits>
inline std::uint32_t TakeSmallSymbol(PackedBits& b, const SmallCode<Bits>& code) {
  const std::uint32_t e = code.fast[b.buffer >> (64 - Bits)];
  if (e == SmallCode<Bits>::Walk) [[unlikely]] {
    PackedBits s = b;  // a copy, so that `b` can stay in registers
    const std::uint32_t symbol = WalkCode(s, code);
    b = s;
    Refill(b);
    return symbol;
  }
  Consume(b, e & 0xFFu);
  return e >> 8;
}

constexpr std::uint32_t MainSymbols = 29;   // symbols 29 and 30 (n above 29) are damage
constexpr std::uint32_t OffsetsFrom = 9;    // symbols 9 to 27 take their offset by the offset code
constexpr std::uint32_t LongRunSymbol = 28;

// n in 5 bits, m in 3 bits; m = 0: the one symbol n - 1, no bits; else w in
// 3 bits and n values v of w bits, length m + v - 1 (v = 0: no code).
void TakeMainCode(Pm2Decoder& t, PackedBits& b) {
  const std::uint32_t n = TakeBits(b, 5);
  const std::uint32_t m = TakeBits(b, 3);
  if (m == 0) {
    if (n == 0) throw ERR_DATA;  // no symbol
    SetSingle(t.mainCode, n - 1);
    t.offsetCodeSent = n >= OffsetsFrom + 1 && n - 1 != LongRunSymbol;
    return;
  }
  const std::uint32_t w = TakeBits(b, 3);
  std::array<std::uint8_t, 32> lengths{};
  for (std::uint32_t s = 0; s < n; ++s) {
    const std::uint32_t v = TakeBits(b, w);
    lengths[s] = static_cast<std::uint8_t>(v == 0 ? 0 : m + v - 1);
  }
  BuildSmallCode(t.mainCode, lengths.data(), n);
  t.offsetCodeSent = n >= OffsetsFrom + 1;
}

// k lengths of 3 bits; a single non-zero one takes no bits.
void TakeOffsetCode(Pm2Decoder& t, PackedBits& b, std::uint32_t k) {
  if (!t.offsetCodeSent) return;  // the old offset code stays
  std::array<std::uint8_t, 8> lengths{};
  std::uint32_t coded = 0;
  std::uint32_t last = 0;
  for (std::uint32_t t = 0; t < k; ++t) {
    lengths[t] = static_cast<std::uint8_t>(TakeBits(b, 3));
    if (lengths[t] != 0) {
      ++coded;
      last = t;
    }
  }
  if (coded == 1) return SetSingle(t.offsetCode, last);
  BuildSmallCode(t.offsetCode, lengths.data(), k);
}

// The items sent when the output reaches `boundary` (1024, 2048, 4096,
// then every 4096 bytes); returns the next boundary.
[[gnu::noinline]] std::uint64_t TakeBoundaryItems(Pm2Decoder& t, PackedBits& b, std::uint64_t boundary) {
  if (boundary < 4096) {
    TakeOffsetCode(t, b, boundary == 1024 ? 6 : 7);
    return 2 * boundary;
  }
  const bool fresh = TakeBits(b, 1) != 0;
  if (fresh) TakeMainCode(t, b);
  if (fresh || boundary == 4096) TakeOffsetCode(t, b, 8);
  return boundary + 4096;
}

// Literals 0 to 7: rank base + v, v of `bits` bits.
constexpr std::array<std::uint8_t, 8> Pm2RankBase{0, 8, 16, 32, 64, 96, 128, 192};
constexpr std::array<std::uint8_t, 8> Pm2RankBits{3, 3, 4, 5, 5, 5, 6, 6};

// Copies 8 to 28: count base + v, v of `bits` bits (symbol 8: 2 bytes and a
// 6-bit offset; 28: 256 bytes at distance 1).
constexpr std::array<std::uint16_t, 29> CountBase = [] {
  std::array<std::uint16_t, 29> base{};
  for (std::uint32_t s = 9; s <= 22; ++s) base[s] = static_cast<std::uint16_t>(s - 6);
  base[8] = 2;
  base[23] = 17;
  base[24] = 25;
  base[25] = 33;
  base[26] = 65;
  base[27] = 129;
  base[28] = 256;
  return base;
}();
constexpr std::array<std::uint8_t, 29> CountBits = [] {
  std::array<std::uint8_t, 29> bits{};
  bits[23] = 3;
  bits[24] = 3;
  bits[25] = 5;
  bits[26] = 6;
  bits[27] = 7;
  return bits;
}();

// Offset class t: offset base + v, v of `bits` bits.
constexpr std::array<std::uint16_t, 8> OffsetBase{0, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr std::array<std::uint8_t, 8> OffsetBits{6, 6, 7, 8, 9, 10, 11, 12};

// ---------------------------------------------------------------------------
// -pm1-: its fixed codes.

// A lookup of the next 5 (literal class) or 3 (copy class) bits: class << 4
// | length of its code.
using ClassCode5 = std::array<std::uint8_t, 32>;
using ClassCode3 = std::array<std::uint8_t, 8>;

struct ClassCodeText {
  const char* code;  // its bits
  std::uint8_t cls;
};

// Fills the lookup from the codes; a code set that leaves an index
// unassigned or gives it twice does not compile.
template <std::size_t N, std::size_t Codes>
constexpr std::array<std::uint8_t, N> MakeClassCode(const std::array<ClassCodeText, Codes>& codes) {
  std::array<std::uint8_t, N> table{};
  std::array<bool, N> set{};
  const unsigned bits = std::countr_zero(N);
  for (const ClassCodeText& c : codes) {
    if (c.code == nullptr) continue;
    unsigned l = 0;
    std::uint32_t value = 0;
    for (; c.code[l] != 0; ++l) value = 2 * value + static_cast<std::uint32_t>(c.code[l] - '0');
    const std::uint32_t run = 1u << (bits - l);
    for (std::uint32_t i = 0; i < run; ++i) {
      const std::uint32_t at = (value << (bits - l)) + i;
      if (set[at]) throw "codes overlap";
      set[at] = true;
      table[at] = static_cast<std::uint8_t>(c.cls << 4 | l);
    }
  }
  for (bool s : set)
    if (!s) throw "code space not filled";
  return table;
}

// The literal class codes of the 32 selectors (selector 31: class 0 in no
// bits). Selector 17 lacks classes 0, 1 and 5 and gives classes 3 and 4
// two codes each.
using SelectorCodes = std::array<ClassCodeText, 7>;
constexpr std::array<SelectorCodes, 32> SelectorText{{
    {{{"0000", 0}, {"0001", 1}, {"001", 2}, {"01", 3}, {"10", 4}, {"11", 5}}},
    {{{"000", 0}, {"001", 1}, {"010", 2}, {"10", 3}, {"11", 4}, {"011", 5}}},
    {{{"000", 0}, {"001", 1}, {"01", 2}, {"10", 3}, {"110", 4}, {"111", 5}}},
    {{{"00", 0}, {"010", 1}, {"011", 2}, {"10", 3}, {"110", 4}, {"111", 5}}},
    {{{"00", 0}, {"010", 1}, {"10", 2}, {"011", 3}, {"110", 4}, {"111", 5}}},
    {{{"00", 0}, {"010", 1}, {"10", 2}, {"11", 3}, {"0110", 4}, {"0111", 5}}},
    {{{"00", 0}, {"01", 1}, {"100", 2}, {"101", 3}, {"110", 4}, {"111", 5}}},
    {{{"00", 0}, {"01", 1}, {"100", 2}, {"11", 3}, {"1010", 4}, {"1011", 5}}},
    {{{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111", 5}}},
    {{{"0", 0}, {"1000", 1}, {"101", 2}, {"110", 3}, {"111", 4}, {"1001", 5}}},
    {{{"0", 0}, {"1000", 1}, {"101", 2}, {"11", 3}, {"10010", 4}, {"10011", 5}}},
    {{{"0", 0}, {"1000", 1}, {"1001", 2}, {"101", 3}, {"110", 4}, {"111", 5}}},
    {{{"0", 0}, {"100", 1}, {"1010", 2}, {"110", 3}, {"111", 4}, {"1011", 5}}},
    {{{"0", 0}, {"100", 1}, {"101", 2}, {"110", 3}, {"1110", 4}, {"1111", 5}}},
    {{{"0", 0}, {"100", 1}, {"11", 2}, {"1010", 3}, {"10110", 4}, {"10111", 5}}},
    {{{"0", 0}, {"10", 1}, {"1100", 2}, {"1101", 3}, {"1110", 4}, {"1111", 5}}},
    {{{"0", 0}, {"10", 1}, {"110", 2}, {"1110", 3}, {"11110", 4}, {"11111", 5}}},
    {{{"01", 2}, {"000", 3}, {"10", 3}, {"001", 4}, {"11", 4}}},
    {{{"00", 0}, {"010", 1}, {"10", 2}, {"11", 3}, {"011", 4}}},
    {{{"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"111", 4}}},
    {{{"0", 0}, {"1000", 1}, {"101", 2}, {"11", 3}, {"1001", 4}}},
    {{{"0", 0}, {"100", 1}, {"101", 2}, {"110", 3}, {"111", 4}}},
    {{{"0", 0}, {"100", 1}, {"11", 2}, {"1010", 3}, {"1011", 4}}},
    {{{"0", 0}, {"10", 1}, {"110", 2}, {"1110", 3}, {"1111", 4}}},
    {{{"000", 0}, {"001", 1}, {"01", 2}, {"1", 3}}},
    {{{"00", 0}, {"010", 1}, {"1", 2}, {"011", 3}}},
    {{{"00", 0}, {"01", 1}, {"10", 2}, {"11", 3}}},
    {{{"0", 0}, {"100", 1}, {"11", 2}, {"101", 3}}},
    {{{"0", 0}, {"10", 1}, {"110", 2}, {"111", 3}}},
    {{{"0", 0}, {"10", 1}, {"11", 2}}},
    {{{"0", 0}, {"1", 1}}},
    {{{"", 0}}},
}};

constexpr std::array<ClassCode5, 32> LiteralClass = [] {
  std::array<ClassCode5, 32> tables{};
  for (std::size_t s = 0; s < tables.size(); ++s) tables[s] = MakeClassCode<32>(SelectorText[s]);
  return tables;
}();

// Literal class k: rank base + v, v of `bits` bits.
constexpr std::array<std::uint8_t, 6> Pm1RankBase{0, 16, 32, 64, 128, 192};
constexpr std::array<std::uint8_t, 6> Pm1RankBits{4, 4, 5, 6, 6, 6};

// The copy class codes, by the output position p at the copy's start:
// below 64, below 576, below 2624, and from there on.
constexpr std::array<ClassCode3, 4> CopyClass{
    MakeClassCode<8>(std::array<ClassCodeText, 2>{{{"0", 0}, {"1", 2}}}),
    MakeClassCode<8>(std::array<ClassCodeText, 4>{{{"00", 0}, {"01", 1}, {"10", 3}, {"11", 2}}}),
    MakeClassCode<8>(std::array<ClassCodeText, 5>{{{"000", 0}, {"001", 1}, {"01", 4}, {"10", 3}, {"11", 2}}}),
    MakeClassCode<8>(
        std::array<ClassCodeText, 6>{{{"000", 0}, {"001", 1}, {"01", 4}, {"10", 3}, {"110", 5}, {"111", 2}}}),
};

// Copy class c: offset base + v. Classes 0 to 2 have fixed widths; for 3 to
// 5 the width grows from 8 with p, up to the class's largest.
constexpr std::array<std::uint16_t, 6> CopyOffsetBase{0, 64, 0, 64, 576, 2624};
constexpr std::array<std::uint8_t, 6> CopyOffsetBits{6, 8, 6, 9, 11, 13};  // 3 to 5: the largest

constexpr std::uint32_t RunLimit = 216;  // a run this long has no copy after it

// The run length, 1 to 216 (at most 16 bits).
inline std::uint32_t TakeRunLength(PackedBits& b) {
  const auto x = static_cast<std::uint32_t>(b.buffer >> 48);
  if ((x >> 14) < 3) {
    Consume(b, 2);
    return 1 + (x >> 14);
  }
  if (((x >> 11) & 7) < 7) {
    Consume(b, 5);
    return 4 + ((x >> 11) & 7);
  }
  const std::uint32_t v = (x >> 7) & 15;
  if (v < 14) {
    Consume(b, 9);
    return 11 + v;
  }
  if (v == 14) {
    Consume(b, 15);
    return 25 + ((x >> 1) & 63);
  }
  Consume(b, 16);
  return 89 + (x & 127);
}

// The count of a copy of class 2 to 5, 3 to 244 (at most 18 bits).
inline std::uint32_t TakeCount(PackedBits& b) {
  const auto x = static_cast<std::uint32_t>(b.buffer >> 46);  // 18 bits
  if ((x >> 16) < 3) {
    Consume(b, 2);
    return 3 + (x >> 16);
  }
  const std::uint32_t v = (x >> 13) & 7;
  if (v < 5) {
    Consume(b, 5);
    return 6 + v;
  }
  if (v == 5) {
    Consume(b, 7);
    return 11 + ((x >> 11) & 3);
  }
  if (v == 6) {
    Consume(b, 8);
    return 15 + ((x >> 10) & 7);
  }
  const std::uint32_t u = (x >> 7) & 63;
  if (u < 62) {
    Consume(b, 11);
    return 23 + u;
  }
  if (u == 62) {
    Consume(b, 16);
    return 85 + ((x >> 2) & 31);
  }
  Consume(b, 18);
  return 117 + (x & 127);
}

}  // namespace

void StartPm1(EntryDecode& d) { MakeDecoder<RecencyList>(d).ranks = FirstRecency; }

void StartPm2(EntryDecode& d) {
  Pm2Decoder& t = MakeDecoder<Pm2Decoder>(d);
  t.recency.ranks = FirstRecency;
  t.offsetCode.fast.fill(SmallCode<OffsetTableBits>::Walk);  // none until one is sent
}

namespace {

// The loops, from the entry's reader and window; each returns the window as
// it ends. (The record is not at hand in a loop, which so keeps one more
// register for its own state.)
Window Pm2Loop(Pm2Decoder& t, PackedBits b, Window w) {
  RecencyList& recency = t.recency;
  {
    PackedBits s = b;  // a copy, so that `b` can stay in registers
    TakeBits(s, 1);    // its meaning is not known
    TakeMainCode(t, s);
    TakeOffsetCode(t, s, 5);
    b = s;
  }
  std::uint64_t boundary = 1024;
  for (;;) {
    // A command takes at most 36 bits (a main code found by the lookup, 7
    // count bits, an offset code and 12 offset bits); a longer main code
    // refills.
    Refill(b);
    const std::uint32_t s = TakeSmallSymbol(b, t.mainCode);
    if (s < 8) {
      CatchUp(recency, w.window + w.pos);
      if (!PutLiteral(w, TakeRank(recency, Pm2RankBase[s] + TakeValid(b, Pm2RankBits[s])))) break;
    } else {
      if (s >= MainSymbols) throw ERR_DATA;
      const std::uint32_t count = CountBase[s] + TakeValid(b, CountBits[s]);
      std::uint32_t offset = 0;
      if (s == 8) {
        offset = TakeValid(b, 6);
      } else if (s < LongRunSymbol) {
        const std::uint32_t c = TakeSmallSymbol(b, t.offsetCode);
        offset = OffsetBase[c] + TakeValid(b, OffsetBits[c]);
      }
      if (!PutMatch(w, offset, count)) break;
      CountCopied(recency, w.window + w.pos, count);
    }
    if (Produced(w) >= boundary) [[unlikely]] {
      PackedBits c = b;
      boundary = TakeBoundaryItems(t, c, boundary);
      b = c;
    }
  }
  return w;
}

Window Pm1Loop(RecencyList& recency, PackedBits b, Window w) {
  Refill(b);
  const ClassCode5& literalClass = LiteralClass[TakeValid(b, 5)];
  for (;;) {
    Refill(b);
    if (TakeValid(b, 1) != 0) {
      const std::uint32_t run = TakeRunLength(b);
      CatchUp(recency, w.window + w.pos);  // the list moves with the run's literals alone
      for (std::uint32_t k = 0; k < run; ++k) {
        // A literal takes at most 11 bits: a 5-bit class code, 6 bits.
        if (b.count < 11) Refill(b);
        const std::uint32_t e = literalClass[b.buffer >> 59];
        Consume(b, e & 15);
        const std::uint32_t cls = e >> 4;
        if (!PutLiteral(w, TakeRank(recency, Pm1RankBase[cls] + TakeValid(b, Pm1RankBits[cls])))) goto end;
      }
      if (run == RunLimit) continue;
      Refill(b);
    }
    // The copy: at most 34 bits (3 of class, 18 of count, 13 of offset).
    const std::uint64_t p = Produced(w);
    const ClassCode3& copyClass = CopyClass[p < 64 ? 0 : p < 576 ? 1 : p < 2624 ? 2 : 3];
    const std::uint32_t e = copyClass[b.buffer >> 61];
    Consume(b, e & 15);
    const std::uint32_t c = e >> 4;
    const std::uint32_t count = c < 2 ? 2 : TakeCount(b);
    unsigned bits = CopyOffsetBits[c];
    if (c >= 3) {
      // The smallest width from 8 whose offsets reach p (base + 2^w above
      // p), at most the largest: classes 3 to 5 occur only from p = base.
      const auto reach = static_cast<unsigned>(std::bit_width(p - CopyOffsetBase[c]));
      bits = std::min(bits, std::max(8u, reach));
    }
    const std::uint32_t offset = CopyOffsetBase[c] + TakeValid(b, bits);
    if (offset >= p) throw ERR_DATA;  // before the entry's first byte
    if (!PutMatch(w, offset, count)) break;
    CountCopied(recency, w.window + w.pos, count);
  }
end:
  return w;
}

}  // namespace

void DecodePm2(EntryDecode& d) { d.out = Pm2Loop(EntryDecoder<Pm2Decoder>(), d.bits, d.out); }

void DecodePm1(EntryDecode& d) { d.out = Pm1Loop(EntryDecoder<RecencyList>(), d.bits, d.out); }

}  // namespace lzh
