#include "temp_folder.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#endif

namespace lzhost {

namespace fs = std::filesystem;

std::FILE* OpenBinaryFile(const fs::path& path, bool write) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

namespace {

std::string Reason(int error) { return std::strerror(error); }

#if !defined(_WIN32)
// What the SIGPIPE handler removes: [0] the folder, then its files, as C
// strings written before the count that makes them visible to it. unlink
// and rmdir are async-signal-safe.
std::array<std::array<char, 4096>, 4> Doomed{};
volatile std::sig_atomic_t DoomedCount = 0;

extern "C" void OnBrokenPipe(int) {
  for (int i = DoomedCount - 1; i > 0; --i) unlink(Doomed[static_cast<std::size_t>(i)].data());
  if (DoomedCount > 0) rmdir(Doomed[0].data());
  // The handler was reset on entry (SA_RESETHAND): the signal, blocked
  // until the handler returns, then ends lzhost as it would have.
  raise(SIGPIPE);
}

bool AddDoomed(const fs::path& path) {
  const std::string& text = path.native();
  const auto slot = static_cast<std::size_t>(DoomedCount);
  if (slot >= Doomed.size() || text.size() >= Doomed[slot].size()) return false;
  std::memcpy(Doomed[slot].data(), text.c_str(), text.size() + 1);
  DoomedCount = DoomedCount + 1;
  return true;
}
#endif

}  // namespace

bool TempFolder::Create(std::string& why) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    why = "no temporary folder: " + ec.message();
    return false;
  }
#if defined(_WIN32)
  // A new name each try: create_directory refuses one that exists.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("lzhost-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64() + attempt));
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return true;
    }
    if (ec) break;
  }
  why = "cannot make a temporary folder: " + (ec ? ec.message() : std::string("every name is taken"));
  return false;
#else
  std::string pattern = (base / "lzhost-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    why = "cannot make a temporary folder: " + Reason(errno);
    return false;
  }
  path_ = fs::absolute(pattern, ec);  // lzhost changes its folder (TMPDIR may be relative)
  if (AddDoomed(path_)) {
    struct sigaction action {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGPIPE, &action, nullptr);
  }
  return true;
#endif
}

fs::path TempFolder::File(const char* name) {
  fs::path file = path_ / name;
#if !defined(_WIN32)
  if (DoomedCount > 0) AddDoomed(file);
#endif
  return file;
}

void TempFolder::Remove() {
  if (path_.empty()) return;
#if !defined(_WIN32)
  DoomedCount = 0;
#endif
  std::error_code ec;
  // Entries may carry the read-only attribute; Windows refuses to delete those.
  for (const auto& item : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
  path_.clear();
}

namespace {

// Copies the rest of `in` to `out`; false with the reason.
bool CopyStream(std::FILE* in, std::FILE* out, std::string& why) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out) < n) {
      why = Reason(errno);
      return false;
    }
    if (n < buffer.size()) {
      if (!std::ferror(in)) return true;
      why = Reason(errno);
      return false;
    }
  }
}

}  // namespace

bool SpoolToFile(std::FILE* in, const fs::path& path, std::string& why) {
  std::FILE* out = OpenBinaryFile(path, true);
  if (out == nullptr) {
    why = Reason(errno);
    return false;
  }
  bool ok = CopyStream(in, out, why);
  if (std::fclose(out) != 0 && ok) {
    why = Reason(errno);
    ok = false;
  }
  return ok;
}

bool CopyFileTo(const fs::path& path, std::FILE* out, std::string& why) {
  std::FILE* in = OpenBinaryFile(path, false);
  if (in == nullptr) {
    why = Reason(errno);
    return false;
  }
  const bool ok = CopyStream(in, out, why);
  std::fclose(in);
  return ok;
}

}  // namespace lzhost
