// The operating-system services as the module meets them, checked against
// what Windows gives: the Windows build calls the real API (run under Wine),
// the Linux build its own layer, and both must meet the same tables. Then the
// same services seen through the built module: times of level-0/1 (local) and
// level-2 (UTC) entries on listing, in AskOverwrite and on the written file;
// the OEM-to-ANSI name conversion; attributes set on files and directories;
// an archive whose own path has characters beyond ASCII (the UTF-16 open).
//
// Time zone: the tests that depend on it run in a zone five and a half hours
// ahead of UTC without daylight saving time. The Linux build sets TZ itself;
// under Wine the zone comes from the run (tests/cmake/windows.cmake sets TZ)
// and the tests are skipped, saying so, in any other zone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "archive_writer.h"
#include "platform.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using lzh::os::FileTime;
using testsupport::ArchiveEntry;

constexpr std::int64_t ZoneOffsetSeconds = 5 * 3600 + 30 * 60;
constexpr FileTime Ticks = 10000000;  // FILETIME units per second
constexpr FileTime ZoneOffset = static_cast<FileTime>(ZoneOffsetSeconds) * Ticks;

// FILETIME of a UNIX time.
constexpr FileTime FromUnix(std::int64_t unixTime) {
  return static_cast<FileTime>(unixTime + 11644473600LL) * Ticks;
}

// True when the process runs in the tests' zone (UTC+5:30, no DST).
bool InTestZone() {
#if defined(_WIN32)
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  return kind != TIME_ZONE_ID_INVALID && zone.Bias == -ZoneOffsetSeconds / 60 &&
         (kind == TIME_ZONE_ID_UNKNOWN || zone.DaylightBias == 0 || zone.DaylightDate.wMonth == 0);
#else
  setenv("TZ", "IST-5:30", 1);
  tzset();
  return true;
#endif
}

#define REQUIRE_TEST_ZONE()                                                              \
  do {                                                                                   \
    if (!InTestZone()) GTEST_SKIP() << "needs the time zone UTC+5:30 (run with TZ=IST-5:30)"; \
  } while (false)

// Last-write time of a file, as a FILETIME.
FileTime LastWriteOf(const fs::path& path) {
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) return 0;
  return (static_cast<FileTime>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return FromUnix(st.st_mtim.tv_sec) + static_cast<FileTime>(st.st_mtim.tv_nsec / 100);
#endif
}

// What the file system says of the read-only and hidden bits, as
// attribute bits: Windows keeps both, POSIX has only the write permission.
struct SeenAttributes {
  bool readOnly;
  bool hidden;
  bool directory;
};

SeenAttributes AttributesOf(const fs::path& path) {
#if defined(_WIN32)
  const DWORD a = GetFileAttributesW(path.c_str());
  EXPECT_NE(a, INVALID_FILE_ATTRIBUTES) << path.string();
  return {(a & FILE_ATTRIBUTE_READONLY) != 0, (a & FILE_ATTRIBUTE_HIDDEN) != 0, (a & FILE_ATTRIBUTE_DIRECTORY) != 0};
#else
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path.string();
  return {(st.st_mode & 0222) == 0, false, S_ISDIR(st.st_mode)};
#endif
}

constexpr bool HiddenIsKept =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// Makes a file writable again so that the temporary folder can be removed.
void MakeWritable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

// The module's 8-bit form of a path: the ANSI bytes of its characters
// (every test path here is ASCII apart from the entry names under test).
std::string Narrow(const fs::path& path) { return path.string(); }

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// ===========================================================================
// Time conversions.

struct DosCase {
  const char* what;
  std::uint16_t date;
  std::uint16_t time;
  bool valid;
  std::int64_t unixTime;  // when valid: the same wall-clock time read as UTC
};

constexpr std::uint16_t DosDate(int y, int m, int d) { return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
constexpr std::uint16_t DosTime(int h, int mi, int s) { return static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2)); }

