# Windows part of the module target (included from FormatSrc/lzh/CMakeLists.txt
# under WIN32): the export list, the version resource, static C and C++
# runtimes so that lzh.dll imports only Windows system DLLs, and what keeps
# those runtimes from leaving anything behind when a host unloads the DLL.
enable_language(RC)

set(LZH_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
configure_file(${LZH_WINDOWS_DIR}/lzh_version.h.in ${CMAKE_CURRENT_BINARY_DIR}/windows/lzh_version.h @ONLY)

target_sources(lzh PRIVATE ${LZH_WINDOWS_DIR}/lzh.def ${LZH_WINDOWS_DIR}/lzh.rc)
set_source_files_properties(${LZH_WINDOWS_DIR}/lzh.rc PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_BINARY_DIR}/windows
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/windows/lzh_version.h)

# Function-local statics initialised without the runtime's lock: the module
# is used from one thread at a time, and the lock (with the POSIX thread
# layer: a thread handle, an event and a TLS slot, taken at the first such
# initialisation) would stay in the host after every unload. The rest of what
# the runtime would keep: runtime/unload.cpp.
target_compile_options(lzh_objects PRIVATE -fno-threadsafe-statics)

# OemToCharA lives in USER32; the rest of the Windows API the module uses is KERNEL32.
target_link_libraries(lzh PRIVATE user32 kernel32)
target_link_libraries(lzh_core INTERFACE user32 kernel32)
target_link_options(lzh PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
# Release builds ship without symbols and debug sections (the static runtimes bring theirs).
target_link_options(lzh PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
