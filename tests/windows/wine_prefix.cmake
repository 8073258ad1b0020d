# Makes (ACTION=setup) or removes (ACTION=cleanup) the Wine prefix of the
# Windows test run:
#   cmake -DACTION=setup|cleanup -DPREFIX=<dir> -DWINEBOOT=<wineboot> -DWINESERVER=<wineserver> -P wine_prefix.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var ACTION PREFIX WINEBOOT WINESERVER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "wine_prefix.cmake needs -D${var}=...")
  endif()
endforeach()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{LC_ALL} "C.UTF-8")
# No Mono or Gecko installer prompts while the prefix is made.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

function(stop_server)
  if(EXISTS "${PREFIX}")
    execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    execute_process(COMMAND "${WINESERVER}" -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
  endif()
endfunction()

if(ACTION STREQUAL "setup")
  stop_server()
  file(REMOVE_RECURSE "${PREFIX}")
  get_filename_component(parent "${PREFIX}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  execute_process(COMMAND "${WINEBOOT}" -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 240)
  # wineboot returns before the server has written everything; wait for it.
  execute_process(COMMAND "${WINESERVER}" -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/drive_c/windows/system32")
    message(FATAL_ERROR "wineboot -i failed (${rc}) for ${PREFIX}:\n${out}")
  endif()
  # One server for the whole run, with Wine's system processes (services,
  # devices, RPC) started here on /dev/null, kept for a quarter of an hour
  # after the last program ends (and stopped by the cleanup), so that a slow
  # step between two Wine programs on a small machine does not let it lapse.
  # Otherwise the first program
  # to run starts them, and they hold its standard error open as long as the
  # server lives: whoever reads that output (CTest, the lzhost end-to-end
  # script) waits each time for that.
  execute_process(COMMAND "${WINESERVER}" -p900 RESULT_VARIABLE rc
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 30)
  if(rc EQUAL 0)
    execute_process(COMMAND "${WINEBOOT}" RESULT_VARIABLE rc
      INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 120)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "starting the Wine server and its system processes failed (${rc}) for ${PREFIX}")
  endif()
  message(STATUS "Wine prefix ready: ${PREFIX}")
elseif(ACTION STREQUAL "cleanup")
  stop_server()
  file(REMOVE_RECURSE "${PREFIX}")
  message(STATUS "Wine prefix removed: ${PREFIX}")
else()
  message(FATAL_ERROR "unknown ACTION ${ACTION}")
endif()
