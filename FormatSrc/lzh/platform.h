// The operating-system services the module uses. On Windows each is a thin
// call into the Windows API or the C runtime (platform_win.cpp); elsewhere a
// small layer of our own gives the same behaviour (platform_posix.cpp).
//
// 8-bit names are in the ANSI code page with backslash separators, as the
// host and the archive headers hand them over. Wide names are UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host_interface.h"

namespace lzh::os {

// FILETIME as one number: 100-nanosecond intervals since 1601-01-01.
using FileTime = std::uint64_t;

// Streams are the C runtime's buffered FILE streams. A failing
// CreateForWriting, like a failing write, leaves errno as the C runtime set
// it: the module reports ERR_CREATE or ERR_WRITE right after, and the host
// (which shares the C runtime) reads the reason there.
std::FILE* OpenForReading(const WideChar* name);  // binary, by UTF-16 name
std::FILE* CreateForWriting(const char* name);    // binary, truncating, by 8-bit name
bool SeekFile(std::FILE* stream, std::int64_t offset, int origin);  // SEEK_SET/CUR/END
std::int64_t TellFile(std::FILE* stream);                          // -1 on failure
bool IsCharacterDevice(std::FILE* stream);

// Time conversions; each returns false where Windows fails.
bool DosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& fileTime);
bool FileTimeToDosDateTime(FileTime fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime);
bool FileTimeToLocalFileTime(FileTime utc, FileTime& local);
bool LocalFileTimeToFileTime(FileTime local, FileTime& utc);

// Sets only the last-write time of an open file (creation and access times stay).
bool SetLastWriteTime(std::FILE* stream, FileTime lastWrite);

bool SetFileAttributesA(const char* path, std::uint32_t attributes);
bool CreateDirectoryA(const char* path);
bool DeleteFileA(const char* path);

// Converts a NUL-terminated string in place from the OEM to the ANSI code page.
void OemToCharA(char* text);

// The OEM and ANSI code pages in use (GetOEMCP, GetACP; 65001 for UTF-8).
unsigned OemCodePage();
unsigned AnsiCodePage();

// `length` bytes in code page `codePage` as UTF-16 into `out` (room for
// `room` units), `count` the units written. False when the system does not
// know the page, a byte sequence is not valid in it, or `out` is too small.
bool ToUtf16(unsigned codePage, const char* text, std::size_t length, char16_t* out, std::size_t room,
             std::size_t& count);

// `count` UTF-16 units in the ANSI code page, NUL-terminated, into `out`
// (`room` bytes). A character the page lacks, or an unpaired surrogate,
// becomes '?' (no best-fit replacement: a look-alike of a separator or a dot
// stays no separator or dot). False when the result does not fit.
bool Utf16ToAnsi(const char16_t* text, std::size_t count, char* out, std::size_t room);

// Code pages. Windows uses the system's OEM and ANSI code pages. The POSIX
// build emulates one of the pairs Windows uses, chosen by the host through
// the environment variable LZH_CODEPAGE (read by SelectCodePages):
// "OEM/ANSI" such as "850/1252", or one code page standing for the pair
// Windows gives it ("932" is 932/932, "850" is 850/1252, "utf-8" or "65001"
// is UTF-8 for both). Unset, empty or unknown: 437/1252.
void SelectCodePages();

// The character after the one at `text` in the ANSI code page, as CharNextA
// finds it: in a double-byte code page (932, 936, 949, 950) a lead byte and
// the byte after it are one character, so a trail byte 0x5C is never taken
// for a backslash. Stays at the terminating NUL.
const char* NextChar(const char* text);

// Unix permission bits for a file or folder: the mode's 0777 bits less the
// umask (setuid, setgid and sticky never); Windows has none and ignores it.
bool SetUnixMode(const char* path, std::uint32_t mode);

// Last-write time of a folder by name (creation and access times stay).
bool SetDirectoryTime(const char* path, FileTime lastWrite);

// True when the path names an existing folder (links followed).
bool IsDirectory(const char* path);

}  // namespace lzh::os
