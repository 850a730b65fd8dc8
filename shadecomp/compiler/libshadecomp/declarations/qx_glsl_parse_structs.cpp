/* Grammar actions of struct declarations and their fields (also the member
 * declarators of interface blocks): struct spaces, field declarators with
 * their lengths, and field lists applied to a field type. */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_report.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

// Builds struct types and their fields from the grammar's pieces. A begin action opens a field
// space, field declarators enter untyped names into it, and slParseTypeSpecifiedFieldDeclList
// later gives those names their types; the end action pops the space and makes the struct type
// from it. Declarators, declarator lists and length lists are temporary records handed along in
// result->node, and the action that consumes one also frees it. Array lengths are collected newest
// first and are read backwards to get source order.
static void _SetNode(slsTOKEN_VALUE *result, void *node) {
    result->node = node;
    result->extra = NULL;
}

/* ---- Struct spaces ------------------------------------------------------------ */

void slParseStructDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *name) {
    // A NULL name opens an anonymous space. The name itself is entered by the end action, so the
    // struct is not yet declared while its fields are parsed.
    slsNAME_SPACE *space = NULL;
    // After a failure the result is a plain NULL; the end action then relies on _PopStructSpace to
    // see that no struct space is open.
    if (sloCOMPILER_CreateNameSpace(compiler, name ? name->u.identifier : NULL,
                                    slvNAME_SPACE_STRUCT, &space) < 0)
        space = NULL;
    if (result)
        _SetNode(result, space);
    if (space)
        _TRACE(compiler, "<STRUCT_DECL>");
}

/* Closes the struct's field space; NULL when the current space is not one
 * (its begin failed). */
static slsNAME_SPACE *_PopStructSpace(sloCOMPILER *compiler) {
    slsNAME_SPACE *space = compiler->currentSpace;
    if (!space || space->spaceKind != slvNAME_SPACE_STRUCT)
        return NULL;
    // The local is reused as the output, so the returned pointer is the space that was really
    // popped.
    if (sloCOMPILER_PopCurrentNameSpace(compiler, &space) < 0)
        return NULL;
    return space;
}

/* The embedded-struct rule: a struct declared among the fields. */
static bool _HasEmbeddedStruct(sloCOMPILER *compiler, slsNAME_SPACE *space) {
    // Finds structs by the name they left among the fields, so it sees named ones only. It stops
    // at the first, giving one report per enclosing struct.
    slmLIST_FOR_EACH(&space->names, link) {
        const slsNAME *name = (const slsNAME *)link;
        if (name->type == slvNAME_STRUCT) {
            _ERR(compiler, name->lineNo, name->stringNo,
                 "Embedded structure definitions are not supported");
            return true;
        }
    }
    return false;
}

/* The struct type of a closed field space, with its name (NULL symbol:
 * anonymous) in the current space. */
static slsDATA_TYPE *_MakeStruct(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t line,
                                 uint32_t string, const char *symbol) {
    // The field space must already be closed: the name created below goes into the current space,
    // which has to be the one around the struct.
    if (_HasEmbeddedStruct(compiler, space))
        return NULL;
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CreateDataType(compiler, T_STRUCT, space, &type) < 0 || !type)
        return NULL;
    if (symbol) {
        slsNAME *name = NULL;
        // If the name can't be entered, the struct counts as failed as a whole, and callers get no
        // type they could use without its name.
        if (sloCOMPILER_CreateName(compiler, line, string, slvNAME_STRUCT, type, symbol, 0, 1,
                                   &name) < 0)
            return NULL;
    }
    _TRACE(compiler, "</STRUCT_DECL>");
    return type;
}

void slParseStructDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                          const slsTOKEN_VALUE *name) {
    // Popped first, so that currentSpace below is the space around the struct.
    slsNAME_SPACE *space = _PopStructSpace(compiler);
    slsDATA_TYPE *type = NULL;
    /* A named struct among fields or block members leaves its name there;
     * an anonymous one is known by the space it closes into. */
    const slsNAME_SPACE *outer = compiler->currentSpace;
    if (space && !name && outer &&
        (outer->spaceKind == slvNAME_SPACE_STRUCT || outer->spaceKind == slvNAME_SPACE_BLOCK)) {
        _ERR(compiler, result ? result->lineNo : 0, result ? result->stringNo : 0,
             "Embedded structure definitions are not supported");
        // Dropping the space here makes the result NULL through the same path as a failed begin.
        space = NULL;
    }
    if (space)
        type = _MakeStruct(compiler, space, name ? name->lineNo : 0, name ? name->stringNo : 0,
                           name ? name->u.identifier : NULL);
    _SetNode(result, type);
}

void slParseStructReDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *typeName) {
    // The name arrives as an existing type name, because the scanner already knows it from an
    // earlier declaration.
    const slsNAME *outer = typeName ? typeName->u.typeName : NULL;
    // Compared before the new space is opened; afterwards the current space would be the struct's
    // own and the test could never match. The same name from an outer scope is fine: a struct S
    // inside a function may hide a global S.
    if (outer && outer->mySpace == compiler->currentSpace)
        _ERR_HERE(compiler, " Struct \"%s\" is redeclared.", outer->symbol);
    /* The fields always get a space of their own, also after the error, so
     * that they never land in the enclosing scope; the end action drops it. */
    slParseStructDeclBegin(compiler, result, NULL);
}

void slParseStructReDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *typeName) {
    const slsNAME *outer = typeName ? typeName->u.typeName : NULL;
    // The pop has to precede the test below, which needs the enclosing space as the current one,
    // just as the begin action saw it.
    slsNAME_SPACE *space = _PopStructSpace(compiler);
    slsDATA_TYPE *type = NULL;
    /* A name of the current scope was refused by the begin action. */
    if (space && outer && outer->mySpace != compiler->currentSpace)
        type = _MakeStruct(compiler, space, sloCOMPILER_GetCurrentLineNo(compiler),
                           sloCOMPILER_GetCurrentStringNo(compiler), outer->symbol);
    _SetNode(result, type);
}

/* ---- Field declarators ---------------------------------------------------------------- */

void slParseFreeFieldDeclList(sloCOMPILER *compiler, slsFIELD_DECL_LIST *list) {
    if (!list)
        return;
    // The safe form of the loop fetches the next link beforehand, as the current record is freed
    // in the body.
    slmLIST_FOR_EACH_SAFE(&list->declarators, link, next) {
        slsFIELD_DECL *decl = (slsFIELD_DECL *)link;
        if (decl->lengths)
            sloCOMPILER_Free(compiler, decl->lengths);
        sloCOMPILER_Free(compiler, decl);
    }
    sloCOMPILER_Free(compiler, list);
}

// Enters the field's name into the current space with no type yet, then wraps it in a declarator.
// NULL means that no declarator exists; callers have to test for it.
static slsFIELD_DECL *_NewFieldDecl(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident) {
    slsNAME *field = NULL;
    if (!ident ||
        sloCOMPILER_CreateName(compiler, ident->lineNo, ident->stringNo, slvNAME_FIELD, NULL,
                               ident->u.identifier, 0, 1, &field) < 0 ||
        !field)
        return NULL;
    slsFIELD_DECL *decl = NULL;
    if (sloCOMPILER_Allocate(compiler, sizeof(*decl), (void **)&decl) < 0)
        return NULL;
    // Zero is meaningful: arrayLength 0 stands for a field without brackets, and lengths NULL for
    // no array to free.
    memset(decl, 0, sizeof(*decl));
    decl->node.prev = decl->node.next = &decl->node;
    decl->field = field;
    return decl;
}

static void _TraceField(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident) {
    _TRACE(compiler, "<FIELD line=\"%d\" string=\"%d\" name=\"%s\" />", ident->lineNo,
           ident->stringNo, ident->u.identifier);
}

void slParseFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *ident,
                      const slsTOKEN_VALUE *lengthExpr) {
    slsFIELD_DECL *decl = _NewFieldDecl(compiler, ident);
    // The declarator is handed on before its length is evaluated, so a bad length does not lose
    // the field.
    _SetNode(result, decl);
    if (!decl)
        return;
    if (lengthExpr) {
        int32_t length = 0;
        decl->dimensionCount = 1;
        // On failure arrayLength remains 0 although dimensionCount is 1;
        // slParseTypeSpecifiedFieldDeclList tests arrayLength first and so gives the field its
        // plain type.
        if (_EvaluateExprToArrayLength(compiler, (sloIR_BASE *)lengthExpr->node, 1, 1, &length) < 0)
            return;
        decl->arrayLength = length;
    }
    _TraceField(compiler, ident);
}

void slParseImplicitArraySizeFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *ident) {
    slsFIELD_DECL *decl = _NewFieldDecl(compiler, ident);
    _SetNode(result, decl);
    if (!decl)
        return;
    // Minus one stands for empty brackets and is passed on as the length when the array type is
    // created.
    decl->arrayLength = -1;
    decl->dimensionCount = 1;
    _TraceField(compiler, ident);
}

/* Frees the head of a length list and, when destroy is set, its members. */
static void _FreeLengthList(sloCOMPILER *compiler, slsARRAY_LENGTH_LIST *list, bool destroy) {
    if (!list)
        return;
    if (destroy) {
        slmLIST_FOR_EACH_SAFE(&list->lengths, link, next) {
            sloIR_BASE *expr = (sloIR_BASE *)link;
            // Detached before it is destroyed, so that the list never links to a freed expression.
            slsLIST_Detach(link);
            sloIR_OBJECT_Destroy(compiler, expr);
        }
    }
    sloCOMPILER_Free(compiler, list);
}

// Counts by walking the list, as no count is stored; NULL gives 0.
uint32_t slParseArrayLengthCount(const slsARRAY_LENGTH_LIST *list) {
    uint32_t count = 0;
    if (list)
        slmLIST_FOR_EACH(&list->lengths, link) count++;
    return count;
}

void slParseFieldListDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                          const slsTOKEN_VALUE *ident, const slsTOKEN_VALUE *lengthListValue,
                          int32_t allowUnsizedOuter) {
    // Takes over the list: each path below that has one frees its head.
    slsARRAY_LENGTH_LIST *list =
        lengthListValue ? (slsARRAY_LENGTH_LIST *)lengthListValue->node : NULL;
    _SetNode(result, NULL);
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        _FreeLengthList(compiler, list, true);
        return;
    }
    if (!list) {
        _ERR_HERE(compiler, "unspecified array size in variable declaration");
        return;
    }
    const uint32_t count = slParseArrayLengthCount(list);
    int32_t *lengths = NULL;
    if (count == 0 ||
        sloCOMPILER_Allocate(compiler, count * sizeof(*lengths), (void **)&lengths) < 0) {
        _FreeLengthList(compiler, list, true);
        return;
    }
    /* Source order runs along the back links; the first is the outermost. */
    uint32_t i = 0;
    bool ok = true;
    // New lengths go to the front of the list, so for a[2][3] it reads 3, 2 forwards and 2, 3
    // along prev. The array lengths becomes {2, 3}.
    for (slsLIST_NODE *link = list->lengths.prev; link != &list->lengths; link = link->prev, i++) {
        int32_t length = 0;
        // A length must be positive, except that the outermost may be -1 if the caller allows it:
        // a[][3] gives {-1, 3}, while a[3][] is refused.
        if (_EvaluateExprToArrayLength(compiler, (sloIR_BASE *)link, 0, 0, &length) < 0 ||
            !(length > 0 || (i == 0 && allowUnsizedOuter && length == -1))) {
            _ERR_HERE(compiler, " Can't declare array \"%s\" without size",
                      ident ? ident->u.identifier : "");
            ok = false;
            break;
        }
        lengths[i] = length;
    }
    slsFIELD_DECL *decl = ok ? _NewFieldDecl(compiler, ident) : NULL;
    if (decl) {
        // Serves as a non-zero mark of an array; the real lengths are in decl->lengths. A list
        // from slParseArrayLengthList starts with two entries, so the later code takes its branch
        // for several dimensions and does not read this count as a length.
        decl->arrayLength = (int32_t)count;
        decl->dimensionCount = (int32_t)count;
        // Ownership of the array moves to the declarator, which is why it is freed below only when
        // no declarator was made.
        decl->lengths = lengths;
        _TraceField(compiler, ident);
        _SetNode(result, decl);
    } else {
        sloCOMPILER_Free(compiler, lengths);
    }
    _FreeLengthList(compiler, list, ok);
}

void slParseFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                          const slsTOKEN_VALUE *declValue) {
    slsFIELD_DECL_LIST *list = NULL;
    _SetNode(result, NULL);
    if (sloCOMPILER_Allocate(compiler, sizeof(*list), (void **)&list) < 0) {
        // With no list to hold it, the declarator has no other owner and is freed here along with
        // its lengths.
        if (declValue && declValue->node) {
            slsFIELD_DECL *decl = (slsFIELD_DECL *)declValue->node;
            if (decl->lengths)
                sloCOMPILER_Free(compiler, decl->lengths);
            sloCOMPILER_Free(compiler, decl);
        }
        return;
    }
    // An empty list is a ring of its own head, which the insertion and the loops over it expect.
    // It stays empty if the first declarator failed.
    list->declarators.prev = list->declarators.next = &list->declarators;
    if (declValue && declValue->node)
        slsLIST_InsertLast(&list->declarators, &((slsFIELD_DECL *)declValue->node)->node);
    _SetNode(result, list);
}

