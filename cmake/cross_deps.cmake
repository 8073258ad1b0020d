# Dependencies of a cross build (included from the top-level CMakeLists.txt
# when CMAKE_CROSSCOMPILING): the target system has no packages of its own,
# so what the tests and the host need comes from the build machine's sources.
#
# - GoogleTest: Debian's googletest sources (/usr/src/googletest) are built
#   with the cross compiler, and find_package(GTest) is pointed at them.
# - Header-only libraries installed on the build machine (nlohmann/json, for
#   the tests' manifest reader): only their own folders are put on the
#   include path, never the build machine's whole /usr/include, whose C
#   library headers do not fit the target.

set(LZH_CROSS_HEADER_LIBRARIES nlohmann)  # folders of /usr/include
set(lzh_cross_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${lzh_cross_include})
foreach(lib ${LZH_CROSS_HEADER_LIBRARIES})
  if(EXISTS /usr/include/${lib} AND NOT EXISTS ${lzh_cross_include}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${lzh_cross_include}/${lib} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${lzh_cross_include})

if(LZH_BUILD_TESTS)
  set(LZH_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for cross builds")
  if(NOT EXISTS ${LZH_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${LZH_GTEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${LZH_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # find_package() looks in this folder before anywhere else.
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
    "# GoogleTest built from source in this tree: GTest::gtest, GTest::gtest_main.\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
    "set(PACKAGE_VERSION 1.12.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()
