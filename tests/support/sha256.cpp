/*
 * Turns a byte buffer into a lower-case hex SHA-256 string. One of two Hash versions, picked at
 * compile time by platform, returns the 32 raw digest bytes, and Sha256Hex spells them out. Either
 * version throws std::runtime_error when its library reports failure, so no partial digest reaches
 * the caller.
 */
#include "sha256.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace testsupport {
namespace {

using Digest = std::array<std::uint8_t, 32>;

#if defined(_WIN32)
// BCrypt takes the length as a ULONG: long inputs go in pieces.
Digest Hash(const std::uint8_t* data, std::size_t n) {
  Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  for (std::size_t done = 0; ok && done < n;) {
    // A ULONG has 32 bits, so a piece is at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n - done, 1u << 30));
    ok = BCryptHashData(hash, const_cast<PUCHAR>(data + done), piece, 0) >= 0;
    done += piece;
  }
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  // Both handles start null, so a failure halfway releases just what was opened, the hash before
  // its provider; the throw waits until that is done.
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256 through bcrypt failed");
  return digest;
}
#else
Digest Hash(const std::uint8_t* data, std::size_t n) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, n, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 through libcrypto failed");
  return digest;
}
#endif

}  // namespace

std::string Sha256Hex(const std::uint8_t* data, std::size_t n) {
  constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t b : Hash(data, n)) {
    // High nibble first: 0xA7 gives a, then 7.
    out.push_back(Hex[b >> 4]);
    out.push_back(Hex[b & 0xF]);
  }
  return out;
}

}  // namespace testsupport
