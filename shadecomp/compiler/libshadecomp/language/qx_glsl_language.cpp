/* Language version, client API and extension state of a compiler context. */
#include "qx_glsl_language.h"

#include <string.h>

#include "kal.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "tsc.h"

// Keeps the language state of one compiler context: the version word, the client API and two
// extension masks, plus a few plain switches. Setting a version writes the word and rewrites the
// level bits in extension1; the profile, default-extension and enable calls then change the same
// masks, and the predicates read them back. Order matters, because a desktop version replaces
// extension1 whole and an ES version drops selected bits, so bits added earlier may not survive. A
// requirement of zero counts as met throughout.
#define slmSTATUS_UNKNOWN_VERSION (-17)
// Returned when a requirement is not met, so callers can tell it from the -1 given for a NULL
// context.
#define slmSTATUS_EXTENSION_NOT_ENABLED (-13)

// A NULL context reads as ES 1.00, in agreement with sloCOMPILER_IsES20Version.
uint32_t sloCOMPILER_GetLanguageVersion(sloCOMPILER *compiler) {
    return compiler ? compiler->langVersion : slmVERSION_ES100;
}

uint32_t sloCOMPILER_GetClientApiVersion(sloCOMPILER *compiler) {
    return compiler ? compiler->clientApiVersion : 0u;
}

// Zero is no valid version word: its family byte reads as ES but its major is 0, so all the
// version predicates below are false until a version is set. The client API and the masks keep
// their values.
int32_t sloCOMPILER_CleanLanguageVersion(sloCOMPILER *compiler) {
    if (compiler)
        compiler->langVersion = 0;
    return 0;
}

/* One row of the #version effects: the language word and client API that a
 * version sets and how it changes the ES-family mask. ES rows clear and set
 * bits of extension1; desktop rows assign extension1 whole. */
typedef struct {
    // The number as written after #version. ES and desktop rows are in separate tables because 100
    // occurs in both.
    uint32_t number;
    uint32_t word;
    // Desktop rows hold 0 here and the desktop path does not apply it, so the client API stays as
    // it was.
    uint32_t api;   /* ES rows only */
    uint32_t keep;  /* ES rows: extension1 &= keep */
    uint32_t clear; /* ES rows: extension1 &= ~clear */
    // Applied after keep and clear, so a bit in both clear and set ends up on. In the 320 row,
    // clear is 0x7C0 but set restores 0x780 of it, which leaves 0x40 as the one bit really
    // removed.
    uint32_t set;   /* ES rows: extension1 |= set; desktop rows: extension1 = set */
    // Only desktop rows use this. The bits are ORed in, so a second version call does not take
    // away those of the first.
    uint32_t ext2;  /* bits added to extension2 */
} slsVERSION_EFFECT;

/* clang-format off */
static const slsVERSION_EFFECT _esVersions[] = {
    {100, slmVERSION_ES100, slmCLIENT_API_ES20, 0xFC62081Fu, 0,      0x40u,        0},
    {300, slmVERSION_ES300, slmCLIENT_API_ES30, 0xFFFFFFFFu, 0x260u, 0x20u,        0},
    {310, slmVERSION_ES310, slmCLIENT_API_ES31, 0xFFFFFFFFu, 0x40u,  0x20000220u,  0},
    {320, slmVERSION_ES320, slmCLIENT_API_ES32, 0xFFFFFFFFu, 0x7C0u, 0x239DF7A0u,  0},
};

