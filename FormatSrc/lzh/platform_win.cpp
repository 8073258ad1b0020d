// The operating-system services of the Windows build: each one is a thin
// call into the Windows API or the C runtime, with no behaviour of our own.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace lzh::os {

namespace {

// OpenForReading casts names unit by unit, which keeps them intact only while both types have the
// same width.
static_assert(sizeof(wchar_t) == sizeof(WideChar), "UTF-16 code units are wchar_t on Windows");

FILETIME ToFileTime(FileTime value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// Inverse of ToFileTime. The high half is widened before the shift, because shifting a 32-bit
// DWORD by 32 is undefined.
FileTime FromFileTime(const FILETIME& ft) {
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The OS handle behind a C runtime stream; INVALID_HANDLE_VALUE when it has none.
HANDLE StreamHandle(std::FILE* stream) {
  const int fd = _fileno(stream);
  // A stream with no file behind it, such as stdout in a program without a console, has a negative
  // descriptor, which _get_osfhandle must not be given.
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// The name must be non-null and end in a zero unit. Running out of memory gives the same null
// result as a failed open, so no exception reaches the caller.
std::FILE* OpenForReading(const WideChar* name) {
  // Same 16-bit units, copied into the C runtime's own character type.
  try {
    std::wstring wide;
    for (const WideChar* p = name; *p != 0; ++p) wide.push_back(static_cast<wchar_t>(*p));
    return _wfopen(wide.c_str(), L"rb");
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::FILE* CreateForWriting(const char* name) { return std::fopen(name, "wb"); }

// The 64-bit call is needed because long has 32 bits on Windows, so plain fseek could not reach
// past 2 GiB.
bool SeekFile(std::FILE* stream, std::int64_t offset, int origin) {
  return _fseeki64(stream, offset, origin) == 0;
}

std::int64_t TellFile(std::FILE* stream) { return _ftelli64(stream); }

bool IsCharacterDevice(std::FILE* stream) {
  const HANDLE handle = StreamHandle(stream);
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

// The leading :: picks the Windows function; without it the name would resolve to this wrapper.
// The output is written only on success.
bool DosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& fileTime) {
  FILETIME ft;
  if (::DosDateTimeToFileTime(dosDate, dosTime, &ft) == 0) return false;
  fileTime = FromFileTime(ft);
  return true;
}

bool FileTimeToDosDateTime(FileTime fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime) {
  const FILETIME ft = ToFileTime(fileTime);
  WORD date = 0;
  WORD time = 0;
  if (::FileTimeToDosDateTime(&ft, &date, &time) == 0) return false;
  dosDate = date;
  dosTime = time;
  return true;
}

// Windows applies the daylight saving setting in force now, not the one at the given time, so
// results can shift by an hour between seasons.
bool FileTimeToLocalFileTime(FileTime utc, FileTime& local) {
  const FILETIME in = ToFileTime(utc);
  FILETIME out;
  if (::FileTimeToLocalFileTime(&in, &out) == 0) return false;
  local = FromFileTime(out);
  return true;
}

bool LocalFileTimeToFileTime(FileTime local, FileTime& utc) {
  const FILETIME in = ToFileTime(local);
  FILETIME out;
  if (::LocalFileTimeToFileTime(&in, &out) == 0) return false;
  utc = FromFileTime(out);
  return true;
}

bool SetLastWriteTime(std::FILE* stream, FileTime lastWrite) {
  // Buffered data written later would move the time again.
  if (std::fflush(stream) != 0) return false;
  const HANDLE handle = StreamHandle(stream);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = ToFileTime(lastWrite);
  // The two nulls leave creation and access times as they are. The stream must have been opened
  // for writing, or the call fails.
  return ::SetFileTime(handle, nullptr, nullptr, &ft) != 0;
}

bool SetFileAttributesA(const char* path, std::uint32_t attributes) {
  return ::SetFileAttributesA(path, attributes) != 0;
}

// Creates only the last path component, and also returns false when the directory already exists.
bool CreateDirectoryA(const char* path) { return ::CreateDirectoryA(path, nullptr) != 0; }

bool DeleteFileA(const char* path) { return ::DeleteFileA(path) != 0; }

void OemToCharA(char* text) { ::OemToCharA(text, text); }

unsigned OemCodePage() { return ::GetOEMCP(); }
unsigned AnsiCodePage() { return ::GetACP(); }

bool ToUtf16(unsigned codePage, const char* text, std::size_t length, char16_t* out, std::size_t room,
             std::size_t& count) {
  count = 0;
  if (length == 0) return true;
  if (::IsValidCodePage(codePage) == 0 || length > 0x7FFFFFFF || room > 0x7FFFFFFF) return false;
  const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                      reinterpret_cast<wchar_t*>(out), static_cast<int>(room));
  if (n <= 0) return false;
  count = static_cast<std::size_t>(n);
  return true;
}

bool Utf16ToAnsi(const char16_t* text, std::size_t count, char* out, std::size_t room) {
  std::size_t units = 0;
  while (units < count && text[units] != 0) ++units;
  if (room == 0 || units > 0x7FFFFFFF || room > 0x7FFFFFFF) return false;
  int n = 0;
  if (units != 0) {
    // UTF-8 takes neither flags nor a default character.
    const bool utf8 = ::GetACP() == CP_UTF8;
    n = ::WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(text),
                              static_cast<int>(units), out, static_cast<int>(room - 1), utf8 ? nullptr : "?",
                              nullptr);
    if (n <= 0) return false;
  }
  out[n] = 0;
  return true;
}

void SelectCodePages() {}  // the system's code pages

// Steps over a double-byte character as one. At the terminator it returns the same pointer, so
// loops must test for zero themselves.
const char* NextChar(const char* text) { return ::CharNextA(text); }

// --- Files and folders below the destination ---------------------------------

namespace {

// errno for a failed Windows call, so that the host (sharing the C runtime)
// finds the reason where it looks.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EACCES;
  }
}

Opened Failure(DWORD error) {
  errno = ErrnoOf(error);
  return errno == ENOENT ? Opened::MissingFolder : Opened::Failed;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Opens `path` itself (a link or junction is not followed) for `access`,
// sharing it for reading and writing but not for deletion: while the handle
// is held nobody renames, deletes or replaces what it names.
HANDLE OpenHeld(const std::string& path, DWORD access) {
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A folder and no reparse point, by the handle that holds it.
bool IsPlainFolder(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info) == 0) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The entry's folders of a destination path, each opened, checked on its
// handle and held until this ends; then the last component.
class HeldPath {
 public:
  HeldPath(const HeldPath&) = delete;
  HeldPath& operator=(const HeldPath&) = delete;
  HeldPath() = default;
  ~HeldPath() {
    for (HANDLE h : handles_) ::CloseHandle(h);
  }

  // With `made` (MakeFolders), a missing folder is made below the folders
  // held so far and then opened and checked like any other; `*made` counts
  // the folders from the first one made down.
  Opened Walk(const char* path, std::size_t ownStart, std::size_t& missingAt, std::size_t* made = nullptr) {
    missingAt = std::strlen(path);
    if (made != nullptr) *made = 0;
    lastStart_ = ownStart;
    for (const char* c = path + ownStart; *c != 0; c = NextChar(c))
      if (IsPathSeparator(*c)) lastStart_ = static_cast<std::size_t>(c - path) + 1;
    std::size_t start = ownStart;
    for (const char* c = path + ownStart; *c != 0; c = NextChar(c)) {
      if (!IsPathSeparator(*c)) continue;
      const std::size_t end = static_cast<std::size_t>(c - path);
      const std::string folder(path, end);
      HANDLE h = OpenHeld(folder, FILE_READ_ATTRIBUTES);
      DWORD error = ::GetLastError();
      if (h == INVALID_HANDLE_VALUE && made != nullptr &&
          (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
        // ERROR_ALREADY_EXISTS: made meanwhile by someone else, and opened as it is.
        const bool madeHere = ::CreateDirectoryA(folder.c_str(), nullptr) != 0;
        error = ::GetLastError();
        if (madeHere || error == ERROR_ALREADY_EXISTS) {
          if (madeHere || *made != 0) ++*made;
          h = OpenHeld(folder, FILE_READ_ATTRIBUTES);
          error = ::GetLastError();
        }
      }
      if (h == INVALID_HANDLE_VALUE) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) missingAt = start;
        return Failure(error);
      }
      handles_.push_back(h);
      if (!IsPlainFolder(h)) {
        errno = ELOOP;  // a file, a link or a junction where a folder should be
        return Opened::Failed;
      }
      start = end + 1;
    }
    return Opened::Ok;
  }

  std::size_t LastStart() const { return lastStart_; }
  void Hold(HANDLE h) { handles_.push_back(h); }

  std::string temporaryPath;     // an output's file until it takes its path
  std::uint32_t attributes = 0;  // an output's attributes, set once it has

 private:
  std::vector<HANDLE> handles_;
  std::size_t lastStart_ = 0;
};

HeldPath* HeldOf(const Output& out) { return reinterpret_cast<HeldPath*>(out.folder); }

void Release(Output& out) {
  delete HeldOf(out);
  out.folder = -1;
}

bool ToWide(const std::string& text, std::wstring& wide) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  wide.assign(static_cast<std::size_t>(n), L'\0');
  return ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n) == n;
}

}  // namespace

