#include "lh2_encoder.h"

#include <algorithm>

#include "bit_writer.h"
#include "match_finder.h"
#include "decode/decode.h"
#include "reference.h"

namespace testsupport {

// Sends the path from the root to the leaf of `symbol`, root end first: a
// 1 bit for the child NodeChild - 1, a 0 bit for the child NodeChild.
unsigned PutTreePath(BitWriter& out, std::int32_t symbol, std::int32_t root) {
  // The climb from leaf to root yields the bits last one first, so they are kept and sent in
  // reverse. If the leaf is the root itself, the code has no bits.
  std::vector<bool> bits;
  for (std::int32_t n = lzh::reference::SymbolLeaf[static_cast<std::size_t>(symbol)]; n != root;) {
    const std::int32_t parent = lzh::reference::NodeParent[static_cast<std::size_t>(n)];
    bits.push_back(lzh::reference::NodeChild[static_cast<std::size_t>(parent)] != n);
    n = parent;
  }
  for (auto it = bits.rbegin(); it != bits.rend(); ++it) out.PutBit(*it);
  return static_cast<unsigned>(bits.size());
}

namespace {

constexpr std::size_t WindowBytes = 8192;
constexpr std::size_t MaxMatch = 287;     // symbol 285 + 255
constexpr std::size_t PlainMatchLimit = 31;  // longer matches go through the escape symbol
constexpr std::uint32_t EscapeSymbol = 285;

void PutSymbol(BitWriter& out, std::uint32_t symbol, Lh2Stats& stats) {
  const std::uint32_t coded = std::min(symbol, EscapeSymbol);
  stats.longestPath = std::max(stats.longestPath, PutTreePath(out, static_cast<std::int32_t>(coded), 0));
  // Looked at before CountSymbol, while the root's count still shows that this call will rebuild
  // the tree.
  if (lzh::reference::NodeFreq[0] == 0x8000) ++stats.literalRebuilds;
  lzh::reference::CountSymbol(static_cast<std::int32_t>(coded));
  // The escape symbol is followed by the rest of the length in 8 bits: length 40 is symbol 293,
  // sent as 285 and then 8.
  if (coded == EscapeSymbol) out.PutBits(symbol - EscapeSymbol, 8);
  ++stats.symbols;
}

void PutDistance(BitWriter& out, std::uint32_t position, std::uint32_t distanceMinusOne, Lh2Stats& stats) {
  // The same growth as the decoder's, one code at a time so that a rebuild
  // while a new code is counted is seen.
  while (position > lzh::reference::NextPosThreshold) {
    if (lzh::reference::PosUpdateCount == 0x8000) ++stats.positionRebuilds;
    lzh::reference::DecodedCount = lzh::reference::NextPosThreshold + 1;
    lzh::reference::GrowPositionTree();
  }
  lzh::reference::DecodedCount = position;
  // The upper part goes through the tree and the lower six bits are sent plain: 1000 gives 15 and
  // 40, and the largest value, 8191, gives 127 and 63.
  const auto q = static_cast<std::int32_t>(distanceMinusOne / 64);
  PutTreePath(out, lzh::reference::PositionSymbolBase + q, lzh::reference::PositionRoot);
  if (lzh::reference::PosUpdateCount == 0x8000) ++stats.positionRebuilds;
  lzh::reference::CountPosition(q);
  out.PutBits(distanceMinusOne % 64, 6);
}

}  // namespace

Lh2Packed PackLh2(const std::uint8_t* data, std::size_t size) {
  // The decoder's start state; no packed bytes are read with PackedLeft 0.
  lzh::reference::BitSource = nullptr;
  lzh::reference::PackedLeft = 0;
  lzh::reference::WindowBits = 13;
  lzh::reference::StartDecoderLh2();
  lzh::reference::DecodedCount = 0;

  Lh2Packed packed;
  BitWriter out;
  MatchFinder finder(data, size, MaxMatch);
  std::size_t i = 0;
  while (i < size) {
    const auto [length, distance] = finder.Find(i, WindowBytes);
    if (length == 0) {
      PutSymbol(out, data[i], packed.stats);
      finder.Insert(i);
      ++i;
      continue;
    }
    PutSymbol(out, static_cast<std::uint32_t>(length + 253), packed.stats);
    PutDistance(out, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(distance - 1), packed.stats);
    ++packed.stats.matches;
    if (length > PlainMatchLimit) ++packed.stats.escapes;
    for (std::size_t k = 0; k < length; ++k) finder.Insert(i + k);
    i += length;
  }
  packed.stats.positionCodes = static_cast<std::uint32_t>((lzh::reference::PosTreeLast - lzh::reference::PositionRoot) / 2 + 1);
  packed.bytes = out.Bytes();
  return packed;
}

}  // namespace testsupport
