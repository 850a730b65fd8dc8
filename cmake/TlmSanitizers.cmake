# The sanitizer runtime of a sanitizer build (TLM_SANITIZE), for programs that
# this build does not compile.
#
# An uninstrumented program (vulkaninfo, the Vulkan loader's clients, a shell)
# that loads one of our instrumented libraries needs the sanitizer runtime
# loaded ahead of every other library: AddressSanitizer refuses to start
# otherwise ("does not come first in initial library list"), and
# ThreadSanitizer cannot be loaded late. So does an instrumented test that
# preloads an instrumented interposer. Tests give such programs the runtime
# through LD_PRELOAD (tlm_sanitizer_runtime_env); the check itself stays on.
#
#   TLM_SANITIZER_RUNTIME  absolute path of the runtime's shared library in a
#                          sanitizer build, empty otherwise
#   TLM_SANITIZER_PRELOAD  the same followed by ':', ready to be put in front
#                          of an LD_PRELOAD list; empty otherwise

set(TLM_SANITIZER_RUNTIME "")
set(TLM_SANITIZER_PRELOAD "")
if(NOT TLM_FUZZ_BUILD AND NOT TLM_SANITIZE STREQUAL "")
  # The runtime that the compiler links into our programs: GCC links the
  # shared libasan/libtsan; clang has libclang_rt.<name>-<arch>.so in its
  # runtime folder.
  if(TLM_SANITIZE STREQUAL "address")
    set(_tlm_san_gcc libasan.so)
    set(_tlm_san_clang asan)
  else()
    set(_tlm_san_gcc libtsan.so)
    set(_tlm_san_clang tsan)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_tlm_san_gcc}
      OUTPUT_VARIABLE _tlm_san_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE _tlm_san_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_tlm_san_rt "${_tlm_san_dir}/libclang_rt.${_tlm_san_clang}-${CMAKE_SYSTEM_PROCESSOR}.so")
    if(NOT EXISTS "${_tlm_san_rt}")
      set(_tlm_san_rt "${_tlm_san_dir}/libclang_rt.${_tlm_san_clang}.so")
    endif()
  else()
    message(FATAL_ERROR "TLM_SANITIZE: cannot find the sanitizer runtime of ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # -print-file-name answers the bare name when it finds nothing.
  if(NOT IS_ABSOLUTE "${_tlm_san_rt}" OR NOT EXISTS "${_tlm_san_rt}")
    message(FATAL_ERROR "TLM_SANITIZE=${TLM_SANITIZE}: the compiler's sanitizer runtime "
      "(${_tlm_san_rt}) is not installed")
  endif()
  set(TLM_SANITIZER_RUNTIME "${_tlm_san_rt}")
  set(TLM_SANITIZER_PRELOAD "${_tlm_san_rt}:")
  message(STATUS "Sanitizer runtime for uninstrumented programs: ${TLM_SANITIZER_RUNTIME}")
endif()

# tlm_sanitizer_runtime_env(<test>...)
#   In a sanitizer build, each test gets TLM_SANITIZER_RUNTIME (the runtime's
#   path) in its environment; the test script puts it in LD_PRELOAD of the
#   uninstrumented program it starts, and of that program only (a shell or
#   tool with the runtime preloaded would report its own leaks). Nothing in
#   other builds. A test that preloads a library of its own puts
#   ${TLM_SANITIZER_PRELOAD} in front of it instead.
function(tlm_sanitizer_runtime_env)
  if(TLM_SANITIZER_RUNTIME)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "TLM_SANITIZER_RUNTIME=${TLM_SANITIZER_RUNTIME}")
  endif()
endfunction()
