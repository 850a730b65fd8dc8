/* Post-generation steps on the shader object. */
#include "qx_glsl_post_generation.h"

#include "qx_glsl_subsystems.h"
#include "tsc_shader.h"
#include "tsc_types.h"

/* Name code of the built-in compute input whose type is fixed up. */
#define slmCOMPUTE_BUILTIN_UVEC4_CODE (-12)
/* Shader kinds of the back end's objects. */
#define slmOBJECT_VERTEX 1u
#define slmOBJECT_FRAGMENT 2u
#define slmOBJECT_COMPUTE 3u

static void _MarkActive(qxUNIFORM* uniform)
{
    /* Both bits change together and the rest stay: flags 0x201 become 0x4001. Marking a uniform
       twice gives the same result. */
    uniform->flags = (uniform->flags & ~slmUNIFORM_FLAG_INACTIVE) | slmUNIFORM_FLAG_ACTIVE_BY_LAYOUT;
}

/* The block of a signed 16-bit index when it names one with an explicit
 * shared or std140 layout, else NULL. */
static qxUNIFORM_BLOCK* _LaidOutBlock(qxSHADER* object, int32_t index)
{
    qxUNIFORM_BLOCK* block = NULL;
    /* The sign test has to come before the cast, since a negative index would turn into a huge
       unsigned one. */
    if (index < 0 || qxSHADER_GetUniformBlock(object, (uint32_t)index, &block) < 0 || block == NULL) {
        return NULL;
    }
    return (block->memoryLayout & slmBLOCK_LAYOUT_SHARED_OR_STD140) ? block : NULL;
}

qxeSTATUS sloCOMPILER_ActiveUniformsWithSharedOrStd140(sloCOMPILER* compiler)
{
    qxSHADER* object = compiler != NULL ? compiler->binary : NULL;
    uint32_t blockCount = 0;
    /* A failing count getter ends the whole step, so members are not marked either, and the status
       is still OK. */
    if (object == NULL || qxSHADER_GetUniformBlockCount(object, &blockCount) < 0) {
        return slvSTATUS_OK;
    }
    for (uint32_t i = 0; i < blockCount; i++) {
        qxUNIFORM_BLOCK* block = _LaidOutBlock(object, (int32_t)i);
        qxUNIFORM* own = NULL;
        /* A negative uniformIndex means there is no own uniform to mark; the block's members are
           still reached by the second loop. */
        if (block != NULL && block->uniformIndex >= 0 &&
            qxSHADER_GetUniform(object, (uint32_t)block->uniformIndex, &own) >= 0 && own != NULL) {
            _MarkActive(own);
        }
    }
    /* Members are found from their own side: each uniform carries the index of its block, so one
       pass over all uniforms covers every block. */
    for (uint32_t i = 0; i < object->uniformCount; i++) {
        qxUNIFORM* uniform = NULL;
        if (qxSHADER_GetUniform(object, i, &uniform) < 0 || uniform == NULL ||
            uniform->category != slmUNIFORM_CATEGORY_BLOCK_MEMBER) {
            continue;
        }
        if (_LaidOutBlock(object, uniform->blockIndex) != NULL) {
            _MarkActive(uniform);
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_UpdateBuiltinDataType(sloCOMPILER* compiler)
{
    qxSHADER* object = compiler != NULL ? compiler->binary : NULL;
    if (object == NULL || object->type != slmOBJECT_COMPUTE) {
        return slvSTATUS_OK;
    }
    /* The loop does not stop at the first match, so every attribute with this name code is
       retyped. */
    for (uint32_t i = 0; i < object->attributeCount; i++) {
        if (object->attributes[i].builtinNameCode == slmCOMPUTE_BUILTIN_UVEC4_CODE) {
            object->attributes[i].dataType = qxSHADER_UINT_X4;
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_BackPatch(sloCOMPILER* compiler, sloCODE_GENERATOR* generator)
{
    if (compiler == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    const uint32_t kind = compiler->shaderType;
    /* The two tests overlap: kind 1 gets only the output patch, kind 2 only the input patch, kind
       3 neither, and any other kind both. */
    if (kind != slmOBJECT_FRAGMENT && kind != slmOBJECT_COMPUTE) {
        slAddUnusedOutputPatch(compiler, generator, compiler->globalSpace);
    }
    if (kind != slmOBJECT_VERTEX && kind != slmOBJECT_COMPUTE) {
        slAddUnusedInputPatch(compiler, generator, compiler->globalSpace);
    }
    return slvSTATUS_OK;
}
