// C library services the tests use that POSIX and the Windows C runtime name
// differently: setting and removing environment variables (TZ above all) and
// turning a UTC calendar time into a time_t.
//
// On Windows, TZ changes only the C runtime's own local time (localtime,
// mktime); the Windows API, and so the module, keeps the system's zone.
#pragma once

#include <ctime>
#include <cstdlib>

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

}  // namespace testsupport
