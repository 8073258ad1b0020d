// Deterministic mutants of an LZH archive for the mutation test: where each
// entry's header fields, extended headers, packed data and (for -lh4- to
// -lh7-) first block header lie, and the damaged copies made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using MutationBytes = std::vector<std::uint8_t>;

// One entry of a well-formed archive, as found by walking its headers.
struct MappedEntry {
  std::size_t offset = 0;         // first byte of the header
  int level = 0;
  std::size_t headerSize = 0;     // the stored size S
  std::size_t headerLength = 0;   // bytes from the header's start to its packed data
  std::size_t dataOffset = 0;
  std::size_t packedLength = 0;   // packed data bytes (level 1: without the extended headers)
  std::uint32_t originalSize = 0;
  std::string method;
  std::size_t nameLength = 0;     // levels 0 and 1: N
  std::vector<std::size_t> extSizeFields;  // offsets of the extended headers' size fields (the chain's last 0 included)
};

// Walks the headers from `start` while they are well formed; stops at the
// end mark, at the end of the file or at the first header it cannot follow.
std::vector<MappedEntry> MapEntries(const MutationBytes& archive, std::size_t start);

// Bit offsets (from the entry's first packed bit) of the count fields of the
// first block header of an -lh4- to -lh7- entry; found = false when the
// header cannot be followed (damaged or cut).
struct BlockFields {
  bool found = false;
  std::size_t blockSize = 0;      // 16 bits
  std::size_t lengthCount = 0;    // 5 bits
  std::size_t lengthZeroRun = 0;  // 2 bits; 0 when the length code is a single value or has fewer than 3 lengths
  std::size_t literalCount = 0;   // 9 bits
  std::size_t positionCount = 0;  // positionWidth bits
  unsigned positionWidth = 4;
  unsigned positionSymbols = 14;
};
BlockFields LocateFirstBlockFields(const MutationBytes& archive, const MappedEntry& entry);

struct Mutant {
  std::string label;
  MutationBytes bytes;
  // Offset of the first byte that differs from the original (for a
  // truncation: the new length).
  std::size_t firstChange = 0;
  // Estimated unpacked bytes of the damaged entry that lie before the
  // damage (0 when a header is damaged), from the change's place in the
  // packed data.
  std::uint64_t unpackedBeforeDamage = 0;
};

// Calls `sink` once for every mutant of `original` (whose first header is
// at `start`), in a fixed order; the random choices come from `seed`.
// Returns the number of mutants made; `excluded` (when given) is increased
// by the number of mutants left out because the module cannot be stopped in
// them (unpacked sizes of 2^31 - 1 and more for -lzs- entries).
std::size_t ForEachMutant(const MutationBytes& original, std::size_t start, std::uint32_t seed,
                          const std::function<void(const Mutant&)>& sink, std::size_t* excluded = nullptr);

}  // namespace testsupport
