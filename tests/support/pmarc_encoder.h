// Encoders of PMarc's -pm1- and -pm2- for tests, fixtures and benchmarks.
// Both find real matches (greedy, hash chains: match_finder.h) and send
// literals as ranks in the byte list both methods keep (the reference
// decoder's, which depends on the bytes alone). Options steer them into
// the forms a decoder must know; the stats say which forms a stream holds.
//
// -pm2-: a main code made from the counts of each stretch between rebuilds
// (single-symbol form when one symbol is used), offset codes of 5 to 8
// symbols at their boundaries, copies reaching into the initial spaces.
// -pm1-: runs of literals and copies, the selector that packs the literals
// best (or the one asked for), the copy classes and offset widths of each
// output position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace testsupport {

struct Pm2Options {
  // Whether a new main code is sent at boundary 4096, 8192, 12288, ...
  std::function<bool(std::uint64_t boundary)> newCodeAt = [](std::uint64_t) { return true; };
  unsigned forcedM = 0;          // 1 to 7: the main code's m, lengths raised to at least m (incomplete codes)
  unsigned minN = 0;             // the main code's n at least this (symbols without codes after the last)
  bool singleForm = true;        // one symbol used: m = 0 (else one length, its code all zero bits)
  bool matches = true;           // false: literals only
  int chainLimit = 64;
};

struct Pm2Stats {
  std::set<std::pair<unsigned, unsigned>> mainForms;  // (n, m) of every main code sent
  std::set<unsigned> offsetSizes;                     // k of every offset code sent
  std::set<unsigned> singleOffsetCodes;               // k of offset codes with one symbol (no bits)
  std::set<unsigned> longestMainLength;               // the longest code of each main code
  std::size_t incompleteMainCodes = 0;                // main codes that leave codes unassigned
  std::set<unsigned> symbolsUsed;                     // main-code symbols sent
  std::set<std::uint64_t> rebuildsWithCode;           // boundaries with a new main code
  std::set<std::uint64_t> rebuildsWithout;            // boundaries 4096 and up without one
  std::size_t copiesIntoSpaces = 0;                   // copies that reach before the first byte
  std::uint32_t farthestIntoSpaces = 0;               // the longest distance of those
  std::size_t items = 0;
};

std::vector<std::uint8_t> PackPm2(const std::uint8_t* data, std::size_t size, const Pm2Options& options = {},
                                  Pm2Stats* stats = nullptr);

struct Pm1Options {
  int selector = -1;          // 0 to 31; -1: the one that packs the literals best
  bool matches = true;        // false: literals only
  bool endInsideRun = false;  // the last run says more literals than the entry has left
  bool lastCopy = false;      // after a last run shorter than 216, a copy the entry does not need
  int chainLimit = 64;
};

struct Pm1Stats {
  unsigned selector = 0;
  std::set<std::pair<unsigned, unsigned>> copyForms;  // (class, offset bits) of every copy
  std::set<unsigned> positionCodes;  // the copy class code of each copy: 0 below 64, 1 below 576, 2 below 2624, 3
  std::set<unsigned> runLengths;
  std::set<unsigned> copyCounts;
  bool endsInsideRun = false;
  bool endsAfterRun = false;  // the last command is a run without its copy
};

std::vector<std::uint8_t> PackPm1(const std::uint8_t* data, std::size_t size, const Pm1Options& options = {},
                                  Pm1Stats* stats = nullptr);

}  // namespace testsupport
