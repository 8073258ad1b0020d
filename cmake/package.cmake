# Packages of lzhost (cpack in the build folder): a Debian package on Linux
# (cpack -G DEB; its Depends come from dpkg-shlibdeps), a ZIP of lzhost.exe and
# lzh.dll for Windows (cpack -G ZIP in the cross build). The contents are the
# install rules of host/.
set(CPACK_PACKAGE_NAME lzhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lzhost")
set(CPACK_PACKAGE_CONTACT "lzhost developers <lzhost@localhost.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, test and extract LZH archives (.lzh, .lha)")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "list, test and extract LZH archives (.lzh, .lha)
lzhost lists, tests and extracts LZH archives of every common method
(-lh0- to -lh7-, -lzs-, -lz5-, -lhd-) through its format module, with
safe destination paths (nothing is written outside the output folder),
MS-DOS and Japanese file names shown and created as UTF-8, and JSON
reports for scripts.")
endif()
include(CPack)
