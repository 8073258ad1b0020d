// Prepare, Open, GetListItem and Close through the built module: the format
// record, the signature scan, what each listed entry looks like, how the walk
// ends, and archives past 2 and 4 GiB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "host_interface.h"
#include "platform.h"
#include "portable_env.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testsupport::Cat;

struct Entry {
  std::string method = "-lh0-";
  std::string name = "file.txt";
  Bytes data = Bytes(5, 'd');
  std::optional<std::uint32_t> packed = std::nullopt;  // default: data size
  std::uint32_t original = 5;
  std::uint32_t stamp = 0x5A2B6C3D;     // level 0: MS-DOS date/time; level 2: UNIX time
  bool crc = true;                      // level 0 only: without, the header ends after the name
  std::string directory = {};           // level 2: type-0x02 data (0xFF separators)
  std::optional<std::uint8_t> attribute = std::nullopt;  // level 2: type-0x40 header
};

constexpr std::uint16_t EntryCrc = 0x1D0F;

// One entry (header with OS ID 'M', then its data) at level 0, 2 or 3.
Bytes Archived(const Entry& e, int level) {
  testsupport::ArchiveEntry a;
  a.method = e.method;
  a.name = e.name;
  a.data = e.data;
  a.originalSize = e.original;
  a.packedSize = e.packed;
  a.time = e.stamp;
  a.level = level;
  a.hasCrc = e.crc;
  a.crc = EntryCrc;
  a.osId = 'M';
  a.directory = e.directory;
  a.attribute = level == 0 ? std::optional<std::uint8_t>(0x20) : e.attribute;
  return testsupport::BuildArchive({a}, /*endMark=*/false);
}

Bytes Level0(const Entry& e) { return Archived(e, 0); }

// Level 2: name, directory and attribute headers.
Bytes Level2(const Entry& e) { return Archived(e, 2); }

// Level 3: 32-bit sizes, name, directory and attribute headers.
Bytes Level3(const Entry& e) { return Archived(e, 3); }

fs::path Write(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes) {
  const fs::path path = dir.path() / name;
  testsupport::WriteBytes(path, bytes);
  return path;
}

std::int32_t OpenWith(testsupport::TestHost& host, const fs::path& path, const Bytes& head) {
  const std::u16string wide = testsupport::Utf16(path.string());
  return host.open(nullptr, wide.c_str(), head.data(), static_cast<std::int32_t>(head.size()));
}

std::uint64_t CloseAndStart(testsupport::TestHost& host) {
  std::vector<std::uint8_t> info(lzh::archive_info::Size, 0);
  EXPECT_EQ(host.close(info.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + lzh::archive_info::FormatName), "LZH");
  return lzh::LoadField<std::uint64_t>(info.data(), lzh::archive_info::ArchiveStart);
}

#if !defined(_WIN32)
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
#endif

// Each test runs in UTC unless it picks a zone (on Windows TZ reaches only
// the C runtime: the module keeps the system's zone).
class ModuleListing : public ::testing::Test {
 protected:
  void UseZone(const char* zone) { zone_.Use(zone); }
  testsupport::TempDir dir;
  testsupport::TestHost host;

 private:
  testsupport::TimeZoneScope zone_{"UTC"};
};

// --- Prepare -----------------------------------------------------------------

