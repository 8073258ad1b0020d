/*
 * Opens the format module as a shared library and fills a Module with the addresses of its
 * exports. DefaultModulePath derives a location from the running executable; LoadModule accepts
 * that path or another, stores the handle and looks up the exports in turn, stopping at the first
 * that is absent. What differs between systems is kept in OpenLibrary and FindSymbol, which have
 * the same signatures on both sides of the #if.
 */
#include "module_loader.h"

#include <cstring>
#include <system_error>

#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lzhost {

namespace {

#if defined(_WIN32)
constexpr const char* ModuleFileName = "lzh.dll";

void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
  HMODULE handle = LoadLibraryW(path.c_str());
  if (handle == nullptr) error = "cannot load it (Windows error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(handle);
}

void* FindSymbol(void* handle, const char* name) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
  void* result = nullptr;
  // A function pointer is copied bytewise into a void*, which works only if both have the same
  // size.
  static_assert(sizeof result == sizeof address);
  std::memcpy(&result, &address, sizeof result);
  return result;
}
#else
constexpr const char* ModuleFileName = "lzh.so";

void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
  // A bare file name would make dlopen search the library path.
  const std::filesystem::path full = path.has_parent_path() ? path : std::filesystem::path(".") / path;
  // RTLD_NOW resolves the module's function references at once, so an unresolved one fails here
  // and not in the middle of an extraction.
  void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when called, so it is called once and the result kept.
    const char* why = dlerror();
    error = std::string("cannot load it: ") + (why != nullptr ? why : "unknown error");
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
#endif

template <typename Fn>
bool Find(void* handle, const char* name, Fn& fn, std::string& error) {
  void* address = FindSymbol(handle, name);
  if (address == nullptr) {
    error = std::string("it does not export ") + name;
    return false;
  }
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return true;
}

}  // namespace

std::filesystem::path DefaultModulePath() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  // On failure n is 0, the path becomes empty and the bare file name is returned below.
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  std::filesystem::path self(buffer);
#else
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec || self.empty()) return ModuleFileName;
  // The real path of the executable: a link to it (in PATH) leads to its own folder.
  const std::filesystem::path real = std::filesystem::weakly_canonical(self, ec);
  if (!ec) self = real;
  // Beside lzhost in the build tree (and in the Windows folder); the
  // installed layout has bin/lzhost and lib/lzhost/<module>.
  const std::filesystem::path beside = self.parent_path() / ModuleFileName;
  const std::filesystem::path installed = self.parent_path().parent_path() / "lib" / "lzhost" / ModuleFileName;
  // For /usr/bin/lzhost the candidates are /usr/bin/lzh.so and /usr/lib/lzhost/lzh.so. If neither
  // exists the first is returned, and loading it then reports the error.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) return installed;
  return beside;
}

bool LoadModule(const std::filesystem::path& path, Module& module, std::string& error) {
  std::string why;
  module.handle = OpenLibrary(path, why);
  if (module.handle == nullptr) {
    error = why;
    return false;
  }
  // && stops at the first export not found, so `error` names that one and the later pointers stay
  // unset.
  return Find(module.handle, "Prepare", module.prepare, error) && Find(module.handle, "Open", module.open, error) &&
         Find(module.handle, "GetListItem", module.getListItem, error) &&
         Find(module.handle, "Close", module.close, error) && Find(module.handle, "Extract", module.extract, error);
}

}  // namespace lzhost
