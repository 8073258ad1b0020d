#include "temp_folder.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace lzhost {

namespace fs = std::filesystem;

namespace {

std::FILE* OpenFile(const fs::path& path, bool write) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::string Reason(int error) { return std::strerror(error); }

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
  path_ = pattern;
  return true;
#endif
}

void TempFolder::Remove() {
  if (path_.empty()) return;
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
  std::FILE* out = OpenFile(path, true);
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
  std::FILE* in = OpenFile(path, false);
  if (in == nullptr) {
    why = Reason(errno);
    return false;
  }
  const bool ok = CopyStream(in, out, why);
  std::fclose(in);
  return ok;
}

}  // namespace lzhost
