# Tests of the installed tree and of the packages. `cmake --install` into a
# prefix of the build folder, then the end-to-end script against the
# installed lzhost (plus the group that checks the layout, PATH and links).
# Native builds without sanitizers also build the .deb, list it, and install
# it with dpkg when run as root (as CI is; skipped otherwise). Cross builds
# build and check the Windows ZIP.
if(NOT TARGET lzhost OR NOT Python3_Interpreter_FOUND)
  return()
endif()
set(LZH_PACKAGE_TEST ${CMAKE_CURRENT_LIST_DIR}/../tools/package_test.py)
set(LZH_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install-test)
set(LZH_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package-test)

add_test(NAME lzhost_install COMMAND ${Python3_EXECUTABLE} ${LZH_PACKAGE_TEST} install ${CMAKE_BINARY_DIR}
                                     ${LZH_INSTALL_PREFIX})
set_tests_properties(lzhost_install PROPERTIES FIXTURES_SETUP lzhost_installed TIMEOUT 120)

if(WIN32)
  set(lzhost_installed ${LZH_INSTALL_PREFIX}/lzhost.exe)
else()
  set(lzhost_installed ${LZH_INSTALL_PREFIX}/bin/lzhost)
endif()
if(NOT CMAKE_CROSSCOMPILING OR LZHOST_E2E_RUNNER)
  set(lzhost_installed_groups Installed Cli Listing Testing Extraction Streams)
  # Under the emulator, the layout of the ZIP's tree and lzhost.exe run from
  # it; in the sanitizer build, whose installed lzhost is the build tree's
  # (run by every group there), the layout and PATH alone.
  if(LZHOST_E2E_RUNNER OR LZH_SANITIZE)
    set(lzhost_installed_groups Installed)
  endif()
  foreach(group ${lzhost_installed_groups})
    add_test(NAME lzhost_installed_${group}
             COMMAND ${Python3_EXECUTABLE} ${LZHOST_E2E_DIR}/lzhost_e2e.py
                     --lzhost ${lzhost_installed}
                     --runner "${LZHOST_E2E_RUNNER}"
                     --source ${PROJECT_SOURCE_DIR}
                     --corpus ${LZH_CORPUS_DIR}
                     ${group})
    set_tests_properties(lzhost_installed_${group} PROPERTIES
      FIXTURES_REQUIRED lzhost_installed SKIP_RETURN_CODE 77 TIMEOUT 600
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  add_test(NAME lzhost_package_zip COMMAND ${Python3_EXECUTABLE} ${LZH_PACKAGE_TEST} zip ${CMAKE_BINARY_DIR}
                                           ${LZH_PACKAGE_OUT})
  set_tests_properties(lzhost_package_zip PROPERTIES TIMEOUT 300)
elseif(NOT CMAKE_CROSSCOMPILING AND NOT LZH_SANITIZE)
  add_test(NAME lzhost_package_deb COMMAND ${Python3_EXECUTABLE} ${LZH_PACKAGE_TEST} deb ${CMAKE_BINARY_DIR}
                                           ${LZH_PACKAGE_OUT})
  set_tests_properties(lzhost_package_deb PROPERTIES FIXTURES_SETUP lzhost_deb TIMEOUT 300)
  add_test(NAME lzhost_package_install COMMAND ${Python3_EXECUTABLE} ${LZH_PACKAGE_TEST} deb-install
                                               ${LZH_PACKAGE_OUT} ${PROJECT_SOURCE_DIR}/sample/sample.lzh)
  set_tests_properties(lzhost_package_install PROPERTIES FIXTURES_REQUIRED lzhost_deb SKIP_RETURN_CODE 77
                                                         TIMEOUT 600 RUN_SERIAL ON)
endif()
