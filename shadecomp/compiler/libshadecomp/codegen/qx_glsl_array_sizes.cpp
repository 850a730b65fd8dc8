/* Per-vertex array sizes of geometry and tessellation stages. */
#include "qx_glsl_array_sizes.h"

#include "qx_glsl_data_type.h"
#include "qx_glsl_default_layouts.h"

namespace {

// Settles the outer array dimension of per-vertex inputs and outputs and marks the names that have
// one. slCheckPerVertexArraySizes picks the geometry or tessellation check by shader type and runs
// it on the global space, then, if that succeeded, on the built-in space. For the global space the
// check reads the default layouts and passes walkGlobal a SizeRule with an opaque context;
// walkGlobal chooses the names and the rule sizes or compares one at a time. Results are written
// into the name and type objects themselves, and a negative status stops the walk with earlier
// changes left in place.
constexpr uint32_t kTessControl = 9, kTessEval = 10, kGeometry = 11;
/* Storage kinds of the default input and output layouts. */
constexpr uint32_t kInputLayout = 10, kOutputLayout = 11;
/* Status the compile hands to the shader object: the program cannot link. */
constexpr int32_t kLinkErrorArraySize = -1026;

bool isInputQualifier(uint8_t q) {
    return q == slvSTORAGE_VARYING_IN || q == slvSTORAGE_IN_IO_BLOCK ||
           q == slvSTORAGE_IN_IO_BLOCK_MEMBER;
}

bool isOutputQualifier(uint8_t q) {
    return q == slvSTORAGE_VARYING_OUT || q == slvSTORAGE_OUT_IO_BLOCK ||
           q == slvSTORAGE_OUT_IO_BLOCK_MEMBER;
}

/* A variable of the stage's per-vertex kind that is not per patch: inputs,
 * and outputs of tessellation control shaders. */
bool considered(const slsNAME *name, bool outputsToo) {
    const slsDATA_TYPE *t = name->dataType;
    if (name->type != slvNAME_VARIABLE || !t || (t->qualifierFlags & slmQUALIFIER_FLAG_PATCH))
        return false;
    return isInputQualifier(t->qualifier) || (outputsToo && isOutputQualifier(t->qualifier));
}

/* Array dimensions: an outer dimension of an array of arrays may be
 * unsized with its length still 0. */
bool hasArray(const slsDATA_TYPE *t) {
    return t->arrayLength != 0 || t->arrayLengthCount > 0;
}

bool isUnsized(const slsDATA_TYPE *t) {
    // A length of 0 alone means no array; with a dimension count above 0 it means an outer
    // dimension still to be sized. So length -1, or length 0 with count 2, is unsized, while
    // length 0 with count 0 is not.
    return t->arrayLength == -1 || (t->arrayLength == 0 && t->arrayLengthCount > 0);
}

// Both objects are marked because later code looks at either: walkGlobal reads the name's mark,
// and block registration accepts the mark on the name or on its type.
void markPerVertex(slsNAME *name) {
    name->isPerVertexArray = 1;
    name->dataType->isPerVertexArray = 1;
}

/* The outer length n: the array length and the first entry of the length
 * list; a list is made when the type has none. */
int32_t setOuterLength(sloCOMPILER *compiler, slsDATA_TYPE *type, int32_t n) {
    // The new list has room for one length, so the dimension count is raised to at least 1 to go
    // with it. An existing list keeps its inner lengths, since just entry 0 is rewritten below.
    if (!type->arrayLengthList) {
        void *list = nullptr;
        const int32_t status = sloCOMPILER_Allocate(compiler, sizeof(int32_t), &list);
        if (status < 0)
            return status;
        type->arrayLengthList = static_cast<int32_t *>(list);
        if (type->arrayLengthCount < 1)
            type->arrayLengthCount = 1;
    }
    // The length is held twice and both copies must agree: an unsized input of a triangles shader
    // goes from -1 to 3 here and has 3 in entry 0.
    type->arrayLength = n;
    type->arrayLengthList[0] = n;
    return slvSTATUS_OK;
}

int32_t arraysOfArrays(sloCOMPILER *compiler, const slsNAME *name) {
    sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                       "Variable \"%s\" cann't be an arrays of arrays.", name->symbol);
    return slvSTATUS_COMPILE_ERROR;
}

/* Vertices of a geometry input primitive (points 1, lines 2,
 * lines_adjacency 4, triangles 3, triangles_adjacency 6; unset 1). */
