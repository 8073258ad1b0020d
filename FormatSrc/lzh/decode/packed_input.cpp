// The input of packed bytes (see packed_input.h).
#include "packed_input.h"

#include <algorithm>

namespace lzh {

namespace {

// Past the packed size -lz5- reads on in pieces of this size: enough for
// the items of a few flag bytes, little beyond the entry.
constexpr std::size_t BytePieceSize = 64;

// The bytes from `next` (`keep` of them) and more, as FillPackedBits says;
// returns the end of the stream bytes.
const std::uint8_t* FillBits(PackedInput& in, const std::uint8_t* next, std::size_t keep) {
  std::uint8_t* const begin = in.buffer.data();
  std::memmove(begin, next, keep);
  std::uint8_t* at = begin + keep;
  std::size_t room = PackedInputSize - keep;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, in.left));
  if (want != 0) {
    const std::size_t got = std::fread(at, 1, want, in.source);
    if (got < want) std::memset(at + got, 0xFF, want - got);
    in.left -= want;
    at += want;
    room -= want;
  }
  if (in.left == 0) {
    const std::size_t zeros = std::min<std::size_t>(room, in.zerosLeft);
    std::memset(at, 0, zeros);
    in.zerosLeft -= static_cast<std::uint32_t>(zeros);
    at += zeros;
  }
  if (at - begin < 8) {  // the input has run out
    in.ranOut = true;
    throw ERR_DATA;
  }
  return at;
}

}  // namespace

void FillPackedBitsOn(PackedBits& b) {
  PackedInput& in = EntryInput();
  const std::uint8_t* const end = FillBits(in, b.next, static_cast<std::size_t>(b.last + 8 - b.next));
  b.next = in.buffer.data();
  b.last = end - 8;
}

void SkipManyBits(PackedBits& b, unsigned n) {
  while (n > 32) {
    Refill(b);
    Consume(b, 32);
    n -= 32;
  }
  Refill(b);
  Consume(b, n);
}

PackedBits StartPackedBits(PackedInput& in, std::FILE* source, std::uint64_t packedSize) {
  in.source = source;
  in.left = packedSize;
  in.zerosLeft = PackedZeroBytes;
  in.ranOut = false;
  const std::uint8_t* const end = FillBits(in, in.buffer.data(), 0);
  return {0, 0, in.buffer.data(), end - 8};
}

PackedBytes StartPackedBytes(PackedInput& in, std::FILE* source, std::uint64_t packedSize) {
  in.source = source;
  in.left = packedSize;
  return {in.buffer.data(), in.buffer.data(), false};
}

std::size_t FillPackedBytesOn(PackedBytes& r, std::size_t want) {
  PackedInput& in = EntryInput();
  std::uint8_t* const begin = in.buffer.data();
  const std::size_t keep = Available(r);
  std::memmove(begin, r.next, keep);
  r.next = begin;
  r.end = begin + keep;
  if (keep >= want || r.atEnd) return keep;
  const std::size_t room = PackedInputSize - keep;
  auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(room, in.left));
  if (ask < want - keep) ask = std::min(room, std::max(want - keep, BytePieceSize));
  const std::size_t got = std::fread(begin + keep, 1, ask, in.source);
  in.left -= std::min<std::uint64_t>(got, in.left);
  if (got < ask) r.atEnd = true;
  r.end += got;
  return keep + got;
}

}  // namespace lzh
