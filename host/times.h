// Time conversions of lzhost: FILETIME numbers, UNIX time and MS-DOS times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lzhost {

// FILETIME (100 ns since 1601-01-01 UTC) -> UNIX seconds, rounded down.
std::int64_t FileTimeToUnix(std::uint64_t fileTime);

// "2024-05-06 09:08:10" in the local time zone; empty when out of range.
std::string LocalTimeText(std::int64_t unixTime);
// "2024-05-06T07:08:10Z"; empty when out of range.
std::string UtcIsoText(std::int64_t unixTime);

// UNIX time -> MS-DOS date (high 16 bits) and time (low 16 bits) in UTC.
// Times before 1980 give 1980-01-01 00:00:00, times after 2107 give
// 2107-12-31 23:59:58; odd seconds are rounded down.
std::uint32_t UnixToDosUtc(std::uint32_t unixTime);

}  // namespace lzhost
