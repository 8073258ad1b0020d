// The window writer of every family's loop: the ring window with its
// flushes, CheckBreak when a literal fills the window, the end at the
// unpacked size, and match copies a word at a time where that gives the
// bytes of the byte-by-byte copy.
//
// The bytes produced are `done` (the bytes of the windows flushed, kept in
// the record's WindowTotals) plus `pos`. A loop does the quick steps until
// `stop`, the window end, the unpacked size or 16 bytes before the buffer's
// end, whichever comes first: a literal that reaches it, or a match that
// would, takes the careful steps (LiteralAtStop, MatchAtStop).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decode.h"

namespace lzh {

// Bytes of the buffer a word copy may touch past where it reads or writes.
constexpr std::uint32_t WindowSlack = 16;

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
  std::uint64_t done;    // bytes of the windows flushed
  std::uint64_t target;  // the unpacked size
  Sink* sink;
};

struct Window {
  std::uint8_t* window;
  std::uint32_t mask;     // the window's size less one
  std::uint32_t pos;
  std::uint32_t stop;
  std::uint32_t fromEnd;  // sources of word copies end here: the window end, or WindowSlack before the buffer's
  WindowTotals* totals;
};

// The window of an entry: `size` bytes at the front of a buffer of
// `bufferBytes`, position 0, and the entry's unpacked size as the target
// (in `totals`, which also take the sink).
Window StartWindow(std::uint8_t* buffer, std::uint32_t bufferBytes, std::uint32_t size, std::uint64_t target,
                   Sink& sink, WindowTotals& totals);

// The bytes produced so far.
inline std::uint64_t Produced(const Window& w) { return w.totals->done + w.pos; }

// The steps of a literal that reached `stop`: at the window end CheckBreak
// and the flush. False when the loop ends (CheckBreak said yes, or the
// unpacked size is reached).
bool LiteralAtStopOn(Window& w);

// A match that reaches `stop` or wraps in the window: the byte-by-byte copy
// with its flushes at the window end. False when the unpacked size is
// reached.
bool MatchAtStopOn(Window& w, std::uint32_t from, std::uint32_t length);

// Both on a copy of the window state, so that the loop's own can stay in
// registers.
inline bool LiteralAtStop(Window& w) {
  Window c = w;
  const bool more = LiteralAtStopOn(c);
  w = c;
  return more;
}

inline bool MatchAtStop(Window& w, std::uint32_t from, std::uint32_t length) {
  Window c = w;
  const bool more = MatchAtStopOn(c, from, length);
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

inline void CopyWord8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t word[8];
  std::memcpy(word, from, 8);
  std::memcpy(to, word, 8);
}

// A match of `length` bytes (1 or more) from window offset `from` to `pos`
// inside the window (no wrap, no window end), with WindowSlack bytes of the
// buffer after both. Source and destination at least 16 (or 8) bytes apart, or the
// source after the destination, are copied a word at a time in order, each
// word read before it is written, which gives the bytes of the byte-by-byte
// copy; the bytes past the match that the last word overwrites are put
// back.
inline void CopyInside(std::uint8_t* window, std::uint32_t pos, std::uint32_t from, std::uint32_t length) {
  std::uint8_t* to = window + pos;
  const std::uint8_t* src = window + from;
  const std::uint32_t apart = pos - from;  // huge when the source lies after the destination
  if (apart >= 16) {
    std::uint8_t kept[16];
    std::memcpy(kept, to + length, 16);
    CopyWord16(to, src);
    for (std::uint32_t k = 16; k < length; k += 16) CopyWord16(to + k, src + k);
    std::memcpy(to + length, kept, 16);
  } else if (apart >= 8) {
    std::uint8_t kept[8];
    std::memcpy(kept, to + length, 8);
    for (std::uint32_t k = 0; k < length; k += 8) CopyWord8(to + k, src + k);
    std::memcpy(to + length, kept, 8);
  } else if (apart == 1) {
    std::memset(to, *src, length);
  } else if (apart != 0) {  // 0: every byte is copied onto itself
    for (std::uint32_t k = 0; k < length; ++k) to[k] = src[k];
  }
}

// Copies a match of `length` bytes from window offset `from` (below the
// window size); false when the loop ends.
inline bool PutMatchFrom(Window& w, std::uint32_t from, std::uint32_t length) {
  if (w.pos + length < w.stop && from + length <= w.fromEnd) [[likely]] {
    CopyInside(w.window, w.pos, from, length);
    w.pos += length;
    return true;
  }
  return MatchAtStop(w, from, length);
}

// The same for the short matches of -lzs- and -lz5- (2 to 17 and 3 to 18
// bytes): one 16-byte word wherever the match is 16 bytes at most, stays
// inside the window and is not a run (a source less than `length` bytes
// before the destination), the bytes past it put back. Fewer tests than
// CopyInside's, for loops that meet a match every other item.
inline bool PutShortMatchFrom(Window& w, std::uint32_t from, std::uint32_t length) {
  if (length <= 16 && w.pos + length < w.stop && from + length <= w.fromEnd && w.pos - from - 1 >= length - 1)
      [[likely]] {
    std::uint8_t* const to = w.window + w.pos;
    std::uint8_t word[16];
    std::uint8_t kept[16];
    std::memcpy(word, w.window + from, 16);
    std::memcpy(kept, to + length, 16);
    std::memcpy(to, word, 16);
    std::memcpy(to + length, kept, 16);
    w.pos += length;
    return true;
  }
  return PutMatchFrom(w, from, length);
}

// The same for a match whose distance minus one is `distance`.
inline bool PutMatch(Window& w, std::uint32_t distance, std::uint32_t length) {
  return PutMatchFrom(w, (w.pos - distance - 1) & w.mask, length);
}

}  // namespace lzh