TEST_F(ModuleListing, PrepareFillsTheFormatRecordOrRefuses) {
  std::vector<std::uint8_t> info(512, 0xA5);
  lzh::StoreField<std::uint32_t>(info.data(), 0, 136);
  EXPECT_EQ(host.prepare(host.table.data(), info.data()), 0);
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(info.data(), 128), 2u);
  EXPECT_EQ(info[4], 0xA5) << "nothing else written when refused";

  std::fill(info.begin(), info.end(), 0xA5);
  lzh::StoreField<std::uint32_t>(info.data(), 0, 137);
  ASSERT_EQ(host.prepare(host.table.data(), info.data()), 1);
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(info.data(), 4), 2u);
  EXPECT_EQ(lzh::LoadField<std::uint64_t>(info.data(), 16), 0x201u);
  EXPECT_EQ(Bytes(info.begin() + 24, info.begin() + 32), (Bytes{0x2D, 0, 0x6C, 0, 0x68, 0, 1, 1}));
  EXPECT_EQ(Bytes(info.begin() + 32, info.begin() + 36), (Bytes{0x2D, 0, 2, 1}));
  EXPECT_EQ(std::memcmp(info.data() + 280, "lzh|lha", 8), 0);
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(info.data(), 128), 0xA5A5A5A5u);
}

// --- Open ----------------------------------------------------------------------