int32_t primitiveVertices(int32_t primitive) {
    // The cases are primitive codes, not vertex counts: code 2 gives 4 vertices, code 3 gives 3,
    // and an unlisted code falls back to 1.
    switch (primitive) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 6;
    default:
        return 1;
    }
}

/* The size rule of one name; gives the per-vertex marks when it holds. */
using SizeRule = int32_t (*)(sloCOMPILER *compiler, const void *context, slsNAME *name);

/* Walks the considered names of the global space: names without array
 * get the unarrayed-input mark, deeper nesting is an error, the rest take
 * the rule; a block instance, then each of its members, likewise. */
int32_t walkGlobal(sloCOMPILER *compiler, slsNAME_SPACE *space, bool outputsToo, SizeRule rule,
                   const void *context) {
    slmLIST_FOR_EACH(&space->names, node) {
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        if (!considered(name, outputsToo))
            continue;
        slsDATA_TYPE *type = name->dataType;
        int32_t status;
        if (type->elementType != slvTYPE_IO_BLOCK) {
            // Two dimensions pass, as the outer one counts vertices and the inner one belongs to
            // each vertex: a[3][2] reaches the rule, a[3][2][2] is refused.
            if (!hasArray(type))
                name->isUnarrayedInput = 1;
            else if (type->arrayLengthCount > 2)
                return arraysOfArrays(compiler, name);
            else if ((status = rule(compiler, context, name)) < 0)
                return status;
            continue;
        }
        if (hasArray(type)) {
            if (type->arrayLengthCount > 2)
                return arraysOfArrays(compiler, name);
            if ((status = rule(compiler, context, name)) < 0)
                return status;
        }
        if (!type->fieldSpace)
            continue;
        slmLIST_FOR_EACH(&type->fieldSpace->names, fieldNode) {
            slsNAME *member = reinterpret_cast<slsNAME *>(fieldNode);
            slsDATA_TYPE *memberType = member->dataType;
            if (!memberType)
                continue;
            // The mark tested here was just set by the rule for an arrayed instance, so the
            // instance must be handled before its members. A member may then have one dimension of
            // its own, such as t[4] inside b[3]; without the mark the member itself is sized by
            // the rule.
            if (name->isPerVertexArray) {
                /* the instance indexes the vertices: members are one
                 * vertex's values */
                if (memberType->arrayLengthCount > 1)
                    return arraysOfArrays(compiler, member);
            } else if (!hasArray(memberType)) {
                member->isUnarrayedInput = 1;
            } else if (memberType->arrayLengthCount > 2) {
                return arraysOfArrays(compiler, member);
            } else if ((status = rule(compiler, context, member)) < 0) {
                return status;
            }
        }
    }
    return slvSTATUS_OK;
}

int32_t geometryRule(sloCOMPILER *compiler, const void *context, slsNAME *name) {
    const int32_t n = *static_cast<const int32_t *>(context);
    slsDATA_TYPE *type = name->dataType;
    if (isUnsized(type)) {
        const int32_t status = setOuterLength(compiler, type, n);
        if (status < 0)
            return status;
    } else if (type->arrayLength != n) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_WARN,
                           "The array size of input \"%s\" doesn't match the layout "
                           "declaration's array size.",
                           name->symbol);
        // A mismatch does not stop the compile: -1026 is kept in the compiler as an unsigned word
        // (0xFFFFFBFE) and the name is still marked below, so the remaining names are walked too.
        // For triangles, c[4] ends here while c[3] passes.
        compiler->notStagesRelatedLinkError = (uint32_t)kLinkErrorArraySize;
    }
    markPerVertex(name);
    return slvSTATUS_OK;
}

struct TessContext {
    slsLAYOUT_QUALIFIER inputLayout, outputLayout;
    uint32_t stage;
};

int32_t tessRule(sloCOMPILER *compiler, const void *context, slsNAME *name) {
    const TessContext &c = *static_cast<const TessContext *>(context);
    const bool input = isInputQualifier(name->dataType->qualifier);
    // The same figure is passed as size and as maximum, so an input must match it exactly, while a
    // control output may be shorter if it equals the declared vertex count. With a maximum of 32
    // patch vertices and 4 declared, an output c[4] passes, c[8] is wrong, c[40] is too long and
    // c[] becomes c[32].
    const int32_t size = input ? c.inputLayout.maxPatchVertices : c.outputLayout.maxPatchVertices;
    const int32_t status = _CheckArraySizeForTSNormalVariable(compiler, &c.outputLayout, c.stage,
                                                              input ? 1 : 0, name, size, size);
    if (status >= 0)
        markPerVertex(name);
    return status;
}

} // namespace

