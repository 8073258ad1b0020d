// The engine against the reference decoder (tests/reference/). Every method
// (stored ones too) decodes the same inputs twice, through the module's
// UnpackEntry and through the reference's, each run going through the cases
// in the same order; the two must agree on everything a host can see: every
// callback with its arguments and order (ShowProgress, ProcessData with its
// bytes, CheckBreak, ReportError), the CRC and the bytes written in
// extraction.
//
// Inputs: valid block streams of -lh4- to -lh7-, -lhx- and LHARK's -lh7-
// from a random encoder (random complete codes
// up to 16 bits, single-value codes, every position class, close and far
// matches, long outputs that wrap every window), the same streams damaged,
// and random bytes as packed data; with packed sizes that stop short of the stream, reach
// past the end of the file, or leave bytes after the entry that must not be
// read; unpacked sizes below and above what the stream holds; and
// CheckBreak answering yes at various windows. The comparison:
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
using testsupport::PutSchemeLength;
using testsupport::PutSmallCode;
using testsupport::SentCount;
using testsupport::ExpectSameOutcomes;
using testsupport::FlipBits;
using testsupport::RandomBytes;
using testsupport::Scribble;
using testsupport::Vary;

// ---------------------------------------------------------------------------
// A random encoder for the block format: valid streams with codes of every
// length up to 16 bits.

using Lengths = std::vector<std::uint8_t>;

struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> symbols;  // those with a code
};

Code MakeCode(const Lengths& lengths) {
  Code c{lengths, testsupport::CanonicalCodes(lengths), {}};
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) c.symbols.push_back(static_cast<std::uint32_t>(s));
  return c;
}

// Lengths of a complete code over `leaves` of the symbols in `pool` (at
// least two), by splitting leaves of a binary tree at random; now and then
// the newest leaf is split again, which makes long codes.
bool DeepCodes = false;  // split the newest leaf more often: many codes of 13 to 16 bits

Lengths RandomLengths(std::mt19937& rng, std::size_t count, std::vector<std::uint32_t> pool, std::size_t leaves) {
  std::vector<unsigned> depth{0};
  while (depth.size() < leaves) {
    std::size_t i = depth.size() - 1;
    if (rng() % (DeepCodes ? 4 : 3) == (DeepCodes ? 0u : 1u) || depth[i] >= 16) {
      do i = rng() % depth.size();
      while (depth[i] >= 16);
    }
    depth[i] += 1;
    depth.push_back(depth[i]);
  }
  std::shuffle(pool.begin(), pool.end(), rng);  // every symbol of the pool gets a code when leaves == pool size
  Lengths lengths(count, 0);
  for (std::size_t k = 0; k < leaves; ++k) lengths[pool[k]] = static_cast<std::uint8_t>(depth[k]);
  return lengths;
}