// Windows refuses every field out of its range; there is no zone shift.
// (2021-02-29 is left out: Wine takes it as 2021-03-01 where Windows fails.)
constexpr std::array<DosCase, 13> DosCases{{
    {"2020-01-15 12:00:00", DosDate(2020, 1, 15), DosTime(12, 0, 0), true, 1579089600},
    {"first DOS second", DosDate(1980, 1, 1), DosTime(0, 0, 0), true, 315532800},
    {"last DOS second", DosDate(2107, 12, 31), DosTime(23, 59, 58), true, 4354819198},
    {"leap day", DosDate(2020, 2, 29), DosTime(6, 30, 10), true, 1582957810},
    {"month 0", DosDate(2020, 0, 15), 0, false, 0},
    {"month 13", DosDate(2020, 13, 15), 0, false, 0},
    {"day 0", DosDate(2020, 1, 0), 0, false, 0},
    {"30 February", DosDate(2020, 2, 30), 0, false, 0},
    {"31 April", DosDate(2020, 4, 31), 0, false, 0},
    {"hour 24", DosDate(2020, 1, 1), static_cast<std::uint16_t>(24 << 11), false, 0},
    {"minute 60", DosDate(2020, 1, 1), static_cast<std::uint16_t>(60 << 5), false, 0},
    {"second 60", DosDate(2020, 1, 1), 30, false, 0},
    {"all zero", 0, 0, false, 0},
}};

TEST(PlatformTimes, DosDateTimeToFileTimeReadsTheFieldsWithoutZoneAndRefusesInvalidOnes) {
  for (const DosCase& c : DosCases) {
    FileTime ft = 12345;
    const bool ok = lzh::os::DosDateTimeToFileTime(c.date, c.time, ft);
    EXPECT_EQ(ok, c.valid) << c.what;
    if (c.valid && ok) {
      EXPECT_EQ(ft, FromUnix(c.unixTime)) << c.what;
    }
  }
}

TEST(PlatformTimes, FileTimeToDosDateTimeKeepsEvenSecondsAndRefusesTimesBefore1980) {
  struct Case {
    const char* what;
    FileTime ft;
    bool valid;
    std::uint16_t date;
    std::uint16_t time;
  };
  const std::array<Case, 5> cases{{
      {"2020-01-15 12:00:00", FromUnix(1579089600), true, DosDate(2020, 1, 15), DosTime(12, 0, 0)},
      {"odd second and a fraction go down", FromUnix(315532800 + 3) + 5, true, DosDate(1980, 1, 1), DosTime(0, 0, 2)},
      {"last DOS second", FromUnix(4354819198), true, DosDate(2107, 12, 31), DosTime(23, 59, 58)},
      {"one tick before 1980", FromUnix(315532800) - 1, false, 0, 0},
      {"FILETIME 0", 0, false, 0, 0},
  }};
  for (const Case& c : cases) {
    std::uint16_t date = 0xFFFF, time = 0xFFFF;
    const bool ok = lzh::os::FileTimeToDosDateTime(c.ft, date, time);
    EXPECT_EQ(ok, c.valid) << c.what;
    if (c.valid && ok) {
      EXPECT_EQ(date, c.date) << c.what;
      EXPECT_EQ(time, c.time) << c.what;
    }
  }
}

TEST(PlatformTimes, LocalAndUtcDifferByTheZoneOffsetInBothDirections) {
  REQUIRE_TEST_ZONE();
  // A winter and a summer date: the zone has no daylight saving time.
  for (const std::int64_t unixTime : {1579089600LL, 1594814400LL}) {
    FileTime local = 0, utc = 0;
    ASSERT_TRUE(lzh::os::FileTimeToLocalFileTime(FromUnix(unixTime), local));
    EXPECT_EQ(local, FromUnix(unixTime) + ZoneOffset) << unixTime;
    ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(FromUnix(unixTime), utc));
    EXPECT_EQ(utc, FromUnix(unixTime) - ZoneOffset) << unixTime;
  }
}

// ===========================================================================
// OemToCharA: code page 437 to code page 1252, as Windows gives it.

