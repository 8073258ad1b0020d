// lzh_bench_pmpack -pm1-|-pm2- OUTPUT LEAD INPUT...: a level-0 archive as
// PMarc writes them, LEAD stored as -pm0-, then every INPUT packed by the
// test encoder (tests/support/pmarc_encoder.h), for compare.py (no other
// tool on the machine writes these methods).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "pmarc_encoder.h"

namespace {

bool ReadFile(const char* path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

testsupport::ArchiveEntry Entry(const std::string& method, const char* path, std::vector<std::uint8_t> data) {
  testsupport::ArchiveEntry e;
  e.method = method;
  e.name = std::filesystem::path(path).filename().string();
  e.originalSize = static_cast<std::uint32_t>(data.size());
  e.crc = testsupport::Crc16Arc(data);
  e.time = 0;
  e.level = 0;
  if (method == "-pm1-") e.data = testsupport::PackPm1(data.data(), data.size());
  else if (method == "-pm2-") e.data = testsupport::PackPm2(data.data(), data.size());
  else e.data = std::move(data);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string method = argc > 1 ? argv[1] : "";
  if (argc < 5 || (method != "-pm1-" && method != "-pm2-")) {
    std::fprintf(stderr, "usage: lzh_bench_pmpack -pm1-|-pm2- OUTPUT LEAD INPUT...\n");
    return 2;
  }
  std::vector<testsupport::ArchiveEntry> entries;
  for (int i = 3; i < argc; ++i) {
    std::vector<std::uint8_t> data;
    if (!ReadFile(argv[i], data)) {
      std::fprintf(stderr, "lzh_bench_pmpack: cannot read %s\n", argv[i]);
      return 1;
    }
    entries.push_back(Entry(i == 3 ? "-pm0-" : method, argv[i], std::move(data)));
  }
  if (!testsupport::WriteBytes(argv[2], testsupport::BuildArchive(entries))) {
    std::fprintf(stderr, "lzh_bench_pmpack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
