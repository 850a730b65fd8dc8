/* Side uniforms of samplers and images. The three sampler uniforms are the
 * last children of the sampler's back-end uniform; the image-size uniform
 * has no parent and links to the image's uniform. */
#include "qx_glsl_side_uniforms.h"

#include <cstdio>
#include <cstring>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_gen_types.h"
#include "qx_glsl_operand.h"
#include "tsc.h"

namespace {

/* Kinds (categories) of the side uniforms. */
constexpr uint32_t kLevelBaseSizeKind = 6, kHWLevelBaseSizeKind = 7, kLodMinMaxKind = 5,
                   kImageSizeKind = 0;

/* The back-end uniform owning the name's first logical register. */
qxUNIFORM *ownerOf(sloCOMPILER *compiler, const slsNAME *name) {
    // A name whose registers have not been allocated yet has no owner, so null comes back and
    // callers must test it. Only the first register is consulted.
    if (!name->logicalRegs || name->logicalRegCount == 0)
        return nullptr;
    return slUniformOfRef(compiler,
                          static_cast<const slsLOGICAL_REG *>(name->logicalRegs)->ownerRef);
}

/* Index of the last child uniform of parent, -1 when it has none. */
int16_t lastChildOf(qxSHADER *shader, uint32_t parent) {
    // The highest matching index wins because the table is scanned upwards: children at 7 and 9
    // give 9. The new uniform is then chained after that one.
    int16_t last = -1;
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
        if (shader->uniforms[i].parent == (int16_t)parent)
            last = (int16_t)i;
    }
    return last;
}

/* Adding a uniform may move the shader's uniform table: the slot keeps
 * the new uniform's reference (slSymbolRef), never its address. */
int32_t sideUniform(sloCOMPILER *compiler, slsNAME *name, const char *format, size_t extra,
                    uint32_t kind, uint32_t dataType, bool child, uint32_t *slot,
                    uint32_t *madeIndex) {
    if (!name)
        return -1;
    // The value -1 stands for no parent and no previous sibling, which is what the image-size
    // uniform passes on.
    int16_t parent = -1, previous = -1;
    if (child) {
        // A child needs its sampler's back-end uniform, so a sampler without one is refused here,
        // before anything is allocated or added.
        const qxUNIFORM *sampler = ownerOf(compiler, name);
        if (!sampler)
            return -1;
        parent = (int16_t)sampler->index;
        previous = lastChildOf(compiler->binary, sampler->index);
    }
    // The extra count must cover the fixed characters of the format and the terminator. For
    // "#%s$LevelBaseSize" that is 1 + 14 + 1 = 16, so a sampler "tex" needs 3 + 16 = 19 bytes. A
    // longer format with an unchanged count would be cut short by snprintf.
    const size_t bytes = std::strlen(name->symbol) + extra;
    void *buffer = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, bytes, &buffer);
    if (status < 0)
        return status;
    char *symbol = static_cast<char *>(buffer);
    std::snprintf(symbol, bytes, format, name->symbol);
    int16_t index = 0;
    qxUNIFORM *uniform = nullptr;
    status = qxSHADER_AddUniformEx1(compiler->binary, symbol, dataType, slvPRECISION_MEDIUM, -1, -1,
                                    -1, 0, nullptr, kind, 0, parent, previous, 0, &index, &uniform);
    if (status >= 0)
        status = qxUNIFORM_SetFormat(uniform, slConvDataTypeToFormat(compiler, dataType), 0);
    // The scratch name is released before the status is tested, so a failed add or format call
    // does not leak it. The slot is written only after both calls succeeded.
    sloCOMPILER_Free(compiler, buffer);
    if (status < 0)
        return status;
    *slot = slSymbolRef((uint32_t)index);
    // Only the image-size caller asks for the index; the sampler callers pass null.
    if (madeIndex)
        *madeIndex = (uint32_t)index;
    return slvSTATUS_OK;
}