void EndWalk() {}

Opened OpenOutput(const char* path, std::size_t ownStart, Output& out, std::size_t& missingAt) {
  out = Output{};
  auto held = std::make_unique<HeldPath>();
  const Opened walked = held->Walk(path, ownStart, missingAt);
  if (walked != Opened::Ok) return walked;
  const std::size_t lastStart = held->LastStart();
  if (path[lastStart] == 0) {
    errno = EISDIR;
    return Opened::Failed;
  }
  // Only a file or a link (which is replaced, never followed) gives way:
  // not a folder, nor a device (NUL, COM1, ...) or a pipe.
  const HANDLE existing = OpenHeld(path, 0);
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool folder = ::GetFileInformationByHandle(existing, &info) != 0 &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool disk = ::GetFileType(existing) == FILE_TYPE_DISK;
    ::CloseHandle(existing);
    if (folder || !disk) {
      errno = folder ? EISDIR : EEXIST;
      return Opened::Failed;
    }
  }
  static std::uint32_t counter = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    const auto tag = static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761u + counter++;
    std::snprintf(out.temporaryName.data(), out.temporaryName.size(), "%s%0*x%s", output_file::TemporaryPrefix,
                  static_cast<int>(output_file::TemporaryDigits), tag, output_file::TemporarySuffix);
    held->temporaryPath = std::string(path, lastStart) + out.temporaryName.data();
    file = ::CreateFileA(held->temporaryPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return Failure(::GetLastError());
  }
  if (file == INVALID_HANDLE_VALUE) return Failure(ERROR_FILE_EXISTS);
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
  out.stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (out.stream == nullptr) {
    if (fd >= 0) _close(fd); else ::CloseHandle(file);
    ::DeleteFileA(held->temporaryPath.c_str());
    errno = EMFILE;
    return Opened::Failed;
  }
  out.folder = reinterpret_cast<std::intptr_t>(held.release());
  return Opened::Ok;
}

