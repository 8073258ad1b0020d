// A small host for the tests: loads the built module at run time, finds its
// five exports by name, serves every callback, and records each call in
// order so that tests can compare callback sequences.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_interface.h"

namespace testsupport {

// One recorded callback: its slot name and its arguments rendered as text
// (strings as they were passed, numbers in decimal).
struct Call {
  std::string slot;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

std::string ToString(const Call& call);
std::u16string Utf16(const std::string& utf8);

// The listing of one entry as GetListItem filled it.
struct ListedEntry {
  std::string path;
  std::uint32_t attributes = 0;
  std::int64_t originalSize = 0;
  std::int64_t packedSize = 0;
  std::uint64_t lastWrite = 0;
  std::uint32_t crcKind = 0;  // 3 with a CRC; the host's preset value otherwise
  std::uint32_t crc = 0;
};

struct Listing {
  std::int32_t openResult = 0;
  std::vector<ListedEntry> entries;
  std::int32_t lastResult = 0;  // the GetListItem result that ended the walk
  std::uint64_t archiveStart = 0;
  std::string formatName;
  std::int32_t closeResult = 0;
};

class TestHost {
 public:
  // Loads the module (default: the lzh.so / lzh.dll this build made) and
  // calls Prepare with a callback table that points at this host.
  explicit TestHost(const std::string& modulePath = LZH_MODULE_PATH);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The raw exports.
  lzh::exports::PrepareFn prepare = nullptr;
  lzh::exports::OpenFn open = nullptr;
  lzh::exports::GetListItemFn getListItem = nullptr;
  lzh::exports::CloseFn close = nullptr;
  lzh::exports::ExtractFn extract = nullptr;

  // Opens the file with its first `headBytes` bytes (default 1 MiB), lists
  // until GetListItem stops returning 1 (at most maxEntries), and closes.
  Listing List(const std::filesystem::path& archive, std::size_t headBytes = 1 << 20,
               std::size_t maxEntries = 100000);

  // Calls Extract on the archive (Open must have run, for ArchiveStart).
  // Extraction writes below `destination` (PrepareDestName joins it with
  // the entry path); test mode writes nothing.
  void Extract(const std::filesystem::path& archive, bool testMode, bool keepBroken = false);

  // --- How the host answers (change before calling) ------------------------
  std::filesystem::path destination;  // where PrepareDestName puts entries
  std::function<bool(const std::string& name)> isSelected = [](const std::string&) { return true; };
  std::function<std::int32_t(const std::string& path)> askOverwrite = [](const std::string&) { return 'Y'; };
  // Called with the number of CheckBreak calls so far (1 for the first).
  std::function<bool(int callNumber)> checkBreak = [](int) { return false; };
  std::function<bool(std::string& path, bool directory)> prepareDestName;  // default: join with destination
  bool createPathCreates = true;   // CreatePath makes the parent folders
  bool serveOnFileWritten = true;  // leave the slot null when false
  bool recordProcessData = true;   // keep ProcessData's bytes in `data`

  // --- What the host saw ----------------------------------------------------
  std::vector<Call> calls;
  std::vector<std::int32_t> errors;                     // ReportError codes in order
  std::map<std::string, std::vector<std::uint8_t>> data;  // ProcessData bytes per BeginEntry name
  std::string currentEntry;                            // name of the last BeginEntry
  int checkBreakCalls = 0;

  // Calls whose slot is in `slots` (all when empty).
  std::vector<Call> CallsOf(std::initializer_list<const char*> slots) const;
  void ClearRecord();

  // The callback table handed to Prepare (528 bytes).
  std::vector<std::uint8_t> table;
  std::vector<std::uint8_t> formatInfo;

 private:
  void* handle_ = nullptr;
};

// UNIX time to MS-DOS date/time in UTC (the host's UnixTimeToDos).
std::uint32_t UnixToDosUtc(std::uint32_t unixTime);

// Reads a whole file; empty optional when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path);

// A fresh empty folder below the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
