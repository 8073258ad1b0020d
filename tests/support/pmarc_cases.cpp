#include "pmarc_cases.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>

#include "archive_writer.h"
#include "reference.h"

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ref = lzh::reference;

// Bytes whose ranks, as the list stands before each, are drawn from
// [low, high): what literals of those ranks send.
Bytes FromRanks(std::mt19937& rng, std::size_t n, std::uint32_t low, std::uint32_t high) {
  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = list[low + rng() % (high - low)];
    out.push_back(b);
    ref::MoveToFront(list, b);
  }
  return out;
}

// Copies from the entry's first bytes just below and at every position
// threshold of the -pm1- offsets and copy class codes, in random bytes:
// each threshold copies its own 20 bytes (from 20 k), three of them ending
// just before it and all of them from it on.
Bytes Pm1Thresholds(std::mt19937& rng) {
  Bytes data = FromRanks(rng, 11000, 0, 256);
  long from = 0;
  for (long t : {64, 320, 576, 832, 1088, 1600, 2624, 2880, 3136, 3648, 4672, 6720, 10816}) {
    std::copy(data.begin() + from, data.begin() + from + 3, data.begin() + t - 3);
    std::copy(data.begin() + from, data.begin() + from + 20, data.begin() + t);
    from += 20;
  }
  return data;
}

}  // namespace

