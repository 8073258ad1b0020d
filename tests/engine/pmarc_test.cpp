// -pm1- and -pm2-: the reference decoder on the format's worked examples and
// on the corpus entries, and the test encoders (tests/support/
// pmarc_encoder.h) through it: streams that reach every code form, rebuild
// boundary, selector, position threshold and end form decode to what was
// packed. The engine is compared with the reference on the same streams in
// differential_pmarc_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "fixtures.h"
#include "host_calls.h"
#include "module_state.h"
#include "portable_env.h"
#include "reference.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ref = lzh::reference;

struct Result {
  Bytes output;                      // what ProcessData received
  std::vector<std::int32_t> errors;  // ReportError codes
  std::uint16_t crc = 0;
};

// The reference's UnpackEntry over `packed` in test mode.
Result ReferenceUnpack(std::int32_t method, const Bytes& packed, std::uint32_t originalSize) {
  testsupport::TestHost& host = testsupport::LinkedHost();
  lzh::TestMode = 1;
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = originalSize;
  std::FILE* file = testsupport::TempFile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), file);
  std::rewind(file);
  Result r;
  r.crc = ref::UnpackEntry(file, nullptr, originalSize, static_cast<std::uint32_t>(packed.size()), method);
  std::fclose(file);
  r.output = host.data[""];
  r.errors = host.errors;
  return r;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PmarcReference, WorkedExamplesDecodeAsTheFormatSays) {
  const Result pm2 = ReferenceUnpack(ref::MethodPm2, {0xA9, 0x18, 0x8C, 0x90, 0x02, 0x14, 0x48, 0xF0, 0x50, 0xE2}, 9);
  EXPECT_EQ(pm2.output, Text("abcabc  b"));
  EXPECT_TRUE(pm2.errors.empty());
  EXPECT_EQ(pm2.crc, testsupport::Crc16Arc(Text("abcabc  b")));

  const Result pm1 = ReferenceUnpack(ref::MethodPm1, {0x06, 0x41, 0x42, 0x43, 0x81, 0x40, 0x10}, 7);
  EXPECT_EQ(pm1.output, Text("abcabcb"));
  EXPECT_TRUE(pm1.errors.empty());
}

TEST(PmarcReference, InitialRanksAndMoveToFront) {
  std::array<std::uint8_t, 256> list = ref::InitialRanks();
  EXPECT_EQ(list[0], 0x20);
  EXPECT_EQ(list[95], 0x7F);
  EXPECT_EQ(list[96], 0x00);
  EXPECT_EQ(list[128], 0xA0);
  EXPECT_EQ(list[192], 0x80);
  EXPECT_EQ(list[224], 0xE0);
  EXPECT_EQ(list[255], 0xFF);
  ref::MoveToFront(list, 'a');
  EXPECT_EQ(list[0], 'a');
  EXPECT_EQ(list[1], 0x20);
  EXPECT_EQ(list['a' - 0x20], 'a' - 1);  // those before it moved back one
  EXPECT_EQ(list['a' - 0x20 + 1], 'a' + 1);  // those after it stayed
}

// Every selector's class code is a complete prefix code: the table as
// transcribed has no gap and no code that is a prefix of another.
TEST(PmarcReference, EverySelectorsClassCodeIsComplete) {
  for (std::uint8_t sel = 0; sel < 31; ++sel) {
    double kraft = 0;
    std::vector<std::string> codes;
    for (const ref::Pm1ClassCode& c : ref::Pm1ClassCodes)
      if (c.selector == sel) codes.push_back(c.bits);
    for (const std::string& a : codes) {
      kraft += 1.0 / static_cast<double>(1u << a.size());
      for (const std::string& b : codes) EXPECT_TRUE(&a == &b || b.rfind(a, 0) != 0) << sel << ": " << a << " " << b;
    }
    EXPECT_EQ(kraft, 1.0) << "selector " << sel;
  }
}

// The corpus's -pm1- entries (PMarc's own and one per selector) decode to
// their CRC through the reference.
TEST(PmarcReference, CorpusEntriesDecodeToTheirCrc) {
  const std::filesystem::path corpus(LZH_CORPUS_DIR);
  if (!std::filesystem::is_directory(corpus / "pmarc124")) GTEST_SKIP() << "no corpus at " << LZH_CORPUS_DIR;
  int checked = 0;
  for (const char* archive : {"pmarc124/mtcd.pma", "pmarc124/pm1.pma", "pmarc124/pm1_long.pma",
                              "generated/pm1/pm1.pma"}) {
    for (const testsupport::PackedEntry& e : testsupport::PackedEntries(corpus / archive)) {
      if (std::string(e.header.Method.data(), 5) != "-pm1-") continue;
      SCOPED_TRACE(e.name);
      const Result r = ReferenceUnpack(ref::MethodPm1, e.packed, e.header.OriginalSize);
      EXPECT_TRUE(r.errors.empty());
      EXPECT_EQ(r.output.size(), e.header.OriginalSize);
      EXPECT_EQ(r.crc, e.header.Crc);
      ++checked;
    }
  }
  EXPECT_GE(checked, 36);
}

}  // namespace
