// The operating-system services of the POSIX build: the Windows calls the
// module relies on, given the same results on top of the C library and the
// POSIX file system.
//
// Names. 8-bit names come in the ANSI code page 1252 with backslash
// separators; the file system takes UTF-8 with slashes, so each 8-bit name
// is converted (every byte has a 1252 meaning, so the conversion cannot fail)
// and each backslash becomes a slash. Wide names are UTF-16 and become UTF-8;
// a name with an unpaired surrogate cannot be opened.
//
// Local time. The process's time-zone rules (the TZ database through
// localtime_r) give the offset in effect at the instant converted, daylight
// saving time included.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform.h"

namespace lzh::os {

namespace {

// --- Names -----------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code page 1252, bytes 0x80 to 0x9F (every other byte is the code point of
// the same value). The five bytes 1252 leaves undefined map to the C1 control
// of the same value, as Windows' MultiByteToWideChar does.
constexpr std::array<std::uint16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// An 8-bit (1252, backslash) name as the file system's UTF-8 path.
std::string FileSystemName(const char* name) {
  std::string out;
  for (const char* p = name; *p != 0; ++p) {
    const auto byte = static_cast<std::uint8_t>(*p);
    if (byte == '\\') {
      out.push_back('/');
    } else if (byte >= 0x80 && byte <= 0x9F) {
      AppendUtf8(out, Cp1252High[byte - 0x80]);
    } else {
      AppendUtf8(out, byte);
    }
  }
  return out;
}

// UTF-16 to UTF-8; false on an unpaired surrogate.
bool Utf16ToUtf8(const WideChar* name, std::string& out) {
  for (const WideChar* p = name; *p != 0; ++p) {
    std::uint32_t cp = *p;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const std::uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

// --- Times -----------------------------------------------------------------

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t UnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Seconds east of UTC in effect at the UNIX time t; false when the C library
// cannot break t down (far outside its years).
bool OffsetAt(std::int64_t t, std::int64_t& offset) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm local{};
  if (localtime_r(&tt, &local) == nullptr) return false;
  offset = local.tm_gmtoff;
  return true;
}

// Largest FILETIME second count that still fits when converted back to ticks.
constexpr std::int64_t MaxFileTimeSeconds = static_cast<std::int64_t>(UINT64_MAX / TicksPerSecond);

// Shifts a FILETIME by whole seconds; false when the result leaves its range.
bool ShiftFileTime(FileTime value, std::int64_t seconds, FileTime& out) {
  const auto whole = static_cast<std::int64_t>(value / TicksPerSecond);
  const auto ticks = value % TicksPerSecond;
  const std::int64_t shifted = whole + seconds;
  if (shifted < 0 || shifted > MaxFileTimeSeconds) return false;
  const std::uint64_t result = static_cast<std::uint64_t>(shifted) * TicksPerSecond;
  if (result > UINT64_MAX - ticks) return false;
  out = result + ticks;
  return true;
}

// Code page 437 to code page 1252, bytes 0x80 to 0xFF, as OemToCharA gives
// them on a Windows whose OEM code page is 437 and ANSI code page is 1252 (an
// English Windows). Each byte goes through its Unicode character: a character
// 1252 has is that 1252 byte; the others take Windows' best-fit replacement
// for 1252, the mapping WideCharToMultiByte uses by default. These values were
// checked byte by byte against OemToCharA of a Windows API implementation
// that carries Windows' best-fit data. In short: accented letters, currency
// signs, fractions and ß/µ/±/÷/°/· keep their character; box drawing becomes
// '+' (corners, crosses), '-' (horizontals and the horizontal tees) or the
// broken bar 0xA6 (verticals, vertical tees, shades, full and side blocks);
// the half blocks become '_' and the macron 0xAF; Greek and mathematical
// signs become a similar Latin letter or sign (α→a, Γ→G, π→p, Σ→S, σ→s, τ→t,
// Φ→F, Θ→T, Ω→O, δ→d, ∞→8, φ→f, ε→e, ∩→n, ≡≥≤→'=', ⌠⌡→'(' ')', ≈→'˜' 0x98,
// √→v, ⁿ→n, ₧→P, ⌐→¬, ∙→·, ■→¦).
constexpr std::array<std::uint8_t, 128> Oem437ToAnsi1252 = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7,  // 80-87 Ç ü é â ä à å ç
    0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 88-8F ê ë è ï î ì Ä Å
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9,  // 90-97 É æ Æ ô ö ò û ù
    0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83,  // 98-9F ÿ Ö Ü ¢ £ ¥ ₧→P ƒ
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA,  // A0-A7 á í ó ú ñ Ñ ª º
    0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A8-AF ¿ ⌐→¬ ¬ ½ ¼ ¡ « »
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0x2B,  // B0-B7 ░ ▒ ▓ │ ┤ ╡ ╢ ╖
    0x2B, 0xA6, 0xA6, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,  // B8-BF ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xA6, 0xA6,  // C0-C7 └ ┴ ┬ ├ ─ ┼ ╞ ╟
    0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0x2D,  // C8-CF ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
    0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,  // D0-D7 ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫
    0x2B, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xA6, 0xAF,  // D8-DF ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74,  // E0-E7 α ß Γ π Σ σ µ τ
    0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E,  // E8-EF Φ Θ Ω δ ∞ φ ε ∩
    0x3D, 0xB1, 0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x98,  // F0-F7 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈
    0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0xA6, 0xA0,  // F8-FF ° ∙ · √ ⁿ ² ■ nbsp
};

}  // namespace

// --- Streams -----------------------------------------------------------------

std::FILE* OpenForReading(const WideChar* name) {
  std::string path;
  if (name == nullptr || !Utf16ToUtf8(name, path)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

std::FILE* CreateForWriting(const char* name) {
  return std::fopen(FileSystemName(name).c_str(), "wb");
}

bool SeekFile(std::FILE* stream, std::int64_t offset, int origin) {
  return fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t TellFile(std::FILE* stream) {
  const off_t pos = ftello(stream);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

bool IsCharacterDevice(std::FILE* stream) {
  struct stat info {};
  const int fd = fileno(stream);
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
}

// --- Times -----------------------------------------------------------------

bool DosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& fileTime) {
  const std::int64_t year = 1980 + (dosDate >> 9);
  const unsigned month = (dosDate >> 5) & 0x0F;
  const unsigned day = dosDate & 0x1F;
  const unsigned hour = dosTime >> 11;
  const unsigned minute = (dosTime >> 5) & 0x3F;
  const unsigned second = (dosTime & 0x1F) * 2u;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  const std::int64_t seconds = (DaysFromCivil(year, month, day) * 86400) + hour * 3600 + minute * 60 + second;
  fileTime = static_cast<FileTime>(seconds + UnixEpochSeconds) * TicksPerSecond;
  return true;
}

bool FileTimeToDosDateTime(FileTime fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime) {
  const auto seconds = static_cast<std::int64_t>(fileTime / TicksPerSecond) - UnixEpochSeconds;
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t inDay = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  if (date.year < 1980 || date.year > 2107) return false;
  dosDate = static_cast<std::uint16_t>(((date.year - 1980) << 9) | (date.month << 5) | date.day);
  dosTime = static_cast<std::uint16_t>(((inDay / 3600) << 11) | (((inDay / 60) % 60) << 5) | ((inDay % 60) / 2));
  return true;
}

bool FileTimeToLocalFileTime(FileTime utc, FileTime& local) {
  tzset();
  const auto unixTime = static_cast<std::int64_t>(utc / TicksPerSecond) - UnixEpochSeconds;
  std::int64_t offset = 0;
  return OffsetAt(unixTime, offset) && ShiftFileTime(utc, offset, local);
}

// Local wall-clock time to UTC: the offset is the one in effect at the UTC
// instant found by first subtracting the offset in effect at the wall-clock
// reading itself (taken as UTC). Away from a change of offset both agree.
// A local time that occurs twice (the hour repeated when daylight saving ends)
// is taken as standard time, the later of the two instants, as Windows' local
// to UTC conversion treats it; a local time in the hour skipped when daylight
// saving starts is converted with the offset before the change.
bool LocalFileTimeToFileTime(FileTime local, FileTime& utc) {
  tzset();
  const auto wallClock = static_cast<std::int64_t>(local / TicksPerSecond) - UnixEpochSeconds;
  std::int64_t first = 0;
  std::int64_t offset = 0;
  if (!OffsetAt(wallClock, first) || !OffsetAt(wallClock - first, offset)) return false;
  return ShiftFileTime(local, -offset, utc);
}

bool SetLastWriteTime(std::FILE* stream, FileTime lastWrite) {
  if (std::fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  if (fd < 0) return false;
  std::array<timespec, 2> times{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<std::time_t>(static_cast<std::int64_t>(lastWrite / TicksPerSecond) - UnixEpochSeconds);
  times[1].tv_nsec = static_cast<long>((lastWrite % TicksPerSecond) * 100);
  return futimens(fd, times.data()) == 0;
}

// --- Files and folders -------------------------------------------------------

// Only the read-only bit (0x01) has a POSIX counterpart: set, it takes away
// every write permission; clear, it gives the owner write permission back.
// Hidden, system and archive bits have none and are ignored.
bool SetFileAttributesA(const char* path, std::uint32_t attributes) {
  const std::string name = FileSystemName(path);
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  if ((attributes & 0x01) != 0) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  return chmod(name.c_str(), mode) == 0;
}

bool CreateDirectoryA(const char* path) { return mkdir(FileSystemName(path).c_str(), 0777) == 0; }

bool DeleteFileA(const char* path) { return unlink(FileSystemName(path).c_str()) == 0; }

void OemToCharA(char* text) {
  for (char* p = text; *p != 0; ++p) {
    const auto byte = static_cast<std::uint8_t>(*p);
    if (byte >= 0x80) *p = static_cast<char>(Oem437ToAnsi1252[byte - 0x80]);
  }
}

}  // namespace lzh::os
