/* What the preprocessor uses of the compiler context, in one place. */
#ifndef QX_GLSL_PP_COMPILER_H
#define QX_GLSL_PP_COMPILER_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"

/* Gives the preprocessor modules their path strings, without a file extension, and pulls in the
   compiler context and language headers; the driver uses its string as FILE_NAME, the origin it
   records in the objects it makes. */
#define ppmFILE_PREPROCESSOR "compiler/libshadecomp/preprocessor/qx_glsl_preprocessor"
#define ppmFILE_INPUT_STREAM "compiler/libshadecomp/preprocessor/qx_glsl_input_stream"
#define ppmFILE_HIDE_SET "compiler/libshadecomp/preprocessor/qx_glsl_hide_set"
#define ppmFILE_MACRO_EXPAND "compiler/libshadecomp/preprocessor/qx_glsl_macro_expand"
#define ppmFILE_MACRO_MANAGER "compiler/libshadecomp/preprocessor/qx_glsl_macro_manager"
#define ppmFILE_SYNTAX "compiler/libshadecomp/preprocessor/qx_glsl_syntax"
#define ppmFILE_EXPRESSION "compiler/libshadecomp/preprocessor/qx_glsl_expression"

#endif
