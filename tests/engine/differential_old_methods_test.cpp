// The engine's -lh1-, -lh2-, -lh3-, -lzs- and -lz5- decoders against the
// reference decoder (tests/reference/). Every input is decoded twice, through
// the module's UnpackEntry and through the reference's, each run going
// through the cases in the same order; the two must agree on everything a
// host can see: every callback with its arguments and order (ShowProgress,
// ProcessData with its bytes, CheckBreak, ReportError), the CRC and the
// bytes written in extraction.
//
// Inputs: valid streams from random encoders of each method (the adaptive
// ones drive the reference's tree procedures; -lh3- blocks with random
// complete codes up to 16 bits, the fixed and sent position codes and both
// single-value forms), long enough to rebuild the adaptive trees and to wrap
// every window; the same streams damaged; -lh3- blocks that are refused;
// -lz5- entries whose archive ends at every byte; packed sizes that stop
// short, reach past the end of the file or leave bytes after the entry;
// unpacked sizes below and above what the stream holds; and CheckBreak
// answering yes at various windows. The comparison:
// tests/support/differential.h; the fixture archives' entries:
// differential_fixtures_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "block_encoder.h"
#include "differential.h"
#include "lh2_encoder.h"
#include "lzss_writer.h"
#include "decode/decode.h"
#include "decode/packed_input.h"
#include "reference.h"
#include "entry_header.h"
#include "host_calls.h"
#include "module_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Case = testsupport::DecodeCase;
using Totals = testsupport::DifferentialTotals;
using testsupport::BitWriter;
using testsupport::ExpectSameOutcomes;
using testsupport::FlipBits;
using testsupport::RandomBytes;
using testsupport::Scribble;
using testsupport::Vary;

constexpr std::int32_t Lh1 = lzh::MethodLh1;
constexpr std::int32_t Lh2 = lzh::MethodLh2;
constexpr std::int32_t Lh3 = lzh::MethodLh3;
constexpr std::int32_t Lzs = lzh::MethodLzs;
constexpr std::int32_t Lz5 = lzh::MethodLz5;
constexpr std::int32_t OldMethods[] = {Lh1, Lh2, Lh3, Lzs, Lz5};

// ---------------------------------------------------------------------------
// Items: what a stream says, before it is coded. A literal has length 0.

struct Item {
  std::uint32_t length;  // 0: literal
  std::uint32_t value;   // the byte, or the distance minus one
};

struct Shape {
  std::uint32_t minLength;
  std::uint32_t maxLength;
  std::uint32_t window;
};

Shape ShapeOf(std::int32_t method) {
  switch (method) {
    case Lh1: return {3, 60, 4096};
    case Lh2: return {3, 287, 8192};
    case Lh3: return {3, 287, 8192};
    case Lzs: return {2, 17, 2048};
    default: return {3, 18, 4096};
  }
}

// `count` items: literals from a skewed or flat byte distribution (skewed
// ones make deep adaptive trees), matches mostly short and close (runs and
// short periods, copies that overlap), some long and far.
std::vector<Item> RandomItems(std::mt19937& rng, std::int32_t method, std::size_t count,
                              unsigned literalPercent = 0) {
  const Shape shape = ShapeOf(method);
  if (literalPercent == 0) literalPercent = static_cast<unsigned>(20 + rng() % 75);
  const bool skewed = rng() % 2 == 0;
  std::vector<Item> items;
  std::uint64_t produced = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (rng() % 100 < literalPercent) {
      std::uint32_t byte = rng() % 256;
      if (skewed) {
        byte = 0;
        while (byte < 255 && rng() % 3 != 0) ++byte;
      }
      items.push_back({0, byte});
      ++produced;
      continue;
    }
    const std::uint32_t span = shape.maxLength - shape.minLength + 1;
    std::uint32_t length = shape.minLength + (rng() % 4 == 0 ? rng() % span : rng() % std::min(span, 6u));
    std::uint32_t distance = 0;
    switch (rng() % 4) {
      case 0: distance = rng() % 16; break;
      case 1: distance = rng() % 300; break;
      default: distance = rng() % shape.window; break;
    }
    items.push_back({length, distance});
    produced += length;
  }
  return items;
}

