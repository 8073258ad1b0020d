// What the extended headers beyond names and attributes change in the
// listing, through the built module: the exact last-write times (0x41
// FILETIME, 0x54 and the other UNIX times, over the MS-DOS field), UTF-16
// names (0x44, 0x45) and the code page of the 8-bit names (0x46), the header
// CRC (0x00), symbolic links, and the 64-bit sizes of 0x42 (an entry of more
// than 4 GiB, listed and tested).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "bit_writer.h"
#include "decode/decode.h"
#include "host_interface.h"
#include "portable_env.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testsupport::ArchiveEntry;
using testsupport::ExtendedHeader;
using testsupport::LittleEndian;

constexpr std::uint64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t UnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01

constexpr std::uint64_t FromUnix(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds + UnixEpochSeconds) * TicksPerSecond;
}

// 2021-03-04 05:06:08, read as UTC (the tests run in UTC).
const std::uint32_t DosStamp = testsupport::DosDateTime(2021, 3, 4, 5, 6, 8);
constexpr std::uint64_t DosStampAsUtc = FromUnix(1614834368);

Bytes Utf16LittleEndian(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    const Bytes unit = LittleEndian(c, 2);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

ExtendedHeader FileTimes(std::uint64_t lastWrite) { return testsupport::FileTimesHeader(lastWrite); }

ExtendedHeader UnixTime(std::uint32_t seconds) { return {0x54, LittleEndian(seconds, 4)}; }

ArchiveEntry Stored(int level, std::uint32_t time, std::vector<ExtendedHeader> extra = {}) {
  ArchiveEntry e;
  e.name = "file.txt";
  e.data = testsupport::Text("data");
  e.level = level;
  e.time = time;
  e.extra = std::move(extra);
  return e;
}

struct Row {
  const char* what;
  ArchiveEntry entry;
  // What the listing shows; no entries at all when `listed` is false.
  bool listed = true;
  std::uint64_t lastWrite = 0;
  std::string path = "file.txt";
  std::uint32_t attributes = 0x20;
};

class ExtendedHeaders : public ::testing::Test {
 protected:
  // Lists the entry; the expectations of the row hold.
  void Check(const Row& row) {
    SCOPED_TRACE(row.what);
    const fs::path archive = temp.path() / "a.lzh";
    ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({row.entry})));
    host.ClearRecord();
    const testsupport::Listing listing = host.List(archive);
    ASSERT_EQ(listing.openResult, 1);
    if (!row.listed) {
      EXPECT_TRUE(listing.entries.empty());
      EXPECT_EQ(host.errors, std::vector<std::int32_t>{lzh::ERR_DATA});
      return;
    }
    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(listing.entries.size(), 1u);
    const testsupport::ListedEntry& got = listing.entries[0];
    EXPECT_EQ(got.lastWrite, row.lastWrite);
    EXPECT_EQ(got.path, row.path);
    EXPECT_EQ(got.attributes, row.attributes);
    EXPECT_EQ(got.originalSize, static_cast<std::int64_t>(row.entry.data.size()));
  }

  testsupport::TempDir temp;
  testsupport::TestHost host;

 private:
  testsupport::TimeZoneScope zone_{"UTC"};
};

TEST_F(ExtendedHeaders, LastWriteTimeFromTheMostExactSource) {
  constexpr std::uint64_t Fraction = 1'234'567;  // below a second: a FILETIME keeps it
  ArchiveEntry unixLevel0 = Stored(0, DosStamp);
  unixLevel0.unixMode = 0100644;  // OS ID 'U' and the Unix extension, whose time is 1700000000
  const Row rows[] = {
      {"level 1, MS-DOS field only: local time", Stored(1, DosStamp), true, DosStampAsUtc},
      {"level 1, 0x54 beside the MS-DOS field", Stored(1, DosStamp, {UnixTime(1700000001)}), true, FromUnix(1700000001)},
      {"level 1, 0x41 beside 0x54", Stored(1, DosStamp, {UnixTime(1700000001), FileTimes(FromUnix(1600000000) + Fraction)}),
       true, FromUnix(1600000000) + Fraction},
      {"level 0, the Unix extension beside the MS-DOS field", unixLevel0, true, FromUnix(1700000000), "file.txt", 0},
      {"level 2, an odd second", Stored(2, 1700000001), true, FromUnix(1700000001)},
      {"level 3, an odd second", Stored(3, 1700000001), true, FromUnix(1700000001)},
      {"level 2, 1970", Stored(2, 0), true, FromUnix(0)},
      {"level 2, 0x54 over the time field", Stored(2, 1700000001, {UnixTime(1500000000)}), true, FromUnix(1500000000)},
      {"level 2, 0x41 of 2200", Stored(2, 1700000001, {FileTimes(FromUnix(7258118400))}), true, FromUnix(7258118400)},
      {"level 1, 0x41 of 1900", Stored(1, DosStamp, {FileTimes(FromUnix(-2208988800))}), true, FromUnix(-2208988800)},
      {"level 1, 0x41 of 0: no time there", Stored(1, DosStamp, {FileTimes(0)}), true, DosStampAsUtc},
  };
  for (const Row& row : rows) Check(row);
}

