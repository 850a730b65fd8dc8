/* Groups, conditional sections, text lines and control directives. */
#ifndef QX_GLSL_SYNTAX_H
#define QX_GLSL_SYNTAX_H

#include "qx_glsl_preprocessor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Group contexts. */
#define ppmGROUP_TOP 0
/* Zero is the only context outside a conditional section, and the three nonzero values are its
   branches. They are plain integers, passed as the context argument of ppoPREPROCESSOR_Group, so
   the compiler does not reject a value outside 0 to 3. */
#define ppmGROUP_IF 1
#define ppmGROUP_ELSE 2
#define ppmGROUP_ELIF 3

/* Behaviours of #extension. */
typedef enum ppeEXTENSION_BEHAVIOR {
    /* judgeToSetExtension takes its behaviour as an int32_t, so these enumerators convert silently
       on the way in and the type gives no range check there. */
    ppvBEHAVIOR_REQUIRE = 0,
    ppvBEHAVIOR_ENABLE = 1,
    ppvBEHAVIOR_WARN = 2,
    ppvBEHAVIOR_DISABLE = 3
} ppeEXTENSION_BEHAVIOR;

/* Table selectors of judgeToSetExtension / ppoPREPROCESSOR_SetExtensionWithSel. */
#define ppmTABLE_ES 0
#define ppmTABLE_DESKTOP 1

int32_t ppoPREPROCESSOR_Group(ppoPREPROCESSOR *pp, int32_t context);
int32_t ppoPREPROCESSOR_GroupPart(ppoPREPROCESSOR *pp);
/* The directive token is already read when this is called and is handed over, as for
   ppoPREPROCESSOR_ControlLine. The handlers from ppoPREPROCESSOR_Define to ppoPREPROCESSOR_Line
   get only pp, so whatever they need must be reached through it. */
int32_t ppoPREPROCESSOR_IfSection(ppoPREPROCESSOR *pp, ppoTOKEN *directive);
int32_t ppoPREPROCESSOR_ControlLine(ppoPREPROCESSOR *pp, ppoTOKEN *directive);
int32_t ppoPREPROCESSOR_TextLine(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_TextLine_Handle_FILE_LINE_VERSION(ppoPREPROCESSOR *pp, ppoTOKEN *name);
int32_t ppoPREPROCESSOR_TextLine_AddToInputAfterMacroExpand(ppoPREPROCESSOR *pp, ppoTOKEN *first,
                                                            ppoTOKEN *last);
int32_t ppoPREPROCESSOR_TextLine_CheckSelfContainAndIsMacroOrNot(ppoPREPROCESSOR *pp,
                                                                 ppoTOKEN *token, int32_t *isMacro);
int32_t ppoPREPROCESSOR_Define(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Undef(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Error(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Pragma(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Extension(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Version(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Line(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_ToEOL(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_PassEmptyLine(ppoPREPROCESSOR *pp);
/* The answer comes back through match, apart from the return value, just as isMacro carries the
   answer of the self-containment check above. */
int32_t ppoPREPROCESSOR_MatchDoubleToken(ppoPREPROCESSOR *pp, const char *text1, const char *text2,
                                         int32_t *match);
/* The row comes before the table here, while ppoPREPROCESSOR_SetExtensionWithSel takes the table
   first. All of these are int32_t, so swapped arguments compile without a diagnostic. */
int judgeToSetExtension(ppoPREPROCESSOR *pp, int32_t row, int32_t table, int32_t behavior);
int32_t ppoPREPROCESSOR_SetExtensionWithSel(ppoPREPROCESSOR *pp, int32_t table, int32_t row,
                                            int32_t on);
/* Reads the next token of inputStack (no white space). */
int32_t ppoPREPROCESSOR_NextToken(ppoPREPROCESSOR *pp, ppoTOKEN **token, int wantWS);
/* Pushes a copy of token back onto inputStack and destroys token. */
int32_t ppoPREPROCESSOR_PushBack(ppoPREPROCESSOR *pp, ppoTOKEN *token);

#ifdef __cplusplus
}
#endif

#endif
