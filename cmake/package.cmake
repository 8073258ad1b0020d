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
  # The long description; CPack puts the summary in front of it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "lzhost lists, tests and extracts the LZH archives of LHa, LHarc, LArc
and the tools that followed them, through its own format module:
header levels 0 to 3 and the methods -lh0- to -lh7-, -lhx-, LHARK's
-lh7-, -lzs-, -lz4-, -lz5-, -pm0- and -lhd-.
Nothing is written outside the output folder, MS-DOS, Shift-JIS, EUC-JP
and UTF-8 names are shown and created as UTF-8, and JSON reports serve
scripts.")
  # The module in /usr/lib/lzhost is lzhost's private plug-in, which the
  # dynamic linker never looks up; CPack adds ldconfig scripts for it all the
  # same, and a package with a postrm stays behind after dpkg -r (state rc).
  # They are taken out again once the package is made.
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_without_scripts.cmake)
endif()
include(CPack)
