/* Qualifier sets: layout identifiers, merging and checks. */
#include "qx_glsl_qualifiers.h"

#include <string.h>

#include "kal_os.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_language.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"

/* Extension bits tested by layout identifiers. */
static const uint32_t _blendAdvanced[2] = {0x100u, 0u}; /* GL_KHR_blend_equation_advanced */
// Both tables are two-word masks handed to sloCOMPILER_ExtensionEnabled. The blend extension has
// its bit in the first word and the attribute location extension in the second, so a bit moved to
// the other word names a different extension.
static const uint32_t _explicitAttrib[2] = {0u, 0x2u};  /* GL_ARB_explicit_attrib_location */
/* Desktop bit that turns a lone centroid/sample into an inout qualifier. */
#define slmEXT2_AUXILIARY_INOUT 0x40000u

#define _ERR(c, l, s, ...) sloCOMPILER_Report((c), (l), (s), slvREPORT_ERROR, __VA_ARGS__)

// Sets every field to zero, then gives -1 to those where 0 is a real value: equal_spacing, ccw and
// points are all stored as 0. A reader can therefore tell "not given" from the first entry of each
// group without looking at stageIds.
void slLayoutQualifierInitialize(slsLAYOUT_QUALIFIER *layout) {
    memset(layout, 0, sizeof(*layout));
    layout->tessVertexSpacing = -1;
    layout->tessOrdering = -1;
    layout->geometryPrimitive = -1;
    layout->invocations = -1;
    layout->maxVertices = -1;
    layout->vertices = -1;
}

// Prepares a set that holds no qualifier but knows its source position, which later error messages
// use. The layout part has to be initialised after the memset, since clearing the whole struct
// last would turn its -1 markers back into 0.
void slQualifiersInitialize(slsQUALIFIERS *set, uint32_t lineNo, uint32_t stringNo) {
    memset(set, 0, sizeof(*set));
    set->lineNo = lineNo;
    set->stringNo = stringNo;
    slLayoutQualifierInitialize(&set->layout);
}

static bool _beforeES31(sloCOMPILER *c) {
    return !sloCOMPILER_IsES31VersionOrAbove(c);
}

/* Qualifiers in one fixed order: ESSL before 3.10 and desktop GLSL before
 * 4.20 (from 4.20 on, as from ESSL 3.10 on, they come in any order). */
static bool _strictQualifierOrder(sloCOMPILER *c) {
    return _beforeES31(c) && !sloCOMPILER_IsOGL42VersionOrAbove(c, true);
}

// Reads one implementation limit. Without a capability table the limit is 0, so a caller that
// tests "value > limit" then reports every value except 0.
static uint32_t _cap(uint32_t word) {
    qxGLSL_CAPS *caps = qxGetGLSLCaps();
    return caps ? caps->limits[word] : 0u;
}

/* Identifiers that set one ids bit and take no value. */
typedef struct {
    const char *text;
    // The presence bit ORed into layout.ids; the merging functions look at these bits, not at the
    // text.
    uint32_t ids;
    int32_t imageFormat;
} slsPLAIN_ID;

static const slsPLAIN_ID _memoryIds[] = {
    {"shared", slmLAYOUT_SHARED, 0},       {"packed", slmLAYOUT_PACKED, 0},
    {"std140", slmLAYOUT_STD140, 0},       {"std430", slmLAYOUT_STD430, 0},
    {"row_major", slmLAYOUT_ROW_MAJOR, 0}, {"column_major", slmLAYOUT_COLUMN_MAJOR, 0},
};

// The position in this table is the stored format number minus one: "rgba32f" gives 1 and "r32ui"
// gives 13, which leaves 0 for "no format". Inserting or reordering names renumbers the formats
// for every reader of imageFormat.
static const char *const _imageFormats[] = {"rgba32f",  "rgba16f", "r32f",   "rgba8", "rgba8_snorm",
                                            "rgba32i",  "rgba16i", "rgba8i", "r32i",  "rgba32ui",
                                            "rgba16ui", "rgba8ui", "r32ui"};

// The position is the bit number in layout.ids: "blend_support_multiply" becomes bit 0 and
// "blend_support_screen" bit 14. The order must therefore agree with the low bits that
// slmLAYOUT_BLEND_ALL and the readers of ids expect.
static const char *const _blendIds[] = {
    "blend_support_multiply",  "blend_support_overlay",        "blend_support_darken",
    "blend_support_lighten",   "blend_support_colordodge",     "blend_support_colorburn",
    "blend_support_hardlight", "blend_support_softlight",      "blend_support_difference",
    "blend_support_exclusion", "blend_support_hsl_hue",        "blend_support_hsl_saturation",
    "blend_support_hsl_color", "blend_support_hsl_luminosity", "blend_support_screen"};

