# Install rules: every deliverable where its users look for it.
#
#   cmake --install <build> --prefix P                        the product
#   cmake --install <build> --prefix P --component standins   the platform
#       stand-ins, to try the stack on a machine without the platform
#
# Libraries go to P/lib with versioned SONAMEs, HAL modules to P/lib/hw,
# programs to P/bin, each library's public headers to P/include/<name>/, a
# pkg-config file per library others link to P/lib/pkgconfig, and the
# Vulkan driver's manifest to P/share/vulkan/icd.d. Tests, benchmarks and
# fuzz targets are never installed. Installed binaries find each other (and
# installed stand-ins) next to themselves through their RUNPATH.

set(TLM_VERSION 1.0.0)
set(TLM_SOVERSION 1)

# Deliverable shared libraries: <target> <pkg-config description>.
set(_tlm_libraries
  shadecomp "GLSL and ESSL compiler of the TLM GPU"
  icdcore "Vulkan driver of the TLM GPU"
  npucost "NPU cycle and bandwidth cost model"
  npuplanner "NPU planner"
  geomcorr "Camera dewarp library and correction maps"
  ebmlreader "Matroska and WebM parser"
  compressionbinder "Binder interface of the GPU compression service"
  blitdisp "2D blit interface on the display unit"
  blitgpu "2D blit interface on the GPU 2D core")
# Public headers of each library: <target> <folder under the source tree>
# <files...>, one entry a line, separated by "|".
set(_tlm_headers
  "shadecomp|shadecomp/compiler/libshadecomp/compiler|qx_glsl_entry.h|qx_glsl_common.h"
  "npucost|npu/npucost/include|apm_api.h|apm_model.h"
  "npuplanner|npu/npuplanner/include|arch_sw_lib.h|arch_perf.h|arch_graph.h"
  "geomcorr|geomcorr/include|DewarpDriver.h|DewarpHardware.h|DewarpMap.h|DewarpTypes.h|basic.h"
  "ebmlreader|ebmlreader/include|ebmlreader.h"
  "blitdisp|blit/include|k2d.h"
  "blitdisp|blit/blitdisp/include|dpu_lib.h|k2d_dmabuf.h|k2d_opencl.h"
  "bufferhal|bufferhal/include|gralloc_talmora.h"
  "bufferhal|common/include|gralloc_talmora_handle.h")
# HAL modules, loaded by Android's hw_get_module from lib/hw.
set(_tlm_hal_modules bufferhal layermixer)
# Programs users run.
set(_tlm_programs qxcompile perfscope mkv_probe)
# Stand-ins of the platform (component standins only).
set(_tlm_standins KAL TSC log cutils hardware nativehandle vndksupport drm_talmora hardwarebuffer
  gralloctypes hidl_mapper4 mapper_kora camerahost binder_ndk)

include(GNUInstallDirs)

foreach(_t IN LISTS _tlm_libraries _tlm_hal_modules _tlm_programs _tlm_standins)
  if(TARGET ${_t})
    set_target_properties(${_t} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib;$ORIGIN/..")
  endif()
endforeach()

list(LENGTH _tlm_libraries _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _tlm_libraries ${_i} _lib)
  list(GET _tlm_libraries ${_j} _desc)
  if(NOT TARGET ${_lib})
    continue()
  endif()
  set_target_properties(${_lib} PROPERTIES VERSION ${TLM_VERSION} SOVERSION ${TLM_SOVERSION})
  install(TARGETS ${_lib} LIBRARY DESTINATION lib COMPONENT product)
  if(_lib STREQUAL "icdcore")
    continue() # loaded by the Vulkan loader through its manifest, never linked
  endif()
  set(TLM_PC_NAME ${_lib})
  set(TLM_PC_DESCRIPTION "${_desc}")
  set(TLM_PC_CFLAGS "-I\${includedir}/${_lib}")
  if(_lib STREQUAL "shadecomp")
    # The client interface uses the GPU abstraction and back-end types, which
    # the platform's headers give (the standins component installs ours).
    string(APPEND TLM_PC_CFLAGS " -I\${includedir}/tlm-platform")
  endif()
  if(_lib STREQUAL "compressionbinder")
    string(APPEND TLM_PC_CFLAGS " -I\${includedir}/tlm-platform")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tlm.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${_lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${_lib}.pc DESTINATION lib/pkgconfig
    COMPONENT product)
  install(FILES ${CMAKE_SOURCE_DIR}/common/include/tlm_export.h DESTINATION include/${_lib}
    COMPONENT product)
endforeach()

foreach(_entry IN LISTS _tlm_headers)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(POP_FRONT _parts _lib _dir)
  if(NOT TARGET ${_lib})
    continue()
  endif()
  foreach(_h IN LISTS _parts)
    install(FILES ${CMAKE_SOURCE_DIR}/${_dir}/${_h} DESTINATION include/${_lib} COMPONENT product)
  endforeach()
endforeach()
if(TARGET compressionbinder)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/compressionbinder/include/aidl
    DESTINATION include/compressionbinder COMPONENT product)
endif()

foreach(_m IN LISTS _tlm_hal_modules)
  if(TARGET ${_m})
    install(TARGETS ${_m} LIBRARY DESTINATION lib/hw COMPONENT product)
  endif()
endforeach()

foreach(_p IN LISTS _tlm_programs)
  if(TARGET ${_p})
    install(TARGETS ${_p} RUNTIME DESTINATION bin COMPONENT product)
  endif()
endforeach()

# The loader's manifest names the installed driver by its absolute path,
# so it is written at install time, when the prefix is known.
if(TARGET icdcore)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/vulkan/icd.d\")
    file(MAKE_DIRECTORY \"\${_dir}\")
    file(WRITE \"\${_dir}/tlm_icd.json\" \"{
    \\\"file_format_version\\\": \\\"1.0.0\\\",
    \\\"ICD\\\": {
        \\\"library_path\\\": \\\"\${CMAKE_INSTALL_PREFIX}/lib/libicdcore.so.${TLM_SOVERSION}\\\",
        \\\"api_version\\\": \\\"1.3.0\\\"
    }
}
\")
    message(STATUS \"Installing: \${_dir}/tlm_icd.json\")" COMPONENT product)
endif()

foreach(_s IN LISTS _tlm_standins)
  if(TARGET ${_s})
    install(TARGETS ${_s} LIBRARY DESTINATION lib COMPONENT standins EXCLUDE_FROM_ALL)
    get_target_property(_inc ${_s} INTERFACE_INCLUDE_DIRECTORIES)
    if(_inc)
      foreach(_d IN LISTS _inc)
        if(EXISTS ${_d} AND NOT _d MATCHES "\\$<")
          install(DIRECTORY ${_d}/ DESTINATION include/tlm-platform COMPONENT standins
            EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.h" PATTERN "*testctl*" EXCLUDE)
        endif()
      endforeach()
    endif()
  endif()
endforeach()
