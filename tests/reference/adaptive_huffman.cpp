// -lh1- and -lh2-: the adaptive Huffman coder. Every decoded symbol is
// counted at once, and the count may reshape its tree, so the decoder's
// trees evolve exactly as the encoder's did: the initial tree, the node an
// incremented node swaps with, the rebuild at a root frequency of 0x8000
// with its rounding and tie order, and the growth of the -lh2- position tree
// all decide the meaning of later bits.
//
// One set of node arrays holds two trees: the literal/length tree at nodes
// 0 to 2N-2 (root 0) and, for -lh2-, the position tree from node 628 (root
// 628) to PosTreeLast. An internal node's children are the nodes c-1 (1 bit)
// and c (0 bit), c = NodeChild; a leaf's NodeChild is the complement of its
// symbol. Within a tree frequencies do not increase with the node number,
// and the nodes of each run of equal frequency form a block whose lowest
// node is BlockFirst[block], so an increment finds its swap partner in
// constant time.
//
// Only this file changes the trees, and every change keeps children
// numbered above their parent and inside the tree, so each walk ends at a
// leaf within the arrays whatever the input bits are. The one thing packed
// data can exhaust is the stack of block numbers: that ends the entry with
// ERR_DATA.
#include <algorithm>

#include "reference.h"