// ---------------------------------------------------------------------------
// -lh1- and -lh2- encoder: the reference's trees, each symbol sent as its
// path from the root and then counted as the decoder counts it.

// Returns the stream with the number of bytes it decodes to. The decoder's
// tables and trees are used and left changed.
std::pair<Bytes, std::uint32_t> EncodeAdaptive(std::int32_t method, const std::vector<Item>& items) {
  lzh::reference::BitSource = nullptr;
  lzh::reference::PackedLeft = 0;  // the start operations read no byte
  lzh::reference::WindowBits = method == Lh1 ? 12 : 13;
  if (method == Lh1)
    lzh::reference::StartDecoderLh1();
  else
    lzh::reference::StartDecoderLh2();
  const std::vector<std::uint32_t> positionCodes = testsupport::CanonicalCodes(
      {lzh::reference::PositionLengths.begin(), lzh::reference::PositionLengths.begin() + 64});
  BitWriter out;
  std::uint32_t produced = 0;
  for (const Item& item : items) {
    if (item.length == 0) {
      testsupport::PutTreePath(out, static_cast<std::int32_t>(item.value), 0);
      lzh::reference::CountSymbol(static_cast<std::int32_t>(item.value));
      ++produced;
      continue;
    }
    const std::uint32_t length = std::min(item.length, method == Lh1 ? 60u : 287u);
    const std::uint32_t symbol = std::min(length + 253, method == Lh1 ? 313u : 285u);
    testsupport::PutTreePath(out, static_cast<std::int32_t>(symbol), 0);
    lzh::reference::CountSymbol(static_cast<std::int32_t>(symbol));
    if (method == Lh2 && symbol == 285) out.PutBits(length - 32, 8);
    std::uint32_t distance = item.value;
    if (method == Lh1) {
      distance %= 4096;
      const std::uint32_t q = distance / 64;
      out.PutBits(positionCodes[q], lzh::reference::PositionLengths[q]);
    } else {
      lzh::reference::DecodedCount = produced;
      lzh::reference::GrowPositionTree();
      const auto last = static_cast<std::uint32_t>((lzh::reference::PosTreeLast - lzh::reference::PositionRoot) / 2);
      const std::uint32_t q = std::min(distance / 64, last);
      distance = q * 64 + distance % 64;
      testsupport::PutTreePath(out, lzh::reference::PositionSymbolBase + static_cast<std::int32_t>(q), lzh::reference::PositionRoot);
      lzh::reference::CountPosition(static_cast<std::int32_t>(q));
    }
    out.PutBits(distance % 64, 6);
    produced += length;
  }
  return {out.Bytes(), produced};
}

// ---------------------------------------------------------------------------
// -lh3- encoder

using Lengths = std::vector<std::uint8_t>;

// Lengths (at most maxLength) of a complete code over `leaves` symbols of
// the pool, by splitting leaves of a binary tree at random; now and then the
// newest leaf is split again, which makes long codes.
Lengths RandomLengths(std::mt19937& rng, std::size_t count, std::vector<std::uint32_t> pool, std::size_t leaves,
                      unsigned maxLength) {
  std::vector<unsigned> depth{0};
  while (depth.size() < leaves) {
    std::size_t i = depth.size() - 1;
    if (rng() % 3 != 0 || depth[i] >= maxLength) {
      do i = rng() % depth.size();
      while (depth[i] >= maxLength);
    }
    depth[i] += 1;
    depth.push_back(depth[i]);
  }
  std::shuffle(pool.begin(), pool.end(), rng);
  Lengths lengths(count, 0);
  for (std::size_t k = 0; k < leaves; ++k) lengths[pool[k]] = static_cast<std::uint8_t>(depth[k]);
  return lengths;
}

