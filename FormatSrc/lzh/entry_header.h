// One LZH entry header (levels 0 to 3 with their extended headers) as
// the listing and the extraction use it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace lzh {

constexpr std::size_t NameBufferSize = 2048;  // paths: at most 2047 bytes and a NUL

struct EntryHeader {
  std::array<char, 5> Method; // method ID as stored, e.g. "-lh5-", no NUL; -lhd- for an empty folder stored as -lh0-
  std::uint32_t PackedSize;   // packed bytes after the header (level 1: minus extended headers)
  std::uint32_t OriginalSize; // unpacked size
  std::uint32_t TimeStamp;    // MS-DOS date (high 16) and time (low 16); local for levels 0/1, UTC for 2/3
  std::uint8_t Attribute;     // MS-DOS attributes from a type-0x40 extended header, else 0
  std::uint8_t Level;         // 0 to 3
  std::array<char, NameBufferSize> Name;  // NUL-terminated, ANSI code page, backslash separators
  std::uint16_t Crc;          // CRC-16 of the unpacked data, valid when HasCrc
  std::uint8_t HasCrc;
  std::uint8_t OsId;          // creator's OS byte, 0 when absent
  std::uint16_t UnixMode;     // Unix st_mode (type-0x50 header, level-0 Unix extension), valid when HasUnixMode
  std::uint8_t HasUnixMode;
  std::uint16_t Uid;          // owner's uid and gid (type-0x51 header, level-0 Unix extension), valid when HasOwner
  std::uint16_t Gid;
  std::uint8_t HasOwner;
  std::array<char, 64> User;   // type-0x53 header (user name), NUL-terminated, cut to fit; empty when absent
  std::array<char, 64> Group;  // type-0x52 header (group name), the same way
  std::array<char, NameBufferSize> Comment;  // type-0x3F header, the same way
};

// What ReadEntryHeader found.
enum class HeaderOutcome : std::uint8_t {
  Entry,    // the header is filled; the stream stands at the entry's first packed byte
  End,      // the end of the archive: a size of 0, or fewer bytes left than any header has
  Damaged,  // sizes that do not hold together, or bytes missing; reported as ERR_DATA
  Refused,  // a sound header whose name does not fit the name buffer; nothing reported
};

struct HeaderResult {
  HeaderOutcome outcome;
  // True for an entry: the walk over the archive goes on.
  explicit operator bool() const { return outcome == HeaderOutcome::Entry; }
};

// Reads the header at the stream's position.
HeaderResult ReadEntryHeader(std::FILE* stream, EntryHeader& header);

// ReadEntryHeader for the walks of the listing and the extraction, which
// end at anything but an entry: a refused header is reported there as
// ERR_DATA too, so that a walk never ends early without a word.
HeaderResult ReadWalkHeader(std::FILE* stream, EntryHeader& header);

// The last character of a NUL-terminated name, found from the start
// (os::NextChar): in a double-byte code page a final 0x5C byte may be the
// second half of a character. Null for an empty name.
const char* LastCharOf(const char* name);

// The MethodCode (decode/decode.h) of an entry's method, or -1 for one this
// module cannot extract.
std::int32_t MethodCodeOf(const EntryHeader& header);

}  // namespace lzh
