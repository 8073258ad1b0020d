// The input of packed bytes (see packed_input.h).
#include "packed_input.h"

#include <algorithm>

namespace lzh {

namespace {

// Past the packed size -lz5- reads on in pieces of this size: enough for
// the items of a few flag bytes, little beyond the entry.
constexpr std::size_t BytePieceSize = 64;
}  // namespace

const std::uint8_t* FillPackedBits(const std::uint8_t* next) {
  std::uint8_t* const begin = PackedInput.data();
  const auto keep = static_cast<std::size_t>(PackedBitsEnd - next);
  std::memmove(begin, next, keep);
  std::uint8_t* at = begin + keep;
  std::size_t room = PackedInputSize - keep;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, PackedInputLeft));
  if (want != 0) {
    const std::size_t got = std::fread(at, 1, want, PackedInputSource);
    if (got < want) std::memset(at + got, 0xFF, want - got);
    PackedInputLeft -= want;
    at += want;
    room -= want;
  }
  if (PackedInputLeft == 0) {
    const std::size_t zeros = std::min<std::size_t>(room, PackedZerosLeft);
    std::memset(at, 0, zeros);
    PackedZerosLeft -= static_cast<std::uint32_t>(zeros);
    at += zeros;
  }
  PackedBitsEnd = at;
  if (at - begin < 8) throw ERR_DATA;  // the input has run out
  return begin;
}

PackedBits StartPackedBits(std::FILE* source, std::uint64_t packedSize) {
  PackedInputSource = source;
  PackedInputLeft = packedSize;
  PackedZerosLeft = PackedZeroBytes;
  PackedBitsEnd = PackedInput.data();
  return {0, 0, PackedInput.data()};
}

PackedBytes StartPackedBytes(std::FILE* source, std::uint64_t packedSize) {
  PackedInputSource = source;
  PackedInputLeft = packedSize;
  return {PackedInput.data(), PackedInput.data(), false};
}

std::size_t FillPackedBytes(PackedBytes& r, std::size_t want) {
  std::uint8_t* const begin = PackedInput.data();
  const std::size_t keep = Available(r);
  std::memmove(begin, r.next, keep);
  r.next = begin;
  r.end = begin + keep;
  if (keep >= want || r.atEnd) return keep;
  const std::size_t room = PackedInputSize - keep;
  auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, PackedInputLeft));
  if (ask < want - keep) ask = std::min(room, std::max(want - keep, BytePieceSize));
  const std::size_t got = std::fread(begin + keep, 1, ask, PackedInputSource);
  PackedInputLeft -= std::min<std::uint64_t>(got, PackedInputLeft);
  if (got < ask) r.atEnd = true;
  r.end += got;
  return keep + got;
}

}  // namespace lzh
