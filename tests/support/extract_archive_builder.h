// Builds small LZH archives in memory for the extraction tests: level-0, 1
// and 2 headers with any method ID, name, time and attribute, followed by the
// bytes given as the entry's packed data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ArchiveEntry {
  std::string method = "-lh0-";  // five characters, stored as given
  std::string name;              // stored as given (level 2: a type-0x01 header)
  std::vector<std::uint8_t> data;  // packed data
  // Unpacked size; defaults to the size of `data`.
  std::optional<std::uint32_t> originalSize;
  // Packed size field; defaults to the size of `data` (level 1: plus the
  // extended headers, as stored).
  std::optional<std::uint32_t> packedSize;
  // Levels 0 and 1: MS-DOS date/time (local); level 2: UNIX time.
  std::uint32_t time = 0x5A2E6000;  // 2025-01-14 12:00:00
  std::uint8_t attribute = 0x20;    // levels 1 and 2 only (a type-0x40 header)
  int level = 1;
  bool hasCrc = true;                // level 0 only: false leaves the CRC out
  std::string directory;             // level 2: a type-0x02 header with these bytes (0xFF separators)
  // Unix st_mode: a type-0x50 header (levels 1, 2), or OS ID 'U' and the
  // Unix extension behind the CRC (level 0).
  std::optional<std::uint16_t> unixMode;
  std::optional<std::uint16_t> crc;  // defaults to the CRC-16 of `data`
};

// CRC-16/ARC of the bytes.
std::uint16_t Crc16Arc(const std::vector<std::uint8_t>& bytes);

// MS-DOS date/time from its parts.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

// The headers and data of `entries` in order, then the end mark (one zero
// byte) unless `endMark` is false.
std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries, bool endMark = true);

// Writes the bytes to a file (replacing it); false on failure.
bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