namespace lzh::reference {

std::int32_t SymbolCount = 0;
std::uint16_t MatchLimit = 0;
std::int32_t EscapeSymbol = NoEscapeSymbol;

std::array<std::uint16_t, AdaptiveNodeCount> NodeFreq{};
std::array<std::int16_t, AdaptiveNodeCount> NodeChild{};
std::array<std::int16_t, AdaptiveNodeCount> NodeParent{};
std::array<std::int16_t, AdaptiveNodeCount> NodeBlock{};
std::array<std::int16_t, AdaptiveNodeCount> BlockFirst{};
std::array<std::int16_t, AdaptiveNodeCount> FreeBlocks{};
std::int32_t FreeBlockTop = 0;
std::array<std::int16_t, AdaptiveSymbolCount> SymbolLeaf{};

std::int32_t PosTreeLast = PositionRoot;
std::uint16_t PosUpdateCount = 0;
std::int32_t PosDictSize = 0;
std::uint32_t NextPosThreshold = 0;

namespace {

constexpr std::uint16_t RebuildFrequency = 0x8000;
constexpr std::uint16_t PositionRootFrequency = 0xFFFF;
constexpr std::uint32_t PositionSpan = 64;     // distances per position code
constexpr std::int32_t MaxPositionBits = 13;   // 128 position codes fill the arrays

std::size_t At(std::int32_t node) { return static_cast<std::size_t>(node); }
std::int16_t Node16(std::int32_t node) { return static_cast<std::int16_t>(node); }
std::int16_t Leaf(std::int32_t symbol) { return static_cast<std::int16_t>(~symbol); }

std::int32_t TakeBlock() {
  if (FreeBlockTop >= UsableBlockNumbers) throw ERR_DATA;
  return FreeBlocks[At(FreeBlockTop++)];
}

void ReturnBlock(std::int32_t block) { FreeBlocks[At(--FreeBlockTop)] = Node16(block); }

// Points whatever now sits at node n back at n: a leaf's symbol, or an
// internal node's two children.
void Attach(std::int32_t n) {
  const std::int32_t c = NodeChild[At(n)];
  if (c < 0) {
    SymbolLeaf[At(~c)] = Node16(n);
  } else {
    NodeParent[At(c)] = Node16(n);
    NodeParent[At(c - 1)] = Node16(n);
  }
}

void CopyNode(std::int32_t to, std::int32_t from) {
  NodeChild[At(to)] = NodeChild[At(from)];
  NodeFreq[At(to)] = NodeFreq[At(from)];
}

// Walks from the root to a leaf and returns the leaf's symbol. The bits come
// from a copy of BitWindow and are dropped 16 at a time, then the rest.
std::int32_t WalkAdaptiveTree(std::int32_t root) {
  std::int32_t c = NodeChild[At(root)];
  std::uint16_t bits = BitWindow;
  unsigned used = 0;
  while (c >= 0) {
    if (used == 16) {
      SkipBits(16);
      bits = BitWindow;
      used = 0;
    }
    const std::int32_t next = (bits & 0x8000u) != 0 ? c - 1 : c;
    bits = static_cast<std::uint16_t>(bits << 1);
    ++used;
    c = NodeChild[At(next)];
  }
  SkipBits(used);
  return ~c;
}

}  // namespace

void BuildInitialTree() {
  const std::int32_t n = SymbolCount;
  EscapeSymbol = n < MatchLimit + 254 ? n - 1 : NoEscapeSymbol;
  NodeBlock.fill(0);
  for (std::int32_t j = 0; j < UsableBlockNumbers; ++j) FreeBlocks[At(j)] = Node16(j);
  for (std::int32_t s = 0; s < n; ++s) {
    const std::int32_t leaf = 2 * n - 2 - s;
    NodeChild[At(leaf)] = Leaf(s);
    NodeFreq[At(leaf)] = 1;
    NodeBlock[At(leaf)] = 1;
    SymbolLeaf[At(s)] = Node16(leaf);
  }
  FreeBlockTop = 2;
  BlockFirst[1] = Node16(n - 1);
  for (std::int32_t k = n - 2; k >= 0; --k) {
    NodeChild[At(k)] = Node16(2 * k + 2);
    NodeParent[At(2 * k + 1)] = Node16(k);
    NodeParent[At(2 * k + 2)] = Node16(k);
    NodeFreq[At(k)] = static_cast<std::uint16_t>(NodeFreq[At(2 * k + 1)] + NodeFreq[At(2 * k + 2)]);
    std::int32_t block;
    if (NodeFreq[At(k)] == NodeFreq[At(k + 1)]) {
      block = NodeBlock[At(k + 1)];
    } else {
      block = TakeBlock();
    }
    NodeBlock[At(k)] = Node16(block);
    BlockFirst[At(block)] = Node16(k);
  }
}

std::int32_t IncrementNode(std::int32_t n) {
  const std::int32_t b = NodeBlock[At(n)];
  const std::int32_t e = BlockFirst[At(b)];
  std::int32_t m = n;
  if (e != n) {
    std::swap(NodeChild[At(n)], NodeChild[At(e)]);
    Attach(n);
    Attach(e);
    m = e;
  } else if (NodeBlock[At(n + 1)] != b) {
    // Alone in its block: the block moves up with it or merges upwards.
    ++NodeFreq[At(n)];
    if (NodeFreq[At(n)] == NodeFreq[At(n - 1)]) {
      ReturnBlock(b);
      NodeBlock[At(n)] = NodeBlock[At(n - 1)];
    }
    return NodeParent[At(n)];
  }
  BlockFirst[At(b)] = Node16(e + 1);
  ++NodeFreq[At(m)];
  if (NodeFreq[At(m)] == NodeFreq[At(m - 1)]) {
    NodeBlock[At(m)] = NodeBlock[At(m - 1)];
  } else {
    const std::int32_t block = TakeBlock();
    NodeBlock[At(m)] = Node16(block);
    BlockFirst[At(block)] = Node16(m);
  }
  return NodeParent[At(m)];
}

void RebuildTree(std::int32_t first, std::int32_t end) {
  // 1. Leaves to the front, in node order, with halved frequencies (rounded
  // up); every block of the tree is given back.
  std::int32_t m = first;
  for (std::int32_t i = first; i < end; ++i) {
    if (NodeChild[At(i)] < 0) {
      NodeChild[At(m)] = NodeChild[At(i)];
      NodeFreq[At(m)] = static_cast<std::uint16_t>((NodeFreq[At(i)] + 1u) / 2u);
      ++m;
    }
    const std::int32_t block = NodeBlock[At(i)];
    if (BlockFirst[At(block)] == i) ReturnBlock(block);
  }
  --m;  // the last collected leaf

  // 2. Join pairs from the bottom up. Leaves whose frequency is not above a
  // new node's sum go below it (numbered higher): on ties the internal node
  // comes first.
  std::int32_t k = end - 1;
  std::int32_t i = end - 2;
  while (k >= first) {
    while (k >= i && m >= first) CopyNode(k--, m--);
    if (k < first) break;  // a tree of one leaf
    const auto sum = static_cast<std::uint16_t>(NodeFreq[At(i)] + NodeFreq[At(i + 1)]);
    std::int32_t p = m + 1;
    while (p > first && NodeFreq[At(p - 1)] <= sum) --p;
    for (std::int32_t x = m; x >= p; --x) CopyNode(k--, x);
    m = p - 1;
    NodeChild[At(k)] = Node16(i + 1);
    NodeFreq[At(k)] = sum;
    --k;
    i -= 2;
  }

  // 3. Re-link and re-block.
  std::uint32_t previous = 0;
  std::int32_t block = 0;
  for (std::int32_t n = first; n < end; ++n) {
    Attach(n);
    if (NodeFreq[At(n)] != previous || n == first) {
      block = TakeBlock();
      BlockFirst[At(block)] = Node16(n);
    }
    NodeBlock[At(n)] = Node16(block);
    previous = NodeFreq[At(n)];
  }
}

void CountSymbol(std::int32_t s) {
  if (NodeFreq[0] == RebuildFrequency) RebuildTree(0, 2 * SymbolCount - 1);
  ++NodeFreq[0];
  for (std::int32_t n = SymbolLeaf[At(s)]; n != 0;) n = IncrementNode(n);
}

std::uint16_t DecodeSymbolAdaptive() {
  std::int32_t s = WalkAdaptiveTree(0);
  CountSymbol(s);
  if (s == EscapeSymbol) s += ReadBits(8);
  return static_cast<std::uint16_t>(s);
}

void CountPosition(std::int32_t code) {
  if (PosUpdateCount == RebuildFrequency) {
    RebuildTree(PositionRoot, PosTreeLast + 1);
    PosUpdateCount = NodeFreq[PositionRoot];
    NodeFreq[PositionRoot] = PositionRootFrequency;
  }
  for (std::int32_t n = SymbolLeaf[At(PositionSymbolBase + code)]; n != PositionRoot;) n = IncrementNode(n);
  ++PosUpdateCount;
}

void GrowPositionTree() {
  while (DecodedCount > NextPosThreshold) {
    const std::int32_t s = PosTreeLast;
    const auto q = static_cast<std::int32_t>(NextPosThreshold / PositionSpan);
    NodeChild[At(s + 1)] = NodeChild[At(s)];
    NodeFreq[At(s + 1)] = NodeFreq[At(s)];
    NodeBlock[At(s + 1)] = NodeBlock[At(s)];
    SymbolLeaf[At(~NodeChild[At(s + 1)])] = Node16(s + 1);

    NodeChild[At(s + 2)] = Leaf(PositionSymbolBase + q);
    NodeFreq[At(s + 2)] = 0;
    const std::int32_t block = TakeBlock();
    NodeBlock[At(s + 2)] = Node16(block);
    BlockFirst[At(block)] = Node16(s + 2);
    SymbolLeaf[At(PositionSymbolBase + q)] = Node16(s + 2);

    NodeChild[At(s)] = Node16(s + 2);
    NodeParent[At(s + 1)] = Node16(s);
    NodeParent[At(s + 2)] = Node16(s);
    if (s == PositionRoot) {
      NodeFreq[PositionRoot] = PositionRootFrequency;
      BlockFirst[At(NodeBlock[At(s + 1)])] = Node16(s + 1);
    }
    PosTreeLast = s + 2;
    CountPosition(q);
    NextPosThreshold += PositionSpan;
    if (NextPosThreshold >= static_cast<std::uint32_t>(PosDictSize)) NextPosThreshold = 0xFFFFFFFFu;
  }
}

std::uint32_t DecodeDistanceLh2() {
  GrowPositionTree();
  const std::int32_t q = WalkAdaptiveTree(PositionRoot) - PositionSymbolBase;
  CountPosition(q);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(q) * PositionSpan + ReadBits(6));
}

void StartDecoderLh2() {
  SymbolCount = 286;
  MatchLimit = 256;
  InitBitInput();
  BuildInitialTree();
  NodeChild[PositionRoot] = Leaf(PositionSymbolBase);
  NodeFreq[PositionRoot] = 1;
  const std::int32_t block = TakeBlock();
  NodeBlock[PositionRoot] = Node16(block);
  BlockFirst[At(block)] = Node16(PositionRoot);
  SymbolLeaf[PositionSymbolBase] = Node16(PositionRoot);
  PosTreeLast = PositionRoot;
  PosUpdateCount = 0;
  PosDictSize = std::int32_t{1} << std::min(WindowBits, MaxPositionBits);
  NextPosThreshold = PositionSpan;
}

}  // namespace lzh::reference
