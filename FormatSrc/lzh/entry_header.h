// One LZH entry header (levels 0 to 3 with their extended headers) as
// the listing and the extraction use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace lzh {

constexpr std::size_t NameBufferSize = 2048;  // paths: at most 2047 bytes and a NUL

struct EntryHeader {
  std::array<char, 5> Method; // method ID as stored, e.g. "-lh5-", no NUL; -lhd- for an empty folder stored as -lh0-
  // Packed bytes after the header (level 1: minus extended headers) and the
  // unpacked size: the 32-bit fields, or a type-0x42 header's 64-bit ones.
  std::uint64_t PackedSize;
  std::uint64_t OriginalSize;
  // The base header's time field: levels 0 and 1 an MS-DOS date (high 16)
  // and time (low 16) in local time, as stored; levels 2 and 3 the stored
  // UNIX time, which ReadWalkHeader turns into the host's MS-DOS form (UTC).
  std::uint32_t TimeStamp;
  std::uint8_t Attribute;     // MS-DOS attributes from a type-0x40 extended header, else 0
  std::uint8_t Level;         // 0 to 3
  std::array<char, NameBufferSize> Name;  // NUL-terminated, ANSI code page, backslash separators
  std::uint16_t Crc;          // CRC-16 of the unpacked data, valid when HasCrc
  std::uint8_t HasCrc;
  std::uint8_t OsId;          // creator's OS byte, 0 when absent
  // Unix st_mode (type-0x50 header, level-0 Unix extension; from OS-9/68k
  // its permissions in Unix terms), valid when HasUnixMode.
  std::uint16_t UnixMode;
  std::uint8_t HasUnixMode;
  // The exact last-write times a header may carry besides the MS-DOS field:
  // a UNIX time in UTC (type-0x54 header, level-0 Unix extension, levels 2
  // and 3's time field) and a FILETIME (type-0x41 header).
  std::uint32_t UnixTime;
  std::uint8_t HasUnixTime;
  os::FileTime WriteFileTime;
  std::uint8_t HasWriteFileTime;
  // A symbolic link (a Unix mode of the link type, or a -lhd- entry named
  // "link|target"): Name is the link, LinkTarget what it points to (empty
  // when the archive lost it), in the same code page and with the same
  // backslash separators.
  std::uint8_t IsLink;
  std::array<char, NameBufferSize> LinkTarget;
  std::uint8_t HasWideName;  // Name comes (in part) from UTF-16 (type-0x44/0x45 headers)
  std::uint16_t Uid;          // owner's uid and gid (type-0x51 header, level-0 Unix extension), valid when HasOwner
  std::uint16_t Gid;
  std::uint8_t HasOwner;
  std::array<char, 64> User;   // type-0x53 header (user name), NUL-terminated, cut to fit; empty when absent
  std::array<char, 64> Group;  // type-0x52 header (group name), the same way
  std::array<char, NameBufferSize> Comment;  // type-0x3F header, the same way
};

// What ReadEntryHeader found.
enum class HeaderOutcome : std::uint8_t {
  Entry,      // the header is filled; the stream stands at the entry's first packed byte
  End,        // the end of the archive: the end of the input, or a size of 0 (fewer bytes
              // left than any header has are the end only when the first is 0)
  Damaged,    // sizes or checks that do not hold together
  BadCrc,     // a sound header whose header CRC (type 0x00) differs: damaged too
  Truncated,  // the input ends inside the header (also a header cut short at the end of the file)
  Refused,    // a sound header whose name does not fit the name buffer
};

struct HeaderResult {
  HeaderOutcome outcome;
  // True for an entry: the walk over the archive goes on.
  explicit operator bool() const { return outcome == HeaderOutcome::Entry; }
};

// Reads the header at the stream's position. It reports nothing and calls
// no host callback: what went wrong is in the result.
HeaderResult ReadEntryHeader(std::FILE* stream, EntryHeader& header);

// The same over `count` bytes in memory (the signature scan's buffer).
HeaderResult ParseEntryHeader(const std::uint8_t* data, std::size_t count, EntryHeader& header);

// ReadEntryHeader for the walks of the listing and the extraction, which
// end at anything but an entry: a damaged, cut or refused header is
// reported once, as ERR_DATA. A level-2 or level-3 time goes through the
// host's UnixTimeToDos here.
HeaderResult ReadWalkHeader(std::FILE* stream, EntryHeader& header);

// The last character of a NUL-terminated name, found from the start
// (os::NextChar): in a double-byte code page a final 0x5C byte may be the
// second half of a character. Null for an empty name.
const char* LastCharOf(const char* name);

// The entry's last-write time in UTC from the most exact source its header
// holds: the FILETIME, else the UNIX time, else the MS-DOS field (local
// time). False when there is none that gives a time.
bool LastWriteTime(const EntryHeader& header, os::FileTime& utc);

// The MethodCode (decode/decode.h) of an entry's method, or -1 for one this
// module cannot extract.
std::int32_t MethodCodeOf(const EntryHeader& header);

}  // namespace lzh
