/* The compiler library's entry points and the compile driver. */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "qx_glsl_subsystems.h"

/* The NUL after the first newline ends the text for C string functions; the rest is reached only
   by reading the raw bytes. */
const char* _GLESV2SC_VERSION = "\n\0$VERSION$3.7.2:4471023$\n";

qxeSTATUS qxInitializeCompiler(uint32_t patchId, const qxHW_CAPS* hwCaps, const qxGLSL_CAPS* languageCaps) {
  (void)patchId; (void)hwCaps; (void)languageCaps;
  return slvSTATUS_OK;
}

qxeSTATUS qxInitializeCompilerCaps(const qxGLSL_CAPS* languageCaps) {
  (void)languageCaps;
  return slvSTATUS_OK;
}

qxeSTATUS qxSetClientApiVersion(uint32_t api) {
  (void)api;
  return slvSTATUS_OK;
}

/* Compiles nothing: it clears *shader without destroying an object found there, leaves *log
   untouched and reports a compile error for any input. */
qxeSTATUS qxCompileShader(uint32_t kind, uint32_t size, const char* source, qxSHADER** shader, char** log) {
  (void)kind; (void)size; (void)source; (void)log;
  if (shader) *shader = NULL;
  return slvSTATUS_COMPILE_ERROR;
}

qxeSTATUS qxFinalizeCompiler(void) { return slvSTATUS_OK; }
