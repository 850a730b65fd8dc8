/* Register blocks of names. */
#include "qx_glsl_name_regs.h"

#include <cstring>

#include "qx_glsl_block_members.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_emitter.h"
#include "qx_glsl_gen_code.h"

// Gives target its own bytewise copy of source's register array, so the two names never share one
// block. Target's old pointer is overwritten, so target must not hold a block yet.
extern "C" int32_t slsNAME_CloneContext(sloCOMPILER *compiler, slsNAME *target, slsNAME *source) {
    if (!target || !source)
        return -1;
    const uint32_t count = source->logicalRegCount;
    void *block = nullptr;
    if (count) {
        const int32_t status =
            sloCOMPILER_Allocate(compiler, count * sizeof(slsLOGICAL_REG), &block);
        // Target is still untouched here, so a failed allocation leaves it as it was.
        if (status < 0)
            return status;
        std::memcpy(block, source->logicalRegs, count * sizeof(slsLOGICAL_REG));
    }
    target->logicalRegCount = count;
    target->logicalRegs = block;
    target->regData[0] = source->regData[0];
    target->regData[1] = source->regData[1];
    return slvSTATUS_OK;
}

extern "C" int32_t slsNAME_FreeLogicalRegs(sloCOMPILER *compiler, slsNAME *name) {
    if (!name)
        return -1;
    if (name->logicalRegs)
        sloCOMPILER_Free(compiler, name->logicalRegs);
    return slvSTATUS_OK;
}

extern "C" int32_t slsNAME_AllocLogicalRegs(sloCOMPILER *compiler, sloCODE_GENERATOR *,
                                            slsNAME *name) {
    if (!name)
        return -1;
    // A nonzero count marks a name that already has registers, which makes repeated calls
    // harmless.
    if (name->logicalRegCount)
        return slvSTATUS_OK;
    // The alias needs its registers first: cloning one with a count of 0 succeeds but leaves this
    // parameter without any.
    if (name->type == slvNAME_PARAMETER && name->u.parameterInfo.aliasName)
        return slsNAME_CloneContext(compiler, name, name->u.parameterInfo.aliasName);
    const slsDATA_TYPE *type = name->dataType;
    const bool blockInstance = type && (type->elementType == slvTYPE_UNIFORM_BLOCK ||
                                        type->elementType == slvTYPE_STORAGE_BLOCK ||
                                        type->elementType == slvTYPE_IO_BLOCK);
    if (name->type == slvNAME_VARIABLE && (blockInstance || name->u.variableInfo.interfaceBlock))
        return _AllocLogicalRegForInterfaceBlock(compiler, name);
    return _AllocLogicalRegOrArray(compiler, name->lineNo, name->stringNo, name);
}

// Length of the root identifier in a member path: "s[1].a" with length 6 stops at the bracket and
// gives 1, while "color" with length 5 gives 5. Only length characters are read, so text needs no
// terminator.
extern "C" int32_t _getTheRootIdIndex(const char *text, int32_t length) {
    if (length < 1)
        return 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '.' || text[i] == '[')
            return i;
    }
    return length;
}
