// The record of the entry being decoded, the method table's rows, and each
// family's start operation and window loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <type_traits>

#include "decode.h"
#include "packed_input.h"
#include "window.h"

namespace lzh {

// Room for the decoder of the entry's family (its codes, tables or trees),
// which the method's start operation (or its loop) makes there.
constexpr std::size_t FamilyRoom = 56 * 1024;

// One entry: its packed input with the reader of its method (bits, or
// bytes for -lz5-), its window, the sink its bytes go to, and its family's
// decoder. Made by UnpackEntry, which hands it to the method's start
// operation and window loop.
struct EntryDecode {
  PackedInput in;
  PackedBits bits;
  PackedBytes bytes;
  Window out;
  WindowTotals totals;
  Sink sink;
  alignas(64) std::array<std::byte, FamilyRoom> family;
};

// The record (window.cpp): the host runs one extraction at a time, so one
// instance serves every entry.
extern EntryDecode Entry;

// Makes the family's decoder of type T for the entry, every member
// zero or its default.
template <typename T>
T& MakeDecoder(EntryDecode& d) {
  static_assert(sizeof(T) <= FamilyRoom && alignof(T) <= 64 && std::is_trivially_destructible_v<T>);
  return *::new (static_cast<void*>(d.family.data())) T{};
}

// The decoder MakeDecoder<T> made for the entry being decoded. Every entry
// is decoded in the one record, so its decoder stands at an address known
// when the module is linked: a loop that takes it from here addresses its
// tables and trees directly, as module data, and keeps its registers for
// its bits and window.
template <typename T>
T& EntryDecoder() {
  return *std::launder(reinterpret_cast<T*>(Entry.family.data()));
}

// How the entries of one method are decoded: stored ones are copied; the
// others go through their family's window loop, after the window is filled
// with spaces and the method's start operation has run. A loop starts from
// the record's reader and window and leaves its window there as it ends;
// DecodeWindow makes the last flush.
using StartOp = void (*)(EntryDecode&);
using DecodeOp = void (*)(EntryDecode&);
struct MethodRow {
  std::uint8_t WindowBits;  // the window is 2^WindowBits bytes
  bool Stored;
  bool ByteInput;  // read through PackedBytes instead of PackedBits
  StartOp Start;
  DecodeOp Decode;
};

extern const std::array<MethodRow, MethodCount> MethodTable;

// ---------------------------------------------------------------------------
// The families: start operations and window loops.

// -lh1- and -lh2- (adaptive_huffman.cpp): the initial trees.
void StartLh1(EntryDecode& d);
void StartLh2(EntryDecode& d);
void DecodeLh1(EntryDecode& d);
void DecodeLh2(EntryDecode& d);

// -lh3- (static_codes.cpp).
void DecodeLh3(EntryDecode& d);

// -lh4- to -lh7-, -lhx- and LHARK's -lh7- (block_huffman.cpp): the
// position code of each method; the loop of the standard blocks and
// LHARK's.
void StartLh4Lh5(EntryDecode& d);
void StartLh6(EntryDecode& d);
void StartLh7(EntryDecode& d);
void StartLhx(EntryDecode& d);
void StartLk7(EntryDecode& d);
void DecodeBlocks(EntryDecode& d);
void DecodeLharkBlocks(EntryDecode& d);

// -lzs- and -lz5- (lzss.cpp): -lz5-'s starting window contents.
void StartLz5(EntryDecode& d);
void DecodeLzs(EntryDecode& d);
void DecodeLz5(EntryDecode& d);

// -pm1- and -pm2- (pmarc.cpp): the recency list of literal ranks, and
// -pm2-'s offset code, set up for the entry.
void StartPm1(EntryDecode& d);
void StartPm2(EntryDecode& d);
void DecodePm1(EntryDecode& d);
void DecodePm2(EntryDecode& d);

}  // namespace lzh
