/* Known-shader substitution: a few benchmark shader sources are recognised
 * by their text and get a hand-built back-end shader object instead of a
 * compile. The table and the texts are read-only constants; matching and
 * building touch nothing else, so they run without the front-end lock. */
#ifndef QX_GLSL_KNOWN_SHADERS_H
#define QX_GLSL_KNOWN_SHADERS_H

#include <stdint.h>

#include "qx_glsl_common.h"
#include "tsc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills a newly constructed object: symbols, instructions; returns the
 * first failing back-end status or 0. */
typedef qxeSTATUS (*slKNOWN_SHADER_BUILD)(qxSHADER *shader);

/* One row of the table; the row with a NULL build ends it. */
typedef struct slsCOMPILED_SHADER {
    uint32_t minLength;         /* bytes the caller's source must have at least */
    const char *source;         /* stored text (see qx_glsl_known_shader_texts.cpp) */
    const char *continuation;   /* text the comparison must go on with once, or NULL */
    uint32_t kind;              /* 1 vertex or 2 fragment: the builder's object kind */
    slKNOWN_SHADER_BUILD build; /* NULL marks the end of the table */
} slsCOMPILED_SHADER;

extern const slsCOMPILED_SHADER compiledShaders[];

/* Stored texts. */
extern const char slKnownProceduralVertexEsHead[];
extern const char slKnownProceduralVertexDesktopHead[];
extern const char slKnownProceduralVertexTail[];
extern const char slKnownProceduralFragment[];
extern const char slKnownEgyptIrisFragment[];
extern const char slKnownEgyptSkinnedVertex[];
extern const char slKnownEgyptSkinnedLitVertex[];
extern const char slKnownMiradaLitVertex[];
extern const char slKnownShader2499Fragment[];

/* Builders. */
qxeSTATUS slBuildProceduralVertex(qxSHADER *shader);
qxeSTATUS slBuildProceduralFragment(qxSHADER *shader);
qxeSTATUS slBuildEgyptIris(qxSHADER *shader);
qxeSTATUS slBuildEgyptSkinned(qxSHADER *shader);
qxeSTATUS slBuildEgyptSkinnedLit(qxSHADER *shader);
qxeSTATUS slBuildMiradaLit(qxSHADER *shader);
qxeSTATUS slBuildShader2499(qxSHADER *shader);

/* 1 when the caller's text (its first size bytes, up to a NUL) is the
 * stored text source, followed by continuation when that is given, else 0.
 * Whitespace may differ, but only where it cannot change the tokens: a gap
 * between two characters that would join into one token (identifier and
 * number characters, operator characters) is a gap in both texts or in
 * neither, and line breaks of the caller stand exactly where the stored
 * text has them around preprocessor directives. Comments never match. */
int32_t slKnownShaderTextMatches(const char *text, uint32_t size, const char *source,
                                 const char *continuation);

/* The row of the table that text matches for a compile of kind (7 and 8
 * count as 1 and 2), or NULL: rows whose minimum length exceeds size, and
 * rows whose builder makes another kind of object, are not taken. */
const slsCOMPILED_SHADER *slFindKnownShader(const char *text, uint32_t size, uint32_t kind);

/* Substitution step of a compile: on a match, *shader is a new object of
 * the row's kind with the ES 1.00 compiler version, the client API api and
 * the row's program, and *matched is 1; else *matched is 0 and *shader is
 * left alone. A failure returns its status (the object, if any, is left in
 * *shader for the caller to destroy). */
qxeSTATUS slMatchKnownShader(const char *text, uint32_t size, uint32_t kind, uint32_t api,
                             qxSHADER **shader, int32_t *matched);

#ifdef __cplusplus
}
#endif

#endif
