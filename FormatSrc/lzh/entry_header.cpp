// Entry header reader: one reader per level (0 to 3) for the base header,
// and one walk of the extended headers for levels 1 to 3 (level 1: each read
// from the stream behind the base header; level 2: inside the header, 16-bit
// sizes; level 3: inside the header, 32-bit sizes throughout, the whole
// header read at once).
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

#include "decode/decode.h"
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
constexpr std::uint8_t OsLhark = 0x20;  // LHARK writes a space as its OS ID
constexpr std::size_t UnixExtensionSize = 11;

constexpr std::uint8_t ExtFileName = 0x01;
constexpr std::uint8_t ExtDirectory = 0x02;
constexpr std::uint8_t ExtAttribute = 0x40;
constexpr std::uint8_t ExtComment = 0x3F;
constexpr std::uint8_t ExtUnixMode = 0x50;
constexpr std::uint8_t ExtUnixOwner = 0x51;
constexpr std::uint8_t ExtUnixGroup = 0x52;
constexpr std::uint8_t ExtUnixUser = 0x53;
constexpr std::uint16_t ExtNameLimit = 2048;  // type-0x01/0x02 headers from this size on are refused

using HeaderBytes = std::array<std::uint8_t, HeaderBufferSize>;

constexpr HeaderResult Entry{HeaderOutcome::Entry};
constexpr HeaderResult End{HeaderOutcome::End};
constexpr HeaderResult Refused{HeaderOutcome::Refused};

HeaderResult Damaged() {
  HostReportError(ERR_DATA);
  return {HeaderOutcome::Damaged};
}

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

// Copies `count` header bytes into a name buffer followed by a NUL.
void CopyName(std::array<char, NameBufferSize>& to, const HeaderBytes& b, std::size_t at, std::size_t count) {
  std::memcpy(to.data(), b.data() + at, count);
  to[count] = 0;
}

// Copies up to `count` header bytes into a text field, cut to fit before its
// NUL (the fields are shown, never used as paths).
template <std::size_t N>
void CopyText(std::array<char, N>& to, const HeaderBytes& b, std::size_t at, std::size_t count) {
  const std::size_t n = count < N ? count : N - 1;
  std::memcpy(to.data(), b.data() + at, n);
  to[n] = 0;
}

std::size_t NameLengthOf(const std::array<char, NameBufferSize>& name) {
  std::size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  return length;
}

// What a header says about the name beyond header.Name.
struct NameParts {
  std::array<char, NameBufferSize> directory{};  // a type-0x02 header's path, 0xFF separators made backslashes
  std::size_t directoryLength = 0;
  std::size_t nameLength = 0;  // bytes of header.Name as stored (slashes there become backslashes)
  bool asStored = false;       // keep header.Name exactly as stored (level 0 with a Unix extension)
};

