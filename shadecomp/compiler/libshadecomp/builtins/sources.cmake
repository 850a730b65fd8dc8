# Rows of the built-in function tables: written at build time by
# tools/gen_function_rows.py into the build tree, never checked in.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_shadecomp_rows_generator ${CMAKE_CURRENT_LIST_DIR}/tools/gen_function_rows.py)
set(_shadecomp_rows_dir ${CMAKE_CURRENT_BINARY_DIR}/builtins_gen)
set(_shadecomp_rows ${_shadecomp_rows_dir}/qx_glsl_builtin_function_rows.cpp)
add_custom_command(
  OUTPUT ${_shadecomp_rows}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_shadecomp_rows_dir}
  COMMAND Python3::Interpreter ${_shadecomp_rows_generator} --output ${_shadecomp_rows}
  DEPENDS ${_shadecomp_rows_generator}
  COMMENT "Generating the built-in function rows"
  VERBATIM)
target_sources(shadecomp_objects PRIVATE ${_shadecomp_rows})
