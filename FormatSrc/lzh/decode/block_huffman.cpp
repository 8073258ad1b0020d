// -lh4- to -lh7-, -lhx- and LHARK's -lh7-: the block Huffman decoder, one
// window loop for all. The packed data is a series of blocks; each block
// header sends three canonical codes as code lengths (a small length code,
// the literal/length code, the position code), followed by the block's
// symbols.
//
// Each code becomes one decode table (code_table.h) when its header is
// read, and a set of lengths that neither is empty nor fills the code space
// ends the entry with ERR_DATA there; a code sent without symbols is
// refused when it is used.
//
// What makes it fast:
// - The bits come from a 64-bit buffer over packed bytes read ahead in bulk,
//   never past the entry's packed size (packed_input.h).
// - After each header, the main tables of the literal/length and position
//   codes are turned into one-lookup tables: a 12-bit table whose entries
//   give a literal with its bits, or a match length together with the
//   position code after it and its extra bits (one lookup for most
//   matches). Codes longer than the main index are marked slow and go
//   through the decode tables themselves; LHARK's lengths with extra bits
//   take those bits from the entry's count and look their position up
//   apart.
// - Symbols go in pairs with one refill, and the next symbol's entry (but
//   for LHARK, the one after it too) is looked up before the current one's
//   kind is acted on, so that neither a refill nor a mispredicted branch
//   holds up the chain of lookups.
// - The pairs run in a loop that calls nothing (FastPairs): a literal or
//   match at the window's stop, a refill that wants more input and the
//   slow kinds go back to the careful steps, so that the loop's state stays
//   in registers.
// - Matches that do not reach the window end are copied 16 bytes at a time,
//   or as their repeating pattern when the source is closer (window.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "code_table.h"
#include "entry.h"

namespace lzh {

namespace {

constexpr std::int32_t LengthCodeCount = 19;   // 0..2 zero runs, 3..18 lengths 1..16
constexpr std::int32_t LengthCountBits = 5;
constexpr std::int32_t LengthZeroRunAt = 3;
// What each length-code symbol sends: 0 one zero length; 1 three to 18, by 4
// extra bits; 2 twenty to 531, by 9; 3 to 18 a length of 1 to 16. As the
// length to store (0 for a run), its extra bits, and the lengths it stands
// for before them.
struct LengthSend {
  std::uint8_t length;
  std::uint8_t extraBits;
  std::uint16_t lengths;
};
constexpr std::array<LengthSend, LengthCodeCount> LengthSends = [] {
  std::array<LengthSend, LengthCodeCount> sends{};
  sends[0] = {0, 0, 1};
  sends[1] = {0, 4, 3};
  sends[2] = {0, 9, 20};
  for (std::uint8_t c = 3; c < LengthCodeCount; ++c) sends[c] = {static_cast<std::uint8_t>(c - 2), 0, 1};
  return sends;
}();
constexpr std::int32_t LiteralCodeCount = 510;  // the most symbols of any variant
constexpr unsigned LiteralCountBits = 9;
constexpr unsigned LiteralTableBits = 12;
constexpr unsigned PositionTableBits = 8;
constexpr unsigned LongestCode = 16;

// The variants of the block format. -lh4- to -lh7- and -lhx- differ only in
// their window and position code counts (set by the start operation). LHARK's
// -lh7- has a 289-symbol literal/length code whose longer lengths take extra
// bits, and offset classes of two leading bits each (0, 1, 2, 3, then 10 or
// 11 followed by n extra bits). The decoder is made for one of the two
// (BlockDecoder<Lhark>) by the method's start operation.
constexpr std::uint32_t LharkLiteralCount = 289;
constexpr std::uint32_t LharkFirstExtraLength = 264;  // LHARK length symbols from here on take extra bits

// The distance of position symbol c before its extra bits, and how many
// extra bits follow.
struct PositionClass {
  std::uint32_t base;
  unsigned extra;
};
template <bool Lhark>
PositionClass ClassOf(std::uint32_t c) {
  if constexpr (!Lhark) {
    return c == 0 ? PositionClass{0, 0} : PositionClass{1u << (c - 1), c - 1};
  } else {
    if (c < 4) return {c, 0};
    const unsigned n = (c - 2) / 2;
    return {(2 + c % 2) << n, n};
  }
}

// LHARK: the match length before its extra bits, by symbol - 256.
constexpr std::array<std::uint16_t, 33> LharkLengthBase = [] {
  std::array<std::uint16_t, 33> base{};
  for (std::uint32_t s = 256; s <= 288; ++s) {
    const std::uint32_t n = (s - 260) / 4;
    base[s - 256] = static_cast<std::uint16_t>(s < LharkFirstExtraLength ? s - 253 : s == 288 ? 514 : ((4 + s % 4) << n) + 3);
  }
  return base;
}();

// The decoder of one entry's blocks, in the entry's record.
template <bool Lhark>
struct BlockDecoder {
  // The codes of the current block: their lengths and decode tables.
  std::array<std::uint8_t, 512> SymbolLengths{};  // room for a length at any index below 512
  std::array<std::uint8_t, 128> SmallCodeLengths{};  // of the length code, then of the position code
  std::array<std::uint32_t, CodeTableSize(LengthCodeCount, PositionTableBits)> LengthCode{};
  std::array<std::uint32_t, CodeTableSize(LiteralCodeCount, LiteralTableBits)> LiteralCode{};
  std::array<std::uint32_t, CodeTableSize(32, PositionTableBits)> PositionCode{};
  // The position code of the entry's method: its symbol count (14, 16, 17,
  // 20 for -lhx-, 32 for LHARK) and the width of its count field (4, 5, or 6
  // for LHARK).
  std::int32_t PositionCodeCount = 14;
  std::int32_t PositionCountBits = 4;
  static constexpr std::uint32_t LiteralCount = Lhark ? LharkLiteralCount : LiteralCodeCount;  // literals 0-255, then lengths

