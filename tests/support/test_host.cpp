/*
 * Plays the host for the module inside the test process. A TestHost obtains the five exports,
 * fills a callback table with the plain functions below and hands it to Prepare, which also makes
 * that host current through g_host. List and Extract then drive the module, and while it runs the
 * callbacks answer from the host's settings, record what they are given and, with checkRules,
 * report broken rules. Records pile up over successive runs until ClearRecord. The rest is helpers
 * for text, DOS times, files and temporary folders.
 */
#include "test_host.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testsupport {

namespace {

// The callbacks find their host here, so it must be set whenever the module calls back.
// TestHost::Prepare sets it; the destructor and a refused start clear it only if it still points
// at their own host.
TestHost* g_host = nullptr;
namespace cb = lzh::callbacks;
namespace fs = std::filesystem;

constexpr std::size_t NameLimit = 2048;  // the module's names: at most 2047 bytes and a NUL

std::string Num(std::int64_t v) { return std::to_string(v); }
std::string Str(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }

// Callers test recordCalls before they build the argument strings, so a host that records no calls
// doesn't pay for the formatting.
void Record(const char* slot, std::vector<std::string> args) {
  g_host->calls.push_back(Call{slot, std::move(args)});
}

// With a handler set, violations holds nothing. Without one, reports after the twentieth are
// dropped, so a long faulty run can't fill memory.
void Violation(const std::string& what) {
  if (g_host->onViolation) {
    g_host->onViolation(what);
  } else if (g_host->violations.size() < 20) {
    g_host->violations.push_back(what);
  }
}

// The entry that data is being handed on for.
EntryRecord& Current() {
  // Adding a blank record lets callers use the result without a check, even when data comes too
  // early. The reference lasts only until the next entry is added, since the vector may move its
  // elements.
  if (g_host->entries.empty()) {
    if (g_host->checkRules) Violation("data handed on before any BeginEntry");
    g_host->entries.emplace_back();
  }
  return g_host->entries.back();
}

// The components of a path between "/" and "\\" separators, found by
// character as the module finds them (a double-byte character's 0x5C byte
// is no separator).
std::vector<std::string> Components(const std::string& path) {
  // Starts with one empty component and adds one per separator: "a//b" gives "a", "", "b", "/a"
  // gives "", "a", and an empty path gives a single empty string.
  std::vector<std::string> out(1);
  for (const char* c = path.c_str(); *c != 0;) {
    const char* next = lzh::os::NextChar(c);
    if (*c == '\\' || *c == '/') {
      out.emplace_back();
    } else {
      out.back().append(c, next);
    }
    c = next;
  }
  return out;
}

// The module hands PrepareDestName a path relative to the destination: no
// leading separator, no drive prefix, no ".." component.
void CheckRelative(const std::string& p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) Violation("absolute destination path: " + p);
  if (p.size() >= 2 && p[1] == ':') Violation("drive in destination path: " + p);
  // Whole components are compared, so a name such as "a..b" passes.
  for (const std::string& part : Components(p))
    if (part == "..") Violation("'..' in destination path: " + p);
}

// The components of a path as a host would resolve it without the file
// system: "." and empty ones dropped, ".." taking back one (or kept when
// there is nothing to take back). Plain string work: the names may be in
// any code page.
std::vector<std::string> Resolved(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& part : Components(path)) {
    if (part == "..") {
      // "a/../../b" resolves to "..", "b": the first ".." removes "a", and the second finds
      // nothing to remove and is kept. A path that climbs too far therefore stays visible to
      // CheckInside.
      if (out.empty() || out.back() == "..") out.push_back(part); else out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
  }
  return out;
}

