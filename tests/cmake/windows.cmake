# Tests of the Windows cross build (the `windows` preset):
# - windows.lzh_dll: exports, imports and version resource of lzh.dll (objdump);
# - windows.<program>: every test program of tests/engine and tests/module,
#   run whole under Wine
#   (one CTest test per program: starting Wine once per GoogleTest case would
#   multiply the run time), in a Wine prefix made for the run in a temporary
#   folder by the fixture windows.wine_setup and removed by windows.wine_cleanup.
# Every other test of this folder that a cross build adds is run with the same
# Wine environment. Native builds add nothing here.
if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  return()
endif()

# --- The DLL itself -----------------------------------------------------------
find_program(LZH_PE_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)
set(LZH_DLL_EXPORTS Prepare Open GetListItem Close Extract)
# The Windows services the module must take from the system, not from a stand-in.
set(LZH_DLL_SYSTEM_IMPORTS
  kernel32.dll:DosDateTimeToFileTime kernel32.dll:FileTimeToDosDateTime
  kernel32.dll:FileTimeToLocalFileTime kernel32.dll:LocalFileTimeToFileTime
  kernel32.dll:SetFileTime kernel32.dll:SetFileAttributesA kernel32.dll:CreateDirectoryA
  kernel32.dll:DeleteFileA kernel32.dll:GetFileType user32.dll:OemToCharA user32.dll:CharNextA
  msvcrt.dll:_wfopen msvcrt.dll:_get_osfhandle)
