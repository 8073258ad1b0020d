// The POSIX platform layer: names (UTF-16 and code page 1252 with
// backslashes), 64-bit positions, MS-DOS and local-time conversions with the
// validity rules and daylight saving time of the process's time zone, file
// times and attributes, and the OEM-to-ANSI conversion.
#include <gtest/gtest.h>

#if defined(_WIN32)
// The Windows build has no POSIX layer: windows_platform_test checks the
// Windows API calls that stand in its place.
TEST(PlatformPosix, NotInThisBuild) { GTEST_SKIP() << "the POSIX platform layer is not part of the Windows build"; }
#else
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform.h"
#include "test_host.h"
#include "time_zone.h"

namespace {

namespace fs = std::filesystem;
using lzh::os::FileTime;

constexpr FileTime Ticks = 10'000'000;
constexpr FileTime Year1980 = 119'600'064'000'000'000ULL;  // 1980-01-01 00:00:00 UTC

// FILETIME of a UTC calendar time.
FileTime Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return (static_cast<FileTime>(timegm(&t)) + 11'644'473'600ULL) * Ticks;
}

std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Tests that pick a zone; the old one comes back after each.
class PlatformZone : public ::testing::Test {
 protected:
  void UseZone(const char* zone) { zone_.Use(zone); }

 private:
  testsupport::TimeZoneScope zone_;
};

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadAll(std::FILE* f) {
  std::string s;
  char buffer[64];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

// --- Names -------------------------------------------------------------------

TEST(PlatformNames, OpenForReadingTakesUtf16IncludingSurrogatePairs) {
  testsupport::TempDir dir;
  const std::string utf8Name = "caf\xC3\xA9-\xF0\x9F\x98\x80.bin";  // café-😀.bin
  WriteFile(dir.path() / utf8Name, "payload");
  const std::u16string wide = testsupport::Utf16((dir.path() / utf8Name).string());
  ASSERT_NE(wide.find(u'\xD83D'), std::u16string::npos) << "the name carries a surrogate pair";

  std::FILE* f = lzh::os::OpenForReading(wide.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "payload");
  std::fclose(f);

  // An unpaired surrogate cannot be converted: the name does not open (a
  // lossy conversion would find one of these files).
  WriteFile(dir.path() / "x?", "");
  WriteFile(dir.path() / "x\xEF\xBF\xBD", "");  // x + U+FFFD
  WriteFile(dir.path() / "x", "");
  for (const char16_t lone : {u'\xD83D', u'\xDE00'}) {
    std::u16string broken = testsupport::Utf16(dir.path().string() + "/x");
    broken.push_back(lone);
    EXPECT_EQ(lzh::os::OpenForReading(broken.c_str()), nullptr) << std::hex << static_cast<int>(lone);
  }
  EXPECT_EQ(lzh::os::OpenForReading(testsupport::Utf16(dir.path().string() + "/missing").c_str()), nullptr);
}

TEST(PlatformNames, EightBitNamesAreCodePage1252WithBackslashes) {
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const std::string folder = base + "\\sub";
  ASSERT_TRUE(lzh::os::CreateDirectoryA(folder.c_str()));
  EXPECT_FALSE(lzh::os::CreateDirectoryA(folder.c_str())) << "exists already";
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));

