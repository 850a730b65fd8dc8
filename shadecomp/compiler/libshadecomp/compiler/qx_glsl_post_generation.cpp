/* Post-generation steps on the shader object. */
#include "qx_glsl_post_generation.h"

#include <string.h>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_subsystems.h"
#include "tsc_shader.h"
#include "tsc_types.h"

/* Name code of the built-in compute input whose type is fixed up. */
#define slmCOMPUTE_BUILTIN_UVEC4_CODE (-12)
/* Shader kinds of the back end's objects. */
#define slmOBJECT_VERTEX 1u
#define slmOBJECT_FRAGMENT 2u
#define slmOBJECT_COMPUTE 3u
/* Precision of the index fix-up instruction (highp). */
#define slmFRAGDATA_INDEX_PRECISION 4u

static void _MarkActive(qxUNIFORM *uniform) {
    uniform->flags =
        (uniform->flags & ~slmUNIFORM_FLAG_INACTIVE) | slmUNIFORM_FLAG_ACTIVE_BY_LAYOUT;
}

// Uniform and storage blocks share the record type qxUNIFORM_BLOCK, so a pair of getters is all
// that tells the shared loop which list to walk.
typedef tscSTATUS (*sltBLOCK_GETTER)(qxSHADER *object, uint32_t index, qxUNIFORM_BLOCK **out);
typedef tscSTATUS (*sltBLOCK_COUNT_GETTER)(qxSHADER *object, uint32_t *count);

/* The block of a signed 16-bit index when it names one whose layout byte
 * has any of layoutBits, else NULL. */
static qxUNIFORM_BLOCK *_LaidOutBlock(qxSHADER *object, sltBLOCK_GETTER getBlock, int32_t index,
                                      uint32_t layoutBits) {
    qxUNIFORM_BLOCK *block = NULL;
    if (index < 0 || getBlock(object, (uint32_t)index, &block) < 0 || block == NULL) {
        return NULL;
    }
    // One common bit is enough: with layoutBits 0xB a layout byte of 0x8 passes, while with 0x3
    // the same byte gives NULL.
    return (block->memoryLayout & layoutBits) ? block : NULL;
}

/* Marks the own uniform of every block (uniform or storage blocks, through
 * the given getters) whose layout byte has any of layoutBits. A failing
 * count getter marks nothing. */
static void _ActivateBlockUniforms(qxSHADER *object, sltBLOCK_COUNT_GETTER getCount,
                                   sltBLOCK_GETTER getBlock, uint32_t layoutBits) {
    uint32_t blockCount = 0;
    if (getCount(object, &blockCount) < 0) {
        return;
    }
    for (uint32_t i = 0; i < blockCount; i++) {
        // A block that cannot be fetched or has another layout comes back as NULL and is passed
        // over; the loop goes on with the next index.
        qxUNIFORM_BLOCK *block = _LaidOutBlock(object, getBlock, (int32_t)i, layoutBits);
        qxUNIFORM *own = NULL;
        if (block != NULL && block->uniformIndex >= 0 &&
            qxSHADER_GetUniform(object, (uint32_t)block->uniformIndex, &own) >= 0 && own != NULL) {
            _MarkActive(own);
        }
    }
}