Bytes PmarcProse(std::uint32_t seed, std::size_t n, const std::string& lead) {
  static const char* const words[] = {"the", "archive", "of", "MSX", "disk", "and", "CP/M", "files", "packed",
                                      "by", "PMarc", "in", "1990", "with", "codes", "Huffman", "ranks", "copy"};
  std::mt19937 rng(seed);
  Bytes out(lead.begin(), lead.end());
  while (out.size() < n) {
    const std::string w = words[rng() % std::size(words)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

Bytes PmarcCase::Pack(Pm2Stats* pm2Stats, Pm1Stats* pm1Stats) const {
  return pm2 ? PackPm2(data.data(), data.size(), pm2Options, pm2Stats)
             : PackPm1(data.data(), data.size(), pm1Options, pm1Stats);
}

std::vector<PmarcCase> PmarcFormCases() {
  std::mt19937 rng(5);
  std::vector<PmarcCase> cases;
  auto pm2 = [&](std::string name, Bytes data, Pm2Options o = {}) {
    cases.push_back({std::move(name), true, std::move(data), std::move(o), {}});
  };
  auto pm1 = [&](std::string name, Bytes data, Pm1Options o = {}) {
    cases.push_back({std::move(name), false, std::move(data), {}, o});
  };

  // -pm2-
  pm2("pm2_rebuild_all.txt", PmarcProse(1, 60000, "     "));
  Pm2Options alternate;
  alternate.newCodeAt = [](std::uint64_t b) { return b / 4096 % 2 == 0; };
  pm2("pm2_rebuild_alternate.txt", PmarcProse(2, 30000), alternate);
  Pm2Options never;
  never.newCodeAt = [](std::uint64_t) { return false; };
  pm2("pm2_rebuild_never.bin", FromRanks(rng, 20000, 0, 256), never);
  pm2("pm2_spaces.txt", Bytes(256 * 40, ' '));
  // Spaces after 7000 bytes without any: a copy from the window's initial
  // spaces, about 8 KiB back.
  Bytes far;
  while (far.size() < 7000)
    if (const auto b = static_cast<std::uint8_t>(rng()); b != ' ') far.push_back(b);
  far.insert(far.end(), 40, ' ');
  pm2("pm2_far_spaces.bin", Cat(far, FromRanks(rng, 500, 1, 256)));
  Pm2Options literalsOnly;
  literalsOnly.matches = false;
  pm2("pm2_symbol0.bin", FromRanks(rng, 9000, 0, 8), literalsOnly);
  Pm2Options oneLength = literalsOnly;
  oneLength.singleForm = false;
  oneLength.forcedM = 4;
  pm2("pm2_one_length.bin", FromRanks(rng, 5000, 0, 8), oneLength);
  for (unsigned m = 1; m <= 7; ++m) {
    Pm2Options forced;
    forced.forcedM = m;
    forced.minN = m == 7 ? 29 : 0;
    // Prose with bytes of every rank between: every literal class and
    // many copy counts in each stretch, enough symbols for a complete code
    // of lengths 4 and 5 when m is 4.
    Bytes mixed;
    for (std::uint32_t k = 0; mixed.size() < 9000; ++k)
      mixed = Cat(Cat(mixed, PmarcProse(10 * m + k, 300)), FromRanks(rng, 60, 0, 256));
    pm2("pm2_m" + std::to_string(m) + ".bin", mixed, forced);
    cases.back().incomplete = m > 4;
  }
  // Symbols 0 to 8 only (literals and two-byte copies; no rank 0, so no
  // byte repeats, and no three bytes match): n = 9 and no offset code. One
  // copy of three bytes more: n = 10 and an offset code.
  Bytes pairs;
  std::set<std::uint32_t> triples;
  while (pairs.size() < 3000) {
    const std::size_t i = pairs.size();
    // Every 40 bytes the two bytes of 4 back again; other bytes at random.
    const auto b = static_cast<std::uint8_t>(i >= 40 && i % 40 < 2 ? pairs[i - 4] : rng());
    const std::uint32_t triple = i >= 2 ? (pairs[i - 2] << 16 | pairs[i - 1] << 8 | b) : 0x1000000u + b;
    if (i >= 1 && b == pairs[i - 1]) continue;
    if (i >= 2 && !triples.insert(triple).second) continue;
    if (i >= 40 && i % 40 == 2 && b == pairs[i - 4]) continue;
    pairs.push_back(b);
  }
  pm2("pm2_n9.bin", pairs);
  pm2("pm2_n10.bin", Cat(pairs, Bytes(pairs.begin() + 100, pairs.begin() + 103)));

  // -pm1-
  pm1("pm1_thresholds.bin", Pm1Thresholds(rng));
  const Bytes noise = FromRanks(rng, 400, 0, 256);
  Bytes mixed = Cat(Cat(PmarcProse(3, 5000), noise), PmarcProse(4, 5000));
  mixed = Cat(Cat(mixed, FromRanks(rng, 50, 0, 256)), PmarcProse(5, 5000));
  mixed = Cat(Cat(mixed, Bytes(noise.begin(), noise.begin() + 100)), PmarcProse(6, 5000));
  mixed.insert(mixed.end(), 250, 'z');
  pm1("pm1_runs_and_counts.txt", mixed);
  // Every selector, on literals of the classes it has codes for.
  for (int sel = 0; sel < 32; ++sel) {
    std::uint32_t low = 0, high = 256;
    if (sel == 17) low = 32, high = 192;
    else if (sel == 31) high = 16;
    else if (sel == 30) high = 32;
    else if (sel == 29) high = 64;
    else if (sel >= 24) high = 128;
    else if (sel >= 18) high = 192;
    Pm1Options o;
    o.selector = sel;
    pm1("pm1_selector" + std::to_string(sel) + ".bin", FromRanks(rng, 3000, low, high), o);
  }
  // The ends: inside a run, after a run without its copy, with a copy past
  // the entry's size.
  const Bytes tail = Cat(PmarcProse(7, 2000), FromRanks(rng, 7, 0, 256));
  Pm1Options inside;
  inside.endInsideRun = true;
  pm1("pm1_end_inside_run.txt", tail, inside);
  pm1("pm1_end_after_run.txt", tail);
  Pm1Options lastCopy;
  lastCopy.lastCopy = true;
  pm1("pm1_end_copy_past.txt", tail, lastCopy);
  return cases;
}

}  // namespace testsupport
