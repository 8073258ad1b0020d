/*
 * Builds LZH archives in memory from entry descriptions, including ones whose stated sizes or CRCs
 * disagree with the data. BuildArchive picks a level-specific append function per entry; each
 * assembles the header in its own buffer, fills in the size and checksum fields once the length is
 * known, and appends it to the output, after which the entry's data follows. Levels 1 to 3 turn
 * optional attributes into extended headers, serialize them as a chain and patch the header CRC
 * last, because it covers all the other bytes. The remaining functions alter a finished header's
 * size or put bytes into files.
 */
#include "archive_writer.h"

#include <fstream>
#include <stdexcept>

#include "portable_env.h"

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The 19 bytes from the method ID to the level byte.
void PutCommon(Bytes& out, const ArchiveEntry& e, std::uint32_t packed, std::uint8_t reserved, std::uint8_t level) {
  // Any other length would shift the fields behind it and break the fixed offsets 24, 27 and 33
  // used by levels 2 and 3.
  if (e.method.size() != 5) throw std::invalid_argument("method ID must have five characters");
  PutText(out, e.method);
  Put32(out, packed);
  Put32(out, e.originalSize.value_or(static_cast<std::uint32_t>(e.data.size())));
  Put32(out, e.time);
  out.push_back(reserved);
  out.push_back(level);
}

// Skips the size byte and the checksum byte itself, and keeps the sum modulo 256. The header must
// already hold its final bytes from offset 2 on.
std::uint8_t Checksum(const Bytes& header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += header[i];
  return static_cast<std::uint8_t>(sum);
}

// The extended headers of levels 1 and 2: directory, the file name (level 2
// only), attribute, Unix mode.
std::vector<ExtendedHeader> Extensions(const ArchiveEntry& e) {
  std::vector<ExtendedHeader> out;
  // Must stay first: PutHeaderCrc is given the position right behind the first type byte of the
  // chain. The two zeros are the value the CRC is computed over.
  if (e.headerCrc) out.push_back({0x00, {0, 0}});
  if (!e.directory.empty()) out.push_back({0x02, Text(e.directory)});
  // Levels 2 and 3 have no name field in the base header, so this header is written even for an
  // empty name; level 1 has already stored the name.
  if (e.level >= 2) out.push_back({0x01, Text(e.name)});
  if (e.attribute) out.push_back({0x40, {*e.attribute, 0x00}});
  if (e.unixMode) out.push_back({0x50, {static_cast<std::uint8_t>(*e.unixMode), static_cast<std::uint8_t>(*e.unixMode >> 8)}});
  out.insert(out.end(), e.extra.begin(), e.extra.end());
  return out;
}

// The header CRC of a header whose type-0x00 data (zero so far) starts at
// `at`: the CRC-16 of all its bytes.
void PutHeaderCrc(Bytes& header, std::size_t at, const ArchiveEntry& e) {
  if (!e.headerCrc) return;
  const std::uint16_t crc = static_cast<std::uint16_t>(Crc16Arc(header) ^ e.headerCrcError);
  header[at] = static_cast<std::uint8_t>(crc);
  header[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

void AppendLevel0(Bytes& out, const ArchiveEntry& e, std::uint16_t crc) {
  Bytes h{0, 0};
  PutCommon(h, e, e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size())), e.attribute.value_or(0x20), 0);
  h.push_back(static_cast<std::uint8_t>(e.name.size()));
  PutText(h, e.name);
  if (e.hasCrc) {
    Put16(h, crc);
    // The mode wins over osId, and without a CRC neither is written.
    if (e.unixMode) {
      // OS ID, then the extension: version, UNIX time, mode, uid, gid.
      h.push_back('U');
      h.push_back(0);
      Put32(h, 1700000000);
      Put16(h, *e.unixMode);
      Put16(h, 1000);
      Put16(h, 1000);
    } else if (e.osId) {
      h.push_back(*e.osId);
    }
  }
  // The size byte leaves out itself and the checksum, and holds only the low 8 bits of the length.
  h[0] = static_cast<std::uint8_t>(h.size() - 2);
  h[1] = Checksum(h);
  out.insert(out.end(), h.begin(), h.end());
}

void AppendLevel1(Bytes& out, const ArchiveEntry& e, std::uint16_t crc) {
  // The first size field ends the base header; the rest follows it and
  // counts in the packed size.
  const Bytes chain = Chain(Extensions(e));
  // The chain's first size field belongs to the base header, hence the 2 bytes less. With only an
  // attribute header the chain is 7 bytes, so 10 bytes of data give a packed size of 15.
  const std::uint32_t packed =
      e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size() + chain.size() - 2));
  Bytes h{0, 0};
  PutCommon(h, e, packed, 0x20, 1);
  h.push_back(static_cast<std::uint8_t>(e.name.size()));
  PutText(h, e.name);
  Put16(h, crc);
  h.push_back(e.osId.value_or('M'));
  // Chain returns at least this size field, 0 when there are no extended headers.
  h.insert(h.end(), chain.begin(), chain.begin() + 2);
  // Size and checksum are taken here, before the rest of the chain is added, since they cover the
  // base header only. Patching the header CRC later therefore leaves the checksum valid.
  h[0] = static_cast<std::uint8_t>(h.size() - 2);
  h[1] = Checksum(h);
  const std::size_t crcAt = h.size() + 1;  // behind the type byte of the first extended header
  h.insert(h.end(), chain.begin() + 2, chain.end());
  PutHeaderCrc(h, crcAt, e);
  out.insert(out.end(), h.begin(), h.end());
}