  // The bits come through the packed input's bit buffer (packed_input.h).
  using Bits = PackedBits;

  // ---------------------------------------------------------------------------
  // One-lookup tables, made after each header from the decode tables of the
  // literal/length and position codes.
  //
  // Literal/length entry, indexed by the next 12 bits:
  //   bits 0-5    bits to drop now
  //   bit 6       NotCombined: a match whose position is looked up apart
  //   bit 7       NotLiteral
  //   bits 8-13   combined match: bits of its two codes; LHARK match looked
  //               up apart: the extra bits of its length (0 in every other
  //               entry of that kind)
  //   bit 14      Big: a combined match of more than 22 bits
  //   bit 15      Slow: taken through the decode table (longer codes, no
  //               code)
  //   bits 16-21  combined match: how far the distance is shifted down
  //               (see CombinedDistance)
  //   bits 24-31  the literal byte, or the match symbol minus 256 (the
  //               length minus 3, for all but LHARK's longer lengths)
  // (Each shift count sits in a field of its own, so that taking it is one
  // shift.)
  // A combined entry covers a match symbol and the position code after it
  // when both codes lie within the 12 bits: one lookup gives the length, the
  // distance class, and all bits to drop with the extra bits.
  //   bits 22-23  LHARK combined match: the two leading bits of the offset
  // Position entry, indexed by the next 8 bits: bits of the code in bits 0-5
  // (at most 8), PositionSlow in bit 7, extra bits in bits 8-12, the
  // distance base in bits 13-31.
  // A literal takes at most 12 bits, a match at most 12 + 8 + 18.
  static constexpr std::uint32_t NotCombined = 0x40u;
  static constexpr std::uint32_t NotLiteral = 0x80u;
  static constexpr std::uint32_t SlowEntry = NotLiteral | NotCombined | 0x8000u;
  static constexpr std::uint32_t Big = 0x4000u;
  static constexpr unsigned StepBits = 22;  // bits a literal or a combined match without Big takes at most
  static constexpr std::uint32_t PositionSlow = 0x80u;

  // The fields of a literal/length entry.
  static unsigned DropBits(std::uint32_t e) { return e & 63; }
  static unsigned CodeBits(std::uint32_t e) { return (e >> 8) & 63; }
  static unsigned LengthExtraBits(std::uint32_t e) { return (e >> 8) & 63; }
  static unsigned DistanceShift(std::uint32_t e) { return (e >> 16) & 63; }
  static std::uint32_t ValueOf(std::uint32_t e) { return e >> 24; }
  // The fields of a position entry.
  static unsigned PositionCodeBits(std::uint32_t p) { return p & 63; }
  static unsigned PositionExtraBits(std::uint32_t p) { return (p >> 8) & 31; }
  static std::uint32_t PositionBase(std::uint32_t p) { return p >> 13; }

  std::array<std::uint32_t, 1u << LiteralTableBits> LiteralFast{};
  std::array<std::uint32_t, 1u << PositionTableBits> PositionFast{};
  // For a complete position code (or a single value): each code of at most
  // 8 bits in canonical order, as its part of a combined entry.
  std::array<std::uint32_t, 32> PositionParts{};
  std::uint32_t PositionPartCount = 0;
  // The symbols of the position code in canonical order (not of a single
  // value).
  CanonicalOrder PositionCodeOrder{};

  // LHARK's length symbols with extra bits look their position up apart, the
  // count of extra bits in bits 8-13 (0 in every other entry of that kind).
  std::uint32_t SymbolEntry(std::uint32_t symbol, std::uint32_t length) {
    if (symbol < 256) return length | symbol << 24;
    const std::uint32_t extra = Lhark && symbol >= LharkFirstExtraLength && symbol < 288 ? (symbol - 260) / 4 : 0;
    return length | NotLiteral | NotCombined | extra << 8 | (symbol - 256) << 24;
  }