std::vector<std::uint32_t> Range(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

void PutCode(BitWriter& w, const Code& code, std::uint32_t symbol) { w.PutBits(code.codes[symbol], code.lengths[symbol]); }


// The length-code symbols that send a header's literal/length lengths.
using LengthSends = std::vector<testsupport::LengthSend>;
using testsupport::LiteralLengthSends;

struct Geometry {
  std::int32_t method;
  std::uint32_t positionCount;
  unsigned positionWidth;
  std::uint32_t literalCount = 510;
  bool lhark = false;  // LHARK's length and offset classes
};
constexpr Geometry Geometries[] = {{lzh::MethodLh4, 14, 4}, {lzh::MethodLh5, 14, 4}, {lzh::MethodLh6, 16, 5},
                                   {lzh::MethodLh7, 17, 5}, {lzh::MethodLhx, 20, 5},
                                   {lzh::MethodLk7, 32, 6, 289, true}};
constexpr std::size_t GeometryCount = std::size(Geometries);

// Writes the extra bits of literal/length symbol s (256 on) and returns its
// match length: s - 253, or LHARK's classes (264 to 287 with (s - 260) / 4
// extra bits, 288 for 514).
std::uint32_t PutMatchLength(std::mt19937& rng, BitWriter& w, const Geometry& g, std::uint32_t s) {
  if (!g.lhark || s < 264) return s - 253;
  if (s == 288) return 514;
  const unsigned n = (s - 260) / 4;
  const std::uint32_t v = rng() & ((1u << n) - 1);
  w.PutBits(v, n);
  return ((4 + s % 4) << n) + v + 3;
}

// Writes the extra bits of position symbol c.
void PutPositionExtra(std::mt19937& rng, BitWriter& w, const Geometry& g, std::uint32_t c) {
  const unsigned n = g.lhark ? (c < 4 ? 0 : (c - 2) / 2) : (c > 1 ? c - 1 : 0);
  w.PutBits(rng() & ((1u << n) - 1), n);
}

// Code forms of a block header. The odd ones are what damaged or hostile
// streams send: sets without any length (accepted, as a code without
// symbols), length sets that are incomplete,
// over-full or hold lengths above 16 (refused, mostly), more position
// lengths than symbols, single values outside the alphabet (refused), and
// zero runs past the literal count.
enum class Form { Normal, Few, Single, Empty, RandomLengths, BadSingle, Overshoot };

Form PickForm(std::mt19937& rng, bool /*odd*/) {
  const unsigned k = rng() % 10;
  return k == 0 ? Form::Single : k < 3 ? Form::Few : Form::Normal;
}

// The length code or the position code in its small form (3-bit lengths);
// returns the code when it is one that encodes (empty when not).
Code PutSmallForm(std::mt19937& rng, BitWriter& w, Form form, std::uint32_t count, unsigned width,
                  std::size_t zeroRunAt, const std::vector<std::uint32_t>& needed, std::uint32_t* single) {
  const std::uint32_t widthLimit = (1u << width) - 1;
  switch (form) {
    case Form::Single:
      *single = needed.empty() ? rng() % count : needed[0];
      w.PutBits(0, width);
      w.PutBits(*single, width);
      return {};
    case Form::BadSingle:
      w.PutBits(0, width);
      w.PutBits(count + rng() % (widthLimit - count + 1), width);
      return {};
    case Form::Empty:
    case Form::RandomLengths:
    case Form::Overshoot: {
      const std::size_t n = 1 + rng() % widthLimit;
      Lengths lengths(n, 0);
      if (form != Form::Empty)
        for (auto& l : lengths) l = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 21);
      w.PutBits(static_cast<std::uint32_t>(n), width);
      for (std::size_t i = 0; i < n;) {
        PutSchemeLength(w, lengths[i++]);
        if (i == zeroRunAt) w.PutBits(rng() % 4, 2);
      }
      return {};
    }
    case Form::Normal:
    case Form::Few: {
      std::vector<std::uint32_t> pool = needed;
      for (std::uint32_t s : Range(count))
        if (std::find(needed.begin(), needed.end(), s) == needed.end()) pool.push_back(s);
      std::size_t leaves = form == Form::Few ? 2 + rng() % 3 : 2 + rng() % (count - 1);
      leaves = std::min<std::size_t>(count, std::max({leaves, needed.size(), std::size_t{2}}));
      pool.resize(leaves);
      const Code code = MakeCode(RandomLengths(rng, count, pool, leaves));
      PutSmallCode(w, code.lengths, width, zeroRunAt);
      return code;
    }
  }
  return {};
}

// Which block's header has an odd form in which of its codes (0 the length
// code, 1 the literal/length code, 2 the position code).
struct OddSpec {
  int block = -1;
  int code = 0;
  Form form = Form::Normal;
};

Form FormFor(std::mt19937& rng, const OddSpec& odd, int block, int code) {
  return block == odd.block && code == odd.code ? odd.form : PickForm(rng, false);
}

