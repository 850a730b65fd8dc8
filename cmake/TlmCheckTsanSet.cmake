# The ThreadSanitizer set of a build: `make test-tsan` runs the tests
# labelled `tsan`, so the set must not be empty, and every test program whose
# sources start threads or processes must be in it.
#   cmake -DCTEST=<ctest> -DBUILD=<build folder> -DLEFT_OUT=<name,name...>
#         -P TlmCheckTsanSet.cmake
execute_process(COMMAND ${CTEST} -N -L "^tsan$"
  WORKING_DIRECTORY ${BUILD}
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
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
message(STATUS "${_count} tests labelled tsan:\n${_out}")
if(LEFT_OUT)
  string(REPLACE "," " " _left "${LEFT_OUT}")
  message(FATAL_ERROR "these test programs start threads or processes but are not labelled tsan: ${_left}")
endif()
