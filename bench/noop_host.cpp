/*
 * Drives the module through function pointers looked up by name and answers it through a byte
 * table of callbacks. LoadModule must come first, then OpenArchive, then ExtractArchive, which
 * resets the shared counters, starts the module and returns what the callbacks added up. The
 * counters and the destination are file-level globals because the callbacks get no context
 * pointer, so runs must not overlap.
 */
#include "noop_host.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <dlfcn.h>

namespace lzhbench {

namespace {

namespace cb = lzh::callbacks;

RunResult g_result;
std::filesystem::path g_destination;

std::uint8_t CbIsSelected(const void*, const char*, std::intptr_t) { return 1; }

// Creates only the parent: "out/a/b.txt" makes "out/a", and so does "out/a/". Failures land in ec
// and are dropped here, so no exception from create_directories crosses into the module.
void CbCreatePath(const char* path) {
  if (path == nullptr) return;
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
}

std::int32_t CbAskOverwrite(char*, std::intptr_t, std::int32_t, std::int64_t, std::uint32_t, std::intptr_t) {
  return 'Y';
}

std::uint8_t CbCheckBreak() { return 0; }
void CbCancelAll() {}

void CbReportError(std::int32_t code, const char*, const lzh::WideChar*) {
  // The count is tested before it is raised, so only the first code is kept while later errors
  // still add to the total.
  if (g_result.errors++ == 0) g_result.firstError = code;
}

void CbBeginEntry(std::int32_t, const char*, std::intptr_t) { ++g_result.entries; }
void CbShowProgress(std::intptr_t, std::int64_t, std::int64_t) {}

void CbProcessData(const std::uint8_t*, std::int64_t length) {
  // A negative length would wrap to a huge unsigned value, hence the test before the cast.
  if (length > 0) g_result.bytes += static_cast<std::uint64_t>(length);
}

// Returns a pointer into the caller's own string, just past the last separator of either kind:
// "a\b/c.txt" gives "c.txt", a name without separators gives itself, and "dir/" gives the empty
// tail.
char* CbGetNamePart(char* path) {
  char* last = path;
  for (char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  return last;
}

// Rewrites the path in place, within the size the caller states. With destination "/tmp/out",
// "a\b.txt" becomes "/tmp/out/a/b.txt": 16 characters, so size must be at least 17 to hold the
// terminator. A longer result returns 0 and leaves path untouched, as does an empty destination,
// which returns 1.
std::uint8_t CbPrepareDestName(char* path, std::intptr_t, std::int32_t, std::int32_t size) {
  if (g_destination.empty()) return 1;
  std::string p = g_destination.string() + "/" + path;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= static_cast<std::size_t>(size)) return 0;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return 1;
}

std::uint32_t CbUnixTimeToDos(std::uint32_t unixTime, std::intptr_t) {
  const std::time_t tt = static_cast<std::time_t>(unixTime);
  std::tm t{};
  gmtime_r(&tt, &t);
  // DOS dates count years from 1980, so an earlier time is clamped to 1 January 1980 instead of
  // giving a negative year.
  if (t.tm_year < 80) return (1u << 21) | (1u << 16);
  // Date in the high half, time in the low half, seconds halved to fit five bits. Midnight UTC on
  // 1 January 2000 gives 20, 1 and 1 in the date fields, that is 0x28210000.
  return (static_cast<std::uint32_t>(t.tm_year - 80) << 25) | (static_cast<std::uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(t.tm_mday) << 16) | (static_cast<std::uint32_t>(t.tm_hour) << 11) |
         (static_cast<std::uint32_t>(t.tm_min) << 5) | (static_cast<std::uint32_t>(t.tm_sec) / 2);
}

void CbOnFileWritten(const char*, std::intptr_t) {}

// Fn is deduced from the callback, so the compiler does not check its signature against the slot;
// a changed callback type must be matched by hand.
template <typename Fn>
void PutSlot(std::vector<std::uint8_t>& table, int slot, Fn fn) {
  lzh::StoreField(table.data(), cb::SlotOffset(slot), fn);
}

template <typename Fn>
Fn Export(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("module lacks export ") + name);
  Fn fn;
  // Copies the bits of the object pointer dlsym returns into a function pointer without a direct
  // cast between the two kinds.
  std::memcpy(&fn, &p, sizeof fn);
  return fn;
}

std::u16string Utf16(const std::string& s) {
  // Benchmark paths are ASCII; other bytes pass as Latin-1.
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

}  // namespace

RunResult& CurrentResult() { return g_result; }

std::vector<std::uint8_t> NoopCallbackTable() {
  std::vector<std::uint8_t> table(cb::TableSize, 0);
  PutSlot(table, cb::IsSelected, &CbIsSelected);
  PutSlot(table, cb::CreatePath, &CbCreatePath);
  PutSlot(table, cb::AskOverwrite, &CbAskOverwrite);
  PutSlot(table, cb::CheckBreak, &CbCheckBreak);
  PutSlot(table, cb::CancelAll, &CbCancelAll);
  PutSlot(table, cb::ReportError, &CbReportError);
  PutSlot(table, cb::BeginEntry, &CbBeginEntry);
  PutSlot(table, cb::ShowProgress, &CbShowProgress);
  PutSlot(table, cb::ProcessData, &CbProcessData);
  PutSlot(table, cb::GetNamePart, &CbGetNamePart);
  PutSlot(table, cb::PrepareDestName, &CbPrepareDestName);
  PutSlot(table, cb::UnixTimeToDos, &CbUnixTimeToDos);
  PutSlot(table, cb::OnFileWritten, &CbOnFileWritten);
  return table;
}

Module LoadModule(const std::string& path) {
  Module m;
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) throw std::runtime_error("cannot load module " + path + ": " + dlerror());
  m.prepare = Export<lzh::exports::PrepareFn>(m.handle, "Prepare");
  m.open = Export<lzh::exports::OpenFn>(m.handle, "Open");
  m.getListItem = Export<lzh::exports::GetListItemFn>(m.handle, "GetListItem");
  m.close = Export<lzh::exports::CloseFn>(m.handle, "Close");
  m.extract = Export<lzh::exports::ExtractFn>(m.handle, "Extract");
  // Prepare receives addresses inside these two vectors. Moving the Module keeps their storage in
  // place, but copying it or resizing them would not.
  m.table = NoopCallbackTable();
  m.formatInfo.assign(512, 0);
  lzh::StoreField<std::uint32_t>(m.formatInfo.data(), lzh::format_info::HostValue, 1000);
  if (m.prepare(m.table.data(), m.formatInfo.data()) == 0) {
    // No Module reaches the caller when this throws, so the library is unloaded here first.
    UnloadModule(m);
    throw std::runtime_error("Prepare refused (is the module's Prepare written yet?)");
  }
  return m;
}