bool CommitOutput(Output& out, const char* path) {
  HeldPath* held = HeldOf(out);
  std::wstring from;
  std::wstring to;
  if (!ToWide(held->temporaryPath, from) || !ToWide(path, to)) {
    DiscardOutput(out);
    errno = EINVAL;
    return false;
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const int error = ErrnoOf(::GetLastError());
    DiscardOutput(out);
    errno = error;
    return false;
  }
  ::SetFileAttributesA(path, held->attributes);
  Release(out);
  return true;
}

void DiscardOutput(Output& out) {
  CloseOutput(out);
  if (HeldPath* held = HeldOf(out)) ::DeleteFileA(held->temporaryPath.c_str());
  Release(out);
}

bool SetOutputAttributes(Output& out, std::uint32_t attributes, bool, std::uint32_t) {
  // Set by name once the file has its path: a read-only file could not take it.
  if (HeldPath* held = HeldOf(out)) held->attributes = attributes;
  return true;
}

Opened MakeFolder(const char* path, std::size_t ownStart, bool& made, std::size_t& missingAt) {
  made = false;
  HeldPath held;
  const Opened walked = held.Walk(path, ownStart, missingAt);
  if (walked != Opened::Ok) return walked;
  if (::CreateDirectoryA(path, nullptr) != 0) {
    made = true;
    return Opened::Ok;
  }
  const DWORD error = ::GetLastError();
  const HANDLE h = error == ERROR_ALREADY_EXISTS ? OpenHeld(path, FILE_READ_ATTRIBUTES) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return Failure(error);
  const bool folder = IsPlainFolder(h);
  ::CloseHandle(h);
  if (folder) return Opened::Ok;
  errno = EEXIST;
  return Opened::Failed;
}

Opened MakeFolders(const char* path, std::size_t ownStart, std::size_t& made) {
  HeldPath held;
  std::size_t missingAt = 0;
  return held.Walk(path, ownStart, missingAt, &made);
}

bool FinishFolder(const char* path, std::size_t ownStart, std::uint32_t attributes, bool, std::uint32_t,
                  bool hasTime, FileTime lastWrite) {
  HeldPath held;
  std::size_t missingAt = 0;
  if (held.Walk(path, ownStart, missingAt) != Opened::Ok) return false;
  const HANDLE h = OpenHeld(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  held.Hold(h);
  if (!IsPlainFolder(h)) return false;
  bool ok = ::SetFileAttributesA(path, attributes) != 0;
  if (hasTime) {
    const FILETIME ft = ToFileTime(lastWrite);
    ok = ::SetFileTime(h, nullptr, nullptr, &ft) != 0 && ok;
  }
  return ok;
}

}  // namespace lzh::os
