// -lh1- and -lh2-: the adaptive Huffman coder, in one window loop for both.
// Every decoded symbol is counted at once, and the count may reshape its
// tree, so the decoder's trees evolve exactly as the encoder's did: the
// initial tree, the node an incremented node swaps with, the rebuild at a
// root frequency of 0x8000 with its rounding and tie order, and the growth
// of the -lh2- position tree all decide the meaning of later bits.
//
// One node array holds two trees: the literal/length tree at nodes 0 to
// 2N-2 (root 0; N = 314 symbols for -lh1-, 286 for -lh2-) and, for -lh2-,
// the position tree from node 628 (root 628) to its last node. An internal
// node's children are the nodes c-1 (1 bit) and c (0 bit), c = its child
// field; a leaf's child field is the complement of its symbol. Within a
// tree frequencies do not increase with the node number, and the nodes of
// each run of equal frequency form a block whose lowest node is
// slots[block].first, so an increment finds its swap partner in constant
// time. Every change keeps children numbered above their parent and inside
// the tree, so each walk ends at a leaf within the array whatever the input
// bits are. The one thing packed data can exhaust is the stack of block
// numbers: that ends the entry with ERR_DATA.
//
// How it is fast:
// - One record per node (frequency, child, block, parent), and one record
//   per index for the arrays indexed by block number, stack slot or symbol,
//   so that the hot steps need two base addresses and no sign extension.
//   The count's climb from a leaf to the root is a chain of dependent
//   loads, most of a symbol's time: so a node holds its parent as a
//   pointer, and each step is one load. The walk hands its leaf to the
//   count, which need not look it up. The initial trees are the same for
//   every entry of a method: made once, then copied.
// - A walk starts with one lookup of the next TopBits bits in a table of
//   the nodes they lead to from the root, one table for each tree. A table
//   is made from its tree when it is needed; every node whose child it read
//   is marked, and an exchange of subtrees at a marked node, a rebuild, or
//   the growth of the position tree clears it, so it always gives what a
//   bit-by-bit walk would. (An entry names the node reached, and the walk
//   goes on from that node's child as it is now; so only the children of
//   the nodes passed on the way matter, and clearing at a growth, which
//   turns a leaf into a node, is merely cautious.)
// - -lh1- positions are a fixed code of 3 to 8 bits: one lookup of the
//   next 8 bits gives the position and the bits to drop.
#include <algorithm>

#include "entry.h"

