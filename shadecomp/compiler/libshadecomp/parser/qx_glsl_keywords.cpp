/* Keyword tables and the keyword lookup.
 *
 * Two tables say for each reserved word which token it yields in which
 * language version and with which extensions enabled: one for desktop GLSL,
 * one for ESSL. Each table gets its own process-wide hash table (211
 * buckets, circular lists of row copies), built on the first lookup in that
 * language and kept until slCleanupKeywords. */
#include <string.h>

#include "kal_os.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_scanner.h"
#include "tsc_option.h"

// Turns a word from shader source into a parser token, using the language and features of the
// current compile. _SearchKeyword is the entry: it picks the desktop or ESSL table, gets the
// matching row through _FindRow, then tests the row's feature masks and a fixed bit to choose one
// of the row's three tokens or call a handler. _FindRow fills the shared _keywordHash entry on
// demand and falls back to scanning the static rows when that fails. slCleanupKeywords empties
// both entries, after which row pointers taken from the hash are dead and the next lookup builds
// again. The function below is such a handler.
int32_t _ReserveKeywordImageShadow(sloCOMPILER *compiler, const slsKEYWORD *row) {
    (void)compiler;
    (void)row;
    // The answer depends on this option alone, and both parameters are there only to fit the
    // handler signature. The option is read on each call and nothing is cached, so a changed
    // setting takes effect at the next lookup even though the hash table is already built.
    qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    // Returning 0 withholds the identifier token, so the word cannot pass as an ordinary name.
    // With no option object, or with the flag clear, the word stays usable as an identifier.
    return (option && option->reserveShadowImageNames) ? 0 : T_IDENTIFIER;
}

