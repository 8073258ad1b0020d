/*
 * Encodes bytes as -pm1- and -pm2- streams and records in the stats which forms of the method each
 * stream reached. Both packers first parse the input into items, copies where a match is found and
 * literals otherwise, and write bits only afterwards, because the codes or the selector sent ahead
 * of the items depend on counts taken over them. During the parse the rank list and the match
 * finder have to take in each byte output, copied ones included, or later ranks and distances
 * would be wrong. The -pm2- side also plans at which items new codes start, and its writing pass
 * replays that plan.
 */
#include "pmarc_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string_view>

#include "bit_writer.h"
#include "block_encoder.h"
#include "match_finder.h"
#include "reference.h"

namespace testsupport {

namespace {

namespace ref = lzh::reference;
using Lengths = std::vector<std::uint8_t>;

// A literal (count 0) of the given rank, or a copy of `count` bytes from
// `distance` back.
struct Item {
  std::uint32_t count = 0;
  std::uint32_t distance = 0;
  // Set for literals only; a copy leaves it 0.
  std::uint32_t rank = 0;
  std::uint64_t at = 0;  // bytes output before it
};

// The rank of byte b in the list; the byte then moves to the front, as
// after every byte output.
std::uint32_t RankOf(std::array<std::uint8_t, 256>& list, std::uint8_t b) {
  // The search has to come before the move: afterwards the byte would always be found at rank 0.
  const auto r = static_cast<std::uint32_t>(std::find(list.begin(), list.end(), b) - list.begin());
  ref::MoveToFront(list, b);
  return r;
}

// Copied bytes move to the front as literals do, one at a time and in output order; the ranks of
// later literals depend on it.
void Advance(std::array<std::uint8_t, 256>& list, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) ref::MoveToFront(list, bytes[k]);
}

// ---------------------------------------------------------------------------
// -pm2-

constexpr std::size_t Pm2Window = 8192;
// Symbol s stands for the ranks from Pm2LiteralBase[s] on, as many as its extra bits can tell
// apart. The eight ranges join without gaps: symbol 3 has 5 bits and covers 32 to 63, symbol 7 has
// 6 bits and covers 192 to 255.
constexpr std::array<std::uint32_t, 8> Pm2LiteralBase{0, 8, 16, 32, 64, 96, 128, 192};
constexpr std::array<unsigned, 8> Pm2LiteralBits{3, 3, 4, 5, 5, 5, 6, 6};

// A main code symbol and the plain bits that follow it; with bits = 0 the symbol says everything.
struct Coded {
  std::uint32_t symbol;
  unsigned bits = 0;
  std::uint32_t value = 0;
};

// Takes the last range that starts at or below the rank. Rank 100 gives symbol 5 (base 96) and the
// value 4 in 5 bits.
Coded LiteralSymbol(std::uint32_t rank) {
  std::uint32_t s = 7;
  while (Pm2LiteralBase[s] > rank) --s;
  return {s, Pm2LiteralBits[s], rank - Pm2LiteralBase[s]};
}

// Counts 3 to 16 have a symbol each (9 to 22), larger ones share symbols 23 to 27 with extra bits:
// 40 becomes symbol 25 and the value 7 in 5 bits. A count of 256 takes symbol 28 only at distance
// 1; at other distances it is symbol 27 with the value 127.
Coded CountSymbol(std::uint32_t count, std::uint32_t distance) {
  if (count == 2) return {8};
  if (count == 256 && distance == 1) return {28};
  if (count <= 16) return {count + 6};
  constexpr std::array<std::uint32_t, 5> base{17, 25, 33, 65, 129};
  constexpr std::array<unsigned, 5> bits{3, 3, 5, 6, 7};
  std::uint32_t k = 4;
  while (base[k] > count) --k;
  return {23 + k, bits[k], count - base[k]};
}

// The offset code's symbol t of offset o: 0 below 64, then one per power of two.
std::uint32_t OffsetSlot(std::uint32_t o) { return o < 64 ? 0 : static_cast<std::uint32_t>(std::bit_width(o)) - 6; }
// Slot t above 0 covers 32 << t up to just below 64 << t. Offset 100 has bit width 7, so slot 1,
// base 64 and the value 36 in 6 bits.
unsigned OffsetBitsOf(std::uint32_t t) { return t == 0 ? 6 : t + 5; }
std::uint32_t OffsetBaseOf(std::uint32_t t) { return t == 0 ? 0 : 32u << t; }

// Symbol 8 is left out because its offset goes out as 6 plain bits, symbol 28 because its distance
// is fixed at 1.
bool UsesOffsetCode(std::uint32_t s) { return s >= 9 && s <= 27; }

// A main or offset code: lengths (0: no code) and their canonical codes, or
// one symbol that takes no bits.
struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
  bool noBits = false;
  std::uint32_t n = 0, m = 0, w = 0;  // main code: its count and form
  // In the form without bits `codes` stays empty, so the test also keeps the lookup from reading
  // past its end.
  void Put(BitWriter& out, std::uint32_t s) const {
    if (!noBits) out.PutBits(codes[s], lengths[s]);
  }
};

