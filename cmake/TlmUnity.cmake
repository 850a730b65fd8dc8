# Unity builds of the larger targets.
#
# A unity target's sources, batched TLM_UNITY_BATCH_SIZE to a compile, share
# the parse of the headers they all include (Vulkan, the standard library,
# the chip tables), which is most of a source's compile: a cold build spends
# a fraction of the CPU it would spend compiling every source alone.
# Sources with compile options of their own always compile alone.
# -DTLM_UNITY_BUILD=OFF compiles every source alone (as the fuzz and
# sanitizer builds may, to find which file a report is in by object name).
#
# A source that cannot share a compile with the others of its target (it
# defines a file-local name or a macro that another source of the target
# defines too) is listed under TLM_UNITY_ALONE below: one line per file,
# path from the top of the tree. A file added later that clashes with its
# batch is one more line there; the target's own CMakeLists.txt stays as it
# is. Macros that many sources of a target define for themselves are undone
# after each source instead (TLM_UNITY_UNDEF_<target>).
include_guard(GLOBAL)

option(TLM_UNITY_BUILD "Compile the larger targets as unity builds" ON)
set(TLM_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity compile")

set(TLM_UNITY_TARGETS
  ebmlreader_objs
  blitdisp_objects
  bufferhal_objects
  icdcore_objects
  shadecomp_objects
  KAL
  TSC
  layermixer_objects
  geomcorr_objects
  npucost_objects
  npuplanner_objects)

# Sources that compile alone: each defines a file-local name or a macro that
# an earlier source of the same target defines too, so the two cannot share
# a compile. scripts/unity-clashes.py finds them for a target: it compiles
# all of the target's sources as one and names every source that does not
# fit, so whatever the batching, the rest can share compiles.
set(TLM_UNITY_ALONE
  geomcorr/src/DewarpHardware.cpp
  icdcore/chip/varno5_blit_kernel_tex.cpp
  icdcore/chip/varno5_chip.cpp
  icdcore/chip/varno5_cmd.cpp
  icdcore/chip/varno5_compute_path.cpp
  icdcore/chip/varno5_copy_image.cpp
  icdcore/chip/varno5_desc_bind.cpp
  icdcore/chip/varno5_dispatch.cpp
  icdcore/chip/varno5_draw.cpp
  icdcore/chip/varno5_query_copy.cpp
  icdcore/chip/varno5_render_target.cpp
  icdcore/chip/varno5_resolve_image.cpp
  icdcore/chip/varno5_resource_layout.cpp
  icdcore/chip/varno5_secondary.cpp
  icdcore/chip/varno5_tex_older.cpp
  icdcore/chip/varno5_tex_older_blit.cpp
  icdcore/chip/varno5_texture_desc.cpp
  icdcore/chip/varno5_variant.cpp
  icdcore/chip/varno5_vertex_input.cpp
  icdcore/chip/varno5_view.cpp
  icdcore/core/vk_android_window.cpp
  icdcore/core/vk_cmd_execute.cpp
  icdcore/core/vk_cmd_query.cpp
  icdcore/core/vk_cmd_render_pass.cpp
  icdcore/core/vk_cmd_state.cpp
  icdcore/core/vk_cmd_transfer.cpp
  icdcore/core/vk_color_value_refresh.cpp
  icdcore/core/vk_compiler_caps.cpp
  icdcore/core/vk_descriptor.cpp
  icdcore/core/vk_device.cpp
  icdcore/core/vk_image.cpp
  icdcore/core/vk_instance.cpp
  icdcore/core/vk_memory.cpp
  icdcore/core/vk_physical_device.cpp
  icdcore/core/vk_physical_device_queries.cpp
  icdcore/core/vk_pipeline.cpp
  icdcore/core/vk_plane.cpp
  icdcore/core/vk_queue.cpp
  icdcore/core/vk_queue_submit.cpp
  icdcore/core/vk_render_pass.cpp
  icdcore/core/vk_semaphore.cpp
  icdcore/core/vk_swapchain.cpp
  icdcore/core/vk_tile_status.cpp
  icdcore/core/vk_utils.cpp
  icdcore/core/vk_view.cpp
  layermixer/src/hwc_multisource.cpp
  npu/npucost/src/v9/apm_v9_components.cc
  npu/npucost/src/v9/apm_v9_conv.cc
  npu/npucost/src/v9/apm_v9_core.cc
  npu/npucost/src/v9/apm_v9_rules.cc
  npu/npucost/src/v9/apm_v9_transpose.cc
  npu/npuplanner/src/arch_perf.cc
  npu/npuplanner/src/arch_swtiling_plan.cc
  platform/kal/src/kal_3d.cpp
  platform/kal/src/kal_blit.cpp
  platform/kal/src/sim/kal_sim_frontend.cpp
  platform/kal/src/sim/kal_sim_resolve.cpp
  platform/kal/src/sim/kal_sim_shader_core.cpp
  platform/kal/src/sim/kal_sim_shader_launch.cpp
  platform/tsc/src/tsc_interp_image.cpp
  platform/tsc/src/tsc_interp_library.cpp
  platform/tsc/src/tsc_resources.cpp
  platform/tsc/src/tsc_shader_build.cpp
  platform/tsc/src/tsc_testctl.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_condition.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_gen_code.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_loops.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_memory_layout.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_operand.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_program_start.cpp
  shadecomp/compiler/libshadecomp/codegen/qx_glsl_special_statements.cpp
  shadecomp/compiler/libshadecomp/compiler/qx_glsl_known_shader_builders.cpp
  shadecomp/compiler/libshadecomp/declarations/qx_glsl_parse_statements.cpp
  shadecomp/compiler/libshadecomp/declarations/qx_glsl_parse_structs.cpp
  shadecomp/compiler/libshadecomp/declarations/qx_glsl_parse_type_decls.cpp
  shadecomp/compiler/libshadecomp/declarations/qx_glsl_parse_variables.cpp
  shadecomp/compiler/libshadecomp/declarations/qx_glsl_qualifiers.cpp
  shadecomp/compiler/libshadecomp/parser/qx_glsl_parse_call.cpp
  shadecomp/compiler/libshadecomp/parser/qx_glsl_parse_expr.cpp
  shadecomp/compiler/libshadecomp/preprocessor/qx_glsl_syntax.cpp
  # Test sources: most define their own file-local case tables and helpers.
  geomcorr/tests/hostile_test.cpp
  geomcorr/tests/polar_test.cpp
  icdcore/tests/varno5_tweak_inert_test.cpp
  npu/npuplanner/tests/arch_cores_test.cc
  npu/npuplanner/tests/arch_swtiling_labels_test.cc
  npu/npuplanner/tests/arch_tiled_plan_test.cc
)

# Macros defined afresh by many sources of a target, undone after each one.
set(TLM_UNITY_UNDEF_shadecomp_objects FILE_NAME _ErrorHere _Trace)

if(NOT TLM_UNITY_BUILD)
  return()
endif()

# Test programs of several sources (tlm_add_gtest without NO_UNITY) compile
# as unity builds too, in batches of their own size: a test source is mostly
# GoogleTest's macros, whose templates every compile instantiates and
# optimises afresh, so the fewer compiles the better.
set(TLM_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity compile of a test program")
get_property(_tlm_test_programs GLOBAL PROPERTY TLM_UNITY_TEST_PROGRAMS)
set(_tlm_unity_tests "")
foreach(_target IN LISTS _tlm_test_programs)
  get_target_property(_srcs ${_target} SOURCES)
  set(_compiled 0)
  foreach(_src IN LISTS _srcs)
    if(_src MATCHES "\\.(cc|cpp|cxx)$")
      math(EXPR _compiled "${_compiled} + 1")
    endif()
  endforeach()
  # A program of one source gains nothing from a unity file.
  if(_compiled GREATER 1)
    list(APPEND _tlm_unity_tests ${_target})
  endif()
endforeach()

foreach(_target ${TLM_UNITY_TARGETS} ${_tlm_unity_tests})
  if(NOT TARGET ${_target})
    continue()
  endif()
  set(_batch ${TLM_UNITY_BATCH_SIZE})
  if(_target IN_LIST _tlm_unity_tests)
    set(_batch ${TLM_TEST_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${_target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_batch})
  if(TLM_UNITY_UNDEF_${_target})
    set(_code "")
    foreach(_macro ${TLM_UNITY_UNDEF_${_target}})
      string(APPEND _code "#undef ${_macro}\n")
    endforeach()
    set_target_properties(${_target} PROPERTIES UNITY_BUILD_CODE_AFTER_INCLUDE "${_code}")
  endif()
  get_target_property(_srcs ${_target} SOURCES)
  get_target_property(_dir ${_target} SOURCE_DIR)
  foreach(_src IN LISTS _srcs)
    if(NOT IS_ABSOLUTE "${_src}")
      get_filename_component(_src "${_src}" ABSOLUTE BASE_DIR "${_dir}")
    endif()
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} "${_src}")
    string(FIND "${_src}" "${CMAKE_BINARY_DIR}/" _in_build)
    # Generated sources (parser tables, scanners, embedded data) compile
    # alone too: their generators define names and macros for themselves.
    if(_rel IN_LIST TLM_UNITY_ALONE OR _in_build EQUAL 0)
      set_source_files_properties("${_src}" TARGET_DIRECTORY ${_target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endforeach()