// Bytes 0x80 to 0xFF: the 1252 byte of the same character, or Windows'
// best-fit replacement (box drawing to + - ¦, Greek to Latin letters, ...).
constexpr std::array<std::uint8_t, 128> Oem437To1252{
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,  // 90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A0
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0x2B, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,  // B0
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0x2D,  // C0
    0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xA6, 0xAF,  // D0
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,  // E0
    0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x98, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xA0,  // F0
};

TEST(PlatformOemToChar, EveryByteAbove0x7FGivesTheWindowsResultAndAsciiStays) {
  std::array<char, 256> text{};
  for (int b = 1; b < 256; ++b) text[static_cast<std::size_t>(b - 1)] = static_cast<char>(b);
  text[255] = 0;
  lzh::os::OemToCharA(text.data());  // in place, up to the NUL
  for (int b = 1; b < 256; ++b) {
    const auto got = static_cast<std::uint8_t>(text[static_cast<std::size_t>(b - 1)]);
    const std::uint8_t want = b < 0x80 ? static_cast<std::uint8_t>(b) : Oem437To1252[static_cast<std::size_t>(b - 0x80)];
    EXPECT_EQ(got, want) << "OEM byte 0x" << std::hex << b;
  }
  EXPECT_EQ(text[255], 0);
}

TEST(PlatformOemToChar, StopsAtTheNul) {
  char text[] = "\x81\0\x81";
  lzh::os::OemToCharA(text);
  EXPECT_EQ(static_cast<std::uint8_t>(text[0]), 0xFC);
  EXPECT_EQ(static_cast<std::uint8_t>(text[2]), 0x81);
}

// ===========================================================================
// Streams and files.

TEST(PlatformFiles, OpenForReadingTakesUtf16NamesBeyondAsciiAndOutsideTheBmp) {
  testsupport::TempDir dir;
  // e-diaeresis, u-diaeresis, euro sign, and U+1F600 as a surrogate pair.
  const fs::path file = dir.path() / fs::path(u8"t\u00ebst_\u00fc\u20ac_\U0001F600.bin");
  ASSERT_TRUE(testsupport::WriteBytes(dir.path() / "plain.bin", Bytes("unicode name")));
  fs::copy_file(dir.path() / "plain.bin", file);

  const std::u16string wide = file.u16string();
  std::FILE* f = lzh::os::OpenForReading(wide.c_str());
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
  EXPECT_STREQ(buf, "unicode name");
  std::fclose(f);

  const std::u16string missing = (dir.path() / "missing.bin").u16string();
  EXPECT_EQ(lzh::os::OpenForReading(missing.c_str()), nullptr);
}

TEST(PlatformFiles, SeekAndTellUse64BitPositions) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteBytes(dir.path() / "a.bin", Bytes("0123456789")));
  const std::u16string wide = (dir.path() / "a.bin").u16string();
  std::FILE* f = lzh::os::OpenForReading(wide.c_str());
  ASSERT_NE(f, nullptr);
  const std::int64_t beyond4GiB = (std::int64_t{5} << 30) + 7;  // past 4 GiB
  EXPECT_TRUE(lzh::os::SeekFile(f, beyond4GiB, SEEK_SET));
  EXPECT_EQ(lzh::os::TellFile(f), beyond4GiB);
  EXPECT_TRUE(lzh::os::SeekFile(f, -beyond4GiB + 3, SEEK_CUR));
  EXPECT_EQ(lzh::os::TellFile(f), 3);
  EXPECT_EQ(std::fgetc(f), '3');
  EXPECT_TRUE(lzh::os::SeekFile(f, -2, SEEK_END));
  EXPECT_EQ(lzh::os::TellFile(f), 8);
  EXPECT_FALSE(lzh::os::SeekFile(f, -1, SEEK_SET));
  std::fclose(f);
}

