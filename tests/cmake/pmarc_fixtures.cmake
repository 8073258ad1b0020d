# The PMarc form cases as archives (tests/tools/make_pmarc_fixtures.cpp),
# written into the build folder and tested with lhasa (Debian's, an
# independent decoder of both methods; left out without it) and with
# lzhost: every entry must decode to its CRC. lhasa does not decode codes
# that leave codes unassigned (pm2_incomplete.pma), which no archive seen
# has.
if(CMAKE_CROSSCOMPILING OR NOT TARGET lzhost)
  return()
endif()
add_executable(make_pmarc_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tools/make_pmarc_fixtures.cpp)
target_link_libraries(make_pmarc_fixtures PRIVATE lzh_test_support)
lzh_warnings(make_pmarc_fixtures)

set(LZH_PMARC_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/pmarc_fixtures)
add_test(NAME PmarcFixtures.Write COMMAND $<TARGET_FILE:make_pmarc_fixtures> ${LZH_PMARC_FIXTURES})
set_tests_properties(PmarcFixtures.Write PROPERTIES FIXTURES_SETUP pmarc_fixtures)
find_program(LZH_LHASA lhasa)
foreach(archive pm1_forms.pma pm2_forms.pma pm2_incomplete.pma)
  add_test(NAME PmarcFixtures.Lzhost.${archive} COMMAND $<TARGET_FILE:lzhost> -q t ${LZH_PMARC_FIXTURES}/${archive})
  set_tests_properties(PmarcFixtures.Lzhost.${archive} PROPERTIES FIXTURES_REQUIRED pmarc_fixtures)
  if(LZH_LHASA AND NOT archive STREQUAL "pm2_incomplete.pma")
    add_test(NAME PmarcFixtures.Lhasa.${archive} COMMAND ${LZH_LHASA} t ${LZH_PMARC_FIXTURES}/${archive})
    # Its exit code alone is not enough: its output must not speak of an error either.
    set_tests_properties(PmarcFixtures.Lhasa.${archive} PROPERTIES FIXTURES_REQUIRED pmarc_fixtures
                         FAIL_REGULAR_EXPRESSION "[Ee]rror|[Ff]ail|CRC")
  endif()
endforeach()
