// The operating-system services the module uses. On Windows each is a thin
// call into the Windows API or the C runtime (platform_win.cpp); elsewhere a
// small layer of our own gives the same behaviour (platform_posix.cpp).
//
// 8-bit names are in the ANSI code page with backslash separators, as the
// host and the archive headers hand them over. Wide names are UTF-16.
#pragma once

#include <array>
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

// --- Files and folders below the destination ---------------------------------
//
// A destination path is the one the host made of an entry's name: its first
// `ownStart` bytes are the folder the host extracts into (empty: the current
// folder), taken as they stand; the rest are the entry's own components,
// which are walked one by one from that folder's descriptor (POSIX: openat
// with O_NOFOLLOW|O_DIRECTORY; Windows: a handle per folder, held while it is
// used, that must be no reparse point and cannot be renamed meanwhile), so
// that no symbolic link, junction or swapped folder on the way is followed.
// Folders reached are remembered until EndWalk, so that the entries of a deep
// tree do not walk it again each time.

enum class Opened : std::uint8_t {
  Ok,
  MissingFolder,  // a folder on the way does not exist (errno ENOENT)
  Failed,         // anything else; errno gives the reason
};

// An output file. It is written under a temporary name in the entry's own
// folder and takes the entry's path only at CommitOutput, so that whatever
// stood there stays exactly as it was until the new file is complete; an
// existing file is never opened for writing.
struct Output {
  std::FILE* stream = nullptr;
  std::intptr_t folder = -1;                 // POSIX: the descriptor of the entry's folder (the walk's)
  std::array<char, 24> temporaryName{};      // the temporary file's name in that folder
};

// Walks to the entry's folder and creates the temporary file there
// (O_CREAT|O_EXCL|O_NOFOLLOW; Windows: CREATE_NEW). Refused (Failed) when
// something other than a regular file or a symbolic link stands at the path:
// a folder (EISDIR), a FIFO, a device or a socket (EEXIST). On MissingFolder,
// `missingAt` is the offset in `path` of the first of the entry's own
// folders that does not exist (the length of the path when the host's part
// is missing).
Opened OpenOutput(const char* path, std::size_t ownStart, Output& out, std::size_t& missingAt);
// Closes the stream; false (errno set) when the close fails.
inline bool CloseOutput(Output& out) {
  std::FILE* stream = out.stream;
  out.stream = nullptr;
  return stream == nullptr || std::fclose(stream) == 0;
}
// Puts the closed temporary file in place of the path (rename;
// MoveFileExW with MOVEFILE_REPLACE_EXISTING); on failure it is deleted and
// errno gives the reason.
bool CommitOutput(Output& out, const char* path);
// Closes the stream if still open and deletes the temporary file.
void DiscardOutput(Output& out);
// The entry's MS-DOS attributes (and Unix mode, if it has one) on the open
// output file, as SetFileAttributesA and the mode's permission bits less the
// umask would set them on the finished file.
bool SetOutputAttributes(Output& out, std::uint32_t attributes, bool hasUnixMode, std::uint32_t unixMode);

// Makes the folder at the destination path (mkdirat below the walked
// folders). Ok when a folder (no link) stands there afterwards, `made`
// telling whether this call made it; otherwise errno is set (EEXIST when
// something else stands there), with `missingAt` as for OpenOutput.
Opened MakeFolder(const char* path, std::size_t ownStart, bool& made, std::size_t& missingAt);

// Makes the entry's folders of a destination path that are missing, each in
// the folder the walk reached (mkdirat; Windows: CreateDirectory below the
// held folders) and then walked into like any other, so that a link on the
// way is refused (ELOOP) and nothing is made beyond it. Ok when all of them
// stand as folders afterwards; otherwise errno is set. `made` counts the
// entry's folders from the first one this call made down to the last one it
// reached (0: none made), also when one further down failed.
Opened MakeFolders(const char* path, std::size_t ownStart, std::size_t& made);

// Attributes, Unix mode (with hasUnixMode) and last-write time (with
// hasTime) of a folder at a destination path, reached by the same walk.
bool FinishFolder(const char* path, std::size_t ownStart, std::uint32_t attributes, bool hasUnixMode,
                  std::uint32_t unixMode, bool hasTime, FileTime lastWrite);

// Forgets the folders remembered by the walk (and closes their descriptors).
void EndWalk();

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

}  // namespace lzh::os
