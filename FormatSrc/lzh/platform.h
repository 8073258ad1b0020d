// The operating-system services the module uses. On Windows each is a thin
// call into the Windows API or the C runtime (platform_win.cpp); elsewhere a
// small layer of our own gives the same behaviour (platform_posix.cpp).
//
// 8-bit names are in the ANSI code page with backslash separators, as the
// host and the archive headers hand them over. Wide names are UTF-16.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host_interface.h"

namespace lzh::os {

// FILETIME as one number: 100-nanosecond intervals since 1601-01-01.
using FileTime = std::uint64_t;

// Streams are the C runtime's buffered FILE streams.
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

}  // namespace lzh::os