/* Tessellation and geometry identifiers: stage bit and the values they set. */
typedef struct {
    const char *text;
    uint32_t stageIds;
    // Values copied as they stand into the layout. A column the identifier does not concern holds
    // the unset marker, -1, or 0 for pointMode; stageIds says which column counts.
    int32_t primitiveMode, spacing, ordering, pointMode, geometryPrimitive;
} slsSTAGE_ID;

// "triangles" is left out on purpose, because its meaning depends on the shader stage;
// slQualifierLayoutId handles it before searching here. That is also why primitive mode 0 and
// geometry primitive 3 do not appear in the rows.
static const slsSTAGE_ID _stageIds[] = {
    {"quads", slmSTAGE_PRIMITIVE_MODE, 1, -1, -1, 0, -1},
    {"isolines", slmSTAGE_PRIMITIVE_MODE, 2, -1, -1, 0, -1},
    {"equal_spacing", slmSTAGE_VERTEX_SPACING, -1, 0, -1, 0, -1},
    {"fractional_even_spacing", slmSTAGE_VERTEX_SPACING, -1, 1, -1, 0, -1},
    {"fractional_odd_spacing", slmSTAGE_VERTEX_SPACING, -1, 2, -1, 0, -1},
    {"cw", slmSTAGE_ORDERING, -1, -1, 1, 0, -1},
    {"ccw", slmSTAGE_ORDERING, -1, -1, 0, 0, -1},
    {"point_mode", slmSTAGE_POINT_MODE, -1, -1, -1, 1, -1},
    {"points", slmSTAGE_POINTS, -1, -1, -1, 0, 0},
    {"lines", slmSTAGE_LINES, -1, -1, -1, 0, 1},
    {"lines_adjacency", slmSTAGE_LINES_ADJACENCY, -1, -1, -1, 0, 2},
    {"triangles_adjacency", slmSTAGE_TRIANGLES_ADJACENCY, -1, -1, -1, 0, 4},
    {"line_strip", slmSTAGE_LINE_STRIP, -1, -1, -1, 0, 5},
    {"triangle_strip", slmSTAGE_TRIANGLE_STRIP, -1, -1, -1, 0, 6},
};

// Writes a complete stage identifier into a freshly initialised set. The ids word is cleared, so a
// set built here carries only stage bits and slQualifierAddLayoutId never sees both kinds in one
// identifier.
static void _setStage(slsQUALIFIERS *out, uint32_t stageIds, int32_t mode, int32_t spacing,
                      int32_t ordering, int32_t pointMode, int32_t primitive) {
    out->layout.ids = 0;
    out->layout.stageIds = (int32_t)stageIds;
    out->layout.tessPrimitiveMode = mode;
    out->layout.tessVertexSpacing = spacing;
    out->layout.tessOrdering = ordering;
    out->layout.tessPointMode = pointMode;
    out->layout.geometryPrimitive = primitive;
}

// Reports a value given to an identifier that takes none, as in "std140 = 1". It only reports: the
// caller has already set the identifier's bit, and that bit stays.
static void _noValue(sloCOMPILER *c, const slsQUALIFIERS *out, const char *id,
                     const int32_t *value) {
    if (value)
        _ERR(c, out->lineNo, out->stringNo, "value not applicable to layout id '%s'", id);
}

