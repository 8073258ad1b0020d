# Checks a built PE file (lzh.dll, a program) with objdump:
#   cmake -DFILE=<pe> -DOBJDUMP=<objdump> [-DEXPORTS=a;b;c] [-DREQUIRE_IMPORTS=DLL:fn;...]
#         [-DVERSION_STRINGS=Key=Value;...] -P check_pe.cmake
# - the file is a 64-bit x86 PE image;
# - it imports only Windows system DLLs (no mingw runtime DLLs such as
#   libstdc++-6, libgcc_s_seh-1 or libwinpthread-1);
# - EXPORTS: the export table names exactly these functions;
# - REQUIRE_IMPORTS: each named function is imported from the named DLL;
# - VERSION_STRINGS: the version resource holds each key with that value.
cmake_minimum_required(VERSION 3.25)

foreach(var FILE OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_pe.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} does not exist")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${FILE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed (${rc}): ${dump_err}")
endif()
set(failures "")

if(NOT dump MATCHES "file format pei-x86-64")
  string(APPEND failures "\n  not a PE32+ x86-64 image")
endif()

# --- Imports: "DLL Name: X" lines; below each, "<vma> <hint> <name>" lines.
string(REPLACE "\n" ";" lines "${dump}")
set(imported_dlls "")
set(imported_functions "")  # entries DLL:function, DLL in lower case
set(current_dll "")
set(in_exports FALSE)
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" current_dll)
    string(TOLOWER "${current_dll}" current_dll)
    list(APPEND imported_dlls "${current_dll}")
    continue()
  endif()
  if(current_dll AND line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)[ \t]*$")
    list(APPEND imported_functions "${current_dll}:${CMAKE_MATCH_1}")
    continue()
  endif()
  if(line MATCHES "^[ \t]*$")
    set(current_dll "")
  endif()
  # --- Exports: "[Ordinal/Name Pointer] Table" then "[   n] Name" lines.
  if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(in_exports TRUE)
    continue()
  endif()
  if(in_exports)
    if(line MATCHES "^[ \t]*\\[[ 0-9]+\\] (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" name)
      list(APPEND exported "${name}")
    else()
      set(in_exports FALSE)
    endif()
  endif()
endforeach()

if(NOT imported_dlls)
  string(APPEND failures "\n  no import table found")
endif()
# Windows system DLLs that a mingw-w64 build may import.
set(system_dll_regex
  "^(kernel32|user32|advapi32|shell32|shlwapi|ole32|oleaut32|gdi32|version|ws2_32|bcrypt|ntdll|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
foreach(dll IN LISTS imported_dlls)
  if(NOT dll MATCHES "${system_dll_regex}")
    string(APPEND failures "\n  imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()

foreach(required IN LISTS REQUIRE_IMPORTS)
  string(TOLOWER "${required}" required_dll_part)
  string(REGEX REPLACE ":.*$" "" want_dll "${required_dll_part}")
  string(REGEX REPLACE "^[^:]*:" "" want_fn "${required}")
  if(NOT "${want_dll}:${want_fn}" IN_LIST imported_functions)
    string(APPEND failures "\n  does not import ${want_fn} from ${want_dll}")
  endif()
endforeach()

if(DEFINED EXPORTS)
  set(want ${EXPORTS})
  list(SORT want)
  set(have ${exported})
  list(SORT have)
  if(NOT "${have}" STREQUAL "${want}")
    string(APPEND failures "\n  exports [${have}], expected exactly [${want}]")
  endif()
endif()

# --- Version resource: the StringFileInfo entries are UTF-16LE key/value
# pairs, the value aligned to 4 bytes after the key's NUL.
function(utf16_hex text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
if(VERSION_STRINGS)
  file(READ "${FILE}" bytes HEX)
  foreach(pair IN LISTS VERSION_STRINGS)
    string(REGEX REPLACE "=.*$" "" key "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    # key, its NUL, up to one padding unit, then the value and its NUL.
    if(NOT bytes MATCHES "${key_hex}0000(0000)?${value_hex}0000")
      string(APPEND failures "\n  version resource lacks ${key} = \"${value}\"")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${FILE}:${failures}\n  imported DLLs: [${imported_dlls}]\n  exports: [${exported}]")
endif()
list(LENGTH imported_functions n_imported)
message(STATUS "${FILE}: exports [${exported}]; imports ${n_imported} functions from [${imported_dlls}]")