std::vector<std::uint32_t> Range(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// How a block sends its codes; the odd forms are refused by the decoder
// (or, for the empty position code, refused only when a match asks for a
// distance).
enum class Lh3Form {
  Sent,               // random complete literal/length code, sent position code
  Fixed,              // random complete literal/length code, fixed position code
  SingleLiteral,      // every symbol is one value v, no bits
  SinglePosition,     // every position is one value, no bits
  EmptyPositions,     // a position code of all zero lengths
  LiteralOutside,     // single literal/length value 286 or more
  NoLiterals,         // literal/length lengths all zero
  Incomplete,         // literal/length code that does not fill the code space
};

struct Lh3Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> symbols;  // those with a code
  bool single = false;
  std::uint32_t value = 0;
};

Lh3Code MakeLh3Code(const Lengths& lengths) {
  Lh3Code c{lengths, testsupport::CanonicalCodes(lengths), {}, false, 0};
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) c.symbols.push_back(static_cast<std::uint32_t>(s));
  return c;
}

// One block of items (the items are bent to what the block's codes hold);
// `size` is the block size field, 0 standing for 65536.
// Sets `distanceWithoutCode` when a match of an EmptyPositions block asks
// for a distance.
void PutLh3Block(BitWriter& w, std::mt19937& rng, Lh3Form form, std::vector<Item> items, std::uint32_t size,
                 std::uint32_t& produced, bool& distanceWithoutCode) {
  w.PutBits(size, 16);
  // Literal/length code.
  Lh3Code literal;
  if (form == Lh3Form::SingleLiteral || form == Lh3Form::LiteralOutside) {
    literal.single = true;
    literal.value = form == Lh3Form::LiteralOutside ? 286 + rng() % 226 : rng() % 286;
    w.PutBitString("10000 10000 10000");
    w.PutBits(literal.value, 9);
  } else if (form == Lh3Form::NoLiterals) {
    for (int i = 0; i < 286; ++i) w.PutBit(false);
  } else {
    const std::size_t leaves = rng() % 4 == 0 ? 2 + rng() % 10 : 30 + rng() % 257;
    Lengths lengths = RandomLengths(rng, 286, Range(286), leaves, 16);
    if (form == Lh3Form::Incomplete) {
      const auto longest = std::max_element(lengths.begin(), lengths.end());
      *longest = 0;
    }
    literal = MakeLh3Code(lengths);
    for (std::uint8_t length : lengths) {
      w.PutBit(length != 0);
      if (length != 0) w.PutBits(length - 1u, 4);
    }
  }
  // Position code.
  Lh3Code position;
  if (form == Lh3Form::Fixed || (form == Lh3Form::Sent && rng() % 5 == 0)) {
    w.PutBit(false);
    lzh::reference::PositionSymbols = 128;
    lzh::reference::FixedPositionLengths(1);
    position = MakeLh3Code(Lengths(lzh::reference::PositionLengths.begin(), lzh::reference::PositionLengths.end()));
  } else if (form == Lh3Form::SinglePosition) {
    position.single = true;
    position.value = rng() % 128;
    w.PutBitString("1 0001 0001 0001");
    w.PutBits(position.value, 7);
  } else if (form == Lh3Form::EmptyPositions) {
    w.PutBit(true);
    for (int i = 0; i < 128; ++i) w.PutBits(0, 4);
  } else {
    const std::size_t leaves = 2 + rng() % 127;
    position = MakeLh3Code(RandomLengths(rng, 128, Range(128), leaves, 15));
    w.PutBit(true);
    for (std::uint8_t length : position.lengths) w.PutBits(length, 4);
  }
  // The symbols.
  std::vector<std::uint32_t> literals, matches;
  for (std::uint32_t s : literal.symbols) (s < 256 ? literals : matches).push_back(s);
  for (Item item : items) {
    std::uint32_t symbol = literal.value;
    if (!literal.single) {
      if (literal.symbols.empty()) break;
      if (item.length == 0 && !literals.empty()) {
        symbol = literals[item.value % literals.size()];
      } else if (!matches.empty()) {
        const std::uint32_t wanted = std::min(item.length + 253, 285u);
        symbol = *std::min_element(matches.begin(), matches.end(), [&](std::uint32_t a, std::uint32_t b) {
          return (a > wanted ? a - wanted : wanted - a) < (b > wanted ? b - wanted : wanted - b);
        });
      } else {
        symbol = literal.symbols[item.value % literal.symbols.size()];
      }
      w.PutBits(literal.codes[symbol], literal.lengths[symbol]);
    }
    if (symbol < 256) {
      ++produced;
      continue;
    }
    std::uint32_t length = std::min(symbol, 285u) - 253;
    if (symbol == 285) {
      const std::uint32_t extra = item.length >= 32 ? std::min(item.length - 32, 255u) : rng() % 256;
      w.PutBits(extra, 8);
      length += extra;
    }
    produced += length;
    if (position.single || form == Lh3Form::EmptyPositions) {
      distanceWithoutCode = distanceWithoutCode || form == Lh3Form::EmptyPositions;
      w.PutBits(item.value % 64, 6);
      continue;
    }
    const std::uint32_t q = position.symbols[(item.value / 64) % position.symbols.size()];
    w.PutBits(position.codes[q], position.lengths[q]);
    w.PutBits(item.value % 64, 6);
  }
}

