// -lh3- through the engine's UnpackEntry: a block refused midway ends the
// entry. (Every -lh3- block form, refused ones among them, against the
// reference decoder: differential_old_methods_test.cpp.)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace {

using testsupport::BitString;

// An -lh3- block of `size` symbols whose literal/length code is the single
// value `v` (the code's count fields 0, then v in 9 bits), with the fixed
// position code.
std::string SingleLiteralBlock(std::uint32_t size, std::uint32_t v) {
  return BitString(size, 16) + "10000 10000 10000 " + BitString(v, 9) + " 0";
}

// Three literals of a good block, then a block whose single literal/length
// value (300) is outside the alphabet: the entry ends with one ERR_DATA, and
// the literals not yet flushed from the window are dropped.
TEST(StaticCodesEntry, RefusedBlockEndsTheEntryWithOneErrData) {
  const testsupport::TestHost& host = testsupport::LinkedHost();
  static std::array<std::uint8_t, lzh::WorkBufferSize> work;
  lzh::WorkBuffer = work.data();
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = 100;

  testsupport::BitWriter w;
  w.PutBitString(SingleLiteralBlock(3, 'A') + SingleLiteralBlock(3, 300));
  std::FILE* archive = testsupport::TempFileWith(w.Bytes());
  ASSERT_NE(archive, nullptr);
  const lzh::UnpackResult result = lzh::UnpackEntry(lzh::ModuleEntryHost(), archive, nullptr, 100,
                                                     static_cast<std::uint32_t>(w.Bytes().size()), lzh::MethodLh3);
  EXPECT_EQ(result.crc, 0);
  EXPECT_EQ(result.error, lzh::ERR_DATA);
  std::fclose(archive);
  EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
  EXPECT_EQ(host.processedBytes, 0u);
  lzh::TestMode = 0;
}

}  // namespace
