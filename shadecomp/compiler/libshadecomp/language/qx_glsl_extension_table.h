/* Extension tables and the #version table of the shading-language compiler.
 *
 * The rows are defined once (qx_glsl_extension_table.c). The compiler core
 * reads the read-only rows to enable the default extensions of a compile;
 * the preprocessor keeps process-wide writable copies whose behaviour flags
 * it refreshes from the supported-extension text before every compile. The
 * writable copies rely on the front-end compiler lock: one compile at a time. */
#ifndef QX_GLSL_EXTENSION_TABLE_H
#define QX_GLSL_EXTENSION_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Language version words: major in bits 24-31, minor in bits 16-23, family in
 * bits 8-15 (1 desktop GLSL, 0 ES). */
#define slmVERSION_ES100 0x01010000u
#define slmVERSION_ES300 0x03000000u
#define slmVERSION_ES310 0x03010000u
#define slmVERSION_ES320 0x03020000u
#define slmVERSION_GL110 0x01010100u
#define slmVERSION_GL120 0x01020100u
#define slmVERSION_GL130 0x01030100u
#define slmVERSION_GL140 0x01040100u
#define slmVERSION_GL150 0x01050100u
#define slmVERSION_GL330 0x03030100u
#define slmVERSION_GL400 0x04000100u
#define slmVERSION_GL430 0x04030100u
#define slmVERSION_ANY_LOW 0u
#define slmVERSION_ANY_HIGH 0xFFFFFFFFu

/* How a row's behaviour flags are refreshed before each compile. */
typedef enum slvEXTENSION_REFRESH {
    slvEXTENSION_REFRESH_FIXED = 0,      /* keep the table's values */
    slvEXTENSION_REFRESH_TEXT = 1,       /* all four = name is in the supported text */
    slvEXTENSION_REFRESH_ENABLE_ONLY = 2 /* only "enable": 1 under client API 4 */
} slvEXTENSION_REFRESH;

typedef struct slsEXTENSION_INFO {
    const char *extension; /* extension name */
    uint32_t bit;          /* bits in extension1 (ES table) or extension2 (desktop) */
    uint32_t enable;       /* behaviour "enable" allowed */
    uint32_t disable;      /* behaviour "disable" allowed */
    uint32_t warn;         /* behaviour "warn" allowed */
    uint32_t require;      /* behaviour "require" allowed */
    uint32_t minVersion;   /* lowest language version word, included */
    uint32_t maxVersion;   /* highest language version word, included */
    const char *alias;     /* other accepted name, or NULL */
    uint32_t refresh;      /* slvEXTENSION_REFRESH */
} slsEXTENSION_INFO;

#define slmES_EXTENSION_COUNT 26
#define slmDESKTOP_EXTENSION_COUNT 19

/* Read-only rows, in table order. */
extern const slsEXTENSION_INFO slExtensionTableES[slmES_EXTENSION_COUNT];
extern const slsEXTENSION_INFO slExtensionTableDesktop[slmDESKTOP_EXTENSION_COUNT];

/* The ES-family bits that a desktop extension row switches along with its
 * own desktop bit (0 for most rows). */
uint32_t slGetDesktopExtensionCompanionES(uint32_t desktopBit);
/* The name of the first desktop row whose bit is desktopBit, or NULL. */
const char *slGetDesktopExtensionName(uint32_t desktopBit);

/* One row of the #version table. */
typedef struct ppsVERSION_INFO {
    int32_t number;      /* number after #version */
    uint32_t desktop;    /* 1 desktop GLSL row, 0 ES row */
    const char *profile; /* text that must follow the number, or NULL */
    uint32_t allowed;    /* recomputed by every #version directive */
} ppsVERSION_INFO;

#define slmVERSION_INFO_COUNT 13

#ifdef __cplusplus
}
#endif

#endif