// Resolved drops the empty component in front of a leading separator, so "/tmp/d" and "tmp/d"
// resolve alike. CheckInside needs this to tell them apart.
bool Rooted(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

// A path the module names for writing lies inside the destination (when the
// host's own PrepareDestName placed it there).
void CheckInside(const char* path) {
  // With a prepareDestName function set, the test chooses the paths itself, so destination says
  // nothing about where they should lie.
  if (!g_host->checkRules || g_host->destination.empty() || g_host->prepareDestName) return;
  const std::string p = Str(path);
  const std::string dest = g_host->destination.string();
  // Comparing components, not characters, matters: for destination "/tmp/d", the path "/tmp/dx/f"
  // is outside although the text begins the same, and "/tmp/d/../e" resolves to "tmp", "e" and is
  // outside too.
  const std::vector<std::string> inside = Resolved(p);
  const std::vector<std::string> root = Resolved(dest);
  if (Rooted(p) != Rooted(dest) || inside.size() < root.size() || !std::equal(root.begin(), root.end(), inside.begin()))
    Violation("path outside the destination: " + p);
}

std::uint8_t CbIsSelected(const void*, const char* name, std::intptr_t zero) {
  if (g_host->recordCalls) Record("IsSelected", {Str(name), Num(zero)});
  return !g_host->isSelected || g_host->isSelected(Str(name)) ? 1 : 0;
}

// Makes every folder leading to the path through the platform layer, which
// finds the separators as the module does (a double-byte character's 0x5C
// byte is none) and knows the code page of the 8-bit name.
void CbCreatePath(const char* path) {
  if (g_host->recordCalls) Record("CreatePath", {Str(path)});
  // Without this return, Str would turn the null into "(null)", and CheckInside could report that
  // as a path outside the destination.
  if (path == nullptr) return;
  CheckInside(path);
  if (!g_host->createPathCreates) return;
  // Each separator after the first character ends a folder name, so parents are made before
  // children: "out/a/b.txt" makes "out", then "out/a", and leaves "b.txt" alone. Skipping the
  // first character avoids an empty name for a rooted path. The result of each creation is
  // ignored, so a folder that already exists doesn't stop the walk.
  for (const char* c = path; *c != 0; c = lzh::os::NextChar(c)) {
    if (c == path || (*c != '\\' && *c != '/')) continue;
    const std::string folder(path, static_cast<std::size_t>(c - path));
    lzh::os::CreateDirectoryA(folder.c_str());
  }
}

std::int32_t CbAskOverwrite(char* path, std::intptr_t zero, std::int32_t size, std::int64_t original,
                            std::uint32_t dosTime, std::intptr_t zero2) {
  if (g_host->recordCalls)
    Record("AskOverwrite", {Str(path), Num(zero), Num(size), Num(original), Num(dosTime), Num(zero2)});
  return g_host->askOverwrite ? g_host->askOverwrite(Str(path)) : 'Y';
}

std::uint8_t CbCheckBreak() {
  if (g_host->recordCalls) Record("CheckBreak", {});
  // Counted even when no checkBreak function is set. The function gets the new count, so a test
  // can stop at an exact call, for example the third.
  const int n = ++g_host->checkBreakCalls;
  if (!g_host->checkBreak || !g_host->checkBreak(n)) return 0;
  // A stop asked for before the first entry has no record to mark.
  if (!g_host->entries.empty()) g_host->entries.back().stopped = true;
  return 1;
}

void CbCancelAll() {
  if (g_host->recordCalls) Record("CancelAll", {});
}

void CbReportError(std::int32_t code, const char* name, const lzh::WideChar* wide) {
  if (g_host->recordCalls) {
    std::string w = "(null)";
    if (wide != nullptr) {
      w.clear();
      // Units from 0x80 up become '?', so the recorded wide name is plain ASCII on every platform.
      for (const lzh::WideChar* p = wide; *p != 0; ++p) w.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    }
    Record("ReportError", {Num(code), Str(name), w});
  }
  // Kept apart from calls, so the codes are there even when recordCalls is off. The flag set below
  // is cleared again by the entry's next ProcessData, which leaves it true only if the error came
  // after the last data.
  g_host->errors.push_back(code);
  if (!g_host->entries.empty()) g_host->entries.back().errorSinceData = true;
}

void CbBeginEntry(std::int32_t testing, const char* name, std::intptr_t zero) {
  if (g_host->checkRules && (name == nullptr || std::memchr(name, 0, NameLimit) == nullptr))
    Violation("BeginEntry without a NUL-terminated name");
  if (g_host->recordCalls) Record("BeginEntry", {Num(testing), Str(name), Num(zero)});
  g_host->entries.emplace_back();
  g_host->currentEntry = Str(name);
  // Creates the key at once, so an entry without data still appears in the map. A later entry with
  // the same name starts over, and only its bytes remain.
  if (g_host->recordProcessData) g_host->data[g_host->currentEntry].clear();
}

void CbShowProgress(std::intptr_t zero, std::int64_t done, std::int64_t total) {
  if (g_host->recordCalls) Record("ShowProgress", {Num(zero), Num(done), Num(total)});
  EntryRecord& e = Current();
  if (g_host->checkRules) {
    // Progress must rise strictly from 0 and stay within its total: with a total of 100, showing
    // 40 twice is a violation, and so is a first value of 0. An entry's total of -1 means that
    // none has been shown yet, so the first one is accepted as it comes.
    if (total < 0 || done <= 0 || done > total)
      Violation("ShowProgress " + std::to_string(done) + " of " + std::to_string(total));
    if (e.total >= 0 && total != e.total) Violation("ShowProgress total changed within an entry");
    if (done <= e.done) Violation("ShowProgress went back");
  }
  e.total = total;
  e.done = done;
}

void CbProcessData(const std::uint8_t* block, std::int64_t length) {
  if (g_host->recordCalls) Record("ProcessData", {Num(length)});
  EntryRecord& e = Current();
  if (g_host->checkRules) {
    // Returns before the reads below, which need a block with at least one byte.
    if (length <= 0 || block == nullptr) {
      Violation("ProcessData of " + std::to_string(length) + " bytes");
      return;
    }
    // Both ends of the block, so that the address sanitizer sees a block
    // that is not all there.
    volatile std::uint8_t first = block[0];
    // volatile makes the compiler keep both reads although nothing uses their values.
    volatile std::uint8_t last = block[length - 1];
    (void)first;
    (void)last;
  }
  if (length <= 0) return;
  g_host->processedBytes += static_cast<std::uint64_t>(length);
  e.processed += static_cast<std::uint64_t>(length);
  e.errorSinceData = false;
  // Progress has to be shown before the data it covers, and block by block. After progress of
  // 4096, one block of 4096 bytes matches, but a block of 2048 is a violation even if another 2048
  // follow.
  if (g_host->checkRules && static_cast<std::int64_t>(e.processed) != e.done)
    Violation("ProcessData total " + std::to_string(e.processed) + " differs from progress " + std::to_string(e.done));
  if (g_host->recordBlockHashes) {
    // The length enters the starting value and each block gets its own hash, so the same bytes cut
    // into other blocks give a different list.
    std::uint64_t h = 14695981039346656037ull ^ static_cast<std::uint64_t>(length);
    for (std::int64_t i = 0; i < length; ++i) h = (h ^ block[i]) * 1099511628211ull;
    g_host->blockHashes.push_back(h);
  }
  if (g_host->recordProcessData) {
    auto& d = g_host->data[g_host->currentEntry];
    d.insert(d.end(), block, block + length);
  }
}

char* CbGetNamePart(char* path) {
  if (g_host->recordCalls) Record("GetNamePart", {Str(path)});
  // Returns a pointer into the caller's buffer, not a copy: "dir/a.txt" yields "a.txt", a path
  // without a separator yields itself, and one ending in a separator yields the empty string at
  // its end.
  char* last = path;
  for (char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  return last;
}

std::uint8_t CbPrepareDestName(char* path, std::intptr_t zero, std::int32_t attribute, std::int32_t size) {
  if (g_host->recordCalls) Record("PrepareDestName", {Str(path), Num(zero), Num(attribute), Num(size)});
  // Works on a copy, so a refusal leaves the caller's buffer as it was.
  std::string p = path;
  if (g_host->checkRules) CheckRelative(p);
  if (g_host->prepareDestName) {
    // The second argument tells the test's function whether the entry is a folder, which an
    // attribute of exactly 16 marks.
    if (!g_host->prepareDestName(p, attribute == 16)) return 0;
  } else if (!g_host->destination.empty()) {
    p = g_host->destination.string() + "/" + p;
  }
  // The buffer must also hold the NUL: a path of 10 bytes needs a size of at least 11. One that
  // doesn't fit is refused, not cut short.
  if (p.size() >= static_cast<std::size_t>(size)) return 0;
  std::memcpy(path, p.c_str(), p.size() + 1);
  // Checks the joined path, so an entry name that climbs out of the destination is noticed here,
  // before anything is written.
  CheckInside(path);
  return 1;
}

std::uint32_t CbUnixTimeToDos(std::uint32_t unixTime, std::intptr_t zero) {
  if (g_host->recordCalls) Record("UnixTimeToDos", {Num(unixTime), Num(zero)});
  return UnixToDosUtc(unixTime);
}

void CbOnFileWritten(const char* path, std::intptr_t zero) {
  if (g_host->recordCalls) Record("OnFileWritten", {Str(path), Num(zero)});
  if (path != nullptr) CheckInside(path);
}

template <typename Fn>
void PutSlot(std::vector<std::uint8_t>& table, int slot, Fn fn) {
  // Fn is deduced from the argument, so the stored value has the exact function pointer type it
  // was given.
  lzh::StoreField(table.data(), cb::SlotOffset(slot), fn);
}

void* FindExport(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

template <typename Fn>
Fn Export(void* handle, const char* name) {
  void* p = FindExport(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("module lacks export ") + name);
  Fn fn;
  // Copies the pointer's bits because a direct cast from an object pointer to a function pointer
  // is only conditionally supported in C++. Both must have the same size, as they do on the
  // platforms served here.
  std::memcpy(&fn, &p, sizeof fn);
  return fn;
}

}  // namespace

std::string ToString(const Call& call) {
  std::string s = call.slot + "(";
  // The separator precedes all arguments but the first, giving for example "ShowProgress(0, 40,
  // 100)".
  for (std::size_t i = 0; i < call.args.size(); ++i) s += (i ? ", " : "") + call.args[i];
  return s + ")";
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    // The lead byte gives the number of bytes that follow and, by the shifted mask, its own value
    // bits. E3 81 82 has two to follow: 3, then 0xC1, then 0x3042. The input is taken to be
    // well-formed; a sequence cut off by the end of the string yields what was gathered so far.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      // Beyond 0xFFFF a character takes two units: U+1F600 leaves 0xF600, whose upper bits give
      // 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

TestHost::TestHost(const std::string& modulePath) : table(cb::TableSize, 0), formatInfo(512, 0) {
#if defined(_WIN32)
  handle_ = LoadLibraryA(modulePath.c_str());
#else
  // RTLD_NOW resolves the module's symbols during loading, so an unresolved one fails here and not
  // in the middle of a test. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  handle_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle_ == nullptr) throw std::runtime_error("cannot load module " + modulePath);
  prepare = Export<lzh::exports::PrepareFn>(handle_, "Prepare");
  open = Export<lzh::exports::OpenFn>(handle_, "Open");
  getListItem = Export<lzh::exports::GetListItemFn>(handle_, "GetListItem");
  close = Export<lzh::exports::CloseFn>(handle_, "Close");
  extract = Export<lzh::exports::ExtractFn>(handle_, "Extract");
  Start();
}

// handle_ stays null on this path, so neither the destructor nor a refused start tries to unload
// anything.
TestHost::TestHost(const ModuleExports& exports)
    : prepare(exports.prepare),
      open(exports.open),
      getListItem(exports.getListItem),
      close(exports.close),
      extract(exports.extract),
      table(cb::TableSize, 0),
      formatInfo(512, 0) {
  Start();
}

void TestHost::Start() {
  // The table starts out zeroed, so a slot not filled here is null.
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
  lzh::StoreField<std::uint32_t>(formatInfo.data(), lzh::format_info::HostValue, 1000);
  if (!Prepare()) {
    // A constructor that throws gets no destructor call, so the current host and the loaded module
    // are released here. g_host would otherwise point at an object that never came to exist.
    if (g_host == this) g_host = nullptr;
#if defined(_WIN32)
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
    throw std::runtime_error("Prepare refused");
  }
}

TestHost::~TestHost() {
  // Another host may have become current since, and its callbacks must go on working, so g_host is
  // cleared only when it is this one.
  if (g_host == this) g_host = nullptr;
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

bool TestHost::Prepare() {
  // Set before the call, so a callback made during prepare already finds this host.
  g_host = this;
  // Rewritten on every call, so a change of serveOnFileWritten takes effect at the next List or
  // Extract. Both outcomes have the function pointer's type, so false stores a null pointer over
  // the one Start put there.
  PutSlot(table, cb::OnFileWritten, serveOnFileWritten ? &CbOnFileWritten : nullptr);
  return prepare(table.data(), formatInfo.data()) != 0;
}

std::vector<Call> TestHost::CallsOf(std::initializer_list<const char*> slots) const {
  // Keeps the order in which the calls came, also across different slots. Names are compared as
  // text, since slot is a std::string.
  std::vector<Call> out;
  for (const Call& c : calls)
    if (slots.size() == 0 || std::any_of(slots.begin(), slots.end(), [&](const char* s) { return c.slot == s; }))
      out.push_back(c);
  return out;
}

void TestHost::ClearRecord() {
  // Clears only what was seen; the settings and the table stay. CheckBreak numbering begins again
  // at 1.
  calls.clear();
  errors.clear();
  data.clear();
  entries.clear();
  currentEntry.clear();
  processedBytes = 0;
  blockHashes.clear();
  checkBreakCalls = 0;
  violations.clear();
}

Listing TestHost::List(const std::filesystem::path& archive, std::size_t headBytes, std::size_t maxEntries) {
  Prepare();
  Listing result;
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(archive, ec);
  // A 300-byte file gets a 300-byte buffer, not the full headBytes. If the size can't be found,
  // the buffer takes headBytes and shrinks below to what was read, so a file that can't be opened
  // reaches open with an empty head.
  std::vector<std::uint8_t> head(ec ? headBytes : static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize, headBytes)));
  {
    std::ifstream in(archive, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  const std::u16string wide = archive.u16string();
  result.openResult = open(nullptr, wide.c_str(), head.data(), static_cast<std::int32_t>(head.size()));
  // Nothing is listed or closed after a failed open; the remaining fields keep their defaults.
  if (result.openResult != 1) return result;
  std::vector<std::uint8_t> item(lzh::list_item::Size + 64, 0);
  std::vector<std::uint8_t> extra(lzh::list_extra::Size, 0);
  // Every listed entry takes at least a header's fixed fields from the file.
  const std::uintmax_t entryLimit = ec ? ~std::uintmax_t{0} : fileSize / 16 + 16;
  for (std::size_t i = 0; i < maxEntries; ++i) {
    // Wipes the previous entry, so a field that GetListItem leaves unset reads as 0.
    std::fill(item.begin(), item.end(), 0);
    const std::int32_t r = getListItem(item.data(), extra.data());
    result.lastResult = r;
    if (r != 1) break;
    if (checkRules) {
      // Tested for equality, so an endless listing is reported once while the walk goes on to
      // maxEntries. A file of 1600 bytes has a limit of 116 and is reported at entry 117. With an
      // unknown size the limit is too large to be reached.
      if (i == entryLimit) Violation("listing does not end: " + std::to_string(i + 1) + " entries");
      if (std::memchr(item.data(), 0, lzh::list_item::PathSize) == nullptr) Violation("listed path without a NUL");
      if (lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::OriginalSize) < 0 ||
          lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::PackedSize) < 0)
        Violation("negative size in the listing");
    }
    ListedEntry e;
    // The length is bounded by the field, so a path without a NUL is cut at the field's end and
    // nothing beyond is read.
    e.path.assign(reinterpret_cast<const char*>(item.data()),
                  strnlen(reinterpret_cast<const char*>(item.data()), lzh::list_item::PathSize));
    e.attributes = lzh::LoadField<std::uint32_t>(item.data(), lzh::list_item::Attributes);
    e.originalSize = lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::OriginalSize);
    e.packedSize = lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::PackedSize);
    e.lastWrite = lzh::LoadField<std::uint64_t>(item.data(), lzh::list_item::LastWrite);
    e.crcKind = lzh::LoadField<std::uint32_t>(item.data(), lzh::list_item::CrcKind);
    e.crc = lzh::LoadField<std::uint32_t>(item.data(), lzh::list_item::Crc);
    result.entries.push_back(e);
  }
  std::vector<std::uint8_t> info(lzh::archive_info::Size, 0);
  // Reached however the walk ended, so an archive that was opened is also closed after a
  // GetListItem error.
  result.closeResult = close(info.data());
  result.archiveStart = lzh::LoadField<std::uint64_t>(info.data(), lzh::archive_info::ArchiveStart);
  result.formatName.assign(reinterpret_cast<const char*>(info.data() + lzh::archive_info::FormatName),
                           strnlen(reinterpret_cast<const char*>(info.data() + lzh::archive_info::FormatName), 8));
  return result;
}

