// Extract and ExtractEntry: the walk over an archive's entries for the host,
// and everything done to one entry on disk (or, when testing, nowhere).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode.h"
#include "entry_header.h"
#include "host_calls.h"
#include "module_state.h"
#include "platform.h"

namespace lzh {

std::uint8_t TestMode = 0;
std::int64_t ProgressDone = 0;
std::int64_t ProgressTotal = 0;

namespace {

using PathBuffer = std::array<char, NameBufferSize>;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A component that names no file of its own: ".", "..", and anything else
// made only of dots and spaces, which Windows trims down to those.
bool IsDotComponent(const char* begin, const char* end) {
  for (const char* c = begin; c != end; ++c)
    if (*c != '.' && *c != ' ') return false;
  return true;
}

// Turns the stored name into a path that stays below whatever folder the
// host joins it to: separators ('\\' and '/') at the start, drive prefixes
// (Windows takes any one character followed by ':' at the start of a path
// for a drive, "C:" as well as "1:" or "\xCC:", and a name may hold more
// than one, "C:C:x"), empty components and "."/".." components are dropped,
// and the rest is joined with backslashes. The result may be empty. The name
// is walked character by character (os::NextChar), so that the second byte
// of a double-byte character (0x5C in Shift-JIS ソ, 表) is no separator.
void MakeSafePath(const char* name, PathBuffer& path) {
  std::size_t used = 0;
  const char* const limit = name + strnlen(name, NameBufferSize - 1);
  const auto next = [limit](const char* c) { return std::min(os::NextChar(c), limit); };
  const char* cursor = name;
  while (cursor != limit) {
    while (cursor != limit && IsSeparator(*cursor)) ++cursor;
    const char* begin = cursor;
    while (cursor != limit && !IsSeparator(*cursor)) cursor = next(cursor);
    const char* end = cursor;
    while (used == 0 && begin != end) {
      const char* const after = next(begin);
      if (after >= end || *after != ':') break;
      begin = after + 1;
    }
    if (begin == end || IsDotComponent(begin, end)) continue;
    if (used != 0) path[used++] = '\\';
    const auto length = static_cast<std::size_t>(end - begin);
    std::memcpy(path.data() + used, begin, length);
    used += length;
  }
  path[used] = '\0';
}

std::uint16_t DosDate(std::uint32_t dos) { return static_cast<std::uint16_t>(dos >> 16); }
std::uint16_t DosTime(std::uint32_t dos) { return static_cast<std::uint16_t>(dos & 0xFFFF); }

// The entry's MS-DOS date/time in local time. A level-2 or level-3 stamp is UTC and is
// shifted; one that does not convert is handed on as stored.
std::uint32_t LocalDosDateTime(const EntryHeader& header) {
  if (header.Level < 2) return header.TimeStamp;
  os::FileTime utc = 0;
  os::FileTime local = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  if (os::DosDateTimeToFileTime(DosDate(header.TimeStamp), DosTime(header.TimeStamp), utc) &&
      os::FileTimeToLocalFileTime(utc, local) && os::FileTimeToDosDateTime(local, date, time))
    return (static_cast<std::uint32_t>(date) << 16) | time;
  return header.TimeStamp;
}

// The entry's last-write time in UTC; false when the stamp is not a valid
// MS-DOS date and time (the file then keeps the time of its writing).
bool LastWriteTime(const EntryHeader& header, os::FileTime& utc) {
  os::FileTime stamp = 0;
  if (!os::DosDateTimeToFileTime(DosDate(header.TimeStamp), DosTime(header.TimeStamp), stamp)) return false;
  if (header.Level >= 2) {
    utc = stamp;
    return true;
  }
  return os::LocalFileTimeToFileTime(stamp, utc);
}

// Creates the output file, with one more try after the host has made the
// folders leading to it. Null when there is no file to write (reported as
// ERR_CREATE unless the host's name part is empty).
std::FILE* CreateOutput(char* destPath) {
  if (std::FILE* out = os::CreateForWriting(destPath)) return out;
  HostCreatePath(destPath);
  const char* namePart = HostGetNamePart(destPath);
  if (namePart != nullptr && *namePart == '\0') return nullptr;
  std::FILE* out = os::CreateForWriting(destPath);
  if (out == nullptr) HostReportError(ERR_CREATE, destPath);
  return out;
}

// A folder made for a directory entry, whose attributes, Unix mode and
// last-write time are set only once everything has been extracted: files
// written into it would move its time, and a folder without write permission
// could not take them.
struct DeferredDirectory {
  std::string path;
  std::uint8_t attribute = 0;
  std::uint16_t unixMode = 0;
  bool hasUnixMode = false;
  bool hasTime = false;
  os::FileTime lastWrite = 0;
  std::size_t depth = 0;  // separators in the path
};

std::vector<DeferredDirectory> DeferredDirectories;

void FinishDirectory(const DeferredDirectory& d) {
  os::SetFileAttributesA(d.path.c_str(), d.attribute);
  if (d.hasTime) os::SetDirectoryTime(d.path.c_str(), d.lastWrite);
  if (d.hasUnixMode) os::SetUnixMode(d.path.c_str(), d.unixMode);
}

void DeferDirectory(const char* path, const EntryHeader& header) {
  DeferredDirectory d;
  d.attribute = header.Attribute;
  d.unixMode = header.UnixMode;
  d.hasUnixMode = header.HasUnixMode != 0;
  d.hasTime = LastWriteTime(header, d.lastWrite);
  for (const char* c = path; *c != 0; c = os::NextChar(c))
    if (*c == '\\') ++d.depth;
  try {
    d.path = path;
    DeferredDirectories.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    FinishDirectory(d);  // no room to wait: at least the folder is finished
  }
}

// Deepest first, so that setting a folder's time comes after every change
// inside it; folders of the same depth in the order they were met.
void FinishDirectories() {
  std::stable_sort(DeferredDirectories.begin(), DeferredDirectories.end(),
                   [](const DeferredDirectory& a, const DeferredDirectory& b) { return a.depth > b.depth; });
  for (const DeferredDirectory& d : DeferredDirectories) FinishDirectory(d);
  DeferredDirectories.clear();
  DeferredDirectories.shrink_to_fit();
}

void ExtractEntry(std::FILE* archive, const EntryHeader& header, const std::uint8_t* request) {
  PathBuffer destPath{};
  MakeSafePath(header.Name.data(), destPath);

  const std::int32_t method = MethodCodeOf(header);
  if (method < 0) {
    HostReportError(ERR_METHOD, destPath[0] != '\0' ? destPath.data() : header.Name.data());
    return;
  }
  const bool directory = method == MethodLhd;
  if (destPath[0] == '\0' && TestMode == 0) {
    // Nothing of the name is left to put below the destination: a directory
    // is the destination itself, a file has nowhere to go. A test writes
    // nothing, and tests it all the same.
    if (!directory) {
      errno = 0;  // no call of the system failed: there is no reason to give
      HostReportError(ERR_CREATE, header.Name.data());
    }
    return;
  }
  if (!HostPrepareDestName(destPath.data(), directory)) return;

  if (directory) {
    if (TestMode != 0) return;
    HostCreatePath(destPath.data());
    os::CreateDirectoryA(destPath.data());
    if (!os::IsDirectory(destPath.data())) {
      // Something else stands at the path: it is left as it is.
      HostReportError(ERR_CREATE, destPath.data());
      return;
    }
    DeferDirectory(destPath.data(), header);
    return;
  }

  std::FILE* out = nullptr;
  if (TestMode == 0) {
    const std::int32_t answer = HostAskOverwrite(destPath.data(), header.OriginalSize, LocalDosDateTime(header));
    if (answer == callbacks::AnswerCancel) {
      HostCancelAll();
      return;
    }
    if (answer == callbacks::AnswerSkip) return;
    os::DeleteFileA(destPath.data());
    out = CreateOutput(destPath.data());
    if (out == nullptr) return;
    if (os::IsCharacterDevice(out)) {
      std::fclose(out);
      return;
    }
  }

  BreakAsked = false;
  const UnpackResult unpacked =
      UnpackEntry(ModuleEntryHost(), archive, out, header.OriginalSize, header.PackedSize, method);
  // Broken: the data was damaged or ran out (ERR_DATA, also for a stored
  // copy that came up short), could not be written, or its CRC differs. A
  // write error is the destination's, not the archive's: the CRC of the
  // bytes decoded until then says nothing, and is not reported.
  bool writeFailed = unpacked.error == ERR_WRITE;
  bool broken = unpacked.error >= 0;
  if (header.HasCrc != 0 && unpacked.crc != header.Crc && !writeFailed) {
    HostReportError(ERR_CRC, destPath.data());
    broken = true;
  }
  if (TestMode != 0) return;

  const bool keepBroken = request[extract_request::KeepBroken] != 0;
  if ((broken && !keepBroken) || BreakAsked || HostCheckBreak()) {
    std::fclose(out);
    os::DeleteFileA(destPath.data());
    return;
  }
  // Every step that puts the data on disk is checked; the first that fails
  // is reported once (unless a write already failed), and the file is
  // broken. Buffered data goes out first, so that no later write moves the
  // time; only then is the file's data accepted.
  const auto failed = [&] {
    if (!writeFailed) HostReportError(ERR_WRITE);
    writeFailed = true;
    broken = true;
  };
  if (std::fflush(out) != 0) failed();
  if (!writeFailed) HostOnFileWritten(destPath.data());
  os::FileTime lastWrite = 0;
  if (!writeFailed && LastWriteTime(header, lastWrite) && !os::SetLastWriteTime(out, lastWrite)) failed();
  if (std::fclose(out) != 0) failed();
  if (broken && !keepBroken) {
    os::DeleteFileA(destPath.data());
    return;
  }
  os::SetFileAttributesA(destPath.data(), header.Attribute);
  if (header.HasUnixMode != 0) os::SetUnixMode(destPath.data(), header.UnixMode);
}

}  // namespace

}  // namespace lzh

