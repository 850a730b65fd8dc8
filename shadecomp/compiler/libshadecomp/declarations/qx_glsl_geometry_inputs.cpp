/* Sizes of geometry shader input arrays. */
#include "qx_glsl_geometry_inputs.h"

#include "qx_glsl_data_type.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parse_report.h"
#include "qx_glsl_scope.h"

namespace {

/* A per-vertex global input of a geometry shader with a size of its own:
 * an input variable or an input block instance, not per patch. */
bool sizedGeometryInput(const slsNAME *name) {
    const slsDATA_TYPE *t = name->dataType;
    // The type is tested for NULL before its flags are read. Patch inputs do not exist per vertex,
    // so the vertex count says nothing about them.
    if (name->type != slvNAME_VARIABLE || !t || (t->qualifierFlags & slmQUALIFIER_FLAG_PATCH))
        return false;
    const bool input = t->qualifier == slvSTORAGE_IN || t->qualifier == slvSTORAGE_VARYING_IN ||
                       t->qualifier == slvSTORAGE_IN_IO_BLOCK;
    // A length of 0 is no array and a negative one an array without a size, so only positive
    // lengths can be compared.
    return input && t->arrayLength > 0;
}

int32_t primitiveSize(int32_t primitive) {
    return (int32_t)_GetInputArraySizeByPrimitiveType((uint32_t)primitive);
}

} // namespace

extern "C" int32_t slCheckGeometryInputArraySize(sloCOMPILER *compiler, const slsNAME *name) {
    if (compiler->shaderType != slmSHADER_GEOMETRY || !name || !sizedGeometryInput(name))
        return slvSTATUS_OK;
    const int32_t size = name->dataType->arrayLength;
    const int32_t primitive = compiler->defaultInLayout.layout.geometryPrimitive;
    // A negative primitive means that none has been declared; only then do the earlier inputs
    // serve as the reference.
    if (primitive >= 0) {
        if (size == primitiveSize(primitive))
            return slvSTATUS_OK;
        _ERR(compiler, name->lineNo, name->stringNo,
             "inconsistent input primitive for array size of %s", name->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!compiler->globalSpace)
        return slvSTATUS_OK;
    slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
        const slsNAME *earlier = reinterpret_cast<const slsNAME *>(node);
        // Only names listed ahead of this one count as earlier, so the walk ends when it reaches
        // the name itself.
        if (earlier == name)
            break;
        if (!sizedGeometryInput(earlier) || earlier->dataType->arrayLength == size)
            continue;
        _ERR(compiler, name->lineNo, name->stringNo,
             "inconsistent input array sizes: '%s' has %d elements, earlier input '%s' has %d",
             name->symbol, (int)size, earlier->symbol, (int)earlier->dataType->arrayLength);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

extern "C" int32_t slCheckGeometryInputsAgainstPrimitive(sloCOMPILER *compiler, uint32_t lineNo,
                                                         uint32_t stringNo, int32_t primitive) {
    if (compiler->shaderType != slmSHADER_GEOMETRY || primitive < 0 || !compiler->globalSpace)
        return slvSTATUS_OK;
    // One expected size serves the whole walk: for triangles it is 3, so an input of length 4 is
    // reported while an unsized one is passed over.
    const int32_t size = primitiveSize(primitive);
    int32_t status = slvSTATUS_OK;
    slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
        const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
        if (!sizedGeometryInput(name) || name->dataType->arrayLength == size)
            continue;
        _ERR(compiler, lineNo, stringNo, "inconsistent input primitive for array size of %s",
             name->symbol);
        // The walk goes on after a mismatch so that each wrong array gets its own report; the
        // status remembers the failure.
        status = slvSTATUS_COMPILE_ERROR;
    }
    return status;
}