// Number 100 is accepted as an alias of 110, with the same word and masks. Rows up to 130 add
// 0x100, the compatibility bit; later rows leave it to the profile call or the default extensions.
static const slsVERSION_EFFECT _desktopVersions[] = {
    {100, slmVERSION_GL110, 0, 0, 0, 0x10000040u, 0x100u},
    {110, slmVERSION_GL110, 0, 0, 0, 0x10000040u, 0x100u},
    {120, slmVERSION_GL120, 0, 0, 0, 0x10400040u, 0x40100u},
    {130, slmVERSION_GL130, 0, 0, 0, 0x10400260u, 0x100u},
    {140, slmVERSION_GL140, 0, 0, 0, 0x10C00260u, 0x4000u},
    {150, slmVERSION_GL150, 0, 0, 0, 0x10F04260u, 0x4020u},
    {330, slmVERSION_GL330, 0, 0, 0, 0x10F04260u, 0x4020u},
    {400, slmVERSION_GL400, 0, 0, 0, 0x18F3E260u, 0x24020u},
    {430, slmVERSION_GL430, 0, 0, 0, 0x18F3E260u, 0x4000u},
};
/* clang-format on */
/* 4.30 keeps the rectangle textures (0x4000) that every desktop version
 * from 1.40 on has in its core: without the bit a 4.30 shader would refuse
 * sampler2DRect, which 1.40 to 4.00 accept. */

/* Library shaders of desktop 4.x also get the ESSL 3.10 level bit. */
#define slmEXT1_DESKTOP4_LIBRARY 0x38B3E260u
// Compared with the ordinary 4.x mask 0x18F3E260, the library mask adds 0x20000000 and lacks
// 0x400000, the bit of GL_EXT_shader_implicit_conversions, so it is not a superset.
#define slmSHADER_KIND_LIBRARY 6u
/* Added to extension2 by 4.30 when bit 19 of the back end's feature-switch word is set. */
#define slmEXT2_GL430_EXTRAS 0x28000u

// Looks the number up in the family's table and applies its row. A NULL context gives -1; an
// unknown number still leaves a usable version in force, but returns -17. Call it before
// sloCOMPILER_SetVersionProfile, since desktop rows up to 130 set the compatibility bit again, and
// with shaderType already set, since the 4.x rows read it.
int32_t sloCOMPILER_SetLanguageVersion(sloCOMPILER *compiler, uint32_t version, bool desktop) {
    size_t i;
    if (!compiler)
        return -1;
    if (!desktop) {
        for (i = 0; i < sizeof(_esVersions) / sizeof(_esVersions[0]); i++) {
            const slsVERSION_EFFECT *row = &_esVersions[i];
            if (row->number != version)
                continue;
            compiler->langVersion = row->word;
            compiler->clientApiVersion = row->api;
            // Starting from 0x40, version 300 clears 0x260 and sets 0x20, giving 0x20. Bits
            // outside the row's masks survive, so a default extension such as 0x100 stays on under
            // 300, while the keep mask of version 100 removes it.
            compiler->extension1 = ((compiler->extension1 & row->keep) & ~row->clear) | row->set;
            return 0;
        }
        compiler->langVersion = slmVERSION_ES100;
        // Only the two lowest level bits are corrected here: unlike the row for 100, this path
        // applies no keep mask and leaves the client API unchanged.
        compiler->extension1 = (compiler->extension1 & ~0x60u) | 0x40u;
        return slmSTATUS_UNKNOWN_VERSION;
    }
    for (i = 0; i < sizeof(_desktopVersions) / sizeof(_desktopVersions[0]); i++) {
        const slsVERSION_EFFECT *row = &_desktopVersions[i];
        if (row->number != version)
            continue;
        compiler->langVersion = row->word;
        // A plain assignment: ES-family bits enabled before, and the hardware inverse-trigonometry
        // bit, are lost unless they are enabled after this call.
        compiler->extension1 = row->set;
        compiler->extension2 |= row->ext2;
        // Both rows from 400 on have the same extension1 value, so one library mask can replace
        // either.
        if (version >= 400 && compiler->shaderType == slmSHADER_KIND_LIBRARY)
            compiler->extension1 = slmEXT1_DESKTOP4_LIBRARY;
        if (version == 430) {
            const qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
            // The option record may be absent, in which case 4.30 gets only its row's bits. The
            // extras include 0x8000, the GL_ARB_compute_shader bit.
            if (option && (option->featureSwitches & qxOPT_FEATURE_BIT19))
                compiler->extension2 |= slmEXT2_GL430_EXTRAS;
        }
        return 0;
    }
    // Numbers without a row, such as 420, come here. The word and extension1 match desktop 1.10,
    // but extension2 is left alone, so the 0x100 of the 110 row is not added.
    compiler->langVersion = slmVERSION_GL110;
    compiler->extension1 = 0x10000040u;
    return slmSTATUS_UNKNOWN_VERSION;
}