void TestHost::Extract(const std::filesystem::path& archive, bool testMode, bool keepBroken) {
  // Another host may have been current since the last call, so this one's table is handed over
  // again before the module runs.
  Prepare();
  std::vector<std::uint8_t> request(lzh::extract_request::Size + 64, 0);
  // The 8-bit name only appears in messages: UTF-8 in both builds.
  const std::u8string utf8 = archive.u8string();
  const std::string narrow(utf8.begin(), utf8.end());
  // The request is zeroed, and copying at most 2047 bytes leaves a NUL behind even a cut name.
  std::memcpy(request.data(), narrow.c_str(), std::min<std::size_t>(narrow.size(), 2047));
  const std::u16string wide = archive.u16string();
  // Counts bytes, not units: a name of 5 units copies 12 with its NUL. The cap leaves the last two
  // bytes before TestFlag zero, so a longer name is cut but still ends.
  std::memcpy(request.data() + lzh::extract_request::WideName, wide.c_str(),
              std::min<std::size_t>((wide.size() + 1) * 2, lzh::extract_request::TestFlag - lzh::extract_request::WideName - 2));
  request[lzh::extract_request::TestFlag] = testMode ? 1 : 0;
  request[lzh::extract_request::KeepBroken] = keepBroken ? 1 : 0;
  extract(request.data());
}