// The header's bytes: the 21 that every level starts with, then as many as
// its size says. `size` becomes the header's length as its level counts it:
// levels 0 and 1 size + 2 bytes in all, level 2 size bytes, level 3 the
// 32-bit total.
HeaderResult ReadHeaderBytes(std::FILE* stream, HeaderBytes& buffer, std::size_t& size, EntryHeader& header) {
  if (!ReadInto(stream, buffer, 0, BaseSize)) return End;
  header.Level = buffer[20];
  const std::uint8_t level = header.Level;
  size = level == 2 || level == 3 ? Load16(buffer, 0) : buffer[0];
  if (size == 0) return End;
  if (level == 3) {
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
  if (level <= 1) {
    // Levels 0 and 1 are size + 2 bytes long; below 21 the fixed fields
    // (level byte, name length) would lie past the header.
    if (size < BaseSize) return Damaged();
    if (!ReadInto(stream, buffer, size, 2)) return Damaged();
  }
  if (level > 3) return Damaged();
  return Entry;
}

// Levels 0 and 1: the checksum over the size bytes behind the first two.
bool ChecksumHolds(const HeaderBytes& buffer, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < size + 2; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  return sum == buffer[1];
}

// One extended header: its type at `cursor`, then dataSize bytes of data.
// Leaves cursor at the next size field. Refused for a name header too long
// for the name buffer; damaged for an attribute header too short for its
// attribute.
HeaderResult TakeExtendedHeader(const HeaderBytes& buffer, std::size_t& cursor, std::size_t dataSize,
                                EntryHeader& header, NameParts& parts) {
  const std::uint8_t type = buffer[cursor];
  ++cursor;
  if (type == ExtFileName || type == ExtDirectory) {
    if (dataSize + 3 >= ExtNameLimit) return Refused;
    if (type == ExtFileName) {
      CopyName(header.Name, buffer, cursor, dataSize);
    } else {
      CopyName(parts.directory, buffer, cursor, dataSize);
      for (char& c : parts.directory) {
        if (c == 0) break;
        if (static_cast<std::uint8_t>(c) == 0xFF) c = '\\';
      }
      parts.directoryLength = dataSize;
    }
  } else if (type == ExtAttribute) {
    // The attribute is two bytes wide and the next size field follows them.
    if (dataSize < 2) return Damaged();
    if (header.OsId == OsMsDos || header.OsId == OsHuman || header.OsId == 0) header.Attribute = buffer[cursor];
  } else if (type == ExtUnixMode && dataSize >= 2) {
    header.UnixMode = Load16(buffer, cursor);
    header.HasUnixMode = 1;
  } else if (type == ExtUnixOwner && dataSize >= 4) {
    header.Gid = Load16(buffer, cursor);
    header.Uid = Load16(buffer, cursor + 2);
    header.HasOwner = 1;
  } else if (type == ExtUnixUser) {
    CopyText(header.User, buffer, cursor, dataSize);
  } else if (type == ExtUnixGroup) {
    CopyText(header.Group, buffer, cursor, dataSize);
  } else if (type == ExtComment) {
    CopyText(header.Comment, buffer, cursor, dataSize);
  }
  cursor += dataSize;
  return Entry;
}

// The extended headers of levels 1 to 3, from the size field at `cursor`
// to the one that is 0. Each size counts the size field, the type and the
// data (level 3: a 4-byte size field, else 2). Levels 2 and 3 hold them in
// the header's `size` bytes already read; level 1 reads each one (type,
// data and the next size field) from the stream and adds it to
// `streamBytes`.
HeaderResult WalkExtendedHeaders(std::FILE* stream, HeaderBytes& buffer, std::size_t cursor, std::size_t size,
                                 EntryHeader& header, NameParts& parts, std::uint64_t& streamBytes) {
  const std::size_t width = header.Level == 3 ? 4 : 2;
  for (;;) {
    if (header.Level != 1 && cursor + width > size) {
      // A size field outside the header: only the level-2 OS-9 one,
      // standing exactly behind the stated size and ending the chain, is
      // taken.
      if (header.Level == 3 || cursor != size || cursor + 2 > HeaderBufferSize) return Damaged();
      if (!ReadInto(stream, buffer, cursor, 2)) return Damaged();
      if (Load16(buffer, cursor) != 0) return Damaged();
      return Entry;
    }
    const std::size_t next = width == 4 ? Load32(buffer, cursor) : Load16(buffer, cursor);
    cursor += width;
    if (next == 0) return Entry;
    if (header.Level == 3) {
      // Type, data and the next size field must lie inside the header.
      if (next < 5 || next > size - cursor) return Damaged();
    } else {
      if (next > HeaderBufferSize - cursor) return Damaged();
      if (header.Level == 1) {
        if (!ReadInto(stream, buffer, cursor, next)) return Damaged();
        streamBytes += next;
      } else if (cursor + next > size + 2) {
        return Damaged();  // type and data must lie inside the header
      }
      if (next < 3) return Damaged();
    }
    const HeaderResult taken = TakeExtendedHeader(buffer, cursor, next - width - 1, header, parts);
    if (!taken) return taken;
  }
}

HeaderResult ReadLevel0(const HeaderBytes& buffer, std::size_t size, EntryHeader& header, NameParts& parts) {
  if (!ChecksumHolds(buffer, size)) return Damaged();
  const std::size_t n = buffer[21];
  // Bytes after the CRC field; -2: neither CRC nor OS ID.
  std::int64_t rest = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(n) - 22;
  if (rest == -1 || rest < -2) return Damaged();
  CopyName(header.Name, buffer, 22, n);
  parts.nameLength = n;
  if (rest >= 0) {
    header.Crc = Load16(buffer, 22 + n);
    header.HasCrc = 1;
    if (rest >= 1) {
      header.OsId = buffer[24 + n];
      --rest;
    }
  }
  if (header.OsId == OsUnix) {
    // A UNIX extension follows (version, time, mode, uid, gid): the name is
    // kept exactly as stored.
    if (rest >= static_cast<std::int64_t>(UnixExtensionSize)) {
      header.UnixMode = Load16(buffer, 30 + n);
      header.HasUnixMode = 1;
      header.Uid = Load16(buffer, 32 + n);
      header.Gid = Load16(buffer, 34 + n);
      header.HasOwner = 1;
      parts.asStored = true;
      return Entry;
    }
    header.OsId = 0;
  }
  return Entry;
}

HeaderResult ReadLevel1(std::FILE* stream, HeaderBytes& buffer, std::size_t size, EntryHeader& header,
                        NameParts& parts) {
  if (!ChecksumHolds(buffer, size)) return Damaged();
  const std::size_t n = buffer[21];
  if (size < n + 25) return Damaged();  // name, CRC and OS ID must lie in the base header
  CopyName(header.Name, buffer, 22, n);
  parts.nameLength = n;
  header.Crc = Load16(buffer, 22 + n);
  header.HasCrc = 1;
  header.OsId = buffer[24 + n];
  // The first extended header's size was read with the base header.
  std::uint64_t extendedTotal = 0;
  const HeaderResult walked = WalkExtendedHeaders(stream, buffer, size, size, header, parts, extendedTotal);
  if (!walked) return walked;
  if (extendedTotal != 0) {
    // The stored packed size counts the extended headers; one smaller than
    // them cannot be right.
    if (extendedTotal > header.PackedSize) return Damaged();
    header.PackedSize -= static_cast<std::uint32_t>(extendedTotal);
  }
  return Entry;
}

// Levels 2 and 3: CRC and OS ID behind the level byte, a UNIX time.
HeaderResult ReadLevel2Or3(std::FILE* stream, HeaderBytes& buffer, std::size_t size, EntryHeader& header,
                           NameParts& parts) {
  if (header.Level == 2 && size < 26) return Damaged();  // CRC, OS ID and first size field must lie in the header
  header.Crc = Load16(buffer, 21);
  header.HasCrc = 1;
  header.OsId = buffer[23];
  header.TimeStamp = HostUnixTimeToDos(header.TimeStamp);
  std::uint64_t unused = 0;
  return WalkExtendedHeaders(stream, buffer, header.Level == 2 ? 24 : 28, size, header, parts, unused);
}

// Some Amiga archivers write an empty folder as a size-0 -lh0- entry with a
// directory header and no file name.
bool IsFolderStoredAsFile(const EntryHeader& header, const NameParts& parts) {
  return std::memcmp(header.Method.data(), "-lh0-", header.Method.size()) == 0 && header.OriginalSize == 0 &&
         header.PackedSize == 0 && parts.directory[0] != 0 && header.Name[0] == 0;
}

// The directory in front of the file name, slashes made backslashes, the
// code page converted. Refused when the whole does not fit the buffer.
// Amiga LhA 1.22 writes the directory without its final separator: one is put
// in when a file name follows and the directory's last character is none.
// os::NextChar walks the ANSI code page while the name is still in the OEM
// one here; the double-byte pages (932, 936, 949, 950) are always both.
HeaderResult FinishName(EntryHeader& header, NameParts& parts) {
  if (parts.directoryLength != 0) {
    const std::size_t dirChars = NameLengthOf(parts.directory);
    const std::size_t fileChars = NameLengthOf(header.Name);
    const char* last = LastCharOf(parts.directory.data());
    const std::size_t separator = fileChars != 0 && last != nullptr && *last != '\\' && *last != '/' ? 1 : 0;
    if (dirChars + separator + fileChars >= NameBufferSize) return Refused;
    std::memmove(header.Name.data() + dirChars + separator, header.Name.data(), fileChars + 1);
    std::memcpy(header.Name.data(), parts.directory.data(), dirChars);
    if (separator != 0) header.Name[dirChars] = '\\';
    parts.nameLength += parts.directoryLength + separator;
    if (parts.nameLength > NameBufferSize) return Refused;
  }
  for (std::size_t i = 0; i < parts.nameLength; ++i) {
    if (header.Name[i] == '/') header.Name[i] = '\\';
  }
  os::OemToCharA(header.Name.data());
  return Entry;
}

}  // namespace