TEST(PlatformFiles, CharacterDeviceTest) {
  testsupport::TempDir dir;
  const std::string path = Narrow(dir.path() / "file.bin");
  std::FILE* file = lzh::os::CreateForWriting(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(lzh::os::IsCharacterDevice(file));
  std::fclose(file);
#if defined(_WIN32)
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  std::FILE* dev = lzh::os::CreateForWriting(device);
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(lzh::os::IsCharacterDevice(dev));
  std::fclose(dev);
}

TEST(PlatformFiles, LastWriteTimeIsSetAfterBufferedDataAndSurvivesTheClose) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "timed.bin";
  const std::string path = Narrow(file);
  std::FILE* f = lzh::os::CreateForWriting(path.c_str());
  ASSERT_NE(f, nullptr);
  const std::string text(3000, 'x');  // still in the stream's buffer
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  const FileTime when = FromUnix(1262304000);  // 2010-01-01 00:00:00
  EXPECT_TRUE(lzh::os::SetLastWriteTime(f, when));
  std::fclose(f);
  EXPECT_EQ(fs::file_size(file), text.size());
  EXPECT_EQ(LastWriteOf(file), when);
}

TEST(PlatformFiles, CreateForWritingTruncates) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteBytes(dir.path() / "t.bin", Bytes("old contents")));
  const std::string path = Narrow(dir.path() / "t.bin");
  std::FILE* f = lzh::os::CreateForWriting(path.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(testsupport::ReadFile(dir.path() / "t.bin"), Bytes("new"));
}

TEST(PlatformFiles, DirectoriesAttributesAndDeletionWithBackslashPaths) {
  testsupport::TempDir dir;
  const std::string base = Narrow(dir.path());
  const std::string sub = base + "\\sub";
  EXPECT_TRUE(lzh::os::CreateDirectoryA(sub.c_str()));
  EXPECT_FALSE(lzh::os::CreateDirectoryA(sub.c_str()));  // exists already
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));

  const std::string file = sub + "\\f.txt";
  std::FILE* f = lzh::os::CreateForWriting(file.c_str());
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const fs::path onDisk = dir.path() / "sub" / "f.txt";
  ASSERT_TRUE(fs::exists(onDisk));

  EXPECT_TRUE(lzh::os::SetFileAttributesA(file.c_str(), 0x03));  // read-only, hidden
  SeenAttributes seen = AttributesOf(onDisk);
  EXPECT_TRUE(seen.readOnly);
  EXPECT_EQ(seen.hidden, HiddenIsKept);
  EXPECT_TRUE(lzh::os::SetFileAttributesA(file.c_str(), 0x20));  // archive only
  seen = AttributesOf(onDisk);
  EXPECT_FALSE(seen.readOnly);
  EXPECT_FALSE(seen.hidden);

  EXPECT_TRUE(lzh::os::DeleteFileA(file.c_str()));
  EXPECT_FALSE(fs::exists(onDisk));
  EXPECT_FALSE(lzh::os::DeleteFileA(file.c_str()));  // gone already
}

// ===========================================================================
// Through the built module.

#if defined(_WIN32)
// What Windows itself reads from the DLL's version resource.
TEST(ModuleOnPlatform, VersionResourceNamesTheModuleLzhFmt) {
  const std::string module = LZH_MODULE_PATH;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(module.c_str(), &handle);
  ASSERT_GT(size, 0u) << module;
  std::vector<char> info(size);
  ASSERT_NE(GetFileVersionInfoA(module.c_str(), 0, size, info.data()), 0);
  auto value = [&](const char* key) {
    char* text = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
    if (VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) == 0 || text == nullptr)
      return std::string("(none)");
    return std::string(text);
  };
  EXPECT_EQ(value("InternalName"), "lzh.fmt");
  EXPECT_EQ(value("OriginalFilename"), "lzh.dll");
  EXPECT_NE(value("FileDescription"), "(none)");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length), 0);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}
#endif

// Lists and then extracts `archive` below `dest` with the test host.
struct ModuleRun {
  testsupport::Listing listing;
  std::vector<testsupport::Call> askOverwrite;
  std::vector<std::int32_t> errors;
};

ModuleRun ListAndExtract(const fs::path& archive, const fs::path& dest) {
  testsupport::TestHost host;
  ModuleRun run;
  run.listing = host.List(archive);
  host.ClearRecord();
  host.destination = dest;
  host.Extract(archive, false);
  run.askOverwrite = host.CallsOf({"AskOverwrite"});
  run.errors = host.errors;
  return run;
}

