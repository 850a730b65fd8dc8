# Helpers shared by every folder of the build.

# tlm_no_undefined(<target>)
#   A shared library must resolve every symbol at link time. Not in the fuzz
#   build: clang links the sanitizer runtimes into the program, not into the
#   libraries, so they stay undefined there until the program loads them.
function(tlm_no_undefined target)
  if(NOT TLM_FUZZ_BUILD)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# tlm_unloadable(<target>)
#   A shared library that a host unloads (the Vulkan loader unloads the
#   driver with every instance, and with it the libraries it links). GCC gives
#   the static data of inline functions from the standard headers
#   (std::to_string's digit table, std::map's piecewise tag) "unique" binding,
#   and the dynamic loader never unloads a library that defines such a
#   symbol: the library would stay behind, with its state, every time the
#   driver goes. Its thread-local data takes the initial-exec model: the
#   dynamic loader places it in the static TLS block and code reaches it
#   without __tls_get_addr. The sanitizer runtimes record every block that
#   __tls_get_addr hands out and scan those records at exit, after an unload
#   has freed the block (LeakSanitizer then dies scanning garbage bounds).
#   icdcore_unloadable_libraries checks the built libraries.
function(tlm_unloadable target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  endif()
  target_compile_options(${target} PRIVATE -ftls-model=initial-exec)
endfunction()

# tlm_block_moves_by_libc(<target>)
#   Copies and clears of whole records (a few hundred bytes and up) call the
#   C library. GCC inlines them on x86-64 as rep movs / rep stos, whose
#   start-up costs more than the library's vector routines at those sizes:
#   for code that copies and clears such records on every call of a hot
#   path. Small copies stay inline moves.
function(tlm_block_moves_by_libc target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-mmemcpy-strategy=libcall:-1:noalign>
      $<$<COMPILE_LANGUAGE:CXX>:-mmemset-strategy=libcall:-1:noalign>)
  endif()
endfunction()

# tlm_product_library(<target> VERSION_SCRIPT <file>)
#   A deliverable shared library: symbols hidden by default, and the linker
#   version script names the C interface that its callers use.
#   Mark exported functions with TLM_EXPORT (common/include/tlm_export.h).
function(tlm_product_library target)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_VERSION_SCRIPT)
    get_filename_component(_vs ${ARG_VERSION_SCRIPT} ABSOLUTE)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_vs}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_vs})
  endif()
  tlm_no_undefined(${target})
  target_link_libraries(${target} PRIVATE tlm_common)
endfunction()

# Test programs are compiled for build time: the code under test lives in the
# libraries they link, which keep the build's own optimisation, while the test
# sources themselves (mostly GoogleTest's expanded macros) build at -O1, which
# compiles several times faster than -O2/-O3 and runs the same checks.
# Not in a Debug build, which keeps -O0.
set(TLM_TEST_OPT_FLAGS "")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TLM_TEST_OPT_FLAGS -O1)
endif()

# GoogleTest's header takes a large part of a test source's compile. In the
# plain build it is precompiled once (tlm_gtest_pch) and every test program
# reuses it. Not in the sanitizer and fuzz builds,
# where some test programs add flags of their own that a shared precompiled
# header would not match.
set(TLM_GTEST_PCH OFF)
if(TLM_SANITIZE STREQUAL "" AND NOT TLM_FUZZ_BUILD)
  set(TLM_GTEST_PCH ON)
endif()

# Test programs link with gold where the compiler can use it: half the CPU of
# the default linker on the large static libraries they link, and there are
# a few hundred of them.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" TLM_HAVE_GOLD)
set(TLM_TEST_LINKER_FLAGS "")
if(TLM_HAVE_GOLD AND NOT TLM_FUZZ_BUILD AND TLM_SANITIZE STREQUAL "")
  set(TLM_TEST_LINKER_FLAGS -fuse-ld=gold)
endif()