// The state flag and the GL_ARB_compatibility bit are changed as a pair, so code that tests either
// one sees the same profile. Other bits of both fields are kept.
int32_t sloCOMPILER_SetVersionProfile(sloCOMPILER *compiler, bool core) {
    if (!compiler)
        return -1;
    if (core) {
        /* the core profile has none of the compatibility built-ins */
        compiler->stateFlags &= ~slmSTATE_COMPATIBILITY_PROFILE;
        compiler->extension2 &= ~slmEXT2_ARB_COMPATIBILITY;
    } else {
        compiler->stateFlags |= slmSTATE_COMPATIBILITY_PROFILE;
        compiler->extension2 |= slmEXT2_ARB_COMPATIBILITY;
    }
    return 0;
}

// Extracts bits 8-15: 0x04030100 gives 1 for desktop and 0x03010000 gives 0 for ES. There is no
// NULL test, so callers check the context first.
static uint32_t _family(sloCOMPILER *compiler) {
    return (compiler->langVersion >> 8) & 0xFFu;
}

bool sloCOMPILER_IsOGLVersion(sloCOMPILER *compiler) {
    return compiler && _family(compiler) == 1u;
}

// True for each desktop version, even 1.10, and for ES from major 3 on; ES 1.00 is the version
// word that fails both halves.
bool sloCOMPILER_IsVarnoVersion(sloCOMPILER *compiler) {
    return compiler && ((compiler->langVersion >> 24) > 2u || _family(compiler) == 1u);
}

bool sloCOMPILER_IsES20Version(sloCOMPILER *compiler) {
    return !compiler || compiler->langVersion == slmVERSION_ES100;
}

bool sloCOMPILER_IsES30Version(sloCOMPILER *compiler) {
    return compiler && compiler->langVersion == slmVERSION_ES300;
}

// The family test is needed because desktop 3.30 (0x03030100) also has major 3.
bool sloCOMPILER_IsES30VersionOrAbove(sloCOMPILER *compiler) {
    return compiler && _family(compiler) == 0u && (compiler->langVersion >> 24) >= 3u;
}

// Within one family, whole words order like versions, as the major is in the top byte and the
// minor below it. Without the family test, desktop 3.30 would compare as higher than ES 3.10.
bool sloCOMPILER_IsES31VersionOrAbove(sloCOMPILER *compiler) {
    return compiler && _family(compiler) == 0u && compiler->langVersion >= slmVERSION_ES310;
}

// The bound is the largest word with major 3 and minor 1, so 0x03020000 passes and no 3.1 word
// does.
bool sloCOMPILER_IsES32VersionOrAbove(sloCOMPILER *compiler) {
    return compiler && _family(compiler) == 0u && compiler->langVersion > 0x0301FFFFu;
}

static bool _isDesktopWord(sloCOMPILER *compiler, uint32_t word) {
    return compiler && _family(compiler) == 1u && compiler->langVersion == word;
}

bool sloCOMPILER_IsOGL11Version(sloCOMPILER *compiler) {
    return _isDesktopWord(compiler, slmVERSION_GL110);
}
bool sloCOMPILER_IsOGL12Version(sloCOMPILER *compiler) {
    return _isDesktopWord(compiler, slmVERSION_GL120);
}
bool sloCOMPILER_IsOGL13Version(sloCOMPILER *compiler) {
    return _isDesktopWord(compiler, slmVERSION_GL130);
}
bool sloCOMPILER_IsOGL14Version(sloCOMPILER *compiler) {
    return _isDesktopWord(compiler, slmVERSION_GL140);
}