  // 0xE9 é, 0x80 €, 0x9F Ÿ, 0x81 (undefined in 1252: the C1 control U+0081).
  const std::string name = folder + "\\caf\xE9\x80\x9F\x81.txt";
  std::FILE* f = lzh::os::CreateForWriting(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  const fs::path onDisk = dir.path() / "sub" / "caf\xC3\xA9\xE2\x82\xAC\xC5\xB8\xC2\x81.txt";
  EXPECT_TRUE(fs::exists(onDisk));

  EXPECT_FALSE(lzh::os::DeleteFileA(folder.c_str())) << "a directory is not deleted";
  EXPECT_TRUE(lzh::os::DeleteFileA(name.c_str()));
  EXPECT_FALSE(fs::exists(onDisk));
  EXPECT_FALSE(lzh::os::DeleteFileA(name.c_str())) << "already gone";
}

// --- Streams -------------------------------------------------------------------

TEST(PlatformStreams, PositionsBeyond4GiB) {
  testsupport::TempDir dir;
  const std::string name = (dir.path() / "sparse.bin").string();
  std::FILE* f = lzh::os::CreateForWriting(name.c_str());
  ASSERT_NE(f, nullptr);
  constexpr std::int64_t Far = (std::int64_t{5} << 30) + 3;  // 5 GiB + 3, sparse
  ASSERT_TRUE(lzh::os::SeekFile(f, Far, SEEK_SET));
  EXPECT_EQ(lzh::os::TellFile(f), Far);
  std::fputc('z', f);
  ASSERT_TRUE(lzh::os::SeekFile(f, 0, SEEK_END));
  EXPECT_EQ(lzh::os::TellFile(f), Far + 1);
  ASSERT_TRUE(lzh::os::SeekFile(f, -1, SEEK_CUR));
  EXPECT_EQ(lzh::os::TellFile(f), Far);
  EXPECT_FALSE(lzh::os::IsCharacterDevice(f));
  std::fclose(f);

  std::FILE* dev = std::fopen("/dev/null", "rb");
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(lzh::os::IsCharacterDevice(dev));
  std::fclose(dev);
}

// --- Times ---------------------------------------------------------------------

TEST(PlatformTimes, DosDateTimeValidity) {
  struct Case {
    int year, month, day, hour, minute, second;
    bool valid;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, true},     {2107, 12, 31, 23, 59, 58, true}, {2024, 2, 29, 12, 0, 0, true},
      {2000, 2, 29, 0, 0, 0, true},    {2023, 2, 29, 0, 0, 0, false},    {2100, 2, 29, 0, 0, 0, false},
      {2024, 4, 31, 0, 0, 0, false},   {2024, 0, 10, 0, 0, 0, false},    {2024, 13, 10, 0, 0, 0, false},
      {2024, 5, 0, 0, 0, 0, false},    {2024, 5, 10, 24, 0, 0, false},   {2024, 5, 10, 0, 60, 0, false},
      {2024, 5, 10, 0, 0, 60, false},  {2024, 5, 10, 31, 63, 62, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute
                                      << ":" << c.second);
    FileTime ft = 12345;
    const bool ok = lzh::os::DosDateTimeToFileTime(DosDate(c.year, c.month, c.day), DosTime(c.hour, c.minute, c.second), ft);
    EXPECT_EQ(ok, c.valid);
    if (ok) {
      EXPECT_EQ(ft, Utc(c.year, c.month, c.day, c.hour, c.minute, c.second));
    }
  }
  FileTime ft = 0;
  ASSERT_TRUE(lzh::os::DosDateTimeToFileTime(DosDate(1980, 1, 1), 0, ft));
  EXPECT_EQ(ft, Year1980);
}

TEST(PlatformTimes, FileTimeToDosDateTime) {
  std::uint16_t date = 0, time = 0;
  ASSERT_TRUE(lzh::os::FileTimeToDosDateTime(Utc(2024, 7, 9, 18, 45, 31) + 9'999'999, date, time));
  EXPECT_EQ(date, DosDate(2024, 7, 9));
  EXPECT_EQ(time, DosTime(18, 45, 30)) << "odd seconds and fractions are dropped";
  ASSERT_TRUE(lzh::os::FileTimeToDosDateTime(Year1980, date, time));
  EXPECT_EQ(date, DosDate(1980, 1, 1));
  EXPECT_EQ(time, 0);
  ASSERT_TRUE(lzh::os::FileTimeToDosDateTime(Utc(2107, 12, 31, 23, 59, 59), date, time));
  EXPECT_EQ(date, DosDate(2107, 12, 31));
  EXPECT_FALSE(lzh::os::FileTimeToDosDateTime(Year1980 - 1, date, time));
  EXPECT_FALSE(lzh::os::FileTimeToDosDateTime(Utc(2108, 1, 1, 0, 0, 0), date, time));
}