// A stream of `blocks` blocks; returns it with the number of bytes it
// decodes to (when it is valid). After an odd header, random bits follow.
std::pair<Bytes, std::uint32_t> RandomBlockStream(std::mt19937& rng, const Geometry& g, int blocks,
                                                  std::uint32_t symbolsPerBlock, OddSpec odd = {}) {
  BitWriter w;
  std::uint32_t produced = 0;
  for (int block = 0; block < blocks; ++block) {
    const std::uint32_t size = 1 + rng() % symbolsPerBlock;
    w.PutBits(size, 16);

    // Literal/length lengths first: they say which length symbols are needed.
    const Form literalForm = FormFor(rng, odd, block, 1);
    Lengths literalLengths(510, 0);
    std::size_t literalCount = 0;
    std::uint32_t literalSingle = rng() % 4 == 0 ? 256 + rng() % (g.literalCount - 256) : rng() % 256;
    if (literalForm == Form::Normal || literalForm == Form::Few) {
      const std::size_t leaves = literalForm == Form::Few ? 2 + rng() % 4 : 20 + rng() % (g.literalCount - 19);
      literalLengths = RandomLengths(rng, 510, Range(g.literalCount), leaves);
      literalCount = SentCount(literalLengths);
    } else if (literalForm == Form::Empty) {
      literalCount = 1 + rng() % 510;
    } else if (literalForm == Form::RandomLengths) {
      literalCount = 1 + rng() % 510;
      for (std::size_t i = 0; i < literalCount; ++i)
        literalLengths[i] = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : 1 + rng() % 16);
    } else if (literalForm == Form::Overshoot) {
      literalLengths = RandomLengths(rng, 510, Range(g.literalCount), 2 + rng() % 200);
      literalCount = std::min<std::size_t>(511, SentCount(literalLengths) + 3 + rng() % 30);
      literalLengths.resize(512, 0);
    } else if (literalForm == Form::BadSingle) {
      literalSingle = g.literalCount + rng() % (512 - g.literalCount);
    }
    const bool literalSent = literalCount != 0;
    const LengthSends sent =
        literalSent ? LiteralLengthSends(literalLengths, literalCount, literalForm == Form::Overshoot) : LengthSends{};
    std::vector<std::uint32_t> needed;
    for (const testsupport::LengthSend& send : sent)
      if (std::find(needed.begin(), needed.end(), send.symbol) == needed.end()) needed.push_back(send.symbol);

    Form lengthForm = FormFor(rng, odd, block, 0);
    if (lengthForm == Form::Single && needed.size() > 1) lengthForm = Form::Normal;
    std::uint32_t lengthSingle = 0;
    const Code length = PutSmallForm(rng, w, lengthForm, 19, 5, 3, needed, &lengthSingle);
    const bool lengthUsable = lengthForm == Form::Normal || lengthForm == Form::Few || lengthForm == Form::Single;

    if (!literalSent) {
      w.PutBits(0, 9);
      w.PutBits(literalSingle, 9);
    } else {
      w.PutBits(static_cast<std::uint32_t>(literalCount), 9);
      for (const testsupport::LengthSend& send : sent) {
        if (!lengthUsable) {
          w.PutBits(static_cast<std::uint32_t>(rng()), 1 + rng() % 8);
          continue;
        }
        if (!length.lengths.empty()) PutCode(w, length, send.symbol);  // a single-value length code costs no bits
        w.PutBits(send.extra, send.extraBits);
      }
    }

    const Form positionForm = FormFor(rng, odd, block, 2);
    std::uint32_t positionSingle = 0;
    const Code position = PutSmallForm(rng, w, positionForm, g.positionCount, g.positionWidth, 0, {}, &positionSingle);

    const bool valid = lengthUsable && (positionForm == Form::Normal || positionForm == Form::Few ||
                                        positionForm == Form::Single) &&
                       (literalForm == Form::Normal || literalForm == Form::Few || literalForm == Form::Single);
    if (!valid) {
      const Bytes noise = RandomBytes(rng, 16 + rng() % 2000);
      for (std::uint8_t byte : noise) w.PutBits(byte, 8);
      return {w.Bytes(), produced + 65536};
    }

    // The symbols: literals and short matches are favoured, close
    // distances (runs, short periods) too.
    const Code literal = literalForm == Form::Single ? Code{} : MakeCode(literalLengths);
    std::vector<std::uint32_t> literals, matches;
    for (std::uint32_t s : literal.symbols) (s < 256 ? literals : matches).push_back(s);
    for (std::uint32_t k = 0; k < size; ++k) {
      std::uint32_t symbol = literalSingle;
      if (literalForm != Form::Single) {
        const unsigned pick = rng() % 8;
        if (pick < 5 && !literals.empty())
          symbol = literals[rng() % literals.size()];
        else if (pick < 7 && !matches.empty())
          symbol = matches[rng() % std::min<std::size_t>(matches.size(), 4)];
        else
          symbol = literal.symbols[rng() % literal.symbols.size()];
        PutCode(w, literal, symbol);
      }
      if (symbol < 256) {
        ++produced;
        continue;
      }
      produced += PutMatchLength(rng, w, g, symbol);
      std::uint32_t c = positionSingle;
      if (positionForm != Form::Single) {
        c = position.symbols[rng() % position.symbols.size()];
        if (rng() % 3 == 0) c = *std::min_element(position.symbols.begin(), position.symbols.end());
        PutCode(w, position, c);
      }
      PutPositionExtra(rng, w, g, c);
    }
  }
  return {w.Bytes(), produced};
}