// Shared test behind the desktop predicates with an orAbove switch: false asks for exactly that
// version, true for it or a later one. The family is checked first because ES 3.10 (0x03010000) is
// numerically above desktop 1.50 (0x01050100).
static bool _isDesktopAtLeast(sloCOMPILER *compiler, uint32_t word, bool orAbove) {
    if (!compiler || _family(compiler) != 1u)
        return false;
    return orAbove ? compiler->langVersion >= word : compiler->langVersion == word;
}

bool sloCOMPILER_IsOGL15VersionOrAbove(sloCOMPILER *compiler, bool orAbove) {
    return _isDesktopAtLeast(compiler, slmVERSION_GL150, orAbove);
}

bool sloCOMPILER_IsOGL33VersionOrAbove(sloCOMPILER *compiler, bool orAbove) {
    return _isDesktopAtLeast(compiler, slmVERSION_GL330, orAbove);
}

bool sloCOMPILER_IsOGL40VersionOrAbove(sloCOMPILER *compiler, bool orAbove) {
    return _isDesktopAtLeast(compiler, slmVERSION_GL400, orAbove);
}

// No row of the desktop table sets the word 4.20, so after a #version directive this holds only
// with orAbove, for 4.30.
bool sloCOMPILER_IsOGL42VersionOrAbove(sloCOMPILER *compiler, bool orAbove) {
    return _isDesktopAtLeast(compiler, 0x04020100u, orAbove);
}

// True when at least one of the bits is on. With only 0x4000 enabled, a request for 0x1C000
// succeeds here but fails in sloCOMPILER_Extension1AllEnabled.
bool sloCOMPILER_Extension1Enabled(sloCOMPILER *compiler, uint32_t bits) {
    return bits == 0u || (compiler && (compiler->extension1 & bits) != 0u);
}

bool sloCOMPILER_Extension2Enabled(sloCOMPILER *compiler, uint32_t bits) {
    return bits == 0u || (compiler && (compiler->extension2 & bits) != 0u);
}

bool sloCOMPILER_Extension1AllEnabled(sloCOMPILER *compiler, uint32_t bits) {
    return bits == 0u || (compiler && (compiler->extension1 & bits) == bits);
}

bool sloCOMPILER_Extension2AllEnabled(sloCOMPILER *compiler, uint32_t bits) {
    return bits == 0u || (compiler && (compiler->extension2 & bits) == bits);
}

// One bit from either family is enough: {0x2000, 0x800} is met by the ES or the desktop cube-map
// array extension alone. A NULL or {0, 0} pair passes even without a context.
bool sloCOMPILER_ExtensionEnabled(sloCOMPILER *compiler, const uint32_t pair[2]) {
    if (!pair || (pair[0] == 0u && pair[1] == 0u))
        return true;
    if (!compiler)
        return false;
    return (compiler->extension1 & pair[0]) != 0u || (compiler->extension2 & pair[1]) != 0u;
}

bool sloCOMPILER_ExtensionAllEnabled(sloCOMPILER *compiler, const uint32_t pair[2]) {
    if (!pair || (pair[0] == 0u && pair[1] == 0u))
        return true;
    if (!compiler)
        return false;
    // Both halves must be complete. A zero half compares 0 with 0 and so puts no condition on its
    // family.
    return (compiler->extension1 & pair[0]) == pair[0] &&
           (compiler->extension2 & pair[1]) == pair[1];
}

bool sloCOMPILER_ExtensionEnabledCheck(sloCOMPILER *compiler, const uint32_t pair[2], bool all) {
    return all ? sloCOMPILER_ExtensionAllEnabled(compiler, pair)
               : sloCOMPILER_ExtensionEnabled(compiler, pair);
}