TEST_F(PlatformZone, LocalTimeFollowsDaylightSavingTime) {
  UseZone("Europe/Berlin");
  struct Case {
    FileTime utc;
    FileTime local;
  };
  const Case cases[] = {
      {Utc(2024, 1, 15, 12, 0, 0), Utc(2024, 1, 15, 13, 0, 0)},  // CET, UTC+1
      {Utc(2024, 7, 15, 12, 0, 0), Utc(2024, 7, 15, 14, 0, 0)},  // CEST, UTC+2
      {Utc(2024, 3, 31, 0, 59, 59), Utc(2024, 3, 31, 1, 59, 59)},
      {Utc(2024, 3, 31, 1, 0, 0), Utc(2024, 3, 31, 3, 0, 0)},     // clocks go forward
  };
  for (const Case& c : cases) {
    FileTime local = 0, utc = 0;
    ASSERT_TRUE(lzh::os::FileTimeToLocalFileTime(c.utc + 1234, local));
    EXPECT_EQ(local, c.local + 1234);
    ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(c.local + 1234, utc));
    EXPECT_EQ(utc, c.utc + 1234);
  }

  // 02:30 on the last Sunday of October occurs twice: taken as standard time
  // (the later instant). 02:30 on the last Sunday of March does not occur:
  // converted with the offset in effect before the change.
  FileTime utc = 0;
  ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(Utc(2024, 10, 27, 2, 30, 0), utc));
  EXPECT_EQ(utc, Utc(2024, 10, 27, 1, 30, 0));
  ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(Utc(2024, 3, 31, 2, 30, 0), utc));
  EXPECT_EQ(utc, Utc(2024, 3, 31, 1, 30, 0));

  // The same rules from a POSIX zone string, without the zone database.
  UseZone("XST5XDT,M3.2.0,M11.1.0");
  FileTime local = 0;
  ASSERT_TRUE(lzh::os::FileTimeToLocalFileTime(Utc(2024, 7, 1, 12, 0, 0), local));
  EXPECT_EQ(local, Utc(2024, 7, 1, 8, 0, 0));
  ASSERT_TRUE(lzh::os::FileTimeToLocalFileTime(Utc(2024, 12, 1, 12, 0, 0), local));
  EXPECT_EQ(local, Utc(2024, 12, 1, 7, 0, 0));

  UseZone("UTC");
  ASSERT_TRUE(lzh::os::LocalFileTimeToFileTime(Year1980, utc));
  EXPECT_EQ(utc, Year1980);

  // A zone east of UTC cannot convert the first instant of 1601: no wrap.
  UseZone("Europe/Berlin");
  EXPECT_FALSE(lzh::os::LocalFileTimeToFileTime(0, utc));
}

// --- Files ---------------------------------------------------------------------

TEST(PlatformFiles, LastWriteTimeSurvivesTheClose) {
  testsupport::TempDir dir;
  const std::string name = (dir.path() / "timed.txt").string();
  std::FILE* f = lzh::os::CreateForWriting(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("still in the stream's buffer", f);
  const FileTime when = Utc(2001, 9, 9, 1, 46, 40) + 5'000'000;  // and half a second
  ASSERT_TRUE(lzh::os::SetLastWriteTime(f, when));
  std::fclose(f);

  struct stat info {};
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 28);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 500'000'000);
  EXPECT_NE(info.st_atim.tv_sec, 1'000'000'000) << "access time left alone";
}

TEST(PlatformFiles, ReadOnlyAttributeTakesWritePermissionAway) {
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "ro.txt";
  WriteFile(path, "x");
  const std::string name = dir.path().string() + "\\ro.txt";
  auto mode = [&] {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  };
  chmod(path.c_str(), 0664);
  ASSERT_TRUE(lzh::os::SetFileAttributesA(name.c_str(), 0x21));  // read-only, archive
  EXPECT_EQ(mode(), 0444u);
  ASSERT_TRUE(lzh::os::SetFileAttributesA(name.c_str(), 0x20));
  EXPECT_EQ(mode(), 0644u);
  ASSERT_TRUE(lzh::os::SetFileAttributesA(name.c_str(), 0x06));  // hidden, system: no counterpart
  EXPECT_EQ(mode(), 0644u);
  EXPECT_FALSE(lzh::os::SetFileAttributesA((dir.path().string() + "\\none").c_str(), 0x01));
}

// --- Code pages ------------------------------------------------------------------