// Turns one identifier of a layout(...) list, with its optional value, into a qualifier set of its
// own, which slQualifierAddLayoutId then folds into the list. The name is tried against one group
// after another and the first match returns. A null value means none was written: the presence bit
// is still set and the field keeps its initial value. A name that fails a version or extension
// condition in its own test falls through to the final error, while names refused outright also
// get slmQUAL_LAYOUT_REFUSED.
void slQualifierLayoutId(sloCOMPILER *c, uint32_t lineNo, uint32_t stringNo, const char *id,
                         const int32_t *value, slsQUALIFIERS *out) {
    size_t i;
    slQualifiersInitialize(out, lineNo, stringNo);
    out->token = slmQUAL_TOKEN_LAYOUT;
    if (!id) {
        /* refused by the caller (a value out of range) */
        out->flags |= slmQUAL_LAYOUT_REFUSED;
        return;
    }
    slsLAYOUT_QUALIFIER *l = &out->layout;

    // Accepted in any ESSL version, in desktop GLSL above 1.50, and in 1.50 itself only with the
    // extension enabled. Otherwise no later test matches the name and it ends as unrecognizable.
    if (qxoOS_StrCmp(id, "location") == 0 &&
        (!sloCOMPILER_IsOGLVersion(c) || c->langVersion > slmVERSION_GL150 ||
         (c->langVersion == slmVERSION_GL150 &&
          sloCOMPILER_ExtensionEnabled(c, _explicitAttrib)))) {
        l->ids = (int32_t)slmLAYOUT_LOCATION;
        if (value)
            l->location = *value;
        return;
    }
    for (i = 0; i < sizeof(_memoryIds) / sizeof(_memoryIds[0]); i++) {
        if (qxoOS_StrCmp(id, _memoryIds[i].text) == 0) {
            l->ids = (int32_t)_memoryIds[i].ids;
            _noValue(c, out, id, value);
            return;
        }
    }
    static const char *const sizes[3] = {"local_size_x", "local_size_y", "local_size_z"};
    for (i = 0; i < 3; i++) {
        if (qxoOS_StrCmp(id, sizes[i]) == 0) {
            int32_t *field = i == 0 ? &l->localSizeX : i == 1 ? &l->localSizeY : &l->localSizeZ;
            // The shift relies on the Y and Z bits directly following the X bit: i = 2 turns the X
            // bit into the Z bit. The limit index below makes the same assumption about the three
            // work group size words.
            l->ids = (int32_t)(slmLAYOUT_LOCAL_SIZE_X << i);
            if (value) {
                uint32_t max = _cap(qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + (uint32_t)i);
                /* A negative size is compared as the huge unsigned count it would
                 * become, so it cannot slip under the limit. */
                if ((uint32_t)*value > max)
                    _ERR(c, lineNo, stringNo, "%s \"%d\" is greater than the maximum value \"%d\".",
                         sizes[i], *value, (int32_t)max);
                *field = *value;
            }
            return;
        }
    }
    if (qxoOS_StrCmp(id, "binding") == 0) {
        l->ids = (int32_t)slmLAYOUT_BINDING;
        if (value)
            l->binding = *value;
        return;
    }
    if (qxoOS_StrCmp(id, "early_fragment_tests") == 0) {
        l->ids = (int32_t)slmLAYOUT_EARLY_FRAGMENT_TESTS;
        // This is state of the whole shader, so it is written straight to the compiler instead of
        // travelling with the qualifier set through the merges.
        c->stateFlags |= slvSTATE_EARLY_FRAGMENT_TESTS;
        _noValue(c, out, id, value);
        return;
    }
    for (i = 0; i < sizeof(_imageFormats) / sizeof(_imageFormats[0]); i++) {
        if (qxoOS_StrCmp(id, _imageFormats[i]) == 0) {
            l->ids = (int32_t)slmLAYOUT_IMAGE_FORMAT;
            l->imageFormat = (int32_t)i + 1;
            _noValue(c, out, id, value);
            return;
        }
    }
    if (qxoOS_StrCmp(id, "offset") == 0 && sloCOMPILER_IsES31VersionOrAbove(c)) {
        l->ids = (int32_t)slmLAYOUT_OFFSET;
        if (value)
            l->offset = *value;
        return;
    }
    // The loop runs one step past the table on purpose. In that last step "all" is true, the table
    // is not read, and the name is compared with "blend_support_all_equations", so the single
    // names and the collective one share the same extension check.
    for (i = 0; i <= sizeof(_blendIds) / sizeof(_blendIds[0]); i++) {
        const bool all = i == sizeof(_blendIds) / sizeof(_blendIds[0]);
        if (qxoOS_StrCmp(id, all ? "blend_support_all_equations" : _blendIds[i]) == 0) {
            if (!sloCOMPILER_ExtensionEnabled(c, _blendAdvanced)) {
                _ERR(c, lineNo, stringNo, "blend equation advanced is not enabled but used('%s')",
                     id);
                out->flags |= slmQUAL_LAYOUT_REFUSED;
                return;
            }
            l->ids = (int32_t)(all ? slmLAYOUT_BLEND_ALL : 1u << i);
            _noValue(c, out, id, value);
            return;
        }
    }
    if (qxoOS_StrCmp(id, "index") == 0) {
        if (sloCOMPILER_IsOGL33VersionOrAbove(c, true)) {
            l->ids = (int32_t)slmLAYOUT_INDEX;
            if (value)
                l->blendIndex = *value;
            return;
        }
        // Two messages are issued for one identifier: the first names the version as the reason,
        // the second is the general one for an unknown identifier.
        _ERR(c, lineNo, stringNo, "This shader version not support layout qualifier id: index");
        _ERR(c, lineNo, stringNo, "unrecognizable layout id '%s'", id);
        out->flags |= slmQUAL_LAYOUT_REFUSED;
        return;
    }
    // In a geometry shader this is a primitive, number 3, between lines_adjacency (2) and
    // triangles_adjacency (4). In any other stage it is the tessellation primitive mode 0, next to
    // quads (1) and isolines (2).
    if (qxoOS_StrCmp(id, "triangles") == 0) {
        if (c->shaderType == slmSHADER_GEOMETRY)
            _setStage(out, slmSTAGE_TRIANGLES, -1, -1, -1, 0, 3);
        else
            _setStage(out, slmSTAGE_PRIMITIVE_MODE, 0, -1, -1, 0, -1);
        return;
    }
    for (i = 0; i < sizeof(_stageIds) / sizeof(_stageIds[0]); i++) {
        const slsSTAGE_ID *s = &_stageIds[i];
        if (qxoOS_StrCmp(id, s->text) == 0) {
            _setStage(out, s->stageIds, s->primitiveMode, s->spacing, s->ordering, s->pointMode,
                      s->geometryPrimitive);
            return;
        }
    }
    if (qxoOS_StrCmp(id, "vertices") == 0) {
        _setStage(out, slmSTAGE_VERTICES, -1, -1, -1, 0, -1);
        // A count below 1 is reported and not stored, so vertices stays at -1 although the stage
        // bit is already set.
        if (value) {
            if (*value < 1)
                _ERR(c, lineNo, stringNo, "invalid vertex count number");
            else
                l->vertices = *value;
        }
        return;
    }
    if (qxoOS_StrCmp(id, "invocations") == 0) {
        _setStage(out, slmSTAGE_INVOCATIONS, -1, -1, -1, 0, -1);
        if (value)
            l->invocations = *value;
        return;
    }
    if (qxoOS_StrCmp(id, "max_vertices") == 0) {
        _setStage(out, slmSTAGE_MAX_VERTICES, -1, -1, -1, 0, -1);
        if (value)
            l->maxVertices = *value;
        return;
    }
    if (qxoOS_StrCmp(id, "stream") == 0) {
        _setStage(out, slmSTAGE_STREAM, -1, -1, -1, 0, -1);
        // The sign is tested before the version, so a negative stream gives only the first
        // message. On either error the stage bit remains and stream keeps its initial 0.
        if (value && *value < 0) {
            _ERR(c, lineNo, stringNo, "invalid stream number %d", *value);
            return;
        }
        if (!sloCOMPILER_IsOGL33VersionOrAbove(c, true)) {
            _ERR(c, lineNo, stringNo, "Can't support layout \"stream\"");
            return;
        }
        if (value)
            l->stream = *value;
        return;
    }
    if ((qxoOS_StrCmp(id, "origin_upper_left") == 0 ||
         qxoOS_StrCmp(id, "pixel_center_integer") == 0) &&
        c->shaderType == slmSHADER_FRAGMENT && sloCOMPILER_IsOGL15VersionOrAbove(c, true)) {
        /* Valid GLSL, but the shader object has no way to tell the
         * rasteriser another origin or pixel centre: refused by name
         * rather than compiled to coordinates of the default convention. */
        _ERR(c, lineNo, stringNo,
             "layout qualifier '%s' of gl_FragCoord is not supported: fragment coordinates "
             "keep the lower-left origin and half-integer pixel centres",
             id);
        out->flags |= slmQUAL_LAYOUT_REFUSED;
        return;
    }
    _ERR(c, lineNo, stringNo, "unrecognizable layout id '%s'", id);
    out->flags |= slmQUAL_LAYOUT_REFUSED;
}

