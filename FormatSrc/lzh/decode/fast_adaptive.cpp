// -lh1- and -lh2- through one loop: the window loop of DecodeWindow with the
// adaptive coder of adaptive_huffman.cpp built in, giving the same bytes,
// flushes, callbacks, trees and errors.
//
// The trees evolve exactly as the plain coder's: every increment here is
// IncrementNode step for step (so a stream that runs out of block numbers
// ends with ERR_DATA at the same symbol), the growth of the -lh2- position
// tree is GrowPositionTree's, and a rebuild is the plain RebuildTree itself.
// What differs is where the trees are kept while an entry decodes:
//
// - One record of eight bytes per node (frequency, child, parent, block),
//   and one record per index for the arrays indexed by block number, stack
//   slot or symbol, all of this file, so that the hot steps need two base
//   addresses and no sign extension. The start operations build the initial
//   trees there as BuildInitialTree and StartDecoderLh2 build them in the
//   plain coder's arrays; the records are handed to those arrays and back
//   only around a rebuild, which runs on them. (The trees carry nothing
//   from one entry to the next, so the plain arrays need not follow.)
// - A walk starts with one lookup of the next TopBits bits in a table of
//   the nodes they lead to from the root, one table for each tree. A table
//   is made from its tree when it is needed; every node whose child it read
//   is marked, and an exchange of subtrees at a marked node, a rebuild, or
//   the growth of the position tree clears it, so it always gives what a
//   bit-by-bit walk would. (An entry names the node reached, and the walk
//   goes on from that node's child as it is now; so only the children of
//   the nodes passed on the way matter, and clearing at a growth, which
//   turns a leaf into a node, is merely cautious.)
//
// -lh1- positions take the static position code through the lookup of
// fast_static.h, made from the fixed code's tables by the first entry.
#include "fast_static.h"
#include "fast_window.h"

