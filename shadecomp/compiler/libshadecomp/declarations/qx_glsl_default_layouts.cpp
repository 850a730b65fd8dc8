/* Default layouts. */
#include "qx_glsl_default_layouts.h"

#include "qx_glsl_compiler.h"
#include "qx_glsl_qualifiers.h"

// Stores and combines the default layout qualifiers of a compile, with one record each for
// uniform, buffer, input and output storage. A storage code is mapped to its record in the
// compiler, and reading, setting and updating a default go through that mapping. Setting saves the
// old record, installs the new statement and then merges the old one in, where the identifier bits
// decide which gaps are filled. The merge functions themselves work on plain pairs of layouts, so
// they also serve declarations that inherit from a default.
static slsLAYOUT_QUALIFIER *_default(sloCOMPILER *c, uint32_t storage) {
    switch (storage & 0xffu) {
    case 2:
        return &c->defaultUniformLayout;
    case 16:
        return &c->defaultBufferLayout;
    case 10:
    case 21:
        return &c->defaultInLayout.layout;
    case 11:
    case 22:
        return &c->defaultOutLayout.layout;
    default:
        return NULL;
    }
}

qxeSTATUS sloCOMPILER_GetDefaultLayout(sloCOMPILER *c, slsLAYOUT_QUALIFIER *out, uint32_t storage) {
    // A NULL compiler or out pointer ends in the same result as an unknown storage code: -17, with
    // nothing written.
    slsLAYOUT_QUALIFIER *d = c && out ? _default(c, storage) : NULL;
    if (!d)
        return -17;
    *out = *d;
    return 0;
}

static uint32_t _u(int32_t v) {
    return (uint32_t)v;
}

qxeSTATUS sloCOMPILER_MergeLayoutId(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *from,
                                    slsLAYOUT_QUALIFIER *into) {
    static const uint32_t groups[3] = {slmLAYOUT_MEMORY_MASK, slmLAYOUT_MATRIX_MASK,
                                       slmLAYOUT_BLEND_ALL};
    static const uint32_t single[3] = {slmLAYOUT_BINDING, slmLAYOUT_OFFSET,
                                       slmLAYOUT_EARLY_FRAGMENT_TESTS};
    int i;
    (void)c;
    into->maxPatchVertices = from->maxPatchVertices;
    if (!(_u(into->ids) & slmLAYOUT_LOCATION))
        into->location = from->location;
    // A group is inherited whole or not at all: one matrix bit already present in into blocks
    // every matrix bit of from, so two choices of one group are not mixed.
    for (i = 0; i < 3; i++)
        if (!(_u(into->ids) & groups[i]))
            into->ids = (int32_t)(_u(into->ids) | (_u(from->ids) & groups[i]));
    for (i = 0; i < 3; i++) {
        // The shift relies on the X, Y and Z bits being adjacent and in this order. Each size
        // value travels together with its bit.
        const uint32_t bit = slmLAYOUT_LOCAL_SIZE_X << i;
        if (!(_u(into->ids) & bit) && (_u(from->ids) & bit)) {
            into->ids = (int32_t)(_u(into->ids) | bit);
            if (i == 0)
                into->localSizeX = from->localSizeX;
            if (i == 1)
                into->localSizeY = from->localSizeY;
            if (i == 2)
                into->localSizeZ = from->localSizeZ;
        }
    }
    for (i = 0; i < 3; i++)
        if (!(_u(into->ids) & single[i]))
            into->ids = (int32_t)(_u(into->ids) | (_u(from->ids) & single[i]));
    return 0;
}

qxeSTATUS sloCOMPILER_MergeExtLayoutId(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *from,
                                       slsLAYOUT_QUALIFIER *into) {
    qxeSTATUS status = 0;
    // Only values declared on both sides can conflict; a value present on one side alone is not
    // compared.
    const uint32_t both = _u(from->stageIds) & _u(into->stageIds);
    if (!(_u(into->stageIds) & slmSTAGE_GEOMETRY_PRIMITIVES) &&
        (_u(from->stageIds) & slmSTAGE_GEOMETRY_PRIMITIVES)) {
        into->stageIds =
            (int32_t)(_u(into->stageIds) | (_u(from->stageIds) & slmSTAGE_GEOMETRY_PRIMITIVES));
        into->geometryPrimitive = from->geometryPrimitive;
    }
    if (!(_u(into->stageIds) & slmSTAGE_INVOCATIONS) &&
        (_u(from->stageIds) & slmSTAGE_INVOCATIONS)) {
        into->stageIds = (int32_t)(_u(into->stageIds) | slmSTAGE_INVOCATIONS);
        into->invocations = from->invocations;
    }
    if ((both & slmSTAGE_PRIMITIVE_MODE) && from->tessPrimitiveMode != into->tessPrimitiveMode) {
        // The failure is kept in status instead of returned, so that the remaining mismatches are
        // reported in the same pass.
        sloCOMPILER_Report(c, 0, 0, slvREPORT_ERROR, "primitive mode mismatch.");
        status = slvSTATUS_COMPILE_ERROR;
    }
    if ((both & slmSTAGE_VERTEX_SPACING) && from->tessVertexSpacing != into->tessVertexSpacing) {
        sloCOMPILER_Report(c, 0, 0, slvREPORT_ERROR, "spacing mode mismatch.");
        status = slvSTATUS_COMPILE_ERROR;
    }
    if ((both & slmSTAGE_ORDERING) && from->tessOrdering != into->tessOrdering) {
        sloCOMPILER_Report(c, 0, 0, slvREPORT_ERROR, "vertex order mismatch.");
        status = slvSTATUS_COMPILE_ERROR;
    }
    if ((both & slmSTAGE_VERTICES) && from->vertices != into->vertices) {
        sloCOMPILER_Report(c, 0, 0, slvREPORT_ERROR, "vertex count mismatch.");
        return slvSTATUS_COMPILE_ERROR;
    }
    return status;
}