// The bit words are stored signed, so the test casts first and works on the unsigned pattern,
// including the top bit.
static bool _has(int32_t word, uint32_t bits) {
    return ((uint32_t)word & bits) != 0;
}

/* Copies the stage identifiers `st` of `n` into `l` and marks them present. */
static void _CopyStageIds(slsLAYOUT_QUALIFIER *l, const slsLAYOUT_QUALIFIER *n, uint32_t st) {
    if (st & slmSTAGE_PRIMITIVE_MODE)
        l->tessPrimitiveMode = n->tessPrimitiveMode;
    if (st & slmSTAGE_VERTEX_SPACING)
        l->tessVertexSpacing = n->tessVertexSpacing;
    if (st & slmSTAGE_ORDERING)
        l->tessOrdering = n->tessOrdering;
    if (st & slmSTAGE_POINT_MODE)
        l->tessPointMode = n->tessPointMode;
    if (st & slmSTAGE_VERTICES)
        l->vertices = n->vertices;
    // All geometry primitives share one field, so a single mask test covers them; stageIds still
    // records which one was named.
    if (st & slmSTAGE_GEOMETRY_PRIMITIVES)
        l->geometryPrimitive = n->geometryPrimitive;
    if (st & slmSTAGE_MAX_VERTICES)
        l->maxVertices = n->maxVertices;
    if (st & slmSTAGE_INVOCATIONS)
        l->invocations = n->invocations;
    if (st & slmSTAGE_STREAM)
        l->stream = n->stream;
    l->stageIds = (int32_t)((uint32_t)l->stageIds | st);
}

