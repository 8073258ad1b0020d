// -lh1- and -lh2- through one loop: the window loop of DecodeWindow with the
// adaptive coder of adaptive_huffman.cpp built in, giving the same bytes,
// flushes, callbacks, trees and errors.
//
// The trees are the plain coder's own node arrays, changed by the same
// steps: the walk and the count of every symbol are done here, inline, on
// the 64-bit bit buffer of packed_input.h; the rare steps (rebuilds, the
// growth of the -lh2- position tree) are the plain procedures. An increment
// is IncrementNode step for step, so a stream that runs out of block
// numbers ends with ERR_DATA at the same symbol.
//
// -lh1- positions take the static position code through the lookup of
// fast_static.h, made once per entry from the fixed code's tables.
#include "fast_static.h"
#include "fast_window.h"

namespace lzh {

namespace {

constexpr std::uint16_t RebuildFrequency = 0x8000;
constexpr std::uint16_t PositionRootFrequency = 0xFFFF;
constexpr unsigned WalkRefillBits = 48;  // a walk refills after this many bits

std::size_t At(std::int32_t node) { return static_cast<std::size_t>(node); }
std::int16_t Node16(std::int32_t node) { return static_cast<std::int16_t>(node); }

inline std::int32_t TakeBlockNumber() {
  if (FreeBlockTop >= UsableBlockNumbers) [[unlikely]]
    throw ERR_DATA;
  return FreeBlocks[At(FreeBlockTop++)];
}

// Points whatever now sits at node n back at n.
inline void Attach(std::int32_t n) {
  const std::int32_t c = NodeChild[At(n)];
  if (c < 0) {
    SymbolLeaf[At(~c)] = Node16(n);
  } else {
    NodeParent[At(c)] = Node16(n);
    NodeParent[At(c - 1)] = Node16(n);
  }
}

// IncrementNode of adaptive_huffman.cpp.
inline std::int32_t Increment(std::int32_t n) {
  const std::int32_t b = NodeBlock[At(n)];
  const std::int32_t e = BlockFirst[At(b)];
  if (e == n) {
    if (NodeBlock[At(n + 1)] != b) {
      // Alone in its block: the block moves up with it or merges upwards.
      const auto f = static_cast<std::uint16_t>(NodeFreq[At(n)] + 1);
      NodeFreq[At(n)] = f;
      if (f == NodeFreq[At(n - 1)]) {
        FreeBlocks[At(--FreeBlockTop)] = Node16(b);
        NodeBlock[At(n)] = NodeBlock[At(n - 1)];
      }
      return NodeParent[At(n)];
    }
  } else {
    std::swap(NodeChild[At(n)], NodeChild[At(e)]);
    Attach(n);
    Attach(e);
  }
  BlockFirst[At(b)] = Node16(e + 1);
  const auto f = static_cast<std::uint16_t>(NodeFreq[At(e)] + 1);
  NodeFreq[At(e)] = f;
  if (f == NodeFreq[At(e - 1)]) {
    NodeBlock[At(e)] = NodeBlock[At(e - 1)];
  } else {
    const std::int32_t block = TakeBlockNumber();
    NodeBlock[At(e)] = Node16(block);
    BlockFirst[At(block)] = Node16(e);
  }
  return NodeParent[At(e)];
}

// Walks the tree from `root` to a leaf on the bit buffer (at least 56 valid
// bits) and returns the leaf's symbol; a root that is a leaf takes no bit.
inline std::int32_t Walk(PackedBits& b, std::int32_t root) {
  std::int32_t c = NodeChild[At(root)];
  std::uint64_t bits = b.buffer;
  unsigned used = 0;
  while (c >= 0) {
    c = NodeChild[At(c - static_cast<std::int32_t>(bits >> 63))];
    bits <<= 1;
    if (++used == WalkRefillBits) [[unlikely]] {
      b.buffer = bits;
      b.count -= used;
      Refill(b);
      bits = b.buffer;
      used = 0;
    }
  }
  b.buffer = bits;
  b.count -= used;
  return ~c;
}

// CountSymbol of adaptive_huffman.cpp.
inline void Count(std::int32_t s) {
  if (NodeFreq[0] == RebuildFrequency) [[unlikely]]
    RebuildTree(0, 2 * SymbolCount - 1);
  ++NodeFreq[0];
  for (std::int32_t n = SymbolLeaf[At(s)]; n != 0;) n = Increment(n);
}

// CountPosition of adaptive_huffman.cpp.
inline void CountPositionCode(std::int32_t code) {
  if (PosUpdateCount == RebuildFrequency) [[unlikely]] {
    RebuildTree(PositionRoot, PosTreeLast + 1);
    PosUpdateCount = NodeFreq[PositionRoot];
    NodeFreq[PositionRoot] = PositionRootFrequency;
  }
  for (std::int32_t n = SymbolLeaf[At(PositionSymbolBase + code)]; n != PositionRoot;) n = Increment(n);
  ++PosUpdateCount;
}

// DecodeDistanceLh2, with `decoded` the bytes produced so far.
inline std::uint32_t TakeLh2Distance(PackedBits& b, std::uint32_t decoded) {
  if (decoded > NextPosThreshold) [[unlikely]] {
    DecodedCount = decoded;
    GrowPositionTree();
  }
  Refill(b);
  const std::int32_t q = Walk(b, PositionRoot) - PositionSymbolBase;
  CountPositionCode(q);
  Refill(b);
  const auto low = static_cast<std::uint32_t>(b.buffer >> 58);
  Consume(b, 6);
  return static_cast<std::uint32_t>(q) * 64u + low;
}

// The loop of both methods; Lh2 chooses the position code.
template <bool Lh2>
void DecodeAdaptiveLoop() {
  PackedBits b = StartPackedBits();
  if (UnpackedSize == 0) return;
  FastWindow w = StartFastWindow();
  const std::int32_t escape = EscapeSymbol;
  if constexpr (!Lh2) MakeStaticPositionFast();
  for (;;) {
    Refill(b);
    std::int32_t s = Walk(b, 0);
    Count(s);
    if (s < 256) {
      if (!PutLiteral(w, static_cast<std::uint32_t>(s))) break;
      continue;
    }
    Refill(b);
    if (s == escape) {
      s += static_cast<std::int32_t>(b.buffer >> 56);
      Consume(b, 8);
    }
    std::uint32_t distance;
    if constexpr (Lh2) {
      distance = TakeLh2Distance(b, static_cast<std::uint32_t>(w.done + w.pos));
    } else {
      distance = TakeStaticDistance(b);
    }
    if (!PutMatch(w, distance, static_cast<std::uint32_t>(s) - 253)) break;
  }
  FinishFastWindow(w);
}

}  // namespace

void DecodeLh1WindowFast() { DecodeAdaptiveLoop<false>(); }

void DecodeLh2WindowFast() { DecodeAdaptiveLoop<true>(); }

}  // namespace lzh