namespace lzh {

namespace {

constexpr std::uint16_t RebuildFrequency = 0x8000;
constexpr std::uint16_t PositionRootFrequency = 0xFFFF;
constexpr std::uint32_t PositionSpan = 64;
constexpr unsigned SymbolBits = 32;  // valid bits wanted before a symbol (a walk refills if it needs more)
constexpr unsigned DistanceBits = 22;  // before a match's escape bits and position (-lh1-: 8 + 14)
constexpr unsigned TopBits = 5;
constexpr std::size_t NodeCount = AdaptiveNodeCount;

struct Node {
  std::uint16_t freq;
  std::int16_t child;  // second child c (children c - 1 on a 1 bit, c on a 0 bit), or ~symbol
  std::int16_t parent;
  std::int16_t block;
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
};

Trees T{};

// ---------------------------------------------------------------------------
// The plain coder's arrays and these records.

// The fixed -lh1- position code: PositionLengths and PositionTable as
// StartDecoderLh1 makes them (the same for every entry), kept after the
// first entry so that later starts copy them, and its lookup.
struct Lh1Positions {
  bool made;
  std::array<std::uint8_t, 64> lengths;
  std::array<std::uint16_t, 256> table;
  std::array<std::uint32_t, 256> fast;
};

Lh1Positions Lh1Code{};

// The plain coder's trees into the records (marks and top tables cleared).
void TakeFromPlain() {
  for (std::size_t n = 0; n < NodeCount; ++n) {
    T.nodes[n] = {NodeFreq[n], NodeChild[n], NodeParent[n], NodeBlock[n]};
    T.slots[n].first = BlockFirst[n];
    T.slots[n].free = FreeBlocks[n];
    T.slots[n].marked = 0;
  }
  for (std::size_t s = 0; s < SymbolLeaf.size(); ++s) T.slots[s].leaf = SymbolLeaf[s];
  T.freeTop = FreeBlockTop;
  T.posTreeLast = PosTreeLast;
  T.posUpdateCount = PosUpdateCount;
  T.nextPosThreshold = NextPosThreshold;
  T.topNodeCount = {0, 0};
  T.topValid = {false, false};
}

// The records into the plain coder's arrays.
void GiveToPlain() {
  for (std::size_t n = 0; n < NodeCount; ++n) {
    NodeFreq[n] = T.nodes[n].freq;
    NodeChild[n] = T.nodes[n].child;
    NodeParent[n] = T.nodes[n].parent;
    NodeBlock[n] = T.nodes[n].block;
    BlockFirst[n] = T.slots[n].first;
    FreeBlocks[n] = T.slots[n].free;
  }
  for (std::size_t s = 0; s < SymbolLeaf.size(); ++s) SymbolLeaf[s] = T.slots[s].leaf;
  FreeBlockTop = T.freeTop;
  PosTreeLast = T.posTreeLast;
  PosUpdateCount = T.posUpdateCount;
  NextPosThreshold = T.nextPosThreshold;
}

// RebuildTree(first, end) on the plain arrays.
[[gnu::noinline]] void Rebuild(std::int32_t first, std::int32_t end) {
  GiveToPlain();
  RebuildTree(first, end);
  TakeFromPlain();
}

// ---------------------------------------------------------------------------
// The steps of adaptive_huffman.cpp on the records.

std::int16_t Node16(std::ptrdiff_t node) { return static_cast<std::int16_t>(node); }

inline std::ptrdiff_t TakeBlockNumber() {
  if (T.freeTop >= UsableBlockNumbers) [[unlikely]]
    throw ERR_DATA;
  return T.slots[static_cast<std::size_t>(T.freeTop++)].free;
}

// BuildInitialTree, for SymbolCount and MatchLimit; also clears the marks
// and the top tables.
void BuildInitialTreesOnce() {
  const std::ptrdiff_t n = SymbolCount;
  EscapeSymbol = n < MatchLimit + 254 ? static_cast<std::int32_t>(n - 1) : NoEscapeSymbol;
  for (std::size_t k = 0; k < NodeCount; ++k) {
    T.nodes[k].block = 0;
    T.slots[k].marked = 0;
  }
  for (std::int32_t j = 0; j < UsableBlockNumbers; ++j) T.slots[static_cast<std::size_t>(j)].free = Node16(j);
  Node* const nodes = T.nodes.data();
  for (std::ptrdiff_t s = 0; s < n; ++s) {
    const std::ptrdiff_t leaf = 2 * n - 2 - s;
    nodes[leaf].child = Node16(~s);
    nodes[leaf].freq = 1;
    nodes[leaf].block = 1;
    T.slots[static_cast<std::size_t>(s)].leaf = Node16(leaf);
  }
  T.freeTop = 2;
  T.slots[1].first = Node16(n - 1);
  for (std::ptrdiff_t k = n - 2; k >= 0; --k) {
    nodes[k].child = Node16(2 * k + 2);
    nodes[2 * k + 1].parent = Node16(k);
    nodes[2 * k + 2].parent = Node16(k);
    nodes[k].freq = static_cast<std::uint16_t>(nodes[2 * k + 1].freq + nodes[2 * k + 2].freq);
    const std::ptrdiff_t block = nodes[k].freq == nodes[k + 1].freq ? nodes[k + 1].block : TakeBlockNumber();
    nodes[k].block = Node16(block);
    T.slots[static_cast<std::size_t>(block)].first = Node16(k);
  }
  T.topNodeCount = {0, 0};
  T.topValid = {false, false};
}

// The records after BuildInitialTreesOnce for the 314 symbols of -lh1- and
// the 286 of -lh2-: the same for every entry, so made once and copied.
struct InitialTrees {
  bool made;
  std::int32_t escape;
  Trees trees;
};

std::array<InitialTrees, 2> Initial{};

void BuildInitialTrees() {
  InitialTrees& start = Initial[SymbolCount == 314 ? 0 : 1];
  if (!start.made) {
    BuildInitialTreesOnce();
    start.trees = T;
    start.escape = EscapeSymbol;
    start.made = true;
    return;
  }
  T = start.trees;
  EscapeSymbol = start.escape;
}

inline void ReturnBlockNumber(std::ptrdiff_t block) {
  T.slots[static_cast<std::size_t>(--T.freeTop)].free = Node16(block);
}

// Points whatever now sits at node n back at n.
inline void Attach(Node* nodes, Slot* slots, std::ptrdiff_t n) {
  const std::ptrdiff_t c = nodes[n].child;
  if (c < 0) {
    slots[~c].leaf = Node16(n);
  } else {
    nodes[c].parent = Node16(n);
    nodes[c - 1].parent = Node16(n);
  }
}

// IncrementNode, for a node of the tree whose last node is `last`. The
// blocks of a tree are its runs of equal frequency, so the tests of
// IncrementNode read the frequencies of the neighbours: n is the first node
// of its block when node n - 1 (of the same tree: the root is never
// counted) has another frequency, and alone in it when node n + 1, if it
// belongs to the tree, has another one too. The block numbers change as
// IncrementNode changes them.
inline std::ptrdiff_t Increment(std::ptrdiff_t n, std::ptrdiff_t last) {
  Node* const nodes = T.nodes.data();
  Slot* const slots = T.slots.data();
  Node* const p = nodes + n;
  const std::uint16_t f = p->freq;
  const std::uint16_t before = p[-1].freq;
  std::ptrdiff_t e = n;
  std::ptrdiff_t b;
  if (before != f) {
    if (p[1].freq != f || n == last) {  // (node n + 1 is read even past the tree's end: it is in the array)
      // Alone in its block: the block moves up with it or merges upwards.
      const auto g = static_cast<std::uint16_t>(f + 1);
      p->freq = g;
      if (g == before) [[unlikely]] {
        ReturnBlockNumber(p->block);
        p->block = p[-1].block;
      }
      return p->parent;
    }
    b = p->block;
  } else {
    b = p->block;
    e = slots[b].first;
    std::swap(p->child, nodes[e].child);
    if ((slots[n].marked | slots[e].marked) != 0) T.topValid[n >= PositionRoot ? 1 : 0] = false;
    Attach(nodes, slots, n);
    Attach(nodes, slots, e);
  }
  Node* const q = nodes + e;
  slots[b].first = Node16(e + 1);
  const auto g = static_cast<std::uint16_t>(q->freq + 1);
  q->freq = g;
  if (g == q[-1].freq) {
    q->block = q[-1].block;
  } else {
    const std::ptrdiff_t block = TakeBlockNumber();
    q->block = Node16(block);
    slots[block].first = Node16(e);
  }
  return q->parent;
}

// CountSymbol.
inline void CountSymbol(std::ptrdiff_t s, std::int32_t symbolCount) {
  if (T.nodes[0].freq == RebuildFrequency) [[unlikely]] {
    Rebuild(0, 2 * symbolCount - 1);
  }
  ++T.nodes[0].freq;
  const std::ptrdiff_t last = 2 * symbolCount - 2;
  for (std::ptrdiff_t n = T.slots[static_cast<std::size_t>(s)].leaf; n != 0;) n = Increment(n, last);
}

// CountPosition.
inline void CountPositionCode(std::ptrdiff_t code) {
  if (T.posUpdateCount == RebuildFrequency) [[unlikely]] {
    Rebuild(PositionRoot, T.posTreeLast + 1);
    T.posUpdateCount = T.nodes[PositionRoot].freq;
    T.nodes[PositionRoot].freq = PositionRootFrequency;
  }
  const std::ptrdiff_t last = T.posTreeLast;
  for (std::ptrdiff_t n = T.slots[static_cast<std::size_t>(PositionSymbolBase + code)].leaf; n != PositionRoot;)
    n = Increment(n, last);
  ++T.posUpdateCount;
}

// GrowPositionTree, with `decoded` for DecodedCount.
[[gnu::noinline]] void GrowPositions(std::uint32_t decoded) {
  Node* const nodes = T.nodes.data();
  Slot* const slots = T.slots.data();
  while (decoded > T.nextPosThreshold) {
    const std::ptrdiff_t s = T.posTreeLast;
    const auto q = static_cast<std::ptrdiff_t>(T.nextPosThreshold / PositionSpan);
    nodes[s + 1].child = nodes[s].child;
    nodes[s + 1].freq = nodes[s].freq;
    nodes[s + 1].block = nodes[s].block;
    slots[~static_cast<std::ptrdiff_t>(nodes[s + 1].child)].leaf = Node16(s + 1);

    nodes[s + 2].child = Node16(~(PositionSymbolBase + q));
    nodes[s + 2].freq = 0;
    const std::ptrdiff_t block = TakeBlockNumber();
    nodes[s + 2].block = Node16(block);
    slots[block].first = Node16(s + 2);
    slots[PositionSymbolBase + q].leaf = Node16(s + 2);

    nodes[s].child = Node16(s + 2);
    nodes[s + 1].parent = Node16(s);
    nodes[s + 2].parent = Node16(s);
    if (s == PositionRoot) {
      nodes[PositionRoot].freq = PositionRootFrequency;
      slots[nodes[s + 1].block].first = Node16(s + 1);
    }
    T.posTreeLast = static_cast<std::int32_t>(s + 2);
    T.topValid[1] = false;
    CountPositionCode(q);
    T.nextPosThreshold += PositionSpan;
    if (T.nextPosThreshold >= static_cast<std::uint32_t>(PosDictSize)) T.nextPosThreshold = 0xFFFFFFFFu;
  }
}

// ---------------------------------------------------------------------------
// Walks

// Fills the entries of top table t that start with the `depth` bits of
// `prefix`, which lead from the root to node p, and marks the nodes whose
// child it reads.
void FillTop(std::size_t t, std::ptrdiff_t p, unsigned depth, std::uint32_t prefix) {
  if (depth == TopBits) {
    T.top[t][prefix] = static_cast<std::uint32_t>(p) | TopBits << 16;
    return;
  }
  T.slots[static_cast<std::size_t>(p)].marked = 1;
  T.topNodes[t][T.topNodeCount[t]++] = Node16(p);
  const std::ptrdiff_t c = T.nodes[static_cast<std::size_t>(p)].child;
  if (c < 0) {
    const unsigned rest = TopBits - depth;
    const std::uint32_t entry = static_cast<std::uint32_t>(p) | depth << 16;
    for (std::uint32_t k = 0; k < 1u << rest; ++k) T.top[t][(prefix << rest) + k] = entry;
    return;
  }
  FillTop(t, c - 1, depth + 1, prefix << 1 | 1);
  FillTop(t, c, depth + 1, prefix << 1);
}

// Makes top table t of the tree at `root`.
[[gnu::noinline]] void MakeTop(std::size_t t, std::ptrdiff_t root) {
  for (std::uint32_t k = 0; k < T.topNodeCount[t]; ++k)
    T.slots[static_cast<std::size_t>(T.topNodes[t][k])].marked = 0;
  T.topNodeCount[t] = 0;
  FillTop(t, root, 0, 0);
  T.topValid[t] = true;
}

// Goes on with a walk that has taken `used` of the buffer's valid bits and
// reached a node whose NodeChild is c; `bits` is the buffer without the
// bits taken. Drops the walk's bits and returns the leaf's symbol.
inline std::ptrdiff_t WalkOn(PackedBits& b, std::ptrdiff_t c, std::uint64_t bits, unsigned used) {
  const Node* const nodes = T.nodes.data();
  while (c >= 0) {
    if (used == b.count) [[unlikely]] {
      b.buffer = bits;
      b.count = 0;
      Refill(b);
      bits = b.buffer;
      used = 0;
    }
    c = nodes[c - static_cast<std::ptrdiff_t>(bits >> 63)].child;
    bits <<= 1;
    ++used;
  }
  b.buffer = bits;
  b.count -= used;
  return ~c;
}

// The symbol of the tree at `root` with top table t; at least TopBits
// valid bits.
inline std::ptrdiff_t Walk(PackedBits& b, std::size_t t, std::ptrdiff_t root) {
  if (!T.topValid[t]) [[unlikely]]
    MakeTop(t, root);
  const std::uint32_t e = T.top[t][b.buffer >> (64 - TopBits)];
  const unsigned taken = e >> 16;
  return WalkOn(b, T.nodes[e & 0xFFFFu].child, b.buffer << taken, taken);
}

// A literal/length symbol.
inline std::ptrdiff_t WalkSymbol(PackedBits& b) { return Walk(b, 0, 0); }

// A position code of -lh2-.
inline std::ptrdiff_t WalkPosition(PackedBits& b) { return Walk(b, 1, PositionRoot) - PositionSymbolBase; }

// DecodeDistanceLh2, with `decoded` the bytes produced so far.
inline std::uint32_t TakeLh2Distance(PackedBits& b, std::uint32_t decoded) {
  if (decoded > T.nextPosThreshold) [[unlikely]]
    GrowPositions(decoded);
  const std::ptrdiff_t q = WalkPosition(b);
  CountPositionCode(q);
  if (b.count < 6) Refill(b);
  const auto low = static_cast<std::uint32_t>(b.buffer >> 58);
  Consume(b, 6);
  return static_cast<std::uint32_t>(q) * PositionSpan + low;
}

// The loop of both methods; Lh2 chooses the position code.
template <bool Lh2>
void DecodeAdaptiveLoop() {
  PackedBits b = StartPackedBits();
  if (UnpackedSize == 0) return;
  FastWindow w = StartFastWindow();
  const std::ptrdiff_t escape = EscapeSymbol;
  const std::int32_t symbolCount = SymbolCount;
  for (;;) {
    if (b.count < SymbolBits) Refill(b);
    std::ptrdiff_t s = WalkSymbol(b);
    CountSymbol(s, symbolCount);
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
      distance = TakeLh2Distance(b, static_cast<std::uint32_t>(w.done + w.pos));
    } else {
      distance = TakeStaticDistance(b, Lh1Code.fast);
    }
    if (!PutMatch(w, distance, static_cast<std::uint32_t>(s) - 253)) break;
  }
  FinishFastWindow(w);
}

}  // namespace

