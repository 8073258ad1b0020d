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

#include <io.h>

#include <cstdio>
#include <new>
#include <string>

namespace lzh::os {

namespace {

static_assert(sizeof(wchar_t) == sizeof(WideChar), "UTF-16 code units are wchar_t on Windows");

FILETIME ToFileTime(FileTime value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

FileTime FromFileTime(const FILETIME& ft) {
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The OS handle behind a C runtime stream; INVALID_HANDLE_VALUE when it has none.
HANDLE StreamHandle(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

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

bool SeekFile(std::FILE* stream, std::int64_t offset, int origin) {
  return _fseeki64(stream, offset, origin) == 0;
}

std::int64_t TellFile(std::FILE* stream) { return _ftelli64(stream); }

bool IsCharacterDevice(std::FILE* stream) {
  const HANDLE handle = StreamHandle(stream);
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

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
  return ::SetFileTime(handle, nullptr, nullptr, &ft) != 0;
}

bool SetFileAttributesA(const char* path, std::uint32_t attributes) {
  return ::SetFileAttributesA(path, attributes) != 0;
}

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

const char* NextChar(const char* text) { return ::CharNextA(text); }

bool SetUnixMode(const char*, std::uint32_t) { return true; }

bool SetDirectoryTime(const char* path, FileTime lastWrite) {
  // A folder is opened only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = ToFileTime(lastWrite);
  const bool ok = ::SetFileTime(handle, nullptr, nullptr, &ft) != 0;
  ::CloseHandle(handle);
  return ok;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace lzh::os
