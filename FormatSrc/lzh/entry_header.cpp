// Entry header reader: levels 0 to 3 with the extended headers of levels 1
// to 3 (level 3: 32-bit sizes throughout, the whole header read at once).
//
// Every value is taken from bytes read for this header. A header whose
// stated sizes would put a field outside those bytes is damaged (ERR_DATA):
// levels 0 and 1 with a size below 21, level 1 too small for its name, CRC and
// OS ID, level 2 below 26, extended headers running past a level-2 header's
// size, an attribute header too short for its attribute. One writer is
// tolerated: LHa for OS-9/68k states level-2 header sizes two bytes short, so
// that the final (zero) size field of the extended headers stands just after
// the stated size; those two bytes are read too and the packed data starts
// behind them.
#include "entry_header.h"

#include <cstring>

#include "host_calls.h"
#include "platform.h"

namespace lzh {

namespace {

constexpr std::size_t HeaderBufferSize = 4096;
constexpr std::size_t BaseSize = 21;  // bytes read before the header size is known
constexpr std::size_t Level3BaseSize = 32;  // fixed fields of a level-3 header, up to the first size field

constexpr std::uint8_t OsMsDos = 'M';
constexpr std::uint8_t OsHuman = 'H';
constexpr std::uint8_t OsUnix = 'U';
constexpr std::size_t UnixExtensionSize = 11;

constexpr std::uint8_t ExtFileName = 0x01;
constexpr std::uint8_t ExtDirectory = 0x02;
constexpr std::uint8_t ExtAttribute = 0x40;
constexpr std::uint8_t ExtUnixMode = 0x50;
constexpr std::uint16_t ExtNameLimit = 2048;  // type-0x01/0x02 headers from this size on are refused

using HeaderBytes = std::array<std::uint8_t, HeaderBufferSize>;

std::uint16_t Load16(const HeaderBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Load32(const HeaderBytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool ReadInto(std::FILE* stream, HeaderBytes& b, std::size_t at, std::size_t count) {
  return std::fread(b.data() + at, 1, count, stream) == count;
}

bool Damaged() {
  HostReportError(ERR_DATA);
  return false;
}

// Copies `count` header bytes into a name buffer followed by a NUL.
void CopyName(std::array<char, NameBufferSize>& to, const HeaderBytes& b, std::size_t at, std::size_t count) {
  std::memcpy(to.data(), b.data() + at, count);
  to[count] = 0;
}

std::size_t NameLengthOf(const std::array<char, NameBufferSize>& name) {
  std::size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  return length;
}

// One extended header: its type at `cursor`, then dataSize bytes of data.
// Leaves cursor at the next size field. False (nothing reported) for a
// name header too long for the name buffer; reports ERR_DATA for an
// attribute header too short for its attribute.
bool TakeExtendedHeader(const HeaderBytes& buffer, std::size_t& cursor, std::size_t dataSize, EntryHeader& header,
                        std::array<char, NameBufferSize>& directoryName, std::size_t& directoryLength) {
  const std::uint8_t type = buffer[cursor];
  ++cursor;
  if (type == ExtFileName || type == ExtDirectory) {
    if (dataSize + 3 >= ExtNameLimit) return false;
    if (type == ExtFileName) {
      CopyName(header.Name, buffer, cursor, dataSize);
    } else {
      CopyName(directoryName, buffer, cursor, dataSize);
      for (char& c : directoryName) {
        if (c == 0) break;
        if (static_cast<std::uint8_t>(c) == 0xFF) c = '\\';
      }
      directoryLength = dataSize;
    }
  } else if (type == ExtAttribute) {
    // The attribute is two bytes wide and the next size field follows them.
    if (dataSize < 2) return Damaged();
    if (header.OsId == OsMsDos || header.OsId == OsHuman || header.OsId == 0) header.Attribute = buffer[cursor];
  } else if (type == ExtUnixMode && dataSize >= 2) {
    header.UnixMode = Load16(buffer, cursor);
    header.HasUnixMode = 1;
  }
  cursor += dataSize;
  return true;
}

}  // namespace

bool ReadEntryHeader(std::FILE* stream, EntryHeader& header) {
  header = EntryHeader{};
  HeaderBytes buffer{};
  std::array<char, NameBufferSize> directoryName{};
  std::size_t directoryLength = 0;
  std::size_t nameLength = 0;

  if (!ReadInto(stream, buffer, 0, BaseSize)) return false;
  header.Level = buffer[20];
  std::size_t size = header.Level == 2 || header.Level == 3 ? Load16(buffer, 0) : buffer[0];
  if (size == 0) return false;
  if (header.Level == 3) {
    // A word size of 4, then the whole header's 32-bit size at offset 24.
    if (size != 4) return Damaged();
    if (!ReadInto(stream, buffer, BaseSize, Level3BaseSize - BaseSize)) return Damaged();
    const std::uint32_t total = Load32(buffer, 24);
    if (total < Level3BaseSize || total >= HeaderBufferSize) return Damaged();
    size = total;
    if (!ReadInto(stream, buffer, Level3BaseSize, size - Level3BaseSize)) return Damaged();
  } else {
    if (size >= HeaderBufferSize) return Damaged();
    if (size > BaseSize && !ReadInto(stream, buffer, BaseSize, size - BaseSize)) return Damaged();
  }
  if (header.Level <= 1) {
    // Levels 0 and 1 are size + 2 bytes long; below 21 the fixed fields
    // (level byte, name length) would lie past the header.
    if (size < BaseSize) return Damaged();
    if (!ReadInto(stream, buffer, size, 2)) return Damaged();
  }
  if (header.Level > 3) return Damaged();

  header.HeaderSize = static_cast<std::uint8_t>(size & 0xFF);
  std::memcpy(header.Method.data(), buffer.data() + 2, header.Method.size());
  header.PackedSize = Load32(buffer, 7);
  header.OriginalSize = Load32(buffer, 11);
  header.TimeStamp = Load32(buffer, 15);
  header.Attribute = 0;

  std::size_t cursor = 0;
  if (header.Level <= 1) {
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < size + 2; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
    if (sum != buffer[1]) return Damaged();
    const std::size_t n = buffer[21];
    if (header.Level == 0) {
      // Bytes after the CRC field; -2: neither CRC nor OS ID.
      std::int64_t rest = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(n) - 22;
      if (rest == -1 || rest < -2) return Damaged();
      CopyName(header.Name, buffer, 22, n);
      nameLength = n;
      if (rest >= 0) {
        header.Crc = Load16(buffer, 22 + n);
        header.HasCrc = 1;
        if (rest >= 1) {
          header.OsId = buffer[24 + n];
          --rest;
        }
      }
      if (header.OsId == OsUnix) {
        // A UNIX extension follows (version, time, mode, uid, gid): the name
        // is kept exactly as stored.
        if (rest >= static_cast<std::int64_t>(UnixExtensionSize)) {
          header.UnixMode = Load16(buffer, 30 + n);
          header.HasUnixMode = 1;
          return true;
        }
        header.OsId = 0;
      }
    } else {
      if (size < n + 25) return Damaged();  // name, CRC and OS ID must lie in the base header
      CopyName(header.Name, buffer, 22, n);
      nameLength = n;
      header.Crc = Load16(buffer, 22 + n);
      header.HasCrc = 1;
      header.OsId = buffer[24 + n];
      cursor = size;  // the first extended header's size, read with the base header
    }
  } else {
    if (header.Level == 2 && size < 26) return Damaged();  // CRC, OS ID and first size field must lie in the header
    header.Crc = Load16(buffer, 21);
    header.HasCrc = 1;
    header.OsId = buffer[23];
    header.TimeStamp = HostUnixTimeToDos(header.TimeStamp);
    cursor = header.Level == 2 ? 24 : 28;
  }

  // Extended headers. Level 1 reads each one from the stream behind the base
  // header; levels 2 and 3 have them in the bytes already read.
  std::uint64_t extendedTotal = 0;
  if (header.Level == 3) {
    // 32-bit size fields; type and data and the next size field must lie
    // inside the header.
    for (;;) {
      if (cursor + 4 > size) return Damaged();
      const std::uint32_t next = Load32(buffer, cursor);
      cursor += 4;
      if (next == 0) break;
      if (next < 5 || next > size - cursor) return Damaged();
      if (!TakeExtendedHeader(buffer, cursor, next - 5, header, directoryName, directoryLength)) return false;
    }
  }
  if (header.Level == 1 || header.Level == 2) {
    for (;;) {
      if (header.Level == 2 && cursor + 2 > size) {
        // A size field outside the header: only the OS-9 one, standing
        // exactly behind the stated size and ending the chain, is taken.
        if (cursor != size || cursor + 2 > HeaderBufferSize) return Damaged();
        if (!ReadInto(stream, buffer, cursor, 2)) return Damaged();
        if (Load16(buffer, cursor) != 0) return Damaged();
        break;
      }
      const std::size_t next = Load16(buffer, cursor);
      cursor += 2;
      if (next == 0) break;
      if (next > HeaderBufferSize - cursor) return Damaged();
      if (header.Level == 1) {
        if (!ReadInto(stream, buffer, cursor, next)) return Damaged();
        extendedTotal += next;
      } else if (cursor + next > size + 2) {
        return Damaged();  // type and data must lie inside the header
      }
      if (next < 3) return Damaged();
      if (!TakeExtendedHeader(buffer, cursor, next - 3, header, directoryName, directoryLength)) return false;
    }
  }
  if (header.Level == 1 && extendedTotal != 0) {
    // The stored packed size counts the extended headers; one smaller than
    // them cannot be right.
    if (extendedTotal > header.PackedSize) return Damaged();
    header.PackedSize -= static_cast<std::uint32_t>(extendedTotal);
  }

  if (directoryLength != 0) {
    const std::size_t dirChars = NameLengthOf(directoryName);
    const std::size_t fileChars = NameLengthOf(header.Name);
    if (dirChars + fileChars >= NameBufferSize) return false;
    std::memmove(header.Name.data() + dirChars, header.Name.data(), fileChars + 1);
    std::memcpy(header.Name.data(), directoryName.data(), dirChars);
    nameLength += directoryLength;
    if (nameLength > NameBufferSize) return false;
  }

  for (std::size_t i = 0; i < nameLength; ++i) {
    if (header.Name[i] == '/') header.Name[i] = '\\';
  }
  os::OemToCharA(header.Name.data());
  return true;
}

}  // namespace lzh