set(LZH_DLL_VERSION_STRINGS
  InternalName=lzh.fmt OriginalFilename=lzh.dll
  FileVersion=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
add_test(NAME windows.lzh_dll
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:lzh> -DOBJDUMP=${LZH_PE_OBJDUMP}
    "-DEXPORTS=${LZH_DLL_EXPORTS}" "-DREQUIRE_IMPORTS=${LZH_DLL_SYSTEM_IMPORTS}"
    "-DVERSION_STRINGS=${LZH_DLL_VERSION_STRINGS}"
    -P ${CMAKE_CURRENT_LIST_DIR}/../windows/check_pe.cmake)
set(LZH_WINDOWS_OWN_TESTS windows.lzh_dll)  # tests that get their environment here
if(TARGET lzhost)
  add_test(NAME windows.lzhost_exe
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:lzhost> -DOBJDUMP=${LZH_PE_OBJDUMP}
      -P ${CMAKE_CURRENT_LIST_DIR}/../windows/check_pe.cmake)
  list(APPEND LZH_WINDOWS_OWN_TESTS windows.lzhost_exe)
endif()

# --- Under Wine -----------------------------------------------------------------
find_program(LZH_WINE wine)
find_program(LZH_WINEBOOT wineboot)
find_program(LZH_WINESERVER NAMES wineserver wineserver64)
if(NOT LZH_WINE OR NOT LZH_WINEBOOT OR NOT LZH_WINESERVER)
  message(STATUS "Wine not found (apt-get install wine64): the Windows test programs are built but not run")
  return()
endif()

if(NOT LZH_WINE_PREFIX)
  string(MD5 lzh_build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${lzh_build_hash}" 0 12 lzh_build_hash)
  set(lzh_tmp "$ENV{TMPDIR}")
  if(NOT lzh_tmp)
    set(lzh_tmp /tmp)
  endif()
  set(LZH_WINE_PREFIX "${lzh_tmp}/lzh-wine-${lzh_build_hash}")
endif()
set(LZH_WINE_PREFIX "${LZH_WINE_PREFIX}" CACHE PATH "Wine prefix of the Windows test run (made and removed by it)")
# A zone without daylight saving time and with a half-hour offset: local
# time and UTC differ all year by the same 5 h 30 min, so level-0/1 and
# level-2 times tell apart. Written the POSIX way, so that Wine (which maps
# the zone of the Unix side) and the C runtime inside Wine read the same zone.
set(LZH_WINE_TZ "IST-5:30" CACHE STRING "Time zone (TZ) of the Windows test run")
# The Unix locale decides Wine's code pages: C.UTF-8 gives OEM 437 and ANSI
# 1252 (an English-language Windows), and UTF-8 file names on the Unix side.
set(LZH_WINE_LOCALE "C.UTF-8" CACHE STRING "Locale (LC_ALL) of the Windows test run")
set(LZH_WINE_ENVIRONMENT
  "WINEPREFIX=${LZH_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
  "TZ=${LZH_WINE_TZ}" "LC_ALL=${LZH_WINE_LOCALE}")

set(lzh_prefix_script ${CMAKE_CURRENT_LIST_DIR}/../windows/wine_prefix.cmake)
add_test(NAME windows.wine_setup
  COMMAND ${CMAKE_COMMAND} -DACTION=setup -DPREFIX=${LZH_WINE_PREFIX} -DWINEBOOT=${LZH_WINEBOOT}
    -DWINESERVER=${LZH_WINESERVER} -P ${lzh_prefix_script})
add_test(NAME windows.wine_cleanup
  COMMAND ${CMAKE_COMMAND} -DACTION=cleanup -DPREFIX=${LZH_WINE_PREFIX} -DWINEBOOT=${LZH_WINEBOOT}
    -DWINESERVER=${LZH_WINESERVER} -P ${lzh_prefix_script})
set_tests_properties(windows.wine_setup PROPERTIES FIXTURES_SETUP lzh_wine TIMEOUT 300)
set_tests_properties(windows.wine_cleanup PROPERTIES FIXTURES_CLEANUP lzh_wine TIMEOUT 120)
list(APPEND LZH_WINDOWS_OWN_TESTS windows.wine_setup windows.wine_cleanup)

# Paths compiled into the test programs: as drive Z: paths (Wine maps Z: to
# the Unix root), so that they stay valid whatever the current drive is.
foreach(lzh_prop COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
  get_target_property(lzh_defs lzh_test_support ${lzh_prop})
  if(lzh_defs)
    list(TRANSFORM lzh_defs REPLACE "^(LZH_[A-Z_]+)=\"/" "\\1=\"Z:/")
    list(TRANSFORM lzh_defs REPLACE "^(LZH_[A-Z_]+)=\"\\$<TARGET_FILE:" "\\1=\"Z:$<TARGET_FILE:")
    set_target_properties(lzh_test_support PROPERTIES ${lzh_prop} "${lzh_defs}")
  endif()
endforeach()

# The platform test reads the DLL's version resource through the Windows API.
if(TARGET windows_platform_test)
  target_link_libraries(windows_platform_test PRIVATE version)
endif()

# Windows takes the time zone from the system (here: from Wine's start), not
# from a TZ a program sets for itself. A program that expects a zone of its
# own gets it from the run: LZH_WINE_TZ_<program> overrides LZH_WINE_TZ.
set(LZH_WINE_TZ_corpus_list_test "UTC0")  # compares times with the manifest read as UTC
set(LZH_WINE_TZ_extended_headers_test "UTC0")  # MS-DOS fields read as UTC, beside the exact times

# One CTest test per test program (the programs tests/CMakeLists.txt makes).
file(GLOB lzh_unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../engine/*_test.cpp
     ${CMAKE_CURRENT_LIST_DIR}/../module/*_test.cpp)
foreach(lzh_source ${lzh_unit_sources})
  get_filename_component(lzh_program ${lzh_source} NAME_WE)
  if(TARGET ${lzh_program})
    set(lzh_environment ${LZH_WINE_ENVIRONMENT})
    if(DEFINED LZH_WINE_TZ_${lzh_program})
      list(FILTER lzh_environment EXCLUDE REGEX "^TZ=")
      list(APPEND lzh_environment "TZ=${LZH_WINE_TZ_${lzh_program}}")
    endif()
    add_test(NAME windows.${lzh_program} COMMAND ${lzh_program} --gtest_brief=1)
    set_tests_properties(windows.${lzh_program} PROPERTIES
      TIMEOUT 600 FIXTURES_REQUIRED lzh_wine ENVIRONMENT "${lzh_environment}")
    list(APPEND LZH_WINDOWS_OWN_TESTS windows.${lzh_program})
  endif()
endforeach()

# The double-byte name rules of the system's own (CharNextA, IsDBCSLeadByte):
# the code page test once more in a Japanese locale, ANSI and OEM code page
# 932. Wine takes its code pages from the locale's name alone, but maps file
# names to the Unix side in the locale's character set, which only a locale
# that exists gives: ja_JP.UTF-8 is compiled into the build folder
# (localedef, from Debian's `locales` sources) and found through LOCPATH.
find_program(LZH_LOCALEDEF localedef)
if(TARGET code_page_test AND LZH_LOCALEDEF)
  set(lzh_locale_dir ${CMAKE_BINARY_DIR}/locale)
  add_test(NAME windows.locale_ja
    COMMAND ${CMAKE_COMMAND} -E env ${LZH_LOCALEDEF} -c -i ja_JP -f UTF-8 ${lzh_locale_dir}/ja_JP.UTF-8)
  set_tests_properties(windows.locale_ja PROPERTIES FIXTURES_SETUP lzh_locale_ja TIMEOUT 120)
  file(MAKE_DIRECTORY ${lzh_locale_dir})
  set(lzh_environment ${LZH_WINE_ENVIRONMENT})
  list(FILTER lzh_environment EXCLUDE REGEX "^LC_ALL=")
  list(APPEND lzh_environment "LC_ALL=ja_JP.UTF-8" "LOCPATH=${lzh_locale_dir}")
  add_test(NAME windows.code_page_test_932 COMMAND code_page_test --gtest_brief=1)
  set_tests_properties(windows.code_page_test_932 PROPERTIES
    TIMEOUT 600 FIXTURES_REQUIRED "lzh_wine;lzh_locale_ja" ENVIRONMENT "${lzh_environment}"
    FAIL_REGULAR_EXPRESSION "SKIPPED")
  list(APPEND LZH_WINDOWS_OWN_TESTS windows.locale_ja windows.code_page_test_932)
endif()

# At the end of this folder: every other test (those that other files here
# add) runs inside the Wine prefix, with the run's environment.
function(lzh_wine_environment_for_all_tests)
  get_property(lzh_tests DIRECTORY PROPERTY TESTS)
  foreach(lzh_test ${lzh_tests})
    if(NOT lzh_test IN_LIST LZH_WINDOWS_OWN_TESTS)
      set_property(TEST ${lzh_test} APPEND PROPERTY FIXTURES_REQUIRED lzh_wine)
      set_property(TEST ${lzh_test} APPEND PROPERTY ENVIRONMENT ${LZH_WINE_ENVIRONMENT})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL lzh_wine_environment_for_all_tests)
