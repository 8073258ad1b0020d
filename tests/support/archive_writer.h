// Writes LZH archive bytes for tests, fuzz seeds and benchmarks: little-endian
// fields, the CRC-16 of the format, MS-DOS times, extended-header chains, and
// whole level-0 to 3 headers with any method ID, name, time and
// attribute, followed by the bytes given as the entry's packed data. Bit
// streams: bit_writer.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// --- Bytes -------------------------------------------------------------------------

// Numbers stored least significant byte first, as LZH headers hold them.
inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The low `bytes` bytes of `value`, least significant first.
inline std::vector<std::uint8_t> LittleEndian(std::uint64_t value, int bytes) {
  std::vector<std::uint8_t> out;
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  return out;
}

// The characters of `s` as bytes.
inline std::vector<std::uint8_t> Text(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// `a` followed by `b`.
inline std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// CRC-16 of the format (polynomial 0xA001 reflected, initial value 0; also
// known as CRC-16/ARC), bit by bit: the tests' own, independent of the
// module's tables.
std::uint16_t Crc16Arc(const std::vector<std::uint8_t>& bytes);

// MS-DOS date/time from its parts.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

// --- Headers -----------------------------------------------------------------------

struct ExtendedHeader {
  std::uint8_t type;
  std::vector<std::uint8_t> data;
};

// A type-0x41 header: creation, last write and last access FILETIMEs, of
// which only the last write counts (the others are 1 and 2).
inline ExtendedHeader FileTimesHeader(std::uint64_t lastWrite) {
  return {0x41, Cat(Cat(LittleEndian(1, 8), LittleEndian(lastWrite, 8)), LittleEndian(2, 8))};
}

// Extended headers as stored: the first size field, then each header's type,
// data and the size of the next one (0 after the last). `sizes` overrides the
// stated sizes one by one (-1: the true size).
std::vector<std::uint8_t> Chain(const std::vector<ExtendedHeader>& headers, const std::vector<int>& sizes = {});

// The same with the 32-bit size fields of level 3 (each counting type, data
// and the next size field).
std::vector<std::uint8_t> Chain32(const std::vector<ExtendedHeader>& headers, const std::vector<std::int64_t>& sizes = {});

// A header's first bytes with the stored size S replaced: levels 0 and 1 one
// byte, the checksum made to match the S bytes it now covers; level 2 two
// bytes (no checksum).
std::vector<std::uint8_t> WithHeaderSize(std::vector<std::uint8_t> bytes, int level, std::uint32_t s);

struct ArchiveEntry {
  std::string method = "-lh0-";  // five characters, stored as given
  std::string name;              // stored as given (levels 2 and 3: a type-0x01 header)
  std::vector<std::uint8_t> data;  // packed data
  // Unpacked size; defaults to the size of `data`.
  std::optional<std::uint32_t> originalSize;
  // Packed size field; defaults to the size of `data` (level 1: plus the
  // extended headers, as stored).
  std::optional<std::uint32_t> packedSize;
  // Levels 0 and 1: MS-DOS date/time (local); levels 2 and 3: UNIX time.
  std::uint32_t time = 0x5A2E6000;  // 2025-01-14 12:00:00
  // Level 0: the attribute byte. Levels 1 to 3: a type-0x40 header, none
  // when empty.
  std::optional<std::uint8_t> attribute = 0x20;
  int level = 1;
  bool hasCrc = true;                // level 0 only: false leaves the CRC (and OS ID) out
  std::optional<std::uint16_t> crc;  // defaults to the CRC-16 of `data`
  // OS ID; level 0: written after the CRC only when given.
  std::optional<std::uint8_t> osId;
  // Levels 1 to 3: a type-0x02 header with these bytes (0xFF separators),
  // first of the extended headers, when not empty.
  std::string directory;
  // Unix st_mode: a type-0x50 header (levels 1 to 3), or OS ID 'U' and the
  // Unix extension behind the CRC (level 0).
  std::optional<std::uint16_t> unixMode;
  // Levels 1 to 3: further extended headers, after those above.
  std::vector<ExtendedHeader> extra;
  // Levels 1 to 3: a header CRC (type 0x00) first of the extended headers,
  // over the whole header as the format says; `headerCrcError` is XORed
  // into the value stored.
  bool headerCrc = false;
  std::uint16_t headerCrcError = 0;
};

// The headers and data of `entries` in order, then the end mark (one zero
// byte) unless `endMark` is false.
std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries, bool endMark = true);

// Writes the bytes to a file (replacing it); false on failure.
bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
