/* Values that the type, qualifier, struct, field, function and parameter
 * actions of the grammar hand to each other and to the declaration and
 * block actions.
 *
 * What each production value carries (slsTOKEN_VALUE.node / .extra):
 * - type_qualifier, layout lists and single qualifiers built by an action:
 *   extra points to a pool-allocated slsQUALIFIERS holding the whole set
 *   (the value's own qualifier fields mirror it); a qualifier keyword straight
 *   from the scanner has no extra and its fields are the set.
 *   slParseGetQualifiers reads either form.
 * - type_specifier, fully_specified_type: node is the slsDATA_TYPE (NULL
 *   after an error); slParseBasicType's value has token T_DATA_TYPE.
 * - function_header, function_prototype: node is the function's slsNAME.
 * - parameter declarators: node is the parameter's slsNAME (NULL for a void
 *   parameter or after an error).
 * - struct_declarator / block_member_declarator: node is a slsFIELD_DECL.
 * - struct_declarator_list: node is a slsFIELD_DECL_LIST.
 * - array_of_arrays_specifier: node is a slsARRAY_LENGTH_LIST.
 * - subroutine_type_list: node is a slsSUBROUTINE_TYPE_LIST.
 *
 * Every record lives in the compile's pool. */
#ifndef QX_GLSL_PARSE_TYPES_H
#define QX_GLSL_PARSE_TYPES_H

#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One field or block-member declarator, freed by the action that consumes it. */
typedef struct slsFIELD_DECL {
    slsLIST_NODE node;      /* link in a declarator list */
    slsNAME *field;         /* slvNAME_FIELD, created without type */
    int32_t arrayLength;    /* 0 no brackets; the length of name[n]; -1 for name[];
                               the number of dimensions of name[a][b]... */
    int32_t dimensionCount; /* 1 for name[n] and name[]; dimensions of name[a][b]... */
    int32_t *lengths;       /* owned; dimensionCount lengths, outermost first, arrays of
                               arrays only (an unsized outer dimension is -1) */
} slsFIELD_DECL;

/* The declarators of one field declaration, in source order. */
typedef struct slsFIELD_DECL_LIST {
    slsLIST_NODE declarators; /* slsFIELD_DECL */
} slsFIELD_DECL_LIST;

/* The length expressions of an arrays-of-arrays declarator, linked through
 * their IR links; walking from the head's back link (prev) gives source
 * order. An empty pair of brackets holds a const int constant -1. */
typedef struct slsARRAY_LENGTH_LIST {
    slsLIST_NODE lengths;
} slsARRAY_LENGTH_LIST;

/* The subroutine types named in subroutine(...). */
typedef struct slsSUBROUTINE_TYPE_ENTRY {
    slsLIST_NODE node;
    slsNAME *function; /* the subroutine type's function name */
} slsSUBROUTINE_TYPE_ENTRY;
typedef struct slsSUBROUTINE_TYPE_LIST {
    slsLIST_NODE types; /* slsSUBROUTINE_TYPE_ENTRY */
} slsSUBROUTINE_TYPE_LIST;

/* The qualifier set carried by a qualifier value (either form above). */
void slParseGetQualifiers(const slsTOKEN_VALUE *value, slsQUALIFIERS *out);
/* Makes value carry a copy of set; -3 when the pool is exhausted (the value
 * then carries the set's plain fields only). */
qxeSTATUS slParseSetQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *value,
                               const slsQUALIFIERS *set);

/* Applies a qualifier set (NULL: none) to a declared type, as
 * fully_specified_type does; the type itself, or NULL after an error. */
slsDATA_TYPE *slParseApplyQualifiers(sloCOMPILER *compiler, const slsQUALIFIERS *set,
                                     slsDATA_TYPE *type);

/* The function name of the subroutine type that ident names, or NULL (a
 * name that is not a function is reported). */
slsNAME *getSubroutineTypeName(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident);

/* The operands of a compound assignment with implicit operability: both
 * must be non-array numeric or bool values; a vector on the left takes a
 * scalar or a vector of its own element type and size. 0 or -2001 (each
 * refusal reported at its operand). */
int32_t _CheckAssignImplicitOperability(sloCOMPILER *compiler, sloIR_BASE *left, sloIR_BASE *right);

/* Text of a type token for messages ("unsigned int" for uint, "invalid" for
 * tokens that are not types). */
const char *slParseGetTypeName(uint32_t typeToken);

/* Frees a declarator list and its records (length arrays included). */
void slParseFreeFieldDeclList(sloCOMPILER *compiler, slsFIELD_DECL_LIST *list);

/* The count of length expressions in a list (NULL counts 0). */
uint32_t slParseArrayLengthCount(const slsARRAY_LENGTH_LIST *list);

#ifdef __cplusplus
}
#endif

#endif