qxeSTATUS sloCOMPILER_ActiveUniformsWithSharedOrStd140(sloCOMPILER *compiler) {
    qxSHADER *object = compiler != NULL ? compiler->binary : NULL;
    uint32_t blockCount = 0;
    // The count is read here only to see whether the getter works: on failure the member loop
    // below must not run either. The helper reads the count again for its own loop.
    if (object == NULL || qxSHADER_GetUniformBlockCount(object, &blockCount) < 0) {
        return slvSTATUS_OK;
    }
    _ActivateBlockUniforms(object, qxSHADER_GetUniformBlockCount, qxSHADER_GetUniformBlock,
                           slmBLOCK_LAYOUT_SHARED_OR_STD140);
    for (uint32_t i = 0; i < object->uniformCount; i++) {
        qxUNIFORM *uniform = NULL;
        if (qxSHADER_GetUniform(object, i, &uniform) < 0 || uniform == NULL ||
            uniform->category != slmUNIFORM_CATEGORY_BLOCK_MEMBER) {
            continue;
        }
        // blockIndex is looked up among the uniform blocks, and a negative one yields NULL, which
        // leaves the member's flags as they were.
        if (_LaidOutBlock(object, qxSHADER_GetUniformBlock, uniform->blockIndex,
                          slmBLOCK_LAYOUT_SHARED_OR_STD140) != NULL) {
            _MarkActive(uniform);
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler) {
    qxSHADER *object = compiler != NULL ? compiler->binary : NULL;
    // Packing comes before the marking, and the null test before both. A failing pack skips the
    // marking but still reports OK, so the caller's sequence goes on. Unlike the uniform-block
    // step, no member loop follows: only the blocks' own uniforms are marked here.
    if (object == NULL ||
        slPackSSBOWithSharedOrStd140OrStd430(compiler, compiler->globalSpace) < 0) {
        return slvSTATUS_OK;
    }
    _ActivateBlockUniforms(object, qxSHADER_GetStorageBlockCount, qxSHADER_GetStorageBlock,
                           slmBLOCK_LAYOUT_SHARED_STD140_OR_STD430);
    return slvSTATUS_OK;
}

/* The statically used fragment output gl_FragData of the built-in space,
 * or NULL. */
static slsNAME *_UsedFragData(sloCOMPILER *compiler) {
    slsNAME_SPACE *space = compiler->builtinSpace;
    if (space == NULL) {
        return NULL;
    }
    // The list is circular with space->names as its head, which is not a name itself, so reaching
    // the head again ends the walk. The cast below relies on the list node being the first field
    // of slsNAME.
    for (slsLIST_NODE *node = space->names.next; node != NULL && node != &space->names;
         node = node->next) {
        slsNAME *name = (slsNAME *)node;
        // The symbol is compared by text, and all conditions must hold on the same entry; an
        // unreferenced gl_FragData therefore gives NULL and the caller inserts nothing.
        if (name->type == slvNAME_VARIABLE && name->symbol != NULL &&
            strcmp(name->symbol, "gl_FragData") == 0 && name->dataType != NULL &&
            name->dataType->qualifier == slvSTORAGE_FRAGMENT_OUT &&
            name->u.variableInfo.isReferenced) {
            return name;
        }
    }
    return NULL;
}

/* Write enable of the single component an index component names:
 * x, y, z, and w for 4 and above. */
static uint32_t _IndexComponentEnable(uint32_t component) {
    // Components 1, 2, 3 and 4 give 0x1, 0x2, 0x4 and 0x8. Component 0 must not get here, as the
    // shift count would wrap around; the caller skips such instructions.
    return component >= 4 ? 0x8u : (1u << (component - 1));
}

/* Puts "mov index.c, 0" before the instruction at i (whose fields are
 * given) and leaves the object's current instruction one further on. */
static qxeSTATUS _ZeroIndexBefore(qxSHADER *object, uint32_t i, uint16_t indexRegister,
                                  uint32_t component, uint32_t srcLoc) {
    // The cursor is saved because it is moved to the new slot for the emission. Callers pass an i
    // no greater than the current instruction, so the insertion shifts that one up by exactly one:
    // with currentCode 10 and i 7 it ends at 11.
    const int32_t oldCode = object->currentCode;
    const uint32_t oldSource = object->currentSource;
    const uint32_t zero = 0;
    // The NOP takes slot i and the indexed write moves to i + 1. If this fails, the cursor has not
    // been touched yet, so returning at once is enough.
    qxeSTATUS status = qxSHADER_InsertNOP2BeforeCode(object, i, 1, 1, 1);
    if (status < 0) {
        return status;
    }
    object->currentCode = (int32_t)i;
    object->currentSource = 0;
    status = qxSHADER_AddOpcode(object, qxSL_MOV, indexRegister, _IndexComponentEnable(component),
                                qxSL_FLOAT, slmFRAGDATA_INDEX_PRECISION, srcLoc);
    // The constant is the source of the MOV just added, so it is attached only when that
    // succeeded. On an error the inserted slot stays in the code and the cursor is still restored.
    if (status >= 0) {
        status = qxSHADER_AddSourceConstantFormatted(object, &zero, qxSL_FLOAT);
    }
    /* One instruction more before the old current one, whatever happened. */
    object->currentCode = oldCode + 1;
    object->currentSource = oldSource;
    return status;
}

qxeSTATUS sloCOMPILER_CheckAssignmentForGLFragData(sloCOMPILER *compiler) {
    qxSHADER *object = compiler != NULL ? compiler->binary : NULL;
    // The top byte of langVersion is compared: 0x03000000 >> 24 is 3, so such a shader is left
    // alone, while 2 or less goes on.
    if (object == NULL || object->type != slmOBJECT_FRAGMENT || object->fragDataSwitch == 0 ||
        sloCOMPILER_IsOGLVersion(compiler) || (compiler->langVersion >> 24) > 2) {
        return slvSTATUS_OK;
    }
    slsNAME *fragData = _UsedFragData(compiler);
    // Register 0 of the array is read next, so an empty or missing register list has to end the
    // step here.
    if (fragData == NULL || fragData->logicalRegCount == 0 || fragData->logicalRegs == NULL) {
        return slvSTATUS_OK;
    }
    const uint32_t target = ((const slsLOGICAL_REG *)fragData->logicalRegs)[0].regIndex;
    // The index is signed and 64 bits wide so that it can fall to -1. With no code at all it
    // starts at -1 and the loop never runs; a cursor past the end is pulled back to the last
    // instruction.
    int64_t i = object->currentCode;
    if (i >= (int64_t)object->codeCount) {
        i = (int64_t)object->codeCount - 1;
    }
    // Walking down keeps the insertions from disturbing the scan: inserting at i shifts only i and
    // later, so the lower indices still name the same instructions. Walking up would meet the same
    // write again at i + 1 and insert without end.
    for (; i >= 0; i--) {
        // The pointer is fetched anew in each round and not used after the insertion, because slot
        // i then holds the inserted instruction.
        const qxSL_INSTRUCTION *code = &object->code[i];
        // Bits 4 to 6 of control name the index component, 0 meaning no index: control 0x21 gives
        // 2, which becomes write enable 0x2.
        const uint32_t component = (code->control >> 4) & 0x7u;
        // Jumps and calls are ruled out before targetRegister is compared, so an equal number in
        // one of them does not count as a write.
        if (code->opcode == qxSL_JMP || code->opcode == qxSL_CALL ||
            code->targetRegister != target || component == 0) {
            continue;
        }
        qxeSTATUS status =
            _ZeroIndexBefore(object, (uint32_t)i, code->indexRegister, component, code->srcLoc);
        // Moves inserted in earlier rounds are kept when a later one fails; nothing is rolled
        // back.
        if (status < 0) {
            return status;
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_UpdateBuiltinDataType(sloCOMPILER *compiler) {
    qxSHADER *object = compiler != NULL ? compiler->binary : NULL;
    // A missing object and a non-compute object both count as nothing to do, not as an error.
    if (object == NULL || object->type != slmOBJECT_COMPUTE) {
        return slvSTATUS_OK;
    }
    for (uint32_t i = 0; i < object->attributeCount; i++) {
        if (object->attributes[i].builtinNameCode == slmCOMPUTE_BUILTIN_UVEC4_CODE) {
            object->attributes[i].dataType = qxSHADER_UINT_X4;
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_BackPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (compiler == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    const uint32_t kind = compiler->shaderType;
    // The choice uses the compiler's shaderType and not the object's type, so this step works
    // without looking at compiler->binary.
    if (kind != slmOBJECT_FRAGMENT && kind != slmOBJECT_COMPUTE) {
        slAddUnusedOutputPatch(compiler, generator, compiler->globalSpace);
    }
    if (kind != slmOBJECT_VERTEX && kind != slmOBJECT_COMPUTE) {
        slAddUnusedInputPatch(compiler, generator, compiler->globalSpace);
    }
    return slvSTATUS_OK;
}