# tlm_test_compile_settings(<target>)
#   The compile settings of a test program (see TLM_TEST_OPT_FLAGS and
#   TLM_GTEST_PCH above). tlm_add_gtest applies them; a test program built by
#   other means may call it too, if it links GoogleTest.
function(tlm_test_compile_settings target)
  target_compile_options(${target} PRIVATE ${TLM_TEST_OPT_FLAGS})
  if(TLM_TEST_LINKER_FLAGS)
    target_link_options(${target} PRIVATE ${TLM_TEST_LINKER_FLAGS})
  endif()
  if(NOT TLM_GTEST_PCH)
    return()
  endif()
  if(NOT TARGET tlm_gtest_pch)
    # The header's donor: an object library compiled exactly as a test
    # program's sources are (position-independent executable code, the same
    # optimisation, GoogleTest's definitions), since GCC takes a precompiled
    # header only from a compile with matching flags.
    set(_src ${CMAKE_BINARY_DIR}/tlm_gtest_pch.cpp)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "// The precompiled GoogleTest header's own compile.\n")
    endif()
    add_library(tlm_gtest_pch OBJECT ${_src})
    set_target_properties(tlm_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(tlm_gtest_pch PRIVATE -fPIE ${TLM_TEST_OPT_FLAGS})
    target_link_libraries(tlm_gtest_pch PRIVATE GTest::gtest)
    target_precompile_headers(tlm_gtest_pch PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM tlm_gtest_pch)
  # A C source of a test program (a C caller of a C interface) has no use for
  # the C++ header.
  get_target_property(_srcs ${target} SOURCES)
  foreach(_src IN LISTS _srcs)
    if(_src MATCHES "\\.c$")
      set_source_files_properties(${_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# _tlm_add_gtest_shards(<name> <program> <shards> <timeout> <suffix> <env>)
#   Registers <program>'s cases as <shards> CTest tests (see SHARDS above),
#   each with the variables <env> besides its shard's.
#   The tests are declared by a script CTest includes, like the discovered
#   ones, and listed in <name>_TESTS there, so the properties and tsan
#   scripts that follow apply to them as to discovered cases.
function(_tlm_add_gtest_shards name program shards timeout suffix env)
  set(_body "set(${name}_TESTS)\n")
  math(EXPR _last "${shards} - 1")
  foreach(_i RANGE ${_last})
    math(EXPR _n "${_i} + 1")
    set(_test "${program}${suffix}.shard${_n}of${shards}")
    string(APPEND _body
      "add_test([==[${_test}]==] [==[$<TARGET_FILE:${program}>]==])\n"
      "set_tests_properties([==[${_test}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]"
      " ENVIRONMENT [==[${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_i}]==]"
      " SKIP_RETURN_CODE 77 TIMEOUT ${timeout})\n"
      "list(APPEND ${name}_TESTS [==[${_test}]==])\n")
  endforeach()
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_shards.cmake")
  file(GENERATE OUTPUT "${_script}" CONTENT "${_body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# tlm_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>]
#               [ENV <VAR=value...>] [SUFFIX <suffix>] [PROGRAM <target>]
#               [TIMEOUT <seconds>] [FIXTURES <fixture...>] [NO_UNITY])
#   A GoogleTest program registered with CTest. Every test case runs in a
#   process of its own (gtest_discover_tests), so process-wide state never
#   leaks from one case into the next. With PROGRAM, no program is built:
#   the cases of the existing test program <target> are registered once more
#   under <name> (with their own SUFFIX, LABELS and ENV), as when one judge
#   program runs on several chip rows; SOURCES then only name its sources.
#   FIXTURES names CTest fixtures (FIXTURES_SETUP tests) that every case
#   needs: shared set-up work is done once, before the cases, by a test of
#   its own, instead of by whichever case comes first while the others wait.
#   SHARDS <n>: for a program whose every case starts something heavy
#   (lavapipe, with LLVM behind it, takes most of a case's time), the cases
#   run in <n> processes instead of one each, split by GoogleTest's own
#   sharding (GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX); the CTest tests are then
#   <name>.shard<i>of<n>. Such a program's cases must not depend on running
#   alone: a case that leaves process-wide state behind fails its
#   neighbours. A shard whose cases were all skipped is reported skipped
#   (tlm_gtest_main's exit code).
#   NO_UNITY: the program's sources compile one by one. Without it, a
#   program of several sources compiles them together (a few to a compile,
#   see TLM_TEST_UNITY_BATCH_SIZE in cmake/TlmUnity.cmake): each test source
#   alone spends most of its compile on GoogleTest's own templates, which a
#   shared compile instantiates once.
function(tlm_add_gtest name)
  cmake_parse_arguments(ARG "NO_UNITY" "SUFFIX;PROGRAM;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tlm_add_gtest(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(_program ${name})
  if(ARG_PROGRAM)
    set(_program ${ARG_PROGRAM})
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tlm_gtest_main GTest::gtest GTest::gmock ${ARG_LIBS})
    tlm_test_compile_settings(${name})
    # A program of several sources compiles as a unity build
    # (cmake/TlmUnity.cmake); NO_UNITY keeps its sources apart.
    if(NOT ARG_NO_UNITY)
      set_property(GLOBAL APPEND PROPERTY TLM_UNITY_TEST_PROGRAMS ${name})
    endif()
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its name generator
  # (or index), not by a print of its parameter, whose pointer bytes would
  # give the case a new name on every build. SUFFIX ends the name of every
  # case: programs built from the same sources need it, since CTest knows a
  # test by its name alone and the labels and variables of one program
  # would otherwise land on the cases of the other too.
  set(_suffix "")
  if(ARG_SUFFIX)
    set(_suffix TEST_SUFFIX ${ARG_SUFFIX})
  endif()
  # A case's time limit; sanitized code runs several times slower (the
  # allocation-failure walks repeat a whole compile per allocation), so the
  # sanitizer builds give every case three times as long.
  # TIMEOUT raises the plain build's limit for a program whose cases do
  # long work on purpose.
  set(_timeout 300)
  if(ARG_TIMEOUT)
    set(_timeout ${ARG_TIMEOUT})
  endif()
  if(NOT TLM_SANITIZE STREQUAL "")
    math(EXPR _timeout "${_timeout} * 3")
  endif()
  if(ARG_SHARDS)
    _tlm_add_gtest_shards(${name} ${_program} ${ARG_SHARDS} ${_timeout} "${ARG_SUFFIX}" "${ARG_ENV}")
  else()
    gtest_discover_tests(${_program}
      ${_suffix}
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_LIST ${name}_TESTS
      PROPERTIES TIMEOUT ${_timeout})
  endif()
  # gtest_discover_tests passes PROPERTIES through generated scripts that
  # split every list, so a test would keep only its first label and first
  # variable. The list-valued properties are set by a script of our own that
  # CTest runs after the discovered tests are declared. It is written at
  # generation time, so that generator expressions in ENV (a preloaded
  # library's $<TARGET_FILE:...>) reach the test's environment expanded.
  if(ARG_LABELS OR (ARG_ENV AND NOT ARG_SHARDS) OR ARG_FIXTURES)
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    set(_body "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES")
    if(ARG_LABELS)
      string(APPEND _body " LABELS [==[${ARG_LABELS}]==]")
    endif()
    # A shard's variables are set with its own (they would replace them).
    if(ARG_ENV AND NOT ARG_SHARDS)
      string(APPEND _body " ENVIRONMENT [==[${ARG_ENV}]==]")
    endif()
    if(ARG_FIXTURES)
      string(APPEND _body " FIXTURES_REQUIRED [==[${ARG_FIXTURES}]==]")
    endif()
    string(APPEND _body ")\nendif()\n")
    file(GENERATE OUTPUT "${_script}" CONTENT "${_body}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
  endif()
  # A program that starts threads or processes, in its own sources or in
  # the code of a library it links, belongs to the ThreadSanitizer set
  # (label `tsan`, run by `make test-tsan`). Which libraries a program links
  # is known once every folder is added: cmake/TlmTreeTests.cmake gives the
  # label to every registration whose program reaches such code.
  if(NOT "tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TLM_GTESTS_WITHOUT_TSAN ${name})
    set_property(GLOBAL PROPERTY TLM_GTEST_PROGRAM_${name} ${_program})
    set_property(GLOBAL PROPERTY TLM_GTEST_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL PROPERTY TLM_GTEST_BINARY_DIR_${name} ${CMAKE_CURRENT_BINARY_DIR})
    set_property(GLOBAL PROPERTY TLM_GTEST_LABELS_${name} "${ARG_LABELS}")
  endif()
endfunction()

# tlm_add_benchmark(<name> SOURCES <src...> [LIBS <lib...>])
#   A Google Benchmark program; never run by the tests, so not built by them
#   either: the target `benchmarks` builds them all (`make all` and
#   `make demo` build it after the default targets, `make test` does not).
function(tlm_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TLM_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  add_dependencies(benchmarks ${name})
endfunction()

# tlm_add_fuzzer(<name> SOURCES <src...> [LIBS <lib...>] SEEDS <dir>
#                [DICT <file>] [SECONDS <n>] [HEADERS_OF <target...>]
#                [DEPENDS <target...>])
#   A libFuzzer target for a parser of outside input. libFuzzer needs clang,
#   while the main build may use another compiler, so the targets are built
#   in a clang build of their own under <build>/fuzz (TLM_FUZZ_BUILD=ON,
#   every source instrumented with fuzzer-no-link, ASan and UBSan including
#   float-cast-overflow). In the main build each target becomes a CTest test
#   labelled `fuzz` that runs it for SECONDS (default TLM_FUZZ_SECONDS) from a
#   copy of the seed folder; the clang build itself is one set-up test they
#   all need. The tests' run is short: it replays every seed and finds what a
#   change breaks near them; a long search is
#   `cmake -DTLM_FUZZ_SECONDS=600 build && ctest -L fuzz`.
#   A target compiles the code it exercises, not whole libraries it would
#   otherwise link: SOURCES may name the parser's own sources from their
#   folder, HEADERS_OF takes the include folders of the targets those sources
#   belong to (without linking them), DEPENDS the targets that generate
#   headers they include. Its sources compile with a section per function and
#   the link drops every section the fuzzer cannot reach, so a parser source
#   brings in only what the parser calls, and a missing definition of code the
#   fuzzer does reach still fails the link.
set(TLM_FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz test runs its target")
function(tlm_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS;DICT;SECONDS" "SOURCES;LIBS;HEADERS_OF;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tlm_add_fuzzer(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SEEDS)
    message(FATAL_ERROR "tlm_add_fuzzer(${name}): SEEDS is required")
  endif()
  get_filename_component(_seeds ${ARG_SEEDS} ABSOLUTE)
  if(TLM_FUZZ_BUILD)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    foreach(_t IN LISTS ARG_HEADERS_OF)
      target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:${_t},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    if(ARG_DEPENDS)
      add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections
      -fsanitize-address-globals-dead-stripping)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -fuse-ld=lld LINKER:--gc-sections)
    add_dependencies(tlm_fuzzers ${name})
    return()
  endif()
  if(NOT TLM_SANITIZE STREQUAL "")
    return() # the fuzz build has its own sanitizers; run it from `make test` only
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${TLM_FUZZ_SECONDS})
  endif()
  set(_dict "")
  if(ARG_DICT)
    get_filename_component(_dict ${ARG_DICT} ABSOLUTE)
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND}
      -DFUZZER=${CMAKE_BINARY_DIR}/fuzz/bin/${name}
      -DSEEDS=${_seeds} -DDICT=${_dict} -DSECONDS=${ARG_SECONDS}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus
      -P ${TLM_SOURCE_ROOT}/cmake/TlmRunFuzzer.cmake)
  math(EXPR _timeout "${ARG_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED tlm_fuzz_build TIMEOUT ${_timeout})
  # One set-up test for the whole tree (tests are scoped per directory, so
  # a global property remembers it).
  get_property(_have_build GLOBAL PROPERTY TLM_FUZZ_BUILD_TEST)
  if(NOT _have_build)
    set_property(GLOBAL PROPERTY TLM_FUZZ_BUILD_TEST ON)
    add_test(NAME fuzz.build
      COMMAND ${CMAKE_COMMAND}
        -DSOURCE=${TLM_SOURCE_ROOT} -DBINARY=${CMAKE_BINARY_DIR}/fuzz
        -P ${TLM_SOURCE_ROOT}/cmake/TlmBuildFuzzers.cmake)
    set_tests_properties(fuzz.build PROPERTIES
      LABELS fuzz FIXTURES_SETUP tlm_fuzz_build TIMEOUT 3600)
  endif()
endfunction()

# The pattern of a source line that starts a thread or a process (system()
# starts a shell).
set(TLM_STARTS_THREADS_REGEX
  "std::(j?thread|async)|pthread_create|[^a-z_]v?fork\\(|posix_spawnp?\\(|[^a-z_]popen\\(|[^a-z_]system\\(")

# _tlm_file_starts_threads(<file> <include dirs> <out-var>)
#   TRUE when <file>, or a header of the tree it includes with quotes
#   (looked up beside the including file, then in <include dirs>), has a
#   line of TLM_STARTS_THREADS_REGEX: a test fixture header that runs a tool
#   counts as much as the test's own source. Each file is read once.
function(_tlm_file_starts_threads file dirs out)
  set(_todo "${file}")
  set(_seen "")
  set(_result FALSE)
  while(_todo)
    list(POP_FRONT _todo _f)
    if(_f IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_f}")
    string(MD5 _key "${_f}")
    get_property(_known GLOBAL PROPERTY TLM_FILE_STARTS_${_key} SET)
    if(_known)
      get_property(_own GLOBAL PROPERTY TLM_FILE_STARTS_${_key})
    else()
      file(STRINGS "${_f}" _starts REGEX "${TLM_STARTS_THREADS_REGEX}")
      if(_starts)
        set(_own TRUE)
      else()
        set(_own FALSE)
      endif()
      set_property(GLOBAL PROPERTY TLM_FILE_STARTS_${_key} ${_own})
    endif()
    if(_own)
      set(_result TRUE)
      break()
    endif()
    file(STRINGS "${_f}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    get_filename_component(_here "${_f}" DIRECTORY)
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _name "${_line}")
      foreach(_d IN LISTS _here dirs)
        if(EXISTS "${_d}/${_name}" AND NOT IS_DIRECTORY "${_d}/${_name}")
          get_filename_component(_h "${_d}/${_name}" REALPATH)
          string(FIND "${_h}" "${CMAKE_SOURCE_DIR}/" _in)
          if(_in EQUAL 0)
            list(APPEND _todo "${_h}")
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# tlm_target_starts_threads(<target> <out-var>)
#   TRUE when a source of <target> (or a header of the tree it includes), or
#   of a target of ours that it links (directly or through other libraries,
#   object libraries included) or depends on (add_dependencies: a driver or
#   program it loads or runs), starts a thread or a process
#   (TLM_STARTS_THREADS_REGEX); else FALSE. Imported and outside libraries
#   are not looked into. Each target is read once.
function(tlm_target_starts_threads target out)
  set(_todo ${target})
  set(_seen "")
  set(_result FALSE)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_property(_known GLOBAL PROPERTY TLM_STARTS_THREADS_${_t} SET)
    if(_known)
      get_property(_own GLOBAL PROPERTY TLM_STARTS_THREADS_${_t})
    else()
      set(_own FALSE)
      get_target_property(_dir ${_t} SOURCE_DIR)
      get_target_property(_srcs ${_t} SOURCES)
      get_target_property(_incs ${_t} INCLUDE_DIRECTORIES)
      set(_dirs "")
      foreach(_inc IN LISTS _incs)
        if(NOT _inc MATCHES "\\$<" AND IS_ABSOLUTE "${_inc}")
          list(APPEND _dirs "${_inc}")
        endif()
      endforeach()
      foreach(_src IN LISTS _srcs)
        if(_src MATCHES "^\\$<")
          continue()
        endif()
        if(IS_ABSOLUTE "${_src}")
          set(_path "${_src}")
        else()
          set(_path "${_dir}/${_src}")
        endif()
        if(EXISTS "${_path}" AND NOT IS_DIRECTORY "${_path}")
          _tlm_file_starts_threads("${_path}" "${_dirs}" _starts)
          if(_starts)
            set(_own TRUE)
            break()
          endif()
        endif()
      endforeach()
      set_property(GLOBAL PROPERTY TLM_STARTS_THREADS_${_t} ${_own})
    endif()
    if(_own)
      set(_result TRUE)
      break()
    endif()
    # The libraries and object libraries it is built from, and the targets
    # it depends on.
    set(_next "")
    foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES SOURCES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(_v ${_t} ${_prop})
      if(_v)
        list(APPEND _next ${_v})
      endif()
    endforeach()
    foreach(_item IN LISTS _next)
      if(_item MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$" OR _item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(_item ${CMAKE_MATCH_1})
      endif()
      if(TARGET "${_item}")
        get_target_property(_imported "${_item}" IMPORTED)
        get_target_property(_aliased "${_item}" ALIASED_TARGET)
        if(_aliased)
          set(_item ${_aliased})
        elseif(_imported)
          continue()
        endif()
        list(APPEND _todo ${_item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()