// A stream of blocks in the given forms, each of a random share of the
// items (at least one while they last); the last block's size field may
// say more than it holds.
std::pair<Bytes, std::uint32_t> EncodeLh3(std::mt19937& rng, const std::vector<Item>& items,
                                         const std::vector<Lh3Form>& forms, bool* distanceWithoutCode = nullptr) {
  BitWriter w;
  std::uint32_t produced = 0;
  bool withoutCode = false;
  std::size_t at = 0;
  for (std::size_t b = 0; b < forms.size() && at < items.size(); ++b) {
    const std::size_t left = items.size() - at;
    const std::size_t later = std::min(forms.size() - b - 1, left - 1);  // one item kept for each later block
    const bool last = later == 0;
    const std::size_t n = last ? left : 1 + rng() % (left - later);
    std::vector<Item> part(items.begin() + static_cast<long>(at), items.begin() + static_cast<long>(at + n));
    at += n;
    const auto size = static_cast<std::uint32_t>(last && n < 65000 && rng() % 4 == 0 ? n + 1 + rng() % 50 : n);
    PutLh3Block(w, rng, forms[b], part, size & 0xFFFF, produced, withoutCode);
  }
  if (distanceWithoutCode != nullptr) *distanceWithoutCode = withoutCode;
  return {w.Bytes(), produced};
}

// ---------------------------------------------------------------------------
// -lzs- and -lz5- encoders: a match names the ring position that the
// decoder copies from at window offset P + 17 (-lzs-) or P + 18 (-lz5-).

std::pair<Bytes, std::uint32_t> EncodeLzs(const std::vector<Item>& items) {
  std::vector<testsupport::LzItem> lz;
  std::uint32_t produced = 0;
  for (const Item& item : items) {
    const bool literal = item.length == 0;
    lz.push_back(literal ? testsupport::LzItem{0, 0, static_cast<std::uint8_t>(item.value)}
                         : testsupport::LzItem{item.length, item.value, 0});
    produced += literal ? 1 : item.length;
  }
  return {testsupport::EncodeLzs(lz), produced};
}

std::pair<Bytes, std::uint32_t> EncodeLz5(const std::vector<Item>& items) {
  Bytes out;
  std::uint32_t produced = 0;
  std::size_t flagAt = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k % 8 == 0) {
      flagAt = out.size();
      out.push_back(0);
    }
    const Item& item = items[k];
    if (item.length == 0) {
      out[flagAt] = static_cast<std::uint8_t>(out[flagAt] | (1u << (k % 8)));
      out.push_back(static_cast<std::uint8_t>(item.value));
      ++produced;
      continue;
    }
    const std::uint32_t ring = (((produced - item.value - 1) & 0xFFF) - 18) & 0xFFF;
    out.push_back(static_cast<std::uint8_t>(ring & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((ring >> 4) & 0xF0) | (item.length - 3)));
    produced += item.length;
  }
  return {out, produced};
}

