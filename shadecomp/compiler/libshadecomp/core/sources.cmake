# Constant folding computes float values exactly as the GPU does: single
# precision, each product rounded before it is added (no fused multiply-add).
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/qx_glsl_ir_fold.cpp
  PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