// Takes the pair packed in one word: 0x0000080000002000 splits into ES bits 0x2000 and desktop
// bits 0x800, and one enabled bit in either half suffices. A NULL context fails unless the
// requirement is zero.
int32_t sloCOMPILER_ExtensionRequirementEnabled(sloCOMPILER *compiler, uint64_t requirement) {
    uint32_t es = (uint32_t)(requirement & 0xFFFFFFFFu);
    uint32_t desktop = (uint32_t)(requirement >> 32);
    if (es == 0u && desktop == 0u)
        return 0;
    if (compiler && (compiler->extension1 & es) != 0u)
        return 0;
    if (compiler && desktop != 0u && (compiler->extension2 & desktop) != 0u)
        return 0;
    return slmSTATUS_EXTENSION_NOT_ENABLED;
}

int32_t sloCOMPILER_BuiltinFuncEnabled(sloCOMPILER *compiler, const char *builtin) {
    return sloCOMPILER_ExtensionRequirementEnabled(compiler,
                                                   slGetBuiltinFunctionExtension(builtin));
}

// Bits are plain switches without a count of who set them. Disabling {0x1C000, 0x4} therefore also
// turns off 0x4000 and 0x8000, which other ES rows use. Companion ES bits are not added here; the
// caller puts them in pair[0].
int32_t sloCOMPILER_EnableExtension(sloCOMPILER *compiler, const uint32_t pair[2], bool enable) {
    if (!compiler || !pair)
        return -1;
    if (enable) {
        compiler->extension1 |= pair[0];
        compiler->extension2 |= pair[1];
    } else {
        compiler->extension1 &= ~pair[0];
        compiler->extension2 &= ~pair[1];
    }
    return 0;
}

// Replaces the whole record instead of adding to it, so the caller passes the complete set. The
// enabled tests do not look at it.
int32_t sloCOMPILER_SetUnprovidedExtensions(sloCOMPILER *compiler, uint32_t desktopBits) {
    if (compiler)
        compiler->unprovidedExtension2 = desktopBits;
    return 0;
}

uint32_t sloCOMPILER_GetUnprovidedExtensions(sloCOMPILER *compiler) {
    return compiler ? compiler->unprovidedExtension2 : 0u;
}

// Also wipes the language-level bits, as they live in extension1, so a version must be set again
// before level tests mean anything. The record of unprovided extensions is kept.
int32_t sloCOMPILER_CleanExtensions(sloCOMPILER *compiler) {
    if (compiler) {
        compiler->extension1 = 0;
        compiler->extension2 = 0;
    }
    return 0;
}

/* Rows enabled from the capability record's lists, by their bit value. */
static const uint32_t _defaultESBits[] = {
    0x100u,   0x400u,   0x1000u,   0x2000u,   0x4000u,   0x8000u,    0x1C000u,   0x24000u,
    0x40000u, 0x80000u, 0x104000u, 0x204000u, 0x800000u, 0x1000000u, 0x4000000u, 0x1BFF500u,
};
/* GL_ARB_explicit_attrib_location (0x2) is not among them: GLSL 1.50 takes
 * location layouts only after the shader enables it (3.30 has them in its
 * core). */
static const uint32_t _defaultDesktopBits[] = {
    0x1u, 0x4u, 0x8u, 0x10u, 0x20u, 0x100u, 0x800u, 0x2000u, 0x10000u, 0x80000u,
};

/* Native inverse trigonometry: the third 64-bit feature word of the
 * hardware caps holds the test's three flags in its low bits; the first
 * must be set together with the second or the third. */
#define slmHW_INVERSE_TRIG_WORD 4
#define slmHW_INVERSE_TRIG_BASE 0x8u
#define slmHW_INVERSE_TRIG_ALT1 0x10u
#define slmHW_INVERSE_TRIG_ALT2 0x20u

