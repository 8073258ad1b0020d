// The window writer of every family's loop: the window with its flushes,
// CheckBreak when a literal fills the window, the end at the unpacked size,
// and match copies a word at a time.
//
// The window slides through a buffer of BufferWindows windows (and
// WindowSlack bytes): the window's size of history always lies just before
// `pos` (at first the spaces, or -lz5-'s starting contents, at the buffer's
// front), and a window's bytes are written after it, one window after
// another, each handed on whole when it is full. At the buffer's last
// window end, the window just handed on moves to the front as the history
// and the next window follows it. Windows start at multiples of
// the window's size, so that a buffer offset is the number of bytes
// produced modulo that size, as in a ring of it: a source named by its
// offset in the window (-lzs-, -lz5-) is found from there.
// Sources never wrap, and the bytes past `pos` are never history: a copy
// may write whole words past the end of its match.
//
// The bytes produced are `done` (kept in the record's WindowTotals) plus
// `pos`. A loop does the quick steps until `stop`, the window end or the
// unpacked size, whichever comes first: a literal that reaches it, or a
// match that would, takes the careful steps (LiteralAtStop, MatchAtStop),
// the one place of flushes and CheckBreak.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "decode.h"
#include "packed_input.h"

namespace lzh {

// Where the bytes of a window go: the host (progress and its data
// callback), the CRC and the output file (null when testing). Nothing beyond
// the entry's unpacked size leaves the window, even when the last match of
// the stream runs past it. The only part of the engine that calls the host.
struct Sink {
  EntryHost* host;
  std::FILE* file;
  std::uint64_t left;  // bytes that may still be handed on for this entry
  std::uint16_t crc;
};

// Hands `count` bytes of the window on, never beyond the unpacked size.
// Throws ERR_WRITE when the write to the file fails, which ends the entry.
void HandOn(Sink& sink, const std::uint8_t* data, std::uint32_t count);

// The part of a window's state that only the careful steps use, kept in
// the entry's record: a loop's own copy of the window (Window) is then
// small enough to stay in registers.
struct WindowTotals {
  std::uint64_t done;    // bytes produced less `pos` (modulo 2^64: at first 0 less the window's size)
  std::uint64_t target;  // the unpacked size
  Sink* sink;
  std::uint32_t start;  // buffer offset of the window being filled
};

struct Window {
  std::uint8_t* window;  // the buffer
  std::uint32_t mask;    // the window's size less one
  std::uint32_t pos;     // buffer offset of the next byte, the window's size or more
  std::uint32_t stop;
  WindowTotals* totals;
};

// The window of an entry in a buffer of BufferWindows times its `size`
// and WindowSlack, whose first `size` bytes are the history it starts with;
// the entry's unpacked size as the target (in `totals`, which also take the
// sink).
Window StartWindow(std::uint8_t* buffer, std::uint32_t size, std::uint64_t target, Sink& sink,
                   WindowTotals& totals);

// The bytes produced so far.
inline std::uint64_t Produced(const Window& w) { return w.totals->done + w.pos; }

// The steps of a literal that reached `stop`: at the window end CheckBreak
// and the flush. False when the loop ends (CheckBreak said yes, or the
// unpacked size is reached).
bool LiteralAtStopOn(Window& w);

// A match (`apart` bytes back, 1 to the window's size) that reaches
// `stop`: the byte-by-byte copy with CheckBreak and the flush at the window
// end. False when the loop ends.
bool MatchAtStopOn(Window& w, std::uint32_t apart, std::uint32_t length);

// Both on a copy of the window state, so that the loop's own can stay in
// registers.
inline bool LiteralAtStop(Window& w) {
  Window c = w;
  const bool more = LiteralAtStopOn(c);
  w = c;
  return more;
}

inline bool MatchAtStop(Window& w, std::uint32_t apart, std::uint32_t length) {
  Window c = w;
  const bool more = MatchAtStopOn(c, apart, length);
  w = c;
  return more;
}

// The last flush.
void FinishWindow(Window w);

// Stores a literal; false when the loop ends.
inline bool PutLiteral(Window& w, std::uint32_t byte) {
  w.window[w.pos++] = static_cast<std::uint8_t>(byte);
  if (w.pos < w.stop) [[likely]]
    return true;
  return LiteralAtStop(w);
}

inline void CopyWord16(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t word[16];
  std::memcpy(word, from, 16);
  std::memcpy(to, word, 16);
}

// The bytes of a match whose source is 1 to 15 bytes before it repeat
// every `apart` bytes: the first 16 of them (lo, hi) are made from the
// `apart` bytes before the match, then stored 16 at a time, each time
// PatternStep[apart] bytes (a multiple of `apart`) further on.
constexpr std::array<std::uint8_t, 16> PatternStep = [] {
  std::array<std::uint8_t, 16> step{};
  for (unsigned a = 1; a < 16; ++a) step[a] = static_cast<std::uint8_t>(16 - 16 % a);
  return step;
}();

// x * Repeat[a] for x below 2^(8a) puts x in every a bytes of a word
// (the copies do not overlap: no carries); 8 mod a.
constexpr std::array<std::uint64_t, 8> Repeat = [] {
  std::array<std::uint64_t, 8> repeat{};
  for (unsigned a = 1; a < 8; ++a)
    for (unsigned s = 0; s < 64; s += 8 * a) repeat[a] |= std::uint64_t{1} << s;
  return repeat;
}();
constexpr std::array<std::uint8_t, 8> EightModulo = [] {
  std::array<std::uint8_t, 8> r{};
  for (unsigned a = 1; a < 8; ++a) r[a] = static_cast<std::uint8_t>(8 % a);
  return r;
}();

// The match of CopyBack for `apart` 1 to 15, read only from the 16 bytes
// before `to` (the history: never past the bytes written).
inline void CopyPattern(std::uint8_t* to, std::uint32_t apart, std::uint32_t length) {
  std::uint64_t lo;
  std::uint64_t hi;
  if (apart < 8) {
    // The `apart` bytes before `to`, every `apart` bytes; then the 8 after
    // those 8 are the pattern from r = 8 mod apart on: r bytes less of lo,
    // and r bytes after that (r is at most 3: below 8 - r).
    lo = (LoadLittleEndian64(to - 8) >> (64 - 8 * apart)) * Repeat[apart];
    const unsigned r = EightModulo[apart];
    const std::uint64_t q = lo >> (8 * r);
    hi = q | ((q << (63 - 8 * r)) << 1);  // in two shifts: r = 0 moves every bit out
  } else {
    // The first 8 of the `apart` bytes, then the apart - 8 after them
    // followed by the first ones again.
    lo = LoadLittleEndian64(to - apart);
    hi = ((LoadLittleEndian64(to - 8) >> (127 - 8 * apart)) >> 1) | (lo << (8 * (apart - 8)));
  }
  std::uint8_t word[16];
  StoreLittleEndian64(word, lo);
  StoreLittleEndian64(word + 8, hi);
  const std::uint32_t step = PatternStep[apart];
  std::uint32_t k = 0;
  do {
    std::memcpy(to + k, word, 16);
    k += step;
  } while (k < length);
}

// A match of `length` bytes (1 or more) from `apart` bytes back (1 to the
// window's size) to `to`, which WindowSlack bytes of the buffer follow past
// the match. Source and destination at least 16 bytes apart, or a match no
// longer than the distance back, are copied 16 bytes at a time in order,
// each word read before it is written, which gives the bytes of the
// byte-by-byte copy; closer ones repeat their pattern. The last word may
// write up to 15 bytes past the match, which are not history.
inline void CopyBack(std::uint8_t* to, std::uint32_t apart, std::uint32_t length) {
  if (apart < 16 && apart < length) {
    CopyPattern(to, apart, length);
    return;
  }
  const std::uint8_t* src = to - apart;
  CopyWord16(to, src);
  for (std::uint32_t k = 16; k < length; k += 16) CopyWord16(to + k, src + k);
}

// The quick step of a match of `length` bytes from `apart` bytes back (1
// to the window's size): copies it when it ends before `stop`; false (and
// nothing done) when it needs MatchAtStop.
inline bool PutMatchAhead(Window& w, std::uint32_t apart, std::uint32_t length) {
  if (w.pos + length >= w.stop) [[unlikely]]
    return false;
  CopyBack(w.window + w.pos, apart, length);
  w.pos += length;
  return true;
}

// Copies a match of `length` bytes from `apart` bytes back (1 to the
// window's size); false when the loop ends.
inline bool PutMatchBack(Window& w, std::uint32_t apart, std::uint32_t length) {
  return PutMatchAhead(w, apart, length) || MatchAtStop(w, apart, length);
}

// The same for a match whose distance minus one is `distance`, taken
// modulo the window's size.
inline bool PutMatch(Window& w, std::uint32_t distance, std::uint32_t length) {
  return PutMatchBack(w, (distance & w.mask) + 1, length);
}

// The same for a match from offset `from` in the window (below its size):
// the latest byte produced at that offset modulo the window's size.
inline bool PutMatchFrom(Window& w, std::uint32_t from, std::uint32_t length) {
  return PutMatch(w, w.pos - from - 1, length);
}

}  // namespace lzh