  // What a position code (its PositionFast entry) gives a combined entry:
  // its code and extra bits in bits 0-5, its code bits in bits 8-13, and in
  // bits 16-21 how far the distance is shifted down after its leading bits
  // are put in front of the extra bits (see CombinedDistance).
  static std::uint32_t PositionPart(std::uint32_t position) {
    const std::uint32_t codeBits = PositionCodeBits(position);
    const std::uint32_t extra = PositionExtraBits(position);
    const std::uint32_t base = PositionBase(position);
    std::uint32_t shift = 0;
    if (Lhark) {
      shift = (62 - extra) | (base >> extra) << 6;  // the two leading bits in bits 22-23
    } else {
      const std::uint32_t c = base == 0 ? 0 : extra + 1;
      shift = 63 - c;
    }
    return (codeBits + extra) | codeBits << 8 | shift << 16;
  }

  // A match symbol of `length` bits with the position code of `part` after
  // it, but for the symbol (bits 24-31). The lengths add to the part's bit
  // counts, none of which reaches its field's end.
  static std::uint32_t CombinedEntry(std::uint32_t length, std::uint32_t part) {
    const std::uint32_t big = length + (part & 63) > StepBits ? NotCombined | Big : 0;
    return (part + (length | length << 8)) | NotLiteral | big;
  }

  // How the literal/length code of the current block was sent.
  enum class LiteralPlan { Complete, Single, Empty };
  LiteralPlan Plan = LiteralPlan::Empty;
  std::uint32_t SingleSymbol = 0;
  // The counts of its lengths, and for a complete code its symbols in
  // canonical order.
  CodeLengthCounts LiteralCounts{};
  CanonicalOrder LiteralOrder{};

  // The decode table of the literal/length code in SymbolLengths, and the
  // plan for LiteralFast. BuildCodeTable refuses what is neither complete nor
  // empty, and leaves the order of a complete code in LiteralOrder.
  void BuildLiteralTables() {
    // LiteralFast holds the codes within its index; LiteralCode serves the
    // longer ones.
    BuildCodeTable(SymbolLengths.data(), LiteralCounts, LiteralTableBits, LiteralCode.data(), LiteralCode.size(),
                   false, &LiteralOrder);
    Plan = LiteralOrder.start[LongestCode + 1] == 0 ? LiteralPlan::Empty : LiteralPlan::Complete;
  }

  // n entries base + parts[j] (n a power of two), from 8 on eight at a time.
  static void AddEntries(std::uint32_t* to, const std::uint32_t* parts, std::uint32_t base, std::uint32_t n) {
    if (n < 4) {
      for (std::uint32_t i = 0; i < n; ++i) to[i] = base + parts[i];
      return;
    }
    const auto addFour = [base](std::uint32_t* at, const std::uint32_t* from) {
      std::uint32_t four[4];
      std::memcpy(four, from, sizeof four);
      for (std::uint32_t& v : four) v += base;
      std::memcpy(at, four, sizeof four);
    };
    if (n == 4) return addFour(to, parts);
    for (std::uint32_t* const end = to + n; to != end; to += 8, parts += 8) {
      addFour(to, parts);
      addFour(to + 4, parts + 4);
    }
  }

  // LiteralFast for the block, once its position code is known.
  // `positionsCanonical`: the position code is complete or a single value, so
  // that a position code of at most k bits covers every entry whose first k
  // index bits are its code.
  void MakeLiteralFast(bool positionsCanonical) {
    if (Plan == LiteralPlan::Empty) return LiteralFast.fill(SlowEntry);
    if (Plan == LiteralPlan::Single) return LiteralFast.fill(SymbolEntry(SingleSymbol, 0));
    // For a match code of l bits, the k = 12 - l index bits after it pick
    // the position part of the entry, the same for every match symbol of
    // that length: parts[j] is added to the symbol's part (which carries l in
    // bits 0-5 and 8-13). With the position codes in canonical order, those
    // of at most k bits (and at most 8, the position table's) cover the k-bit
    // values from 0 in runs of 2^(k - length), in that order; what is left
    // leads to longer codes, and such entries look the position up apart.
    std::array<std::uint32_t, 1u << (LiteralTableBits - 1)> parts;
    std::uint32_t* fast = LiteralFast.data();
    const std::uint16_t* const symbols = LiteralOrder.symbols.data();
    std::uint32_t at = 0;
    for (unsigned l = 1; l <= LiteralTableBits; ++l) {
      const unsigned known = LiteralTableBits - l;
      const std::uint32_t run = 1u << known;
      std::uint32_t k = LiteralOrder.start[l];
      const std::uint32_t end = LiteralOrder.start[l + 1];
      // The literals come first among the symbols of a length (by symbol).
      // The three calls are one loop, taken apart for runs of 8 and more, of
      // 4, and of 1 or 2, so that the compiler makes each one's FillRun a
      // single kind of fill.
      const auto literals = [&] {
        for (; k < end && symbols[k] < 256; ++k, at += run) FillRun(fast + at, SymbolEntry(symbols[k], l), run);
      };
      if (run >= 8) literals();
      else if (run == 4) literals();
      else literals();
      if (k == end) continue;
      if (positionsCanonical) {
        std::uint32_t j = 0;
        for (std::uint32_t i = 0; i < PositionPartCount; ++i) {
          const std::uint32_t part = PositionParts[i];
          const unsigned codeBits = CodeBits(part);
          if (codeBits > known) break;
          FillRun(parts.data() + j, CombinedEntry(l, part) - (l | NotLiteral | l << 8), 1u << (known - codeBits));
          j += 1u << (known - codeBits);
        }
        for (; j < run; ++j) parts[j] = NotCombined - (l << 8);
      }
      for (; k < end; ++k, at += run) {
        const std::uint32_t s = symbols[k];
        if (!positionsCanonical || (Lhark && s >= LharkFirstExtraLength)) {
          FillRun(fast + at, SymbolEntry(s, l), run);
          continue;
        }
        AddEntries(fast + at, parts.data(), l | NotLiteral | l << 8 | (s - 256) << 24, run);
      }
    }
    for (std::uint32_t i = at; i < LiteralFast.size(); ++i) fast[i] = SlowEntry;
  }

