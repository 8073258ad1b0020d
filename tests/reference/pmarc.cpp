// -pm1- and -pm2-: PMarc's two LZ77 schemes, decoded bit by bit. Both send
// literals as ranks in a list of the 256 byte values that moves every byte
// output to its front; neither has an end code, so decoding stops as soon
// as the output holds the entry's original size (the last command may say
// more; nothing past the size is produced or read).
//
// -pm2-: one canonical main code of up to 29 symbols (literal classes,
// copy counts) and an offset code of 5 to 8 symbols, sent again at fixed
// output boundaries. -pm1-: fixed codes chosen by a selector and by the
// output position; runs of literals, each followed by a copy.
#include <algorithm>
#include <string_view>

#include "host_calls.h"
#include "module_state.h"
#include "reference.h"

namespace lzh::reference {

std::array<std::uint8_t, 256> RankedBytes{};

std::array<std::uint8_t, 256> InitialRanks() {
  std::array<std::uint8_t, 256> list{};
  std::size_t r = 0;
  // Ranks 0 to 95: 0x20 to 0x7F; 96: 0x00 to 0x1F; 128: 0xA0 to 0xDF;
  // 192: 0x80 to 0x9F; 224: 0xE0 to 0xFF.
  constexpr std::array<std::array<unsigned, 2>, 5> spans{{{0x20, 0x80}, {0x00, 0x20}, {0xA0, 0xE0},
                                                          {0x80, 0xA0}, {0xE0, 0x100}}};
  for (const auto& span : spans)
    for (unsigned b = span[0]; b < span[1]; ++b) list[r++] = static_cast<std::uint8_t>(b);
  return list;
}

void MoveToFront(std::array<std::uint8_t, 256>& list, std::uint8_t byte) {
  std::size_t r = 0;
  while (list[r] != byte) ++r;
  for (; r > 0; --r) list[r] = list[r - 1];
  list[0] = byte;
}

namespace {

// Output of both methods: every byte goes into the window, moves to rank
// 0, and fills the window towards a flush, which is preceded by CheckBreak
// as in the other methods. Stopped: CheckBreak said yes, or the entry's
// size is reached.
std::uint64_t Produced = 0;
bool Stopped = false;

void PutByte(std::uint8_t b) {
  if (Stopped) return;
  WorkBuffer[WindowPos++] = b;
  MoveToFront(RankedBytes, b);
  ++Produced;
  ++DecodedCount;
  if (WindowPos == WindowSize) {
    if (HostCheckBreak()) {
      Stopped = true;
      return;
    }
    FlushWindow(WorkBuffer, WindowSize, WindowOutput);
    WindowPos = 0;
  }
  if (Produced >= UnpackedSize) Stopped = true;
}

void PutLiteral(std::uint32_t rank) { PutByte(RankedBytes[rank]); }

void PutCopy(std::uint32_t count, std::uint32_t distance) {
  for (std::uint32_t k = 0; k < count && !Stopped; ++k)
    PutByte(WorkBuffer[(WindowPos - distance) & (WindowSize - 1)]);
}

// ---------------------------------------------------------------------------
// Canonical codes of any lengths (-pm2-), read bit by bit: at each length
// the offset of the bits so far from that length's first code tells
// whether they are one of its codes; otherwise the offset past them
// carries on, doubled, to the next length.

struct CanonicalCode {
  std::array<std::uint16_t, 256> countOf{};  // codes per length
  std::array<std::uint8_t, 32> symbols{};    // by length, then symbol
  unsigned longest = 0;
  std::uint32_t total = 0;                   // symbols with a code
  bool noBits = false;                       // one symbol that takes no bits
};

CanonicalCode Main;
CanonicalCode Offsets;
std::int32_t MainCount = 0;  // n of the main code in force
std::int32_t MainForm = 0;   // m of the main code in force

// Builds the code from lengths (0: no code); an over-full set is damaged.
CanonicalCode MakeCode(const std::uint8_t* lengths, std::size_t n) {
  CanonicalCode c;
  for (std::size_t s = 0; s < n; ++s) {
    if (lengths[s] == 0) continue;
    ++c.countOf[lengths[s]];
    c.longest = std::max<unsigned>(c.longest, lengths[s]);
  }
  // Codes left at each length; a set with more codes than room is over
  // full. Room beyond the symbols still to place can never be used up, so
  // it is held at 64 and cannot overflow.
  std::uint64_t room = 1;
  for (unsigned len = 1; len <= c.longest; ++len) {
    room = room * 2;
    if (room < c.countOf[len]) throw ERR_DATA;
    room = std::min<std::uint64_t>(room - c.countOf[len], 64);
  }
  for (unsigned len = 1; len <= c.longest; ++len)
    for (std::size_t s = 0; s < n; ++s)
      if (lengths[s] == len) c.symbols[c.total++] = static_cast<std::uint8_t>(s);
  return c;
}

std::uint32_t ReadSymbol(const CanonicalCode& c) {
  if (c.noBits) return c.symbols[0];
  std::uint64_t offset = 0;  // bits so far minus the first code of this length
  std::uint32_t index = 0;   // symbols of the shorter lengths
  for (unsigned len = 1; len <= c.longest; ++len) {
    offset = offset * 2 + ReadBits(1);
    if (offset < c.countOf[len]) return c.symbols[index + offset];
    offset -= c.countOf[len];
    index += c.countOf[len];
    // No longer code starts with these bits.
    if (offset >= c.total - index) throw ERR_DATA;
  }
  throw ERR_DATA;  // an unassigned code, or a set without codes
}

void ReadMainCode() {
  const std::int32_t n = ReadBits(5);
  const std::int32_t m = ReadBits(3);
  MainCount = n;
  MainForm = m;
  if (m == 0) {
    if (n == 0) throw ERR_DATA;  // no symbol at all
    Main = CanonicalCode{};
    Main.noBits = true;
    Main.total = 1;
    Main.symbols[0] = static_cast<std::uint8_t>(n - 1);
    return;
  }
  const unsigned w = ReadBits(3);
  std::array<std::uint8_t, 32> lengths{};
  for (std::int32_t s = 0; s < n; ++s) {
    const std::uint32_t v = ReadBits(w);
    lengths[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(v == 0 ? 0 : m + v - 1);
  }
  Main = MakeCode(lengths.data(), static_cast<std::size_t>(n));
}

// The offset code of k symbols, when the main code in force can need it.
void ReadOffsetCode(std::size_t k) {
  if (MainCount < 10 || (MainCount == 29 && MainForm == 0)) return;
  std::array<std::uint8_t, 8> lengths{};
  std::size_t used = 0;
  for (std::size_t t = 0; t < k; ++t) {
    lengths[t] = static_cast<std::uint8_t>(ReadBits(3));
    used += lengths[t] != 0 ? 1 : 0;
  }
  if (used == 1) {
    Offsets = CanonicalCode{};
    Offsets.noBits = true;
    Offsets.total = 1;
    Offsets.symbols[0] = static_cast<std::uint8_t>(std::find_if(lengths.begin(), lengths.end(),
                                                                [](std::uint8_t l) { return l != 0; }) -
                                                   lengths.begin());
    return;
  }
  Offsets = MakeCode(lengths.data(), k);
}

constexpr std::array<std::uint16_t, 8> LiteralBase{0, 8, 16, 32, 64, 96, 128, 192};
constexpr std::array<std::uint8_t, 8> LiteralBits{3, 3, 4, 5, 5, 5, 6, 6};
constexpr std::array<std::uint16_t, 8> OffsetBase{0, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr std::array<std::uint8_t, 8> OffsetBits{6, 6, 7, 8, 9, 10, 11, 12};

std::uint32_t ReadOffset() {
  const std::uint32_t t = ReadSymbol(Offsets);
  return OffsetBase[t] + ReadBits(OffsetBits[t]);
}

// The items due when the output passes `boundary` bytes.
void ReadBoundaryItems(std::uint64_t boundary) {
  if (boundary == 1024) return ReadOffsetCode(6);
  if (boundary == 2048) return ReadOffsetCode(7);
  const bool newCode = ReadBits(1) != 0;
  if (newCode) ReadMainCode();
  if (boundary == 4096 || newCode) ReadOffsetCode(8);
}

// The first boundary above `count` bytes: 1024, 2048, 4096, then every 4096.
std::uint64_t NextBoundary(std::uint64_t count) {
  if (count < 1024) return 1024;
  if (count < 2048) return 2048;
  return (count / 4096 + 1) * 4096;
}

void DecodePm2() {
  ReadBits(1);  // always 1 in the archives seen; its meaning is not known
  ReadMainCode();
  ReadOffsetCode(5);
  while (!Stopped) {
    const std::uint64_t before = Produced;
    const std::uint32_t s = ReadSymbol(Main);
    if (s < 8) {
      PutLiteral(LiteralBase[s] + ReadBits(LiteralBits[s]));
    } else if (s == 8) {
      PutCopy(2, ReadBits(6) + 1u);
    } else if (s <= 22) {
      const std::uint32_t count = s - 6;
      PutCopy(count, ReadOffset() + 1);
    } else if (s <= 27) {
      constexpr std::array<std::uint16_t, 5> base{17, 25, 33, 65, 129};
      constexpr std::array<std::uint8_t, 5> bits{3, 3, 5, 6, 7};
      const std::uint32_t count = base[s - 23] + ReadBits(bits[s - 23]);
      PutCopy(count, ReadOffset() + 1);
    } else if (s == 28) {
      PutCopy(256, 1);
    } else {
      throw ERR_DATA;  // symbols 29 and 30 have no meaning
    }
    if (Stopped) break;
    const std::uint64_t boundary = NextBoundary(before);
    if (Produced >= boundary) ReadBoundaryItems(boundary);
  }
}

// ---------------------------------------------------------------------------
// -pm1-

std::uint32_t Selector = 0;

// A fixed code given as (bit string, value) pairs: reads bits until they
// are one of the strings.
struct FixedCode {
  const char* bits;
  std::uint8_t value;
};

template <std::size_t N>
std::uint32_t ReadFixed(const std::array<FixedCode, N>& codes, std::size_t count) {
  char got[8] = {};
  for (std::size_t len = 0; len < sizeof got - 1; ++len) {
    got[len] = ReadBits(1) != 0 ? '1' : '0';
    for (std::size_t i = 0; i < count; ++i)
      if (std::string_view(codes[i].bits) == std::string_view(got, len + 1)) return codes[i].value;
  }
  throw ERR_DATA;  // not reached: every fixed code is complete
}

std::uint32_t ReadClass() {
  if (Selector == 31) return 0;
  std::array<FixedCode, Pm1MaxClassCodes> codes{};
  std::size_t n = 0;
  for (const Pm1ClassCode& c : Pm1ClassCodes)
    if (c.selector == Selector) codes[n++] = {c.bits, c.klass};
  return ReadFixed(codes, n);
}

std::uint32_t ReadRunLength() {
  std::uint32_t v = ReadBits(2);
  if (v < 3) return 1 + v;
  v = ReadBits(3);
  if (v < 7) return 4 + v;
  v = ReadBits(4);
  if (v < 14) return 11 + v;
  if (v == 14) return 25 + ReadBits(6);
  return 89 + ReadBits(7);
}

std::uint32_t ReadCopyCount() {
  std::uint32_t v = ReadBits(2);
  if (v < 3) return 3 + v;
  v = ReadBits(3);
  if (v < 5) return 6 + v;
  if (v == 5) return 11 + ReadBits(2);
  if (v == 6) return 15 + ReadBits(3);
  v = ReadBits(6);
  if (v < 62) return 23 + v;
  if (v == 62) return 85 + ReadBits(5);
  return 117 + ReadBits(7);
}

void Pm1Copy() {
  const std::uint64_t p = Produced;
  std::array<FixedCode, 6> codes{};
  std::size_t n = 0;
  const auto& row = Pm1CopyClassCodes[Pm1CopyCodeRow(p)];
  for (std::uint8_t c = 0; c < row.size(); ++c)
    if (row[c][0] != '\0') codes[n++] = {row[c], c};
  const std::uint32_t c = ReadFixed(codes, n);
  const std::uint32_t count = c < 2 ? 2 : ReadCopyCount();
  const std::uint32_t offset = Pm1OffsetBase(c) + ReadBits(Pm1OffsetBits(c, p));
  if (offset >= p) throw ERR_DATA;  // before the entry's first byte
  PutCopy(count, offset + 1);
}

void DecodePm1() {
  Selector = ReadBits(5);
  while (!Stopped) {
    if (ReadBits(1) == 0) {
      Pm1Copy();
      continue;
    }
    const std::uint32_t r = ReadRunLength();
    for (std::uint32_t k = 0; k < r && !Stopped; ++k) {
      const std::uint32_t klass = ReadClass();
      PutLiteral(Pm1LiteralBase[klass] + ReadBits(Pm1LiteralBits[klass]));
    }
    if (!Stopped && r != 216) Pm1Copy();
  }
}

}  // namespace

std::uint32_t Pm1OffsetBase(std::uint32_t c) {
  constexpr std::array<std::uint16_t, 6> base{0, 64, 0, 64, 576, 2624};
  return base[c];
}

unsigned Pm1OffsetBits(std::uint32_t c, std::uint64_t p) {
  constexpr std::array<std::uint8_t, 6> widest{6, 8, 6, 9, 11, 13};
  if (c < 3) return widest[c];
  unsigned w = 8;
  while (w < widest[c] && Pm1OffsetBase(c) + (1u << w) <= p) ++w;
  return w;
}

void DecodePmarc(const DecodeParams& p) {
  StartWindow(p, MethodOps{nullptr, nullptr, InitBitInput});
  RankedBytes = InitialRanks();
  Main = CanonicalCode{};
  Offsets = CanonicalCode{};
  MainCount = 0;
  MainForm = 0;
  Produced = 0;
  Stopped = false;
  if (UnpackedSize != 0) {
    if (p.MethodCode == MethodPm2)
      DecodePm2();
    else
      DecodePm1();
  }
  if (WindowPos != 0) FlushWindow(WorkBuffer, WindowPos, WindowOutput);
}

}  // namespace lzh::reference
