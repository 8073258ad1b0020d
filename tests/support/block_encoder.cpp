/*
 * Turns literals and matches into packed blocks, and separately into the bytes they stand for.
 * EncodeBlocks cuts the items into runs, and PutBlock gives each run codes of its own: one pass
 * maps items to symbols and counts them, HuffmanLengths and CanonicalCodes make codes from the
 * counts, and a second pass writes the symbols after the header. ExpandItems shares no code with
 * this path, so its result does not depend on the encoder.
 */
#include "block_encoder.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <queue>
#include <utility>

#include "bit_writer.h"

namespace testsupport {

// Lengths {1, 2, 2} give 0, 10 and 11 in binary: after the one-bit code `next` is 1, and the shift
// to two bits makes it 2. A symbol of length 0 keeps the value 0, which is not a code.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint32_t> codes(lengths.size());
  std::uint32_t next = 0;
  for (unsigned length = 1; length <= 16; ++length, next <<= 1)
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == length) codes[s] = next++;
  return codes;
}

std::size_t SentCount(const std::vector<std::uint8_t>& lengths) {
  std::size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

void PutSchemeLength(BitWriter& w, unsigned length) {
  if (length < 7) return w.PutBits(length, 3);
  w.PutBits(7, 3);
  for (unsigned k = 7; k < length; ++k) w.PutBit(true);
  w.PutBit(false);
}

void PutSmallCode(BitWriter& w, const std::vector<std::uint8_t>& lengths, unsigned width, std::size_t zeroRunAt) {
  const std::size_t n = SentCount(lengths);
  w.PutBits(static_cast<std::uint32_t>(n), width);
  for (std::size_t i = 0; i < n;) {
    PutSchemeLength(w, lengths[i++]);
    // `i` is already past the length just sent, so 0 never matches. With lengths 4, 0, 2, 0, 0, 5
    // and zeroRunAt 3 the run is 2, and the next length sent is 5.
    if (i == zeroRunAt) {
      unsigned k = 0;
      while (k < 3 && i < n && lengths[i] == 0) ++k, ++i;
      w.PutBits(k, 2);
    }
  }
}

namespace {

using Lengths = std::vector<std::uint8_t>;

constexpr unsigned LongestCode = 16;

}  // namespace

Lengths HuffmanLengths(std::vector<std::uint64_t> counts) {
  std::size_t used = static_cast<std::size_t>(std::count_if(counts.begin(), counts.end(), [](auto c) { return c != 0; }));
  // A lone symbol would be the root itself and get length 0, so unused symbols are given a count
  // of 1 until two are in use.
  for (std::size_t s = 0; used < 2 && s < counts.size(); ++s)
    if (counts[s] == 0) counts[s] = 1, ++used;
  for (;;) {
    using Node = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    std::vector<std::size_t> parent;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      parent.push_back(0);
      if (counts[s] != 0) queue.push({counts[s], s});
    }
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent.push_back(0);
      // Nodes below counts.size() are symbols and joined nodes follow, so the last one added is
      // the root, where the depth walk below ends.
      parent[a.second] = parent[b.second] = parent.size() - 1;
      queue.push({a.first + b.first, parent.size() - 1});
    }
    const std::size_t root = parent.size() - 1;
    Lengths lengths(counts.size(), 0);
    unsigned longest = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      if (counts[s] == 0) continue;
      unsigned depth = 0;
      for (std::size_t n = s; n != root; n = parent[n]) ++depth;
      lengths[s] = static_cast<std::uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= LongestCode) return lengths;
    // Halving narrows the gap between large and small counts and so flattens the tree; the + 1
    // keeps a used symbol from dropping to 0 and losing its code. 100 becomes 51, then 26, while 1
    // stays 1.
    for (auto& c : counts)
      if (c != 0) c = c / 2 + 1;
  }
}