qxeSTATUS sloCOMPILER_SetDefaultLayout(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *layout,
                                       uint32_t storage) {
    slsLAYOUT_QUALIFIER *d = c && layout ? _default(c, storage) : NULL;
    if (!d)
        return -17;
    // d points into the compiler, so the old record must be copied before it is overwritten; the
    // merges below need both versions.
    const slsLAYOUT_QUALIFIER old = *d;
    const uint32_t s = storage & 0xffu;
    *d = *layout;
    if (s == 2 || s == 16)
        return sloCOMPILER_MergeLayoutId(c, &old, d);
    if ((s == 10 || s == 21) && (_u(layout->ids) & slmLAYOUT_LOCAL_SIZE_MASK)) {
        /* A size this statement leaves out keeps an earlier statement's value
         * and is 1 when none declared it. */
        const uint32_t declared = _u(layout->ids) | _u(old.ids);
        // After an earlier local_size_y = 4, the statement local_size_x = 8 gives X 8 from the new
        // layout, Y 4 from the old record and Z 1.
        if (!(_u(layout->ids) & slmLAYOUT_LOCAL_SIZE_X))
            d->localSizeX = (declared & slmLAYOUT_LOCAL_SIZE_X) ? old.localSizeX : 1;
        if (!(_u(layout->ids) & slmLAYOUT_LOCAL_SIZE_Y))
            d->localSizeY = (declared & slmLAYOUT_LOCAL_SIZE_Y) ? old.localSizeY : 1;
        if (!(_u(layout->ids) & slmLAYOUT_LOCAL_SIZE_Z))
            d->localSizeZ = (declared & slmLAYOUT_LOCAL_SIZE_Z) ? old.localSizeZ : 1;
        // All three sizes now count as declared, so a later statement inherits a defaulted 1 too,
        // and the merge below finds no size left to fill.
        d->ids = (int32_t)(_u(d->ids) | slmLAYOUT_LOCAL_SIZE_MASK);
    }
    sloCOMPILER_MergeLayoutId(c, &old, d);
    return sloCOMPILER_MergeExtLayoutId(c, &old, d);
}

qxeSTATUS sloCOMPILER_UpdateDefaultLayout(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *layout,
                                          uint32_t storage) {
    const uint32_t s = storage & 0xffu;
    // The codes are checked first because the result of _default is dereferenced untested below.
    // Codes 21 and 22 are refused here although _default would map them.
    if (!c || !layout || (s != 2 && s != 10 && s != 11 && s != 16))
        return slvSTATUS_COMPILE_ERROR;
    *_default(c, s) = *layout;
    return 0;
}

qxeSTATUS sloCOMPILER_MergeInterFaceLayoutId(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *from,
                                             bool isAtomicCounter, bool isBlockMember,
                                             slsLAYOUT_QUALIFIER *into) {
    (void)c;
    if (!(_u(into->ids) & slmLAYOUT_LOCATION) && (_u(from->ids) & slmLAYOUT_LOCATION)) {
        into->ids = (int32_t)(_u(into->ids) | slmLAYOUT_LOCATION);
        into->location = from->location;
    }
    // Memory and matrix layouts describe how a block member is stored, so other declarations do
    // not inherit them.
    if (isBlockMember) {
        if (!(_u(into->ids) & slmLAYOUT_MEMORY_MASK))
            into->ids = (int32_t)(_u(into->ids) | (_u(from->ids) & slmLAYOUT_MEMORY_MASK));
        if (!(_u(into->ids) & slmLAYOUT_MATRIX_MASK))
            into->ids = (int32_t)(_u(into->ids) | (_u(from->ids) & slmLAYOUT_MATRIX_MASK));
    }
    // An atomic counter is left without the inherited binding; other declarations take the bit and
    // the value together.
    if (!isAtomicCounter && !(_u(into->ids) & slmLAYOUT_BINDING) &&
        (_u(from->ids) & slmLAYOUT_BINDING)) {
        into->ids = (int32_t)(_u(into->ids) | slmLAYOUT_BINDING);
        into->binding = from->binding;
    }
    return 0;
}

bool sloCOMPILER_DefaultComputeGroupLayoutMatch(sloCOMPILER *c, const slsLAYOUT_QUALIFIER *layout) {
    const slsLAYOUT_QUALIFIER *d = &c->defaultInLayout.layout;
    // A size missing on either side is not compared, so a layout that declares only X = 8 matches
    // a default of 8, 4, 1.
    const uint32_t both = _u(layout->ids) & _u(d->ids);
    if ((both & slmLAYOUT_LOCAL_SIZE_X) && layout->localSizeX != d->localSizeX)
        return false;
    if ((both & slmLAYOUT_LOCAL_SIZE_Y) && layout->localSizeY != d->localSizeY)
        return false;
    if ((both & slmLAYOUT_LOCAL_SIZE_Z) && layout->localSizeZ != d->localSizeZ)
        return false;
    return true;
}
