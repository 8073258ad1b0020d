// The bit input of the packed data.
#include "decode.h"
#include "packed_input.h"

namespace lzh {

std::FILE* BitSource = nullptr;
std::uint32_t PackedLeft = 0;
std::uint16_t BitWindow = 0;
std::uint8_t SpareBits = 0;
std::uint8_t SpareCount = 0;
std::uint32_t PastEndBytes = 0;

namespace {

// The zero bytes this reader hands out past the packed data before the
// entry ends with ERR_DATA: those of the packed input, and as many again as
// its own look-ahead is shorter, so that it never stops before the packed
// input would.
constexpr std::uint32_t PastEndLimit = PackedZeroBytes + 8;

}  // namespace

namespace {

// Takes the next packed byte into SpareBits: zero bits once the entry's
// packed size is spent (ERR_DATA once too many are needed), 0xFF for a byte
// past the end of the file.
void FetchByte() {
  if (PackedLeft != 0) {
    --PackedLeft;
    SpareBits = static_cast<std::uint8_t>(std::fgetc(BitSource));
  } else {
    if (PastEndBytes == PastEndLimit) throw ERR_DATA;
    ++PastEndBytes;
    SpareBits = 0;
  }
  SpareCount = 8;
}

// The low 16 bits of window << n with the top n bits of spare shifted in.
std::uint16_t ShiftIn(std::uint16_t window, std::uint8_t spare, unsigned n) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(window) << n) |
                                    (static_cast<std::uint32_t>(spare) >> (8 - n)));
}

}  // namespace

void SkipBits(unsigned n) {
  while (n > SpareCount) {
    BitWindow = ShiftIn(BitWindow, SpareBits, SpareCount);
    n -= SpareCount;
    FetchByte();
  }
  BitWindow = ShiftIn(BitWindow, SpareBits, n);
  SpareBits = static_cast<std::uint8_t>(static_cast<std::uint32_t>(SpareBits) << n);
  SpareCount = static_cast<std::uint8_t>(SpareCount - n);
}

std::uint16_t ReadBits(unsigned n) {
  const auto value = static_cast<std::uint16_t>(static_cast<std::uint32_t>(BitWindow) >> (16 - n));
  SkipBits(n);
  return value;
}

void InitBitInput() {
  PastEndBytes = 0;
  BitWindow = 0;
  SpareBits = 0;
  SpareCount = 0;
  SkipBits(16);
}

}  // namespace lzh