LZH_EXPORT void Extract(const void* request) {
  using namespace lzh;
  const auto* record = static_cast<const std::uint8_t*>(request);
  const char* narrowName = reinterpret_cast<const char*>(record + extract_request::NarrowName);

  // The UTF-16 name, copied out of the packed record so that it is aligned;
  // it runs at most up to the test flag.
  constexpr std::size_t WideRoom = (extract_request::TestFlag - extract_request::WideName) / sizeof(WideChar);
  std::array<WideChar, WideRoom + 1> wideName{};
  std::memcpy(wideName.data(), record + extract_request::WideName, WideRoom * sizeof(WideChar));

  std::FILE* archive = os::OpenForReading(wideName.data());
  if (archive == nullptr) {
    HostReportError(ERR_OPEN, narrowName,
                    reinterpret_cast<const WideChar*>(record + extract_request::WideName));
    return;
  }
  os::SeekFile(archive, ArchiveStart, SEEK_SET);
  os::SelectCodePages();
  TestMode = record[extract_request::TestFlag];
  WorkBuffer = new (std::nothrow) std::uint8_t[WorkBufferSize];
  if (WorkBuffer == nullptr) {
    HostReportError(ERR_MEMORY);
    std::fclose(archive);
    return;
  }

  EntryHeader header{};
  while (ReadWalkHeader(archive, header)) {
    if (HostCheckBreak()) break;
    if (HostIsSelected(request, header.Name.data())) {
      HostBeginEntry(TestMode != 0, header.Name.data());
      const std::int64_t dataStart = os::TellFile(archive);
      ProgressDone = 0;
      ProgressTotal = header.OriginalSize;
      ExtractEntry(archive, header, record);
      os::SeekFile(archive, dataStart + static_cast<std::int64_t>(header.PackedSize), SEEK_SET);
    } else {
      os::SeekFile(archive, static_cast<std::int64_t>(header.PackedSize), SEEK_CUR);
    }
  }

  FinishDirectories();
  std::fclose(archive);
  delete[] WorkBuffer;
  WorkBuffer = nullptr;
}
