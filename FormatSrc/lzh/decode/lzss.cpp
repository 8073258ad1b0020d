// -lzs- and -lz5-: plain LZSS without Huffman coding, one loop each.
//
// -lzs- (2 KiB window) reads a flag bit before every item: 1 and a literal
// byte, or 0, an 11-bit ring position and a 4-bit length code (lengths 2 to
// 17). Its bits come through the 64-bit bit buffer (packed_input.h), three
// items (at most 16 bits each) per refill.
//
// -lz5- (4 KiB window) reads whole bytes: a flag byte for every eight items
// (lowest bit first, 1 for a literal), a literal byte, or two match bytes
// holding a 12-bit ring position and a 4-bit length code (lengths 3 to 18).
// It reads the archive stream through the byte reader (packed_input.h),
// which is not bounded by the packed size: each item checks once that its
// three bytes at most are at hand, and only near the end of the file takes
// them one at a time, so that the end of the file ends the entry with
// ERR_DATA at the byte where it is met.
//
// Both name a match's source by its absolute position P in the encoder's
// ring buffer, whose writing starts at 2048 - 17 (-lzs-) and 4096 - 18
// (-lz5-) while the decoder's window starts at 0: the match is copied from
// window offset (P + 17) mod 2048, or (P + 18) mod 4096.
#include "entry.h"

namespace lzh {

namespace {

constexpr std::uint32_t LzsRingShift = 17;
constexpr std::uint32_t Lz5RingShift = 18;

}  // namespace

// The -lz5- starting window (4096 bytes) over the spaces the window starts
// with:
//   0..17       zero bytes
//   18..3345    every byte value 0..255 thirteen times in a row
//   3346..3601  0..255 ascending
//   3602..3857  255..0 descending
//   3858..3985  128 zero bytes
//   3986..4095  spaces
void StartLz5(EntryDecode& d) {
  std::uint8_t* w = d.out.window;
  std::uint32_t at = 0;
  for (; at < 18; ++at) w[at] = 0;
  for (std::uint32_t b = 0; b < 256; ++b)
    for (std::uint32_t k = 0; k < 13; ++k) w[at++] = static_cast<std::uint8_t>(b);
  for (std::uint32_t b = 0; b < 256; ++b) w[at++] = static_cast<std::uint8_t>(b);
  for (std::uint32_t b = 0; b < 256; ++b) w[at++] = static_cast<std::uint8_t>(255 - b);
  for (std::uint32_t k = 0; k < 128; ++k) w[at++] = 0;
}

namespace {

// The loops, from the entry's reader and window; each returns the window as
// it ends. (The record is not at hand in a loop, which so keeps one more
// register for its own state.)
Window LzsLoop(PackedBits b, Window w) {
  for (;;) {
    Refill(b);
    // A literal takes 9 bits (flag 1, the byte), a match 16 (flag 0, the
    // 11-bit ring position, the 4-bit length code): items while 16 bits
    // are at hand, three to six per refill.
    do {
      const std::uint64_t top = b.buffer;
      if ((top >> 63) != 0) {
        Consume(b, 9);
        if (!PutLiteral(w, static_cast<std::uint32_t>(top >> 55) & 0xFFu)) goto end;
        continue;
      }
      Consume(b, 16);
      const std::uint32_t from = ((static_cast<std::uint32_t>(top >> 52) & 0x7FFu) + LzsRingShift) & 0x7FFu;
      const std::uint32_t length = (static_cast<std::uint32_t>(top >> 48) & 0x0Fu) + 2;
      if (!PutMatchFrom(w, from, length)) goto end;
    } while (b.count >= 16);
  }
end:
  return w;
}

}  // namespace

void DecodeLzs(EntryDecode& d) { d.out = LzsLoop(d.bits, d.out); }

namespace {

// Where an item's bytes come from: the bytes at hand, when the item's three
// at most are there (read through a pointer of the loop's own), or one at a
// time near the end of the file.
struct BytesAtHand {
  const std::uint8_t* next;
  std::uint32_t Take() { return *next++; }
};

struct BytesOneByOne {
  PackedBytes& r;
  std::uint32_t Take() { return TakeByte(r); }
};

// The bytes of one -lz5- item: a literal byte, or the two of a match.
struct Lz5Item {
  bool literal;
  std::uint32_t c;
  std::uint32_t d;
};

// The next item, with the flag byte before it when one is due.
template <typename Source>
inline Lz5Item TakeItem(Source& in, std::uint32_t& flags, std::uint32_t& flagsLeft) {
  if (flagsLeft == 0) {
    flags = in.Take();
    flagsLeft = 8;
  }
  --flagsLeft;
  Lz5Item item{(flags & 1u) != 0, 0, 0};
  flags >>= 1;
  item.c = in.Take();
  if (!item.literal) item.d = in.Take();
  return item;
}

Window Lz5Loop(PackedBytes r, Window w) {
  std::uint32_t flags = 0;
  std::uint32_t flagsLeft = 0;  // items still covered by `flags`; 0: a flag byte comes next
  for (;;) {
    if (Available(r) < 3) FillPackedBytes(r, 3);
    Lz5Item item;
    if (Available(r) >= 3) [[likely]] {
      BytesAtHand in{r.next};
      item = TakeItem(in, flags, flagsLeft);
      r.next = in.next;
    } else {
      BytesOneByOne in{r};
      item = TakeItem(in, flags, flagsLeft);
    }
    if (item.literal) {
      if (!PutLiteral(w, item.c)) break;
    } else {
      const std::uint32_t ring = item.c | ((item.d & 0xF0u) << 4);
      if (!PutMatchFrom(w, (ring + Lz5RingShift) & 0xFFFu, (item.d & 0x0Fu) + 3)) break;
    }
  }
  return w;
}

}  // namespace

void DecodeLz5(EntryDecode& d) { d.out = Lz5Loop(d.bytes, d.out); }

}  // namespace lzh
