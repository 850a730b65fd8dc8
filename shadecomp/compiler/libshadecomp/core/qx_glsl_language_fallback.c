/*
 * Language version and extension queries used by the compiler core, for
 * builds that do not yet carry the language-state sources. The language
 * version word holds the major version in bits 24 to 31, the minor version
 * in bits 16 to 23 and the family in bits 8 to 15 (1 desktop, 0 ES).
 */
#include "qx_glsl_core_base.h"

#ifndef QX_GLSL_HAVE_LANGUAGE

static bool _IsDesktop(sloCOMPILER* compiler)
{
    return compiler != NULL && ((compiler->langVersion >> 8) & 0xFFu) == 1u;
}

uint32_t sloCOMPILER_GetClientApiVersion(sloCOMPILER* compiler)
{
    return compiler->clientApiVersion;
}

bool sloCOMPILER_IsOGLVersion(sloCOMPILER* compiler)
{
    return _IsDesktop(compiler);
}

bool sloCOMPILER_IsVarnoVersion(sloCOMPILER* compiler)
{
    return compiler != NULL && ((compiler->langVersion >> 24) > 2u || _IsDesktop(compiler));
}

bool sloCOMPILER_IsOGL11Version(sloCOMPILER* compiler)
{
    return _IsDesktop(compiler) && compiler->langVersion == 0x01010100u;
}

bool sloCOMPILER_IsOGL40VersionOrAbove(sloCOMPILER* compiler, bool orAbove)
{
    return _IsDesktop(compiler) && (orAbove ? compiler->langVersion > 0x040000FFu : compiler->langVersion == 0x04000100u);
}

bool sloCOMPILER_Extension2Enabled(sloCOMPILER* compiler, uint32_t bits)
{
    return bits == 0 || (compiler->extension2 & bits) != 0;
}

bool sloCOMPILER_ExtensionEnabled(sloCOMPILER* compiler, const uint32_t pair[2])
{
    if (pair[0] == 0 && pair[1] == 0) {
        return true;
    }
    return (pair[0] & compiler->extension1) != 0 || (pair[1] & compiler->extension2) != 0;
}

bool sloCOMPILER_ExtensionEnabledCheck(sloCOMPILER* compiler, const uint32_t pair[2], bool all)
{
    if (!all) {
        return sloCOMPILER_ExtensionEnabled(compiler, pair);
    }
    if (pair[0] == 0 && pair[1] == 0) {
        return true;
    }
    return (pair[0] == 0 || (compiler->extension1 & pair[0]) == pair[0]) &&
           (pair[1] == 0 || (compiler->extension2 & pair[1]) == pair[1]);
}

#endif