void slParseFieldDeclList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                           const slsTOKEN_VALUE *listValue, const slsTOKEN_VALUE *declValue) {
    slsFIELD_DECL_LIST *list = listValue ? (slsFIELD_DECL_LIST *)listValue->node : NULL;
    slsFIELD_DECL *decl = declValue ? (slsFIELD_DECL *)declValue->node : NULL;
    _SetNode(result, list);
    if (!decl)
        return;
    if (list) {
        // Added at the end, so fields get their types, and errors are reported, in source order.
        slsLIST_InsertLast(&list->declarators, &decl->node);
    } else {
        // The list could not be created earlier, so nobody else would free this declarator.
        if (decl->lengths)
            sloCOMPILER_Free(compiler, decl->lengths);
        sloCOMPILER_Free(compiler, decl);
    }
}

// Checks the outer length first and then each further one: lengths {3, -1} pass the first test and
// are caught in the loop.
static bool _HasUnsizedDimension(const slsDATA_TYPE *type) {
    if (type->arrayLength < 0)
        return true;
    for (int32_t i = 0; type->arrayLengthList && i < type->arrayLengthCount; i++)
        if (type->arrayLengthList[i] < 0)
            return true;
    return false;
}

void slParseTypeSpecifiedFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *typeValue,
                                       const slsTOKEN_VALUE *declarators) {
    // Consumes the declarator list on all paths, so the caller must not use it afterwards.
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    slsFIELD_DECL_LIST *list = declarators ? (slsFIELD_DECL_LIST *)declarators->node : NULL;
    _SetNode(result, NULL);
    if (!type || !list) {
        slParseFreeFieldDeclList(compiler, list);
        return;
    }
    bool go = true;
    if (!sloCOMPILER_IsVarnoVersion(compiler) && type->arrayLength != 0) {
        _ERR_HERE(compiler, "invalid forming of array type from '%s'",
                  slParseGetTypeName(type->type));
        go = false;
    }
    // Leaves go set: the qualifier is reported, but the fields still receive their types, which
    // avoids follow-up errors where they are used.
    if (go && (type->qualifierFlags & 0x177u))
        _ERR_HERE(
            compiler,
            "type qualifier other than precision qualifier is specified for a field declaration.");
    if (go && _HasUnsizedDimension(type)) {
        _ERR_HERE(compiler, " Can't declare variable without size");
        go = false;
    }
    if (go) {
        slmLIST_FOR_EACH(&list->declarators, link) {
            slsFIELD_DECL *decl = (slsFIELD_DECL *)link;
            slsNAME *field = decl->field;
            // Tested inside the loop so that the report can name a field. The break leaves this
            // field and those after it without a type.
            if (type->elementType == slvTYPE_VOID) {
                _ERR(compiler, field->lineNo, field->stringNo, "'%s' can not use the void type",
                     field->symbol);
                break;
            }
            if (type->type == T_ATOMIC_UINT) {
                _ERR(compiler, field->lineNo, field->stringNo,
                     "atomic_uint field '%s' can not be contained in struct", field->symbol);
                break;
            }
            /* Before ES 3.10 an array type with an array declarator is
             * refused; the field keeps the type written, so that its uses
             * do not report the same refusal again. */
            if (decl->arrayLength != 0)
                _CheckArrayOfArrayDeclarator(compiler, field->lineNo, field->stringNo,
                                             field->symbol, type);
            // Fields without brackets share the one type object: in float a, b; both names point
            // to it, so it must not be changed for a single field.
            slsDATA_TYPE *fieldType = type;
            int32_t status = 0;
            if (decl->arrayLength == 0) {
                fieldType = type;
            } else if (decl->dimensionCount == 1) {
                // One dimension: float a[4] passes 4, and float a[] passes -1.
                status =
                    sloCOMPILER_CreateArrayDataType(compiler, type, decl->arrayLength, &fieldType);
            } else {
                // Several dimensions take their lengths from the array, outermost first, so
                // a[2][3] passes a count of 2 and {2, 3}.
                status = sloCOMPILER_CreateArraysOfArraysDataType(
                    compiler, type, (uint32_t)decl->dimensionCount, decl->lengths, 0, &fieldType);
            }
            if (status < 0 || !fieldType) {
                // The field falls back to its element type, so that it is not left untyped; the
                // fields after it are not processed.
                field->dataType = type;
                break;
            }
            field->dataType = fieldType;
        }
    }
    slParseFreeFieldDeclList(compiler, list);
}