// Folds one parsed identifier into the list being built for a single layout(...). A second
// location, primitive mode, spacing, ordering or geometry primitive is an error; other values are
// simply overwritten, so "binding = 1, binding = 2" ends as 2. Repetition across separate
// layout(...) qualifiers is judged by _mergeLayout, which is stricter.
void slQualifierAddLayoutId(sloCOMPILER *c, slsQUALIFIERS *list, const slsQUALIFIERS *id) {
    slsLAYOUT_QUALIFIER *l = &list->layout;
    const slsLAYOUT_QUALIFIER *n = &id->layout;
    const uint32_t ids = (uint32_t)n->ids, st = (uint32_t)n->stageIds;

    // Taken over before any check can return, so a refusal is kept even when the identifier itself
    // is not merged.
    list->flags |= id->flags & slmQUAL_LAYOUT_REFUSED;
    if (ids & slmLAYOUT_LOCATION) {
        if (_has(l->ids, slmLAYOUT_LOCATION)) {
            _ERR(c, id->lineNo, id->stringNo, "Layout location already specified");
            return;
        }
        l->location = n->location;
    }
    /* Stage identifiers are checked before anything is copied, so a refused
     * identifier leaves the list as it was. */
    if ((st & slmSTAGE_PRIMITIVE_MODE) && _has(l->stageIds, slmSTAGE_PRIMITIVE_MODE)) {
        _ERR(c, id->lineNo, id->stringNo, "declared multiple primitive modes in one layout");
        return;
    }
    if ((st & slmSTAGE_VERTEX_SPACING) && _has(l->stageIds, slmSTAGE_VERTEX_SPACING)) {
        _ERR(c, id->lineNo, id->stringNo, "declared multiple vertex spacing in one layout");
        return;
    }
    if ((st & slmSTAGE_ORDERING) && _has(l->stageIds, slmSTAGE_ORDERING)) {
        _ERR(c, id->lineNo, id->stringNo, "declared multiple vertex ordering in one layout");
        return;
    }
    if ((st & slmSTAGE_GEOMETRY_PRIMITIVES) && _has(l->stageIds, slmSTAGE_GEOMETRY_PRIMITIVES)) {
        _ERR(c, id->lineNo, id->stringNo, "Layout primitive already specified");
        return;
    }
    if (ids & slmLAYOUT_OFFSET)
        l->offset = n->offset;
    if (ids & slmLAYOUT_INDEX)
        l->blendIndex = n->blendIndex;
    if (ids & slmLAYOUT_BINDING)
        l->binding = n->binding;
    if (ids & slmLAYOUT_LOCAL_SIZE_X)
        l->localSizeX = n->localSizeX;
    if (ids & slmLAYOUT_LOCAL_SIZE_Y)
        l->localSizeY = n->localSizeY;
    if (ids & slmLAYOUT_LOCAL_SIZE_Z)
        l->localSizeZ = n->localSizeZ;
    if (ids & slmLAYOUT_IMAGE_FORMAT)
        l->imageFormat = n->imageFormat;
    // Identifiers in this group exclude one another. The old bits are cleared before the new one
    // is ORed in below, so the last one written wins; the matrix group works the same way.
    if (ids & slmLAYOUT_MEMORY_MASK)
        l->ids = (int32_t)((uint32_t)l->ids & ~slmLAYOUT_MEMORY_MASK);
    if (ids & slmLAYOUT_MATRIX_MASK)
        l->ids = (int32_t)((uint32_t)l->ids & ~slmLAYOUT_MATRIX_MASK);
    l->ids = (int32_t)((uint32_t)l->ids | ids);

    _CopyStageIds(l, n, st);
}

// Marks the finished list as a layout qualifier. slQualifierAddLayoutId does not set this flag,
// and slQualifierMergeType picks its layout branch by it, so this call must come before the list
// is merged into a declaration.
void slQualifierLayoutClose(slsQUALIFIERS *list) {
    list->flags |= slmQUAL_LAYOUT;
}

// Place of a qualifier in the strict order, taken from the highest kind present: interpolation 1,
// auxiliary or storage 2, precision 3, and everything else, such as layout or invariant, 0. For an
// accumulated set this is the furthest place reached, so a newcomer with a lower rank has come too
// late.
static int _rank(const slsQUALIFIERS *q) {
    if (q->flags & slmQUAL_PRECISION)
        return 3;
    if (q->flags & (slmQUAL_AUXILIARY | slmQUAL_STORAGE))
        return 2;
    if (q->flags & slmQUAL_INTERPOLATION)
        return 1;
    return 0;
}