// Builds the code for one stretch of items from its symbol counts. The lengths are final only
// after the forced minimum has been applied, so m, w, n and the canonical codes are worked out
// last.
Code MainCode(const std::vector<std::uint64_t>& counts, const Pm2Options& o) {
  Code c;
  std::vector<std::uint32_t> used;
  for (std::uint32_t s = 0; s < counts.size(); ++s)
    if (counts[s] != 0) used.push_back(s);
  // The lone symbol is told by n alone, as n - 1, so no lengths are needed.
  if (used.size() == 1 && o.singleForm) {
    c.noBits = true;
    c.n = used[0] + 1;
    return c;
  }
  if (used.size() == 1) {
    c.lengths.assign(29, 0);
    c.lengths[used[0]] = static_cast<std::uint8_t>(std::max(1u, o.forcedM));
  } else {
    c.lengths = HuffmanLengths(counts);
  }
  // An m above the shortest length: a complete code whose lengths are all
  // at least m when there are symbols enough (2^m), lengths L - 1 and L
  // with L = ceil(log2 n); else the lengths raised to m, which leaves
  // codes unassigned.
  const std::uint32_t n = static_cast<std::uint32_t>(used.size());
  const bool flat = o.forcedM != 0 && n >= (1u << o.forcedM) && used.size() > 1 &&
                    *std::min_element(c.lengths.begin(), c.lengths.end(), [](std::uint8_t a, std::uint8_t b) {
                      // A length of 0 means no code, so it is ranked as 255; otherwise an unused
                      // symbol would pass for the shortest code.
                      return (a == 0 ? 255 : a) < (b == 0 ? 255 : b);
                    }) < o.forcedM;
  if (flat) {
    const auto bits = static_cast<unsigned>(std::bit_width(n - 1));  // ceil(log2 n)
    // With 20 symbols bits is 5 and shorter is 12: twelve codes of length 4 and eight of length 5
    // fill the code space exactly (12/16 + 8/32 = 1).
    std::uint32_t shorter = (1u << bits) - n;  // codes of bits - 1
    for (std::uint32_t s : used) c.lengths[s] = static_cast<std::uint8_t>(shorter != 0 ? (--shorter, bits - 1) : bits);
  }
  std::uint32_t shortest = 255, longest = 0, last = 0;
  for (std::uint32_t s = 0; s < c.lengths.size(); ++s) {
    if (c.lengths[s] == 0) continue;
    if (o.forcedM != 0) c.lengths[s] = static_cast<std::uint8_t>(std::max<unsigned>(c.lengths[s], o.forcedM));
    shortest = std::min<std::uint32_t>(shortest, c.lengths[s]);
    longest = std::max<std::uint32_t>(longest, c.lengths[s]);
    last = s;
  }
  // m goes out in 3 bits, hence the cap of 7 when the shortest length is greater.
  c.m = o.forcedM != 0 ? o.forcedM : std::min<std::uint32_t>(shortest, 7);
  // Lengths are stored as length - m + 1, with 0 kept for no code, so w has to hold longest - m +
  // 1. With m = 3 and a longest length of 7 the largest stored value is 5 and w is 3.
  c.w = static_cast<std::uint32_t>(std::bit_width(longest - c.m + 1));
  c.n = std::min<std::uint32_t>(29, std::max(last + 1, o.minN));
  c.codes = CanonicalCodes(c.lengths);
  return c;
}

