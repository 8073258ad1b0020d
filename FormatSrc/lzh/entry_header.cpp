// Entry header reader: one reader per level (0 to 3) for the base header,
// and one walk of the extended headers for levels 1 to 3 (level 1: each read
// behind the base header; level 2: inside the header, 16-bit sizes; level 3:
// inside the header, 32-bit sizes throughout, the whole header read at once).
// The bytes come from the archive stream or from a buffer in memory; the
// reader only parses them: it reports nothing and calls no host callback.
//
// Every value is taken from bytes read for this header. A header whose
// stated sizes would put a field outside those bytes is damaged: levels 0
// and 1 with a size below 21, level 1 too small for its name, CRC and OS ID,
// level 2 below 26, extended headers running past a level-2 header's size,
// an attribute header too short for its attribute, a header CRC (type 0x00)
// that differs from the header's. One writer is tolerated: LHa for OS-9/68k
// states level-2 header sizes two bytes short, so that the final (zero) size
// field of the extended headers stands just after the stated size; those two
// bytes are read too and the packed data starts behind them.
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
constexpr std::uint8_t OsOs9 = 'K';     // LHa for OS-9/68k
constexpr std::uint8_t OsLhark = 0x20;  // LHARK writes a space as its OS ID
constexpr std::size_t UnixExtensionSize = 11;

constexpr std::uint8_t ExtHeaderCrc = 0x00;
constexpr std::uint8_t ExtFileName = 0x01;
constexpr std::uint8_t ExtDirectory = 0x02;
constexpr std::uint8_t ExtComment = 0x3F;
constexpr std::uint8_t ExtAttribute = 0x40;
constexpr std::uint8_t ExtFileTimes = 0x41;
constexpr std::uint8_t ExtLargeSizes = 0x42;
constexpr std::uint8_t ExtWideFileName = 0x44;
constexpr std::uint8_t ExtWideDirectory = 0x45;
constexpr std::uint8_t ExtCodePage = 0x46;
constexpr std::uint8_t ExtUnixMode = 0x50;
constexpr std::uint8_t ExtUnixOwner = 0x51;
constexpr std::uint8_t ExtUnixGroup = 0x52;
constexpr std::uint8_t ExtUnixUser = 0x53;
constexpr std::uint8_t ExtUnixTime = 0x54;
constexpr std::uint16_t ExtNameLimit = 2048;  // type-0x01/0x02 headers from this size on are refused

constexpr std::uint16_t UnixTypeMask = 0xF000;
constexpr std::uint16_t UnixTypeLink = 0xA000;
constexpr std::uint16_t UnixTypeDirectory = 0x4000;
constexpr std::uint16_t UnixTypeFile = 0x8000;

constexpr std::uint16_t WideSeparator = 0xFFFF;  // between the parts of a type-0x45 directory

// FILETIME ticks at 1970-01-01 00:00:00 UTC, and per second.
constexpr os::FileTime UnixEpochTicks = 116'444'736'000'000'000ULL;
constexpr os::FileTime TicksPerSecond = 10'000'000;
// The FILETIMEs Windows takes: up to the largest signed 64-bit value.
constexpr os::FileTime LargestFileTime = 0x7FFF'FFFF'FFFF'FFFFULL;
// 64-bit sizes above this are damage: the positions after an entry, and its
// progress, are signed 64-bit values.
constexpr std::uint64_t LargestSize = std::uint64_t{1} << 62;

using HeaderBytes = std::array<std::uint8_t, HeaderBufferSize>;
using WideName = std::array<char16_t, NameBufferSize>;

constexpr HeaderResult Entry{HeaderOutcome::Entry};
constexpr HeaderResult End{HeaderOutcome::End};
constexpr HeaderResult Damaged{HeaderOutcome::Damaged};
constexpr HeaderResult BadCrc{HeaderOutcome::BadCrc};
constexpr HeaderResult Truncated{HeaderOutcome::Truncated};
constexpr HeaderResult Refused{HeaderOutcome::Refused};