HeaderResult ReadEntryHeader(std::FILE* stream, EntryHeader& header) {
  header = EntryHeader{};
  HeaderBytes buffer{};
  std::size_t size = 0;
  const HeaderResult read = ReadHeaderBytes(stream, buffer, size, header);
  if (!read) return read;

  std::memcpy(header.Method.data(), buffer.data() + 2, header.Method.size());
  header.PackedSize = Load32(buffer, 7);
  header.OriginalSize = Load32(buffer, 11);
  header.TimeStamp = Load32(buffer, 15);
  header.Attribute = 0;

  NameParts parts;
  const HeaderResult level = header.Level == 0   ? ReadLevel0(buffer, size, header, parts)
                             : header.Level == 1 ? ReadLevel1(stream, buffer, size, header, parts)
                                                 : ReadLevel2Or3(stream, buffer, size, header, parts);
  if (!level) return level;
  if (parts.asStored) return Entry;
  if (IsFolderStoredAsFile(header, parts)) std::memcpy(header.Method.data(), "-lhd-", header.Method.size());
  return FinishName(header, parts);
}

const char* LastCharOf(const char* name) {
  const char* last = nullptr;
  for (const char* c = name; *c != 0; c = os::NextChar(c)) last = c;
  return last;
}

HeaderResult ReadWalkHeader(std::FILE* stream, EntryHeader& header) {
  const HeaderResult result = ReadEntryHeader(stream, header);
  if (result.outcome == HeaderOutcome::Refused) HostReportError(ERR_DATA);
  return result;
}

// LHARK wrote its own scheme under the ID -lh7-; it is told apart by its
// level-1 header with its OS ID.
std::int32_t MethodCodeOf(const EntryHeader& header) {
  const std::array<char, 5>& id = header.Method;
  if (std::memcmp(id.data(), "-pm0-", id.size()) == 0) return MethodPm0;
  if (std::memcmp(id.data(), "-pm1-", id.size()) == 0) return MethodPm1;
  if (std::memcmp(id.data(), "-pm2-", id.size()) == 0) return MethodPm2;
  if (id[0] != '-' || id[1] != 'l' || id[4] != '-') return -1;
  if (id[2] == 'h') {
    if (id[3] == '7' && header.Level == 1 && header.OsId == OsLhark) return MethodLk7;
    if (id[3] >= '0' && id[3] <= '7') return id[3] - '0';
    if (id[3] == 'd') return MethodLhd;
    if (id[3] == 'x') return MethodLhx;
  } else if (id[2] == 'z') {
    if (id[3] == 's') return MethodLzs;
    if (id[3] == '5') return MethodLz5;
    if (id[3] == '4') return MethodLz4;
  }
  return -1;
}

}  // namespace lzh
