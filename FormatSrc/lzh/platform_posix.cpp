// The operating-system services of the POSIX build: the Windows calls the
// module relies on, given the same results on top of the C library and the
// POSIX file system.
//
// Names. 8-bit names come in the ANSI code page of the emulated pair (1252
// unless the host chose another, see SelectCodePages) with backslash
// separators; the file system takes UTF-8 with slashes, so each 8-bit name is
// converted and each backslash outside a double-byte character becomes a
// slash. A byte that does not convert (possible in double-byte code pages and
// UTF-8) is written as "%XX", its value in hexadecimal, so that every name
// still gives a file. Wide names are UTF-16 and become UTF-8; a name with an
// unpaired surrogate cannot be opened. Conversions other than the measured
// 437/1252 pair go through the C library's iconv.
//
// Local time. The process's time-zone rules (the TZ database through
// localtime_r) give the offset in effect at the instant converted, daylight
// saving time included.
#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

constexpr unsigned Utf8Page = 65001;

// The emulated pair. `oemToAnsi` gives each OEM byte from 0x80 on its ANSI
// byte when the two pages differ (not for 437/1252, which has its measured
// table).
struct CodePagePair {
  unsigned oem = 437;
  unsigned ansi = 1252;
  std::array<std::uint8_t, 128> oemToAnsi{};
};

CodePagePair Pages;