// Judged from n and the form alone, both of which are in the code's header: n below 10 leaves no
// symbol above 8, and a lone symbol 28 has no offset to send.
bool MainAllowsOffsets(const Code& main) { return main.n >= 10 && !(main.noBits && main.n == 29); }

Code OffsetCode(const std::vector<std::uint64_t>& counts) {
  Code c;
  std::size_t used = 0;
  std::uint32_t only = 0;
  for (std::uint32_t t = 0; t < counts.size(); ++t)
    if (counts[t] != 0) ++used, only = t;
  if (used == 1) {
    c.noBits = true;
    c.lengths.assign(counts.size(), 0);
    c.lengths[only] = 3;  // any length: the one symbol takes no bits
    return c;
  }
  c.lengths = HuffmanLengths(counts);  // at most 7 for 8 symbols
  c.codes = CanonicalCodes(c.lengths);
  return c;
}

// A 0 in the place of m marks the form without bits and ends the header there; a code with lengths
// has an m of at least 1, so the two cannot be confused.
void PutMainCode(BitWriter& out, const Code& c) {
  out.PutBits(c.n, 5);
  if (c.noBits) {
    out.PutBits(0, 3);
    return;
  }
  out.PutBits(c.m, 3);
  out.PutBits(c.w, 3);
  for (std::uint32_t s = 0; s < c.n; ++s) out.PutBits(c.lengths[s] == 0 ? 0 : c.lengths[s] - c.m + 1, c.w);
}

// The number of lengths is not written: it is the k of the position where the code is sent, 5 to
// 8.
void PutOffsetCode(BitWriter& out, const Code& c) {
  for (std::uint8_t l : c.lengths) out.PutBits(l, 3);
}

// The first boundary strictly above count: 3000 gives 4096, and 4096 itself gives 8192.
std::uint64_t NextBoundary(std::uint64_t count) {
  if (count < 1024) return 1024;
  if (count < 2048) return 2048;
  return (count / 4096 + 1) * 4096;
}

// The number of symbols k of the offset code in force after p bytes. Its last slot, k - 1, ends
// just below 32 << k, so 5 symbols reach offsets below 1024 and 8 the whole window.
unsigned OffsetSizeAt(std::uint64_t p) { return p >= 4096 ? 8 : p >= 2048 ? 7 : p >= 1024 ? 6 : 5; }

// ---------------------------------------------------------------------------
// -pm1-

constexpr std::size_t Pm1Longest = 10816;  // distance of offset 2624 + 2^13 - 1

unsigned LiteralClass(std::uint32_t rank) {
  unsigned k = 5;
  while (ref::Pm1LiteralBase[k] > rank) --k;
  return k;
}

// The shortest code of class k under the selector; empty when it has none.
std::string_view ClassCode(unsigned selector, unsigned k) {
  std::string_view best;
  // Under selector 31 class 0 has a code of no bits, returned as an empty view with a non-null
  // pointer, while a class without a code gives a null one. Callers have to test data(), as
  // HasClass does, and not empty().
  if (selector == 31) return k == 0 ? std::string_view("", 0) : std::string_view();
  for (const ref::Pm1ClassCode& c : ref::Pm1ClassCodes)
    if (c.selector == selector && c.klass == k && (best.data() == nullptr || std::string_view(c.bits).size() < best.size()))
      best = c.bits;
  return best;
}

bool HasClass(unsigned selector, unsigned k) { return ClassCode(selector, k).data() != nullptr; }

// A prefix, then the low `bits` bits of value.
void PutPrefixed(BitWriter& out, std::string_view prefix, std::uint32_t value, unsigned bits) {
  out.PutBitString(prefix);
  out.PutBits(value, bits);
}