  // PositionFast, and for a complete code (or a single value) the part of
  // each code of at most 8 bits in canonical order (PositionParts). Those
  // codes fill PositionFast from index 0 in that order, each over
  // 2^(8 - length) entries (a single value over all); the entries left lead
  // to longer codes (or there is no code) and are slow.
  void MakePositionFast(bool single, std::uint32_t singleValue) {
    const auto entryOf = [](std::uint32_t c, unsigned length) {
      const PositionClass pc = ClassOf<Lhark>(c);
      return length | pc.extra << 8 | pc.base << 13;
    };
    std::uint32_t* const fast = PositionFast.data();
    if (single) {
      const std::uint32_t entry = entryOf(singleValue, 0);
      FillRun(fast, entry, PositionFast.size());
      PositionParts[0] = PositionPart(entry);
      PositionPartCount = 1;
      return;
    }
    std::uint32_t at = 0;
    std::uint32_t n = 0;
    for (unsigned length = 1; length <= PositionTableBits; ++length) {
      const std::uint32_t run = 1u << (PositionTableBits - length);
      for (std::uint32_t k = PositionCodeOrder.start[length]; k < PositionCodeOrder.start[length + 1]; ++k) {
        const std::uint32_t entry = entryOf(PositionCodeOrder.symbols[k], length);
        PositionParts[n++] = PositionPart(entry);
        FillRun(fast + at, entry, run);
        at += run;
      }
    }
    PositionPartCount = n;
    for (; at < PositionFast.size(); ++at) fast[at] = PositionSlow;
  }

  // ---------------------------------------------------------------------------
  // Block headers, and the symbols and positions taken through the decode
  // tables.

  // One length in the 3-bit scheme: 0 to 6 in three bits; 7 in three bits
  // goes on with one 1 bit per further step and a terminating bit, at most
  // thirteen 1 bits (20).
  // (At most 17 bits, of the 56 after the refill.)
  std::uint8_t TakeSchemeLength(Bits& b) {
    const std::uint32_t w = PeekNext16(b);
    unsigned c = w >> 13;
    if (c == 7) {
      for (std::uint32_t mask = 1u << 12; mask != 0 && (w & mask) != 0; mask >>= 1) ++c;
      Consume(b, c - 3);
    } else {
      Consume(b, 3);
    }
    return static_cast<std::uint8_t>(c);
  }

  // The length code (19 symbols, count field of 5 bits, a 2-bit zero run
  // after the third length) or the position code (count and width of the
  // method, no zero run: zeroRunAt -1) into SmallCodeLengths and `table`
  // (with `shortCodes` and `order` as BuildCodeTable takes them). n is below
  // 64 and the zero run adds at most 3, so every length read has its place
  // in the 128; those beyond the count are read and not used. Returns
  // whether the code is a single value (which every entry of `table` gives).
  template <std::size_t N>
  bool TakeSmallCodeLengths(Bits& b, std::int32_t count, unsigned width, std::int32_t zeroRunAt,
                           std::array<std::uint32_t, N>& table, bool shortCodes = true,
                           CanonicalOrder* order = nullptr) {
    const auto n = static_cast<std::int32_t>(TakeBits(b, width));
    if (n == 0) {
      const std::uint32_t v = TakeBits(b, width);
      if (v >= static_cast<std::uint32_t>(count)) throw ERR_DATA;  // not a symbol of this code
      FillSingleValue(table.data(), PositionTableBits, v);
      return true;
    }
    std::int32_t i = 0;
    while (i < n) {
      SmallCodeLengths[static_cast<std::size_t>(i++)] = TakeSchemeLength(b);
      if (i == zeroRunAt) {
        for (std::uint32_t k = TakeBits(b, 2); k > 0 && i < static_cast<std::int32_t>(SmallCodeLengths.size()); --k)
          SmallCodeLengths[static_cast<std::size_t>(i++)] = 0;
      }
    }
    for (; i < count; ++i) SmallCodeLengths[static_cast<std::size_t>(i)] = 0;
    BuildCodeTable(SmallCodeLengths.data(), static_cast<std::uint32_t>(count), PositionTableBits, table.data(),
                   table.size(), shortCodes, order);
    return false;
  }

