/* Generate callbacks of the built-in functions: each lowers one call into
 * instructions through the code-generation services, with the contract of
 * sltBUILT_IN_GEN_CODE_FUNC_PTR (the call's arguments, one parameter record
 * each holding its value as r-operands, and the result i-operand, NULL for
 * a void call). Every callback returns 0 or the first failing status;
 * instructions already emitted stay. The generated rows bind them by
 * function name. */
#ifndef QX_GLSL_BUILTIN_GEN_H
#define QX_GLSL_BUILTIN_GEN_H

#include "qx_glsl_builtins.h"

#ifdef __cplusplus
extern "C" {
#endif

#define slmBUILTIN_GENERATOR(name)                                                                 \
    int32_t name(sloCOMPILER *compiler, sloCODE_GENERATOR *codeGenerator,                          \
                 sloIR_POLYNARY_EXPR *callExpr, uint32_t operandCount,                             \
                 slsGEN_CODE_PARAMETERS *operandsParameters, void *iOperand)

/* Exponential, logarithm, root and power. */
slmBUILTIN_GENERATOR(_GenExpCode);
slmBUILTIN_GENERATOR(_GenLogCode);
slmBUILTIN_GENERATOR(_GenExp2Code);
slmBUILTIN_GENERATOR(_GenLog2Code);
slmBUILTIN_GENERATOR(_GenSqrtCode);
slmBUILTIN_GENERATOR(_GenInverseSqrtCode);
slmBUILTIN_GENERATOR(_GenPowCode);

/* Angle, trigonometric and hyperbolic. */
slmBUILTIN_GENERATOR(_GenRadiansCode);
slmBUILTIN_GENERATOR(_GenDegreesCode);
slmBUILTIN_GENERATOR(_GenSinCode);
slmBUILTIN_GENERATOR(_GenCosCode);
slmBUILTIN_GENERATOR(_GenAsinCode);
slmBUILTIN_GENERATOR(_GenAcosCode);
slmBUILTIN_GENERATOR(_GenAtanCode); /* one argument, or atan(y, x) */
slmBUILTIN_GENERATOR(_GenSinhCode);
slmBUILTIN_GENERATOR(_GenCoshCode);
slmBUILTIN_GENERATOR(_GenTanhCode);
slmBUILTIN_GENERATOR(_GenAsinhCode);
slmBUILTIN_GENERATOR(_GenAcoshCode);
slmBUILTIN_GENERATOR(_GenAtanhCode);

/* Common. */
slmBUILTIN_GENERATOR(_GenAbsCode);
slmBUILTIN_GENERATOR(_GenSignCode);
slmBUILTIN_GENERATOR(_GenFloorCode);
slmBUILTIN_GENERATOR(_GenCeilCode);
slmBUILTIN_GENERATOR(_GenFractCode);
slmBUILTIN_GENERATOR(_GenTruncCode);
slmBUILTIN_GENERATOR(_GenModCode);
slmBUILTIN_GENERATOR(_GenMinCode);
slmBUILTIN_GENERATOR(_GenMaxCode);
slmBUILTIN_GENERATOR(_GenClampCode);
slmBUILTIN_GENERATOR(_GenMixCode);
slmBUILTIN_GENERATOR(_GenStepCode);
slmBUILTIN_GENERATOR(_GenSmoothStepCode);
slmBUILTIN_GENERATOR(_GenIsNanCode);
slmBUILTIN_GENERATOR(_GenIsInfCode);

/* Geometric. */
slmBUILTIN_GENERATOR(_GenLengthCode);
slmBUILTIN_GENERATOR(_GenDistanceCode);
slmBUILTIN_GENERATOR(_GenDotCode);
slmBUILTIN_GENERATOR(_GenCrossCode);
slmBUILTIN_GENERATOR(_GenNormalizeCode);
slmBUILTIN_GENERATOR(_GenFaceForwardCode);
slmBUILTIN_GENERATOR(_GenRefractCode);

/* Matrix. */
slmBUILTIN_GENERATOR(_GenMatrixCompMultCode);
slmBUILTIN_GENERATOR(_GenOuterProductCode);
slmBUILTIN_GENERATOR(_GenTransposeCode);
slmBUILTIN_GENERATOR(_GenDeterminantCode);
slmBUILTIN_GENERATOR(_GenInverseCode);

/* Relational, bit and barrier. */
slmBUILTIN_GENERATOR(_GenLessThanCode);
slmBUILTIN_GENERATOR(_GenLessThanEqualCode);
slmBUILTIN_GENERATOR(_GenGreaterThanCode);
slmBUILTIN_GENERATOR(_GenGreaterThanEqualCode);
slmBUILTIN_GENERATOR(_GenEqualCode);
slmBUILTIN_GENERATOR(_GenNotEqualCode);
slmBUILTIN_GENERATOR(_GenAnyCode);
slmBUILTIN_GENERATOR(_GenAllCode);
slmBUILTIN_GENERATOR(_GenNotCode);
slmBUILTIN_GENERATOR(_GenBitCountCode);
slmBUILTIN_GENERATOR(_GenFloatBitsToIntCode);
slmBUILTIN_GENERATOR(_GenFloatBitsToUintCode);
slmBUILTIN_GENERATOR(_GenIntBitsToFloatCode);
slmBUILTIN_GENERATOR(_GenUintBitsToFloatCode);
slmBUILTIN_GENERATOR(_GenBarrierOpCode);

/* Atomic counters and atomic memory functions. */
slmBUILTIN_GENERATOR(_GenAtomicCounterCode);
slmBUILTIN_GENERATOR(_GenAtomicOpCode);

/* The fixed-function transform and geometry streams. */
slmBUILTIN_GENERATOR(_GenFtransformCode);
slmBUILTIN_GENERATOR(_GenEmitVertexCode);
slmBUILTIN_GENERATOR(_GenEndPrimitiveCode);
slmBUILTIN_GENERATOR(_GenEmitStreamVertexCode);
slmBUILTIN_GENERATOR(_GenEndStreamPrimitiveCode);

/* Derivatives (fragment shaders). */
slmBUILTIN_GENERATOR(_GenDFdxCode);
slmBUILTIN_GENERATOR(_GenDFdyCode);
slmBUILTIN_GENERATOR(_GenFwidthCode);

/* Texture lookups (the legacy names share the dispatchers of their
 * families). */
slmBUILTIN_GENERATOR(_GenTextureCode);
slmBUILTIN_GENERATOR(_GenTextureLodCode);
slmBUILTIN_GENERATOR(_GenTextureProjCode);
slmBUILTIN_GENERATOR(_GenTextureProjLodCode);
slmBUILTIN_GENERATOR(_GenTextureGradCode);
slmBUILTIN_GENERATOR(_GenTextureProjGradCode);
slmBUILTIN_GENERATOR(_GenTextureOffsetCode);
slmBUILTIN_GENERATOR(_GenTextureProjOffsetCode);
slmBUILTIN_GENERATOR(_GenTextureLodOffsetCode);
slmBUILTIN_GENERATOR(_GenTextureProjLodOffsetCode);
slmBUILTIN_GENERATOR(_GenTextureGradOffsetCode);
slmBUILTIN_GENERATOR(_GenTextureProjGradOffsetCode);
slmBUILTIN_GENERATOR(_GenTexelFetchCode);
slmBUILTIN_GENERATOR(_GenTexelFetchOffsetCode);
slmBUILTIN_GENERATOR(_GenTlmTextureGatherCode);
/* length() of a run-time sized storage-block array. */
slmBUILTIN_GENERATOR(_GenTlmArrayLengthMethodCode);
/* Makes the companion uniforms of a uniform sampler (level range and base
 * size; the buffer form for texel buffers), each at most once. Called when
 * the program's uniforms are made, before any code: a uniform added while
 * an expression's operands are held would move the uniform records that
 * those operands point to. */
int32_t slPrepareSamplerCompanions(sloCOMPILER *compiler, slsNAME *name);
/* How many companion uniforms slPrepareSamplerCompanions makes for name
 * (0 for anything but a uniform sampler): the program's uniform records
 * are sized with them counted, so that none of them moves the records. */
uint32_t slSamplerCompanionCount(const slsNAME *name);
/* 1 when a function name begins with "texture" or "tlm_texture". */
int32_t slIsTextureLookupFunction(const char *name);

#ifdef __cplusplus
}
#endif

#endif