TEST_F(ModuleListing, SignatureScan) {
  const Bytes archive = Level0({});
  Bytes lh8 = Level0({.method = "-lh8-"});
  Bytes level3 = Level0({});
  level3[20] = 3;
  const Bytes level3Header = Level3({.method = "-lhd-", .name = "", .data = {}, .original = 0, .directory = "dir\xFF"});
  // A self-extractor stub holding -lhd- headers that do not hold together:
  // a wrong checksum (level 0), extended headers past the size (level 2), a
  // word size other than 4 (level 3). The scan passes over them.
  const Entry directory{.method = "-lhd-", .data = {}, .original = 0};
  Bytes badSum = Level0(directory);
  ++badSum[1];
  Bytes badChain = Level2(directory);
  badChain[0] = 27;
  badChain[1] = 0;
  Bytes badWord = Level3(directory);
  badWord[0] = 5;
  const Bytes stub = Cat(Cat(Cat(Bytes(64, 0x90), badSum), badChain), badWord);
  Bytes level4 = Level0({.method = "-lh5-"});
  level4[20] = 4;
  const Bytes lhdCut = Level0(directory);
  Bytes lz5BadSum = Level0({.method = "-lz5-"});
  ++lz5BadSum[1];
  // A header at offset 0 that does not hold together, with an archive behind
  // it, is reported (ERR_DATA): it is the archive's first header, damaged,
  // not a stub. (It used to be passed over without a word.)
  // LHa for OS-9/68k states its level-2 header sizes two bytes short: the
  // final zero size field stands just behind the stated size.
  const Bytes lhd2 = Level2(directory);
  const Bytes os9 = testsupport::WithHeaderSize(lhd2, 2, static_cast<std::uint32_t>(lhd2.size() - 2));
  const Bytes oneShort = testsupport::WithHeaderSize(lhd2, 2, static_cast<std::uint32_t>(lhd2.size() - 1));
  const Bytes threeShort = testsupport::WithHeaderSize(lhd2, 2, static_cast<std::uint32_t>(lhd2.size() - 3));
  // An Amiga LhASFX 1.2 stub: its text, then an archive of its own (one
  // entry and an end mark) before the archive proper.
  const Bytes sfxCode = Cat(Cat(Bytes(100, 0x90), testsupport::Text("LhASFX V1.2,")), Bytes(50, 0x90));
  const Bytes sfxStub = Cat(sfxCode, Cat(Level0({.name = "SFXUsage.txt"}), Bytes{0, 0}));
  struct Case {
    const char* what;
    Bytes file;
    std::int32_t open;
    std::uint64_t start;
    bool damagedFirst = false;
  };
  const Case cases[] = {
      {"header at offset 0", archive, 1, 0},
      {"stub before the header", Cat(Bytes(1000, 0x90), archive), 1, 1000},
      {"-lh8- is accepted", lh8, 1, 0},
      {"level byte 3 without a level-3 header is passed over", Cat(level3, archive), 1, level3.size(), true},
      {"-lz5- with a wrong checksum first", Cat(lz5BadSum, archive), 1, lz5BadSum.size(), true},
      {"-lhd- first", Cat(Level0({.method = "-lhd-", .data = {}, .original = 0}), archive), 1, 0},
      {"-lz5- first", Cat(Level0({.method = "-lz5-"}), archive), 1, 0},
      {"-lzs- at level 2 first", Cat(Level2({.method = "-lzs-"}), archive), 1, 0},
      {"-pm0- alone", Level0({.method = "-pm0-"}), 1, 0},
      {"level-3 header", Cat(Bytes(300, 0x90), level3Header), 1, 300},
      {"-lhd- that does not hold together", Cat(stub, archive), 1, stub.size()},
      {"-lhd- without room for its header", Bytes(lhdCut.begin(), lhdCut.end() - 1), 0, 0},
      {"-lhd- at level 2 two bytes short first", Cat(os9, archive), 1, 0},
      {"-lhd- at level 2 one byte short", Cat(oneShort, archive), 1, oneShort.size(), true},
      {"-lhd- at level 2 three bytes short", Cat(threeShort, archive), 1, threeShort.size(), true},
      {"-lhd- at level 2 two bytes short, its final size field cut", Bytes(os9.begin(), os9.end() - 1), 0, 0},
      {"LhASFX stub: its own archive passed over", Cat(sfxStub, archive), 1, sfxStub.size()},
      {"LhASFX stub alone: its own archive taken", sfxStub, 1, sfxCode.size()},
      {"LhASFX text behind the first header", Cat(Cat(archive, testsupport::Text("LhASFX V1.2,")), archive), 1, 0},
      {"-lh5- at level 4", level4, 0, 0},
      {"no header", Bytes(200, '-'), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Write(dir, "scan.lzh", c.file);
    host.ClearRecord();
    ASSERT_EQ(OpenWith(host, path, c.file), c.open);
    EXPECT_EQ(host.errors, c.damagedFirst ? std::vector<std::int32_t>{lzh::ERR_DATA} : std::vector<std::int32_t>{});
    if (c.open == 1) {
      EXPECT_EQ(CloseAndStart(host), c.start);
    }
  }
}

TEST_F(ModuleListing, OpenRefusesShortBuffersAndMissingFiles) {
  const Bytes archive = Level0({});
  const fs::path path = Write(dir, "a.lzh", archive);
  const std::u16string wide = testsupport::Utf16(path.string());
  for (const std::int32_t n : {7, 0, -1, INT32_MIN}) EXPECT_EQ(host.open(nullptr, wide.c_str(), nullptr, n), 0) << n;
  // The level byte at offset 20 must lie inside the buffer.
  EXPECT_EQ(OpenWith(host, path, Bytes(archive.begin(), archive.begin() + 20)), 0);
  EXPECT_EQ(OpenWith(host, path, Bytes(archive.begin(), archive.begin() + 21)), 1);
  CloseAndStart(host);
  // Signature found, file missing: 0, and ArchiveStart is the match.
  EXPECT_EQ(OpenWith(host, dir.path() / "missing.lzh", Cat(Bytes(3, 0), archive)), 0);
  EXPECT_EQ(CloseAndStart(host), 3u);
}

TEST_F(ModuleListing, SecondOpenClosesTheFirstStream) {
  const Bytes first = Level0({.name = "first"});
  const Bytes second = Level0({.name = "second"});
  const fs::path a = Write(dir, "a.lzh", first);
  const fs::path b = Write(dir, "b.lzh", second);
#if !defined(_WIN32)
  const int before = OpenDescriptors();
#endif
  ASSERT_EQ(OpenWith(host, a, first), 1);
  ASSERT_EQ(OpenWith(host, b, second), 1);
#if defined(_WIN32)
  // The C runtime opens without delete sharing: an open file cannot be deleted.
  std::error_code ec;
  EXPECT_TRUE(fs::remove(a, ec)) << "the first archive is still open: " << ec.message();
  EXPECT_FALSE(fs::remove(b, ec)) << "the second archive must be open";
#endif
  std::vector<std::uint8_t> item(lzh::list_item::Size, 0), extra(lzh::list_extra::Size, 0);
  ASSERT_EQ(host.getListItem(item.data(), extra.data()), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(item.data()), "second");
  CloseAndStart(host);
#if defined(_WIN32)
  EXPECT_TRUE(fs::remove(b, ec)) << "Close leaves the archive open: " << ec.message();
#else
  EXPECT_EQ(OpenDescriptors(), before);
#endif

  // Nothing open: Close gives 0 (and fills its record), GetListItem lists nothing.
  EXPECT_EQ(CloseAndStart(host), 0u);
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 0);
}