bool isArraySampler(uint32_t dataType) {
    switch (dataType) {
    case qxSHADER_SAMPLER_1D_ARRAY:
    case qxSHADER_SAMPLER_2D_ARRAY:
    case qxSHADER_SAMPLER_1D_ARRAY_SHADOW:
    case qxSHADER_SAMPLER_2D_ARRAY_SHADOW:
    case qxSHADER_ISAMPLER_2D_ARRAY:
    case qxSHADER_USAMPLER_2D_ARRAY:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int32_t slAllocSamplerLevelBaseSize(sloCOMPILER *compiler, slsNAME *sampler) {
    if (!sampler)
        return -1;
    // A missing owner merely selects the int3 type here; sideUniform then looks the owner up again
    // and returns -1.
    const qxUNIFORM *owner = ownerOf(compiler, sampler);
    const uint32_t type =
        owner && isArraySampler(owner->dataType) ? qxSHADER_INTEGER_X4 : qxSHADER_INTEGER_X3;
    return sideUniform(compiler, sampler, "#%s$LevelBaseSize", 16, kLevelBaseSizeKind, type, true,
                       &sampler->u.variableInfo.levelBaseSize, nullptr);
}

extern "C" int32_t slAllocSamplerHWLevelBaseSize(sloCOMPILER *compiler, slsNAME *sampler) {
    if (!sampler)
        return -1;
    // This shares its slot with slAllocSamplerLevelBaseSize, so whichever of the two runs last
    // determines what the slot refers to.
    return sideUniform(compiler, sampler, "#%s$HWLevelBaseSize", 18, kHWLevelBaseSizeKind,
                       qxSHADER_INTEGER_X4, true, &sampler->u.variableInfo.levelBaseSize, nullptr);
}

extern "C" int32_t slAllocSamplerLodMinMax(sloCOMPILER *compiler, slsNAME *sampler) {
    if (!sampler)
        return -1;
    return sideUniform(compiler, sampler, "#%s$LodMinMax", 12, kLodMinMaxKind, qxSHADER_FLOAT_X3,
                       true, &sampler->u.variableInfo.lodMinMax, nullptr);
}

extern "C" int32_t slAllocImageSizeUniform(sloCOMPILER *compiler, slsNAME *image,
                                           uint32_t dataType) {
    if (!image)
        return -1;
    const qxUNIFORM *owner = ownerOf(compiler, image);
    // The index is taken as a number before the new uniform is added, because the add may move the
    // table and leave owner dangling. An image without an owner gets the link -1 rather than an
    // error.
    const int16_t imageIndex = owner ? (int16_t)owner->index : -1;
    uint32_t made = 0;
    int32_t status = sideUniform(compiler, image, "#sh_imageSize$%s", 16, kImageSizeKind, dataType,
                                 false, &image->u.variableInfo.levelBaseSize, &made);
    if (status < 0)
        return status;
    // The uniform is looked up again through its index, since sideUniform hands back no pointer.
    qxUNIFORM *uniform = slUniformOfRef(compiler, slSymbolRef(made));
    if (!uniform)
        return slvSTATUS_COMPILE_ERROR;
    uniform->flags |= qxUNIFORM_FLAG_IMAGE_SIZE;
    uniform->extraIndex = imageIndex;
    return slvSTATUS_OK;
}

extern "C" int32_t slGenAssignSamplerCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                          const slsLOPERAND *target, const slsROPERAND *source) {
    if (!target || !source)
        return -1;
    // The handle is written as a single int whatever sampler type the target was declared with;
    // only the register and its precision come from the target.
    slsIOPERAND result;
    result.dataType = qxSHADER_INTEGER_X1;
    result.precision = target->reg.precision;
    result.tempRegIndex = target->reg.regIndex;
    if (source->isReg && source->u.reg.qualifier == slvSTORAGE_UNIFORM)
        return slGenGenericCode1(compiler, lineNo, stringNo, slvOPCODE_GET_SAMPLER_IDX, &result,
                                 source);
    // The source is const, so a copy is retyped. Both the operand and its register must say int,
    // to agree with the result.
    slsROPERAND copy = *source;
    copy.dataType = qxSHADER_INTEGER_X1;
    copy.u.reg.dataType = qxSHADER_INTEGER_X1;
    return slGenGenericCode1(compiler, lineNo, stringNo, slvOPCODE_SAMPLER_ASSIGN, &result, &copy);
}