TEST_F(ExtendedHeaders, HeaderCrcAtEachLevel) {
  for (int level = 1; level <= 3; ++level) {
    ArchiveEntry good = Stored(level, level == 1 ? DosStamp : 1700000000, {UnixTime(1600000000)});
    good.headerCrc = true;
    ArchiveEntry broken = good;
    broken.headerCrcError = 0x0100;
    const std::string at = "level " + std::to_string(level);
    Check({("good CRC, " + at).c_str(), good, true, FromUnix(1600000000)});
    Check({("broken CRC, " + at).c_str(), broken, false});
  }
}

// The UTF-16 names in the default pair (OEM 437, ANSI 1252) and in UTF-8;
// the 8-bit name beside them holds what the writer's code page could show.
TEST_F(ExtendedHeaders, Utf16NamesAndTheCodePageOfThe8BitNames) {
  const ExtendedHeader wideName{0x44, Utf16LittleEndian(u"\u00DC\u00D6\u00C4\u00FC\u00F6\u00E4.txt")};
  const ExtendedHeader wideDirectory{0x45, Utf16LittleEndian(u"Ordner\uFFFF\u00C4")};
  ArchiveEntry level2 = Stored(2, 1700000000, {wideName});
  level2.name = "______.txt";
  ArchiveEntry level1 = Stored(1, DosStamp, {wideDirectory, wideName});
  level1.name = "______.txt";
  ArchiveEntry narrowDirectory = Stored(2, 1700000000, {wideName});
  narrowDirectory.directory = "docs\xFF";
  ArchiveEntry utf8Page = Stored(2, 1700000000, {{0x46, LittleEndian(65001, 4)}});
  utf8Page.name = "caf\xC3\xA9.txt";
  ArchiveEntry unknownPage = Stored(2, 1700000000, {{0x46, LittleEndian(12345, 4)}});
  unknownPage.name = "caf\x82.txt";  // taken in the OEM page: 437's é
  struct PageRow {
    const char* codePage;
    Row row;
  };
  const PageRow rows[] = {
      {"437", {"0x44 beside an 8-bit name", level2, true, FromUnix(1700000000), "\xDC\xD6\xC4\xFC\xF6\xE4.txt"}},
      {"utf-8", {"0x44 in UTF-8", level2, true, FromUnix(1700000000), "\xC3\x9C\xC3\x96\xC3\x84\xC3\xBC\xC3\xB6\xC3\xA4.txt"}},
      {"437", {"0x45 and 0x44, level 1", level1, true, DosStampAsUtc, "Ordner\\\xC4\\\xDC\xD6\xC4\xFC\xF6\xE4.txt"}},
      {"437", {"0x44 below an 8-bit directory", narrowDirectory, true, FromUnix(1700000000),
               "docs\\\xDC\xD6\xC4\xFC\xF6\xE4.txt"}},
      {"437", {"0x46: UTF-8 names", utf8Page, true, FromUnix(1700000000), "caf\xE9.txt"}},
      {"utf-8", {"0x46: UTF-8 names in UTF-8", utf8Page, true, FromUnix(1700000000), "caf\xC3\xA9.txt"}},
      {"437", {"0x46: a code page no system knows", unknownPage, true, FromUnix(1700000000), "caf\xE9.txt"}},
  };
  for (const PageRow& r : rows) {
#if defined(_WIN32)
    if (std::string(r.codePage) != "437") continue;  // the system's pages
#endif
    testsupport::SetEnv("LZH_CODEPAGE", r.codePage);
    ASSERT_TRUE(host.Prepare());
    Check(r.row);
  }
  testsupport::UnsetEnv("LZH_CODEPAGE");
}

