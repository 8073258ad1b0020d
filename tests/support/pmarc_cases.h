// The -pm1- and -pm2- streams that reach every form of the two methods,
// from fixed seeds: the inputs and the encoder options for each
// (pmarc_encoder.h). The encoder tests check what each one reaches, the
// differential tests run them through the engine and the reference, and
// tests/tools/make_pmarc_fixtures.cpp writes them as fixture archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pmarc_encoder.h"

namespace testsupport {

struct PmarcCase {
  std::string name;  // also the entry's name in the fixture archives
  bool pm2 = false;  // -pm2-, else -pm1-
  std::vector<std::uint8_t> data;
  Pm2Options pm2Options;
  Pm1Options pm1Options;
  // Its codes leave some codes unassigned (a main code whose m is above 4
  // cannot be complete with 29 symbols): formats seen in no archive, which
  // lhasa decodes otherwise.
  bool incomplete = false;

  // The packed stream; the stats of the method's encoder when asked for.
  std::vector<std::uint8_t> Pack(Pm2Stats* pm2Stats = nullptr, Pm1Stats* pm1Stats = nullptr) const;
};

std::vector<PmarcCase> PmarcFormCases();

// Text of a small vocabulary in lines, after `lead`: matches near and far,
// literals of low ranks.
std::vector<std::uint8_t> PmarcProse(std::uint32_t seed, std::size_t n, const std::string& lead = "");

}  // namespace testsupport