  // The literal/length lengths, sent with the length code. The count field
  // (n) can say more than the code's symbols and a zero run can pass the
  // end: every length and run is read so that the stream stays in step, and
  // only the first `count` are used. SymbolLengths is zeroed first, so that
  // a run only moves on, and a length is stored wherever it stands: below n,
  // within the 512. The lengths are counted for BuildCodeTable as they come;
  // those past the count are taken out of the counts afterwards.
  void TakeSymbolLengths(Bits& b) {
    const std::uint32_t n = TakeBits(b, LiteralCountBits);
    SymbolLengths.fill(0);
    if (n == 0) {
      const std::uint32_t v = TakeBits(b, LiteralCountBits);
      if (v >= LiteralCount) throw ERR_DATA;
      FillSingleValue(LiteralCode.data(), LiteralTableBits, v);
      Plan = LiteralPlan::Single;
      SingleSymbol = v;
      return;
    }
    CodeLengthCounts& counts = LiteralCounts;
    counts.perLength.fill(0);
    std::uint32_t i = 0;
    std::uint32_t k = 0;  // lengths other than 0 so far
    // One send: its symbol through the length code (at most 8 bits from the
    // main table; a longer code refills on its own), then its extra bits.
    const auto take = [&] {
      const LengthSend send = LengthSends[TakeSymbol(b, LengthCode.data(), PositionTableBits)];
      SymbolLengths[i] = send.length;
      ++counts.perLength[send.length];
      counts.coded[k] = static_cast<std::uint16_t>(i);
      k += send.length != 0 ? 1 : 0;
      // (b >> 1) >> (63 - x): the top x bits, none for x = 0.
      i += send.lengths + static_cast<std::uint32_t>((b.buffer >> 1) >> (63 - send.extraBits));
      Consume(b, send.extraBits);
    };
    // Three sends take at most 3 * (8 + 9) bits of the 56 after a refill.
    while (i < n) {
      Refill(b);
      take();
      if (i >= n) break;
      take();
      if (i >= n) break;
      take();
    }
    // The lengths past the count are the last ones kept.
    for (; k > 0 && counts.coded[k - 1] >= LiteralCount; --k) --counts.perLength[SymbolLengths[counts.coded[k - 1]]];
    counts.codedCount = k;
    BuildLiteralTables();
  }

  // A block header; returns the block size field (0 for 65536 symbols).
  [[gnu::noinline]] std::uint32_t TakeBlockHeader(Bits& bits) {
    // On a copy of the caller's bit buffer, which the stores of lengths
    // could otherwise change: this one stays in registers.
    Bits b = bits;
    const std::uint32_t size = TakeBits(b, 16);
    TakeSmallCodeLengths(b, LengthCodeCount, LengthCountBits, LengthZeroRunAt, LengthCode);
    TakeSymbolLengths(b);
    // PositionCode serves only the codes that PositionFast leaves slow.
    const bool single = TakeSmallCodeLengths(b, PositionCodeCount, static_cast<unsigned>(PositionCountBits), -1,
                                             PositionCode, false, &PositionCodeOrder);
    bits = b;
    MakePositionFast(single, PositionCode[0] >> 16);
    MakeLiteralFast(single || PositionCodeOrder.start[LongestCode + 1] != 0);
    return size;
  }

  // A literal/length symbol through its decode table.
  [[gnu::noinline]] std::uint32_t TakeTreeSymbol(Bits& b) {
    Refill(b);
    return TakeSymbol(b, LiteralCode.data(), LiteralTableBits);
  }

  // A distance whose position code goes through its decode table.
  [[gnu::noinline]] std::uint32_t TakeTreeDistance(Bits& b) {
    Refill(b);
    const std::uint32_t c = TakeSymbol(b, PositionCode.data(), PositionTableBits);
    const PositionClass pc = ClassOf<Lhark>(c);
    if (pc.extra <= 16) return pc.base + TakeBits(b, pc.extra);
    const std::uint32_t high = TakeBits(b, pc.extra - 16);
    return pc.base + (high << 16) + TakeBits(b, 16);
  }



  // The match length of literal/length symbol s (256 on), with any extra bits
  // it takes from the stream. LHARK: 256-263 give 3-10; 264-287 give
  // ((4 + s mod 4) << n) + 3 and n extra bits, n = (s - 260) / 4; 288 gives
  // 514.
  std::uint32_t MatchLength(std::uint32_t s, Bits& b) {
    if constexpr (!Lhark) {
      return s - 253;
    } else {
      if (s < LharkFirstExtraLength || s == 288) return LharkLengthBase[s - 256];
      return LharkLengthBase[s - 256] + TakeBits(b, (s - 260) / 4);
    }
  }

