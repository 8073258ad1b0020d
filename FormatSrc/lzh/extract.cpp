// Extract and ExtractEntry: the walk over an archive's entries for the host,
// and everything done to one entry on disk (or, when testing, nowhere).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>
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

// Where the entry's own components begin in the destination path the host
// made of the name the module proposed (`ownComponents` components): as many
// components from the end; whatever the host put in front of them is the
// folder it extracts into, taken as it stands.
std::size_t OwnPartStart(const char* path, std::size_t ownComponents) {
  const auto skipSeparators = [](const char* c) {
    while (IsSeparator(*c)) ++c;
    return c;
  };
  const auto skipComponent = [](const char* c) {
    while (*c != 0 && !IsSeparator(*c)) c = os::NextChar(c);
    return c;
  };
  std::size_t count = 0;
  for (const char* c = skipSeparators(path); *c != 0; c = skipSeparators(skipComponent(c))) ++count;
  const char* c = skipSeparators(path);
  for (std::size_t skip = count > ownComponents ? count - ownComponents : 0; skip != 0; --skip)
    c = skipSeparators(skipComponent(c));
  return static_cast<std::size_t>(c - path);
}

std::size_t ComponentCount(const char* safePath) {
  std::size_t count = 1;
  for (const char* c = safePath; *c != 0; c = os::NextChar(c))
    if (*c == '\\') ++count;
  return count;
}

// Destination paths of the folders this extraction made (for directory
// entries, or at CreatePath for the folders leading to an entry): only
// these get a directory entry's attributes, mode and time, never a folder
// that was there before.
std::set<std::string> MadeFolders;

// The folders of `path` from the one starting at `from` down to the entry's
// own folder, which a walk found missing and the host has made since.
void RememberMadeFolders(const char* path, std::size_t from) {
  for (const char* c = path + from; *c != 0; c = os::NextChar(c))
    if (IsSeparator(*c)) MadeFolders.emplace(path, static_cast<std::size_t>(c - path));
}

// Creates the output file, with one more try after the host has made the
// folders leading to it. False when there is no file to write (reported as
// ERR_CREATE unless the host's name part is empty).
bool CreateOutput(char* destPath, std::size_t ownStart, os::Output& out) {
  std::size_t missingAt = 0;
  const os::Opened first = os::OpenOutput(destPath, ownStart, out, missingAt);
  if (first == os::Opened::Ok) return true;
  const std::size_t missing = missingAt;
  HostCreatePath(destPath);
  const char* namePart = HostGetNamePart(destPath);
  if (namePart != nullptr && *namePart == '\0') return false;
  if (os::OpenOutput(destPath, ownStart, out, missingAt) != os::Opened::Ok) {
    HostReportError(ERR_CREATE, destPath);
    return false;
  }
  if (first == os::Opened::MissingFolder) RememberMadeFolders(destPath, missing);
  return true;
}

// A folder made for a directory entry, whose attributes, Unix mode and
// last-write time are set only once everything has been extracted: files
// written into it would move its time, and a folder without write permission
// could not take them.
struct DeferredDirectory {
  std::string path;
  std::size_t ownStart = 0;
  std::uint8_t attribute = 0;
  std::uint16_t unixMode = 0;
  bool hasUnixMode = false;
  bool hasTime = false;
  os::FileTime lastWrite = 0;
  std::size_t depth = 0;  // separators in the path
};

std::vector<DeferredDirectory> DeferredDirectories;

void FinishDirectory(const DeferredDirectory& d) {
  os::FinishFolder(d.path.c_str(), d.ownStart, d.attribute, d.hasUnixMode, d.unixMode, d.hasTime, d.lastWrite);
}