std::vector<Lh3Form> RandomLh3Forms(std::mt19937& rng, int blocks) {
  static const Lh3Form valid[] = {Lh3Form::Sent, Lh3Form::Sent, Lh3Form::Sent, Lh3Form::Fixed,
                                  Lh3Form::SingleLiteral, Lh3Form::SinglePosition};
  std::vector<Lh3Form> forms;
  for (int b = 0; b < blocks; ++b) forms.push_back(valid[rng() % std::size(valid)]);
  return forms;
}

// A valid stream of `count` items for the method.
std::pair<Bytes, std::uint32_t> RandomStream(std::mt19937& rng, std::int32_t method, std::size_t count) {
  const std::vector<Item> items = RandomItems(rng, method, count);
  switch (method) {
    case Lh1:
    case Lh2: return EncodeAdaptive(method, items);
    case Lh3: return EncodeLh3(rng, items, RandomLh3Forms(rng, 1 + static_cast<int>(rng() % 4)));
    case Lzs: return EncodeLzs(items);
    default: return EncodeLz5(items);
  }
}

std::string MethodName(std::int32_t method) {
  switch (method) {
    case Lh1: return "lh1";
    case Lh2: return "lh2";
    case Lh3: return "lh3";
    case Lzs: return "lzs";
    default: return "lz5";
  }
}

// ---------------------------------------------------------------------------
// Tests

// Valid streams of every older method, as they are and damaged, with packed
// and unpacked sizes, trailing bytes, stops and mode varied.
TEST(DifferentialOldMethods, RandomStreamsWholeAndDamaged) {
  std::mt19937 rng(2024);
  std::vector<Case> cases;
  for (int round = 0; round < 30; ++round) {
    for (std::int32_t method : OldMethods) {
      const std::size_t count = round % 10 == 0 ? 20000 : rng() % 4 == 0 ? rng() % 10 : 1 + rng() % 3000;
      auto [stream, produced] = RandomStream(rng, method, count);
      const std::string name = MethodName(method) + " stream " + std::to_string(round);
      cases.push_back(Vary(rng, name, method, stream, produced));
      Bytes damaged = stream;
      FlipBits(rng, damaged, 1 + static_cast<int>(rng() % 3));
      cases.push_back(Vary(rng, name + " flipped", method, damaged, produced));
      damaged = stream;
      Scribble(rng, damaged);
      cases.push_back(Vary(rng, name + " scribbled", method, damaged, produced));
    }
  }
  ExpectSameOutcomes(cases);
}

// Long entries: the adaptive trees rebuild (the literal/length tree after
// about 32,500 symbols, the -lh2- position tree after 32,768 positions),
// -lh3- blocks of 65536 symbols, every window wraps many times; CheckBreak
// answers yes at the first to the sixth window, or never.
TEST(DifferentialOldMethods, LongEntriesStopAtEveryWindow) {
  std::mt19937 rng(31);
  for (std::int32_t method : OldMethods) {
    // Literals fill windows for CheckBreak: many of them, and few long matches.
    std::vector<Item> items = RandomItems(rng, method, 70000, 60);
    for (Item& item : items)
      if (item.length > 20 && rng() % 8 != 0) item.length = static_cast<std::uint32_t>(3 + rng() % 8);
    std::pair<Bytes, std::uint32_t> stream;
    if (method == Lh1 || method == Lh2) stream = EncodeAdaptive(method, items);
    if (method == Lh3) {
      stream = EncodeLh3(rng, std::vector<Item>(items.begin(), items.begin() + 65536), {Lh3Form::Sent});
      // The block size field 0: the block lasts 65536 symbols.
      ASSERT_EQ(stream.first[0], 0);
      ASSERT_EQ(stream.first[1], 0);
    }
    if (method == Lzs) stream = EncodeLzs(items);
    if (method == Lz5) stream = EncodeLz5(items);
    std::vector<Case> cases;
    for (int at = 0; at <= 6; ++at) {
      Case c{MethodName(method) + " long, stop " + std::to_string(at), method, stream.first,
             static_cast<std::uint32_t>(stream.first.size()), stream.second, {}, at, at % 2 == 1};
      cases.push_back(c);
    }
    if (method == Lh2) {
      // Mostly matches: the position tree rebuilds too.
      std::vector<Item> more = RandomItems(rng, method, 60000, 20);
      const auto matches = std::count_if(more.begin(), more.end(), [](const Item& item) { return item.length != 0; });
      ASSERT_GT(matches, 32768 + 128);
      auto [packed, produced] = EncodeAdaptive(method, more);
      cases.push_back({"lh2 long, position rebuilds", method, packed, static_cast<std::uint32_t>(packed.size()),
                       produced, {}, 0, true});
    }
    SCOPED_TRACE(MethodName(method));
    const Totals totals = ExpectSameOutcomes(cases);
    EXPECT_EQ(totals.errors, 0u);
    EXPECT_EQ(totals.breaks, 6u);
  }
}