TEST(PlatformCodePages, OemToCharAMapsCodePage437To1252) {
  struct Case {
    std::uint8_t oem, ansi;
  };
  const Case cases[] = {
      {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x8E, 0xC4}, {0x9B, 0xA2}, {0x9C, 0xA3}, {0x9D, 0xA5},  // letters, currency
      {0x9F, 0x83}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF1, 0xB1}, {0xF6, 0xF7}, {0xF8, 0xB0}, {0xFA, 0xB7},  // exact matches
      {0xFD, 0xB2}, {0xFF, 0xA0}, {0xAB, 0xBD}, {0xAE, 0xAB},
      {0x9E, 'P'},  {0xA9, 0xAC}, {0xB3, 0xA6}, {0xBA, 0xA6}, {0xB0, 0xA6}, {0xDB, 0xA6}, {0xC4, '-'},   // best fit
      {0xCD, '-'},  {0xC1, '-'},  {0xDA, '+'},  {0xC5, '+'},  {0xCE, '+'},  {0xDC, '_'},  {0xDF, 0xAF},
      {0xE0, 'a'},  {0xE2, 'G'},  {0xE3, 'p'},  {0xE4, 'S'},  {0xE5, 's'},  {0xE7, 't'},  {0xE8, 'F'},
      {0xE9, 'T'},  {0xEA, 'O'},  {0xEB, 'd'},  {0xEC, '8'},  {0xED, 'f'},  {0xEE, 'e'},  {0xEF, 'n'},
      {0xF0, '='},  {0xF2, '='},  {0xF3, '='},  {0xF4, '('},  {0xF5, ')'},  {0xF7, 0x98}, {0xFB, 'v'},
      {0xFC, 'n'},  {0xF9, 0xB7}, {0xFE, 0xA6},
  };
  for (const Case& c : cases) {
    char text[2] = {static_cast<char>(c.oem), 0};
    lzh::os::OemToCharA(text);
    EXPECT_EQ(static_cast<std::uint8_t>(text[0]), c.ansi) << std::hex << "OEM 0x" << int{c.oem};
  }

  // In place, up to the NUL; bytes below 0x80 unchanged.
  char text[] = "\x01\\a/\x7F\x84\x94\x81.txt\0\x84";
  lzh::os::OemToCharA(text);
  EXPECT_EQ(std::memcmp(text, "\x01\\a/\x7F\xE4\xF6\xFC.txt\0\x84", sizeof text), 0);
}

// The pairs a host chooses through LZH_CODEPAGE: OEM to ANSI as Windows
// converts, and the ANSI name on to UTF-8 at the file system, with "%XX" for
// a byte that does not convert. Unknown settings give 437/1252.
TEST(PlatformCodePages, ChosenPairsConvertNamesThroughIconv) {
  struct Case {
    const char* setting;
    std::string oem;     // as stored in a header
    std::string ansi;    // after OemToCharA
    std::string onDisk;  // the file CreateForWriting makes, UTF-8
  };
  const Case cases[] = {
      {"437", "caf\x82", "caf\xE9", "café"},
      {"850", "\x82\x9B\xC4", "\xE9\xF8-", "éø-"},           // é ø and a box line, best fit as from 437
      {"850/1250", "\x82\xAC", "\xE9?", "é?"},                 // ¼ has no 1250 byte
      {"866", "\x8F\xE0\xA8", "\xCF\xF0\xE8", "При"},
      {"932", "\x83\x5C\x95\x5C", "\x83\x5C\x95\x5C", "ソ表"},  // no change, 0x5C inside characters
      {"932", "a\x81", "a\x81", "a%81"},                         // a lead byte without its trail byte
      {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9", "café"},
      {"UTF-8", "a\xFF\xC3", "a\xFF\xC3", "a%FF%C3"},
      {"12345", "\x82", "\xE9", "é"},
      {"932/1252", "\x82", "\xE9", "é"},                         // no such pair: 437/1252
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + (" " + c.onDisk));
    setenv("LZH_CODEPAGE", c.setting, 1);
    lzh::os::SelectCodePages();
    std::string text = c.oem;
    lzh::os::OemToCharA(text.data());
    EXPECT_EQ(text, c.ansi);
    const std::string name = dir.path().string() + "\\" + c.ansi;
    std::FILE* f = lzh::os::CreateForWriting(name.c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(dir.path() / c.onDisk));
    EXPECT_TRUE(lzh::os::DeleteFileA(name.c_str()));
  }
  unsetenv("LZH_CODEPAGE");
  lzh::os::SelectCodePages();
}

}  // namespace
#endif  // !_WIN32