// Takes 1 to 216. Each field leaves its highest values unused as the way into the next form: two
// bits hold 0 to 2 for runs of 1 to 3, and 11 leads on. A run of 30 is 11 111 1110 and then 5 in 6
// bits.
void PutRunLength(BitWriter& out, std::uint32_t r) {
  if (r <= 3) PutPrefixed(out, "", r - 1, 2);
  else if (r <= 10) PutPrefixed(out, "11", r - 4, 3);
  else if (r <= 24) PutPrefixed(out, "11 111", r - 11, 4);
  else if (r <= 88) PutPrefixed(out, "11 111 1110", r - 25, 6);
  else PutPrefixed(out, "11 111 1111", r - 89, 7);
}

// Takes 3 to 244, built like the run lengths; a count of 2 is told by the copy class instead. A
// count of 20 is 11 110 and then 5 in 3 bits.
void PutCopyCount(BitWriter& out, std::uint32_t n) {
  if (n <= 5) PutPrefixed(out, "", n - 3, 2);
  else if (n <= 10) PutPrefixed(out, "11", n - 6, 3);
  else if (n <= 14) PutPrefixed(out, "11 101", n - 11, 2);
  else if (n <= 22) PutPrefixed(out, "11 110", n - 15, 3);
  else if (n <= 84) PutPrefixed(out, "11 111", n - 23, 6);
  else if (n <= 116) PutPrefixed(out, "11 111 111110", n - 85, 5);
  else PutPrefixed(out, "11 111 111111", n - 117, 7);
}

std::uint32_t CopyClass(std::uint32_t count, std::uint32_t offset) {
  if (count == 2) return offset < 64 ? 0 : 1;
  return offset < 64 ? 2 : offset < 576 ? 3 : offset < 2624 ? 4 : 5;
}

// The class codes and the width of the offset both depend on item.at, the bytes output before the
// copy, so an item with a wrong position would be written in the wrong form.
void PutPm1Copy(BitWriter& out, const Item& item, Pm1Stats& stats) {
  const std::uint32_t offset = item.distance - 1;
  const std::uint32_t c = CopyClass(item.count, offset);
  const unsigned row = ref::Pm1CopyCodeRow(item.at);
  out.PutBitString(ref::Pm1CopyClassCodes[row][c]);
  if (c >= 2) PutCopyCount(out, item.count);
  const unsigned bits = ref::Pm1OffsetBits(c, item.at);
  out.PutBits(offset - ref::Pm1OffsetBase(c), bits);
  stats.copyForms.insert({c, bits});
  stats.positionCodes.insert(row);
  stats.copyCounts.insert(item.count);
}

}  // namespace

