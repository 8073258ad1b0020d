// C library services the tests use that POSIX and the Windows C runtime name
// differently: setting and removing environment variables (TZ above all) and
// turning a UTC calendar time into a time_t, and anonymous temporary files.
//
// On Windows, TZ changes only the C runtime's own local time (localtime,
// mktime); the Windows API, and so the module, keeps the system's zone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#endif

namespace testsupport {

// Sets the environment variable `name` to `value` and, for TZ, makes the C
// library read it again.
inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
  _tzset();
#else
  setenv(name, value, 1);
  tzset();
#endif
}

// Removes the environment variable `name` (and rereads TZ).
inline void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");  // an empty value removes the variable
  _tzset();
#else
  unsetenv(name);
  tzset();
#endif
}

// The UTC calendar time `t` as seconds since 1970; normalises fields out of
// range in `t` as timegm does.
inline std::time_t TimeGm(std::tm& t) {
#if defined(_WIN32)
  return _mkgmtime(&t);
#else
  return timegm(&t);
#endif
}

// An anonymous temporary file opened for update in binary mode, removed when
// closed; null when none can be made. The Windows C runtime's tmpfile makes
// its files in the root of the drive and runs out of names after a few
// thousand, so there the file goes into the temporary folder instead.
inline std::FILE* TempFile() {
#if defined(_WIN32)
  static unsigned counter = 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name =
        dir / ("lzh-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter) + ".tmp");
    if (std::FILE* f = _wfopen(name.c_str(), L"w+bD")) return f;  // D: deleted on close
  }
  return nullptr;
#else
  return std::tmpfile();
#endif
}

}  // namespace testsupport
