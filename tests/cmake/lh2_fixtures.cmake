# The writer of the -lh2- fixtures (tests/fixtures/lh2/, see its README.md).
# Not a test: run it by hand, then tests/fixtures/lh2/check.py.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_executable(make_lh2_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_lh2_fixtures.cpp)
target_link_libraries(make_lh2_fixtures PRIVATE lzh_test_support)
lzh_warnings(make_lh2_fixtures)