// -lh3- blocks in every form, the refused ones among them, each after a
// valid block so that the refusal comes after output.
TEST(DifferentialOldMethods, Lh3BlockForms) {
  struct Form {
    Lh3Form form;
    bool refused;
  };
  static const Form forms[] = {
      {Lh3Form::Sent, false},           {Lh3Form::Fixed, false},          {Lh3Form::SingleLiteral, false},
      {Lh3Form::SinglePosition, false}, {Lh3Form::LiteralOutside, true},
      {Lh3Form::NoLiterals, true},      {Lh3Form::Incomplete, true},      {Lh3Form::EmptyPositions, true},
  };
  std::mt19937 rng(8);
  for (const Form& f : forms) {
    std::vector<Case> cases;
    std::size_t refusals = 0;
    for (int round = 0; round < 12; ++round) {
      std::vector<Item> items = RandomItems(rng, Lh3, 5000 + rng() % 5000);
      if (f.form == Lh3Form::EmptyPositions && round % 3 == 0)  // a block of literals needs no position code
        for (Item& item : items) item.length = 0;
      bool distanceWithoutCode = false;
      auto [stream, produced] = EncodeLh3(rng, items, {Lh3Form::Sent, f.form, Lh3Form::Sent}, &distanceWithoutCode);
      Case c{"lh3 form " + std::to_string(static_cast<int>(f.form)) + " round " + std::to_string(round), Lh3,
             stream, static_cast<std::uint32_t>(stream.size()), produced, RandomBytes(rng, 8), 0, round % 2 == 0};
      cases.push_back(c);
      refusals += f.form == Lh3Form::EmptyPositions ? (distanceWithoutCode ? 1 : 0) : (f.refused ? 1 : 0);
    }
    SCOPED_TRACE("form " + std::to_string(static_cast<int>(f.form)));
    const Totals totals = ExpectSameOutcomes(cases);
    EXPECT_EQ(totals.errors, refusals);
    if (f.form == Lh3Form::EmptyPositions) {
      EXPECT_GT(refusals, 0u);
      EXPECT_LT(refusals, cases.size());
    }
  }
}

// An -lz5- entry whose archive ends at every byte: the end of the file is
// found at the same item, whether it falls on a flag byte, a literal or
// either byte of a match; and with bytes after the entry, which -lz5- reads
// on into when its packed data runs short.
TEST(DifferentialOldMethods, Lz5ArchiveEndingAtEveryByte) {
  std::mt19937 rng(12);
  auto [stream, produced] = EncodeLz5(RandomItems(rng, Lz5, 600));
  std::vector<Case> cases;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const Bytes head(stream.begin(), stream.begin() + static_cast<long>(cut));
    Case c{"lz5 cut at " + std::to_string(cut), Lz5, head, static_cast<std::uint32_t>(stream.size()), produced,
           {}, 0, cut % 2 == 0};
    if (cut % 3 == 1) c.breakAt = 1;
    cases.push_back(c);
    if (cut % 50 == 0) {
      c.name += " with bytes after";
      c.packedSize = static_cast<std::uint32_t>(cut);
      c.after = RandomBytes(rng, 1 + rng() % 40);
      cases.push_back(c);
    }
  }
  const Totals totals = ExpectSameOutcomes(cases);
  EXPECT_GE(totals.errors, stream.size() / 2);
}

}  // namespace