void UnloadModule(Module& module) {
  if (module.handle != nullptr) dlclose(module.handle);
  // Cleared so that a second call does nothing; the function pointers still hold their old
  // addresses and must not be called afterwards.
  module.handle = nullptr;
}

std::int32_t OpenArchive(Module& module, const std::filesystem::path& archive, std::uint64_t* listed) {
  std::vector<std::uint8_t> head(64 * 1024);  // the benchmark archives start with a header
  {
    std::ifstream in(archive, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than 64 KiB leaves the tail unread, so head shrinks to the bytes really read
    // and Open gets that length.
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  const std::u16string wide = Utf16(archive.string());
  const std::int32_t r = module.open(nullptr, wide.c_str(), head.data(), static_cast<std::int32_t>(head.size()));
  if (listed != nullptr) *listed = 0;
  // Any result but 1 returns at once, without listing or Close.
  if (r != 1) return r;
  std::vector<std::uint8_t> item(lzh::list_item::Size + 64, 0);
  std::vector<std::uint8_t> extra(lzh::list_extra::Size, 0);
  while (module.getListItem(item.data(), extra.data()) == 1) {
    if (listed != nullptr)
      *listed += static_cast<std::uint64_t>(lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::OriginalSize));
  }
  std::vector<std::uint8_t> info(lzh::archive_info::Size, 0);
  module.close(info.data());
  return r;
}

RunResult ExtractArchive(Module& module, const std::filesystem::path& archive,
                         const std::filesystem::path& destination) {
  // Set before extract, because the callbacks read and update both globals while it runs.
  g_result = RunResult{};
  g_destination = destination;
  std::vector<std::uint8_t> request(lzh::extract_request::Size + 64, 0);
  const std::string narrow = archive.string();
  // The buffer starts zeroed, so copying at most 2047 bytes without the terminator still leaves
  // the name ended by a zero.
  std::memcpy(request.data(), narrow.c_str(), std::min<std::size_t>(narrow.size(), 2047));
  const std::u16string wide = Utf16(narrow);
  // Sizes are in bytes: a 10-character name needs (10 + 1) * 2 = 22 with its terminator. The upper
  // limit stops 2 bytes before TestFlag, so a name cut short still ends in a zero unit.
  std::memcpy(request.data() + lzh::extract_request::WideName, wide.c_str(),
              std::min<std::size_t>((wide.size() + 1) * 2,
                                    lzh::extract_request::TestFlag - lzh::extract_request::WideName - 2));
  request[lzh::extract_request::TestFlag] = destination.empty() ? 1 : 0;
  module.extract(request.data());
  return g_result;
}

}  // namespace lzhbench
