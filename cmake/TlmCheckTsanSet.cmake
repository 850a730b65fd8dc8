# The ThreadSanitizer set of a build: `make test-tsan` runs the tests
# labelled `tsan`, so the set must not be empty. Every test program that
# starts threads or processes, itself or in a library of ours it links, is
# in it (cmake/TlmTreeTests.cmake labels those not labelled by hand; they
# come in LABELLED and are listed).
#   cmake -DCTEST=<ctest> -DBUILD=<build folder> -DLABELLED=<name,name...>
#         -P TlmCheckTsanSet.cmake
#
# ctest writes its log (Testing/Temporary/LastTest.log) even when it only
# lists tests, and the run this test is part of writes the same file: the
# listing runs on a copy of the build's test files in a folder of its own,
# so the run's log is left alone.
set(_scratch "${BUILD}/tsan_set")
file(REMOVE_RECURSE "${_scratch}")
file(GLOB_RECURSE _files RELATIVE "${BUILD}" "${BUILD}/CTestTestfile.cmake"
  "${BUILD}/*/CTestTestfile.cmake")
if(NOT _files)
  message(FATAL_ERROR "no CTestTestfile.cmake under ${BUILD}")
endif()
foreach(_f IN LISTS _files)
  if(_f MATCHES "^tsan_set/")
    continue()
  endif()
  get_filename_component(_d "${_f}" DIRECTORY)
  file(COPY "${BUILD}/${_f}" DESTINATION "${_scratch}/${_d}")
endforeach()
execute_process(COMMAND ${CTEST} -N -L "^tsan$"
  WORKING_DIRECTORY ${_scratch}
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
file(REMOVE_RECURSE "${_scratch}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "ctest -N -L tsan failed (${_rc}):\n${_out}${_err}")
endif()
if(NOT _out MATCHES "Total Tests: ([0-9]+)")
  message(FATAL_ERROR "no test count in the output of ctest -N -L tsan:\n${_out}")
endif()
set(_count ${CMAKE_MATCH_1})
if(_count EQUAL 0)
  message(FATAL_ERROR "no test is labelled tsan: make test-tsan would run nothing")
endif()
if(LABELLED)
  string(REPLACE "," " " _labelled "${LABELLED}")
  message(STATUS "labelled tsan as they start threads or processes, themselves or in "
    "a library they link: ${_labelled}")
endif()
message(STATUS "${_count} tests labelled tsan:\n${_out}")