// Works in passes: parse into items, find the items after which codes change, build each code from
// the items it will serve, then write. A code goes out before its items, so it cannot be built
// while writing.
std::vector<std::uint8_t> PackPm2(const std::uint8_t* data, std::size_t size, const Pm2Options& options,
                                  Pm2Stats* statsOut) {
  Pm2Stats stats;
  // The window's initial spaces come before the data, so that the matches
  // may reach into them.
  std::vector<std::uint8_t> buffer(Pm2Window, 0x20);
  buffer.insert(buffer.end(), data, data + size);
  MatchFinder finder(buffer.data(), buffer.size(), 256, options.chainLimit);
  for (std::size_t i = 0; i < Pm2Window; ++i) finder.Insert(i);

  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  std::vector<Item> items;
  for (std::uint64_t p = 0; p < size;) {
    const std::size_t i = Pm2Window + p;
    // Offsets of the offset code in force: below 1024 << (k - 5).
    const std::size_t reach = std::size_t{1024} << (OffsetSizeAt(p) - 5);
    Item item{0, 0, 0, p};
    if (options.matches) {
      const auto [length, distance] = finder.Find(i, reach);
      if (length >= 3) {
        item.count = static_cast<std::uint32_t>(length);
        item.distance = static_cast<std::uint32_t>(distance);
      } else if (const std::size_t d = finder.NearestPair(i, 64); d != 0) {
        item.count = 2;
        item.distance = static_cast<std::uint32_t>(d);
      }
    }
    if (item.count == 0) {
      item.rank = RankOf(list, buffer[i]);
      finder.Insert(i);
      ++p;
    } else {
      Advance(list, &buffer[i], item.count);
      for (std::size_t k = 0; k < item.count; ++k) finder.Insert(i + k);
      // The copy begins before the first data byte, such as distance 15 after 10 bytes, and so
      // reads initial spaces.
      if (item.distance > p) {
        ++stats.copiesIntoSpaces;
        stats.farthestIntoSpaces = std::max(stats.farthestIntoSpaces, item.distance);
      }
      p += item.count;
    }
    items.push_back(item);
  }
  stats.items = items.size();

  // Where each main code and offset code starts: boundaries crossed by an
  // item that is not the entry's last.
  struct Event {
    std::uint64_t boundary = 0;
    bool newCode = false;
  };
  // Parallel to items: events[j] tells what is sent right after item j, and a boundary of 0 means
  // nothing.
  std::vector<Event> events(items.size());
  std::vector<std::size_t> mainStarts{0};
  for (std::size_t j = 0; j < items.size(); ++j) {
    const std::uint64_t end = items[j].at + std::max<std::uint32_t>(items[j].count, 1);
    const std::uint64_t b = NextBoundary(items[j].at);
    // Ending exactly on the boundary counts as crossing it. An item has at most 256 bytes and
    // boundaries lie at least 1024 apart, so one item cannot cross two.
    if (end < b || end >= size) continue;
    events[j].boundary = b;
    // Below 4096 only the offset code changes, so newCodeAt is not asked there.
    events[j].newCode = b >= 4096 && options.newCodeAt(b);
    if (events[j].newCode) mainStarts.push_back(j + 1);
  }
  auto symbolOf = [](const Item& it) { return it.count == 0 ? LiteralSymbol(it.rank) : CountSymbol(it.count, it.distance); };
  std::vector<Code> mains;
  for (std::size_t k = 0; k < mainStarts.size(); ++k) {
    std::vector<std::uint64_t> counts(29, 0);
    const std::size_t end = k + 1 < mainStarts.size() ? mainStarts[k + 1] : items.size();
    for (std::size_t j = mainStarts[k]; j < end; ++j) ++counts[symbolOf(items[j]).symbol];
    mains.push_back(MainCode(counts, options));
  }
  // Offset codes: where each is due, whether it is sent, and the counts of
  // the items up to the next one sent.
  struct OffsetPoint {
    std::size_t start;
    unsigned k;
    std::size_t main;
  };
  std::vector<OffsetPoint> points;
  std::size_t mainIndex = 0;
  auto addPoint = [&](std::size_t start, unsigned k) {
    // A main code that can send no offsets gets no offset code, neither here nor in the stream.
    if (MainAllowsOffsets(mains[mainIndex])) points.push_back({start, k, mainIndex});
  };
  addPoint(0, 5);
  for (std::size_t j = 0; j < items.size(); ++j) {
    const Event& e = events[j];
    if (e.boundary == 0) continue;
    // This has to come before addPoint, which judges by the main code that serves the next items.
    if (e.newCode) ++mainIndex;
    // At 1024, 2048 and 4096 the offset code grows, so a new one is due even if the main code
    // stays; from 8192 on it is replaced only together with the main code.
    if (e.boundary < 4096) addPoint(j + 1, e.boundary == 1024 ? 6 : 7);
    else if (e.boundary == 4096 || e.newCode) addPoint(j + 1, 8);
  }
  std::vector<Code> offsets;
  for (std::size_t q = 0; q < points.size(); ++q) {
    std::vector<std::uint64_t> counts(points[q].k, 0);
    const std::size_t end = q + 1 < points.size() ? points[q + 1].start : items.size();
    for (std::size_t j = points[q].start; j < end; ++j) {
      if (items[j].count == 0 || !UsesOffsetCode(symbolOf(items[j]).symbol)) continue;
      const std::uint32_t t = OffsetSlot(items[j].distance - 1);
      // The parse limits distances to the reach at each item's position, so this fires only if
      // that limit and the planned code sizes disagree.
      if (t >= counts.size()) throw std::logic_error("pm2 encoder: offset beyond the offset code");
      ++counts[t];
    }
    offsets.push_back(OffsetCode(counts));
  }

  BitWriter out;
  std::size_t nextPoint = 0;
  const Code* offset = nullptr;
  // Points are in item order and used up one by one, so every place where a code may be due has to
  // call this with its item index, or the later codes would never be sent.
  auto sendOffsetCode = [&](std::size_t start) {
    if (nextPoint < points.size() && points[nextPoint].start == start) {
      offset = &offsets[nextPoint];
      PutOffsetCode(out, *offset);
      stats.offsetSizes.insert(points[nextPoint].k);
      if (offset->noBits) stats.singleOffsetCodes.insert(points[nextPoint].k);
      ++nextPoint;
    }
  };
  auto sendMainCode = [&](const Code& c) {
    PutMainCode(out, c);
    stats.mainForms.insert({c.n, c.noBits ? 0 : c.m});
    stats.longestMainLength.insert(c.noBits ? 0 : *std::max_element(c.lengths.begin(), c.lengths.end()));
    // A code of length l takes 2^-l of the code space; a complete code adds up to exactly 2^32 in
    // these units.
    std::uint64_t kraft = 0;  // in units of 2^-32
    for (std::uint8_t l : c.lengths)
      if (l != 0) kraft += std::uint64_t{1} << (32 - l);
    if (!c.noBits && kraft != std::uint64_t{1} << 32 && !(c.lengths.size() > 0 && kraft == 0)) ++stats.incompleteMainCodes;
  };
  out.PutBits(1, 1);
  // The planning pass left the index at the last main code; writing starts again from the first.
  mainIndex = 0;
  sendMainCode(mains[0]);
  sendOffsetCode(0);
  for (std::size_t j = 0; j < items.size(); ++j) {
    const Item& it = items[j];
    const Coded s = symbolOf(it);
    mains[mainIndex].Put(out, s.symbol);
    out.PutBits(s.value, s.bits);
    stats.symbolsUsed.insert(s.symbol);
    if (s.symbol == 8) {
      out.PutBits(it.distance - 1, 6);
    } else if (UsesOffsetCode(s.symbol)) {
      const std::uint32_t o = it.distance - 1;
      const std::uint32_t t = OffsetSlot(o);
      // The pointer is set by now: a symbol from 9 to 27 makes n at least 10, and each main code
      // that allows offsets has a point at its first item.
      offset->Put(out, t);
      out.PutBits(o - OffsetBaseOf(t), OffsetBitsOf(t));
    }
    const Event& e = events[j];
    if (e.boundary == 0) continue;
    // From 4096 on a bit says whether a new main code follows; at 1024 and 2048 the offset code
    // comes without any such bit.
    if (e.boundary >= 4096) {
      out.PutBits(e.newCode ? 1 : 0, 1);
      (e.newCode ? stats.rebuildsWithCode : stats.rebuildsWithout).insert(e.boundary);
      if (e.newCode) sendMainCode(mains[++mainIndex]);
    }
    sendOffsetCode(j + 1);
  }
  if (statsOut != nullptr) *statsOut = stats;
  return out.Bytes();
}

