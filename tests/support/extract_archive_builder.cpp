/*
 * Assembles LZH archives in a byte vector. BuildArchive settles each entry's CRC, picks the writer
 * for its header level and appends the packed data behind the header. Each writer fills a local
 * buffer whose first two bytes stay zero until the end, because the size and checksum (levels 0
 * and 1) or the 16-bit size (level 2) depend on all that follows. Nothing is compressed, and
 * sizes, CRC and time are written as given, so a header can contradict its own data.
 */
#include "extract_archive_builder.h"

#include <fstream>
#include <stdexcept>

#include "byte_builder.h"

namespace testsupport {

namespace {

void PutText(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The 19 bytes from the method ID to the level byte.
void PutCommon(std::vector<std::uint8_t>& out, const ArchiveEntry& e, std::uint32_t packed, std::uint8_t reserved,
               std::uint8_t level) {
  // The fields behind the method ID have fixed offsets, so another length would shift all of them.
  if (e.method.size() != 5) throw std::invalid_argument("method ID must have five characters");
  PutText(out, e.method);
  Put32(out, packed);
  // The default is right only for stored data; an entry packed by a compressing method needs
  // originalSize set.
  Put32(out, e.originalSize.value_or(static_cast<std::uint32_t>(e.data.size())));
  Put32(out, e.time);
  out.push_back(reserved);
  out.push_back(level);
}

// The sum starts behind the size byte and the checksum byte itself and is kept modulo 256: a sum
// of 0x1FF gives 0xFF.
std::uint8_t Checksum(const std::vector<std::uint8_t>& header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += header[i];
  return static_cast<std::uint8_t>(sum);
}

void AppendLevel0(std::vector<std::uint8_t>& out, const ArchiveEntry& e, std::uint16_t crc) {
  std::vector<std::uint8_t> h{0, 0};
  // Level 0 has no extended headers, so the attribute goes into the byte that the other two levels
  // fill with 0x20.
  PutCommon(h, e, e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size())), e.attribute, 0);
  h.push_back(static_cast<std::uint8_t>(e.name.size()));
  PutText(h, e.name);
  if (e.hasCrc) Put16(h, crc);
  // The extension is found by its place behind the CRC, so without a CRC unixMode is ignored.
  if (e.unixMode && e.hasCrc) {
    // OS ID, then the extension: version, UNIX time, mode, uid, gid.
    h.push_back('U');
    h.push_back(0);
    Put32(h, 1700000000);
    Put16(h, *e.unixMode);
    Put16(h, 1000);
    Put16(h, 1000);
  }
  // The size leaves out the first two bytes: 22 plus the name with a CRC, so 27 for a five-byte
  // name, and 12 more with the Unix extension. It must fit in one byte.
  h[0] = static_cast<std::uint8_t>(h.size() - 2);
  h[1] = Checksum(h);
  out.insert(out.end(), h.begin(), h.end());
}

void AppendLevel1(std::vector<std::uint8_t>& out, const ArchiveEntry& e, std::uint16_t crc) {
  // The attribute (type 0x40), 5 bytes with its size field, and the Unix mode
  // (type 0x50) when there is one.
  std::vector<std::uint8_t> ext{0x40, e.attribute, 0x00};
  if (e.unixMode) {
    Put16(ext, 5);
    ext.push_back(0x50);
    Put16(ext, *e.unixMode);
  }
  Put16(ext, 0);
  // Level 1 counts the extended headers as packed data, so they are built first: 100 data bytes
  // give 105, or 110 with a Unix mode.
  const std::uint32_t packed =
      e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size() + ext.size()));
  std::vector<std::uint8_t> h{0, 0};
  PutCommon(h, e, packed, 0x20, 1);
  h.push_back(static_cast<std::uint8_t>(e.name.size()));
  PutText(h, e.name);
  Put16(h, crc);
  h.push_back('M');
  Put16(h, 5);  // the attribute header's size
  // Size and checksum cover the base header only; the extended headers are appended after both are
  // set.
  h[0] = static_cast<std::uint8_t>(h.size() - 2);
  h[1] = Checksum(h);
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), ext.begin(), ext.end());
}

void AppendLevel2(std::vector<std::uint8_t>& out, const ArchiveEntry& e, std::uint16_t crc) {
  std::vector<std::uint8_t> h{0, 0};
  PutCommon(h, e, e.packedSize.value_or(static_cast<std::uint32_t>(e.data.size())), 0x20, 2);
  Put16(h, crc);
  h.push_back('M');
  // File name (0x01), then attribute (0x40); each size counts type, data and
  // the next size field.
  if (!e.directory.empty()) {
    Put16(h, static_cast<std::uint32_t>(e.directory.size() + 3));
    h.push_back(0x02);
    PutText(h, e.directory);
  }
  Put16(h, static_cast<std::uint32_t>(e.name.size() + 3));
  h.push_back(0x01);
  PutText(h, e.name);
  Put16(h, 5);
  h.push_back(0x40);
  h.push_back(e.attribute);
  h.push_back(0x00);
  if (e.unixMode) {
    Put16(h, 5);
    h.push_back(0x50);
    Put16(h, *e.unixMode);
  }
  Put16(h, 0);
  // Level 2 has no checksum, and its size, low byte first, counts the whole header with these two
  // bytes: a five-byte name without directory or mode gives 39, stored as 0x27 0x00.
  h[0] = static_cast<std::uint8_t>(h.size());
  h[1] = static_cast<std::uint8_t>(h.size() >> 8);
  out.insert(out.end(), h.begin(), h.end());
}

}  // namespace

// Works bit by bit, lowest bit first, from a start value of 0: no bytes give 0, and the single
// byte 0x01 gives 0xC0C1.
std::uint16_t Crc16Arc(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// Years count from 1980 and seconds in steps of two, so an odd second is rounded down. 2025-01-14
// 12:00:00 gives 0x5A2E6000.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
         (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
}

std::vector<std::uint8_t> BuildArchive(const std::vector<ArchiveEntry>& entries, bool endMark) {
  std::vector<std::uint8_t> out;
  for (const ArchiveEntry& e : entries) {
    const std::uint16_t crc = e.crc.value_or(Crc16Arc(e.data));
    switch (e.level) {
      case 0: AppendLevel0(out, e, crc); break;
      case 1: AppendLevel1(out, e, crc); break;
      case 2: AppendLevel2(out, e, crc); break;
      default: throw std::invalid_argument("header level must be 0, 1 or 2");
    }
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  if (endMark) out.push_back(0);
  return out;
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open needs no check of its own: the stream stays failed, the write does nothing and
  // this returns false.
  return static_cast<bool>(f);
}

}  // namespace testsupport
