// An entry decodes the same whatever was decoded before it: its bytes, CRC,
// callbacks and errors after any entry of any method, whole or damaged, are
// those it gives after a stored entry (which leaves the decoders alone).
// The entries: the first of each fixture archive, every entry of the mixed
// archive and of the regression inputs, the first -pm1- entries of the
// corpus and a -pm2- stream, and damaged copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/decode.h"
#include "entry_header.h"
#include "fixtures.h"
#include "host_calls.h"
#include "module_state.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What a host sees of one entry: each callback with its arguments in order,
// the bytes handed on, then the CRC.
struct Seen {
  std::vector<testsupport::Call> calls;
  Bytes data;
  std::uint16_t crc = 0;
  bool operator==(const Seen&) const = default;
  bool Refused() const {
    return std::any_of(calls.begin(), calls.end(), [](const testsupport::Call& c) { return c.slot == "ReportError"; });
  }
};

struct Entry {
  std::string name;
  std::int32_t method;
  Bytes packed;
  std::uint32_t originalSize;
};

constexpr std::uint32_t SizeCap = 20000;  // enough to pass a block or window end of every method

void AddEntries(const fs::path& archive, bool firstOnly, std::vector<Entry>& out) {
  for (testsupport::PackedEntry& e : testsupport::PackedEntries(archive)) {
    if (e.method < 0 || (e.method > lzh::MethodLz4 && e.method != lzh::MethodPm1 && e.method != lzh::MethodPm2))
      continue;
    out.push_back({e.name, e.method, std::move(e.packed),
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(e.header.OriginalSize, SizeCap))});
    if (firstOnly) break;
  }
}

std::vector<Entry> Entries() {
  std::vector<Entry> whole;
  std::vector<fs::path> archives;
  for (const auto& e : fs::directory_iterator(fs::path(LZH_FIXTURE_DIR) / "archives"))
    if (e.path().extension() == ".lzh" && e.path().stem().string().ends_with("_h0")) archives.push_back(e.path());
  std::sort(archives.begin(), archives.end());
  for (const fs::path& a : archives) AddEntries(a, true, whole);
  AddEntries(fs::path(LZH_FIXTURE_DIR) / "archives" / "mixed_h2.lzh", false, whole);
  for (const auto& e : fs::directory_iterator(fs::path(LZH_SOURCE_DIR) / "tests" / "regression"))
    if (e.path().extension() == ".lzh") AddEntries(e.path(), false, whole);
  // -pm1- from the corpus where it is present (its archives of real files),
  // and a small -pm2- stream: "abcabc  b".
  for (const char* pm1 : {"pmarc124/pm1.pma", "generated/pm1/pm1.pma"})
    if (const fs::path a = fs::path(LZH_CORPUS_DIR) / pm1; fs::exists(a)) AddEntries(a, true, whole);
  whole.push_back({"-pm2- stream", lzh::MethodPm2, {0xA9, 0x18, 0x8C, 0x90, 0x02, 0x14, 0x48, 0xF0, 0x50, 0xE2}, 9});

  std::vector<Entry> all = whole;
  std::mt19937 rng(17);
  for (const Entry& e : whole) {
    if (e.method == lzh::MethodLh0 || e.method == lzh::MethodLz4 || e.packed.empty()) continue;
    Entry flipped = e;
    flipped.name += " flipped";
    for (int k = 0; k < 3; ++k)
      flipped.packed[rng() % std::min<std::size_t>(flipped.packed.size(), 600)] ^=
          static_cast<std::uint8_t>(1u << (rng() % 8));
    all.push_back(std::move(flipped));
    Entry cut = e;
    cut.name += " cut";
    cut.packed.resize(cut.packed.size() / 3);
    all.push_back(std::move(cut));
  }
  return all;
}

Seen Decode(const Entry& e) {
  std::FILE* f = testsupport::TempFileWith(e.packed);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  testsupport::TestHost& host = testsupport::LinkedHost();
  lzh::ProgressDone = 0;
  lzh::ProgressTotal = e.originalSize;
  Seen seen;
  seen.crc = lzh::UnpackEntry(lzh::ModuleEntryHost(), f, nullptr, e.originalSize, static_cast<std::uint32_t>(e.packed.size()), e.method).crc;
  std::fclose(f);
  seen.calls = std::move(host.calls);
  seen.data = std::move(host.data[""]);
  return seen;
}

TEST(EntryIndependence, EveryEntryDecodesAsAloneAfterAnyOther) {
  static std::vector<std::uint8_t> work(lzh::WorkBufferSize);
  lzh::WorkBuffer = work.data();
  lzh::TestMode = 1;

  const std::vector<Entry> entries = Entries();
  ASSERT_GT(entries.size(), 30u);
  const Entry stored{"stored", lzh::MethodLh0, Bytes(16, 'x'), 16};
  std::vector<Seen> alone;
  for (const Entry& e : entries) {
    Decode(stored);
    alone.push_back(Decode(e));
  }
  std::size_t refused = 0;
  for (std::size_t x = 0; x < entries.size(); ++x) {
    refused += alone[x].Refused() ? 1 : 0;
    for (const Entry& before : entries) {
      Decode(before);
      ASSERT_TRUE(Decode(entries[x]) == alone[x]) << entries[x].name << " after " << before.name;
    }
  }
  EXPECT_GT(refused, 5u);  // damaged entries among them
  lzh::WorkBuffer = nullptr;
}

}  // namespace