static bool _isInOrOut(uint8_t storage) {
    return storage == slvSTORAGE_IN || storage == slvSTORAGE_OUT;
}

// Merges a whole layout(...) into the qualifiers collected so far for a declaration. Both checks
// come before the first copy, so an error leaves the collected values unchanged, apart from the
// refused flag.
static void _mergeLayout(sloCOMPILER *c, slsQUALIFIERS *set, const slsQUALIFIERS *next) {
    slsLAYOUT_QUALIFIER *l = &set->layout;
    const slsLAYOUT_QUALIFIER *n = &next->layout;
    const uint32_t ids = (uint32_t)n->ids, st = (uint32_t)n->stageIds;
    set->flags |= next->flags & slmQUAL_LAYOUT_REFUSED;
    // Any shared bit counts as a duplicate, even with equal values: "layout(binding = 1)
    // layout(binding = 1)" is an error here. The test needs an earlier layout in the set; the
    // first one cannot clash.
    if ((set->flags & slmQUAL_LAYOUT) &&
        ((ids & (uint32_t)l->ids) || (st & (uint32_t)l->stageIds))) {
        _ERR(c, next->lineNo, next->stringNo, "layout qualifiers have duplicate items");
        return;
    }
    // Only the new layout's own bits are looked at. A location given in an earlier layout(...)
    // does not satisfy an index in this one.
    if ((ids & slmLAYOUT_INDEX) && !(ids & slmLAYOUT_LOCATION)) {
        _ERR(c, next->lineNo, next->stringNo,
             "If index is specified, location must also be specified.");
        return;
    }
    if (ids & slmLAYOUT_LOCATION)
        l->location = n->location;
    if (ids & slmLAYOUT_INDEX)
        l->blendIndex = n->blendIndex;
    if (ids & slmLAYOUT_LOCAL_SIZE_X)
        l->localSizeX = n->localSizeX;
    if (ids & slmLAYOUT_LOCAL_SIZE_Y)
        l->localSizeY = n->localSizeY;
    if (ids & slmLAYOUT_LOCAL_SIZE_Z)
        l->localSizeZ = n->localSizeZ;
    if (ids & slmLAYOUT_BINDING)
        l->binding = n->binding;
    if (ids & slmLAYOUT_OFFSET)
        l->offset = n->offset;
    if (ids & slmLAYOUT_IMAGE_FORMAT)
        l->imageFormat = n->imageFormat;
    l->ids = (int32_t)((uint32_t)l->ids | ids);
    _CopyStageIds(l, n, st);
    set->flags |= slmQUAL_LAYOUT;
}

/* Members of an interface block take the block's in or out: an
 * interpolation or auxiliary qualifier there waits for none. */
static bool _inBlockMembers(const sloCOMPILER *c) {
    return c->currentSpace && c->currentSpace->spaceKind == slvNAME_SPACE_BLOCK;
}