void AppendLevel2(Bytes& out, const ArchiveEntry& e, std::uint16_t crc) {
  Bytes h{0, 0};
  PutCommon(h, e, e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size())), 0x20, 2);
  Put16(h, crc);
  h.push_back(e.osId.value_or('M'));
  const Bytes chain = Chain(Extensions(e));
  h.insert(h.end(), chain.begin(), chain.end());
  // The level 2 size counts the whole header, these two bytes included, and must be in place
  // before the CRC is taken.
  h[0] = static_cast<std::uint8_t>(h.size());
  h[1] = static_cast<std::uint8_t>(h.size() >> 8);
  // 2 size bytes, 19 common bytes, 2 of CRC, the OS ID, 2 of chain size and the type byte put the
  // CRC data at 27.
  PutHeaderCrc(h, 27, e);
  out.insert(out.end(), h.begin(), h.end());
}

// Word size 4, the fields as at level 2, the total header size at offset 24,
// then the chain with 32-bit sizes.
void AppendLevel3(Bytes& out, const ArchiveEntry& e, std::uint16_t crc) {
  Bytes h;
  Put16(h, 4);
  PutCommon(h, e, e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size())), 0x20, 3);
  Put16(h, crc);
  h.push_back(e.osId.value_or('M'));
  // Placeholder for the total size, filled in once the chain is attached.
  Put32(h, 0);
  const Bytes chain = Chain32(Extensions(e));
  h.insert(h.end(), chain.begin(), chain.end());
  const auto total = static_cast<std::uint32_t>(h.size());
  for (int k = 0; k < 4; ++k) h[24 + k] = static_cast<std::uint8_t>(total >> (8 * k));
  // As at level 2, but 4-byte total and chain size fields move the CRC data to 33.
  PutHeaderCrc(h, 33, e);
  out.insert(out.end(), h.begin(), h.end());
}

}  // namespace

std::uint16_t Crc16Arc(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// Seconds are stored halved, so odd ones round down. Parts are not masked: one out of range spills
// into its neighbour. 2025-01-14 12:00:00 gives 0x5A2E6000.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
         (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
}

std::vector<std::uint8_t> Chain(const std::vector<ExtendedHeader>& headers, const std::vector<int>& sizes) {
  Bytes out;
  auto size = [&](std::size_t i) -> std::uint32_t {
    if (i < sizes.size() && sizes[i] >= 0) return static_cast<std::uint32_t>(sizes[i]);
    // The type byte and the 2-byte size of the next header count too: 2 data bytes give 5.
    return static_cast<std::uint32_t>(headers[i].data.size() + 3);
  };
  Put16(out, headers.empty() ? 0 : size(0));
  for (std::size_t i = 0; i < headers.size(); ++i) {
    out.push_back(headers[i].type);
    out.insert(out.end(), headers[i].data.begin(), headers[i].data.end());
    // An override changes only the stated size, never the bytes written, and the closing 0 cannot
    // be overridden.
    Put16(out, i + 1 < headers.size() ? size(i + 1) : 0);
  }
  return out;
}

std::vector<std::uint8_t> Chain32(const std::vector<ExtendedHeader>& headers, const std::vector<std::int64_t>& sizes) {
  Bytes out;
  auto size = [&](std::size_t i) -> std::uint32_t {
    if (i < sizes.size() && sizes[i] >= 0) return static_cast<std::uint32_t>(sizes[i]);
    // 5 is the type byte plus the 4-byte next size field.
    return static_cast<std::uint32_t>(headers[i].data.size() + 5);
  };
  Put32(out, headers.empty() ? 0 : size(0));
  for (std::size_t i = 0; i < headers.size(); ++i) {
    out.push_back(headers[i].type);
    out.insert(out.end(), headers[i].data.begin(), headers[i].data.end());
    Put32(out, i + 1 < headers.size() ? size(i + 1) : 0);
  }
  return out;
}

std::vector<std::uint8_t> WithHeaderSize(std::vector<std::uint8_t> b, int level, std::uint32_t s) {
  if (level == 2) {
    b[0] = static_cast<std::uint8_t>(s);
    b[1] = static_cast<std::uint8_t>(s >> 8);
    return b;
  }
  b[0] = static_cast<std::uint8_t>(s);
  std::uint8_t sum = 0;
  // Stops at the end of the buffer when the stated size reaches past it. A size of 5 sums bytes 2
  // to 6.
  for (std::size_t i = 2; i < s + 2 && i < b.size(); ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  b[1] = sum;
  return b;
}

std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries, bool endMark) {
  Bytes out;
  for (const ArchiveEntry& e : entries) {
    // The default is taken over the packed bytes, so an entry with compressed data needs its CRC
    // given to match the unpacked contents.
    const std::uint16_t crc = e.crc.value_or(Crc16Arc(e.data));
    switch (e.level) {
      case 0: AppendLevel0(out, e, crc); break;
      case 1: AppendLevel1(out, e, crc); break;
      case 2: AppendLevel2(out, e, crc); break;
      case 3: AppendLevel3(out, e, crc); break;
      default: throw std::invalid_argument("header level must be 0 to 3");
    }
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  if (endMark) out.push_back(0);
  return out;
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here as false, since the write then does nothing.
  return static_cast<bool>(f);
}

std::FILE* TempFileWith(const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = TempFile();
  if (f == nullptr) return nullptr;
  // The caller owns the returned file and closes it; on a short write it is closed here instead.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fclose(f);
    return nullptr;
  }
  // Lets the caller read from the start; C also requires a reposition or flush between writing and
  // reading the same stream.
  std::rewind(f);
  return f;
}

}  // namespace testsupport
