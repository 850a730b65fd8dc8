/* Stage layout completeness of tessellation and geometry shaders. */
#include "qx_glsl_stage_layouts.h"

#include "qx_glsl_default_layouts.h"
#include "qx_glsl_language.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_name.h"

namespace {

// Checks that a tessellation or geometry shader has declared the layouts its stage needs, and
// spreads default layouts over global variables. The check reads the compiler's default input and
// output layout records, where -1 marks an unset count or geometry primitive, and either fills in
// a default or leaves a warning and a link error code. The merge reads the same two records and
// writes into the data types of matching globals. Neither step stops the compile: the check
// returns success even after a missing declaration.
constexpr int32_t kLinkErrorPrimitive = -1023, kLinkErrorCount = -1024;
constexpr uint32_t kShaderTessControl = 9, kShaderTessEval = 10, kShaderGeometry = 11;
/* GL_ARB_geometry_shader4, GL_EXT_geometry_shader4 (desktop extension bits) */
constexpr uint32_t kDesktopGeometryExtensions = 0x40u | 0x80u;
/* geometry primitive codes of the layout record */
constexpr int32_t kTriangles = 3, kTriangleStrip = 6;

// The error field holds a single code, so a later call replaces an earlier one: outside desktop
// GL, a geometry shader lacking both its input primitive and max_vertices gives two warnings but
// ends with -1024.
void missing(sloCOMPILER *compiler, int32_t linkError, const char *message) {
    sloCOMPILER_Report(compiler, 0, 0, slvREPORT_WARN, "%s", message);
    compiler->notStagesRelatedLinkError = (uint32_t)linkError;
}

/* One geometry layout value: unset (-1) is reported, or under desktop GL
 * takes its default where the geometry extensions are on. */
void geometryValue(sloCOMPILER *compiler, int32_t *value, int32_t fallback, int32_t linkError,
                   const char *message) {
    // Only -1 counts as unset, so a declared max_vertices of 0 passes through without a warning.
    if (*value != -1)
        return;
    if (!sloCOMPILER_IsOGLVersion(compiler))
        missing(compiler, linkError, message);
    else if (compiler->extension2 & kDesktopGeometryExtensions)
        *value = fallback;
}

} // namespace

extern "C" int32_t slCheckStageLayouts(sloCOMPILER *compiler) {
    slsLAYOUT_QUALIFIER &in = compiler->defaultInLayout.layout;
    slsLAYOUT_QUALIFIER &out = compiler->defaultOutLayout.layout;
    switch (compiler->shaderType) {
    case kShaderTessControl:
        if (out.vertices == -1)
            missing(compiler, kLinkErrorCount,
                    "The output patch vertex count is not specified in the compiled "
                    "tessellation control shader object.");
        break;
    case kShaderTessEval:
        /* the record's primitive mode starts as triangles: only the
         * identifier bit says it was declared */
        if (!((uint32_t)in.stageIds & slmSTAGE_PRIMITIVE_MODE))
            missing(compiler, kLinkErrorPrimitive,
                    "The tessellation evaluation shader object in a program must declare a "
                    "primitive mode in its input layout.");
        break;
    case kShaderGeometry:
        geometryValue(compiler, &in.geometryPrimitive, kTriangles, kLinkErrorPrimitive,
                      "The geometry shader object in a program must declare the input primitive "
                      "layout.");
        geometryValue(compiler, &out.geometryPrimitive, kTriangleStrip, kLinkErrorPrimitive,
                      "The geometry shader object in a program must declare the output primitive "
                      "layout.");
        geometryValue(compiler, &out.maxVertices, 0, kLinkErrorCount,
                      "The geometry shader object in a program must declare the output "
                      "max_vertices layout.");
        // Unlike the values above, this default depends on neither the language nor an extension,
        // and it raises no warning.
        if (in.invocations == -1)
            in.invocations = 1;
        break;
    default:
        break;
    }
    return slvSTATUS_OK;
}

namespace {

// Any storage other than slvDEFAULT_IN_STORAGE is treated as the output direction, so callers must
// pass one of the two default storages.
bool takesDefaultOf(uint32_t storage, uint32_t qualifier) {
    if (storage == slvDEFAULT_IN_STORAGE)
        return qualifier == slvSTORAGE_ATTRIBUTE || qualifier == slvSTORAGE_VARYING_IN;
    return qualifier == slvSTORAGE_VARYING_OUT || qualifier == slvSTORAGE_FRAGMENT_OUT;
}

} // namespace

extern "C" void slMergePendingDefaultLayouts(sloCOMPILER *compiler) {
    if (!compiler->globalSpace)
        return;
    const slsDEFAULT_IO_LAYOUT *pending[2] = {&compiler->defaultInLayout,
                                              &compiler->defaultOutLayout};
    for (const slsDEFAULT_IO_LAYOUT *p : pending) {
        slsLAYOUT_QUALIFIER layout;
        // The layout is fetched into a local copy, and a failed fetch skips this direction only;
        // the other one is still merged.
        if (!p->layoutStatement || sloCOMPILER_GetDefaultLayout(compiler, &layout, p->storage) < 0)
            continue;
        slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
            slsNAME *name = reinterpret_cast<slsNAME *>(node);
            slsDATA_TYPE *type = name->dataType;
            // The merge changes the data type record the name points to, not the name itself, so a
            // name without a type is passed over, as are names that are not variables.
            if (name->type == slvNAME_VARIABLE && type &&
                takesDefaultOf(p->storage, (uint32_t)type->qualifier))
                sloCOMPILER_MergeLayoutId(compiler, &layout, &type->layout);
        }
    }
}