extern "C" int32_t _CheckArraySizeForGS(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                        uint32_t builtIn) {
    if (!space)
        return slvSTATUS_OK;
    if (builtIn) {
        slmLIST_FOR_EACH(&space->names, node) {
            slsNAME *name = reinterpret_cast<slsNAME *>(node);
            if (considered(name, false) && hasArray(name->dataType))
                markPerVertex(name);
        }
        return slvSTATUS_OK;
    }
    slsLAYOUT_QUALIFIER input;
    int32_t status = sloCOMPILER_GetDefaultLayout(compiler, &input, kInputLayout);
    if (status < 0)
        return status;
    const int32_t n = primitiveVertices(input.geometryPrimitive);
    return walkGlobal(compiler, space, false, geometryRule, &n);
}

extern "C" int32_t _CheckArraySizeForTS(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                        uint32_t builtIn) {
    const uint32_t stage = compiler->shaderType;
    // slCheckPerVertexArraySizes sends every stage but geometry here and relies on this early
    // success for the ones without patches.
    if ((stage != kTessControl && stage != kTessEval) || !space)
        return slvSTATUS_OK;
    TessContext c;
    c.stage = stage;
    int32_t status;
    if ((status = sloCOMPILER_GetDefaultLayout(compiler, &c.inputLayout, kInputLayout)) < 0 ||
        (status = sloCOMPILER_GetDefaultLayout(compiler, &c.outputLayout, kOutputLayout)) < 0)
        return status;
    const bool outputsToo = stage == kTessControl;
    if (builtIn) {
        slmLIST_FOR_EACH(&space->names, node) {
            slsNAME *name = reinterpret_cast<slsNAME *>(node);
            if (!considered(name, outputsToo) || !hasArray(name->dataType))
                continue;
            const bool input = isInputQualifier(name->dataType->qualifier);
            markPerVertex(name);
            // Whatever length the built-in had is overwritten, with no comparison, by the figure
            // for its own direction.
            if ((status = setOuterLength(compiler, name->dataType,
                                         input ? c.inputLayout.maxPatchVertices
                                               : c.outputLayout.maxPatchVertices)) < 0)
                return status;
        }
        return slvSTATUS_OK;
    }
    return walkGlobal(compiler, space, outputsToo, tessRule, &c);
}

extern "C" int32_t _CheckArraySizeForTSNormalVariable(sloCOMPILER *compiler,
                                                      const slsLAYOUT_QUALIFIER *outputLayout,
                                                      uint32_t stage, uint32_t isInput,
                                                      slsNAME *name, int32_t size,
                                                      int32_t maximum) {
    slsDATA_TYPE *type = name->dataType;
    // The order of the tests matters: an unsized length of -1 has to be filled in before the
    // comparisons, where it would count as a wrong length, and the maximum comes first so that an
    // excessive length gets its own message.
    if (!hasArray(type))
        return slvSTATUS_OK;
    if (isUnsized(type))
        return setOuterLength(compiler, type, size);
    if (type->arrayLength > maximum) {
        sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                           "The length of \"%s\" is greater than the implementation-dependent "
                           "maximum value.",
                           name->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    // A control output is held to the declared output vertices; an input, or a name of the
    // evaluation stage, to the size handed in.
    const int32_t expected = stage == kTessControl && !isInput ? outputLayout->vertices : size;
    if (type->arrayLength != expected) {
        sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                           "The length of \"%s\" is wrong.", name->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

extern "C" int32_t slCheckPerVertexArraySizes(sloCOMPILER *compiler) {
    int32_t status = slvSTATUS_OK;
    if (compiler->shaderType == kGeometry) {
        if ((status = _CheckArraySizeForGS(compiler, compiler->globalSpace, 0)) >= 0)
            status = _CheckArraySizeForGS(compiler, compiler->builtinSpace, 1);
    } else {
        if ((status = _CheckArraySizeForTS(compiler, compiler->globalSpace, 0)) >= 0)
            status = _CheckArraySizeForTS(compiler, compiler->builtinSpace, 1);
    }
    return status;
}
