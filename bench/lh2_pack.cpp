// lzh_bench_lh2pack INPUT OUTPUT: packs INPUT as an -lh2- stream with the
// test encoder (tests/support/lh2_encoder.h) and writes the bare packed data
// to OUTPUT. compare.py hands it to jLHA's archive writer as already packed
// data (jLHA's own -lh2- encoder writes a variant of the format).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "lh2_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzh_bench_lh2pack INPUT OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lzh_bench_lh2pack: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const testsupport::Lh2Packed packed = testsupport::PackLh2(data.data(), data.size());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packed.bytes.data()), static_cast<std::streamsize>(packed.bytes.size()));
  if (!out) {
    std::fprintf(stderr, "lzh_bench_lh2pack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
