# Runs one libFuzzer target for a bounded time from a fresh copy of its seed
# folder, so the checked-in seeds are never written to. Any crash, leak,
# sanitizer report or time-out makes libFuzzer exit non-zero, and so the test
# fails. cmake -DFUZZER= -DSEEDS= -DWORK= -DSECONDS= [-DDICT=] -P this.
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "fuzz target ${FUZZER} was not built")
endif()
file(GLOB _seed_files "${SEEDS}/*")
if(NOT _seed_files)
  message(FATAL_ERROR "seed folder ${SEEDS} is empty")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY ${_seed_files} DESTINATION "${WORK}")
set(_args -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
  -print_final_stats=1 -artifact_prefix=${WORK}/)
if(DICT)
  list(APPEND _args -dict=${DICT})
endif()
# AddressSanitizer keeps 256 MB of freed blocks poisoned by default, so a
# target that allocates a few MB per input (the shader compiler) gets fresh,
# never-touched pages for every input: half its time went to page faults and
# first-touch zeroing. 64 MB still holds the blocks freed by the last several
# inputs, so a use after free within one input, or from the previous one, is
# caught as before. A caller's own quarantine setting is kept.
set(_asan "$ENV{ASAN_OPTIONS}")
if(NOT _asan MATCHES "quarantine_size_mb")
  if(_asan)
    string(APPEND _asan ":")
  endif()
  set(ENV{ASAN_OPTIONS} "${_asan}quarantine_size_mb=64")
endif()
execute_process(COMMAND "${FUZZER}" ${_args} "${WORK}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${_rc}); crashing inputs are in ${WORK}")
endif()