std::uint16_t Load16(const HeaderBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Load32(const HeaderBytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t Load64(const HeaderBytes& b, std::size_t at) {
  return static_cast<std::uint64_t>(Load32(b, at)) | (static_cast<std::uint64_t>(Load32(b, at + 4)) << 32);
}

// Where the header's bytes come from: the archive stream, or bytes in memory.
class ByteSource {
 public:
  explicit ByteSource(std::FILE* stream) : stream_(stream) {}
  ByteSource(const std::uint8_t* data, std::size_t count) : data_(data), left_(count) {}

  // Up to `count` bytes; how many there were.
  std::size_t ReadSome(std::uint8_t* to, std::size_t count) {
    if (stream_ != nullptr) return std::fread(to, 1, count, stream_);
    const std::size_t n = count < left_ ? count : left_;
    std::memcpy(to, data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

  // False when fewer than `count` bytes are left.
  bool Read(std::uint8_t* to, std::size_t count) { return ReadSome(to, count) == count; }

 private:
  std::FILE* stream_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::size_t left_ = 0;
};

bool ReadInto(ByteSource& source, HeaderBytes& b, std::size_t at, std::size_t count) {
  return source.Read(b.data() + at, count);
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

// A run of header bytes: the data of one extended header.
struct Span {
  std::size_t at = 0;
  std::size_t count = 0;
};

// What a header says about the entry beyond the EntryHeader fields.
struct NameParts {
  std::array<char, NameBufferSize> directory{};  // a type-0x02 header's path, 0xFF separators made backslashes
  std::size_t directoryLength = 0;
  std::size_t nameLength = 0;  // bytes of header.Name as stored (slashes there become backslashes)
  bool asStored = false;       // keep header.Name exactly as stored (level 0 with a Unix extension)
  Span wideName;               // type-0x44 data, UTF-16LE
  Span wideDirectory;          // type-0x45 data, UTF-16LE with 0xFFFF separators
  std::uint32_t codePage = 0;  // type-0x46: the code page of the 8-bit names; 0 for the OEM page
  bool hasHeaderCrc = false;   // type-0x00: the header CRC at headerCrcAt
  std::size_t headerCrcAt = 0;
};

// The header's bytes: the 21 that every level starts with, then as many as
// its size says. `size` becomes the header's length as its level counts it:
// levels 0 and 1 size + 2 bytes in all, level 2 size bytes, level 3 the
// 32-bit total.
HeaderResult ReadHeaderBytes(ByteSource& source, HeaderBytes& buffer, std::size_t& size, EntryHeader& header) {
  // Only the end of the input or a 0 byte (the end mark) ends an archive
  // quietly; a header cut short is damage, or entries would go missing unseen.
  const std::size_t got = source.ReadSome(buffer.data(), BaseSize);
  if (got < BaseSize) return got == 0 || buffer[0] == 0 ? End : Truncated;
  header.Level = buffer[20];
  const std::uint8_t level = header.Level;
  size = level == 2 || level == 3 ? Load16(buffer, 0) : buffer[0];
  if (size == 0) return End;
  if (level == 3) {
    // A word size of 4, then the whole header's 32-bit size at offset 24.
    if (size != 4) return Damaged;
    if (!ReadInto(source, buffer, BaseSize, Level3BaseSize - BaseSize)) return Truncated;
    const std::uint32_t total = Load32(buffer, 24);
    if (total < Level3BaseSize || total >= HeaderBufferSize) return Damaged;
    size = total;
    if (!ReadInto(source, buffer, Level3BaseSize, size - Level3BaseSize)) return Truncated;
  } else {
    if (size >= HeaderBufferSize) return Damaged;
    if (size > BaseSize && !ReadInto(source, buffer, BaseSize, size - BaseSize)) return Truncated;
  }
  if (level <= 1) {
    // Levels 0 and 1 are size + 2 bytes long; below 21 the fixed fields
    // (level byte, name length) would lie past the header.
    if (size < BaseSize) return Damaged;
    if (!ReadInto(source, buffer, size, 2)) return Truncated;
  }
  if (level > 3) return Damaged;
  return Entry;
}

// Levels 0 and 1: the checksum over the size bytes behind the first two.
bool ChecksumHolds(const HeaderBytes& buffer, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < size + 2; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  return sum == buffer[1];
}

// OS-9 permissions in Unix terms: the owner's read, write and execute bits
// (0x01, 0x02, 0x04) are the user's, the public ones (0x08, 0x10, 0x20) both
// the group's and everyone else's; 0x80 marks a directory.
constexpr std::uint16_t UnixModeOfOs9(std::uint16_t p) {
  std::uint16_t mode = (p & 0x80) != 0 ? UnixTypeDirectory : UnixTypeFile;
  if ((p & 0x01) != 0) mode |= 0400;
  if ((p & 0x02) != 0) mode |= 0200;
  if ((p & 0x04) != 0) mode |= 0100;
  if ((p & 0x08) != 0) mode |= 0044;
  if ((p & 0x10) != 0) mode |= 0022;
  if ((p & 0x20) != 0) mode |= 0011;
  return mode;
}
static_assert(UnixModeOfOs9(0x27) == (UnixTypeFile | 0711));

// One extended header: its type at `cursor`, then dataSize bytes of data.
// Leaves cursor at the next size field. Refused for a name header too long
// for the name buffer; damaged for an attribute header too short for its
// attribute and a header-CRC header too short for its CRC.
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
    if (dataSize < 2) return Damaged;
    if (header.OsId == OsMsDos || header.OsId == OsHuman || header.OsId == 0) header.Attribute = buffer[cursor];
  } else if (type == ExtHeaderCrc) {
    if (dataSize < 2) return Damaged;
    if (!parts.hasHeaderCrc) {
      parts.hasHeaderCrc = true;
      parts.headerCrcAt = cursor;
    }
  } else if (type == ExtUnixMode && dataSize >= 2) {
    const std::uint16_t stored = Load16(buffer, cursor);
    header.UnixMode = header.OsId == OsOs9 ? UnixModeOfOs9(stored) : stored;
    header.HasUnixMode = 1;
  } else if (type == ExtUnixTime && dataSize >= 4) {
    header.UnixTime = Load32(buffer, cursor);
    header.HasUnixTime = 1;
  } else if (type == ExtFileTimes && dataSize >= 16) {
    // Creation, last write, last access: the second one. 0 is no time.
    const os::FileTime lastWrite = Load64(buffer, cursor + 8);
    if (lastWrite != 0 && lastWrite <= LargestFileTime) {
      header.WriteFileTime = lastWrite;
      header.HasWriteFileTime = 1;
    }
  } else if (type == ExtLargeSizes && dataSize >= 16) {
    header.PackedSize = Load64(buffer, cursor);
    header.OriginalSize = Load64(buffer, cursor + 8);
    if (header.PackedSize > LargestSize || header.OriginalSize > LargestSize) return Damaged;
  } else if (type == ExtWideFileName) {
    parts.wideName = {cursor, dataSize / 2};
  } else if (type == ExtWideDirectory) {
    parts.wideDirectory = {cursor, dataSize / 2};
  } else if (type == ExtCodePage && dataSize >= 4) {
    parts.codePage = Load32(buffer, cursor);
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
// data and the next size field) behind the base header and adds it to
// `streamBytes`. `end` becomes the end of the header's bytes in the buffer.
HeaderResult WalkExtendedHeaders(ByteSource& source, HeaderBytes& buffer, std::size_t cursor, std::size_t size,
                                 EntryHeader& header, NameParts& parts, std::uint64_t& streamBytes,
                                 std::size_t& end) {
  const std::size_t width = header.Level == 3 ? 4 : 2;
  for (;;) {
    if (header.Level != 1 && cursor + width > size) {
      // A size field outside the header: only the level-2 OS-9 one,
      // standing exactly behind the stated size and ending the chain, is
      // taken.
      if (header.Level == 3 || cursor != size || cursor + 2 > HeaderBufferSize) return Damaged;
      if (!ReadInto(source, buffer, cursor, 2)) return Truncated;
      if (Load16(buffer, cursor) != 0) return Damaged;
      end = cursor + 2;
      return Entry;
    }
    const std::size_t next = width == 4 ? Load32(buffer, cursor) : Load16(buffer, cursor);
    cursor += width;
    if (next == 0) {
      end = header.Level == 1 ? cursor : size;
      return Entry;
    }
    if (header.Level == 3) {
      // Type, data and the next size field must lie inside the header.
      if (next < 5 || next > size - cursor) return Damaged;
    } else {
      if (next > HeaderBufferSize - cursor) return Damaged;
      if (header.Level == 1) {
        if (!ReadInto(source, buffer, cursor, next)) return Truncated;
        streamBytes += next;
      } else if (cursor + next > size + 2) {
        return Damaged;  // type and data must lie inside the header
      }
      if (next < 3) return Damaged;
    }
    const HeaderResult taken = TakeExtendedHeader(buffer, cursor, next - width - 1, header, parts);
    if (!taken) return taken;
  }
}

// The type-0x00 header's CRC against the CRC-16 of the header's `end`
// bytes with the CRC's own two bytes taken as 0.
bool HeaderCrcHolds(HeaderBytes& buffer, std::size_t end, const NameParts& parts) {
  if (!parts.hasHeaderCrc) return true;
  const std::uint16_t stored = Load16(buffer, parts.headerCrcAt);
  buffer[parts.headerCrcAt] = 0;
  buffer[parts.headerCrcAt + 1] = 0;
  const std::uint16_t computed = UpdateCrc16(0, buffer.data(), static_cast<std::uint32_t>(end));
  buffer[parts.headerCrcAt] = static_cast<std::uint8_t>(stored);
  buffer[parts.headerCrcAt + 1] = static_cast<std::uint8_t>(stored >> 8);
  return computed == stored;
}

HeaderResult ReadLevel0(const HeaderBytes& buffer, std::size_t size, EntryHeader& header, NameParts& parts) {
  if (!ChecksumHolds(buffer, size)) return Damaged;
  const std::size_t n = buffer[21];
  // Bytes after the CRC field; -2: neither CRC nor OS ID.
  std::int64_t rest = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(n) - 22;
  if (rest == -1 || rest < -2) return Damaged;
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
      header.UnixTime = Load32(buffer, 26 + n);
      header.HasUnixTime = 1;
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

HeaderResult ReadLevel1(ByteSource& source, HeaderBytes& buffer, std::size_t size, EntryHeader& header,
                        NameParts& parts) {
  if (!ChecksumHolds(buffer, size)) return Damaged;
  const std::size_t n = buffer[21];
  if (size < n + 25) return Damaged;  // name, CRC and OS ID must lie in the base header
  CopyName(header.Name, buffer, 22, n);
  parts.nameLength = n;
  header.Crc = Load16(buffer, 22 + n);
  header.HasCrc = 1;
  header.OsId = buffer[24 + n];
  // The first extended header's size was read with the base header.
  std::uint64_t extendedTotal = 0;
  std::size_t end = 0;
  const HeaderResult walked = WalkExtendedHeaders(source, buffer, size, size, header, parts, extendedTotal, end);
  if (!walked) return walked;
  if (!HeaderCrcHolds(buffer, end, parts)) return BadCrc;
  if (extendedTotal != 0) {
    // The stored packed size counts the extended headers; one smaller than
    // them cannot be right.
    if (extendedTotal > header.PackedSize) return Damaged;
    header.PackedSize -= extendedTotal;
  }
  return Entry;
}

// Levels 2 and 3: CRC and OS ID behind the level byte, a UNIX time.
HeaderResult ReadLevel2Or3(ByteSource& source, HeaderBytes& buffer, std::size_t size, EntryHeader& header,
                           NameParts& parts) {
  if (header.Level == 2 && size < 26) return Damaged;  // CRC, OS ID and first size field must lie in the header
  header.Crc = Load16(buffer, 21);
  header.HasCrc = 1;
  header.OsId = buffer[23];
  header.UnixTime = header.TimeStamp;
  header.HasUnixTime = 1;
  std::uint64_t unused = 0;
  std::size_t end = 0;
  const HeaderResult walked =
      WalkExtendedHeaders(source, buffer, header.Level == 2 ? 24 : 28, size, header, parts, unused, end);
  if (!walked) return walked;
  return HeaderCrcHolds(buffer, end, parts) ? Entry : BadCrc;
}

// Some Amiga archivers write an empty folder as a size-0 -lh0- entry with a
// directory header and no file name.
bool IsFolderStoredAsFile(const EntryHeader& header, const NameParts& parts) {
  return std::memcmp(header.Method.data(), "-lh0-", header.Method.size()) == 0 && header.OriginalSize == 0 &&
         header.PackedSize == 0 && parts.directory[0] != 0 && header.Name[0] == 0 && parts.wideName.count == 0;
}

// An 8-bit name part from the code page of the header's type-0x46 header
// (the OEM page when it has none) to the ANSI page, in place. A code page
// that the system does not know, or a name that is not valid in it, is taken
// as the OEM page's. Refused when the converted name does not fit.
HeaderResult ConvertNarrow(std::array<char, NameBufferSize>& text, std::uint32_t codePage) {
  if (codePage == 0 || codePage == os::OemCodePage()) {
    os::OemToCharA(text.data());
    return Entry;
  }
  if (codePage == os::AnsiCodePage()) return Entry;
  WideName wide{};
  std::size_t count = 0;
  if (!os::ToUtf16(codePage, text.data(), NameLengthOf(text), wide.data(), wide.size(), count)) {
    os::OemToCharA(text.data());
    return Entry;
  }
  return os::Utf16ToAnsi(wide.data(), count, text.data(), text.size()) ? Entry : Refused;
}

// A type-0x44 or 0x45 header's UTF-16 in the ANSI page; a directory's
// separators (0xFFFF, '/' and '\') become backslashes and it ends in one.
HeaderResult ConvertWide(const HeaderBytes& buffer, Span span, bool directory, std::array<char, NameBufferSize>& out) {
  WideName wide{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < span.count && count < wide.size() - 1; ++i) {
    char16_t unit = Load16(buffer, span.at + 2 * i);
    if (directory && (unit == WideSeparator || unit == u'/')) unit = u'\\';
    wide[count++] = unit;
  }
  if (directory && count != 0 && wide[count - 1] != u'\\') wide[count++] = u'\\';
  return os::Utf16ToAnsi(wide.data(), count, out.data(), out.size()) ? Entry : Refused;
}

// The directory in front of the file name, slashes made backslashes, the
// code page converted. Refused when the whole does not fit the buffer.
// Amiga LhA 1.22 writes the directory without its final separator: one is put
// in when a file name follows and the directory's last character is none.
// os::NextChar walks the ANSI code page while the name is still in the OEM
// one here; the double-byte pages (932, 936, 949, 950) are always both.
HeaderResult FinishNarrowName(EntryHeader& header, NameParts& parts) {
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
  return ConvertNarrow(header.Name, parts.codePage);
}

// A header with a UTF-16 file or directory name: each part from its UTF-16
// form where there is one, else from its 8-bit form as above, then joined.
HeaderResult FinishWideName(const HeaderBytes& buffer, EntryHeader& header, NameParts& parts) {
  std::array<char, NameBufferSize> directory{};
  if (parts.wideDirectory.count != 0) {
    const HeaderResult converted = ConvertWide(buffer, parts.wideDirectory, true, directory);
    if (!converted) return converted;
  } else if (parts.directoryLength != 0) {
    directory = parts.directory;
    for (char& c : directory) {
      if (c == 0) break;
      if (c == '/') c = '\\';
    }
    const HeaderResult converted = ConvertNarrow(directory, parts.codePage);
    if (!converted) return converted;
    const char* last = LastCharOf(directory.data());
    const std::size_t length = NameLengthOf(directory);
    if (last != nullptr && *last != '\\') {
      if (length + 1 >= directory.size()) return Refused;
      directory[length] = '\\';
      directory[length + 1] = 0;
    }
  }
  if (parts.wideName.count != 0) {
    const HeaderResult converted = ConvertWide(buffer, parts.wideName, false, header.Name);
    if (!converted) return converted;
  } else {
    for (std::size_t i = 0; i < parts.nameLength && header.Name[i] != 0; ++i) {
      if (header.Name[i] == '/') header.Name[i] = '\\';
    }
    const HeaderResult converted = ConvertNarrow(header.Name, parts.codePage);
    if (!converted) return converted;
  }
  const std::size_t dirChars = NameLengthOf(directory);
  const std::size_t fileChars = NameLengthOf(header.Name);
  if (dirChars + fileChars >= NameBufferSize) return Refused;
  std::memmove(header.Name.data() + dirChars, header.Name.data(), fileChars + 1);
  std::memcpy(header.Name.data(), directory.data(), dirChars);
  header.HasWideName = 1;
  return Entry;
}

// A Unix mode of the link type, or a -lhd- entry named "link|target": the
// name is cut at the '|' (a character, not a byte: a Shift-JIS trail byte
// can be 0x7C) and the rest is the target.
void FindLink(EntryHeader& header) {
  const bool linkMode = header.HasUnixMode != 0 && (header.UnixMode & UnixTypeMask) == UnixTypeLink;
  const bool directory = std::memcmp(header.Method.data(), "-lhd-", header.Method.size()) == 0;
  const char* const name = header.Name.data();
  const char* bar = name;
  while (*bar != 0 && *bar != '|') bar = os::NextChar(bar);
  const bool hasTarget = *bar == '|';
  if (!linkMode && !(directory && hasTarget)) return;
  header.IsLink = 1;
  if (!hasTarget) return;
  const auto at = static_cast<std::size_t>(bar - name);
  std::memcpy(header.LinkTarget.data(), name + at + 1, NameLengthOf(header.Name) - at);
  header.Name[at] = 0;
}

HeaderResult ReadHeader(ByteSource& source, EntryHeader& header) {
  header = EntryHeader{};
  HeaderBytes buffer{};
  std::size_t size = 0;
  const HeaderResult read = ReadHeaderBytes(source, buffer, size, header);
  if (!read) return read;

  std::memcpy(header.Method.data(), buffer.data() + 2, header.Method.size());
  header.PackedSize = Load32(buffer, 7);
  header.OriginalSize = Load32(buffer, 11);
  header.TimeStamp = Load32(buffer, 15);
  header.Attribute = 0;

  NameParts parts;
  const HeaderResult level = header.Level == 0   ? ReadLevel0(buffer, size, header, parts)
                             : header.Level == 1 ? ReadLevel1(source, buffer, size, header, parts)
                                                 : ReadLevel2Or3(source, buffer, size, header, parts);
  if (!level) return level;
  if (!parts.asStored) {
    if (IsFolderStoredAsFile(header, parts)) std::memcpy(header.Method.data(), "-lhd-", header.Method.size());
    const HeaderResult named = parts.wideName.count != 0 || parts.wideDirectory.count != 0
                                   ? FinishWideName(buffer, header, parts)
                                   : FinishNarrowName(header, parts);
    if (!named) return named;
  }
  FindLink(header);
  return Entry;
}

}  // namespace

HeaderResult ReadEntryHeader(std::FILE* stream, EntryHeader& header) {
  ByteSource source(stream);
  return ReadHeader(source, header);
}

HeaderResult ParseEntryHeader(const std::uint8_t* data, std::size_t count, EntryHeader& header) {
  ByteSource source(data, count);
  return ReadHeader(source, header);
}

const char* LastCharOf(const char* name) {
  const char* last = nullptr;
  for (const char* c = name; *c != 0; c = os::NextChar(c)) last = c;
  return last;
}

HeaderResult ReadWalkHeader(std::FILE* stream, EntryHeader& header) {
  const HeaderResult result = ReadEntryHeader(stream, header);
  if (result.outcome == HeaderOutcome::Entry) {
    if (header.Level >= 2) header.TimeStamp = HostUnixTimeToDos(header.TimeStamp);
  } else if (result.outcome != HeaderOutcome::End) {
    HostReportError(ERR_DATA);
  }
  return result;
}

bool LastWriteTime(const EntryHeader& header, os::FileTime& utc) {
  if (header.HasWriteFileTime != 0) {
    utc = header.WriteFileTime;
    return true;
  }
  if (header.HasUnixTime != 0) {
    utc = UnixEpochTicks + header.UnixTime * TicksPerSecond;
    return true;
  }
  // Levels 0 and 1 only: the MS-DOS field in local time.
  os::FileTime local = 0;
  return os::DosDateTimeToFileTime(static_cast<std::uint16_t>(header.TimeStamp >> 16),
                                   static_cast<std::uint16_t>(header.TimeStamp & 0xFFFF), local) &&
         os::LocalFileTimeToFileTime(local, utc);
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
