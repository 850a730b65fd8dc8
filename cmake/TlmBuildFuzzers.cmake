# Configures and builds the clang build that holds the libFuzzer targets.
# Run by the `fuzz.build` test: cmake -DSOURCE=<tree> -DBINARY=<dir> -P this.
find_program(_clang NAMES clang-14 clang REQUIRED)
find_program(_clangxx NAMES clang++-14 clang++ REQUIRED)
# As many jobs as this process may use cores (nproc follows a taskset
# pinning, the host's core count does not).
execute_process(COMMAND nproc OUTPUT_VARIABLE _jobs OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _jobs MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT _jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
# A folder configured before (by an earlier run, or by `make test`, which
# starts this build beside the main one) is not configured again: its build
# step re-runs CMake itself when a CMakeLists.txt changed. The Makefile is
# written last, so a folder whose configure stopped half-way is configured
# afresh.
if(NOT EXISTS ${BINARY}/Makefile)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      # -O1 with line tables only: what libFuzzer's own guide uses, a fraction
      # of the compile time of -O2 -g, and still file:line in every report.
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
      -DCMAKE_C_COMPILER=${_clang} -DCMAKE_CXX_COMPILER=${_clangxx}
      -DTLM_FUZZ_BUILD=ON -DTLM_WERROR=ON -DTLM_BUILD_BENCHMARKS=OFF
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "configuring the fuzz build failed (${_rc})")
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target tlm_fuzzers -j ${_jobs}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed (${_rc})")
endif()
