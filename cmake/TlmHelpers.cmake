# Helpers shared by every folder of the build.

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
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  target_link_libraries(${target} PRIVATE tlm_common)
endfunction()

# tlm_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>]
#               [ENV <VAR=value...>] [PER_PROCESS])
#   A GoogleTest program registered with CTest. Every test case runs in a
#   process of its own (gtest_discover_tests), so process-wide state never
#   leaks from one case into the next.
function(tlm_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  set(_props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENV)
    list(APPEND _props ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${_props})
endfunction()

# tlm_add_benchmark(<name> SOURCES <src...> [LIBS <lib...>])
#   A Google Benchmark program; built, never run by the tests.
function(tlm_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TLM_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
endfunction()
