// -lzs- and -lz5-: plain LZSS without Huffman coding.
//
// -lzs- (2 KiB window) reads a flag bit before every item through the bit
// input: 1 and a literal byte, or 0, an 11-bit ring position and a 4-bit
// length code. -lz5- (4 KiB window) reads whole bytes straight from the
// archive stream: a flag byte for every eight items (lowest bit first, 1 for
// a literal), a literal byte, or two match bytes holding a 12-bit ring
// position and a 4-bit length code. Both name a match's source by its
// absolute position in the encoder's ring buffer; DecodeDistance turns it
// into the distance minus one that DecodeWindow copies from.
#include <cstdio>

#include "reference.h"

namespace lzh::reference {

std::uint32_t RingPosition = 0;  // ring position of the last match, read by DecodeDistance
std::uint32_t Lz5Flags = 0;      // current -lz5- flag byte; its lowest bit is the next item's
std::uint32_t Lz5FlagsLeft = 0;  // items still covered by Lz5Flags; 0: a flag byte comes next

namespace {

// The encoders' ring buffers start writing at 2048 - 17 (-lzs-) and at
// 4096 - 18 (-lz5-), the decoder's window at 0: a match at ring position P
// is copied from window offset P + RingShift (modulo the window size).
constexpr std::uint32_t LzsRingShift = 17;
constexpr std::uint32_t Lz5RingShift = 18;

// The next byte of an -lz5- entry. The end of the archive stream stops the
// entry with ERR_DATA: an end-of-file value is never decoded as data.
std::uint32_t NextLz5Byte() {
  const int c = std::fgetc(BitSource);
  if (c == EOF) throw ERR_DATA;
  return static_cast<std::uint32_t>(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// -lzs-

std::uint16_t DecodeSymbolLzs() {
  if (ReadBits(1) != 0) return ReadBits(8);
  RingPosition = ReadBits(11);
  return static_cast<std::uint16_t>(256 + ReadBits(4));
}

std::uint32_t DecodeDistanceLzs() {
  return static_cast<std::uint16_t>((WindowPos - RingPosition - LzsRingShift - 1) & 0x7FFu);
}

void StartDecoderLzs() { InitBitInput(); }

// ---------------------------------------------------------------------------
// -lz5-

std::uint16_t DecodeSymbolLz5() {
  if (Lz5FlagsLeft == 0) {
    Lz5Flags = NextLz5Byte();
    Lz5FlagsLeft = 8;
  }
  --Lz5FlagsLeft;
  const bool literal = (Lz5Flags & 1u) != 0;
  Lz5Flags >>= 1;

  const std::uint32_t c = NextLz5Byte();
  if (literal) return static_cast<std::uint16_t>(c);
  const std::uint32_t d = NextLz5Byte();
  RingPosition = c | ((d & 0xF0u) << 4);
  return static_cast<std::uint16_t>(256 + (d & 0x0Fu));
}

std::uint32_t DecodeDistanceLz5() {
  return static_cast<std::uint16_t>((WindowPos - RingPosition - Lz5RingShift - 1) & 0xFFFu);
}

// The -lz5- starting window (4096 bytes) over the spaces DecodeWindow wrote:
//   0..17       zero bytes
//   18..3345    every byte value 0..255 thirteen times in a row
//   3346..3601  0..255 ascending
//   3602..3857  255..0 descending
//   3858..3985  128 zero bytes
//   3986..4095  spaces (left as DecodeWindow filled them)
void StartDecoderLz5() {
  Lz5Flags = 0;
  Lz5FlagsLeft = 0;
  std::uint8_t* w = WorkBuffer;
  std::uint32_t at = 0;
  for (; at < 18; ++at) w[at] = 0;
  for (std::uint32_t b = 0; b < 256; ++b)
    for (std::uint32_t k = 0; k < 13; ++k) w[at++] = static_cast<std::uint8_t>(b);
  for (std::uint32_t b = 0; b < 256; ++b) w[at++] = static_cast<std::uint8_t>(b);
  for (std::uint32_t b = 0; b < 256; ++b) w[at++] = static_cast<std::uint8_t>(255 - b);
  for (std::uint32_t k = 0; k < 128; ++k) w[at++] = 0;
}

}  // namespace lzh::reference