/* ---- Length lists ------------------------------------------------------------------------- */

/* A const int constant -1 at the current position: the length of []. */
static sloIR_BASE *_CreateArrayLengthExpr(sloCOMPILER *compiler) {
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CreateDataType(compiler, T_INT, NULL, &type) < 0 || !type)
        return NULL;
    // Brackets need a constant expression, so the type is made const before the constant is built
    // on it and checked as a length.
    type->qualifier = slvSTORAGE_CONST;
    sloIR_CONSTANT *constant = NULL;
    if (sloIR_CONSTANT_Construct(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
                                 sloCOMPILER_GetCurrentStringNo(compiler), type, &constant) < 0 ||
        !constant)
        return NULL;
    uint32_t word = (uint32_t)-1;
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0) {
        // A constant without its value is of no use as a length, so it is destroyed and not
        // returned half built.
        sloIR_OBJECT_Destroy(compiler, &constant->exprBase.base);
        return NULL;
    }
    return &constant->exprBase.base;
}

/* A length expression of a list: given or -1 for empty brackets, checked
 * as a length (sign left to the declarator); NULL after an error. */
static sloIR_BASE *_LengthExpr(sloCOMPILER *compiler, const slsTOKEN_VALUE *value) {
    // Two cases must stay apart: a NULL value means empty brackets and gets the -1 constant, while
    // a value with a NULL node is an expression that failed and yields NULL.
    sloIR_BASE *expr = value ? (sloIR_BASE *)value->node : NULL;
    if (!value)
        expr = _CreateArrayLengthExpr(compiler);
    if (!expr)
        return NULL;
    int32_t length = 0;
    if (_EvaluateExprToArrayLength(compiler, expr, 0, 0, &length) < 0)
        return NULL;
    return expr;
}

void slParseArrayLengthList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *listValue, const slsTOKEN_VALUE *e1,
                            const slsTOKEN_VALUE *e2) {
    // With no list yet, this starts one from two lengths, e1 and e2, as a[2][3] needs at least
    // two. With a list, e1 alone is added and e2 is not read.
    slsARRAY_LENGTH_LIST *list = listValue ? (slsARRAY_LENGTH_LIST *)listValue->node : NULL;
    _SetNode(result, NULL);
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    sloIR_BASE *first = _LengthExpr(compiler, e1);
    if (!first)
        return;
    sloIR_BASE *second = NULL;
    if (!list) {
        // Checked before the list is allocated, so a bad second length leaves no empty list
        // behind.
        second = _LengthExpr(compiler, e2);
        if (!second)
            return;
        if (sloCOMPILER_Allocate(compiler, sizeof(*list), (void **)&list) < 0)
            return;
        list->lengths.prev = list->lengths.next = &list->lengths;
    }
    // Inserting at the front puts the newest length first, so e1 goes in before e2;
    // slParseFieldListDecl depends on this order.
    slsLIST_InsertFirst(&list->lengths, &first->node);
    if (second)
        slsLIST_InsertFirst(&list->lengths, &second->node);
    _SetNode(result, list);
}

void slParseArrayLengthList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *listValue, const slsTOKEN_VALUE *e,
                             const slsTOKEN_VALUE *unused) {
    (void)unused;
    slsARRAY_LENGTH_LIST *list = listValue ? (slsARRAY_LENGTH_LIST *)listValue->node : NULL;
    _SetNode(result, NULL);
    // An earlier failure has left no list, so further brackets of the same declarator are passed
    // over without another report.
    if (!list)
        return;
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    sloIR_BASE *expr = _LengthExpr(compiler, e);
    if (!expr)
        return;
    // Adds one more dimension in front: after a[2][3], the bracket [4] makes the list 4, 3, 2. A
    // NULL e stands for empty brackets.
    slsLIST_InsertFirst(&list->lengths, &expr->node);
    _SetNode(result, list);
}