namespace lzh {

namespace {

constexpr std::uint16_t RebuildFrequency = 0x8000;
constexpr std::uint16_t PositionRootFrequency = 0xFFFF;
constexpr std::uint32_t PositionSpan = 64;     // distances per position code
constexpr std::int32_t NoEscapeSymbol = 512;
constexpr std::ptrdiff_t PositionRoot = 628;
constexpr std::ptrdiff_t PositionSymbolBase = 314;  // position code q is symbol 314 + q
constexpr std::int32_t UsableBlockNumbers = 628;     // block numbers 1 to 627 (0 means none)
constexpr std::size_t NodeCount = 884;               // 2 * 314 + 2 * 128
constexpr unsigned SymbolBits = 32;  // valid bits wanted before a symbol (a walk refills if it needs more)
constexpr unsigned DistanceBits = 22;  // before a match's escape bits and position (-lh1-: 8 + 14)
constexpr unsigned TopBits = 5;

struct Node {
  std::uint16_t freq;
  std::int16_t child;  // second child c (children c - 1 on a 1 bit, c on a 0 bit), or ~symbol
  std::int16_t block;
  Node* parent;  // into the nodes of its Trees (see InitialTrees)
};

// A leaf that a walk ends at, with its symbol.
struct Reached {
  std::ptrdiff_t symbol;
  Node* leaf;
};

struct Slot {
  std::int16_t first;  // by block number: its lowest node
  std::int16_t free;   // by stack index: unused block numbers
  std::int16_t leaf;   // by symbol: its node
  std::uint8_t marked; // by node: its child is in its tree's top table
  std::uint8_t unused;
};

struct Trees {
  std::array<Node, NodeCount> nodes;
  std::array<Slot, NodeCount> slots;
  std::int32_t freeTop;
  std::int32_t posTreeLast;
  std::uint16_t posUpdateCount;
  std::uint32_t nextPosThreshold;
  // The top tables of the literal/length tree (0) and the position tree
  // (1): node reached (bits 0-15) and bits taken (from bit 16) for each
  // value of the next TopBits bits; `topNodes` lists the marked nodes;
  // `topValid` is false when the table must be made again.
  std::array<std::array<std::uint32_t, 1u << TopBits>, 2> top;
  std::array<std::array<std::int16_t, 1u << TopBits>, 2> topNodes;
  std::array<std::uint32_t, 2> topNodeCount;
  std::array<bool, 2> topValid;
  // The settings of the entry's method.
  std::int32_t symbolCount;
  std::int32_t escapeSymbol;  // the symbol followed by 8 more bits of length
  std::uint32_t posDictSize;  // -lh2-: distances the position tree grows to cover
};

// ---------------------------------------------------------------------------
// The -lh1- position code: 64 positions with fixed lengths (position 0: 3
// bits, 1-3: 4, 4-11: 5, 12-23: 6, 24-47: 7, 48-63: 8), canonical codes in
// position order. One entry per value of the next 8 bits: the bits of the
// code in bits 0-7, the position times 64 from bit 8.
constexpr std::array<std::uint32_t, 256> MakeLh1Positions() {
  std::array<std::uint32_t, 256> table{};
  std::uint32_t at = 0;
  for (std::uint32_t q = 0; q < 64; ++q) {
    const std::uint32_t length = q < 1 ? 3 : q < 4 ? 4 : q < 12 ? 5 : q < 24 ? 6 : q < 48 ? 7 : 8;
    for (std::uint32_t k = 0; k < 1u << (8 - length); ++k) table[at++] = length | (q * PositionSpan) << 8;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> Lh1Positions = MakeLh1Positions();
static_assert(Lh1Positions[255] == (8 | 63 * PositionSpan << 8), "the -lh1- position code fills its table");

// ---------------------------------------------------------------------------
// The tree steps.

std::int16_t Node16(std::ptrdiff_t node) { return static_cast<std::int16_t>(node); }

inline std::ptrdiff_t TakeBlockNumber(Trees& trees) {
  if (trees.freeTop >= UsableBlockNumbers) [[unlikely]]
    throw ERR_DATA;
  return trees.slots[static_cast<std::size_t>(trees.freeTop++)].free;
}

// The initial literal/length tree of SymbolCount leaves of frequency 1
// (symbol s at node 2N-2-s), each internal node the sum of its two
// children; also clears the marks and the top tables.
void BuildInitialTreesOnce(Trees& trees) {
  const std::ptrdiff_t n = trees.symbolCount;
  for (std::size_t k = 0; k < NodeCount; ++k) {
    trees.nodes[k].block = 0;
    trees.slots[k].marked = 0;
  }
  for (std::int32_t j = 0; j < UsableBlockNumbers; ++j) trees.slots[static_cast<std::size_t>(j)].free = Node16(j);
  Node* const nodes = trees.nodes.data();
  for (std::ptrdiff_t s = 0; s < n; ++s) {
    const std::ptrdiff_t leaf = 2 * n - 2 - s;
    nodes[leaf].child = Node16(~s);
    nodes[leaf].freq = 1;
    nodes[leaf].block = 1;
    trees.slots[static_cast<std::size_t>(s)].leaf = Node16(leaf);
  }
  trees.freeTop = 2;
  trees.slots[1].first = Node16(n - 1);
  for (std::ptrdiff_t k = n - 2; k >= 0; --k) {
    nodes[k].child = Node16(2 * k + 2);
    nodes[2 * k + 1].parent = nodes + k;
    nodes[2 * k + 2].parent = nodes + k;
    nodes[k].freq = static_cast<std::uint16_t>(nodes[2 * k + 1].freq + nodes[2 * k + 2].freq);
    const std::ptrdiff_t block = nodes[k].freq == nodes[k + 1].freq ? nodes[k + 1].block : TakeBlockNumber(trees);
    nodes[k].block = Node16(block);
    trees.slots[static_cast<std::size_t>(block)].first = Node16(k);
  }
  trees.topNodeCount = {0, 0};
  trees.topValid = {false, false};
}

// The records after BuildInitialTreesOnce for the 314 symbols of -lh1- and
// the 286 of -lh2-: the same for every entry, so made once and copied. The
// trees of every entry stand at one place, the family room of the one
// record, so the parent pointers of a copy point into the trees it is
// copied back into.
struct InitialTrees {
  bool made;
  Trees trees;
};

std::array<InitialTrees, 2> Initial{};

void BuildInitialTrees(Trees& trees) {
  InitialTrees& start = Initial[trees.symbolCount == 314 ? 0 : 1];
  if (!start.made) {
    BuildInitialTreesOnce(trees);
    start.trees = trees;
    start.made = true;
    return;
  }
  trees = start.trees;
}

inline void ReturnBlockNumber(Trees& trees, std::ptrdiff_t block) {
  trees.slots[static_cast<std::size_t>(--trees.freeTop)].free = Node16(block);
}

// Points whatever now sits at node n back at n.
inline void Attach(Node* nodes, Slot* slots, std::ptrdiff_t n) {
  const std::ptrdiff_t c = nodes[n].child;
  if (c < 0) {
    slots[~c].leaf = Node16(n);
  } else {
    nodes[c].parent = nodes + n;
    nodes[c - 1].parent = nodes + n;
  }
}

// Moves node p of the tree whose last node is `last` to the first node of
// its block (exchanging the subtrees), counts it there, and returns the
// parent of the node that now holds it. The blocks of a tree are its runs of
// equal frequency, so the neighbours' frequencies tell p's place: p is the
// first node of its block when node p - 1 (of the same tree: the root is
// never counted) has another frequency, and alone in it when node p + 1, if
// it belongs to the tree, has another one too. A node alone in its block
// keeps the block, which merges upwards when it reaches the frequency
// above; otherwise the counted node leaves its block for the one above or a
// new one.
inline Node* Increment(Trees& trees, Node* p, const Node* last) {
  Node* const nodes = trees.nodes.data();
  Slot* const slots = trees.slots.data();
  const std::uint16_t f = p->freq;
  const std::uint16_t before = p[-1].freq;
  Node* q = p;
  std::ptrdiff_t b;
  if (before != f) {
    if (p[1].freq != f || p == last) {  // (node p + 1 is read even past the tree's end: it is in the array)
      // Alone in its block: the block moves up with it or merges upwards.
      const auto g = static_cast<std::uint16_t>(f + 1);
      p->freq = g;
      if (g == before) [[unlikely]] {
        ReturnBlockNumber(trees, p->block);
        p->block = p[-1].block;
      }
      return p->parent;
    }
    b = p->block;
  } else {
    const std::ptrdiff_t n = p - nodes;
    b = p->block;
    const std::ptrdiff_t first = slots[b].first;
    q = nodes + first;
    std::swap(p->child, q->child);
    if ((slots[n].marked | slots[first].marked) != 0) trees.topValid[n >= PositionRoot ? 1 : 0] = false;
    Attach(nodes, slots, n);
    Attach(nodes, slots, first);
  }
  const std::ptrdiff_t e = q - nodes;
  slots[b].first = Node16(e + 1);
  const auto g = static_cast<std::uint16_t>(q->freq + 1);
  q->freq = g;
  if (g == q[-1].freq) {
    q->block = q[-1].block;
  } else {
    const std::ptrdiff_t block = TakeBlockNumber(trees);
    q->block = Node16(block);
    slots[block].first = Node16(e);
  }
  return q->parent;
}

// Halves the leaf frequencies (rounding up) of the tree at nodes first to
// end - 1 and rebuilds it in place; clears the marks and both top tables.
[[gnu::noinline]] void Rebuild(Trees& trees, std::ptrdiff_t first, std::ptrdiff_t end) {
  Node* const nodes = trees.nodes.data();
  Slot* const slots = trees.slots.data();
  // 1. Leaves to the front, in node order, with halved frequencies (rounded
  // up); every block of the tree is given back.
  std::ptrdiff_t m = first;
  for (std::ptrdiff_t i = first; i < end; ++i) {
    if (nodes[i].child < 0) {
      nodes[m].child = nodes[i].child;
      nodes[m].freq = static_cast<std::uint16_t>((nodes[i].freq + 1u) / 2u);
      ++m;
    }
    const std::ptrdiff_t block = nodes[i].block;
    if (slots[block].first == i) ReturnBlockNumber(trees, block);
  }
  --m;  // the last collected leaf

  // 2. Join pairs from the bottom up. Leaves whose frequency is not above a
  // new node's sum go below it (numbered higher): on ties the internal node
  // comes first.
  auto copy = [nodes](std::ptrdiff_t to, std::ptrdiff_t from) {
    nodes[to].child = nodes[from].child;
    nodes[to].freq = nodes[from].freq;
  };
  std::ptrdiff_t k = end - 1;
  std::ptrdiff_t i = end - 2;
  while (k >= first) {
    while (k >= i && m >= first) copy(k--, m--);
    if (k < first) break;  // a tree of one leaf
    const auto sum = static_cast<std::uint16_t>(nodes[i].freq + nodes[i + 1].freq);
    std::ptrdiff_t p = m + 1;
    while (p > first && nodes[p - 1].freq <= sum) --p;
    for (std::ptrdiff_t x = m; x >= p; --x) copy(k--, x);
    m = p - 1;
    nodes[k].child = Node16(i + 1);
    nodes[k].freq = sum;
    --k;
    i -= 2;
  }

  // 3. Re-link and re-block.
  std::uint32_t previous = 0;
  std::ptrdiff_t block = 0;
  for (std::ptrdiff_t n = first; n < end; ++n) {
    Attach(nodes, slots, n);
    if (nodes[n].freq != previous || n == first) {
      block = TakeBlockNumber(trees);
      slots[block].first = Node16(n);
    }
    nodes[n].block = Node16(block);
    previous = nodes[n].freq;
  }
  for (Slot& slot : trees.slots) slot.marked = 0;
  trees.topNodeCount = {0, 0};
  trees.topValid = {false, false};
}

// Counts the literal/length symbol a walk reached: the rebuild at 0x8000
// (which moves the leaves), the root, then every node from the leaf up.
inline void CountSymbol(Trees& trees, Reached r, std::int32_t symbolCount) {
  Node* const nodes = trees.nodes.data();
  if (nodes[0].freq == RebuildFrequency) [[unlikely]] {
    Rebuild(trees, 0, 2 * symbolCount - 1);
    r.leaf = nodes + trees.slots[static_cast<std::size_t>(r.symbol)].leaf;
  }
  ++nodes[0].freq;
  const Node* const last = nodes + 2 * symbolCount - 2;
  for (Node* p = r.leaf; p != nodes;) p = Increment(trees, p, last);
}

// Counts a -lh2- position code (symbols 314 to 441) at its leaf: the
// rebuild when the position root's count (kept apart, the root's frequency
// field being 0xFFFF) reaches 0x8000, then every node from the leaf up to
// the root.
inline void CountPositionCode(Trees& trees, Reached r) {
  Node* const nodes = trees.nodes.data();
  if (trees.posUpdateCount == RebuildFrequency) [[unlikely]] {
    Rebuild(trees, PositionRoot, trees.posTreeLast + 1);
    trees.posUpdateCount = nodes[PositionRoot].freq;
    nodes[PositionRoot].freq = PositionRootFrequency;
    r.leaf = nodes + trees.slots[static_cast<std::size_t>(r.symbol)].leaf;
  }
  const Node* const last = nodes + trees.posTreeLast;
  for (Node* p = r.leaf; p != nodes + PositionRoot;) p = Increment(trees, p, last);
  ++trees.posUpdateCount;
}

// Adds every -lh2- position code whose distances `decoded` bytes now
// reach: a code joins once more than 64 q bytes are decoded, until the
// codes cover PosDictSize. The tree's last leaf becomes a node over itself
// and the new leaf (frequency 0, a new block), which is counted at once.
[[gnu::noinline]] void GrowPositions(Trees& trees, std::uint32_t decoded) {
  Node* const nodes = trees.nodes.data();
  Slot* const slots = trees.slots.data();
  while (decoded > trees.nextPosThreshold) {
    const std::ptrdiff_t s = trees.posTreeLast;
    const auto q = static_cast<std::ptrdiff_t>(trees.nextPosThreshold / PositionSpan);
    nodes[s + 1].child = nodes[s].child;
    nodes[s + 1].freq = nodes[s].freq;
    nodes[s + 1].block = nodes[s].block;
    slots[~static_cast<std::ptrdiff_t>(nodes[s + 1].child)].leaf = Node16(s + 1);

    nodes[s + 2].child = Node16(~(PositionSymbolBase + q));
    nodes[s + 2].freq = 0;
    const std::ptrdiff_t block = TakeBlockNumber(trees);
    nodes[s + 2].block = Node16(block);
    slots[block].first = Node16(s + 2);
    slots[PositionSymbolBase + q].leaf = Node16(s + 2);

    nodes[s].child = Node16(s + 2);
    nodes[s + 1].parent = nodes + s;
    nodes[s + 2].parent = nodes + s;
    if (s == PositionRoot) {
      nodes[PositionRoot].freq = PositionRootFrequency;
      slots[nodes[s + 1].block].first = Node16(s + 1);
    }
    trees.posTreeLast = static_cast<std::int32_t>(s + 2);
    trees.topValid[1] = false;
    CountPositionCode(trees, {PositionSymbolBase + q, nodes + s + 2});
    trees.nextPosThreshold += PositionSpan;
    if (trees.nextPosThreshold >= trees.posDictSize) trees.nextPosThreshold = 0xFFFFFFFFu;
  }
}

// ---------------------------------------------------------------------------
// Walks

// Fills the entries of top table t that start with the `depth` bits of
// `prefix`, which lead from the root to node p, and marks the nodes whose
// child it reads.
void FillTop(Trees& trees, std::size_t t, std::ptrdiff_t p, unsigned depth, std::uint32_t prefix) {
  if (depth == TopBits) {
    trees.top[t][prefix] = static_cast<std::uint32_t>(p) | TopBits << 16;
    return;
  }
  trees.slots[static_cast<std::size_t>(p)].marked = 1;
  trees.topNodes[t][trees.topNodeCount[t]++] = Node16(p);
  const std::ptrdiff_t c = trees.nodes[static_cast<std::size_t>(p)].child;
  if (c < 0) {
    const unsigned rest = TopBits - depth;
    const std::uint32_t entry = static_cast<std::uint32_t>(p) | depth << 16;
    for (std::uint32_t k = 0; k < 1u << rest; ++k) trees.top[t][(prefix << rest) + k] = entry;
    return;
  }
  FillTop(trees, t, c - 1, depth + 1, prefix << 1 | 1);
  FillTop(trees, t, c, depth + 1, prefix << 1);
}

// Makes top table t of the tree at `root`.
[[gnu::noinline]] void MakeTop(Trees& trees, std::size_t t, std::ptrdiff_t root) {
  for (std::uint32_t k = 0; k < trees.topNodeCount[t]; ++k)
    trees.slots[static_cast<std::size_t>(trees.topNodes[t][k])].marked = 0;
  trees.topNodeCount[t] = 0;
  FillTop(trees, t, root, 0, 0);
  trees.topValid[t] = true;
}

// Goes on with a walk that has taken `used` of the buffer's valid bits and
// reached node n; `bits` is the buffer without the bits taken. Drops the
// walk's bits and returns the leaf it ends at.
inline Reached WalkOn(Trees& trees, PackedBits& b, std::ptrdiff_t n, std::uint64_t bits, unsigned used) {
  Node* const nodes = trees.nodes.data();
  std::ptrdiff_t c = nodes[n].child;
  while (c >= 0) {
    if (used == b.count) [[unlikely]] {
      b.buffer = bits;
      b.count = 0;
      Refill(b);
      bits = b.buffer;
      used = 0;
    }
    n = c - static_cast<std::ptrdiff_t>(bits >> 63);
    c = nodes[n].child;
    bits <<= 1;
    ++used;
  }
  b.buffer = bits;
  b.count -= used;
  return {~c, nodes + n};
}

// The leaf of the tree at `root` with top table t that the next bits lead
// to; at least TopBits valid bits.
inline Reached Walk(Trees& trees, PackedBits& b, std::size_t t, std::ptrdiff_t root) {
  if (!trees.topValid[t]) [[unlikely]]
    MakeTop(trees, t, root);
  const std::uint32_t e = trees.top[t][b.buffer >> (64 - TopBits)];
  const unsigned taken = e >> 16;
  return WalkOn(trees, b, e & 0xFFFFu, b.buffer << taken, taken);
}

// The -lh2- distance minus one, with `decoded` the bytes produced so far:
// the position code from its tree (counted), then 6 bits.
inline std::uint32_t TakeLh2Distance(Trees& trees, PackedBits& b, std::uint32_t decoded) {
  if (decoded > trees.nextPosThreshold) [[unlikely]]
    GrowPositions(trees, decoded);
  const Reached r = Walk(trees, b, 1, PositionRoot);
  CountPositionCode(trees, r);
  const std::ptrdiff_t q = r.symbol - PositionSymbolBase;
  if (b.count < 6) Refill(b);
  const auto low = static_cast<std::uint32_t>(b.buffer >> 58);
  Consume(b, 6);
  return static_cast<std::uint32_t>(q) * PositionSpan + low;
}

// The loop of both methods, from the entry's reader and window; Lh2
// chooses the position code. Returns the window as it ends. (The record is
// not at hand in the loop, which so keeps one more register for its own
// state.)
template <bool Lh2>
[[gnu::always_inline]] inline Window AdaptiveLoop(Trees& trees, PackedBits b, Window w) {
  const std::ptrdiff_t escape = trees.escapeSymbol;
  const std::int32_t symbolCount = trees.symbolCount;
  for (;;) {
    if (b.count < SymbolBits) Refill(b);
    const Reached r = Walk(trees, b, 0, 0);
    CountSymbol(trees, r, symbolCount);
    std::ptrdiff_t s = r.symbol;
    if (s < 256) {
      if (!PutLiteral(w, static_cast<std::uint32_t>(s))) break;
      continue;
    }
    if (b.count < DistanceBits) Refill(b);
    if (s == escape) {
      s += static_cast<std::ptrdiff_t>(b.buffer >> 56);
      Consume(b, 8);
    }
    std::uint32_t distance;
    if constexpr (Lh2) {
      // The position code stops growing long before 4 GiB: a larger count changes nothing.
      distance = TakeLh2Distance(trees, b, static_cast<std::uint32_t>(std::min<std::uint64_t>(Produced(w), UINT32_MAX)));
    } else {
      const std::uint32_t e = Lh1Positions[b.buffer >> 56];
      const unsigned codeBits = e & 0xFFu;
      distance = (e >> 8) + static_cast<std::uint32_t>((b.buffer << codeBits) >> 58);
      Consume(b, codeBits + 6);
    }
    if (!PutMatch(w, distance, static_cast<std::uint32_t>(s) - 253)) break;
  }
  return w;
}

}  // namespace

// -lh1-: 314 literal/length symbols (256 bytes, 58 lengths 3 to 60; no
// escape), the fixed position code.
void StartLh1(EntryDecode& d) {
  Trees& trees = MakeDecoder<Trees>(d);
  trees.symbolCount = 314;
  trees.escapeSymbol = NoEscapeSymbol;
  BuildInitialTrees(trees);
}

// -lh2-: 286 literal/length symbols (lengths 3 to 32, symbol 285 followed
// by 8 bits for lengths 32 to 287), and a position tree that starts with
// position code 0 alone and grows up to 128 codes (8 KiB).
void StartLh2(EntryDecode& d) {
  Trees& trees = MakeDecoder<Trees>(d);
  trees.symbolCount = 286;
  trees.escapeSymbol = 285;
  BuildInitialTrees(trees);
  Node& root = trees.nodes[PositionRoot];
  root.child = Node16(~PositionSymbolBase);
  root.freq = 1;
  const std::ptrdiff_t block = TakeBlockNumber(trees);
  root.block = Node16(block);
  trees.slots[static_cast<std::size_t>(block)].first = Node16(PositionRoot);
  trees.slots[PositionSymbolBase].leaf = Node16(PositionRoot);
  trees.posTreeLast = PositionRoot;
  trees.posUpdateCount = 0;
  trees.posDictSize = 1u << 13;
  trees.nextPosThreshold = PositionSpan;
}

void DecodeLh1(EntryDecode& d) { d.out = AdaptiveLoop<false>(EntryDecoder<Trees>(), d.bits, d.out); }

void DecodeLh2(EntryDecode& d) { d.out = AdaptiveLoop<true>(EntryDecoder<Trees>(), d.bits, d.out); }

}  // namespace lzh