// Of these three flags, 0x18 or 0x28 passes, while 0x08 alone or 0x30 without the base flag does
// not. Absent caps count as no native support.
static bool _hwHasNativeInverseTrig(const qxHW_CAPS *caps) {
    uint32_t word;
    if (!caps)
        return false;
    word = caps->featureFlags[slmHW_INVERSE_TRIG_WORD];
    return (word & slmHW_INVERSE_TRIG_BASE) &&
           (word & (slmHW_INVERSE_TRIG_ALT1 | slmHW_INVERSE_TRIG_ALT2));
}

// Compares whole values, not overlapping bits: a listed 0x4000 does not admit a row of 0x1C000,
// which needs its own entry.
static bool _bitListed(const uint32_t *list, size_t count, uint32_t bit) {
    size_t i;
    for (i = 0; i < count; i++)
        if (list[i] == bit)
            return true;
    return false;
}

// Only adds bits, so the masks must be cleaned first if an earlier compile's state should not
// remain. A row needs two things: its bit in the default list and its name in the capability text.
// The alias and version-range columns are not consulted, and a missing capability text just skips
// its family.
int32_t sloCOMPILER_EnableDefaultExtensions(sloCOMPILER *compiler) {
    const qxGLSL_CAPS *caps;
    size_t i;
    if (!compiler)
        return 0;
    caps = qxGetGLSLCaps();
    if (caps && caps->esExtensions) {
        for (i = 0; i < slmES_EXTENSION_COUNT; i++) {
            const slsEXTENSION_INFO *row = &slExtensionTableES[i];
            if (_bitListed(_defaultESBits, sizeof(_defaultESBits) / sizeof(_defaultESBits[0]),
                           row->bit) &&
                qxoOS_StrStr(caps->esExtensions, row->extension, NULL))
                compiler->extension1 |= row->bit;
        }
    }
    if (caps && caps->glExtensions) {
        for (i = 0; i < slmDESKTOP_EXTENSION_COUNT; i++) {
            const slsEXTENSION_INFO *row = &slExtensionTableDesktop[i];
            // Rows that share a bit both pass this test, so for 0x10000 the ARB or the ATI name in
            // the text is enough.
            if (_bitListed(_defaultDesktopBits,
                           sizeof(_defaultDesktopBits) / sizeof(_defaultDesktopBits[0]),
                           row->bit) &&
                qxoOS_StrStr(caps->glExtensions, row->extension, NULL))
                compiler->extension2 |= row->bit;
        }
    }
    // Independent of the extension texts: it is set from the hardware caps even when no language
    // capability record exists.
    if (_hwHasNativeInverseTrig(qxGetHWCaps()))
        compiler->extension1 |= slmLEVEL_HW_INVERSE_TRIG;
    return 0;
}

// Like the other plain setters below, it ignores a NULL context and still returns 0, unlike the
// version and extension setters that report -1.
int32_t sloCOMPILER_SetDebug(sloCOMPILER *compiler, uint32_t on) {
    if (compiler)
        compiler->debug = on;
    return 0;
}

int32_t sloCOMPILER_SetOptimize(sloCOMPILER *compiler, uint32_t on) {
    if (compiler)
        compiler->optimize = on;
    return 0;
}

int32_t sloCOMPILER_SetOutputInvariant(sloCOMPILER *compiler, uint32_t on) {
    if (compiler)
        compiler->outputInvariant = on;
    return 0;
}

uint32_t sloCOMPILER_GetOutputInvariant(sloCOMPILER *compiler) {
    return compiler ? compiler->outputInvariant : 0u;
}

// The value is stored as given; nothing here interprets or checks it.
int32_t sloCOMPILER_SetScannerState(sloCOMPILER *compiler, uint32_t state) {
    if (compiler)
        compiler->scannerState = state;
    return 0;
}

uint32_t sloCOMPILER_GetScannerState(sloCOMPILER *compiler) {
    return compiler ? compiler->scannerState : 0u;
}

bool sloCOMPILER_ExpandNorm(sloCOMPILER *compiler) {
    return compiler && (compiler->compileFlags & 0x10000u) != 0u;
}
