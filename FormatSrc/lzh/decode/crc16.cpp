// CRC-16/ARC (reflected polynomial 0xA001, initial value 0) of the bytes
// handed on, eight or 64 bytes a step.
//
// Portable path, eight bytes a step ("slicing by 8"): table k holds the CRC
// of a byte followed by k zero bytes, so the CRC of eight bytes is the XOR
// of eight lookups, one per byte.
//
// x86-64 with carry-less multiply (checked at run time): the data is folded
// 64 bytes a step into a 16-byte value that leaves the same remainder
// modulo the CRC polynomial P = x^16 + x^15 + x^2 + 1, and the CRC of those
// 16 bytes, taken by the table, is the CRC of the data. In the reflected
// bit order of this CRC a 16-byte block loaded little-endian holds the
// coefficient of x^(127-i) in bit i, so its low half H and high half L give
// block = H x^64 + L, and moving the block n bits up (to make room for the
// blocks that follow) is block x^n = H x^(n+64) + L x^n, where each x^k may
// be replaced by x^k mod P. The carry-less product of two such reflected
// 64-bit halves is the reflected product shifted down by one bit, which the
// constants absorb: they are x^(k-1) mod P.

#include "decode.h"
#include "packed_input.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LZH_CRC_CLMUL 1
#endif

namespace lzh {

namespace {

using SliceTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) != 0 ? (r >> 1) ^ 0xA001u : r >> 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr SliceTables Slices = MakeSliceTables();

std::uint32_t Crc16Slices(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
  for (; count >= 8; count -= 8, bytes += 8) {
    const std::uint64_t v = LoadLittleEndian64(bytes) ^ crc;
    crc = static_cast<std::uint32_t>(Slices[7][v & 0xFF] ^ Slices[6][(v >> 8) & 0xFF] ^
                                     Slices[5][(v >> 16) & 0xFF] ^ Slices[4][(v >> 24) & 0xFF] ^
                                     Slices[3][(v >> 32) & 0xFF] ^ Slices[2][(v >> 40) & 0xFF] ^
                                     Slices[1][(v >> 48) & 0xFF] ^ Slices[0][v >> 56]);
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ Slices[0][(crc ^ *bytes) & 0xFF];
  return crc;
}

#if defined(LZH_CRC_CLMUL)

// x^k mod P, reflected into the top 16 bits of a 64-bit half (the
// coefficient of x^e in bit 63 - e).
constexpr std::uint64_t FoldConstant(unsigned k) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= 0x18005u;
  }
  std::uint64_t reflected = 0;
  for (unsigned e = 0; e < 16; ++e)
    if (((r >> e) & 1u) != 0) reflected |= std::uint64_t{1} << (63 - e);
  return reflected;
}

// Moving a block up by 512 bits (four blocks) and by 128 bits (one).
constexpr std::uint64_t Fold512High = FoldConstant(512 + 64 - 1);
constexpr std::uint64_t Fold512Low = FoldConstant(512 - 1);
constexpr std::uint64_t Fold128High = FoldConstant(128 + 64 - 1);
constexpr std::uint64_t Fold128Low = FoldConstant(128 - 1);

[[gnu::target("pclmul,sse2")]] inline __m128i Fold(__m128i block, __m128i constants) {
  // constants: low half for the block's low (H) half, high half for L.
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00), _mm_clmulepi64_si128(block, constants, 0x11));
}

[[gnu::target("pclmul,sse2")]] std::uint32_t Crc16Clmul(std::uint32_t crc, const std::uint8_t* bytes,
                                                         std::uint32_t count) {
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(Fold512Low), static_cast<long long>(Fold512High));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(Fold128Low), static_cast<long long>(Fold128High));
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  // The running CRC enters as the first 16 bits of the data.
  __m128i a0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i a1 = load(bytes + 16);
  __m128i a2 = load(bytes + 32);
  __m128i a3 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  for (; count >= 64; count -= 64, bytes += 64) {
    a0 = _mm_xor_si128(Fold(a0, by512), load(bytes));
    a1 = _mm_xor_si128(Fold(a1, by512), load(bytes + 16));
    a2 = _mm_xor_si128(Fold(a2, by512), load(bytes + 32));
    a3 = _mm_xor_si128(Fold(a3, by512), load(bytes + 48));
  }
  __m128i a = _mm_xor_si128(Fold(a0, by128), a1);
  a = _mm_xor_si128(Fold(a, by128), a2);
  a = _mm_xor_si128(Fold(a, by128), a3);
  for (; count >= 16; count -= 16, bytes += 16) a = _mm_xor_si128(Fold(a, by128), load(bytes));

  alignas(16) std::uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), a);
  crc = Crc16Slices(0, folded, 16);
  return Crc16Slices(crc, bytes, count);
}

bool DetectClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
}

bool HasClmul() {
  static const bool has = DetectClmul();
  return has;
}

#endif

}  // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* bytes, std::uint32_t count) {
#if defined(LZH_CRC_CLMUL)
  if (count >= 64 && HasClmul()) return static_cast<std::uint16_t>(Crc16Clmul(crc, bytes, count));
#endif
  return static_cast<std::uint16_t>(Crc16Slices(crc, bytes, count));
}

}  // namespace lzh
