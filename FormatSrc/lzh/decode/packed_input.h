// The input of an entry's packed bytes for every decoder, in two forms over
// one buffer of the entry's record:
//
// - PackedBits, a 64-bit bit buffer, most significant bit first: the
//   entry's PackedSize bytes, a byte past the end of the file reading as
//   0xFF, then PackedZeroBytes zero bytes. A decoder that needs more has run
//   out of input: the entry ends with ERR_DATA. Bytes are read from the
//   archive in bulk but never past the packed size.
// - PackedBytes, a byte reader for -lz5-, which reads the archive stream
//   byte by byte and is not bounded by the packed size: the same bytes as
//   reading one at a time, and the end of the file found at the same byte.
//
// Only one of them is in use at a time; both leave the archive stream
// somewhere within (bits) or after (bytes) the entry, which the extraction
// does not rely on: it seeks to the next header by position.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode.h"

namespace lzh {

// Packed bytes are read from the archive in pieces of up to this size: on
// Linux a 16 KiB buffer took two reads of the file per 16 KiB (glibc reads
// whole 4 KiB blocks into the caller's buffer and the rest through its own),
// 2,700 system calls for a 21 MB archive, 64 KiB about 730.
constexpr std::size_t PackedInputSize = 65536;

// How far a compressing decoder may read past its entry's packed data.
// Measured over every verified corpus and fixture entry of every method read
// through bits: none consumes a bit past its packed size (jLHA's streams end
// exactly on the last byte or up to 7 bits before it; only the decoders'
// look-ahead of 16 to 64 bits reaches beyond). The zero bytes handed out
// after the packed data are that look-ahead, 16 bytes (a refill wants 8
// bytes at its read position, which lies up to 8 bytes ahead of the bits
// consumed), plus a margin of 8 bytes for encoders that end a little short.
// So a stream that consumes at most PackedSize + 8 bytes always decodes, and
// one that would consume more than PackedSize + 24 always ends with
// ERR_DATA: zero bits past the end can no longer pass for blocks of nothing
// for as long as the header's unpacked size says.
constexpr std::uint32_t PackedSlackBytes = 8;
constexpr std::uint32_t PackedZeroBytes = PackedSlackBytes + 16;
// The buffer and what is left of the entry's packed data; both readers
// keep stream bytes in `buffer` from their read position to their `end`.
struct PackedInput {
  std::array<std::uint8_t, PackedInputSize> buffer;
  std::FILE* source;
  std::uint64_t left;       // packed bytes of the entry not yet read into the buffer
  std::uint32_t zerosLeft;  // zero bytes still to be handed out after them
  bool ranOut;              // a refill found fewer than 8 bytes left: the decoder wanted more than all of them
};

// Eight bytes as a number, the first in the low byte.
inline std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// Eight bytes from a number, the first from the low byte.
inline void StoreLittleEndian64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (unsigned i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
#if defined(__GNUC__)
    v = __builtin_bswap64(v);
#else
    v = ((v & 0x00000000FFFFFFFFull) << 32) | (v >> 32);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
#endif
  } else {
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  }
  return v;
}

// ---------------------------------------------------------------------------
// Bits

// The next stream bits from bit 63 down, `count` of them valid (the bits
// below hold further stream bits or zeros); `next` is the first byte of the
// input's buffer not yet in `buffer`, and the stream's bytes go on to
// `last` + 8 (`last`: the last position an 8-byte load may start from, kept
// so that the refill's test is one comparison).
struct PackedBits {
  std::uint64_t buffer;
  std::uint32_t count;
  const std::uint8_t* next;
  const std::uint8_t* last;
};

// Moves the bytes from `next` on to the front of the input's buffer and
// adds more: packed bytes as far as the buffer holds them (0xFF past the
// end of the file), and once the packed size is spent, the zero bytes left;
// sets `next` and `last` anew. Afterwards at least 8 bytes are at hand.
// Throws ERR_DATA when the zero bytes are spent too.
void FillPackedBitsOn(PackedBits& b);

// The input of the one record of the entry being decoded (entry.h), which
// the refills take their bytes from: so a reader need not carry it.
PackedInput& EntryInput();

// The same on a copy, so that the caller's bit buffer can stay in
// registers: one whose address is handed out lives in memory, where every
// byte stored to the window could change it.
inline void FillPackedBits(PackedBits& b) {
  PackedBits c = b;
  FillPackedBitsOn(c);
  b = c;
}

// Starts on the entry's packed bytes at the stream's position, with the
// first bytes read (the first Refill loads the first bits). Throws as
// FillPackedBits does.
PackedBits StartPackedBits(PackedInput& in, std::FILE* source, std::uint64_t packedSize);

// Afterwards at least 56 bits are valid.
inline void Refill(PackedBits& b) {
  if (b.next > b.last) [[unlikely]]
    FillPackedBits(b);
  b.buffer |= LoadBigEndian64(b.next) >> b.count;
  b.next += (63 - b.count) >> 3;
  b.count |= 56;
}

// Drops n valid bits, n at most count.
inline void Consume(PackedBits& b, unsigned n) {
  b.buffer <<= n;
  b.count -= n;
}

// The top n valid bits (1 to 32) as a number, not dropped.
inline std::uint32_t PeekBits(const PackedBits& b, unsigned n) {
  return static_cast<std::uint32_t>(b.buffer >> (64 - n));
}

// Drops n bits, n above 32 (out of line: rare, and the callers stay small).
void SkipManyBits(PackedBits& b, unsigned n);

// Drops n bits, any n.
inline void SkipBits(PackedBits& b, unsigned n) {
  if (n > 32) [[unlikely]]
    return SkipManyBits(b, n);
  Refill(b);
  Consume(b, n);
}

// The next 16 bits, not dropped.
inline std::uint32_t PeekNext16(PackedBits& b) {
  Refill(b);
  return PeekBits(b, 16);
}

// The next n bits (0 to 16) as a number, dropped.
inline std::uint32_t TakeBits(PackedBits& b, unsigned n) {
  const std::uint32_t v = PeekNext16(b) >> (16 - n);
  Consume(b, n);
  return v;
}

// ---------------------------------------------------------------------------
// Bytes

// The stream bytes from `next` to `end` are in the input's buffer; `atEnd`
// once the file has ended at `end`.
struct PackedBytes {
  const std::uint8_t* next;
  const std::uint8_t* end;
  bool atEnd;
};

// Starts at the stream's position, with the packed size to read in bulk
// (further bytes come in small pieces, as few as the decoder may need).
PackedBytes StartPackedBytes(PackedInput& in, std::FILE* source, std::uint64_t packedSize);

// Moves the bytes left to the front of the input's buffer and reads more; returns
// how many are now available (fewer than `want` only at the end of the file).
std::size_t FillPackedBytesOn(PackedBytes& r, std::size_t want);

// The same on a copy (as FillPackedBits).
inline std::size_t FillPackedBytes(PackedBytes& r, std::size_t want) {
  PackedBytes c = r;
  const std::size_t available = FillPackedBytesOn(c, want);
  r = c;
  return available;
}

inline std::size_t Available(const PackedBytes& r) { return static_cast<std::size_t>(r.end - r.next); }

// The next byte; the end of the file ends the entry with ERR_DATA (an
// end-of-file value is never decoded as data).
inline std::uint32_t TakeByte(PackedBytes& r) {
  if (r.next == r.end && FillPackedBytes(r, 1) == 0) throw ERR_DATA;
  return *r.next++;
}

}  // namespace lzh