  // The distance of a combined entry: the position symbol c from the entry,
  // its c - 1 extra bits from the stream after the two codes; a 1 bit is set
  // in front of them (2^(c-1)), and c = 0 gives 0.
  // LHARK: its two leading bits (from bits 22-23 of the entry) go in front of
  // the extra bits, and the shift leaves them with the extra bits.
  inline std::uint32_t CombinedDistance(std::uint64_t buffer, std::uint32_t e) {
    const std::uint64_t after = buffer << CodeBits(e);
    if constexpr (Lhark) {
      const std::uint64_t lead = (static_cast<std::uint64_t>(e) << 40) & (std::uint64_t{3} << 62);
      return static_cast<std::uint32_t>(((after >> 2) | lead) >> DistanceShift(e));
    }
    return static_cast<std::uint32_t>((((after >> 1) | (std::uint64_t{1} << 63)) >> 1) >> DistanceShift(e));
  }

  // The distance after the length symbol, from the position table's entry
  // `p` for the next bits. (The slow step gets a copy of the bit buffer, so
  // that the buffer itself can stay in registers.)
  inline std::uint32_t TakeDistance(Bits& b, std::uint32_t p) {
    if ((p & PositionSlow) != 0) {
      Bits s = b;
      const std::uint32_t distance = TakeTreeDistance(s);
      b = s;
      return distance;
    }
    const unsigned codeBits = PositionCodeBits(p);
    const unsigned extra = PositionExtraBits(p);
    const std::uint64_t rest = b.buffer << codeBits;
    const std::uint32_t distance = PositionBase(p) + static_cast<std::uint32_t>((rest >> 1) >> (63 - extra));
    b.buffer = rest << extra;
    b.count -= codeBits + extra;
    return distance;
  }

  inline std::uint32_t Entry(const Bits& b) { return LiteralFast[b.buffer >> (64 - LiteralTableBits)]; }
  // -lh4- to -lh7- and -lhx- look two entries ahead: a step takes the next
  // symbol's entry from e2, looked up a step before, and looks up the one
  // after it, so that after a mispredicted kind two lookups are already on
  // their way. (LHARK does not: more of its matches are separate, which
  // redo both lookups, and it measured slower so.)
  static constexpr bool Ahead = !Lhark;
  // The entry of the symbol after the one of entry e, which stands first in
  // b: the right one when e is a literal or a combined match without Big
  // (its bits are all in bits 0-5) and b holds its bits and 12 more (from
  // 56 bits a pair's first step leaves 34, and its second one refills
  // first).
  inline std::uint32_t EntryAfter(const Bits& b, std::uint32_t e) {
    return LiteralFast[(b.buffer << DropBits(e)) >> (64 - LiteralTableBits)];
  }
  // The entries ahead, after a refill.
  inline void LookAhead(const Bits& b, std::uint32_t& e, std::uint32_t& e2) {
    e = Entry(b);
    if (Ahead) e2 = EntryAfter(b, e);
  }

  // How a step ended. The careful steps (Fast false) end in Go or End (the
  // loop ends); the fast ones call nothing and leave what needs a call to
  // their caller (FastPairs' caller), which then goes on with the careful
  // code from there, exactly as a careful step would have:
  // - LiteralStop: a literal reached `stop`: LiteralAtStop is due.
  // - MatchStop: a match (run.apart, run.length) would reach `stop`:
  //   MatchAtStop is due.
  // - Refill: the second step's refill wants more input: the refill, the
  //   look-ahead after it and the rest of the step (Act) for run.current,
  //   run.before are due.
  // - FillMatch: a separate or Big match's refill wants more input: the
  //   refill and the match are due.
  // - Rare: a slow entry, or a separate match whose position code is slow:
  //   Act for run.current, run.before is due.
  enum class Next : std::uint8_t { Go, End, LiteralStop, MatchStop, Refill, FillMatch, Rare };

  // Where a fast run (FastPairs) starts from and ends: the loop's state and
  // what the step that stopped it leaves to do. (Only the exits store here:
  // the fast loop keeps its state in registers.)
  struct FastRun {
    Bits b;
    Window w;
    std::uint32_t e;
    std::uint32_t e2;  // the entry after e's symbol, when e is a literal or a combined match without Big
    std::uint32_t left;  // symbols left in the block, 1 to 65536; 0: a header is due
    std::uint64_t before;
    std::uint32_t current;
    std::uint32_t apart;
    std::uint32_t length;
    bool second;  // the stop came in a pair's second step
  };

  static Next GoOn(bool more) { return more ? Next::Go : Next::End; }

  // A refill; in a fast step none that needs FillPackedBits (false then,
  // with nothing done).
  template <bool Fast>
  [[gnu::always_inline]] static bool RefillIn(Bits& b) {
    if constexpr (Fast) {
      if (b.next > b.last) [[unlikely]]
        return false;
    }
    Refill(b);
    return true;
  }

