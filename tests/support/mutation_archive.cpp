#include "mutation_archive.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <set>

namespace testsupport {

namespace {

std::uint32_t Load16(const MutationBytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Load32(const MutationBytes& b, std::size_t at) {
  return Load16(b, at) | (Load16(b, at + 2) << 16);
}

void Store(MutationBytes& b, std::size_t at, std::uint32_t value, int width) {
  for (int k = 0; k < width && at + static_cast<std::size_t>(k) < b.size(); ++k)
    b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Writes `width` bits of value at bit offset `bit` from byte `base`, most
// significant bit first.
void StoreBits(MutationBytes& b, std::size_t base, std::size_t bit, std::uint32_t value, unsigned width) {
  for (unsigned k = 0; k < width; ++k) {
    const std::size_t at = bit + k;
    const std::size_t byte = base + at / 8;
    if (byte >= b.size()) return;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
    if ((value >> (width - 1 - k)) & 1u)
      b[byte] = static_cast<std::uint8_t>(b[byte] | mask);
    else
      b[byte] = static_cast<std::uint8_t>(b[byte] & ~mask);
  }
}

// Follows a chain of extended-header size fields from the one at `field`,
// adding each field's offset to `fields`; returns the offset of the closing
// 0, or nothing when the chain runs past the file or states a size below 3.
std::optional<std::size_t> WalkSizeFields(const MutationBytes& a, std::size_t field, std::vector<std::size_t>& fields) {
  for (;;) {
    if (field + 2 > a.size()) return std::nullopt;
    fields.push_back(field);
    const std::size_t z = Load16(a, field);
    if (z == 0) return field;
    if (z < 3) return std::nullopt;
    field += z;
  }
}

// Reads the packed data of one entry bit by bit; zero bits past its end.
struct BitCursor {
  const MutationBytes& bytes;
  std::size_t base;
  std::size_t length;
  std::size_t bit = 0;

  unsigned Get(unsigned n) {
    unsigned v = 0;
    for (unsigned k = 0; k < n; ++k, ++bit) {
      const std::size_t byte = bit / 8;
      const unsigned b = byte < length ? (bytes[base + byte] >> (7 - bit % 8)) & 1u : 0u;
      v = (v << 1) | b;
    }
    return v;
  }
};

// One length in the 3-bit scheme with its unary extension.
unsigned SchemeLength(BitCursor& in) {
  unsigned c = in.Get(3);
  if (c != 7) return c;
  unsigned ones = 0;
  while (ones < 13 && in.Get(1) == 1) ++ones;
  if (ones == 13) in.Get(1);
  return 7 + ones;
}

// A canonical code from its lengths, decoded bit by bit.
struct Canonical {
  bool single = false;
  unsigned value = 0;
  std::array<unsigned, 17> count{};
  std::array<unsigned, 17> first{};
  std::array<unsigned, 17> offset{};
  std::vector<unsigned> symbols;

  bool Build(const std::vector<unsigned>& lengths) {
    std::uint32_t sum = 0;
    for (const unsigned l : lengths) {
      if (l > 16) return false;
      if (l != 0) {
        ++count[l];
        sum += 1u << (16 - l);
      }
    }
    if (sum != 0x10000) return false;
    unsigned code = 0;
    unsigned at = 0;
    for (unsigned l = 1; l <= 16; ++l) {
      code = (code + count[l - 1]) << 1;
      first[l] = code;
      offset[l] = at;
      at += count[l];
    }
    for (unsigned l = 1; l <= 16; ++l)
      for (unsigned s = 0; s < lengths.size(); ++s)
        if (lengths[s] == l) symbols.push_back(s);
    return true;
  }

  unsigned Decode(BitCursor& in) const {
    if (single) return value;
    unsigned code = 0;
    for (unsigned l = 1; l <= 16; ++l) {
      code = (code << 1) | in.Get(1);
      if (code - first[l] < count[l]) return symbols[offset[l] + code - first[l]];
    }
    return 0xFFFF;
  }
};

}  // namespace

std::vector<MappedEntry> MapEntries(const MutationBytes& a, std::size_t start) {
  std::vector<MappedEntry> out;
  std::size_t pos = start;
  while (pos + 21 <= a.size() && out.size() < 10000) {
    MappedEntry e;
    e.offset = pos;
    e.level = a[pos + 20];
    if (e.level > 2) break;
    e.headerSize = e.level == 2 ? Load16(a, pos) : a[pos];
    if (e.headerSize == 0) break;
    e.method.assign(reinterpret_cast<const char*>(a.data() + pos + 2), 5);
    e.originalSize = Load32(a, pos + 11);
    std::uint64_t packed = Load32(a, pos + 7);
    if (e.level <= 1) {
      if (e.headerSize < 21 || pos + e.headerSize + 2 > a.size()) break;
      e.nameLength = a[pos + 21];
      e.headerLength = e.headerSize + 2;
      if (e.level == 1) {
        const std::size_t first = pos + e.headerSize;
        const std::optional<std::size_t> last = WalkSizeFields(a, first, e.extSizeFields);
        if (!last) return out;
        const std::uint64_t extended = *last - first;
        if (extended > packed) break;
        packed -= extended;
        e.headerLength += static_cast<std::size_t>(extended);
      }
    } else {
      if (e.headerSize < 26) break;
      const std::optional<std::size_t> last = WalkSizeFields(a, pos + 24, e.extSizeFields);
      if (!last) return out;
      e.headerLength = e.headerSize;
      if (*last + 2 > pos + e.headerSize) e.headerLength = *last + 2 - pos;  // size stated two bytes short
    }
    e.dataOffset = pos + e.headerLength;
    e.packedLength = static_cast<std::size_t>(packed);
    if (e.dataOffset > a.size()) break;
    out.push_back(e);
    pos = e.dataOffset + e.packedLength;
  }
  return out;
}

BlockFields LocateFirstBlockFields(const MutationBytes& a, const MappedEntry& e) {
  BlockFields f;
  if (e.method.size() != 5 || e.method.compare(0, 3, "-lh") != 0 || e.method[3] < '4' || e.method[3] > '7' ||
      e.method[4] != '-' || e.packedLength == 0)
    return f;
  const bool wide = e.method[3] >= '6';
  f.positionWidth = wide ? 5 : 4;
  f.positionSymbols = e.method[3] == '7' ? 17 : e.method[3] == '6' ? 16 : 14;
  BitCursor in{a, e.dataOffset, std::min(e.packedLength, a.size() - e.dataOffset)};

  f.blockSize = in.bit;
  in.Get(16);
  f.lengthCount = in.bit;
  Canonical lengthCode;
  if (const unsigned n = in.Get(5); n == 0) {
    lengthCode.single = true;
    lengthCode.value = in.Get(5);
  } else {
    std::vector<unsigned> lengths(19, 0);
    unsigned i = 0;
    while (i < n) {
      const unsigned c = SchemeLength(in);
      if (i < lengths.size()) lengths[i] = c;
      ++i;
      if (i == 3) {
        f.lengthZeroRun = in.bit;
        for (unsigned k = in.Get(2); k > 0; --k) ++i;
      }
    }
    if (!lengthCode.Build(lengths)) return f;
  }
  f.literalCount = in.bit;
  if (const unsigned n = in.Get(9); n == 0) {
    in.Get(9);
  } else {
    unsigned i = 0;
    while (i < n) {
      const unsigned c = lengthCode.Decode(in);
      if (c > 18) return f;
      if (c == 1)
        i += in.Get(4) + 3;
      else if (c == 2)
        i += in.Get(9) + 20;
      else
        ++i;
    }
  }
  f.positionCount = in.bit;
  f.found = in.bit / 8 < e.packedLength;
  return f;
}

std::size_t ForEachMutant(const MutationBytes& original, std::size_t start, std::uint32_t seed,
                          const std::function<void(const Mutant&)>& sink, std::size_t* excluded) {
  std::mt19937 random(seed);
  const std::vector<MappedEntry> entries = MapEntries(original, start);
  const std::size_t size = original.size();
  std::size_t made = 0;
  Mutant m;

  // Where a change lands: the estimated unpacked bytes before it when it
  // lies in an entry's packed data.
  auto unpackedBefore = [&](std::size_t at) -> std::uint64_t {
    for (const MappedEntry& e : entries)
      if (at >= e.dataOffset && at < e.dataOffset + e.packedLength && e.packedLength != 0)
        return static_cast<std::uint64_t>(e.originalSize) * (at - e.dataOffset) / e.packedLength;
    return 0;
  };
  auto emit = [&](const std::string& label, std::size_t firstChange) {
    m.label = label;
    m.firstChange = firstChange;
    m.unpackedBeforeDamage = unpackedBefore(firstChange);
    ++made;
    sink(m);
  };
  // A copy of the original with `edit` applied; for a level-0 or level-1
  // entry the header checksum is made to match again (over the S bytes the
  // possibly changed size byte now states), so that the reader gets past it.
  auto edited = [&](const std::string& label, const MappedEntry* fixChecksum, std::size_t firstChange,
                    const std::function<void(MutationBytes&)>& edit) {
    m.bytes = original;
    edit(m.bytes);
    if (fixChecksum != nullptr && fixChecksum->level <= 1 && m.bytes[fixChecksum->offset + 20] <= 1) {
      const std::size_t o = fixChecksum->offset;
      std::uint8_t sum = 0;
      for (std::size_t i = o + 2; i < o + 2 + m.bytes[o] && i < m.bytes.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + m.bytes[i]);
      m.bytes[o + 1] = sum;
    }
    emit(label, firstChange);
  };
  auto flip = [&](const std::string& what, std::size_t at, unsigned bit, const MappedEntry* fix) {
    edited(what + " bit " + std::to_string(bit) + " of byte " + std::to_string(at), fix, fix ? fix->offset : at,
           [&](MutationBytes& b) { b[at] = static_cast<std::uint8_t>(b[at] ^ (1u << bit)); });
  };

  // Truncations: inside the first header, inside every header and its packed
  // data, and near the end.
  std::set<std::size_t> cuts = {start + 1, start + 10, start + 20, start + 21, start + 22, start + 25,
                                size / 2,  size - 1,   size - 2};
  for (const MappedEntry& e : entries) {
    cuts.insert({e.offset + 1, e.offset + 21, e.offset + e.headerLength / 2, e.offset + e.headerLength - 1,
                 e.dataOffset + 1, e.dataOffset + e.packedLength / 2});
    if (e.packedLength > 1) cuts.insert(e.dataOffset + e.packedLength - 1);
  }
  for (const std::size_t cut : cuts) {
    if (cut == 0 || cut >= size) continue;
    m.bytes.assign(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
    emit("cut to " + std::to_string(cut) + " bytes", cut);
  }

  // Single bit flips spread over the whole archive.
  if (size > start) {
    constexpr std::size_t Spread = 16;
    const std::size_t span = size - start;
    for (std::size_t i = 0; i < Spread; ++i) {
      const std::size_t at = start + i * span / Spread + random() % std::max<std::size_t>(1, span / Spread);
      flip("spread flip:", std::min(at, size - 1), random() % 8, nullptr);
    }
  }

  static constexpr std::array<const char*, 16> Methods = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                                                          "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-lz4-", "-lhd-",
                                                          "-lhx-", "-pm0-", "-pm1-", "-pm2-"};
  static constexpr std::array<std::uint32_t, 5> SizeValues = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

  for (std::size_t index = 0; index < entries.size(); ++index) {
    const MappedEntry& e = entries[index];
    const std::size_t o = e.offset;
    const std::string tag = "entry " + std::to_string(index) + " (" + e.method + ", level " + std::to_string(e.level) + ") ";
    auto field = [&](const std::string& name, std::size_t at, int width, std::uint32_t value) {
      edited(tag + name + " = " + std::to_string(value), &e, o,
             [&](MutationBytes& b) { Store(b, at, value, width); });
    };

    // Bit flips in the header (checksum kept right, and one without) and in
    // the packed data.
    for (int k = 0; k < 3; ++k) {
      std::size_t at = o + random() % e.headerLength;
      if (e.level <= 1 && at == o + 1) at = o;  // the checksum byte would be made right again
      flip(tag + "header flip:", at, random() % 8, &e);
    }
    if (e.level <= 1) {
      const std::size_t at = o + 2 + random() % (e.headerLength - 2);
      flip(tag + "header flip, checksum left:", at, random() % 8, nullptr);
    }
    // Packed data present in the file (the last entry's may run past its end).
    const std::size_t dataHere = std::min(e.packedLength, size - std::min(size, e.dataOffset));
    if (dataHere > 0) {
      for (int k = 0; k < 3; ++k) {
        const std::size_t at = e.dataOffset + random() % dataHere;
        flip(tag + "data flip:", at, random() % 8, nullptr);
      }
      std::array<std::size_t, 8> at{};
      for (std::size_t& a : at) a = e.dataOffset + random() % dataHere;
      const std::size_t firstAt = *std::min_element(at.begin(), at.end());
      edited(tag + "8 data flips from byte " + std::to_string(firstAt), nullptr, firstAt, [&](MutationBytes& b) {
        for (const std::size_t a : at) b[a] = static_cast<std::uint8_t>(b[a] ^ (1u << (random() % 8)));
      });
    }

    // Header size S.
    std::set<std::uint32_t> sizes = {0, 1, 2, 20, 21, 22, 25, 26, 0xFF, 0xFFFF, 4095, 4096};
    sizes.insert({static_cast<std::uint32_t>(e.headerSize - 1), static_cast<std::uint32_t>(e.headerSize + 1),
                  static_cast<std::uint32_t>(e.headerSize + 2)});
    for (const std::uint32_t s : sizes) {
      const std::uint32_t v = e.level == 2 ? s & 0xFFFF : s & 0xFF;
      if (v == e.headerSize || (e.level != 2 && v != s && sizes.count(v) != 0)) continue;
      field("header size", o, e.level == 2 ? 2 : 1, v);
    }
    for (const std::uint32_t level : {0u, 1u, 2u, 3u, 0xFFu})
      if (level != static_cast<std::uint32_t>(e.level)) field("level", o + 20, 1, level);
    if (e.level <= 1) {
      const auto s = static_cast<std::int64_t>(e.headerSize);
      const auto n = static_cast<std::int64_t>(e.nameLength);
      std::set<std::int64_t> names = {0, 1, n - 1, n + 1, s - 25, s - 24, s - 22, s - 21, s - 20, s - 19, 0xFF};
      for (const std::int64_t v : names)
        if (v >= 0 && v <= 0xFF && v != n) field("name length", o + 21, 1, static_cast<std::uint32_t>(v));
    }
    for (const std::uint32_t v : SizeValues) field("packed size", o + 7, 4, v);
    // -lzs- decodes the zero bits after its packed data as matches only, and
    // the decode loop asks CheckBreak only when a literal fills the window:
    // an -lzs- entry declaring 2 GiB or more runs for minutes and cannot be
    // stopped, so those sizes are left out for it.
    for (const std::uint32_t v : SizeValues) {
      if (e.method == "-lzs-" && v >= 0x80000000u - 1) {
        if (excluded != nullptr) ++*excluded;
        continue;
      }
      field("original size", o + 11, 4, v);
    }
    field("time", o + 15, 4, 0);
    field("time", o + 15, 4, 0xFFFFFFFFu);

    // Extended-header sizes: small values, and larger than what is left of
    // the header and of the file.
    for (std::size_t k = 0; k < e.extSizeFields.size(); ++k) {
      const std::size_t at = e.extSizeFields[k];
      const std::size_t headerEnd = o + e.headerLength;
      std::set<std::uint32_t> values = {0, 1, 2, 3, 4, 5, 0xFFFF};
      values.insert(static_cast<std::uint32_t>(std::min<std::size_t>(0xFFFF, headerEnd > at ? headerEnd - at + 1 : 1)));
      values.insert(static_cast<std::uint32_t>(std::min<std::size_t>(0xFFFF, size - at + 1)));
      const std::uint32_t current = Load16(original, at);
      for (const std::uint32_t v : values)
        if (v != current) field("extended size " + std::to_string(k), at, 2, v);
    }

    // Another method for the same data.
    const auto own = std::find(Methods.begin(), Methods.end(), e.method);
    const std::size_t ownIndex = own == Methods.end() ? 0 : static_cast<std::size_t>(own - Methods.begin());
    for (const std::size_t step : {1 + index, 5 + index}) {
      const char* other = Methods[(ownIndex + step) % Methods.size()];
      if (e.method == other) continue;
      edited(tag + "method " + other, &e, o, [&](MutationBytes& b) { std::copy(other, other + 5, b.begin() + static_cast<std::ptrdiff_t>(o + 2)); });
    }

    // The count fields of the first block header (-lh4- to -lh7-).
    const BlockFields bf = LocateFirstBlockFields(original, e);
    if (bf.found) {
      auto bits = [&](const std::string& name, std::size_t bit, unsigned width, std::uint32_t value) {
        edited(tag + "block " + name + " = " + std::to_string(value), nullptr, e.dataOffset + bit / 8,
               [&](MutationBytes& b) { StoreBits(b, e.dataOffset, bit, value, width); });
      };
      for (const std::uint32_t v : {0u, 1u, 0xFFFFu}) bits("size", bf.blockSize, 16, v);
      for (const std::uint32_t v : {0u, 1u, 2u, 18u, 19u, 20u, 31u}) bits("length count", bf.lengthCount, 5, v);
      if (bf.lengthZeroRun != 0)
        for (const std::uint32_t v : {0u, 3u}) bits("length zero run", bf.lengthZeroRun, 2, v);
      for (const std::uint32_t v : {0u, 1u, 2u, 509u, 510u, 511u}) bits("literal count", bf.literalCount, 9, v);
      const std::uint32_t p = bf.positionSymbols;
      const std::uint32_t widest = (1u << bf.positionWidth) - 1;
      for (const std::uint32_t v : std::set<std::uint32_t>{0u, 1u, p - 1, p, p + 1, widest})
        bits("position count", bf.positionCount, bf.positionWidth, v);
    }
  }
  return made;
}

}  // namespace testsupport