// 2020-09-13 12:26:40: a UNIX time for level 2 and the same wall-clock time
// as an MS-DOS date/time for levels 0 and 1.
constexpr std::uint32_t EntryUnixTime = 1600000000;
constexpr std::uint32_t EntryDosTime = (40u << 25) | (9u << 21) | (13u << 16) | (12u << 11) | (26u << 5) | 20u;

TEST(ModuleOnPlatform, LocalTimesOfLevels0And1AndUtcOfLevel2OnListingAskOverwriteAndTheFile) {
  REQUIRE_TEST_ZONE();
  ASSERT_EQ(testsupport::UnixToDosUtc(EntryUnixTime), EntryDosTime);
  testsupport::TempDir dir;
  std::vector<ArchiveEntry> entries;
  for (int level : {0, 1, 2}) {
    ArchiveEntry e;
    e.level = level;
    e.name = "level" + std::to_string(level) + ".txt";
    e.data = Bytes("time of level " + std::to_string(level));
    e.time = level == 2 ? EntryUnixTime : EntryDosTime;
    entries.push_back(e);
  }
  const fs::path archive = dir.path() / "times.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(entries)));
  const fs::path dest = dir.path() / "out";
  fs::create_directory(dest);

  const ModuleRun run = ListAndExtract(archive, dest);
  EXPECT_TRUE(run.errors.empty());
  ASSERT_EQ(run.listing.entries.size(), 3u);
  ASSERT_EQ(run.askOverwrite.size(), 3u);

  const FileTime wallClockAsUtc = FromUnix(EntryUnixTime);
  // Level 0 and 1: the wall-clock time is local, UTC is 5:30 earlier.
  // Level 2: the time is UTC; the local time handed to AskOverwrite is 5:30 later.
  const std::array<FileTime, 3> utc{wallClockAsUtc - ZoneOffset, wallClockAsUtc - ZoneOffset, wallClockAsUtc};
  const std::array<std::uint32_t, 3> localDos{EntryDosTime, EntryDosTime,
                                              testsupport::UnixToDosUtc(static_cast<std::uint32_t>(EntryUnixTime + ZoneOffsetSeconds))};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = entries[i].name;
    EXPECT_EQ(run.listing.entries[i].lastWrite, utc[i]) << name;
    ASSERT_GE(run.askOverwrite[i].args.size(), 5u);
    EXPECT_EQ(run.askOverwrite[i].args[4], std::to_string(localDos[i])) << name;
    EXPECT_EQ(testsupport::ReadFile(dest / name), entries[i].data) << name;
    EXPECT_EQ(LastWriteOf(dest / name), utc[i]) << name;
  }
}

TEST(ModuleOnPlatform, OemNamesAreListedAndWrittenInTheAnsiCodePage) {
  testsupport::TempDir dir;
  ArchiveEntry e;
  e.level = 0;
  e.name = "\x81\x94\xE1\xC4.txt";  // OEM: u-umlaut, o-umlaut, sharp s, box line
  e.data = Bytes("oem");
  const fs::path archive = dir.path() / "oem.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive({e})));
  const fs::path dest = dir.path() / "out";
  fs::create_directory(dest);

  const ModuleRun run = ListAndExtract(archive, dest);
  EXPECT_TRUE(run.errors.empty());
  ASSERT_EQ(run.listing.entries.size(), 1u);
  EXPECT_EQ(run.listing.entries[0].path, "\xFC\xF6\xDF-.txt");
  // Written under the ANSI name: on disk, the same characters.
  EXPECT_EQ(testsupport::ReadFile(dest / fs::path(u8"\u00fc\u00f6\u00df-.txt")), Bytes("oem"));
}

