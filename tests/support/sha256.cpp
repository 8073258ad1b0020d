/*
 * Computes SHA-256 over input fed in pieces of any length. Update gathers bytes into a 64-byte
 * block and passes each full one to Compress, which folds it into the eight state words. FinalHex
 * sends padding and the message length through the same Update, then prints the state. The partly
 * filled block lives in the object between calls, so how the input is split doesn't change the
 * digest.
 */
#include "sha256.h"

namespace testsupport {
namespace {

constexpr std::array<uint32_t, 64> kRound{
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(std::array<uint32_t, 8>& h, const uint8_t* p) {
    std::array<uint32_t, 64> w{};
    for (size_t i = 0; i < 16; ++i) {
        // Bytes are joined by shifts, highest first, so the result depends on neither the
        // machine's byte order nor p's alignment.
        w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<uint32_t>(p[4 * i + 2]) << 8 | static_cast<uint32_t>(p[4 * i + 3]);
    }
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eighth working word is k because h already names the state being updated. Additions wrap
    // modulo 2^32, as the algorithm requires.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                            kRound[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

}  // namespace

void Sha256::Update(const uint8_t* data, size_t n) {
    totalBytes += n;
    while (n > 0) {
        // blockUsed is below 64 here, because a full block is compressed at once, so take is at
        // least 1 and the loop ends.
        const size_t take = n < block.size() - blockUsed ? n : block.size() - blockUsed;
        for (size_t i = 0; i < take; ++i) {
            block[blockUsed + i] = data[i];
        }
        blockUsed += take;
        data += take;
        n -= take;
        if (blockUsed == block.size()) {
            Compress(state, block.data());
            blockUsed = 0;
        }
    }
}

std::string Sha256::FinalHex() {
    // Taken before padding, because the Update calls below count their bytes in totalBytes too.
    const uint64_t bits = totalBytes * 8;
    const uint8_t pad = 0x80;
    const uint8_t zero = 0;
    Update(&pad, 1);
    // After 3 bytes of input and the 0x80, 52 zeros reach 56. After 60 bytes, 3 zeros complete one
    // block and 56 more lead up to the length in the next.
    while (blockUsed != 56) {
        Update(&zero, 1);
    }
    std::array<uint8_t, 8> length{};
    for (size_t i = 0; i < 8; ++i) {
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    Update(length.data(), length.size());

    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const uint32_t word : state) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            out.push_back(kHex[(word >> shift) & 0xFu]);
        }
    }
    return out;
}

std::string Sha256Hex(const uint8_t* data, size_t n) {
    Sha256 hash;
    hash.Update(data, n);
    return hash.FinalHex();
}

}  // namespace testsupport