void AppendEscape(std::string& out, std::uint8_t byte) {
  constexpr char Hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(Hex[byte >> 4]);
  out.push_back(Hex[byte & 0x0F]);
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t minimum = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string IconvName(unsigned page) { return page == Utf8Page ? "UTF-8" : "CP" + std::to_string(page); }

// ANSI text (no separators left) to UTF-8 through iconv, one "%XX" for each
// byte that does not convert. A descriptor per name: opening one costs little
// next to the file operation the name is for, and the module holds none.
void AppendConverted(std::string& out, std::string_view text) {
  const iconv_t toUtf8 = iconv_open("UTF-8", IconvName(Pages.ansi).c_str());
  if (toUtf8 == reinterpret_cast<iconv_t>(-1)) {
    for (char c : text) AppendEscape(out, static_cast<std::uint8_t>(c));
    return;
  }
  std::array<char, 256> chunk{};
  char* in = const_cast<char*>(text.data());  // iconv's signature; the input is not written
  std::size_t inLeft = text.size();
  while (inLeft != 0) {
    char* outPtr = chunk.data();
    std::size_t outLeft = chunk.size();
    const std::size_t result = iconv(toUtf8, &in, &inLeft, &outPtr, &outLeft);
    out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      AppendEscape(out, static_cast<std::uint8_t>(*in));
      ++in;
      --inLeft;
      iconv(toUtf8, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(toUtf8);
}

// An 8-bit (ANSI, backslash) name as the file system's UTF-8 path.
std::string FileSystemName(const char* name) {
  std::string out;
  if (Pages.ansi == 1252) {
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
  // Each component on its own, split where NextChar finds a backslash.
  const char* start = name;
  for (const char* p = name;; p = NextChar(p)) {
    if (*p != 0 && *p != '\\') continue;
    const std::string_view part(start, static_cast<std::size_t>(p - start));
    if (Pages.ansi == Utf8Page) {
      for (std::size_t i = 0; i < part.size();) {
        const std::size_t n = Utf8SequenceLength(part.substr(i));
        if (n == 0) {
          AppendEscape(out, static_cast<std::uint8_t>(part[i]));
          ++i;
        } else {
          out.append(part.substr(i, n));
          i += n;
        }
      }
    } else {
      AppendConverted(out, part);
    }
    if (*p == 0) break;
    out.push_back('/');
    start = p + 1;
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

namespace {

// Sets only the last-write time of the open file or folder `fd`.
bool SetWriteTime(int fd, FileTime lastWrite) {
  std::array<timespec, 2> times{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<std::time_t>(static_cast<std::int64_t>(lastWrite / TicksPerSecond) - UnixEpochSeconds);
  times[1].tv_nsec = static_cast<long>((lastWrite % TicksPerSecond) * 100);
  return futimens(fd, times.data()) == 0;
}

}  // namespace

bool SetLastWriteTime(std::FILE* stream, FileTime lastWrite) {
  if (std::fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  return fd >= 0 && SetWriteTime(fd, lastWrite);
}

// --- Files and folders -------------------------------------------------------

// Only the read-only bit (0x01) has a POSIX counterpart: set, it takes away
// every write permission; clear, it gives the owner write permission back.
// Hidden, system and archive bits have none and are ignored. Folders are left
// as they are: Windows ignores the read-only bit on folders, and a folder
// without write permission could not take the files that follow it.
namespace {

mode_t WithAttributes(mode_t mode, std::uint32_t attributes) {
  mode &= 07777;
  if ((attributes & 0x01) != 0) return mode & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  return mode | S_IWUSR;
}

}  // namespace

bool SetFileAttributesA(const char* path, std::uint32_t attributes) {
  const std::string name = FileSystemName(path);
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  return chmod(name.c_str(), WithAttributes(info.st_mode, attributes)) == 0;
}

namespace {

// The process's umask, read without changing it where the kernel tells it
// (umask() itself can only be read by setting it, which a thread of the host
// creating a file at that moment would feel).
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    std::array<char, 256> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line.data(), "Umask: %o", &value) == 1) {
        std::fclose(status);
        return static_cast<mode_t>(value & 0777);
      }
    }
    std::fclose(status);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// A Unix mode's permission bits as set: less the umask, never setuid, setgid or sticky.
mode_t UnixPermissions(std::uint32_t mode) {
  return static_cast<mode_t>(mode & 0777) & static_cast<mode_t>(~CurrentUmask());
}

}  // namespace

// --- The walk below the destination -----------------------------------------

namespace {

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// A destination path cut into the host's folder, the entry's folders below
// it (no separator at either end) and the last component, as offsets.
struct PathParts {
  std::size_t foldersEnd = 0;  // end of the entry's folders (== ownStart when there are none)
  std::size_t lastStart = 0;   // start of the last component
};

PathParts SplitPath(const char* path, std::size_t ownStart) {
  PathParts parts{ownStart, ownStart};
  for (const char* c = path + ownStart; *c != 0; c = NextChar(c)) {
    if (!IsPathSeparator(*c)) continue;
    parts.foldersEnd = static_cast<std::size_t>(c - path);
    parts.lastStart = parts.foldersEnd + 1;
  }
  return parts;
}

// Descriptors good for nothing but walking on (no read permission needed).
#if defined(O_PATH)
constexpr int WalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int WalkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

void CloseDescriptor(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// What the walk remembers: the host's folder of the last path, and the
// entry's folders of the last path below it with descriptors of some of
// them (every MarkSpacing-th, and the last), so that a path in the same
// folder reuses its descriptor, one below it walks on from there, and one
// higher up or beside it walks from the nearest folder they have in common
// that has one: the entries of a deep tree do not walk all of it again each,
// and a path of 2047 bytes holds at most 33 descriptors.
constexpr std::size_t MarkSpacing = 32;

struct Mark {
  std::size_t length;  // bytes of `folders` up to the folder
  std::size_t depth;   // its components
  int fd;
};

struct WalkMemory {
  std::string base;  // the host's part, as given
  int baseFd = -1;
  std::string folders;      // the entry's folders below it (8-bit, as given)
  std::vector<Mark> marks;  // by length; the last one is all of `folders`, when there are any
};

WalkMemory Walk;

int BaseFolder(std::string_view base) {
  if (Walk.baseFd >= 0 && Walk.base == base) return Walk.baseFd;
  EndWalk();
  const std::string given(base);
  Walk.baseFd = open(base.empty() ? "." : FileSystemName(given.c_str()).c_str(), WalkFlags);
  if (Walk.baseFd >= 0) Walk.base = given;
  return Walk.baseFd;
}

// Bytes of the folders `a` and `b` have in common, whole components: both end
// there or have a separator there. (Equal bytes are the same characters in
// both, so a separator found after them is one in both.)
std::size_t CommonFolders(std::string_view a, std::string_view b) {
  std::size_t common = 0;
  for (std::size_t i = 0;; ++i) {
    const bool endA = i == a.size() || IsPathSeparator(a[i]);
    const bool endB = i == b.size() || IsPathSeparator(b[i]);
    if (endA && endB) common = i;
    if (i == a.size() || i == b.size() || a[i] != b[i]) return common;
  }
}

// The descriptor (the walk's own: not to be closed) of the entry's folder of
// `path`; -1 with errno on failure, and `missingAt` where a folder is missing.
// With `made` (MakeFolders), a missing folder is made (mkdirat in the folder
// walked so far) and then walked into like any other; `*made` counts the
// folders from the first one made down.
int EntryFolder(const char* path, std::size_t ownStart, const PathParts& parts, std::size_t& missingAt,
                std::size_t* made = nullptr) {
  missingAt = std::strlen(path);
  if (made != nullptr) *made = 0;
  const int baseFd = BaseFolder(std::string_view(path, ownStart));
  if (baseFd < 0) return -1;
  const std::string_view folders(path + ownStart, parts.foldersEnd - ownStart);
  if (folders.empty()) return baseFd;
  if (!Walk.marks.empty() && Walk.folders == folders) return Walk.marks.back().fd;
  // Down from the deepest folder remembered that this path goes through.
  const std::size_t common = Walk.marks.empty() ? 0 : CommonFolders(Walk.folders, folders);
  while (!Walk.marks.empty() && Walk.marks.back().length > common) {
    close(Walk.marks.back().fd);
    Walk.marks.pop_back();
  }
  int fd = baseFd;
  std::size_t at = 0;     // offset in `folders` of the next component
  std::size_t depth = 0;  // components walked
  if (!Walk.marks.empty()) {
    fd = Walk.marks.back().fd;
    at = Walk.marks.back().length + 1;
    depth = Walk.marks.back().depth;
  }
  Walk.folders.assign(folders);
  std::string component;
  while (at <= folders.size()) {
    const char* c = folders.data() + at;
    const char* const limit = folders.data() + folders.size();
    while (c < limit && !IsPathSeparator(*c)) c = NextChar(c);
    const auto end = static_cast<std::size_t>(c - folders.data());
    component.assign(folders.substr(at, end - at));
    const std::string name = FileSystemName(component.c_str());
    int next = openat(fd, name.c_str(), WalkFlags | O_NOFOLLOW);
    int error = errno;
    if (next < 0 && error == ENOENT && made != nullptr) {
      // EEXIST: made meanwhile by someone else, and walked into as it is.
      const bool madeHere = mkdirat(fd, name.c_str(), 0777) == 0;
      if (madeHere || errno == EEXIST) {
        if (madeHere || *made != 0) ++*made;
        next = openat(fd, name.c_str(), WalkFlags | O_NOFOLLOW);
      }
      error = errno;
    }
    // A link met where a folder should be is said to be one (O_PATH gives ENOTDIR).
    struct stat info {};
    if (next < 0 && error == ENOTDIR && fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      error = ELOOP;
    const bool marked = fd == baseFd || (!Walk.marks.empty() && Walk.marks.back().fd == fd);
    if (!marked) close(fd);
    if (next < 0) {
      if (error == ENOENT) missingAt = ownStart + at;
      // What is remembered ends at the deepest mark.
      Walk.folders.resize(Walk.marks.empty() ? 0 : Walk.marks.back().length);
      errno = error;
      return -1;
    }
    fd = next;
    ++depth;
    if (end == folders.size() || depth % MarkSpacing == 0) {
      // The last folder of an earlier path, walked on from, is now one on
      // the way: only the spaced marks stay, or a tree walked one level
      // deeper at a time would hold a descriptor per level.
      if (!Walk.marks.empty() && Walk.marks.back().depth % MarkSpacing != 0) {
        close(Walk.marks.back().fd);
        Walk.marks.pop_back();
      }
      Walk.marks.push_back({end, depth, fd});
    }
    at = end + 1;
  }
  return fd;
}

}  // namespace

void EndWalk() {
  for (const Mark& m : Walk.marks) close(m.fd);
  Walk.marks.clear();
  CloseDescriptor(Walk.baseFd);
  Walk.folders.clear();
  Walk.base.clear();
}

namespace {

Opened Failure() { return errno == ENOENT ? Opened::MissingFolder : Opened::Failed; }

// The last component of `path`, as the file system names it.
std::string LastName(const char* path, const PathParts& parts) { return FileSystemName(path + parts.lastStart); }

}  // namespace

Opened OpenOutput(const char* path, std::size_t ownStart, Output& out, std::size_t& missingAt) {
  out = Output{};
  const PathParts parts = SplitPath(path, ownStart);
  const int folder = EntryFolder(path, ownStart, parts, missingAt);
  if (folder < 0) return Failure();
  if (path[parts.lastStart] == 0) {
    errno = EISDIR;
    return Opened::Failed;
  }
  // Only a file or a link (which is replaced, never followed) gives way.
  struct stat info {};
  if (fstatat(folder, LastName(path, parts).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode) &&
      !S_ISLNK(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
    return Opened::Failed;
  }
  // A name of our own that no other file has: tried again while one has it.
  static std::uint32_t counter = 0;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const auto tag = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
    std::snprintf(out.temporaryName.data(), out.temporaryName.size(), "%s%0*x%s", output_file::TemporaryPrefix,
                  static_cast<int>(output_file::TemporaryDigits), tag, output_file::TemporarySuffix);
    fd = openat(folder, out.temporaryName.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Opened::Failed;
  }
  if (fd < 0) return Opened::Failed;
  out.folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  out.stream = out.folder >= 0 ? fdopen(fd, "wb") : nullptr;
  if (out.stream == nullptr) {
    const int error = errno;
    close(fd);
    unlinkat(folder, out.temporaryName.data(), 0);
    if (out.folder >= 0) close(static_cast<int>(out.folder));
    out.folder = -1;
    errno = error;
    return Opened::Failed;
  }
  return Opened::Ok;
}

bool CommitOutput(Output& out, const char* path) {
  const PathParts parts = SplitPath(path, 0);
  const auto folder = static_cast<int>(out.folder);
  if (renameat(folder, out.temporaryName.data(), folder, LastName(path, parts).c_str()) != 0) {
    const int error = errno;
    DiscardOutput(out);
    errno = error;
    return false;
  }
  close(folder);
  out.folder = -1;
  return true;
}

void DiscardOutput(Output& out) {
  CloseOutput(out);
  if (out.folder < 0) return;
  const auto folder = static_cast<int>(out.folder);
  unlinkat(folder, out.temporaryName.data(), 0);
  close(folder);
  out.folder = -1;
}

bool SetOutputAttributes(Output& out, std::uint32_t attributes, bool hasUnixMode, std::uint32_t unixMode) {
  const int fd = out.stream != nullptr ? fileno(out.stream) : -1;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  mode_t mode = WithAttributes(info.st_mode, attributes);
  if (hasUnixMode) mode = UnixPermissions(unixMode);
  return fchmod(fd, mode) == 0;
}

Opened MakeFolders(const char* path, std::size_t ownStart, std::size_t& made) {
  std::size_t missingAt = 0;
  return EntryFolder(path, ownStart, SplitPath(path, ownStart), missingAt, &made) < 0 ? Failure() : Opened::Ok;
}

Opened MakeFolder(const char* path, std::size_t ownStart, bool& made, std::size_t& missingAt) {
  made = false;
  const PathParts parts = SplitPath(path, ownStart);
  const int folder = EntryFolder(path, ownStart, parts, missingAt);
  if (folder < 0) return Failure();
  const std::string name = LastName(path, parts);
  if (mkdirat(folder, name.c_str(), 0777) == 0) {
    made = true;
    return Opened::Ok;
  }
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
    return Opened::Ok;
  errno = error;
  return Opened::Failed;
}

bool FinishFolder(const char* path, std::size_t ownStart, std::uint32_t, bool hasUnixMode, std::uint32_t unixMode,
                  bool hasTime, FileTime lastWrite) {
  const PathParts parts = SplitPath(path, ownStart);
  std::size_t missingAt = 0;
  const int folder = EntryFolder(path, ownStart, parts, missingAt);
  if (folder < 0) return false;
  const int fd = openat(folder, LastName(path, parts).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = !hasTime || SetWriteTime(fd, lastWrite);
  if (hasUnixMode) ok = fchmod(fd, UnixPermissions(unixMode)) == 0 && ok;
  close(fd);
  return ok;
}

bool CreateDirectoryA(const char* path) { return mkdir(FileSystemName(path).c_str(), 0777) == 0; }

bool DeleteFileA(const char* path) { return unlink(FileSystemName(path).c_str()) == 0; }

unsigned OemCodePage() { return Pages.oem; }
unsigned AnsiCodePage() { return Pages.ansi; }

bool ToUtf16(unsigned codePage, const char* text, std::size_t length, char16_t* out, std::size_t room,
             std::size_t& count) {
  if (codePage == 1252) {
    // Windows' own table: glibc's CP1252 leaves five bytes undefined.
    if (length > room) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<std::uint8_t>(text[i]);
      out[i] = static_cast<char16_t>(byte >= 0x80 && byte <= 0x9F ? Cp1252High[byte - 0x80] : byte);
    }
    count = length;
    return true;
  }
  const iconv_t toUtf16 = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  if (toUtf16 == reinterpret_cast<iconv_t>(-1)) return false;
  std::string wide(2 * room, '\0');
  char* in = const_cast<char*>(text);  // iconv's signature; the input is not written
  std::size_t inLeft = length;
  char* outPtr = wide.data();
  std::size_t outLeft = wide.size();
  const bool ok = iconv(toUtf16, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                  iconv(toUtf16, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(toUtf16);
  if (!ok) return false;
  count = (wide.size() - outLeft) / 2;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<char16_t>(static_cast<std::uint8_t>(wide[2 * i]) | static_cast<std::uint8_t>(wide[2 * i + 1]) << 8);
  return true;
}

bool Utf16ToAnsi(const char16_t* text, std::size_t count, char* out, std::size_t room) {
  const auto bad = reinterpret_cast<iconv_t>(-1);
  const bool viaIconv = Pages.ansi != Utf8Page && Pages.ansi != 1252;
  const iconv_t fromUtf8 = viaIconv ? iconv_open(IconvName(Pages.ansi).c_str(), "UTF-8") : bad;
  std::string result;
  for (std::size_t i = 0; i < count && text[i] != 0; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      result.push_back('?');
      continue;
    }
    if (Pages.ansi == Utf8Page || cp < 0x80) {
      AppendUtf8(result, cp);
    } else if (Pages.ansi == 1252) {
      const auto* high = std::find(Cp1252High.begin(), Cp1252High.end(), cp);
      if (high != Cp1252High.end()) {
        result.push_back(static_cast<char>(0x80 + (high - Cp1252High.begin())));
      } else {
        result.push_back(cp >= 0xA0 && cp <= 0xFF ? static_cast<char>(cp) : '?');
      }
    } else {
      std::string utf8;
      AppendUtf8(utf8, cp);
      std::string converted;
      if (fromUtf8 != bad) {
        iconv(fromUtf8, nullptr, nullptr, nullptr, nullptr);
        std::array<char, 8> buffer{};
        char* in = utf8.data();
        std::size_t inLeft = utf8.size();
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        if (iconv(fromUtf8, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
          converted.assign(buffer.data(), buffer.size() - outLeft);
      }
      result += converted.empty() ? std::string("?") : converted;
    }
  }
  if (fromUtf8 != bad) iconv_close(fromUtf8);
  if (result.size() + 1 > room) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

void OemToCharA(char* text) {
  if (Pages.oem == Pages.ansi) return;  // 932/932, UTF-8 and the like: nothing changes
  const bool english = Pages.oem == 437 && Pages.ansi == 1252;
  for (char* p = text; *p != 0; ++p) {
    const auto byte = static_cast<std::uint8_t>(*p);
    if (byte >= 0x80) *p = static_cast<char>(english ? Oem437ToAnsi1252[byte - 0x80] : Pages.oemToAnsi[byte - 0x80]);
  }
}

namespace {

// The pair Windows gives a system whose OEM code page is `oem`; 0 for none.
unsigned AnsiPartnerOf(unsigned oem) {
  struct Pair {
    unsigned oem, ansi;
  };
  constexpr std::array<Pair, 16> Pairs = {{{437, 1252},
                                           {850, 1252},
                                           {852, 1250},
                                           {866, 1251},
                                           {737, 1253},
                                           {857, 1254},
                                           {862, 1255},
                                           {864, 1256},
                                           {775, 1257},
                                           {874, 874},
                                           {932, 932},
                                           {936, 936},
                                           {949, 949},
                                           {950, 950},
                                           {1258, 1258},
                                           {Utf8Page, Utf8Page}}};
  for (const Pair& pair : Pairs)
    if (pair.oem == oem) return pair.ansi;
  return 0;
}

// One byte through an iconv conversion into `out`; false when it does not convert.
bool ConvertByte(iconv_t cd, std::uint8_t byte, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::array<char, 8> buffer{};
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  std::size_t inLeft = 1;
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return false;
  out.assign(buffer.data(), buffer.size() - outLeft);
  return !out.empty();
}

// OEM byte -> ANSI byte for a pair of single-byte pages other than 437/1252.
// A character the ANSI page lacks takes the replacement Windows gives the
// same character coming from 437 (box drawing and the like, measured for
// 1252), and '?' otherwise, as WideCharToMultiByte's default character.
bool BuildOemToAnsi(unsigned oem, unsigned ansi, std::array<std::uint8_t, 128>& table) {
  const auto bad = reinterpret_cast<iconv_t>(-1);
  const iconv_t direct = iconv_open(IconvName(ansi).c_str(), IconvName(oem).c_str());
  const iconv_t oemToUtf8 = iconv_open("UTF-8", IconvName(oem).c_str());
  const iconv_t cp437ToUtf8 = iconv_open("UTF-8", "CP437");
  const bool ok = direct != bad && oemToUtf8 != bad && cp437ToUtf8 != bad;
  for (unsigned byte = 0x80; ok && byte <= 0xFF; ++byte) {
    std::string out;
    std::uint8_t value = '?';
    if (ConvertByte(direct, static_cast<std::uint8_t>(byte), out) && out.size() == 1) {
      value = static_cast<std::uint8_t>(out[0]);
    } else if (ansi == 1252 && ConvertByte(oemToUtf8, static_cast<std::uint8_t>(byte), out)) {
      for (unsigned b437 = 0x80; b437 <= 0xFF; ++b437) {
        std::string other;
        if (ConvertByte(cp437ToUtf8, static_cast<std::uint8_t>(b437), other) && other == out) {
          value = Oem437ToAnsi1252[b437 - 0x80];
          break;
        }
      }
    }
    table[byte - 0x80] = value;
  }
  for (iconv_t cd : {direct, oemToUtf8, cp437ToUtf8})
    if (cd != bad) iconv_close(cd);
  return ok;
}

// Parses "OEM/ANSI", one OEM code page or "utf-8"; false when it names no pair.
bool ParsePair(const char* text, unsigned& oem, unsigned& ansi) {
  if (strcasecmp(text, "utf-8") == 0 || strcasecmp(text, "utf8") == 0) {
    oem = ansi = Utf8Page;
    return true;
  }
  char* end = nullptr;
  oem = static_cast<unsigned>(std::strtoul(text, &end, 10));
  if (end == text) return false;
  if (*end == 0) {
    ansi = AnsiPartnerOf(oem);
    return ansi != 0;
  }
  if (*end != '/') return false;
  const char* second = end + 1;
  ansi = static_cast<unsigned>(std::strtoul(second, &end, 10));
  if (end == second || *end != 0) return false;
  // Double-byte pages, UTF-8, 874 and 1258 are their own pair; the other OEM
  // pages go with any of the single-byte ANSI pages 1250 to 1257.
  const unsigned partner = AnsiPartnerOf(oem);
  if (partner == 0) return false;
  return partner == oem ? ansi == oem : ansi >= 1250 && ansi <= 1257;
}

}  // namespace

void SelectCodePages() {
  unsigned oem = 437;
  unsigned ansi = 1252;
  const char* chosen = std::getenv("LZH_CODEPAGE");
  if (chosen != nullptr && !ParsePair(chosen, oem, ansi)) {
    oem = 437;
    ansi = 1252;
  }
  if (oem == Pages.oem && ansi == Pages.ansi) return;

  CodePagePair next;
  next.oem = oem;
  next.ansi = ansi;
  bool ok = true;
  if (ansi != 1252 && ansi != Utf8Page) {
    const iconv_t probe = iconv_open("UTF-8", IconvName(ansi).c_str());
    ok = probe != reinterpret_cast<iconv_t>(-1);
    if (ok) iconv_close(probe);
  }
  if (ok && oem != ansi && !(oem == 437 && ansi == 1252)) ok = BuildOemToAnsi(oem, ansi, next.oemToAnsi);
  Pages = ok ? next : CodePagePair{};
}

const char* NextChar(const char* text) {
  if (*text == 0) return text;
  const auto byte = static_cast<std::uint8_t>(*text);
  bool lead = false;
  if (Pages.ansi == 932) {
    lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  } else if (Pages.ansi == 936 || Pages.ansi == 949 || Pages.ansi == 950) {
    lead = byte >= 0x81 && byte <= 0xFE;
  }
  return lead && text[1] != 0 ? text + 2 : text + 1;
}

}  // namespace lzh::os