// The CRC against the reference's byte-at-a-time one: every length up to
// 300 at every alignment (both paths: below 64 bytes the portable one), and
// long runs split anywhere.
TEST(Differential, CrcEqualsTheReferenceCrc) {
  lzh::reference::MakeCrc16Table();
  std::mt19937 rng(3);
  const Bytes data = RandomBytes(rng, 70000);
  for (std::uint32_t offset = 0; offset < 16; ++offset) {
    for (std::uint32_t n = 0; n <= 300; ++n) {
      const std::uint16_t start = static_cast<std::uint16_t>(rng());
      lzh::reference::RunningCrc = start;
      const std::uint16_t expected = lzh::reference::UpdateCrc16(data.data() + offset, n);
      ASSERT_EQ(lzh::UpdateCrc16(start, data.data() + offset, n), expected) << "offset " << offset << " length " << n;
    }
  }
  lzh::reference::RunningCrc = 0;
  const std::uint16_t whole = lzh::reference::UpdateCrc16(data.data(), 70000);
  for (int round = 0; round < 50; ++round) {
    std::uint16_t crc = 0;
    for (std::uint32_t at = 0; at < 70000;) {
      const std::uint32_t n = std::min<std::uint32_t>(70000 - at, rng() % 9000);
      crc = lzh::UpdateCrc16(crc, data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(crc, whole);
  }
}

TEST(Differential, RandomBlockStreams) {
  std::mt19937 rng(1234);
  std::vector<Case> cases;
  for (int round = 0; round < 40; ++round) {
    for (const Geometry& g : Geometries) {
      const bool large = round % 8 == 0;
      auto [stream, produced] = RandomBlockStream(rng, g, large ? 4 : 1 + static_cast<int>(rng() % 4),
                                                  large ? 20000 : 1 + rng() % 3000);
      const std::string name = "stream " + std::to_string(round);
      cases.push_back(Vary(rng, name, g.method, stream, produced));
      Bytes damaged = stream;
      FlipBits(rng, damaged, 1 + static_cast<int>(rng() % 3));
      cases.push_back(Vary(rng, name + " flipped", g.method, damaged, produced));
      damaged = stream;
      Scribble(rng, damaged);
      cases.push_back(Vary(rng, name + " scribbled", g.method, damaged, produced));
    }
  }
  ExpectSameOutcomes(cases);
  // The streams as made decode without any error: the encoder and both
  // decoders read every variant's classes alike.
  for (const Geometry& g : Geometries) {
    std::vector<Case> whole;
    for (int round = 0; round < 10; ++round) {
      auto [stream, produced] = RandomBlockStream(rng, g, 2, 3000);
      whole.push_back({"whole", g.method, stream, static_cast<std::uint32_t>(stream.size()), produced, {}, 0, false});
    }
    EXPECT_EQ(ExpectSameOutcomes(whole).errors, 0u) << "method " << g.method;
  }
}

// Streams with one odd header each, and what the next entry makes of them.
// Each odd form in each code, in the first header of an entry and after a
// block with long codes (whose table entries and tree nodes it may leave in
// place).
TEST(Differential, OddBlockHeaders) {
  std::mt19937 rng(4321);
  std::vector<Case> cases;
  DeepCodes = true;
  for (int code = 0; code < 3; ++code) {
    for (Form form : {Form::Empty, Form::RandomLengths, Form::BadSingle, Form::Overshoot}) {
      for (int round = 0; round < 16; ++round) {
        const Geometry& g = Geometries[rng() % GeometryCount];
        const int blocks = round % 4 == 0 ? 1 : 2;
        auto [stream, produced] = RandomBlockStream(rng, g, blocks, 1 + rng() % 2000, OddSpec{blocks - 1, code, form});
        cases.push_back(Vary(rng, "odd code " + std::to_string(code) + " form " + std::to_string(static_cast<int>(form)) +
                                      " round " + std::to_string(round),
                             g.method, stream, produced));
      }
    }
  }
  DeepCodes = false;
  ExpectSameOutcomes(cases);
}

// A header with the given lengths: the length code over exactly the length
// symbols the literal lengths need (all 19 lengths given when `lengthCode`
// is not empty).
void PutHeader(BitWriter& w, std::uint16_t size, const Lengths& literal, const Lengths& position, unsigned width,
               Lengths lengthCode = {}) {
  w.PutBits(size, 16);
  const LengthSends sent = LiteralLengthSends(literal, SentCount(literal));
  if (lengthCode.empty()) {
    std::vector<std::uint32_t> needed;
    for (const testsupport::LengthSend& send : sent)
      if (std::find(needed.begin(), needed.end(), send.symbol) == needed.end()) needed.push_back(send.symbol);
    std::sort(needed.begin(), needed.end());
    lengthCode.assign(19, 0);
    // A complete code over the needed symbols: lengths of a chain, the last two equal.
    for (std::size_t k = 0; k < needed.size(); ++k)
      lengthCode[needed[k]] = static_cast<std::uint8_t>(std::min(k + 1, needed.size() - 1));
  }
  const Code length = MakeCode(lengthCode);
  PutSmallCode(w, lengthCode, 5, 3);
  w.PutBits(static_cast<std::uint32_t>(SentCount(literal)), 9);
  for (const testsupport::LengthSend& send : sent) {
    if (length.lengths[send.symbol] != 0) PutCode(w, length, send.symbol);
    w.PutBits(send.extra, send.extraBits);
  }
  PutSmallCode(w, position, width, 0);
}

// Sets without any length after a block whose tables reach into the tree
// arrays: an empty literal/length set after match codes of up to 16 bits,
// then bits that would reach that tree; an empty length code after a
// position code with three tree roots in its table, then bits that would
// select the third (node 19, not a length symbol). Whatever an earlier
// block left, a code without symbols must be refused when it is used.
TEST(Differential, EmptyCodesAfterTreeTables) {
  std::vector<Case> cases;
  std::mt19937 rng(11);
  for (const Geometry& g : Geometries) {
    Lengths literal(510, 0);
    const unsigned chain[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
    for (std::size_t k = 0; k < 17; ++k) literal[256 + k] = static_cast<std::uint8_t>(chain[k]);
    Lengths position(g.positionCount, 0);
    position[0] = 1;
    position[1] = 1;
    {
      BitWriter w;
      PutHeader(w, 1, literal, position, g.positionWidth);
      w.PutBits(0, 2);  // symbol 256 (code 0), position 0 (code 0)
      w.PutBits(1, 16);
      PutSmallCode(w, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5, 3);  // symbols 2 and 18
      w.PutBits(300, 9);            // 300 zero lengths: a run of 20 + 280
      w.PutBits(0, 1);              // length symbol 2
      w.PutBits(280, 9);
      PutSmallCode(w, position, g.positionWidth, 0);
      w.PutBits(0xFFFF, 16);        // into the tree of the first block
      w.PutBits(0xFFFF, 16);
      cases.push_back({"stale literal table", g.method, w.Bytes(), static_cast<std::uint32_t>(w.Bytes().size()), 5000,
                       {}, 0, false});
    }
    {
      // Position lengths 1..6, one of 8 bits, six of 9 bits under three
      // 8-bit prefixes (roots 17+, in the table).
      Lengths pos(g.positionCount, 0);
      const unsigned lengths[] = {1, 2, 3, 4, 5, 6, 8, 9, 9, 9, 9, 9, 9};
      for (std::size_t k = 0; k < 13 && k < pos.size(); ++k) pos[k] = static_cast<std::uint8_t>(lengths[k]);
      Lengths lit(510, 0);
      lit['a'] = 1;
      lit['b'] = 1;
      BitWriter w;
      PutHeader(w, 1, lit, pos, g.positionWidth);
      w.PutBits(0, 1);              // 'a'
      w.PutBits(1, 16);
      w.PutBits(5, 5);              // five length-code lengths, all 0
      for (int k = 0; k < 3; ++k) w.PutBits(0, 3);
      w.PutBits(0, 2);
      for (int k = 0; k < 2; ++k) w.PutBits(0, 3);
      w.PutBits(5, 9);              // literal count
      w.PutBits(0x1FF, 9);          // prefix 11111111 and a 1 bit
      w.PutBits(static_cast<std::uint32_t>(rng()), 32);
      cases.push_back({"stale length-code table", g.method, w.Bytes(), static_cast<std::uint32_t>(w.Bytes().size()),
                       5000, {}, 0, false});
    }
  }
  ExpectSameOutcomes(cases);
}

// A count field that says more lengths than the code has symbols, with
// lengths other than 0 past the code's last symbol (index 510 of the
// 510-symbol codes; 289 to 510 of LHARK's 289): those lengths are read and
// not used, so the code within the count is complete and the block decodes.
TEST(Differential, LengthsPastTheLiteralCountAreNotPartOfTheCode) {
  std::vector<Case> cases;
  for (const Geometry& g : Geometries) {
    for (const std::vector<std::uint32_t>& past : {std::vector<std::uint32_t>{510},
                                                   std::vector<std::uint32_t>{289, 300, 301, 450, 510}}) {
      if (past[0] < g.literalCount) continue;
      Lengths literal(511, 0);
      literal['a'] = 1;
      literal['b'] = 2;
      literal[g.literalCount - 1] = 2;  // the code's last symbol: a match length
      for (std::uint32_t i : past) literal[i] = static_cast<std::uint8_t>(1 + i % 16);
      Lengths position(g.positionCount, 0);
      position[0] = 1;
      position[1] = 1;
      BitWriter w;
      PutHeader(w, 40, literal, position, g.positionWidth);
      for (int k = 0; k < 40; ++k) w.PutBits(k % 3 == 0 ? 0b10 : 0b0, k % 3 == 0 ? 2 : 1);  // 'b', 'a', 'a', ...
      // Packed data beyond the input's first read, so that a refusal could
      // not pass for running out of input.
      Bytes packed = w.Bytes();
      packed.resize(packed.size() + lzh::PackedInputSize, 0x5A);
      cases.push_back({"past the count, " + std::to_string(past.size()) + " lengths", g.method, packed,
                       static_cast<std::uint32_t>(packed.size()), 40, {}, 0, false});
    }
  }
  EXPECT_EQ(ExpectSameOutcomes(cases).errors, 0u);
}

// Every method with data, stored ones included, on random bytes: most
// streams are refused somewhere, some decode to noise; the older methods
// (-lh1- to -lh3-, -lzs-, -lz5-) as often as the block ones.
constexpr std::int32_t DecodedMethods[] = {
    lzh::MethodLh0, lzh::MethodLh1, lzh::MethodLh2, lzh::MethodLh3, lzh::MethodLh4, lzh::MethodLh5,
    lzh::MethodLh6, lzh::MethodLh7, lzh::MethodLzs, lzh::MethodLz5, lzh::MethodLz4, lzh::MethodPm0,
    lzh::MethodLhx, lzh::MethodLk7, lzh::MethodPm1, lzh::MethodPm2};

TEST(Differential, RandomBytesEveryMethod) {
  std::mt19937 rng(99);
  std::vector<Case> cases;
  for (int round = 0; round < 60; ++round) {
    for (std::int32_t method : DecodedMethods) {
      const std::size_t n = rng() % 4 == 0 ? rng() % 20 : rng() % 6000;
      Case c = Vary(rng, "random " + std::to_string(round), method, RandomBytes(rng, n),
                    static_cast<std::uint32_t>(rng() % 40000));
      cases.push_back(std::move(c));
    }
  }
  ExpectSameOutcomes(cases);
}

// CheckBreak answering yes at the first to the sixth window of long
// entries, with 12 to 16 window bits.
TEST(Differential, StopsAtEveryWindow) {
  std::mt19937 rng(5);
  std::vector<Case> cases;
  for (const Geometry& g : Geometries) {
    auto [stream, produced] = RandomBlockStream(rng, g, 3, 60000);
    for (int at = 1; at <= 6; ++at) {
      Case c{"stop " + std::to_string(at), g.method, stream, static_cast<std::uint32_t>(stream.size()), produced,
             {}, at, at % 2 == 0};
      cases.push_back(c);
    }
  }
  ExpectSameOutcomes(cases);
}

}  // namespace
