// The fuzz targets' host. Every rule it checks ends the process with a
// message on stderr and abort(), which libFuzzer records as a crash.
#include "fuzz_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include "host_interface.h"

namespace fuzzhost {

namespace fs = std::filesystem;
namespace cb = lzh::callbacks;

std::uint64_t ProcessDataBytes = 0;
bool RecordBlocks = false;
std::vector<std::uint64_t> BlockHashes;
std::vector<std::int32_t> Errors;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz host: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

struct Sandbox {
  fs::path root, input, dest;
  Sandbox() {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    if (const char* t = std::getenv("LZH_FUZZ_TMP")) base = t;
    root = base / ("lzhfuzz-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dest");
    input = root / "input.lzh";
    dest = root / "dest";
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Sandbox& Box() {
  static Sandbox box;
  return box;
}

std::string Text(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }

// The module hands PrepareDestName a path relative to the destination: no
// leading separator, no drive prefix, no ".." component.
void CheckRelative(const char* path) {
  const std::string p = path;
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) Fail("absolute destination path: " + p);
  if (p.size() >= 2 && p[1] == ':') Fail("drive in destination path: " + p);
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("/\\", start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) Fail("'..' in destination path: " + p);
    start = end + 1;
  }
}

// A path the module names for writing must lie inside the destination.
void CheckInside(const char* path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  const fs::path normal = fs::path(p).lexically_normal();
  const fs::path rel = normal.lexically_relative(Box().dest);
  if (rel.empty() || *rel.begin() == "..") Fail("path outside the destination: " + Text(path));
}

std::uint8_t CbIsSelected(const void*, const char*, std::intptr_t) { return 1; }

void CbCreatePath(const char* path) {
  CheckInside(path);
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  fs::create_directories(fs::path(p).parent_path(), ec);
}

std::int32_t CbAskOverwrite(char*, std::intptr_t, std::int32_t, std::int64_t, std::uint32_t, std::intptr_t) {
  return 'Y';
}

std::uint8_t CbCheckBreak() { return 0; }
void CbCancelAll() {}
void CbReportError(std::int32_t code, const char*, const lzh::WideChar*) { Errors.push_back(code); }
void CbBeginEntry(std::int32_t, const char*, std::intptr_t) {}

void CbShowProgress(std::intptr_t, std::int64_t done, std::int64_t total) {
  if (done < 0 || total < 0 || done > total)
    Fail("progress " + std::to_string(done) + " of " + std::to_string(total));
}

void CbProcessData(const std::uint8_t* block, std::int64_t length) {
  if (length < 0) Fail("ProcessData with a negative length");
  if (length > 0) {
    // Touch both ends so that AddressSanitizer sees a block that is not all there.
    volatile std::uint8_t first = block[0];
    volatile std::uint8_t last = block[length - 1];
    (void)first;
    (void)last;
  }
  ProcessDataBytes += static_cast<std::uint64_t>(length);
  if (RecordBlocks) {
    std::uint64_t h = 14695981039346656037ull ^ static_cast<std::uint64_t>(length);
    for (std::int64_t i = 0; i < length; ++i) h = (h ^ block[i]) * 1099511628211ull;
    BlockHashes.push_back(h);
  }
}

char* CbGetNamePart(char* path) {
  char* last = path;
  for (char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == '/') last = p + 1;
  return last;
}

std::uint8_t CbPrepareDestName(char* path, std::intptr_t, std::int32_t, std::int32_t size) {
  CheckRelative(path);
  const std::string joined = Box().dest.string() + "/" + path;
  if (joined.size() >= static_cast<std::size_t>(size)) return 0;
  std::memcpy(path, joined.c_str(), joined.size() + 1);
  CheckInside(path);
  return 1;
}

std::uint32_t CbUnixTimeToDos(std::uint32_t unixTime, std::intptr_t) {
  const std::time_t tt = static_cast<std::time_t>(unixTime);
  std::tm t{};
  if (gmtime_r(&tt, &t) == nullptr || t.tm_year < 80) return (1u << 21) | (1u << 16);
  return (static_cast<std::uint32_t>(t.tm_year - 80) << 25) | (static_cast<std::uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(t.tm_mday) << 16) | (static_cast<std::uint32_t>(t.tm_hour) << 11) |
         (static_cast<std::uint32_t>(t.tm_min) << 5) | static_cast<std::uint32_t>(t.tm_sec / 2);
}

void CbOnFileWritten(const char* path, std::intptr_t) { CheckInside(path); }

template <typename Fn>
void PutSlot(std::vector<std::uint8_t>& table, int slot, Fn fn) {
  lzh::StoreField(table.data(), cb::SlotOffset(slot), fn);
}

std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

}  // namespace

const fs::path& SandboxRoot() { return Box().root; }
const fs::path& InputPath() { return Box().input; }
const fs::path& DestinationPath() { return Box().dest; }

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(Box().input.c_str(), "wb");
  if (f == nullptr) Fail("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("short write of the input file");
  std::fclose(f);
}

void PrepareModule() {
  static std::vector<std::uint8_t> table(cb::TableSize, 0);
  static std::vector<std::uint8_t> formatInfo(512, 0);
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
  if (Prepare(table.data(), formatInfo.data()) == 0) Fail("Prepare refused");
}

ListResult ListInput(std::size_t inputSize) {
  ListResult result;
  std::vector<std::uint8_t> head(std::min<std::size_t>(inputSize, 1 << 20));
  {
    std::ifstream in(Box().input, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  }
  const std::u16string wide = Wide(Box().input.string());
  result.openResult = Open(nullptr, wide.c_str(), head.data(), static_cast<std::int32_t>(head.size()));
  if (result.openResult != 1) return result;
  // Every listed entry takes at least a header's fixed fields from the file.
  const std::size_t limit = inputSize / 16 + 16;
  std::vector<std::uint8_t> item(lzh::list_item::Size + 64, 0);
  std::vector<std::uint8_t> extra(lzh::list_extra::Size, 0);
  while (GetListItem(item.data(), extra.data()) == 1) {
    if (++result.entries > limit) Fail("listing does not end: " + std::to_string(result.entries) + " entries");
    if (std::memchr(item.data(), 0, lzh::list_item::PathSize) == nullptr) Fail("listed path without a NUL");
    const auto size = lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::OriginalSize);
    const auto packed = lzh::LoadField<std::int64_t>(item.data(), lzh::list_item::PackedSize);
    if (size < 0 || packed < 0) Fail("negative size in the listing");
  }
  std::vector<std::uint8_t> info(lzh::archive_info::Size, 0);
  Close(info.data());
  return result;
}

void ExtractInput(bool testMode) {
  std::vector<std::uint8_t> request(lzh::extract_request::Size + 64, 0);
  const std::string narrow = Box().input.string();
  std::memcpy(request.data(), narrow.c_str(), narrow.size() + 1);
  const std::u16string wide = Wide(narrow);
  std::memcpy(request.data() + lzh::extract_request::WideName, wide.c_str(), (wide.size() + 1) * 2);
  request[lzh::extract_request::TestFlag] = testMode ? 1 : 0;
  request[lzh::extract_request::KeepBroken] = 0;
  Extract(request.data());
}

void CheckAndCleanSandbox() {
  const Sandbox& box = Box();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(box.root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path rel = it->path().lexically_relative(box.root);
    const fs::path top = *rel.begin();
    if (top != "input.lzh" && top != "dest") Fail("written outside the destination: " + it->path().string());
  }
  for (auto& e : fs::recursive_directory_iterator(box.dest, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& e : fs::directory_iterator(box.dest, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace fuzzhost
