# End-to-end tests of lzhost (tests/host/): a Python 3 script runs the built
# program as a user would, one CTest test per group of cases; a group skips
# (exit code 77) when what it needs is missing (the corpus, a tool, a POSIX
# terminal). lzhost_parts_test checks the host's path, pattern and text rules.
if(NOT TARGET lzhost)
  return()
endif()

set(LZHOST_E2E_DIR ${CMAKE_CURRENT_LIST_DIR}/../host)

add_executable(lzhost_parts_test ${LZHOST_E2E_DIR}/lzhost_parts_test.cpp)
target_link_libraries(lzhost_parts_test PRIVATE lzhost_parts GTest::gtest_main)
if(MINGW)
  target_link_options(lzhost_parts_test PRIVATE -static)
endif()
lzh_warnings(lzhost_parts_test)
add_test(NAME lzhost_parts COMMAND lzhost_parts_test)
set_tests_properties(lzhost_parts PROPERTIES TIMEOUT 120)

# The script drives the lzhost of this build; a cross build runs it through
# the cross-compiling emulator (Wine), unless turned off here.
option(LZH_E2E_UNDER_EMULATOR "Run the lzhost end-to-end script against a cross-built lzhost" ON)
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND OR (CMAKE_CROSSCOMPILING AND NOT LZH_E2E_UNDER_EMULATOR))
  return()
endif()
set(LZHOST_E2E_RUNNER "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 lzhost_e2e_emulator)
  find_program(LZHOST_E2E_EMULATOR_PROGRAM ${lzhost_e2e_emulator})
  if(NOT LZHOST_E2E_EMULATOR_PROGRAM)
    message(STATUS "${lzhost_e2e_emulator} not found: the lzhost end-to-end script is not run on this cross build")
    return()
  endif()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " LZHOST_E2E_RUNNER)
endif()

foreach(group Cli Listing Testing Extraction Names Metadata ExtendedHeaders Overwrite Streams Traversal Interrupt)
  add_test(NAME lzhost_e2e_${group}
           COMMAND ${Python3_EXECUTABLE} ${LZHOST_E2E_DIR}/lzhost_e2e.py
                   --lzhost $<TARGET_FILE:lzhost>
                   --runner "${LZHOST_E2E_RUNNER}"
                   --source ${PROJECT_SOURCE_DIR}
                   --corpus ${LZH_CORPUS_DIR}
                   ${group})
  set_tests_properties(lzhost_e2e_${group} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 600 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endforeach()
