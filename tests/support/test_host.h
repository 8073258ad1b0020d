// The in-process host that the tests, the fuzz targets and the benchmarks
// share: it reaches the module's five exports (loaded at run time from
// lzh.so / lzh.dll, or linked in), serves every callback, and records what
// the module hands on. What it records is chosen per use: every call with
// its arguments (tests comparing callback sequences), or only counts and
// per-entry figures (fuzzing and timing, where it must cost next to
// nothing). With `checkRules` it also checks what any host could see the
// module do wrong: paths outside the destination, progress that goes back
// or past its total, more data than progress announced.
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

// What one entry (from its BeginEntry to the next) handed on.
struct EntryRecord {
  std::uint64_t processed = 0;  // ProcessData bytes
  std::int64_t total = -1;      // the ShowProgress total (the declared unpacked size); -1: no progress
  std::int64_t done = 0;        // the last ShowProgress value
  bool stopped = false;         // CheckBreak was answered yes during this entry
  bool errorSinceData = false;  // ReportError came after the last ProcessData
};

// The five exports.
struct ModuleExports {
  lzh::exports::PrepareFn prepare = nullptr;
  lzh::exports::OpenFn open = nullptr;
  lzh::exports::GetListItemFn getListItem = nullptr;
  lzh::exports::CloseFn close = nullptr;
  lzh::exports::ExtractFn extract = nullptr;
};

// The exports of a module whose objects are linked into this program.
inline ModuleExports LinkedExports() { return {&::Prepare, &::Open, &::GetListItem, &::Close, &::Extract}; }

// One host is current at a time (the callbacks are plain C function
// pointers): the one constructed last, or the one that last called into the
// module through List, Extract or Prepare.
class TestHost {
 public:
#if defined(LZH_MODULE_PATH)
  // The lzh.so / lzh.dll this build made.
  TestHost() : TestHost(std::string(LZH_MODULE_PATH)) {}
#endif
  // Loads the module at `modulePath` (throws std::runtime_error when it
  // cannot) and calls Prepare with a callback table pointing at this host.
  explicit TestHost(const std::string& modulePath);
  // The same over exports already at hand (a linked-in module).
  explicit TestHost(const ModuleExports& exports);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The raw exports.
  lzh::exports::PrepareFn prepare = nullptr;
  lzh::exports::OpenFn open = nullptr;
  lzh::exports::GetListItemFn getListItem = nullptr;
  lzh::exports::CloseFn close = nullptr;
  lzh::exports::ExtractFn extract = nullptr;

  // Makes this host current and hands its table to Prepare again (after a
  // change of the table or of serveOnFileWritten). False when refused.
  bool Prepare();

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
  std::function<bool(const std::string& name)> isSelected;           // default: every entry
  std::function<std::int32_t(const std::string& path)> askOverwrite;  // default: 'Y'
  // Called with the number of CheckBreak calls so far (1 for the first);
  // default: never stop.
  std::function<bool(int callNumber)> checkBreak;
  std::function<bool(std::string& path, bool directory)> prepareDestName;  // default: join with destination
  bool createPathCreates = true;   // CreatePath makes the parent folders
  bool serveOnFileWritten = true;  // leave the slot null when false

  // --- What the host keeps ----------------------------------------------------
  bool recordCalls = true;        // every call in `calls`
  bool recordProcessData = true;  // ProcessData's bytes in `data`
  bool recordBlockHashes = false; // a hash of every ProcessData block in `blockHashes`
  // Check the rules above; a broken one goes to onViolation (default: kept
  // in `violations`, the first 20). Listings longer than the file could
  // hold count as broken too.
  bool checkRules = false;
  std::function<void(const std::string& what)> onViolation;

  // --- What the host saw ----------------------------------------------------
  std::vector<Call> calls;
  std::vector<std::int32_t> errors;                       // ReportError codes in order
  std::map<std::string, std::vector<std::uint8_t>> data;  // ProcessData bytes per BeginEntry name
  std::vector<EntryRecord> entries;                       // one per BeginEntry
  std::string currentEntry;                               // name of the last BeginEntry
  std::uint64_t processedBytes = 0;                       // ProcessData bytes in all
  std::vector<std::uint64_t> blockHashes;                 // FNV-1a of length and bytes, per block
  int checkBreakCalls = 0;
  std::vector<std::string> violations;

  // Calls whose slot is in `slots` (all when empty).
  std::vector<Call> CallsOf(std::initializer_list<const char*> slots) const;
  void ClearRecord();

  // The callback table handed to Prepare (528 bytes).
  std::vector<std::uint8_t> table;
  std::vector<std::uint8_t> formatInfo;

 private:
  void Start();
  void* handle_ = nullptr;
};

// A fresh host of the module objects linked into this program, for tests
// that call into them directly (UnpackEntry, ReadEntryHeader, ...): its
// table is handed to Prepare, which puts it where those calls look for
// callbacks. The one of the call before ends.
TestHost& LinkedHost();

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