// Each row holds the word, three alternative tokens, a pair of mask words and two optional
// handlers, which are NULL throughout this table. The third token applies when the masks are
// enabled: "mat2x3" gives T_MAT2X3 under {0x40, 0x0} and T_IDENTIFIER otherwise. A token of 0
// marks a word that is neither a usable keyword nor an identifier, as with "goto" in all three
// places. Several spellings may share a token: "dmat2" and "dmat2x2" both give T_DMAT2. The
// initializers are positional, so a new row must keep this order.
static const slsKEYWORD slDesktopKeywords[] = {
    {"_tlm_asm", T_IDENTIFIER, T_IDENTIFIER, T_TLM_ASM, {0x800, 0x0}, NULL, NULL},
    {"active", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"common", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"filter", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"partition", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"resource", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"row_major", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"asm", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"cast", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"class", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"enum", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"extern", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"external", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fixed", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec2", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec3", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec4", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"goto", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"inline", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"input", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"interface", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"long", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"namespace", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"noinline", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"output", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"packed", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"public", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sampler3DRect", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"short", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sizeof", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"static", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"superp", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"template", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"this", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"typedef", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"union", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"unsigned", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"using", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"atomic_uint", T_IDENTIFIER, 0, T_ATOMIC_UINT, {0x200, 0x0}, NULL, NULL},
    {"coherent", T_IDENTIFIER, 0, T_COHERENT, {0x200, 0x0}, NULL, NULL},
    {"iimage2D", T_IDENTIFIER, 0, T_IIMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"iimage2DArray", T_IDENTIFIER, 0, T_IIMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"iimage3D", T_IDENTIFIER, 0, T_IIMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"iimageCube", T_IDENTIFIER, 0, T_IIMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"image2D", T_IDENTIFIER, 0, T_IMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"image2DArray", T_IDENTIFIER, 0, T_IMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"image3D", T_IDENTIFIER, 0, T_IMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"imageCube", T_IDENTIFIER, 0, T_IMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"readonly", T_IDENTIFIER, 0, T_READONLY, {0x200, 0x0}, NULL, NULL},
    {"restrict", T_IDENTIFIER, 0, T_RESTRICT, {0x200, 0x0}, NULL, NULL},
    {"uimage2D", T_IDENTIFIER, 0, T_UIMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"uimage2DArray", T_IDENTIFIER, 0, T_UIMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"uimage3D", T_IDENTIFIER, 0, T_UIMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"uimageCube", T_IDENTIFIER, 0, T_UIMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"writeonly", T_IDENTIFIER, 0, T_WRITEONLY, {0x200, 0x0}, NULL, NULL},
    {"attribute", T_ATTRIBUTE, T_ATTRIBUTE, T_ATTRIBUTE, {0x20, 0x0}, NULL, NULL},
    {"bool", T_BOOL, T_BOOL, T_BOOL, {0x20, 0x0}, NULL, NULL},
    {"break", T_BREAK, T_BREAK, T_BREAK, {0x20, 0x0}, NULL, NULL},
    {"bvec2", T_BVEC2, T_BVEC2, T_BVEC2, {0x20, 0x0}, NULL, NULL},
    {"bvec3", T_BVEC3, T_BVEC3, T_BVEC3, {0x20, 0x0}, NULL, NULL},
    {"bvec4", T_BVEC4, T_BVEC4, T_BVEC4, {0x20, 0x0}, NULL, NULL},
    {"const", T_CONST, T_CONST, T_CONST, {0x20, 0x0}, NULL, NULL},
    {"continue", T_CONTINUE, T_CONTINUE, T_CONTINUE, {0x20, 0x0}, NULL, NULL},
    {"discard", T_DISCARD, T_DISCARD, T_DISCARD, {0x20, 0x0}, NULL, NULL},
    {"do", T_DO, T_DO, T_DO, {0x20, 0x0}, NULL, NULL},
    {"else", T_ELSE, T_ELSE, T_ELSE, {0x20, 0x0}, NULL, NULL},
    {"float", T_FLOAT, T_FLOAT, T_FLOAT, {0x20, 0x0}, NULL, NULL},
    {"for", T_FOR, T_FOR, T_FOR, {0x20, 0x0}, NULL, NULL},
    {"highp", T_HIGHP, T_HIGHP, T_HIGHP, {0x20, 0x0}, NULL, NULL},
    {"if", T_IF, T_IF, T_IF, {0x20, 0x0}, NULL, NULL},
    {"in", T_IN, T_IN, T_IN, {0x20, 0x0}, NULL, NULL},
    {"inout", T_INOUT, T_INOUT, T_INOUT, {0x20, 0x0}, NULL, NULL},
    {"int", T_INT, T_INT, T_INT, {0x20, 0x0}, NULL, NULL},
    {"invariant", T_INVARIANT, T_INVARIANT, T_INVARIANT, {0x20, 0x0}, NULL, NULL},
    {"isampler1D", T_ISAMPLER1D, T_ISAMPLER1D, T_ISAMPLER1D, {0x20, 0x0}, NULL, NULL},
    {"isampler2DRect",
     T_ISAMPLER2DRECT,
     T_ISAMPLER2DRECT,
     T_ISAMPLER2DRECT,
     {0x20, 0x0},
     NULL,
     NULL},
    {"ivec2", T_IVEC2, T_IVEC2, T_IVEC2, {0x20, 0x0}, NULL, NULL},
    {"ivec3", T_IVEC3, T_IVEC3, T_IVEC3, {0x20, 0x0}, NULL, NULL},
    {"ivec4", T_IVEC4, T_IVEC4, T_IVEC4, {0x20, 0x0}, NULL, NULL},
    {"lowp", T_LOWP, T_LOWP, T_LOWP, {0x20, 0x0}, NULL, NULL},
    {"mat2", T_MAT2, T_MAT2, T_MAT2, {0x20, 0x0}, NULL, NULL},
    {"mat3", T_MAT3, T_MAT3, T_MAT3, {0x20, 0x0}, NULL, NULL},
    {"mat4", T_MAT4, T_MAT4, T_MAT4, {0x20, 0x0}, NULL, NULL},
    {"mediump", T_MEDIUMP, T_MEDIUMP, T_MEDIUMP, {0x20, 0x0}, NULL, NULL},
    {"out", T_OUT, T_OUT, T_OUT, {0x20, 0x0}, NULL, NULL},
    {"precision", T_PRECISION, T_PRECISION, T_PRECISION, {0x20, 0x0}, NULL, NULL},
    {"return", T_RETURN, T_RETURN, T_RETURN, {0x20, 0x0}, NULL, NULL},
    {"sampler1D", T_SAMPLER1D, T_SAMPLER1D, T_SAMPLER1D, {0x20, 0x0}, NULL, NULL},
    {"sampler1DShadow",
     T_SAMPLER1DSHADOW,
     T_SAMPLER1DSHADOW,
     T_SAMPLER1DSHADOW,
     {0x20, 0x0},
     NULL,
     NULL},
    {"sampler2D", T_SAMPLER2D, T_SAMPLER2D, T_SAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"sampler2DShadow",
     T_SAMPLER2DSHADOW,
     T_SAMPLER2DSHADOW,
     T_SAMPLER2DSHADOW,
     {0x20, 0x0},
     NULL,
     NULL},
    {"sampler3D", T_SAMPLER3D, T_SAMPLER3D, T_SAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"samplerCube", T_SAMPLERCUBE, T_SAMPLERCUBE, T_SAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"struct", T_STRUCT, T_STRUCT, T_STRUCT, {0x20, 0x0}, NULL, NULL},
    {"uniform", T_UNIFORM, T_UNIFORM, T_UNIFORM, {0x20, 0x0}, NULL, NULL},
    {"usampler1D", T_USAMPLER1D, T_USAMPLER1D, T_USAMPLER1D, {0x20, 0x0}, NULL, NULL},
    {"usampler2DRect",
     T_USAMPLER2DRECT,
     T_USAMPLER2DRECT,
     T_USAMPLER2DRECT,
     {0x20, 0x0},
     NULL,
     NULL},
    {"varying", T_VARYING, T_VARYING, T_VARYING, {0x20, 0x0}, NULL, NULL},
    {"vec2", T_VEC2, T_VEC2, T_VEC2, {0x20, 0x0}, NULL, NULL},
    {"vec3", T_VEC3, T_VEC3, T_VEC3, {0x20, 0x0}, NULL, NULL},
    {"vec4", T_VEC4, T_VEC4, T_VEC4, {0x20, 0x0}, NULL, NULL},
    {"void", T_VOID, T_VOID, T_VOID, {0x20, 0x0}, NULL, NULL},
    {"while", T_WHILE, T_WHILE, T_WHILE, {0x20, 0x0}, NULL, NULL},
    {"buffer", T_IDENTIFIER, T_IDENTIFIER, T_BUFFER, {0x200, 0x0}, NULL, NULL},
    {"shared", T_IDENTIFIER, T_IDENTIFIER, T_SHARED, {0x200, 0x0}, NULL, NULL},
    {"case", T_IDENTIFIER, T_IDENTIFIER, T_CASE, {0x20, 0x0}, NULL, NULL},
    {"isampler2D", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"isampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"isampler3D", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"isamplerCube", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"sampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_SAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"sampler2DArrayShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_SAMPLER2DARRAYSHADOW,
     {0x20, 0x0},
     NULL,
     NULL},
    {"samplerCubeShadow", T_IDENTIFIER, T_IDENTIFIER, T_SAMPLERCUBESHADOW, {0x20, 0x0}, NULL, NULL},
    {"smooth", T_IDENTIFIER, T_IDENTIFIER, T_SMOOTH, {0x20, 0x0}, NULL, NULL},
    {"subroutine", T_IDENTIFIER, T_IDENTIFIER, T_SUBROUTINE, {0x20, 0x0}, NULL, NULL},
    {"uint", T_IDENTIFIER, T_IDENTIFIER, T_UINT, {0x20, 0x0}, NULL, NULL},
    {"usampler2D", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"usampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"usampler3D", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"usamplerCube", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"uvec2", T_IDENTIFIER, T_IDENTIFIER, T_UVEC2, {0x20, 0x0}, NULL, NULL},
    {"uvec3", T_IDENTIFIER, T_IDENTIFIER, T_UVEC3, {0x20, 0x0}, NULL, NULL},
    {"uvec4", T_IDENTIFIER, T_IDENTIFIER, T_UVEC4, {0x20, 0x0}, NULL, NULL},
    {"centroid", T_IDENTIFIER, T_IDENTIFIER, T_CENTROID, {0x20, 0x40000}, NULL, NULL},
    {"default", 0, 0, T_DEFAULT, {0x20, 0x0}, NULL, NULL},
    {"flat", 0, 0, T_FLAT, {0x20, 0x0}, NULL, NULL},
    {"noperspective", 0, 0, T_NOPERSPECTIVE, {0x20, 0x0}, NULL, NULL},
    {"switch", 0, 0, T_SWITCH, {0x20, 0x0}, NULL, NULL},
    {"dmat2", 0, 0, T_DMAT2, {0x8000000, 0x0}, NULL, NULL},
    {"dmat2x2", 0, 0, T_DMAT2, {0x8000000, 0x0}, NULL, NULL},
    {"dmat2x3", 0, 0, T_DMAT2X3, {0x8000000, 0x0}, NULL, NULL},
    {"dmat2x4", 0, 0, T_DMAT2X4, {0x8000000, 0x0}, NULL, NULL},
    {"dmat3", 0, 0, T_DMAT3, {0x8000000, 0x0}, NULL, NULL},
    {"dmat3x2", 0, 0, T_DMAT3X2, {0x8000000, 0x0}, NULL, NULL},
    {"dmat3x3", 0, 0, T_DMAT3, {0x8000000, 0x0}, NULL, NULL},
    {"dmat3x4", 0, 0, T_DMAT3X4, {0x8000000, 0x0}, NULL, NULL},
    {"dmat4", 0, 0, T_DMAT4, {0x8000000, 0x0}, NULL, NULL},
    {"dmat4x2", 0, 0, T_DMAT4X2, {0x8000000, 0x0}, NULL, NULL},
    {"dmat4x3", 0, 0, T_DMAT4X3, {0x8000000, 0x0}, NULL, NULL},
    {"dmat4x4", 0, 0, T_DMAT4, {0x8000000, 0x0}, NULL, NULL},
    {"double", 0, 0, T_DOUBLE, {0x8000000, 0x0}, NULL, NULL},
    {"dvec2", 0, 0, T_DVEC2, {0x8000000, 0x0}, NULL, NULL},
    {"dvec3", 0, 0, T_DVEC3, {0x8000000, 0x0}, NULL, NULL},
    {"dvec4", 0, 0, T_DVEC4, {0x8000000, 0x0}, NULL, NULL},
    {"half", 0, 0, T_HALF, {0x20, 0x400}, NULL, NULL},
    {"hvec2", 0, 0, T_HVEC2, {0x20, 0x400}, NULL, NULL},
    {"hvec3", 0, 0, T_HVEC3, {0x20, 0x400}, NULL, NULL},
    {"hvec4", 0, 0, T_HVEC4, {0x20, 0x400}, NULL, NULL},
    {"iimage1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"iimage1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"iimageBuffer", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1DArrayShadow", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1DShadow", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image2DArrayShadow", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image2DShadow", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"imageBuffer", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"uimage1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"uimage1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"uimageBuffer", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"iimageCubeArray", T_IDENTIFIER, 0, T_IIMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"imageCubeArray", T_IDENTIFIER, 0, T_IMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"isamplerCubeArray", T_IDENTIFIER, 0, T_ISAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"samplerCubeArray", T_IDENTIFIER, 0, T_SAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"samplerCubeArrayShadow",
     T_IDENTIFIER,
     0,
     T_SAMPLERCUBEARRAYSHADOW,
     {0x2000, 0x0},
     NULL,
     NULL},
    {"uimageCubeArray", T_IDENTIFIER, 0, T_UIMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"usamplerCubeArray", T_IDENTIFIER, 0, T_USAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"isampler1DArray", T_IDENTIFIER, 0, T_ISAMPLER1DARRAY, {0x20, 0x0}, NULL, NULL},
    {"sampler1DArray", T_IDENTIFIER, 0, T_SAMPLER1DARRAY, {0x20, 0x0}, NULL, NULL},
    {"sampler1DArrayShadow", T_IDENTIFIER, 0, T_SAMPLER1DARRAYSHADOW, {0x20, 0x0}, NULL, NULL},
    {"usampler1DArray", T_IDENTIFIER, 0, T_USAMPLER1DARRAY, {0x20, 0x0}, NULL, NULL},
    {"isampler2DMS", 0, 0, T_ISAMPLER2DMS, {0x200, 0x20}, NULL, NULL},
    {"sampler2DMS", 0, 0, T_SAMPLER2DMS, {0x200, 0x20}, NULL, NULL},
    {"usampler2DMS", 0, 0, T_USAMPLER2DMS, {0x200, 0x20}, NULL, NULL},
    {"isampler2DMSArray", 0, 0, T_ISAMPLER2DMSARRAY, {0x400, 0x20}, NULL, NULL},
    {"sampler2DMSArray", 0, 0, T_SAMPLER2DMSARRAY, {0x400, 0x20}, NULL, NULL},
    {"usampler2DMSArray", 0, 0, T_USAMPLER2DMSARRAY, {0x400, 0x20}, NULL, NULL},
    {"isamplerBuffer", 0, 0, T_ISAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"samplerBuffer", 0, 0, T_SAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"usamplerBuffer", 0, 0, T_USAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"layout", T_IDENTIFIER, T_IDENTIFIER, T_LAYOUT, {0x20, 0x8}, NULL, NULL},
    {"mat2x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT2, {0x40, 0x0}, NULL, NULL},
    {"mat2x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT2X3, {0x40, 0x0}, NULL, NULL},
    {"mat2x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT2X4, {0x40, 0x0}, NULL, NULL},
    {"mat3x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT3X2, {0x40, 0x0}, NULL, NULL},
    {"mat3x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT3, {0x40, 0x0}, NULL, NULL},
    {"mat3x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT3X4, {0x40, 0x0}, NULL, NULL},
    {"mat4x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT4X2, {0x40, 0x0}, NULL, NULL},
    {"mat4x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT4X3, {0x40, 0x0}, NULL, NULL},
    {"mat4x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT4, {0x40, 0x0}, NULL, NULL},
    {"hmat2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2, {0x20, 0x400}, NULL, NULL},
    {"hmat2x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2, {0x20, 0x400}, NULL, NULL},
    {"hmat2x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2X3, {0x20, 0x400}, NULL, NULL},
    {"hmat2x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2X4, {0x20, 0x400}, NULL, NULL},
    {"hmat3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3, {0x20, 0x400}, NULL, NULL},
    {"hmat3x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3X2, {0x20, 0x400}, NULL, NULL},
    {"hmat3x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3, {0x20, 0x400}, NULL, NULL},
    {"hmat3x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3X4, {0x20, 0x400}, NULL, NULL},
    {"hmat4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4, {0x20, 0x400}, NULL, NULL},
    {"hmat4x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4X2, {0x20, 0x400}, NULL, NULL},
    {"hmat4x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4X3, {0x20, 0x400}, NULL, NULL},
    {"hmat4x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4, {0x20, 0x400}, NULL, NULL},
    {"patch", T_IDENTIFIER, 0, T_PATCH, {0x1c000, 0x0}, NULL, NULL},
    {"precise", T_IDENTIFIER, T_IDENTIFIER, T_PRECISE, {0x8000, 0x0}, NULL, NULL},
    {"sample", T_IDENTIFIER, 0, T_SAMPLE, {0x0, 0x20000}, NULL, NULL},
    {"sampler2DRect", 0, 0, T_SAMPLER2DRECT, {0x0, 0x6000}, NULL, NULL},
    {"sampler2DRectShadow", 0, 0, T_SAMPLER2DRECTSHADOW, {0x0, 0x6000}, NULL, NULL},
    {"samplerExternalOES",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_SAMPLEREXTERNALOES,
     {0x40000010, 0x0},
     NULL,
     NULL},
    {"volatile", 0, 0, T_VOLATILE, {0x200, 0x0}, NULL, NULL},
};

// The layout matches the desktop table, but the same word can behave differently, so a change to
// one table often needs a look at the other. "double" is 0 throughout here, while the desktop row
// can give T_DOUBLE. "attribute" and "varying" have 0 as their third token, so enabling mask 0x20
// takes these words away instead of adding them. The four image shadow names carry a handler;
// their tokens are all T_IDENTIFIER, so only the handler can turn them into 0.
static const slsKEYWORD slEsKeywords[] = {
    {"_tlm_asm", T_IDENTIFIER, T_IDENTIFIER, T_TLM_ASM, {0x800, 0x0}, NULL, NULL},
    {"active", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"common", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"filter", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"isampler2DRect", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"noperspective", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"partition", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"resource", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"subroutine", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"usampler2DRect", T_IDENTIFIER, T_IDENTIFIER, 0, {0x20, 0x0}, NULL, NULL},
    {"asm", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"cast", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"class", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"double", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"dvec2", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"dvec3", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"dvec4", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"enum", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"extern", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"external", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fixed", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec2", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec3", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"fvec4", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"goto", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"inline", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"input", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"interface", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"long", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"namespace", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"noinline", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"output", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"packed", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"public", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sampler2DRect", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sampler2DRectShadow", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sampler3DRect", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"short", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"sizeof", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"static", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"superp", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"template", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"this", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"typedef", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"union", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"unsigned", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"using", 0, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"atomic_uint", T_IDENTIFIER, 0, T_ATOMIC_UINT, {0x200, 0x0}, NULL, NULL},
    {"coherent", T_IDENTIFIER, 0, T_COHERENT, {0x200, 0x0}, NULL, NULL},
    {"iimage2D", T_IDENTIFIER, 0, T_IIMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"iimage2DArray", T_IDENTIFIER, 0, T_IIMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"iimage3D", T_IDENTIFIER, 0, T_IIMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"iimageCube", T_IDENTIFIER, 0, T_IIMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"image2D", T_IDENTIFIER, 0, T_IMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"image2DArray", T_IDENTIFIER, 0, T_IMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"image3D", T_IDENTIFIER, 0, T_IMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"imageCube", T_IDENTIFIER, 0, T_IMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"isampler2DMS", T_IDENTIFIER, 0, T_ISAMPLER2DMS, {0x200, 0x0}, NULL, NULL},
    {"readonly", T_IDENTIFIER, 0, T_READONLY, {0x200, 0x0}, NULL, NULL},
    {"restrict", T_IDENTIFIER, 0, T_RESTRICT, {0x200, 0x0}, NULL, NULL},
    {"sampler2DMS", T_IDENTIFIER, 0, T_SAMPLER2DMS, {0x200, 0x0}, NULL, NULL},
    {"uimage2D", T_IDENTIFIER, 0, T_UIMAGE2D, {0x200, 0x0}, NULL, NULL},
    {"uimage2DArray", T_IDENTIFIER, 0, T_UIMAGE2DARRAY, {0x200, 0x0}, NULL, NULL},
    {"uimage3D", T_IDENTIFIER, 0, T_UIMAGE3D, {0x200, 0x0}, NULL, NULL},
    {"uimageCube", T_IDENTIFIER, 0, T_UIMAGECUBE, {0x200, 0x0}, NULL, NULL},
    {"usampler2DMS", T_IDENTIFIER, 0, T_USAMPLER2DMS, {0x200, 0x0}, NULL, NULL},
    {"writeonly", T_IDENTIFIER, 0, T_WRITEONLY, {0x200, 0x0}, NULL, NULL},
    {"attribute", T_ATTRIBUTE, T_ATTRIBUTE, 0, {0x20, 0x0}, NULL, NULL},
    {"varying", T_VARYING, T_VARYING, 0, {0x20, 0x0}, NULL, NULL},
    {"bool", T_BOOL, T_BOOL, T_BOOL, {0x20, 0x0}, NULL, NULL},
    {"break", T_BREAK, T_BREAK, T_BREAK, {0x20, 0x0}, NULL, NULL},
    {"bvec2", T_BVEC2, T_BVEC2, T_BVEC2, {0x20, 0x0}, NULL, NULL},
    {"bvec3", T_BVEC3, T_BVEC3, T_BVEC3, {0x20, 0x0}, NULL, NULL},
    {"bvec4", T_BVEC4, T_BVEC4, T_BVEC4, {0x20, 0x0}, NULL, NULL},
    {"const", T_CONST, T_CONST, T_CONST, {0x20, 0x0}, NULL, NULL},
    {"continue", T_CONTINUE, T_CONTINUE, T_CONTINUE, {0x20, 0x0}, NULL, NULL},
    {"discard", T_DISCARD, T_DISCARD, T_DISCARD, {0x20, 0x0}, NULL, NULL},
    {"do", T_DO, T_DO, T_DO, {0x20, 0x0}, NULL, NULL},
    {"else", T_ELSE, T_ELSE, T_ELSE, {0x20, 0x0}, NULL, NULL},
    {"float", T_FLOAT, T_FLOAT, T_FLOAT, {0x20, 0x0}, NULL, NULL},
    {"for", T_FOR, T_FOR, T_FOR, {0x20, 0x0}, NULL, NULL},
    {"highp", T_HIGHP, T_HIGHP, T_HIGHP, {0x20, 0x0}, NULL, NULL},
    {"if", T_IF, T_IF, T_IF, {0x20, 0x0}, NULL, NULL},
    {"in", T_IN, T_IN, T_IN, {0x20, 0x0}, NULL, NULL},
    {"inout", T_INOUT, T_INOUT, T_INOUT, {0x20, 0x0}, NULL, NULL},
    {"int", T_INT, T_INT, T_INT, {0x20, 0x0}, NULL, NULL},
    {"invariant", T_INVARIANT, T_INVARIANT, T_INVARIANT, {0x20, 0x0}, NULL, NULL},
    {"ivec2", T_IVEC2, T_IVEC2, T_IVEC2, {0x20, 0x0}, NULL, NULL},
    {"ivec3", T_IVEC3, T_IVEC3, T_IVEC3, {0x20, 0x0}, NULL, NULL},
    {"ivec4", T_IVEC4, T_IVEC4, T_IVEC4, {0x20, 0x0}, NULL, NULL},
    {"lowp", T_LOWP, T_LOWP, T_LOWP, {0x20, 0x0}, NULL, NULL},
    {"mat2", T_MAT2, T_MAT2, T_MAT2, {0x20, 0x0}, NULL, NULL},
    {"mat3", T_MAT3, T_MAT3, T_MAT3, {0x20, 0x0}, NULL, NULL},
    {"mat4", T_MAT4, T_MAT4, T_MAT4, {0x20, 0x0}, NULL, NULL},
    {"mediump", T_MEDIUMP, T_MEDIUMP, T_MEDIUMP, {0x20, 0x0}, NULL, NULL},
    {"out", T_OUT, T_OUT, T_OUT, {0x20, 0x0}, NULL, NULL},
    {"precision", T_PRECISION, T_PRECISION, T_PRECISION, {0x20, 0x0}, NULL, NULL},
    {"return", T_RETURN, T_RETURN, T_RETURN, {0x20, 0x0}, NULL, NULL},
    {"sampler2D", T_SAMPLER2D, T_SAMPLER2D, T_SAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"sampler3D", T_SAMPLER3D, T_SAMPLER3D, T_SAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"samplerCube", T_SAMPLERCUBE, T_SAMPLERCUBE, T_SAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"struct", T_STRUCT, T_STRUCT, T_STRUCT, {0x20, 0x0}, NULL, NULL},
    {"uniform", T_UNIFORM, T_UNIFORM, T_UNIFORM, {0x20, 0x0}, NULL, NULL},
    {"vec2", T_VEC2, T_VEC2, T_VEC2, {0x20, 0x0}, NULL, NULL},
    {"vec3", T_VEC3, T_VEC3, T_VEC3, {0x20, 0x0}, NULL, NULL},
    {"vec4", T_VEC4, T_VEC4, T_VEC4, {0x20, 0x0}, NULL, NULL},
    {"void", T_VOID, T_VOID, T_VOID, {0x20, 0x0}, NULL, NULL},
    {"while", T_WHILE, T_WHILE, T_WHILE, {0x20, 0x0}, NULL, NULL},
    {"buffer", T_IDENTIFIER, T_IDENTIFIER, T_BUFFER, {0x200, 0x0}, NULL, NULL},
    {"shared", T_IDENTIFIER, T_IDENTIFIER, T_SHARED, {0x200, 0x0}, NULL, NULL},
    {"case", T_IDENTIFIER, T_IDENTIFIER, T_CASE, {0x20, 0x0}, NULL, NULL},
    {"centroid", T_IDENTIFIER, T_IDENTIFIER, T_CENTROID, {0x20, 0x0}, NULL, NULL},
    {"isampler2D", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"isampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"isampler3D", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"isamplerCube", T_IDENTIFIER, T_IDENTIFIER, T_ISAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"layout", T_IDENTIFIER, T_IDENTIFIER, T_LAYOUT, {0x20, 0x0}, NULL, NULL},
    {"mat2x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT2, {0x20, 0x0}, NULL, NULL},
    {"mat2x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT2X3, {0x20, 0x0}, NULL, NULL},
    {"mat2x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT2X4, {0x20, 0x0}, NULL, NULL},
    {"mat3x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT3X2, {0x20, 0x0}, NULL, NULL},
    {"mat3x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT3, {0x20, 0x0}, NULL, NULL},
    {"mat3x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT3X4, {0x20, 0x0}, NULL, NULL},
    {"mat4x2", T_IDENTIFIER, T_IDENTIFIER, T_MAT4X2, {0x20, 0x0}, NULL, NULL},
    {"mat4x3", T_IDENTIFIER, T_IDENTIFIER, T_MAT4X3, {0x20, 0x0}, NULL, NULL},
    {"mat4x4", T_IDENTIFIER, T_IDENTIFIER, T_MAT4, {0x20, 0x0}, NULL, NULL},
    {"sampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_SAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"sampler2DArrayShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_SAMPLER2DARRAYSHADOW,
     {0x20, 0x0},
     NULL,
     NULL},
    {"samplerCubeShadow", T_IDENTIFIER, T_IDENTIFIER, T_SAMPLERCUBESHADOW, {0x20, 0x0}, NULL, NULL},
    {"smooth", T_IDENTIFIER, T_IDENTIFIER, T_SMOOTH, {0x20, 0x0}, NULL, NULL},
    {"uint", T_IDENTIFIER, T_IDENTIFIER, T_UINT, {0x20, 0x0}, NULL, NULL},
    {"usampler2D", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER2D, {0x20, 0x0}, NULL, NULL},
    {"usampler2DArray", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER2DARRAY, {0x20, 0x0}, NULL, NULL},
    {"usampler3D", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLER3D, {0x20, 0x0}, NULL, NULL},
    {"usamplerCube", T_IDENTIFIER, T_IDENTIFIER, T_USAMPLERCUBE, {0x20, 0x0}, NULL, NULL},
    {"uvec2", T_IDENTIFIER, T_IDENTIFIER, T_UVEC2, {0x20, 0x0}, NULL, NULL},
    {"uvec3", T_IDENTIFIER, T_IDENTIFIER, T_UVEC3, {0x20, 0x0}, NULL, NULL},
    {"uvec4", T_IDENTIFIER, T_IDENTIFIER, T_UVEC4, {0x20, 0x0}, NULL, NULL},
    {"default", 0, 0, T_DEFAULT, {0x20, 0x0}, NULL, NULL},
    {"flat", 0, 0, T_FLAT, {0x20, 0x0}, NULL, NULL},
    {"switch", 0, 0, T_SWITCH, {0x20, 0x0}, NULL, NULL},
    {"half", 0, 0, T_HALF, {0x20, 0x400}, NULL, NULL},
    {"hvec2", 0, 0, T_HVEC2, {0x20, 0x400}, NULL, NULL},
    {"hvec3", 0, 0, T_HVEC3, {0x20, 0x400}, NULL, NULL},
    {"hvec4", 0, 0, T_HVEC4, {0x20, 0x400}, NULL, NULL},
    {"iimage1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"iimage1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"image1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"uimage1D", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"uimage1DArray", T_IDENTIFIER, 0, 0, {0x20, 0x0}, NULL, NULL},
    {"iimage2DRect", T_IDENTIFIER, 0, 0, {0x200, 0x0}, NULL, NULL},
    {"image2DRect", T_IDENTIFIER, 0, 0, {0x200, 0x0}, NULL, NULL},
    {"uimage2DRect", T_IDENTIFIER, 0, 0, {0x200, 0x0}, NULL, NULL},
    {"iimageBuffer", T_IDENTIFIER, 0, T_IIMAGEBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"imageBuffer", T_IDENTIFIER, 0, T_IMAGEBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"isamplerBuffer", T_IDENTIFIER, 0, T_ISAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"samplerBuffer", T_IDENTIFIER, 0, T_SAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"uimageBuffer", T_IDENTIFIER, 0, T_UIMAGEBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"usamplerBuffer", T_IDENTIFIER, 0, T_USAMPLERBUFFER, {0x800000, 0x0}, NULL, NULL},
    {"iimageCubeArray", T_IDENTIFIER, 0, T_IIMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"imageCubeArray", T_IDENTIFIER, 0, T_IMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"isamplerCubeArray", T_IDENTIFIER, 0, T_ISAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"samplerCubeArray", T_IDENTIFIER, 0, T_SAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"samplerCubeArrayShadow",
     T_IDENTIFIER,
     0,
     T_SAMPLERCUBEARRAYSHADOW,
     {0x2000, 0x0},
     NULL,
     NULL},
    {"uimageCubeArray", T_IDENTIFIER, 0, T_UIMAGECUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"usamplerCubeArray", T_IDENTIFIER, 0, T_USAMPLERCUBEARRAY, {0x2000, 0x0}, NULL, NULL},
    {"image1DArrayShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_IDENTIFIER,
     {0x200, 0x0},
     NULL,
     _ReserveKeywordImageShadow},
    {"image1DShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_IDENTIFIER,
     {0x200, 0x0},
     NULL,
     _ReserveKeywordImageShadow},
    {"image2DArrayShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_IDENTIFIER,
     {0x200, 0x0},
     NULL,
     _ReserveKeywordImageShadow},
    {"image2DShadow",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_IDENTIFIER,
     {0x200, 0x0},
     NULL,
     _ReserveKeywordImageShadow},
    {"isampler1D", T_IDENTIFIER, 0, T_ISAMPLER1D, {0x800, 0x0}, NULL, NULL},
    {"isampler1DArray", T_IDENTIFIER, 0, T_ISAMPLER1DARRAY, {0x800, 0x0}, NULL, NULL},
    {"sampler1DArray", T_IDENTIFIER, 0, T_SAMPLER1DARRAY, {0x800, 0x0}, NULL, NULL},
    {"sampler1DArrayShadow", T_IDENTIFIER, 0, T_SAMPLER1DARRAYSHADOW, {0x800, 0x0}, NULL, NULL},
    {"usampler1D", T_IDENTIFIER, 0, T_USAMPLER1D, {0x800, 0x0}, NULL, NULL},
    {"usampler1DArray", T_IDENTIFIER, 0, T_USAMPLER1DARRAY, {0x800, 0x0}, NULL, NULL},
    {"isampler2DMSArray", T_IDENTIFIER, 0, T_ISAMPLER2DMSARRAY, {0x39df580, 0x0}, NULL, NULL},
    {"sampler2DMSArray", T_IDENTIFIER, 0, T_SAMPLER2DMSARRAY, {0x39df580, 0x0}, NULL, NULL},
    {"usampler2DMSArray", T_IDENTIFIER, 0, T_USAMPLER2DMSARRAY, {0x39df580, 0x0}, NULL, NULL},
    {"hmat2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2, {0x20, 0x400}, NULL, NULL},
    {"hmat2x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2, {0x20, 0x400}, NULL, NULL},
    {"hmat2x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2X3, {0x20, 0x400}, NULL, NULL},
    {"hmat2x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT2X4, {0x20, 0x400}, NULL, NULL},
    {"hmat3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3, {0x20, 0x400}, NULL, NULL},
    {"hmat3x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3X2, {0x20, 0x400}, NULL, NULL},
    {"hmat3x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3, {0x20, 0x400}, NULL, NULL},
    {"hmat3x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT3X4, {0x20, 0x400}, NULL, NULL},
    {"hmat4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4, {0x20, 0x400}, NULL, NULL},
    {"hmat4x2", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4X2, {0x20, 0x400}, NULL, NULL},
    {"hmat4x3", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4X3, {0x20, 0x400}, NULL, NULL},
    {"hmat4x4", T_IDENTIFIER, T_IDENTIFIER, T_HMAT4, {0x20, 0x400}, NULL, NULL},
    {"patch", T_IDENTIFIER, 0, T_PATCH, {0x1c000, 0x0}, NULL, NULL},
    {"precise", T_IDENTIFIER, T_IDENTIFIER, T_PRECISE, {0x8000, 0x0}, NULL, NULL},
    {"sample", T_IDENTIFIER, 0, T_SAMPLE, {0x19c000, 0x0}, NULL, NULL},
    {"sampler1D", 0, 0, T_SAMPLER1D, {0x800, 0x0}, NULL, NULL},
    {"sampler1DShadow", 0, 0, T_SAMPLER1DSHADOW, {0x800, 0x0}, NULL, NULL},
    {"sampler2DShadow", 0, 0, T_SAMPLER2DSHADOW, {0xa0, 0x0}, NULL, NULL},
    {"samplerExternalOES",
     T_IDENTIFIER,
     T_IDENTIFIER,
     T_SAMPLEREXTERNALOES,
     {0x40000010, 0x0},
     NULL,
     NULL},
    {"volatile", 0, 0, T_VOLATILE, {0x200, 0x0}, NULL, NULL},
};

// Insertion and lookup both reduce the hash with this constant, and it also sizes the bucket
// array, so all of them must change together. A hash of 1000, for example, lands in bucket 1000 %
// 211 = 156.
#define slmKEYWORD_BUCKETS 211

// One heap block per table row, owned by the bucket list it is linked into. It is released by
// _FreeBuckets when a build fails, or by slCleanupKeywords.
typedef struct slsKEYWORD_NODE {
    // Must stay the first member. _FindRow casts a list node pointer straight to slsKEYWORD_NODE,
    // and the cleanup code passes that same pointer to qxoOS_Free as the start of the allocated
    // block.
    slsLIST_NODE node;
    // A shallow copy: the text pointer still refers to the string literal in the static table, so
    // freeing the node must not free the text.
    slsKEYWORD row;
} slsKEYWORD_NODE;

// The static instances start zeroed, which means unbuilt, with bucket heads that are not yet valid
// empty lists. The heads may be walked only after _BuildHash has initialized them.
typedef struct slsKEYWORD_HASH {
    // Set to 1 only once all the rows are linked in, and back to 0 only once all the buckets are
    // empty. Lookups rely on it to decide whether a miss in the buckets can be believed.
    int built;
    // These are list heads, not entries. An empty bucket points to itself, so reaching the head
    // again is the end of a walk, and a null next pointer means the head was never initialized.
    slsLIST_NODE buckets[slmKEYWORD_BUCKETS];
} slsKEYWORD_HASH;

/* One hash table per language: a process compiles ESSL and desktop shaders
 * in any order, and each compile must see its own language's words. */
static slsKEYWORD_HASH _keywordHash[2];

// Hands out the static rows without touching the hash, so it works before any lookup and after
// cleanup. The returned array is borrowed and must not be freed. Because it has no terminating
// row, a caller that wants to walk it needs the count; a caller that only wants the pointer may
// pass NULL for it.
const slsKEYWORD *slGetKeywordTable(slvKEYWORD_TABLE table, uint32_t *count) {
    if (table == slvKEYWORDS_DESKTOP) {
        if (count)
            *count = (uint32_t)(sizeof slDesktopKeywords / sizeof slDesktopKeywords[0]);
        return slDesktopKeywords;
    }
    // Reached for any value other than slvKEYWORDS_DESKTOP, so ESSL acts as the default and the
    // function has no error result. The count is taken from the array itself and follows when rows
    // are added or removed.
    if (count)
        *count = (uint32_t)(sizeof slEsKeywords / sizeof slEsKeywords[0]);
    return slEsKeywords;
}

// Reports the state without triggering a build, so asking does not change the answer. It gives 0
// before the first lookup in that language, after a build that ran out of memory, and after a
// complete cleanup.
int slKeywordTableBuilt(slvKEYWORD_TABLE table) {
    // The comparison yields index 1 for ESSL and 0 for anything else. _FindRow indexes the same
    // array with the enum value itself, so the two agree only while slvKEYWORDS_DESKTOP is 0 and
    // slvKEYWORDS_ES is 1.
    return _keywordHash[table == slvKEYWORDS_ES].built;
}

// Undoes a partial build: it empties each bucket and leaves the heads as valid empty lists. Unlike
// slCleanupKeywords it ignores the result of qxoOS_Free and does not touch the built flag, which
// is still 0 when _BuildHash calls it.
static void _FreeBuckets(slsKEYWORD_HASH *hash) {
    for (uint32_t b = 0; b < slmKEYWORD_BUCKETS; b++) {
        slsLIST_NODE *head = &hash->buckets[b];
        // A zeroed head has no list behind it. Without this test the loop below would compare null
        // with the head, find them different, and dereference null.
        if (!head->next)
            continue;
        // Takes the first node each time instead of stepping along the list, so no next pointer is
        // read from a block that has just been freed.
        while (head->next != head) {
            slsLIST_NODE *n = head->next;
            // Detaching comes before freeing so that the list no longer refers to the block. It
            // also guarantees progress: the loop ends even if the free reports a failure.
            slsLIST_Detach(n);
            qxoOS_Free(NULL, n);
        }
    }
}

/* Builds the hash table of one language. A failed node allocation frees what
 * was inserted and leaves the table unbuilt (the caller then searches the
 * rows directly, and the next lookup tries again). */
static int _BuildHash(slsKEYWORD_HASH *hash, const slsKEYWORD *rows, uint32_t count) {
    // All heads are set up before the first allocation, so a failure at any row leaves
    // _FreeBuckets with proper lists to walk. This also drops whatever the heads pointed to, so
    // the function may run only on a table whose buckets hold no nodes; _FindRow ensures that by
    // checking the built flag first.
    for (uint32_t b = 0; b < slmKEYWORD_BUCKETS; b++)
        slsLIST_Initialize(&hash->buckets[b]);
    // Rows go in by table order, one allocation each, so the cost of the first lookup in a
    // language grows with the size of its table.
    for (uint32_t i = 0; i < count; i++) {
        void *p = NULL;
        // Both a negative status and a null pointer count as failure, so p is used only when the
        // call reported success and really delivered a block.
        if (qxoOS_Allocate(NULL, sizeof(slsKEYWORD_NODE), &p) < 0 || !p) {
            // A half-filled table would make real keywords look like identifiers, so the build is
            // all or nothing: if row 100 fails, the 100 nodes for rows 0 to 99 are released again.
            _FreeBuckets(hash);
            return 0;
        }
        slsKEYWORD_NODE *node = (slsKEYWORD_NODE *)p;
        // Copies the whole row, handler pointers included, so _SearchKeyword can treat a hash row
        // and a static row alike.
        node->row = rows[i];
        // Adding at the end keeps table order within a bucket. If a word were listed twice, the
        // hash walk would meet the earlier row first, the same one the direct scan in _FindRow
        // picks.
        slsLIST_InsertLast(&hash->buckets[slHashString(rows[i].text) % slmKEYWORD_BUCKETS],
                           &node->node);
    }
    // Comes last on purpose: setting it sooner would let a failed build pass for a complete one,
    // and later lookups would trust missing entries.
    hash->built = 1;
    return 1;
}

// Finds the row for an exact word, or returns NULL when the table does not list it. The result
// points either into a hash node or into the static table, depending on whether the build
// succeeded, so callers should use the row's contents and not compare its address. A pointer into
// a node is valid only until slCleanupKeywords runs.
static const slsKEYWORD *_FindRow(slvKEYWORD_TABLE table, const char *text) {
    // The enum value is used directly as the array index, so it has to be 0 or 1.
    slsKEYWORD_HASH *hash = &_keywordHash[table];
    uint32_t count = 0;
    const slsKEYWORD *rows = slGetKeywordTable(table, &count);
    // The short circuit means a built table goes straight to its bucket. An unbuilt one is filled
    // here, and the search goes on in the same call, so the first lookup already benefits from it.
    if (!hash->built && !_BuildHash(hash, rows, count)) {
        // Running out of memory costs speed, not correctness: the scan compares the word with each
        // static row and gives the same answer the hash would have given. As built is still 0,
        // every lookup tries the build again until one succeeds.
        for (uint32_t i = 0; i < count; i++)
            if (strcmp(rows[i].text, text) == 0)
                return &rows[i];
        return NULL;
    }
    // Must use the same hash function and bucket count as the insertion in _BuildHash, or a listed
    // word would be sought in the wrong bucket and taken for an identifier.
    slsLIST_NODE *head = &hash->buckets[slHashString(text) % slmKEYWORD_BUCKETS];
    // The list is circular, so the walk stops on returning to the head and not at null. For an
    // empty bucket the first node is the head itself and the body does not run.
    for (slsLIST_NODE *n = head->next; n != head; n = n->next) {
        slsKEYWORD_NODE *node = (slsKEYWORD_NODE *)n;
        // Different words can fall into one bucket, so the full text decides. The comparison is
        // case-sensitive: "vec2" matches its row, while "Vec2" does not.
        if (strcmp(node->row.text, text) == 0)
            return &node->row;
    }
    return NULL;
}

// Gives the token for one word: a keyword token, T_IDENTIFIER for a word open to the shader
// author, or 0 for a word that may be used as neither. The order of the tests matters, since the
// first one that applies settles the result. The text must be a null-terminated string, because it
// goes straight to the C string functions.
int32_t _SearchKeyword(sloCOMPILER *compiler, const char *text) {
    // Two adjacent underscores anywhere in the word reserve it, whatever the language or version,
    // so "my__var" returns 0 without a table search. Single underscores pass, which is why
    // "_tlm_asm" can still reach its row.
    if (strstr(text, "__"))
        return 0;
    // The language is asked of the compiler on each call, so consecutive compiles in different
    // languages do not affect each other's lookups.
    const slsKEYWORD *row =
        _FindRow(sloCOMPILER_IsOGLVersion(compiler) ? slvKEYWORDS_DESKTOP : slvKEYWORDS_ES, text);
    // An unlisted word is the normal case for variable and function names, not an error.
    if (!row)
        return T_IDENTIFIER;
    // The row's own condition has priority over the tests below, and no handler is consulted when
    // it holds. The token may also be 0: ESSL "attribute" gives 0 when its mask {0x20, 0x0} is
    // enabled and T_ATTRIBUTE otherwise. How several bits in one mask combine is up to
    // sloCOMPILER_ExtensionEnabled; the row only supplies both words.
    if (sloCOMPILER_ExtensionEnabled(compiler, row->masks))
        return row->tokenWithMasks;
    // Kept in the same two-word form as a row's masks so that it can go through the same test; the
    // bit sits in the first word and the second stays empty.
    static const uint32_t bit40[2] = {0x40u, 0u};
    // Reached only when the row's masks were not enabled. For desktop "mat2x2", whose masks are
    // this very pair, the test above has already answered and this branch cannot apply. A handler,
    // where present, replaces the stored token completely and its return value is passed on as it
    // is.
    if (sloCOMPILER_ExtensionEnabled(compiler, bit40))
        return row->handlerWithBit40 ? row->handlerWithBit40(compiler, row) : row->tokenWithBit40;
    // The fallback when neither condition holds. ESSL "volatile" ends with 0 here or in the branch
    // above, while "mat2x2" ends with T_IDENTIFIER, so an unavailable keyword can be either
    // forbidden or free, as its row says.
    return row->handlerOtherwise ? row->handlerOtherwise(compiler, row) : row->tokenOtherwise;
}

// Releases the nodes of both languages and returns the first failing status from qxoOS_Free, or
// slvSTATUS_OK. Calling it when nothing was built, or twice in a row, does no work. It must not
// run while a row obtained from the hash is still in use. The static rows are untouched, so
// lookups remain possible and rebuild the table they need.
qxeSTATUS slCleanupKeywords(void) {
    for (int t = 0; t < 2; t++) {
        slsKEYWORD_HASH *hash = &_keywordHash[t];
        // Besides saving work, this protects the loops below: the heads of a table that was never
        // built are still zero, and the inner loop would follow a null pointer.
        if (!hash->built)
            continue;
        for (uint32_t b = 0; b < slmKEYWORD_BUCKETS; b++) {
            slsLIST_NODE *head = &hash->buckets[b];
            // The loop removes from the front until the head points to itself. Buckets emptied by
            // an earlier call that stopped on a failure are passed over, so a repeated call
            // carries on where that one ended.
            while (head->next != head) {
                slsLIST_NODE *n = head->next;
                // Saved before detaching because the node's own links cannot be relied on
                // afterwards. As n is the first node, prev is the bucket head here.
                slsLIST_NODE *prev = n->prev;
                slsLIST_Detach(n);
                qxeSTATUS status = qxoOS_Free(NULL, n);
                // A failed free is taken to leave the block intact, since the recovery below
                // writes to the node and keeps it in the list for a later attempt.
                if (status < 0) {
                    /* The node stays in its bucket; the table stays built. */
                    n->next = prev->next;
                    n->prev = prev;
                    // Has to come before prev->next is overwritten. At this point prev->next is
                    // still the node that followed n, or the head if n was alone, and that
                    // neighbour must point back to n. With the two assignments swapped, n would be
                    // linked to itself.
                    prev->next->prev = n;
                    prev->next = n;
                    // Stops at once: the remaining buckets, and the second table when the first
                    // one failed, keep their nodes until the next call.
                    return status;
                }
            }
        }
        // Cleared only after the last bucket is empty. The next lookup then calls _BuildHash,
        // which resets the heads, and by now there are no nodes left that this could lose.
        hash->built = 0;
    }
    return slvSTATUS_OK;
}