void StartDecoderLh1Fast() {
  SymbolCount = 314;
  MatchLimit = 60;
  InitBitInput();
  PositionSymbols = 64;
  BuildInitialTrees();
  if (!Lh1Code.made) {
    FixedPositionLengths(0);
    BuildDecodeTable(64, PositionLengths.data(), 8, PositionTable.data());
    std::copy_n(PositionLengths.begin(), Lh1Code.lengths.size(), Lh1Code.lengths.begin());
    Lh1Code.table = PositionTable;
    MakeStaticPositionFast();
    Lh1Code.fast = StaticPositionFast;
    Lh1Code.made = true;
  }
  std::copy(Lh1Code.lengths.begin(), Lh1Code.lengths.end(), PositionLengths.begin());
  PositionTable = Lh1Code.table;
}

void StartDecoderLh2Fast() {
  SymbolCount = 286;
  MatchLimit = 256;
  InitBitInput();
  BuildInitialTrees();
  Node& root = T.nodes[PositionRoot];
  root.child = Node16(~PositionSymbolBase);
  root.freq = 1;
  const std::ptrdiff_t block = TakeBlockNumber();
  root.block = Node16(block);
  T.slots[static_cast<std::size_t>(block)].first = Node16(PositionRoot);
  T.slots[PositionSymbolBase].leaf = Node16(PositionRoot);
  T.posTreeLast = PositionRoot;
  T.posUpdateCount = 0;
  PosDictSize = std::int32_t{1} << std::min(WindowBits, 13);
  T.nextPosThreshold = PositionSpan;
}

void AdoptAdaptiveTrees() {
  TakeFromPlain();
  if (SymbolCount == 314 && !Lh1Code.made) {
    std::copy_n(PositionLengths.begin(), Lh1Code.lengths.size(), Lh1Code.lengths.begin());
    Lh1Code.table = PositionTable;
    MakeStaticPositionFast();
    Lh1Code.fast = StaticPositionFast;
    Lh1Code.made = true;
  }
}

void DecodeLh1WindowFast() { DecodeAdaptiveLoop<false>(); }

void DecodeLh2WindowFast() { DecodeAdaptiveLoop<true>(); }

}  // namespace lzh