// A link lists without the directory attribute and with 0x400: LHa for
// UNIX's "link|target" directory entries and entries whose mode says link.
TEST_F(ExtendedHeaders, LinksAreNeitherFoldersNorFiles) {
  ArchiveEntry named = Stored(2, 1700000000);
  named.method = "-lhd-";
  named.name = "link|target/file.txt";
  named.data = {};
  named.osId = 'U';
  named.unixMode = 0120777;
  ArchiveEntry lost = Stored(1, DosStamp);
  lost.name = "lost";
  lost.data = {};
  lost.unixMode = 0120777;
  ArchiveEntry unmoded = named;
  unmoded.unixMode.reset();
  unmoded.level = 1;
  unmoded.time = DosStamp;
  const Row rows[] = {
      {"-lhd- named link|target", named, true, FromUnix(1700000000), "link", 0x400},
      {"-lhd- named link|target, no mode", unmoded, true, DosStampAsUtc, "link", 0x400},
      {"a link mode and no target", lost, true, DosStampAsUtc, "lost", 0x420},
  };
  for (const Row& row : rows) Check(row);
}

// -lh5- blocks in which every item is a match of 256 bytes one byte back
// (a single-symbol literal/length code and position code cost no bits an
// item): the window's spaces, repeated. 65535 items a block.
Bytes SpaceBlocks(std::uint64_t size) {
  constexpr std::uint64_t PerBlock = 65535ULL * 256;
  testsupport::BitWriter w;
  for (std::uint64_t made = 0; made < size; made += PerBlock) {
    w.PutBits(65535, 16);
    w.PutBits(0, 5), w.PutBits(0, 5);      // length code: none sent, every length 0
    w.PutBits(0, 9), w.PutBits(509, 9);    // literal/length code: only symbol 509, a match of 256
    w.PutBits(0, 4), w.PutBits(0, 4);      // position code: only 0, one byte back
  }
  return w.Bytes();
}

TEST_F(ExtendedHeaders, SizesOf4GiBAndMoreFrom0x42) {
  constexpr std::uint64_t Size = (std::uint64_t{1} << 32) + 12345;
  ArchiveEntry e = Stored(2, 1700000000);
  e.method = "-lh5-";
  e.data = SpaceBlocks(Size);
  const std::uint64_t packed = e.data.size();
  // The 32-bit fields hold what a 32-bit reader would see.
  e.originalSize = static_cast<std::uint32_t>(Size);
  e.packedSize = 1;
  e.extra = {{0x42, testsupport::Cat(LittleEndian(packed, 8), LittleEndian(Size, 8))}};
  {
    // The CRC of the spaces, with the engine's CRC (fast enough for 4 GiB).
    const Bytes spaces(1 << 20, ' ');
    std::uint16_t crc = 0;
    for (std::uint64_t done = 0; done < Size; done += spaces.size())
      crc = lzh::UpdateCrc16(crc, spaces.data(),
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(spaces.size(), Size - done)));
    e.crc = crc;
  }
  const fs::path archive = temp.path() / "big.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({e, Stored(2, 1700000000)})));
  host.recordCalls = false;
  host.recordProcessData = false;
  const testsupport::Listing listing = host.List(archive);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].originalSize, static_cast<std::int64_t>(Size));
  EXPECT_EQ(listing.entries[0].packedSize, static_cast<std::int64_t>(packed));
  EXPECT_EQ(listing.entries[1].path, "file.txt");
  host.Extract(archive, true);
  EXPECT_TRUE(host.errors.empty());
  ASSERT_EQ(host.entries.size(), 2u);
  EXPECT_EQ(host.entries[0].processed, Size);
  EXPECT_EQ(host.entries[0].total, static_cast<std::int64_t>(Size));
  EXPECT_EQ(host.entries[0].done, static_cast<std::int64_t>(Size));
}

}  // namespace
