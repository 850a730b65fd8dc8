# Checks on the tree as a whole; included after every folder is added.

# The ThreadSanitizer set is not empty and leaves no thread-starting test
# program out (cmake/TlmCheckTsanSet.cmake).
get_property(_tlm_left_out GLOBAL PROPERTY TLM_THREAD_TESTS_WITHOUT_TSAN)
string(REPLACE ";" "," _tlm_left_out "${_tlm_left_out}")
add_test(NAME tsan_set
  COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
    -DLEFT_OUT=${_tlm_left_out} -P ${CMAKE_SOURCE_DIR}/cmake/TlmCheckTsanSet.cmake)
set_tests_properties(tsan_set PROPERTIES LABELS meta)

# The demonstration runner stops at a failing step and checks expected
# failures (scripts/tests/demo_steps_test.sh).
add_test(NAME demo_runner
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/tests/demo_steps_test.sh ${CMAKE_SOURCE_DIR}/scripts)
set_tests_properties(demo_runner PROPERTIES LABELS "demo;meta")

# Every demonstration step of `make demo` runs on this build and succeeds.
# Not in sanitizer builds: the steps start programs such as vulkaninfo and
# preload interposers, which those builds need set up differently.
if(TLM_SANITIZE STREQUAL "")
  file(GLOB _tlm_demo_steps CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/demo.d/*.sh)
  list(SORT _tlm_demo_steps)
  add_test(NAME demo_steps
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/demo-steps.sh ${CMAKE_BINARY_DIR} ${_tlm_demo_steps})
  set_tests_properties(demo_steps PROPERTIES LABELS demo TIMEOUT 300)
endif()
# The one LeakSanitizer suppression of the sanitizer test runs
# (scripts/lsan-suppressions.txt: a leak inside lavapipe) and the shader
# compiler runner's keeping lavapipe loaded are still needed: their
# standalone reproductions still report lavapipe's leaks, from valid Vulkan
# calls only.
if(TLM_SANITIZE STREQUAL "address")
  add_test(NAME lavapipe_leak_repro
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/lavapipe-leak-repro.sh)
  set_tests_properties(lavapipe_leak_repro PROPERTIES LABELS meta TIMEOUT 120)
endif()