namespace {

struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
  // `codes` must read the member, since `l` has been moved from; this works only while `lengths`
  // is declared before `codes`.
  explicit Code(Lengths l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
  void Put(BitWriter& w, std::uint32_t s) const { w.PutBits(codes[s], lengths[s]); }
};

// A symbol with `extraBits` bits of `extra` after its code.
struct Coded {
  std::uint32_t symbol;
  unsigned extraBits;
  std::uint32_t extra;
};

Coded LengthSymbol(std::uint32_t length, const BlockScheme& scheme) {
  // Matches start at length 3, which becomes 256, the first symbol after the literals.
  if (!scheme.lhark || length <= 10) return {length + 253, 0, 0};
  if (length == 514 && scheme.lharkLongest288) return {288, 0, 0};
  // Four symbols share each extra-bit count: 264 has one bit and base 11, so it covers 11 and 12;
  // 287 has six bits and base 451, and reaches 514.
  for (std::uint32_t s = 264; s <= 287; ++s) {
    const unsigned n = (s - 260) / 4;
    const std::uint32_t base = ((4 + s % 4) << n) + 3;
    if (length >= base && length < base + (1u << n)) return {s, n, length - base};
  }
  return {0, 0, 0};  // not a length of the scheme
}

Coded PositionSymbol(std::uint32_t distance, const BlockScheme& scheme) {
  if (distance == 0) return {0, 0, 0};
  const auto width = static_cast<unsigned>(std::bit_width(distance));
  // Distance 5 has width 3: symbol 3, then the two bits below its top bit, 01.
  if (!scheme.lhark) return {width, width - 1, distance - (1u << (width - 1))};
  if (distance < 4) return {distance, 0, 0};
  const unsigned n = width - 2;
  // The symbol holds the width and the second-highest bit. Distance 13 (1101) gives n = 2 and
  // symbol 7 with base 3 << 2 = 12, leaving 1 as the extra bits.
  const std::uint32_t c = 2 + 2 * n + ((distance >> n) & 1);
  return {c, n, distance - ((2 + c % 2) << n)};
}

void PutBlock(BitWriter& w, const LzItem* items, std::size_t count, const BlockScheme& scheme) {
  const std::uint32_t literalCount = scheme.lhark ? 289 : 510;
  std::vector<Coded> symbols, positions;
  std::vector<std::uint64_t> literalCounts(literalCount), positionCounts(scheme.positionCount);
  for (std::size_t k = 0; k < count; ++k) {
    const LzItem& item = items[k];
    if (item.length == 0) {
      symbols.push_back({item.literal, 0, 0});
      ++literalCounts[item.literal];
      continue;
    }
    symbols.push_back(LengthSymbol(item.length, scheme));
    ++literalCounts[symbols.back().symbol];
    positions.push_back(PositionSymbol(item.distance, scheme));
    ++positionCounts[positions.back().symbol];
  }
  const Code literal(HuffmanLengths(literalCounts));
  const Code position(HuffmanLengths(positionCounts));

  // The literal/length lengths as length-code symbols: 0 one zero, 1 and 4
  // bits 3-18 zeros, 2 and 9 bits 20 or more, l + 2 a length l.
  std::vector<Coded> sends;
  const std::size_t n = SentCount(literal.lengths);
  for (std::size_t i = 0; i < n;) {
    if (literal.lengths[i] != 0) {
      sends.push_back({literal.lengths[i++] + 2u, 0, 0});
      continue;
    }
    std::size_t run = 0;
    while (i + run < n && literal.lengths[i + run] == 0) ++run;
    if (run >= 20) {
      run = std::min<std::size_t>(run, 531);
      sends.push_back({2, 9, static_cast<std::uint32_t>(run - 20)});
    } else if (run >= 3) {
      // A run of 19 fits neither form: 18 zeros go out here and the last one as symbol 0 on the
      // next turn.
      run = std::min<std::size_t>(run, 18);
      sends.push_back({1, 4, static_cast<std::uint32_t>(run - 3)});
    } else {
      run = 1;
      sends.push_back({0, 0, 0});
    }
    i += run;
  }
  std::vector<std::uint64_t> sendCounts(19);
  for (const Coded& c : sends) ++sendCounts[c.symbol];
  const Code lengthCode(HuffmanLengths(sendCounts));

  w.PutBits(static_cast<std::uint32_t>(count & 0xFFFF), 16);
  PutSmallCode(w, lengthCode.lengths, 5, 3);
  w.PutBits(static_cast<std::uint32_t>(n), 9);
  for (const Coded& c : sends) {
    lengthCode.Put(w, c.symbol);
    w.PutBits(c.extra, c.extraBits);
  }
  PutSmallCode(w, position.lengths, scheme.positionWidth, 0);

  std::size_t p = 0;
  for (const Coded& s : symbols) {
    literal.Put(w, s.symbol);
    // Only matches have an entry in `positions`, in item order, so `p` moves on for them alone.
    if (s.symbol < 256) continue;
    w.PutBits(s.extra, s.extraBits);
    const Coded& d = positions[p++];
    position.Put(w, d.symbol);
    w.PutBits(d.extra, d.extraBits);
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeBlocks(const std::vector<LzItem>& items, const BlockScheme& scheme) {
  BitWriter w;
  for (std::size_t at = 0; at < items.size(); at += scheme.itemsPerBlock)
    PutBlock(w, items.data() + at, std::min(scheme.itemsPerBlock, items.size() - at), scheme);
  return w.Bytes();
}

std::vector<std::uint8_t> ExpandItems(const std::vector<LzItem>& items, unsigned windowBits) {
  const std::uint32_t mask = (1u << windowBits) - 1;
  std::vector<std::uint8_t> window(mask + 1, ' ');
  std::vector<std::uint8_t> out;
  std::uint32_t pos = 0;
  for (const LzItem& item : items) {
    if (item.length == 0) {
      out.push_back(item.literal);
      window[pos++ & mask] = item.literal;
      continue;
    }
    // Going byte by byte lets a match read what it has just written: distance 0 and length 4
    // repeat the previous byte four times.
    for (std::uint32_t k = 0; k < item.length; ++k) {
      const std::uint8_t b = window[(pos - item.distance - 1) & mask];
      out.push_back(b);
      window[pos++ & mask] = b;
    }
  }
  return out;
}

}  // namespace testsupport