// Adds one qualifier of a declaration to the set collected so far; called once per qualifier, in
// source order. With hasAccumulated false, set is initialised here and its old content is ignored.
// Example in ESSL 3.00, "flat centroid in": flat (rank 1) starts a wait, centroid (rank 2) ends it
// and starts its own, and in (also rank 2) ends that. With "in flat", rank 1 follows rank 2 and
// the order error is reported.
void slQualifierMergeType(sloCOMPILER *c, slsQUALIFIERS *set, bool hasAccumulated,
                          const slsQUALIFIERS *next) {
    // A local copy, because the auxiliary step below may replace its storage and the caller's
    // qualifier is const.
    slsQUALIFIERS n = *next;
    if (!hasAccumulated)
        slQualifiersInitialize(set, next->lineNo, next->stringNo);
    if (!(n.flags & slmQUAL_TYPE_QUALIFIERS))
        return;

    // An interpolation qualifier left a demand on its direct successor. The flag is removed before
    // the test, so one misplaced qualifier is reported once and does not trouble the ones after
    // it.
    if (set->flags & slmQUAL_WAIT_AFTER_INTERPOLATION) {
        set->flags &= ~slmQUAL_WAIT_AFTER_INTERPOLATION;
        const bool centroid = (n.flags & slmQUAL_AUXILIARY) && n.auxiliary == slvAUXILIARY_CENTROID;
        const bool inOut = (n.flags & slmQUAL_STORAGE) && _isInOrOut(n.storage);
        if (!centroid && !inOut) {
            _ERR(c, n.lineNo, n.stringNo,
                 "in ES30 or earlier version, flat/smooth should be followed by centroid or in or "
                 "out.");
            return;
        }
    }
    // The same demand left by centroid or sample, but only in or out meets it. This comes after
    // the interpolation test, since a centroid following flat has to pass that one first.
    if (set->flags & slmQUAL_WAIT_AFTER_AUXILIARY) {
        set->flags &= ~slmQUAL_WAIT_AFTER_AUXILIARY;
        if (!((n.flags & slmQUAL_STORAGE) && _isInOrOut(n.storage))) {
            if (c->extension2 & slmEXT2_AUXILIARY_INOUT) {
                n.storage = slvSTORAGE_INOUT;
            } else {
                _ERR(
                    c, n.lineNo, n.stringNo,
                    "in ES30 or earlier version, centroid/sample should be followed by in or out.");
                return;
            }
        }
    }
    // Kept apart from the precision value and recorded before the order check, so the fact that
    // the keyword was written survives an order error.
    set->flags |= n.flags & slmQUAL_PRECISION_KEYWORD;
    // Equal ranks pass, which lets a storage qualifier follow an auxiliary one. A layout has rank
    // 0, so in strict versions it must come before interpolation, storage and precision.
    if (_strictQualifierOrder(c) && _rank(&n) < _rank(set)) {
        _ERR(c, n.lineNo, n.stringNo,
             "In ES30 or earlier version, when multiple qualifications are present, they must "
             "follow a strit order.");
        return;
    }
    if (n.flags & slmQUAL_LAYOUT) {
        _mergeLayout(c, set, &n);
    } else if (n.flags & slmQUAL_INTERPOLATION) {
        if (set->flags & slmQUAL_INTERPOLATION) {
            _ERR(c, n.lineNo, n.stringNo, "interpolation qualifier is set multiple times");
            return;
        }
        set->interpolation = n.interpolation;
        set->flags |= slmQUAL_INTERPOLATION;
        // Asks the next call to check the successor. Block members are exempt, since their in or
        // out stands on the block and would never arrive here.
        if (_strictQualifierOrder(c) && !_inBlockMembers(c))
            set->flags |= slmQUAL_WAIT_AFTER_INTERPOLATION;
    } else if (n.flags & slmQUAL_AUXILIARY) {
        if (_strictQualifierOrder(c) && !_inBlockMembers(c))
            set->flags |= slmQUAL_WAIT_AFTER_AUXILIARY;
        if (set->flags & slmQUAL_AUXILIARY) {
            _ERR(c, n.lineNo, n.stringNo, "auxiliary qualifier is set multiple times");
            return;
        }
        set->auxiliary = n.auxiliary;
        set->flags |= slmQUAL_AUXILIARY;
    } else if (n.flags & slmQUAL_PRECISION) {
        if (set->flags & slmQUAL_PRECISION) {
            _ERR(c, n.lineNo, n.stringNo, "precision qualifier is set multiple times");
            return;
        }
        set->precision = n.precision;
        set->flags |= slmQUAL_PRECISION;
    } else if (n.flags & slmQUAL_STORAGE) {
        if (set->flags & slmQUAL_STORAGE) {
            _ERR(c, n.lineNo, n.stringNo, "storage qualifier is set multiple times");
            return;
        }
        set->storage = n.storage;
        // patch travels as an extra flag on a storage qualifier; it has no branch of its own in
        // this chain and would be lost if only the storage value were taken.
        set->flags |= slmQUAL_STORAGE | (n.flags & slmQUAL_PATCH);
    } else if (n.flags & slmQUAL_MEMORY) {
        // Memory qualifiers combine, so their bits are ORed and a repeated one is accepted without
        // a message.
        set->memoryAccess |= n.memoryAccess;
        set->flags |= slmQUAL_MEMORY;
    } else if (n.flags & slmQUAL_INVARIANT) {
        if (set->flags & slmQUAL_INVARIANT) {
            _ERR(c, n.lineNo, n.stringNo, "variance qualifier is set multiple times");
            return;
        }
        set->flags |= slmQUAL_INVARIANT;
    } else if (n.flags & slmQUAL_PRECISE) {
        if (set->flags & slmQUAL_PRECISE) {
            _ERR(c, n.lineNo, n.stringNo, "precise qualifier is set multiple times");
            return;
        }
        set->flags |= slmQUAL_PRECISE;
    }
}

