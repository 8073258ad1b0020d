// -lzs- and -lz5- through one loop each: the window loop of DecodeWindow
// with the decoders of lzss.cpp built in, giving the same bytes, flushes,
// callbacks and errors.
//
// -lzs- reads its bits through the 64-bit bit buffer of packed_input.h,
// three items (at most 16 bits each) per refill. -lz5- reads the archive
// stream through the byte reader of packed_input.h: each item checks once
// that its three bytes at most are at hand, and only near the end of the
// file takes its bytes one at a time, so that the end of the file ends the
// entry with ERR_DATA at the same byte as the plain reader.
//
// A match's ring position P becomes the window offset it is copied from:
// (P + 17) modulo 2048 for -lzs-, (P + 18) modulo 4096 for -lz5-, which is
// where DecodeWindow copies from with the distance of DecodeDistanceLzs or
// DecodeDistanceLz5.
#include "fast_window.h"
#include "packed_input.h"

namespace lzh {

namespace {

constexpr std::uint32_t LzsRingShift = 17;
constexpr std::uint32_t Lz5RingShift = 18;

}  // namespace

void DecodeLzsWindowFast() {
  PackedBits b = StartPackedBits();
  if (UnpackedSize == 0) return;
  FastWindow w = StartFastWindow();
  std::uint32_t ring = RingPosition;
  for (;;) {
    Refill(b);
    // A literal takes 9 bits (flag 1, the byte), a match 16 (flag 0, the
    // 11-bit ring position, the 4-bit length code): three items per refill.
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t top = b.buffer;
      if ((top >> 63) != 0) {
        Consume(b, 9);
        if (!PutLiteral(w, static_cast<std::uint32_t>(top >> 55) & 0xFFu)) goto end;
      } else {
        Consume(b, 16);
        ring = static_cast<std::uint32_t>(top >> 52) & 0x7FFu;
        const std::uint32_t length = (static_cast<std::uint32_t>(top >> 48) & 0x0Fu) + 2;
        if (!PutMatchFrom(w, (ring + LzsRingShift) & 0x7FFu, length)) goto end;
      }
    }
  }
end:
  RingPosition = ring;
  FinishFastWindow(w);
}

void DecodeLz5WindowFast() {
  // An entry of unpacked size 0 reads no byte.
  if (UnpackedSize == 0) return;
  PackedBytes r = StartPackedBytes();
  FastWindow w = StartFastWindow();
  std::uint32_t flags = Lz5Flags;
  std::uint32_t flagsLeft = Lz5FlagsLeft;
  std::uint32_t ring = RingPosition;
  for (;;) {
    if (Available(r) < 3) FillPackedBytes(r, 3);
    std::uint32_t c;
    std::uint32_t d = 0;
    bool literal;
    if (Available(r) >= 3) [[likely]] {
      const std::uint8_t* p = r.next;
      if (flagsLeft == 0) {
        flags = *p++;
        flagsLeft = 8;
      }
      --flagsLeft;
      literal = (flags & 1u) != 0;
      flags >>= 1;
      c = *p++;
      if (!literal) d = *p++;
      r.next = p;
    } else {
      // Near the end of the file: the bytes one at a time, as the plain reader.
      if (flagsLeft == 0) {
        flags = TakeByte(r);
        flagsLeft = 8;
      }
      --flagsLeft;
      literal = (flags & 1u) != 0;
      flags >>= 1;
      c = TakeByte(r);
      if (!literal) d = TakeByte(r);
    }
    if (literal) {
      if (!PutLiteral(w, c)) break;
    } else {
      ring = c | ((d & 0xF0u) << 4);
      if (!PutMatchFrom(w, (ring + Lz5RingShift) & 0xFFFu, (d & 0x0Fu) + 3)) break;
    }
  }
  Lz5Flags = flags;
  Lz5FlagsLeft = flagsLeft;
  RingPosition = ring;
  FinishFastWindow(w);
}

}  // namespace lzh