// Parses into items, picks one selector for the whole entry, then writes copies and runs of
// literals. Empty input gives the selector alone.
std::vector<std::uint8_t> PackPm1(const std::uint8_t* data, std::size_t size, const Pm1Options& options,
                                  Pm1Stats* statsOut) {
  Pm1Stats stats;
  MatchFinder finder(data, size, 244, options.chainLimit);
  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  std::vector<Item> items;
  std::array<std::uint64_t, 6> classCounts{};
  for (std::uint64_t p = 0; p < size;) {
    Item item{0, 0, 0, p};
    if (options.matches) {
      // No copy may begin before the entry's first byte, so the distance is held to p as well.
      const auto [length, distance] = finder.Find(p, std::min<std::size_t>(p, Pm1Longest));
      if (length >= 3) {
        item.count = static_cast<std::uint32_t>(length);
        item.distance = static_cast<std::uint32_t>(distance);
      } else if (const std::size_t d = finder.NearestPair(p, std::min<std::size_t>(p, 320)); d != 0) {
        item.count = 2;
        item.distance = static_cast<std::uint32_t>(d);
      }
    }
    if (item.count == 0) {
      item.rank = RankOf(list, data[p]);
      ++classCounts[LiteralClass(item.rank)];
      finder.Insert(p);
      ++p;
    } else {
      Advance(list, &data[p], item.count);
      for (std::size_t k = 0; k < item.count; ++k) finder.Insert(p + k);
      p += item.count;
    }
    items.push_back(item);
  }

  // The selector: the one asked for, else the one with the fewest literal bits.
  unsigned selector = 0;
  if (options.selector >= 0) {
    selector = static_cast<unsigned>(options.selector);
  } else {
    // UINT64_MAX marks a selector that lacks a code for a class in use. The bits of the rank
    // within its class are left out of the cost since they are the same under every selector, and
    // on a tie the lowest selector stays.
    std::uint64_t best = UINT64_MAX;
    for (unsigned sel = 0; sel < 32; ++sel) {
      std::uint64_t cost = 0;
      for (unsigned k = 0; k < 6 && cost != UINT64_MAX; ++k)
        if (classCounts[k] != 0) cost = HasClass(sel, k) ? cost + classCounts[k] * ClassCode(sel, k).size() : UINT64_MAX;
      if (cost < best) best = cost, selector = sel;
    }
  }
  // Catches a requested selector that cannot express the data before any bit is written.
  for (unsigned k = 0; k < 6; ++k)
    if (classCounts[k] != 0 && !HasClass(selector, k))
      throw std::invalid_argument("pm1 encoder: a literal class the selector has no code for");
  stats.selector = selector;

  BitWriter out;
  out.PutBits(selector, 5);
  // A flag bit of 0 starts a copy and 1 starts a run. A run below 216 that is not the last is
  // followed by its copy without a flag: 300 literals and a copy go out as a run of 216, a flagged
  // run of 84 and then the bare copy.
  for (std::size_t i = 0; i < items.size();) {
    if (items[i].count != 0) {
      out.PutBits(0, 1);
      PutPm1Copy(out, items[i++], stats);
      continue;
    }
    std::size_t j = i;
    while (j < items.size() && items[j].count == 0 && j - i < 216) ++j;
    const auto r = static_cast<std::uint32_t>(j - i);
    const bool last = j == items.size();
    // Announces one literal more than there is, so that the data ends inside the run. A run of 216
    // cannot be raised, being the longest the run codes hold.
    const std::uint32_t said = last && options.endInsideRun && r < 216 ? r + 1 : r;
    out.PutBits(1, 1);
    PutRunLength(out, said);
    stats.runLengths.insert(said);
    for (; i < j; ++i) {
      const unsigned k = LiteralClass(items[i].rank);
      out.PutBitString(ClassCode(selector, k));
      out.PutBits(items[i].rank - ref::Pm1LiteralBase[k], ref::Pm1LiteralBits[k]);
    }
    // A full run implies no copy after it, so the next item, literal or copy, begins with its own
    // flag.
    if (r == 216) continue;
    if (!last) {
      PutPm1Copy(out, items[i++], stats);
    } else if (said != r) {
      stats.endsInsideRun = true;
    } else if (options.lastCopy && items.back().at > 0) {
      PutPm1Copy(out, Item{2, 1, 0, size}, stats);  // two more bytes than the entry holds
    } else {
      stats.endsAfterRun = true;
    }
  }
  if (statsOut != nullptr) *statsOut = stats;
  return out.Bytes();
}

}  // namespace testsupport