// --- GetListItem -----------------------------------------------------------------

TEST_F(ModuleListing, EntriesAsListed) {
  const Bytes file = Cat(Cat(Cat(Cat(Level2({.name = "", .directory = "a\xFF" "b\xFF", .attribute = 0x01}),
                                     Level2({.method = "-lhd-", .name = "", .directory = "a\xFF" "b\xFF", .attribute = 0x01})),
                                 Level2({.method = "-lhd-", .name = "\\", .data = {}, .attribute = 0xFF})),
                             Level2({.name = "ro.txt", .attribute = 0xFF})),
                         Level0({.name = "dos\\x.txt", .original = 77}));
  const fs::path path = Write(dir, "e.lzh", file);
  const testsupport::Listing listing = host.List(path);
  ASSERT_EQ(listing.openResult, 1);
  ASSERT_EQ(listing.entries.size(), 5u);
  EXPECT_EQ(listing.lastResult, 0) << "end of file without end mark";
  EXPECT_TRUE(host.errors.empty());

  struct Want {
    std::string path;
    std::uint32_t attributes;
  };
  const Want want[] = {
      {"a\\b\\", 0x01},         // a file keeps its name as it is
      {"a\\b", 0x11},           // a directory loses one trailing backslash and gains 0x10
      {"\\", 0x3F},             // a one-character path keeps it; 0xFF masked to 0x3F
      {"ro.txt", 0x2F},         // a file's 0xFF masked to 0x2F (no directory bit)
      {"dos\\x.txt", 0x00},     // level 0: no attribute header
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listing.entries[i].path, want[i].path);
    EXPECT_EQ(listing.entries[i].attributes, want[i].attributes);
    EXPECT_EQ(listing.entries[i].crcKind, 3u);
    EXPECT_EQ(listing.entries[i].crc, EntryCrc);
  }
  EXPECT_EQ(listing.entries[4].originalSize, 77);
  EXPECT_EQ(listing.entries[4].packedSize, 5);
}

TEST_F(ModuleListing, EntryWithoutCrcLeavesTheHostsFieldsAlone) {
  const Bytes file = Level0({.crc = false});
  const fs::path path = Write(dir, "nocrc.lzh", file);
  ASSERT_EQ(OpenWith(host, path, file), 1);
  std::vector<std::uint8_t> item(lzh::list_item::Size + 16, 0xA5), extra(lzh::list_extra::Size, 0);
  ASSERT_EQ(host.getListItem(item.data(), extra.data()), 1);
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(extra.data(), lzh::list_extra::Kind), 8u);
  EXPECT_STREQ(reinterpret_cast<const char*>(item.data()), "file.txt");
  EXPECT_EQ(item[lzh::list_item::PathSize - 1], 0) << "the path field is NUL-filled";
  for (std::size_t i = lzh::list_item::PathSize; i < lzh::list_item::Attributes; ++i) ASSERT_EQ(item[i], 0xA5) << i;
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(item.data(), lzh::list_item::CrcKind), 0xA5A5A5A5u);
  EXPECT_EQ(lzh::LoadField<std::uint32_t>(item.data(), lzh::list_item::Crc), 0xA5A5A5A5u);
  EXPECT_EQ(item[lzh::list_item::Size], 0xA5);
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 0);
  CloseAndStart(host);
}

