#include "times.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace lzhost {

namespace {

constexpr std::int64_t FileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
constexpr std::int64_t TicksPerSecond = 10000000;

bool Breakdown(std::int64_t unixTime, bool local, std::tm& tm) {
  // Years 1601 to 9999 keep the text at a fixed width.
  if (unixTime < -11644473600 || unixTime > 253402300799) return false;
  const auto t = static_cast<std::time_t>(unixTime);
#if defined(_WIN32)
  return (local ? localtime_s(&tm, &t) : gmtime_s(&tm, &t)) == 0;
#else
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
  const std::int64_t ticks = static_cast<std::int64_t>(fileTime > Largest ? Largest : fileTime);
  const std::int64_t sinceEpoch = ticks - FileTimeUnixEpoch;
  // Floor division, also for times before 1970.
  std::int64_t seconds = sinceEpoch / TicksPerSecond;
  if (sinceEpoch % TicksPerSecond < 0) --seconds;
  return seconds;
}

std::string LocalTimeText(std::int64_t unixTime) { return Text(unixTime, true, " ", ""); }
std::string UtcIsoText(std::int64_t unixTime) { return Text(unixTime, false, "T", "Z"); }

std::uint32_t UnixToDosUtc(std::uint32_t unixTime) {
  constexpr std::uint32_t Earliest = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  constexpr std::uint32_t Latest = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  std::tm tm{};
  if (!Breakdown(static_cast<std::int64_t>(unixTime), false, tm)) return Earliest;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return Earliest;
  if (year > 2107) return Latest;
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

}  // namespace lzhost
