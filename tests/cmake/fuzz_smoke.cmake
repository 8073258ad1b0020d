# With LZH_BUILD_FUZZ (clang), CTest runs every fuzz target for a short fixed
# time (LZH_FUZZ_SMOKE_SECONDS each) from the fixture and corpus seeds; a
# crash, a sanitizer report or a timeout fails the test. Label: fuzz.
if(LZH_BUILD_FUZZ)
  set(LZH_FUZZ_SMOKE_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the CTest smoke test")
  foreach(target fuzz_module fuzz_header fuzz_decoder)
    add_test(NAME fuzz_smoke_${target}
             COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run_smoke.sh ${PROJECT_BINARY_DIR}/fuzz ${LZH_FUZZ_SMOKE_SECONDS} ${target})
    set_tests_properties(fuzz_smoke_${target} PROPERTIES
      LABELS fuzz TIMEOUT 600
      ENVIRONMENT "LZH_CORPUS_DIR=${LZH_CORPUS_DIR}")
  endforeach()
endif()