TEST_F(ModuleListing, DataRunningPastTheEndGives3) {
  // Packed size beyond the file; sizes with the top bit set are not negative.
  const Bytes file = Cat(Level0({.packed = 0x80000000u, .original = 0xFFFFFFF0u}), Bytes(30, 0));
  const testsupport::Listing listing = host.List(Write(dir, "past.lzh", file));
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].packedSize, 0x80000000LL);
  EXPECT_EQ(listing.entries[0].originalSize, 0xFFFFFFF0LL);
  EXPECT_EQ(listing.lastResult, 3);
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(ModuleListing, TimesLevel2UtcLevels0And1Local) {
  // 2024-01-15 12:00:00 as MS-DOS date/time, and the UNIX time that the
  // host's UnixTimeToDos turns into the same date/time.
  const std::uint32_t dos = (44u << 25) | (1u << 21) | (15u << 16) | (12u << 11);
  const std::uint32_t unixTime = 1705320000;
  ASSERT_EQ(testsupport::UnixToDosUtc(unixTime), dos);
  const std::uint32_t summer = (44u << 25) | (7u << 21) | (15u << 16) | (12u << 11);
  constexpr std::uint64_t Hour = 36'000'000'000ULL;
  const std::uint64_t utcNoon = (1705320000ULL + 11'644'473'600ULL) * 10'000'000ULL;
  const std::uint64_t summerNoon = utcNoon + 182ULL * 24 * Hour;  // 2024-07-15 12:00:00 UTC
#if defined(_WIN32)
  // Windows keeps the system's zone (the run's TZ under Wine) and shifts
  // every date by the offset in force now: the local noons as UTC through
  // the system's own conversion.
  std::uint64_t winterWant = 0, summerWant = 0;
  ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(utcNoon, winterWant));
  ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(summerNoon, summerWant));
  if (winterWant == utcNoon) GTEST_SKIP() << "the system's zone is UTC: local and UTC times are alike";
#else
  // Each date with its own offset: CET in January, CEST in July.
  UseZone("Europe/Berlin");
  const std::uint64_t winterWant = utcNoon - Hour;
  const std::uint64_t summerWant = summerNoon - 2 * Hour;
#endif
  const Bytes file = Cat(Cat(Cat(Level2({.stamp = unixTime}), Level0({.stamp = dos})), Level0({.stamp = summer})),
                         Level0({.stamp = 0}));
  const testsupport::Listing listing = host.List(Write(dir, "t.lzh", file));
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[0].lastWrite, utcNoon) << "level 2: UTC as stored";
  EXPECT_EQ(listing.entries[1].lastWrite, winterWant) << "level 0, January: local";
  EXPECT_EQ(listing.entries[2].lastWrite, summerWant) << "level 0, July: local";
  EXPECT_EQ(listing.entries[3].lastWrite, 0u) << "no valid date: no time";
}

// A 4 GiB entry (sparse file): the next header lies beyond 4 GiB and lists.
TEST_F(ModuleListing, ArchiveBeyond4GiB) {
  const Bytes first = Level0({.name = "big.bin", .data = {}, .packed = 0xFFFFFFF0u, .original = 0xFFFFFFF0u});
  const Bytes second = Level0({.name = "after.txt"});
  const fs::path path = dir.path() / "big.lzh";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    out.seekp(static_cast<std::streamoff>(first.size()) + 0xFFFFFFF0LL);
    out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
    ASSERT_TRUE(out.good()) << "cannot make a sparse file of 4 GiB here";
  }
  const testsupport::Listing listing = host.List(path, 4096);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].packedSize, 0xFFFFFFF0LL);
  EXPECT_EQ(listing.entries[1].path, "after.txt");
  EXPECT_EQ(listing.lastResult, 0);
}

}  // namespace