  // One symbol, from its entry e. Symbols go in pairs, one refill after the
  // second: a literal takes at most 12 bits and a combined match without Big
  // at most 22, so that from 56 bits a pair leaves at least 12, enough to look
  // up the entry of the next symbol before the refill (which does not change
  // those bits), and the lookup need not wait for it. The bits of a literal
  // or a combined match are dropped, and the next entry looked up, before the
  // kinds part ways (Act), so that a mispredicted kind does not hold up the
  // next lookup. The other kinds refill on their own (they are rare).
  // Afterwards e is the next symbol's entry (after a block ends, the header
  // replaces it).
  template <bool Second, bool Fast>
  [[gnu::always_inline]] inline Next Step(Window& w, Bits& b, std::uint32_t& e, std::uint32_t& e2, FastRun& run) {
    const std::uint32_t current = e;
    const std::uint64_t before = b.buffer;
    // Drops the whole of a literal or combined match, a separate one's
    // symbol, nothing when slow. The count takes the whole entry off, not
    // its bits 0-5 alone: its low 6 bits still come out right (they depend
    // on the low 6 bits of the entry only, and the count stays within 0-63),
    // and what lands above them is cleared before anything reads the count
    // (the refill, and the rarer kinds), so that each step spares the mask.
    b.buffer <<= DropBits(current);
    b.count -= current;
    e = Ahead ? e2 : Entry(b);
    if (Second) {
      b.count &= 63;
      if (!RefillIn<Fast>(b)) {
        run.current = current;
        run.before = before;
        return Next::Refill;
      }
    }
    if (Ahead) e2 = EntryAfter(b, e);
    return Act<Second, Fast>(w, b, e, e2, current, before, run);
  }

  // The rest of a step, from the symbol's entry `current` and the bit buffer
  // `before` it.
  template <bool Second, bool Fast>
  [[gnu::always_inline]] inline Next Act(Window& w, Bits& b, std::uint32_t& e, std::uint32_t& e2, std::uint32_t current,
                                         std::uint64_t before, FastRun& run) {
    if ((current & NotLiteral) == 0) {
      w.window[w.pos++] = static_cast<std::uint8_t>(ValueOf(current));
      if (w.pos < w.stop) return Next::Go;
      if constexpr (Fast) return Next::LiteralStop;
      return GoOn(LiteralAtStop(w));
    }
    std::uint32_t length;
    std::uint32_t distance;
    const auto fillMatch = [&] {
      run.apart = (distance & w.mask) + 1;
      run.length = length;
      return Next::FillMatch;
    };
    if ((current & NotCombined) == 0) {
      distance = CombinedDistance(before, current);
      length = ValueOf(current) + 3;
    } else if ((current & (Big | SlowEntry)) == (NotLiteral | NotCombined)) {
      b.count &= 63;
      // LHARK: the length's extra bits (at most 6) stand before the position
      // code.
      const unsigned extra = Lhark ? LengthExtraBits(current) : 0;
      const std::uint32_t p = PositionFast[(b.buffer << extra) >> (64 - PositionTableBits)];
      if constexpr (Fast) {
        if ((p & PositionSlow) != 0) {
          run.current = current;
          run.before = before;
          return Next::Rare;
        }
      }
      if constexpr (Lhark) {
        length = LharkLengthBase[ValueOf(current)] + static_cast<std::uint32_t>((b.buffer >> 1) >> (63 - extra));
        Consume(b, extra);
      } else {
        length = ValueOf(current) + 3;
      }
      distance = TakeDistance(b, p);
      if (!Ahead) e = Entry(b);
      if (!RefillIn<Fast>(b)) return fillMatch();
      if (Ahead) LookAhead(b, e, e2);
    } else if ((current & Big) != 0) {
      distance = CombinedDistance(before, current);
      length = ValueOf(current) + 3;
      if (!Second) {
        b.count &= 63;
        if (!RefillIn<Fast>(b)) return fillMatch();
      }
      if (Ahead) LookAhead(b, e, e2);
    } else {
      if constexpr (Fast) {
        run.current = current;
        run.before = before;
        return Next::Rare;
      }
      b.count &= 63;
      Bits s = b;
      const std::uint32_t symbol = TakeTreeSymbol(s);
      b = s;
      Refill(b);
      if (symbol < 256) {
        w.window[w.pos++] = static_cast<std::uint8_t>(symbol);
        LookAhead(b, e, e2);
        return GoOn(w.pos < w.stop || LiteralAtStop(w));
      }
      length = MatchLength(symbol, b);
      distance = TakeDistance(b, PositionFast[b.buffer >> (64 - PositionTableBits)]);
      Refill(b);
      LookAhead(b, e, e2);
    }
    const std::uint32_t apart = (distance & w.mask) + 1;
    if constexpr (Fast) {
      if (PutMatchAhead(w, apart, length)) return Next::Go;
      run.apart = apart;
      run.length = length;
      return Next::MatchStop;
    }
    return GoOn(PutMatchBack(w, apart, length));
  }

