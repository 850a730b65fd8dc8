# Checks on the tree as a whole; included after every folder is added.

# Every test program that starts threads or processes, in its own sources or
# in a library of ours it links, gets the `tsan` label (its registrations
# without it get it here, once every target is known). The tsan_set test
# checks that the set is not empty and names the programs labelled here
# (cmake/TlmCheckTsanSet.cmake).
get_property(_tlm_unlabelled GLOBAL PROPERTY TLM_GTESTS_WITHOUT_TSAN)
set(_tlm_labelled_here "")
foreach(_tlm_name IN LISTS _tlm_unlabelled)
  get_property(_tlm_program GLOBAL PROPERTY TLM_GTEST_PROGRAM_${_tlm_name})
  tlm_target_starts_threads(${_tlm_program} _tlm_starts)
  if(_tlm_starts)
    get_property(_tlm_dir GLOBAL PROPERTY TLM_GTEST_DIR_${_tlm_name})
    get_property(_tlm_bin GLOBAL PROPERTY TLM_GTEST_BINARY_DIR_${_tlm_name})
    get_property(_tlm_labels GLOBAL PROPERTY TLM_GTEST_LABELS_${_tlm_name})
    list(APPEND _tlm_labels tsan)
    # CTest knows set_tests_properties only: the whole list of labels, the
    # program's own and tsan, replaces the one its properties script set.
    set(_tlm_script "${_tlm_bin}/${_tlm_name}_tsan.cmake")
    file(WRITE "${_tlm_script}"
      "if(${_tlm_name}_TESTS)\n  set_tests_properties(\${${_tlm_name}_TESTS} PROPERTIES LABELS [==[${_tlm_labels}]==])\nendif()\n")
    set_property(DIRECTORY ${_tlm_dir} APPEND PROPERTY TEST_INCLUDE_FILES "${_tlm_script}")
    list(APPEND _tlm_labelled_here ${_tlm_name})
  endif()
endforeach()
string(REPLACE ";" "," _tlm_labelled_here "${_tlm_labelled_here}")
add_test(NAME tsan_set
  COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
    -DLABELLED=${_tlm_labelled_here} -P ${CMAKE_SOURCE_DIR}/cmake/TlmCheckTsanSet.cmake)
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
# The one ThreadSanitizer suppression of the tsan test runs
# (scripts/tsan-suppressions.txt: a lock order inside GDAL, which OpenCV's
# image reading loads) is still needed, hides GDAL's report and leaves a
# lock-order inversion of a program's own mutexes reported.
if(TLM_SANITIZE STREQUAL "thread")
  add_test(NAME gdal_lock_order_repro
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/gdal-lock-order-repro.sh)
  set_tests_properties(gdal_lock_order_repro PROPERTIES LABELS "meta;tsan" TIMEOUT 120)
endif()
