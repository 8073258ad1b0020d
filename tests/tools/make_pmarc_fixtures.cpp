// Writes the PMarc form cases (tests/support/pmarc_cases.h) as archives,
// one level-0 entry per case as PMarc writes them (no OS ID, no time), byte
// for byte the same on every run: pm1_forms.pma, pm2_forms.pma, and
// pm2_incomplete.pma with the cases whose codes leave codes unassigned.
// tests/cmake/pmarc_fixtures.cmake tests the first two with lhasa, an
// independent decoder, and all three with lzhost.
//
// Usage: make_pmarc_fixtures <output folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "pmarc_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pmarc_fixtures <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::vector<testsupport::ArchiveEntry> pm1, pm2, incomplete;
  for (const testsupport::PmarcCase& c : testsupport::PmarcFormCases()) {
    testsupport::ArchiveEntry e;
    e.method = c.pm2 ? "-pm2-" : "-pm1-";
    e.name = c.name;
    e.data = c.Pack();
    e.originalSize = static_cast<std::uint32_t>(c.data.size());
    e.crc = testsupport::Crc16Arc(c.data);
    e.time = 0;
    e.level = 0;
    (c.incomplete ? incomplete : c.pm2 ? pm2 : pm1).push_back(std::move(e));
  }
  for (const auto& [name, entries] : {std::pair{"pm1_forms.pma", &pm1}, {"pm2_forms.pma", &pm2}, {"pm2_incomplete.pma", &incomplete}}) {
    if (!testsupport::WriteBytes(folder / name, testsupport::BuildArchive(*entries))) {
      std::fprintf(stderr, "make_pmarc_fixtures: cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
