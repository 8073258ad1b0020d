// Greedy LZ77 match search for the test encoders: hash chains over
// three-byte prefixes for matches of three bytes and more, and the nearest
// earlier place of each byte pair for two-byte matches. Positions are
// inserted as the encoder passes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

struct MatchFinder {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t maxMatch;
  int chainLimit;
  std::vector<std::int64_t> head = std::vector<std::int64_t>(1 << 15, -1);
  std::vector<std::int64_t> previous;
  std::vector<std::int64_t> pairHead = std::vector<std::int64_t>(1 << 16, -1);

  MatchFinder(const std::uint8_t* d, std::size_t n, std::size_t longest, int chains = 512)
      : data(d), size(n), maxMatch(longest), chainLimit(chains), previous(n, -1) {}

  std::size_t Hash(std::size_t i) const {
    return ((static_cast<std::size_t>(data[i]) << 10) ^ (static_cast<std::size_t>(data[i + 1]) << 5) ^ data[i + 2]) &
           0x7FFF;
  }
  std::size_t Pair(std::size_t i) const { return static_cast<std::size_t>(data[i]) << 8 | data[i + 1]; }

  void Insert(std::size_t i) {
    if (i + 2 <= size) pairHead[Pair(i)] = static_cast<std::int64_t>(i);
    if (i + 3 > size) return;
    const std::size_t h = Hash(i);
    previous[i] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  }

  // Longest match of three bytes or more for position i at most
  // `maxDistance` back: (length, distance), or (0, 0).
  std::pair<std::size_t, std::size_t> Find(std::size_t i, std::size_t maxDistance) const {
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    if (i + 3 > size) return {0, 0};
    const std::size_t limit = std::min(maxMatch, size - i);
    std::int64_t candidate = head[Hash(i)];
    for (int chain = 0; candidate >= 0 && chain < chainLimit; ++chain) {
      const auto c = static_cast<std::size_t>(candidate);
      const std::size_t distance = i - c;
      if (distance > maxDistance) break;
      std::size_t length = 0;
      while (length < limit && data[c + length] == data[i + length]) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestDistance = distance;
        if (length == limit) break;
      }
      candidate = previous[c];
    }
    if (bestLength < 3) return {0, 0};
    return {bestLength, bestDistance};
  }

  // The distance of the nearest inserted place of the two bytes at i, when
  // it is at most `maxDistance` back; 0 when there is none.
  std::size_t NearestPair(std::size_t i, std::size_t maxDistance) const {
    if (i + 2 > size) return 0;
    const std::int64_t c = pairHead[Pair(i)];
    if (c < 0 || i - static_cast<std::size_t>(c) > maxDistance) return 0;
    return i - static_cast<std::size_t>(c);
  }
};

}  // namespace testsupport
