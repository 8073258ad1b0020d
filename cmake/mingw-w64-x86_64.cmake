# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The posix-thread variant of the compiler is used: its libstdc++ has the full
# C++20 thread support library. Every runtime is linked statically, so the
# DLL and the programs import only Windows system DLLs and run under Wine
# without any mingw DLL on the search path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LZH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LZH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LZH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LZH_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${LZH_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${LZH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here (tests, lzhost) run under Wine: add_test() commands
# that name a target are started through it.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