// Adds one qualifier of a function parameter to its set, which the caller must have initialised.
// Only precision, precise and storage are handled; any other kind leaves the set unchanged and
// gives no message.
void slQualifierMergeParameter(sloCOMPILER *c, slsQUALIFIERS *set, const slsQUALIFIERS *n) {
    if (n->flags & slmQUAL_PRECISION) {
        if (set->flags & slmQUAL_PRECISION) {
            _ERR(c, n->lineNo, n->stringNo, "precision qualifier is set multiple times");
            return;
        }
        set->precision = n->precision;
        set->flags |= slmQUAL_PRECISION;
    } else if (n->flags & slmQUAL_PRECISE) {
        if (set->flags & slmQUAL_PRECISE) {
            _ERR(c, n->lineNo, n->stringNo, "precise qualifier is set multiple times");
            return;
        }
        set->flags |= slmQUAL_PRECISE;
    } else if (n->flags & slmQUAL_STORAGE) {
        const uint8_t s = n->storage;
        // Strict versions want const first, then in, out or inout, then precision. "const in
        // highp" passes, while "highp in" is reported by the second test.
        if (_strictQualifierOrder(c)) {
            if (s == slvSTORAGE_CONST && (set->flags & slmQUAL_TYPE_QUALIFIERS)) {
                _ERR(c, n->lineNo, n->stringNo, "const-qualifier must appear first.");
                return;
            }
            if ((s == slvSTORAGE_IN || s == slvSTORAGE_OUT || s == slvSTORAGE_INOUT) &&
                (set->flags & slmQUAL_PRECISION)) {
                _ERR(c, n->lineNo, n->stringNo,
                     "parameter-qualifier must appear before precision-qualifier.");
                return;
            }
        }
        if (!(set->flags & slmQUAL_STORAGE)) {
            set->storage = s;
            set->flags |= slmQUAL_STORAGE;
        } else if ((set->storage == slvSTORAGE_CONST && s == slvSTORAGE_IN) ||
                   (set->storage == slvSTORAGE_IN && s == slvSTORAGE_CONST)) {
            set->storage = slvSTORAGE_CONST_IN;
        } else {
            _ERR(c, n->lineNo, n->stringNo, "storage qualifier is set multiple times");
        }
    }
}

// Checks that need the complete set, so it belongs after the last merge. It does not stop at the
// first failure: each broken rule is reported in one pass and the result is
// slvSTATUS_COMPILE_ERROR if there was any, otherwise 0.
qxeSTATUS slQualifierCheck(sloCOMPILER *c, const slsQUALIFIERS *q) {
    qxeSTATUS status = 0;
    if ((q->flags & slmQUAL_STORAGE) && q->storage == slvSTORAGE_SHARED &&
        c->shaderType != slmSHADER_COMPUTE) {
        _ERR(c, q->lineNo, q->stringNo,
             "'shared' storage qualifer allowed for compute shader only.");
        status = slvSTATUS_COMPILE_ERROR;
    }
    if (q->flags & slmQUAL_ORDER_STATE) {
        // Reported at the compiler's current position, unlike the other errors here, which point
        // to the position stored in the set.
        _ERR(c, sloCOMPILER_GetCurrentLineNo(c), sloCOMPILER_GetCurrentStringNo(c),
             "qualifier order is not met");
        status = slvSTATUS_COMPILE_ERROR;
    }
    // The version test comes first and excludes the storage test, so GLSL 1.10 gives one message
    // about the version and not a second one about the variable.
    if ((q->flags & slmQUAL_INVARIANT) && sloCOMPILER_IsOGL11Version(c)) {
        /* GLSL 1.10 has no invariance: the qualifier came with 1.20 */
        _ERR(c, q->lineNo, q->stringNo, "the 'invariant' qualifier needs GLSL 1.20 or later");
        status = slvSTATUS_COMPILE_ERROR;
    } else if (q->flags & slmQUAL_INVARIANT) {
        const uint8_t s = (q->flags & slmQUAL_STORAGE) ? q->storage : 0;
        // Outputs qualify in every version that gets this far. An input varying does so only in
        // ESSL 1.00, where the fragment shader may repeat the qualifier of the matching vertex
        // output.
        const bool ok = s == slvSTORAGE_VARYING_OUT || s == slvSTORAGE_OUT ||
                        (sloCOMPILER_IsES20Version(c) && s == slvSTORAGE_VARYING_IN);
        if (!ok) {
            _ERR(c, q->lineNo, q->stringNo,
                 "Only variables output from a shader and es20 fragment shader input can be "
                 "candidates for invariance");
            status = slvSTATUS_COMPILE_ERROR;
        }
    }
    // These identifiers describe the output of the whole geometry shader, as in
    // "layout(triangle_strip, max_vertices = 4) out;", so finding their bits on a set checked here
    // means they were attached to a declaration. A set for the bare interface qualifier must not
    // be passed to this function.
    if ((uint32_t)q->layout.stageIds & (slmSTAGE_GEOMETRY_PRIMITIVES | slmSTAGE_MAX_VERTICES)) {
        _ERR(c, q->lineNo, q->stringNo,
             "The primitive type and vertex count identifiers are allowed only on the interface "
             "qualifier out, not on an "
             "output block, block member, or variable declaration.");
        status = slvSTATUS_COMPILE_ERROR;
    }
    return status;
}
