/*
 * Converts FILETIME values to UNIX seconds, and UNIX seconds to text or packed MS-DOS times. The
 * text and MS-DOS functions share Breakdown, which splits a time into calendar fields and refuses
 * years outside its range. A refusal turns into empty text or the earliest MS-DOS time.
 */
#include "times.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace lzhost {

namespace {

constexpr std::int64_t FileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
constexpr std::int64_t TicksPerSecond = 10000000;

bool Breakdown(std::int64_t unixTime, bool local, std::tm& tm) {
  // Years 1601 to 9999 keep the text at a fixed width.
  if (unixTime < -11644473600 || unixTime > 253402300799) return false;
#if defined(_WIN32)
  // The Windows time zone, with the daylight-saving rules of that date (the
  // C runtime's localtime would read TZ in a syntax of its own).
  const std::uint64_t fileTime =
      static_cast<std::uint64_t>(unixTime * TicksPerSecond + FileTimeUnixEpoch);
  // FILETIME holds the 64-bit count as two halves, low half first.
  FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME utc{}, shown{};
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  if (local && !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &shown)) return false;
  const SYSTEMTIME& st = local ? shown : utc;
  // std::tm counts years from 1900 and months from 0; the callers add both back.
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  return true;
#else
  const auto t = static_cast<std::time_t>(unixTime);
  return (local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) != nullptr;
#endif
}

std::string Text(std::int64_t unixTime, bool local, const char* separator, const char* suffix) {
  std::tm tm{};
  if (!Breakdown(unixTime, local, tm)) return {};
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     separator, tm.tm_hour, tm.tm_min, tm.tm_sec, suffix);
}

}  // namespace

std::int64_t FileTimeToUnix(std::uint64_t fileTime) {
  constexpr std::uint64_t Largest = static_cast<std::uint64_t>(INT64_MAX);
  // Clamped so that the signed arithmetic cannot overflow. A clamped value lies far beyond the
  // year 9999, so its text is empty.
  const std::int64_t ticks = static_cast<std::int64_t>(fileTime > Largest ? Largest : fileTime);
  const std::int64_t sinceEpoch = ticks - FileTimeUnixEpoch;
  // Floor division, also for times before 1970.
  std::int64_t seconds = sinceEpoch / TicksPerSecond;
  // Division truncates toward zero: one tick before 1970 gives 0 with remainder -1, and this step
  // makes it -1. A file time of 0 divides evenly into -11644473600, the lowest time Breakdown
  // accepts.
  if (sinceEpoch % TicksPerSecond < 0) --seconds;
  return seconds;
}

std::string LocalTimeText(std::int64_t unixTime) { return Text(unixTime, true, " ", ""); }
std::string UtcIsoText(std::int64_t unixTime) { return Text(unixTime, false, "T", "Z"); }

std::uint32_t UnixToDosUtc(std::uint32_t unixTime) {
  constexpr std::uint32_t Earliest = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  // Year 127 stands for 2107, and seconds are stored halved, so 29 means 58.
  constexpr std::uint32_t Latest = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  std::tm tm{};
  if (!Breakdown(static_cast<std::int64_t>(unixTime), false, tm)) return Earliest;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return Earliest;
  if (year > 2107) return Latest;
  // From the top: 7 bits of year, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of halved
  // seconds. 2024 is stored as 44, and 11 seconds as 5.
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

}  // namespace lzhost