  // Pairs of fast steps for as long as the block has two symbols left and
  // no step needs a call: nothing here calls out, so that the loop's whole
  // state stays in registers. Returns what stopped it, Go when the block
  // has fewer than two symbols left.
  [[gnu::noinline]] Next FastPairs(FastRun& run) {
    Bits b = run.b;
    Window w = run.w;
    std::uint32_t e = run.e;
    std::uint32_t e2 = run.e2;
    std::uint32_t left = run.left;
    Next next = Next::Go;
    run.second = false;
    while (left >= 2) {
      next = Step<false, true>(w, b, e, e2, run);
      if (next != Next::Go) break;
      next = Step<true, true>(w, b, e, e2, run);
      if (next != Next::Go) {
        run.second = true;
        break;
      }
      left -= 2;
    }
    run.b = b;
    run.w = w;
    run.e = e;
    run.e2 = e2;
    run.left = left;
    return next;
  }

  // What a fast step left to do (see Next), the careful way.
  Next Resume(Next stopped, Window& w, Bits& b, FastRun& run) {
    switch (stopped) {
      case Next::LiteralStop:
        return GoOn(LiteralAtStop(w));
      case Next::MatchStop:
        return GoOn(MatchAtStop(w, run.apart, run.length));
      case Next::Refill:
        Refill(b);
        if (Ahead) run.e2 = EntryAfter(b, run.e);
        return Act<true, false>(w, b, run.e, run.e2, run.current, run.before, run);
      case Next::FillMatch:
        Refill(b);
        if (Ahead) LookAhead(b, run.e, run.e2);
        return GoOn(PutMatchBack(w, run.apart, run.length));
      case Next::Rare:
        return run.second ? Act<true, false>(w, b, run.e, run.e2, run.current, run.before, run)
                          : Act<false, false>(w, b, run.e, run.e2, run.current, run.before, run);
      default:
        return stopped;
    }
  }

  // The loop goes the fast way up to the window's `stop` (window.h): runs of
  // FastPairs, and between them the careful steps of what stopped one (and
  // the rest of its pair), a block's last symbol, or a header. It starts
  // from the entry's reader and window, and returns the window as it ends.
  // (The record is not at hand in the loop, which so keeps one more
  // register for its own state.)
  Window Loop(Bits b, Window w) {
    FastRun run{};
    Refill(b);
    for (;;) {
      run.b = b;
      run.w = w;
      const Next stopped = FastPairs(run);
      b = run.b;
      w = run.w;
      if (stopped != Next::Go) {
        if (Resume(stopped, w, b, run) != Next::Go) break;
        // The rest of the pair.
        if (!run.second && Step<true, false>(w, b, run.e, run.e2, run) != Next::Go) break;
        run.left -= 2;
      } else if (run.left == 1) {
        // The last symbol of the block, alone (with its refill).
        if (Step<true, false>(w, b, run.e, run.e2, run) != Next::Go) break;
        run.left = 0;
      } else {
        Bits s = b;  // a copy, so that `b` can stay in registers
        run.left = TakeBlockHeader(s);
        b = s;
        if (run.left == 0) run.left = 65536;
        Refill(b);
        LookAhead(b, run.e, run.e2);
      }
    }
    return w;
  }
};

}  // namespace

namespace {

// Makes the entry's decoder with the position code of its method.
template <bool Lhark>
void MakeBlockDecoder(EntryDecode& d, std::int32_t positionCodeCount, std::int32_t positionCountBits) {
  BlockDecoder<Lhark>& decoder = MakeDecoder<BlockDecoder<Lhark>>(d);
  decoder.PositionCodeCount = positionCodeCount;
  decoder.PositionCountBits = positionCountBits;
}

}  // namespace

// The start operations: the decoder, with the position code of each method.
void StartLh4Lh5(EntryDecode& d) { MakeBlockDecoder<false>(d, 14, 4); }  // 8 KiB window or less
void StartLh6(EntryDecode& d) { MakeBlockDecoder<false>(d, 16, 5); }
void StartLh7(EntryDecode& d) { MakeBlockDecoder<false>(d, 17, 5); }
void StartLhx(EntryDecode& d) { MakeBlockDecoder<false>(d, 20, 5); }  // distance classes up to 2^18 and 18 extra bits
void StartLk7(EntryDecode& d) { MakeBlockDecoder<true>(d, 32, 6); }   // offset classes within the 64 KiB window

void DecodeBlocks(EntryDecode& d) { d.out = EntryDecoder<BlockDecoder<false>>().Loop(d.bits, d.out); }

void DecodeLharkBlocks(EntryDecode& d) { d.out = EntryDecoder<BlockDecoder<true>>().Loop(d.bits, d.out); }

}  // namespace lzh
