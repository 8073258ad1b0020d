// What the C++ runtime linked into the module (lzh.dll, and lzh.so with its
// static libstdc++) would otherwise leave in the host process each time the
// host unloads the module. A host may load the module for one archive and
// free it afterwards, again and again: everything taken must be given back
// by the time FreeLibrary (dlclose) returns. Built into the module only.
//
// - The runtime keeps a reserve for exceptions thrown when memory is short
//   (about 73 KiB, allocated when the module loads) and never frees it
//   itself: it is handed back when the module is unloaded.
// - Windows: the runtime keeps each thread's exception state in emulated
//   thread-local storage, whose key (a TLS slot) and lock (with the POSIX
//   thread layer: semaphores, an event and a thread handle) it takes at the
//   first exception and never gives back. The module is used from one
//   thread at a time and every exception it throws is caught before the
//   export returns (its error paths end in ReportError), so one state in the
//   DLL's own data serves: the two functions below take the place of the
//   runtime's, whose emulated TLS is then not linked in at all. (Linux keeps
//   that state in the system's thread-local storage, which dlclose frees.)
// - The lock of thread-safe initialisation of function-local statics, the
//   third thing that would stay on Windows, is left out at compile time
//   (windows/module_windows.cmake).
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cxxabi.h>
#endif

namespace __gnu_cxx {
// libstdc++'s own release of its exception reserve (which valgrind calls at
// exit); nothing may throw after it.
void __freeres() noexcept;
}  // namespace __gnu_cxx

#if defined(_WIN32)

// The exception state as the C++ ABI lays it out: the exceptions being
// handled (innermost first) and the count of those thrown and not yet caught.
struct __cxxabiv1::__cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

namespace {
__cxxabiv1::__cxa_eh_globals ExceptionState{nullptr, 0};
}  // namespace

__cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals() noexcept { return &ExceptionState; }
__cxxabiv1::__cxa_eh_globals* __cxxabiv1::__cxa_get_globals_fast() noexcept { return &ExceptionState; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Only when the host unloads the DLL: at process exit (reserved not null)
  // the other threads are gone and the heap may be in any state.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
  return TRUE;
}

#else

namespace {
// Runs at dlclose (and at exit, after the host's last call).
[[gnu::destructor]] void ReleaseRuntime() { __gnu_cxx::__freeres(); }
}  // namespace

#endif
