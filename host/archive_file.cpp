/*
 * Opens an archive for reading, keeps the handle until destruction and remembers the file's
 * identity (volume, file number, size, modification time) as Open found it. Unchanged reads that
 * identity afresh and compares the two; before Open it answers false. The Windows and POSIX halves
 * define the same members: the first relies on the sharing mode, the second on a name that leads
 * through the descriptor. An object takes one Open, as it has room for a single handle.
 */
#include "archive_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lzhost {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

// The reason in the words the C library gives on every system ("No such
// file or directory"), where there is one.
std::string ReasonOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return std::strerror(EACCES);
    default: return std::system_category().message(static_cast<int>(error));
  }
}

bool IdentityOf(HANDLE handle, ArchiveFile::Identity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id.device = info.dwVolumeSerialNumber;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined; halves 1 and 2 give
  // 0x100000002.
  id.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.modified = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool ArchiveFile::Open(const fs::path& path, std::string& why) {
  // Others may read it, as the module does, but not write, rename or delete it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = ReasonOf(GetLastError());
    return false;
  }
  // Stored before the identity is read, so that the destructor closes the handle even when Open
  // returns false.
  handle_ = h;
  name_ = path;
  if (!IdentityOf(h, taken_)) {
    why = ReasonOf(GetLastError());
    return false;
  }
  return true;
}

bool ArchiveFile::Unchanged() const {
  Identity now;
  return handle_ != nullptr && IdentityOf(static_cast<HANDLE>(handle_), now) && now == taken_;
}

#else

namespace {

ArchiveFile::Identity IdentityOf(const struct stat& st) {
  ArchiveFile::Identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // 5 s and 7 ns give 5000000007, so two writes within one second can still differ.
  id.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) close(fd_);
}

bool ArchiveFile::Open(const fs::path& path, std::string& why) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // open() with O_RDONLY succeeds on a folder, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
    return false;
  }
  taken_ = IdentityOf(st);
  // Where /proc is not mounted, the name as given: Unchanged then also
  // checks that it still names the same file.
  name_ = path;
  const fs::path own = "/proc/self/fd/" + std::to_string(fd_);
  struct stat viaProc {};
  // For descriptor 5 the name is /proc/self/fd/5; stat follows that link, and the comparison
  // proves that it leads to the file just opened.
  if (stat(own.c_str(), &viaProc) == 0 && IdentityOf(viaProc) == taken_) {
    name_ = own;
  } else {
    given_ = path;
  }
  return true;
}

bool ArchiveFile::Unchanged() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !(IdentityOf(st) == taken_)) return false;
  // An empty given_ means that name_ leads through the descriptor, which the line above has
  // checked.
  return given_.empty() || (stat(given_.c_str(), &st) == 0 && IdentityOf(st) == taken_);
}

#endif

}  // namespace lzhost
