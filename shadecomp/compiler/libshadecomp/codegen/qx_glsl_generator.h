/* The code generator and the object counter: two visitors over the IR.
 * The counter counts the attributes, uniforms, variables, outputs and
 * functions that code will create, so the shader object is sized once; the
 * generator then lowers each IR node through the emitter.
 *
 * Lifecycle: both are allocated from the compiler's pool by their
 * Construct and returned by Destroy (create/destroy); they live for one
 * sloCOMPILER_GenCode call. */
#ifndef QX_GLSL_GENERATOR_H
#define QX_GLSL_GENERATOR_H

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sloCODE_GENERATOR {
    slsCODE_GENERATOR_HEAD head; /* tag "CGEN", callbacks, counts */
    uint32_t inMainFunction;
    uint32_t mainReturnLabel; /* where main's returns meet */
    uint32_t mainGenerated;   /* main's body was generated */
    int32_t nextOutputLocation;
    /* Non-sampler uniforms live in uniform blocks: the emitter moves each
     * uniform it reads into a fresh temporary first. */
    uint32_t useUniformBlockSource;
    /* The function whose body is being generated (NULL in main): its
     * registers receive returned values. */
    slsNAME *currentFunction;
    /* Loops and switches being generated (or, while counting, the for
     * loops whose index the body must not write), innermost first. */
    struct slsITERATION_CONTEXT *iterationContext;
};

struct sloOBJECT_COUNTER {
    slsOBJECT_COUNTER_HEAD head; /* tag "OBJC", callbacks, generator, counts */
    uint32_t atomicCallCount;
};

qxeSTATUS sloCODE_GENERATOR_Construct(sloCOMPILER *compiler, sloCODE_GENERATOR **out);
qxeSTATUS sloCODE_GENERATOR_Destroy(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
qxeSTATUS sloOBJECT_COUNTER_Construct(sloCOMPILER *compiler, sloOBJECT_COUNTER **out);
qxeSTATUS sloOBJECT_COUNTER_Destroy(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter);
/* Counts one name by the counting rules (without the loop-index rule). */
qxeSTATUS slsNAME_Count(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter, slsNAME *name);
/* Sizes the shader object's tables from the generator's counts. */
qxeSTATUS sloIR_AllocObjectPointerArrays(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);

#ifdef __cplusplus
}
#endif

#endif
