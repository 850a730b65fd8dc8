/* Statically-used marks of uniforms, inputs, outputs and block members. */
#include "qx_glsl_static_use.h"

#include "qx_glsl_block_members.h"

namespace {

// Sets the used flags on the uniforms, attributes, outputs, variables and blocks of the shader
// binary that stand behind registers. The two functions that take a range of registers both end in
// slMarkRegisterUsed, which finds the object through the register's qualifier and ORs in its flag,
// so marking an object twice changes nothing. A run-time subscript of a block array needs
// slMarkBlockArrayMember, since slsNAME_SetStaticallyUsed passes over names of a block type.
constexpr uint32_t kUniformUsed = 0x4000000, kInputUsed = 0x20000, kOutputUsed = 0x10000,
                   kVariableUsed = 0x400, kBlockUsed = 8;

/* The storage block whose address uniform is index. */
qxUNIFORM_BLOCK *storageBlockOf(qxSHADER *shader, uint32_t addressUniform) {
    // Starts at 0 so that the loop does not run if the query fails without writing a count.
    uint32_t count = 0;
    qxSHADER_GetStorageBlockCount(shader, &count);
    for (uint32_t i = 0; i < count; ++i) {
        qxUNIFORM_BLOCK *b = nullptr;
        // The wanted index is narrowed to signed 16 bits before the comparison, and the first
        // matching block wins.
        if (qxSHADER_GetStorageBlock(shader, i, &b) >= 0 && b &&
            b->uniformIndex == (int16_t)addressUniform)
            return b;
    }
    return nullptr;
}

} // namespace

extern "C" void slMarkRegisterUsed(sloCOMPILER *compiler, uint8_t qualifier, uint32_t ownerRef,
                                   const void *memberInfo) {
    qxSHADER *shader = compiler->binary;
    if (!shader)
        return;
    switch (qualifier) {
    case slvSTORAGE_UNIFORM:
        if (qxUNIFORM *uniform = slUniformOfRef(compiler, ownerRef))
            uniform->flags |= kUniformUsed;
        break;
    case slvSTORAGE_ATTRIBUTE:
    case slvSTORAGE_VARYING_IN:
    case slvSTORAGE_INSTANCE_ID:
    case slvSTORAGE_VERTEX_ID:
    case slvSTORAGE_IN_IO_BLOCK_MEMBER:
        if (qxATTRIBUTE *attribute = slAttributeOfRef(compiler, ownerRef))
            attribute->flags |= kInputUsed;
        break;
    case slvSTORAGE_VARYING_OUT:
    case slvSTORAGE_FRAGMENT_OUT:
    case slvSTORAGE_OUT_IO_BLOCK_MEMBER:
        if (qxOUTPUT *output = slOutputOfRef(compiler, ownerRef))
            output->flags |= kOutputUsed;
        break;
    case slvSTORAGE_UNIFORM_BLOCK_MEMBER: {
        const slsBLOCK_MEMBER_INFO *info = static_cast<const slsBLOCK_MEMBER_INFO *>(memberInfo);
        if (!info)
            return;
        qxUNIFORM *uniform = nullptr;
        qxUNIFORM_BLOCK *block = nullptr;
        // A uniform that cannot be resolved ends the marking here, because the block is reached
        // only through the uniform's blockIndex.
        if (qxSHADER_GetUniform(shader, (uint32_t)info->symbolIndex, &uniform) < 0 || !uniform)
            return;
        uniform->flags |= kUniformUsed;
        // A negative blockIndex means there is no block to look up, so just the uniform's own flag
        // is set.
        if (uniform->blockIndex >= 0 &&
            qxSHADER_GetUniformBlock(shader, (uint32_t)uniform->blockIndex, &block) >= 0 && block)
            block->flags |= kBlockUsed;
        break;
    }
    case slvSTORAGE_STORAGE_BLOCK_MEMBER: {
        const slsBLOCK_MEMBER_INFO *info = static_cast<const slsBLOCK_MEMBER_INFO *>(memberInfo);
        if (!info)
            return;
        // The variable and its block are marked independently: an out-of-range symbolIndex skips
        // the variable, yet the block is still looked up through its address uniform.
        if (info->symbolIndex >= 0 && (uint32_t)info->symbolIndex < shader->variableCount)
            shader->variables[info->symbolIndex].flags |= kVariableUsed;
        if (qxUNIFORM_BLOCK *block = storageBlockOf(shader, info->addressUniform))
            block->flags |= kBlockUsed;
        break;
    }
    default:
        break;
    }
}

extern "C" int32_t slsNAME_SetStaticallyUsed(sloCOMPILER *compiler, const slsNAME *name,
                                             const slsLOGICAL_REG *first, uint32_t count) {
    if (!name || !first || count == 0 ||
        (name->dataType && name->dataType->elementType == slvTYPE_IO_BLOCK))
        return slvSTATUS_OK;
    for (uint32_t i = 0; i < count; ++i)
        slMarkRegisterUsed(compiler, (uint8_t)first[i].qualifier, first[i].ownerRef,
                           first[i].memberInfo);
    return slvSTATUS_OK;
}

extern "C" int32_t slMarkBlockArrayMember(sloCOMPILER *compiler, sloIR_BASE *operand,
                                          uint32_t first, uint32_t count) {
    if (!operand || sloIR_OBJECT_GetType(operand) != slvIR_BINARY_EXPR)
        return 0;
    const sloIR_BINARY_EXPR *e = reinterpret_cast<const sloIR_BINARY_EXPR *>(operand);
    // Only a variable subscripted directly qualifies. A constant index is turned away because it
    // names one known element, and marking all of them would overstate what the shader uses.
    if (e->type != slvBINARY_SUBSCRIPT || !e->leftOperand || !e->rightOperand ||
        sloIR_OBJECT_GetType(e->leftOperand) != slvIR_VARIABLE ||
        sloIR_OBJECT_GetType(e->rightOperand) == slvIR_CONSTANT)
        return 0;
    const slsNAME *name = reinterpret_cast<const sloIR_VARIABLE *>(e->leftOperand)->name;
    const slsDATA_TYPE *type = name ? name->dataType : nullptr;
    // The length must be positive because it is the divisor below. Per-vertex arrays are refused
    // since their registers describe a single vertex, which leaves no further elements to step
    // through.
    if (!type || type->elementType != slvTYPE_IO_BLOCK || type->arrayLength <= 0 ||
        name->isPerVertexArray || type->isPerVertexArray || !name->logicalRegs)
        return 0;
    /* the name's registers are the members of element 0, then of element 1, ... */
    const uint32_t per = name->logicalRegCount / (uint32_t)type->arrayLength;
    // The requested members must lie within one element, or the walk below would run on into the
    // registers of the next.
    if (per == 0 || first + count > per)
        return 0;
    const slsLOGICAL_REG *regs = static_cast<const slsLOGICAL_REG *>(name->logicalRegs);
    // With 6 registers and an arrayLength of 3, per is 2; first 1 and count 1 then mark registers
    // 1, 3 and 5, the same member in each element.
    for (uint32_t element = 0; element < (uint32_t)type->arrayLength; ++element)
        for (uint32_t i = first; i < first + count; ++i)
            slMarkRegisterUsed(compiler, (uint8_t)regs[element * per + i].qualifier,
                               regs[element * per + i].ownerRef,
                               regs[element * per + i].memberInfo);
    return 1;
}