TestHost& LinkedHost() {
  static std::optional<TestHost> host;
  // The old host ends before the new one starts, so its destructor can't clear a g_host that the
  // new one has set. Settings and records start afresh with each call.
  host.reset();
  host.emplace(LinkedExports());
  return *host;
}

std::uint32_t UnixToDosUtc(std::uint32_t unixTime) {
  const std::time_t tt = static_cast<std::time_t>(unixTime);
  std::tm t{};
#if defined(_WIN32)
  const bool ok = gmtime_s(&t, &tt) == 0;
#else
  const bool ok = gmtime_r(&tt, &t) != nullptr;
#endif
  // DOS dates begin in 1980, and tm_year counts from 1900. An earlier time would make the year
  // field negative, so it becomes the first DOS date instead.
  if (!ok || t.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  // Seconds are halved to fit five bits, so odd ones round down: 2000-01-01 00:00:05 becomes
  // 0x28210002. The latest 32-bit UNIX time falls in 2106, year value 126, which still fits the
  // seven year bits.
  return (static_cast<std::uint32_t>(t.tm_year - 80) << 25) | (static_cast<std::uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(t.tm_mday) << 16) | (static_cast<std::uint32_t>(t.tm_hour) << 11) |
         (static_cast<std::uint32_t>(t.tm_min) << 5) | (static_cast<std::uint32_t>(t.tm_sec) / 2);
}

std::optional<std::vector<std::uint8_t>> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Tells a file that can't be opened from an empty one, which gives an empty vector.
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("lzh-test-" + std::to_string(rd()));
    std::error_code ec;
    // True only if this call made the folder. A name already taken gives false and another number
    // is tried, so two test runs don't share a folder.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing, which matters because an
  // exception leaving a destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