void DeferDirectory(const char* path, std::size_t ownStart, const EntryHeader& header) {
  DeferredDirectory d;
  d.ownStart = ownStart;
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

// A directory entry: its folder is made (the host first making the folders
// leading to it), and if this extraction made it, finished at the end. A
// folder that was there before keeps its attributes, mode and time; anything
// else standing at the path is left as it is.
void ExtractDirectory(char* destPath, std::size_t ownStart, const EntryHeader& header) {
  bool made = false;
  std::size_t missingAt = 0;
  os::Opened opened = os::MakeFolder(destPath, ownStart, made, missingAt);
  HostCreatePath(destPath);
  if (opened == os::Opened::MissingFolder) {
    const std::size_t missing = missingAt;
    opened = os::MakeFolder(destPath, ownStart, made, missingAt);
    if (opened == os::Opened::Ok) RememberMadeFolders(destPath, missing);
  }
  if (opened != os::Opened::Ok) {
    HostReportError(ERR_CREATE, destPath);
    return;
  }
  try {
    if (made) MadeFolders.emplace(destPath);
    if (made || MadeFolders.contains(destPath)) DeferDirectory(destPath, ownStart, header);
  } catch (const std::bad_alloc&) {
    if (made) DeferDirectory(destPath, ownStart, header);
  }
}

// Puts a file's data on disk once it is decoded. Every step is checked; the
// first that fails is reported once (unless a write already failed), and the
// file is broken. Buffered data goes out first, so that no later write moves
// the time; the attributes go on the open file; only then does it take the
// entry's path, and only then is its data accepted.
void FinishOutput(os::Output& out, char* destPath, const EntryHeader& header, bool broken, bool writeFailed,
                  bool keepBroken) {
  const auto failed = [&] {
    if (!writeFailed) HostReportError(ERR_WRITE);
    writeFailed = true;
    broken = true;
  };
  if (std::fflush(out.stream) != 0) failed();
  os::FileTime lastWrite = 0;
  if (!writeFailed && LastWriteTime(header, lastWrite) && !os::SetLastWriteTime(out.stream, lastWrite)) failed();
  os::SetOutputAttributes(out, header.Attribute, header.HasUnixMode != 0, header.UnixMode);
  if (!os::CloseOutput(out)) failed();
  if (broken && !keepBroken) {
    os::DiscardOutput(out);
    return;
  }
  if (!os::CommitOutput(out, destPath)) {
    HostReportError(ERR_CREATE, destPath);
    return;
  }
  if (!writeFailed) HostOnFileWritten(destPath);
}

void ExtractEntry(std::FILE* archive, const EntryHeader& header, const std::uint8_t* request) {
  PathBuffer destPath{};
  MakeSafePath(header.Name.data(), destPath);

  const std::int32_t method = MethodCodeOf(header);
  if (method < 0) {
    HostReportError(ERR_METHOD, destPath[0] != '\0' ? destPath.data() : header.Name.data());
    return;
  }
  if (header.IsLink != 0) {
    // A symbolic link is neither a folder nor a file: nothing is made for it.
    if (TestMode == 0) {
      errno = 0;  // no call of the system failed
      HostReportError(ERR_CREATE, destPath[0] != '\0' ? destPath.data() : header.Name.data());
    }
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
  const std::size_t ownComponents = ComponentCount(destPath.data());
  if (!HostPrepareDestName(destPath.data(), directory)) return;
  const std::size_t ownStart = OwnPartStart(destPath.data(), ownComponents);

  if (directory) {
    if (TestMode == 0) ExtractDirectory(destPath.data(), ownStart, header);
    return;
  }

  os::Output out;
  if (TestMode == 0) {
    const std::int32_t answer =
        HostAskOverwrite(destPath.data(), static_cast<std::int64_t>(header.OriginalSize), LocalDosDateTime(header));
    if (answer == callbacks::AnswerCancel) {
      HostCancelAll();
      return;
    }
    if (answer == callbacks::AnswerSkip) return;
    if (!CreateOutput(destPath.data(), ownStart, out)) return;
  }

  BreakAsked = false;
  const UnpackResult unpacked =
      UnpackEntry(ModuleEntryHost(), archive, out.stream, header.OriginalSize, header.PackedSize, method);
  // Broken: the data was damaged or ran out (ERR_DATA, also for a stored
  // copy that came up short), could not be written, or its CRC differs. A
  // write error is the destination's, not the archive's: the CRC of the
  // bytes decoded until then says nothing, and is not reported.
  const bool writeFailed = unpacked.error == ERR_WRITE;
  bool broken = unpacked.error >= 0;
  if (header.HasCrc != 0 && unpacked.crc != header.Crc && !writeFailed) {
    HostReportError(ERR_CRC, destPath.data());
    broken = true;
  }
  if (TestMode != 0) return;

  const bool keepBroken = request[extract_request::KeepBroken] != 0;
  if ((broken && !keepBroken) || BreakAsked || HostCheckBreak()) {
    os::DiscardOutput(out);
    return;
  }
  FinishOutput(out, destPath.data(), header, broken, writeFailed, keepBroken);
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

  MadeFolders.clear();
  EntryHeader header{};
  while (ReadWalkHeader(archive, header)) {
    if (HostCheckBreak()) break;
    if (HostIsSelected(request, header.Name.data())) {
      HostBeginEntry(TestMode != 0, header.Name.data());
      const std::int64_t dataStart = os::TellFile(archive);
      ProgressDone = 0;
      ProgressTotal = static_cast<std::int64_t>(header.OriginalSize);
      ExtractEntry(archive, header, record);
      os::SeekFile(archive, dataStart + static_cast<std::int64_t>(header.PackedSize), SEEK_SET);
    } else {
      os::SeekFile(archive, static_cast<std::int64_t>(header.PackedSize), SEEK_CUR);
    }
  }

  FinishDirectories();
  os::EndWalk();
  MadeFolders.clear();
  std::fclose(archive);
  delete[] WorkBuffer;
  WorkBuffer = nullptr;
}
