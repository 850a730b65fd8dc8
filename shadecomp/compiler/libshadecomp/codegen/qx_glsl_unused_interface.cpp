/* Interface symbols the program's code never names: varyings and
 * input/output blocks still get their registers (so the object lists every
 * declared output and input for linking), and storage blocks with an
 * explicit memory layout are laid out (so the program interface lists them
 * with their members' offsets). Both run after the code of main is made. */
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_static_use.h"
#include "qx_glsl_subsystems.h"

namespace {

/* The block type of a variable that is a block instance or a member of an
 * unnamed block; NULL for any other name. */
const slsDATA_TYPE *interfaceBlockType(const slsNAME *name) {
    if (name->type != slvNAME_VARIABLE || !name->u.variableInfo.interfaceBlock)
        return nullptr;
    return name->u.variableInfo.interfaceBlock->dataType;
}

/* Gives registers to every variable of space with the varying storage
 * qualifier, and to every variable of an input/output block; names that
 * have registers keep them. The ones the code names are marked used. */
qxeSTATUS addUnusedVaryings(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                            slsNAME_SPACE *space, uint32_t varying) {
    if (!compiler || !space)
        return slvSTATUS_INVALID_ARGUMENT;
    qxeSTATUS status = slvSTATUS_OK;
    for (slsLIST_NODE *node = space->names.next; node && node != &space->names; node = node->next) {
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        if (name->type != slvNAME_VARIABLE || !name->dataType)
            continue;
        const slsDATA_TYPE *block = interfaceBlockType(name);
        const bool ioBlock = block && block->elementType == slvTYPE_IO_BLOCK;
        if (!ioBlock && name->dataType->qualifier != varying)
            continue;
        if ((status = slsNAME_AllocLogicalRegs(compiler, generator, name)) < 0)
            return status;
        if (name->u.variableInfo.isReferenced)
            slsNAME_SetStaticallyUsed(compiler, name,
                                      static_cast<const slsLOGICAL_REG *>(name->logicalRegs),
                                      name->logicalRegCount);
    }
    return status;
}

} // namespace

extern "C" qxeSTATUS slAddUnusedOutputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                            slsNAME_SPACE *space) {
    return addUnusedVaryings(compiler, generator, space, slvSTORAGE_VARYING_OUT);
}

extern "C" qxeSTATUS slAddUnusedInputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                           slsNAME_SPACE *space) {
    return addUnusedVaryings(compiler, generator, space, slvSTORAGE_VARYING_IN);
}

extern "C" qxeSTATUS slPackSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler,
                                                          slsNAME_SPACE *space) {
    if (!compiler || !space)
        return slvSTATUS_INVALID_ARGUMENT;
    constexpr uint32_t kExplicitLayout = slmLAYOUT_SHARED | slmLAYOUT_STD140 | slmLAYOUT_STD430;
    for (slsLIST_NODE *node = space->names.next; node && node != &space->names; node = node->next) {
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        const slsDATA_TYPE *block = interfaceBlockType(name);
        if (!block || block->elementType != slvTYPE_STORAGE_BLOCK ||
            !(block->layout.ids & kExplicitLayout) ||
            name->u.variableInfo.interfaceBlock->u.blockInfo.blockRef)
            continue;
        const qxeSTATUS status = slsNAME_AllocLogicalRegs(compiler, compiler->codeGenerator, name);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}