TEST(ModuleOnPlatform, ReadOnlyAndHiddenAttributesOnExtractedFilesAndDirectories) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* method;
    std::uint8_t attribute;
  };
  const std::array<Case, 5> cases{{
      {"plain.txt", "-lh0-", 0x20},
      {"readonly.txt", "-lh0-", 0x01},
      {"hidden.txt", "-lh0-", 0x02},
      {"both.txt", "-lh0-", 0x23},
      {"hiddendir", "-lhd-", 0x12},
  }};
  std::vector<ArchiveEntry> entries;
  for (const Case& c : cases) {
    ArchiveEntry e;
    e.level = 2;
    e.method = c.method;
    e.name = c.name;
    e.attribute = c.attribute;
    e.time = EntryUnixTime;
    if (e.method == "-lh0-") e.data = Bytes(std::string("attributes of ") + c.name);
    entries.push_back(e);
  }
  const fs::path archive = dir.path() / "attributes.lzh";
  ASSERT_TRUE(testsupport::WriteBytes(archive, testsupport::BuildArchive(entries)));
  const fs::path dest = dir.path() / "out";
  fs::create_directory(dest);

  const ModuleRun run = ListAndExtract(archive, dest);
  EXPECT_TRUE(run.errors.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path p = dest / cases[i].name;
    ASSERT_TRUE(fs::exists(p)) << cases[i].name;
    const SeenAttributes seen = AttributesOf(p);
    EXPECT_EQ(seen.directory, entries[i].method == "-lhd-") << cases[i].name;
    // Directories: Windows (and Wine) keep no read-only bit on them.
    if (!seen.directory) {
      EXPECT_EQ(seen.readOnly, (cases[i].attribute & 0x01) != 0) << cases[i].name;
      EXPECT_EQ(testsupport::ReadFile(p), entries[i].data) << cases[i].name;
    }
    EXPECT_EQ(seen.hidden, HiddenIsKept && (cases[i].attribute & 0x02) != 0) << cases[i].name;
    MakeWritable(p);
  }
}

TEST(ModuleOnPlatform, ArchiveWithCharactersBeyondAsciiInItsPathListsAndExtracts) {
  testsupport::TempDir dir;
  ArchiveEntry e;
  e.level = 1;
  e.name = "inside.txt";
  e.data = Bytes("opened by its UTF-16 name");
  ASSERT_TRUE(testsupport::WriteBytes(dir.path() / "plain.lzh", testsupport::BuildArchive({e})));
  const fs::path archive = dir.path() / fs::path(u8"t\u00ebst_\u00fc\u20ac_\U0001F600.lzh");
  fs::copy_file(dir.path() / "plain.lzh", archive);
  const std::u16string wide = archive.u16string();
  const auto head = testsupport::ReadFile(archive);
  ASSERT_TRUE(head.has_value());

  testsupport::TestHost host;
  ASSERT_EQ(host.open(nullptr, wide.c_str(), head->data(), static_cast<std::int32_t>(head->size())), 1);
  std::vector<std::uint8_t> item(lzh::list_item::Size + 64, 0);
  std::vector<std::uint8_t> extra(lzh::list_extra::Size, 0);
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(item.data()), "inside.txt");
  EXPECT_EQ(host.getListItem(item.data(), extra.data()), 0);
  std::vector<std::uint8_t> info(lzh::archive_info::Size, 0);
  EXPECT_EQ(host.close(info.data()), 0);

  // Extract opens the archive again by the UTF-16 name of the request.
  const fs::path dest = dir.path() / "out";
  fs::create_directory(dest);
  host.destination = dest;
  host.ClearRecord();
  std::vector<std::uint8_t> request(lzh::extract_request::Size + 64, 0);
  std::memcpy(request.data(), "unicode.lzh", 12);  // the 8-bit name is only for messages
  ASSERT_LT((wide.size() + 1) * 2, lzh::extract_request::TestFlag - lzh::extract_request::WideName);
  std::memcpy(request.data() + lzh::extract_request::WideName, wide.c_str(), (wide.size() + 1) * 2);
  host.extract(request.data());
  EXPECT_TRUE(host.errors.empty());
  EXPECT_EQ(testsupport::ReadFile(dest / "inside.txt"), e.data);
}

}  // namespace
