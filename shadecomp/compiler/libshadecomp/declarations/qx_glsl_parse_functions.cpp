/* Grammar actions of functions: headers, parameters and their qualifiers,
 * definitions, external declarations reaching the IR root, and subroutine
 * types and subroutine uniforms. */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

// The message format is the first of the variadic arguments, so a message without values needs no
// special form. Severity is fixed to error; warnings call sloCOMPILER_Report directly, as
// _CheckReturnPrecision does.
#define _ERR(c, line, string, ...)                                                                 \
    sloCOMPILER_Report((c), (line), (string), slvREPORT_ERROR, __VA_ARGS__)
#define _TRACE(c, ...) sloCOMPILER_Dump((c), slvDUMP_PARSER, __VA_ARGS__)

/* Bit of a parameter value's qualifier flags (never set by the scanner): the
 * declarator was an unnamed void parameter. */
#define _VOID_PARAMETER_MARK 0x80000000u

// Writes only node and extra. The token and qualifierFlags of the result keep their values, so a
// step that needs them in its result sets them itself.
static void _SetNode(slsTOKEN_VALUE *result, void *node) {
    result->node = node;
    result->extra = NULL;
}

// A missing value and a value whose step failed both come out as NULL, so callers need one test
// for the two cases.
static slsNAME *_NameOf(const slsTOKEN_VALUE *value) {
    return value ? (slsNAME *)value->node : NULL;
}

/* ---- Headers and definitions ------------------------------------------------------ */

/* ESSL fragment shaders have no default precision for floating-point
 * types, and a function's return type is declared like a variable: without
 * a precision of its own or a default one, ESSL 3.00 and later refuse it;
 * ESSL 1.00 warns and takes highp, as for variables. False after an error. */
static bool _CheckReturnPrecision(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                  const slsTOKEN_VALUE *ident) {
    // Each of these conditions alone ends the check: desktop GLSL, a stage other than fragment, a
    // return type without float elements, or a precision already written on the type.
    if (sloCOMPILER_IsOGLVersion(compiler) || compiler->shaderType != slmSHADER_FRAGMENT ||
        !slIsFloatElementType(type->elementType) || type->precision != slvPRECISION_DEFAULT)
        return true;
    if (!sloCOMPILER_IsVarnoVersion(compiler)) {
        sloCOMPILER_Report(compiler, ident->lineNo, ident->stringNo, slvREPORT_WARN,
                           "missing precision for floating point return type of function: '%s'",
                           ident->u.identifier);
        // Written into the type record itself, before slParseFuncHeader creates the function name
        // from it, so the name is declared with the highp type.
        type->precision = slvPRECISION_HIGH;
        return true;
    }
    _ERR(compiler, ident->lineNo, ident->stringNo,
         "missing precision for floating point return type of function: '%s'", ident->u.identifier);
    return false;
}

// All checks run before the name is created, so a refused header declares nothing and yields a
// NULL node. slParseParameterList and slParseFuncDef take that NULL as "nothing to do". On success
// the node is the function's name, and its own name space is open to receive the parameters.
void slParseFuncHeader(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                       const slsTOKEN_VALUE *returnType, const slsTOKEN_VALUE *ident) {
    slsDATA_TYPE *type = returnType ? (slsDATA_TYPE *)returnType->node : NULL;
    _SetNode(result, NULL);
    if (!type || !ident)
        return;
    // Only the storage qualifier is tested here. Precision is held in a separate field, so "highp
    // float f()" passes this test.
    if (type->qualifier != slvSTORAGE_NONE) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "'no qualifiers allowed for function return");
        return;
    }
    if (slIsOpaqueElementType(type->elementType)) {
        /* opaque values live in uniforms and parameters only */
        _ERR(compiler, ident->lineNo, ident->stringNo, "function '%s' can't return an opaque type",
             ident->u.identifier);
        return;
    }
    /* A call's value needs a known size: no dimension of an array return
     * type may be left out. */
    for (int32_t d = 0; d < (type->arrayLengthCount > 0 ? type->arrayLengthCount : 1); ++d) {
        // With arrayLengthCount 2 and lengths 3 and -1, the second pass reads -1 and the header is
        // refused. With arrayLengthCount 0 the loop runs once and reads arrayLength, which is 0
        // for a plain type and passes. A missing length list also falls back to arrayLength.
        const int32_t length = type->arrayLengthList && type->arrayLengthCount > 0
                                   ? type->arrayLengthList[d]
                                   : type->arrayLength;
        if (length < 0) {
            _ERR(compiler, ident->lineNo, ident->stringNo,
                 "function '%s' can't return an array without size", ident->u.identifier);
            return;
        }
    }
    // Applies only where sloCOMPILER_IsVarnoVersion is false: there one array among the struct's
    // fields is enough to refuse the return type. A field without a data type is passed over.
    if (!sloCOMPILER_IsVarnoVersion(compiler) && type->elementType == slvTYPE_STRUCT &&
        type->fieldSpace) {
        slmLIST_FOR_EACH(&type->fieldSpace->names, link) {
            const slsNAME *field = (const slsNAME *)link;
            if (field->dataType && field->dataType->arrayLength > 0) {
                _ERR(compiler, ident->lineNo, ident->stringNo,
                     "'function' return type can't contain an array");
                return;
            }
        }
    }
    if (!_CheckReturnPrecision(compiler, type, ident))
        return;
    // The name is created before the function's name space, so that it belongs to the enclosing
    // scope, while the parameters that follow go into the new space.
    slsNAME *function = NULL;
    if (sloCOMPILER_CreateName(compiler, ident->lineNo, ident->stringNo, slvNAME_FUNCTION, type,
                               ident->u.identifier, 0, 1, &function) < 0 ||
        !function)
        return;
    slsNAME_SPACE *space = NULL;
    if (sloCOMPILER_CreateNameSpace(compiler, ident->u.identifier, slvNAME_SPACE_FUNCTION, &space) <
        0)
        return;
    // _HasParameters walks this space to learn whether the function has parameters yet, so it must
    // be set before the first parameter step runs.
    function->u.funcInfo.localSpace = space;
    _SetNode(result, function);
    _TRACE(compiler, "<FUNCTION line=\"%d\" string=\"%d\" name=\"%s\">", ident->lineNo,
           ident->stringNo, ident->u.identifier);
}

// Closes the scope opened by slParseFuncHeader, pairs the definition with an earlier declaration
// and puts the body into the IR. A NULL function returns before the pop, because a header that
// failed left no name space open; popping there would close the enclosing one.
void slParseFuncDef(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                    const slsTOKEN_VALUE *funcNameValue, const slsTOKEN_VALUE *bodyValue) {
    slsNAME *function = _NameOf(funcNameValue);
    sloIR_SET *body = bodyValue ? (sloIR_SET *)bodyValue->node : NULL;
    _SetNode(result, NULL);
    if (!function)
        return;
    // A definition without a body node gets an empty statement set at the function's position, so
    // "void f() {}" still counts as defined. If that allocation fails too, the scope is still
    // closed and the checks still run, but nothing is bound.
    if (!body && sloIR_SET_Construct(compiler, function->lineNo, function->stringNo,
                                     slvSET_STATEMENT, &body) < 0)
        body = NULL;
    // Comes ahead of every later return, so the scope is closed even when the definition is
    // refused. Otherwise the declarations after it would land in this function's space.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    function->u.funcInfo.funcFlags |= slvFUNC_FLAG_DEFINED;
    slsNAME *declared = function;
    if (sloCOMPILER_CheckNewFuncName(compiler, function, &declared) < 0)
        return;
    // Without a separate earlier declaration, the definition stands for itself and the alias step
    // below is skipped.
    if (!declared)
        declared = function;
    // The body was parsed against this header's parameter names but is bound to the earlier
    // declaration, so the two sets of parameters have to be tied together first.
    if (declared != function)
        slsNAME_BindAliasParamNames(compiler, function, declared);
    /* main takes no prototype-and-body pairing (its checks stop early), so a
     * second body is caught by the compile's one-main record. */
    if (strcmp(function->symbol, "main") == 0 &&
        sloCOMPILER_MainDefined(compiler) == slvSTATUS_MAIN_REDEFINED) {
        _ERR(compiler, function->lineNo, function->stringNo, "Function: '%s' redefined.",
             function->symbol);
        return;
    }
    if (!body)
        return;
    // From here on the declared name carries the definition. Its flag is set only after the checks
    // have passed, whereas the flag on this header's own name was set before them.
    sloNAME_BindFuncBody(compiler, declared, body);
    declared->u.funcInfo.funcFlags |= slvFUNC_FLAG_DEFINED;
    sloCOMPILER_AddExternalDecl(compiler, &body->base);
    _TRACE(compiler, "</FUNCTION>");
}

// The node passes to the IR root and the result is always NULL, so nothing further up the grammar
// handles it again. A declaration that produced no node adds nothing.
void slParseExternalDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                         const slsTOKEN_VALUE *decl) {
    sloIR_BASE *node = decl ? (sloIR_BASE *)decl->node : NULL;
    _SetNode(result, NULL);
    if (!node)
        return;
    sloCOMPILER_AddExternalDecl(compiler, node);
    _TRACE(compiler, "<EXTERNAL_DECL decl=\"0x%x\" />", (unsigned)(uintptr_t)node);
}

/* ---- Parameters ---------------------------------------------------------------------- */

static bool _HasParameters(const slsNAME *function) {
    // The space can hold names of other kinds, so a non-empty list is not enough: one name of the
    // parameter kind is needed.
    const slsNAME_SPACE *space = function->u.funcInfo.localSpace;
    if (!space)
        return false;
    slmLIST_FOR_EACH(&space->names, link) {
        if (((const slsNAME *)link)->type == slvNAME_PARAMETER)
            return true;
    }
    return false;
}

// Runs once for each parameter and hands the function on as its result. The parameter itself
// already sits in the function's space, so only the rule for void is left to check. "f(void)" sets
// the flag; "f(void, int a)" fails on the flag; "f(int a, void)" fails because a parameter exists;
// "f(void, void)" fails on the flag again.
void slParseParameterList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                          const slsTOKEN_VALUE *funcNameValue, const slsTOKEN_VALUE *paramValue) {
    slsNAME *function = _NameOf(funcNameValue);
    slsNAME *parameter = _NameOf(paramValue);
    _SetNode(result, function);
    if (!function)
        return;
    const bool voidSeen = (function->u.funcInfo.funcFlags & slvFUNC_FLAG_VOID_PARAMETER) != 0;
    bool error = false;
    if (!parameter) {
        /* A parameter that failed was reported already; only a void one counts. */
        if (!paramValue || !(paramValue->qualifierFlags & _VOID_PARAMETER_MARK))
            return;
        // The void parameter never becomes a name, so the flag is the only trace of it that later
        // calls for the same function can see.
        if (voidSeen || _HasParameters(function))
            error = true;
        else
            function->u.funcInfo.funcFlags |= slvFUNC_FLAG_VOID_PARAMETER;
    } else if (voidSeen) {
        error = true;
    }
    if (error)
        _ERR(compiler, function->lineNo, function->stringNo,
             "function \"%s\" has a void parameter and other parameter.", function->symbol);
}

/* Marks a parameter value as "void parameter": no name and no error. */
static void _SetVoidParameter(slsTOKEN_VALUE *result) {
    _SetNode(result, NULL);
    result->qualifierFlags |= _VOID_PARAMETER_MARK;
}

/* Creates the parameter name for type (ident NULL: unnamed, empty text at
 * position 0). */
static slsNAME *_DeclareParameter(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                  const slsTOKEN_VALUE *ident) {
    const uint32_t line = ident ? ident->lineNo : 0, string = ident ? ident->stringNo : 0;
    const char *symbol = ident ? ident->u.identifier : NULL;
    // An unnamed parameter still gets a name record with empty text. It therefore counts in
    // _HasParameters, which is how "f(int, void)" is caught.
    if (!symbol && sloCOMPILER_AllocatePoolString(compiler, "", &symbol) < 0)
        return NULL;
    // The report does not end the step. The parameter is still created, so the function keeps its
    // full parameter list while the compile fails on the error.
    if (type->qualifierFlags & 0x177u)
        _ERR(compiler, line, string,
             "type qualifier other than precision qualifier is specified for parameter.");
    slsNAME *parameter = NULL;
    if (sloCOMPILER_CreateName(compiler, line, string, slvNAME_PARAMETER, type, symbol, 0, 1,
                               &parameter) < 0)
        return NULL;
    _TRACE(compiler, "<PARAMETER_DECL dataType=\"0x%x\" name=\"%s\" />", (unsigned)(uintptr_t)type,
           symbol);
    return parameter;
}

void slParseNonArrayParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *typeValue, const slsTOKEN_VALUE *ident) {
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    _SetNode(result, NULL);
    if (!type)
        return;
    // Refuses an array type in front of the name, as in "float[2] v", where
    // sloCOMPILER_IsVarnoVersion is false.
    if (!sloCOMPILER_IsVarnoVersion(compiler) && ident && type->arrayLength != 0) {
        _ERR(compiler, ident->lineNo, ident->stringNo, "invalid forming of array type from '%s'",
             slParseGetTypeName(type->type));
        return;
    }
    // Only an unnamed void that is not an array means "no parameters". A void with a name or an
    // array length goes on to _DeclareParameter like other types.
    if (!ident && type->elementType == slvTYPE_VOID && type->arrayLength == 0) {
        _SetVoidParameter(result);
        return;
    }
    _SetNode(result, _DeclareParameter(compiler, type, ident));
}

void slParseArrayParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *typeValue, const slsTOKEN_VALUE *ident,
                               const slsTOKEN_VALUE *lengthExpr) {
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    sloIR_BASE *length = lengthExpr ? (sloIR_BASE *)lengthExpr->node : NULL;
    _SetNode(result, NULL);
    if (!type)
        return;
    // A parameter has no initializer that could supply its size, so empty brackets are an error
    // here.
    if (!length) {
        _ERR(compiler, ident ? ident->lineNo : 0, ident ? ident->stringNo : 0,
             "unspecified array size in parameter declaration");
        return;
    }
    if (!sloCOMPILER_IsVarnoVersion(compiler) && ident && type->arrayLength != 0) {
        _ERR(compiler, ident->lineNo, ident->stringNo, "invalid forming of array type from '%s'",
             slParseGetTypeName(type->type));
        return;
    }
    /* Before ES 3.10 an array type with an array declarator is refused; the
     * parameter is still declared as written, so that its calls and uses do
     * not report the same refusal again. */
    _CheckArrayOfArrayDeclarator(compiler, ident ? ident->lineNo : 0, ident ? ident->stringNo : 0,
                                 ident ? ident->u.identifier : "", type);
    // For "float a[4]" count becomes 4, and the parameter is declared with a new array type built
    // over float. If the expression gives no usable length, no parameter is declared.
    int32_t count = 0;
    if (_EvaluateExprToArrayLength(compiler, length, true, true, &count) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    if (sloCOMPILER_CreateArrayDataType(compiler, type, count, &arrayType) < 0 || !arrayType)
        return;
    _SetNode(result, _DeclareParameter(compiler, arrayType, ident));
}

void slParseArrayListParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *typeValue, const slsTOKEN_VALUE *ident,
                                   const slsTOKEN_VALUE *lengthList) {
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    slsARRAY_LENGTH_LIST *list = lengthList ? (slsARRAY_LENGTH_LIST *)lengthList->node : NULL;
    _SetNode(result, NULL);
    // The version is tested before the operands. These reports use the scanner's current position
    // because ident is NULL for an unnamed parameter.
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
             sloCOMPILER_GetCurrentStringNo(compiler),
             " This GLSL version can't support arrays of arrays.");
        return;
    }
    if (!list) {
        _ERR(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
             sloCOMPILER_GetCurrentStringNo(compiler),
             "unspecified array size in variable declaration");
        return;
    }
    if (!type)
        return;
    /* Every length must be given and positive. */
    for (slsLIST_NODE *link = list->lengths.prev; link != &list->lengths; link = link->prev) {
        // The list is circular and its head is no element, so the walk ends on returning to the
        // head. Each link is cast straight to an expression node, which requires the list link to
        // be the node's first member. For "a[2][0]" the 0 refuses the whole declaration.
        int32_t length = 0;
        if (_EvaluateExprToArrayLength(compiler, (sloIR_BASE *)link, false, false, &length) < 0 ||
            length <= 0) {
            _ERR(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
                 sloCOMPILER_GetCurrentStringNo(compiler),
                 " Can't declare array \"%s\" without size", ident ? ident->u.identifier : "");
            return;
        }
    }
    slsDATA_TYPE *arrayType = NULL;
    // The loop above only validates and drops the lengths it computed; the type is built from the
    // same list afterwards.
    if (_ParseArraysOfArraysDataType(compiler, type, &list->lengths, true, &arrayType) < 0 ||
        !arrayType)
        return;
    _SetNode(result, _DeclareParameter(compiler, arrayType, ident));
}

/* Nesting bound of the struct walk below; struct types cannot contain
 * themselves, so it only guards against a corrupted field list. */
#define _MAX_STRUCT_NESTING 64u

/* An opaque type (sampler, image, atomic counter) or a struct with such a
 * field at any depth: neither can be written back through a parameter. */
static bool _HoldsOpaque(const slsDATA_TYPE *type, uint32_t depth) {
    if (!type || depth > _MAX_STRUCT_NESTING)
        return false;
    // Arrays are covered as well, since the array length is kept beside elementType: an array of
    // samplers still has a sampler element type. For a struct holding a struct holding a sampler,
    // the walk finds it at depth 2.
    if (slIsOpaqueElementType(type->elementType))
        return true;
    if (type->elementType != slvTYPE_STRUCT || !type->fieldSpace)
        return false;
    const slsLIST_NODE *fields = &type->fieldSpace->names;
    for (const slsLIST_NODE *node = fields->next; node && node != fields; node = node->next) {
        const slsNAME *field = (const slsNAME *)node;
        if (_HoldsOpaque(field->dataType, depth + 1))
            return true;
    }
    return false;
}

// Completes a parameter that is already declared by editing its data type in place. The result is
// set before the checks, so a parameter that fails one of them is still passed on and later steps
// do not lose it.
void slParseQualifiedParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *qualifiers,
                                   const slsTOKEN_VALUE *paramValue) {
    slsNAME *parameter = _NameOf(paramValue);
    // The void mark has to survive this step, because slParseParameterList relies on it to tell
    // "(void)" from a parameter that failed. The other flag bits are not passed on.
    const uint32_t voidMark = paramValue ? (paramValue->qualifierFlags & _VOID_PARAMETER_MARK) : 0;
    _SetNode(result, parameter);
    result->qualifierFlags = voidMark;
    result->token = paramValue ? paramValue->token : 0;
    if (!parameter || !parameter->dataType)
        return;
    slsQUALIFIERS set;
    if (qualifiers)
        slParseGetQualifiers(qualifiers, &set);
    else
        slQualifiersInitialize(&set, 0, 0);
    // On a parameter, const means an input the body may not write, not a compile-time constant, so
    // it gets its own storage value.
    if ((set.flags & slmQUAL_STORAGE) && set.storage == slvSTORAGE_CONST)
        set.storage = slvSTORAGE_CONST_IN;
    slsDATA_TYPE *type = parameter->dataType;
    // A parameter without a storage qualifier is an input, the GLSL default.
    type->qualifier = (set.flags & slmQUAL_STORAGE) ? set.storage : (uint8_t)slvSTORAGE_IN;
    if (_HoldsOpaque(type, 0) &&
        (type->qualifier == slvSTORAGE_OUT || type->qualifier == slvSTORAGE_INOUT)) {
        /* opaque values are not l-values: they cannot be written back */
        _ERR(compiler, paramValue->lineNo, paramValue->stringNo,
             "opaque type parameter '%s' can't be an out or inout parameter",
             parameter->symbol ? parameter->symbol : "");
        return;
    }
    if (set.flags & slmQUAL_PRECISION) {
        type->precision = set.precision;
    } else {
        // A written precision wins over the default. Otherwise the default for the element type is
        // taken, and if the lookup fails the type keeps the precision it had.
        uint8_t precision = type->precision;
        if (sloCOMPILER_GetDefaultPrecision(compiler, type->elementType, &precision) >= 0)
            type->precision = precision;
    }
    /* A parameter is declared like a variable: the same precision rules. */
    slsTOKEN_VALUE named = *paramValue;
    // The precision check takes the name for its message from a token value. The parameter's own
    // value carries a node and is const, so a copy is given the name. This must follow the default
    // lookup above, or types covered by a default would be refused.
    named.u.identifier = parameter->symbol ? parameter->symbol : "";
    if (_CheckDataTypePrecision(compiler, type, &named) < 0)
        return;
    if (set.flags & slmQUAL_PRECISE)
        type->qualifierFlags |= slmQUALIFIER_FLAG_PRECISE;
}

/* ---- Subroutines -------------------------------------------------------------------------- */

/* The subroutine type named by ident: a function with the subroutine-type
 * flag; NULL otherwise (a name that is not a function is reported). */
static slsNAME *_SubroutineType(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident) {
    // An unknown name and an ordinary function both give NULL without a report from here; only a
    // name of another kind is reported.
    if (!ident || ident->token != T_IDENTIFIER)
        return NULL;
    slsNAME *name = NULL;
    if (sloCOMPILER_SearchName(compiler, ident->u.identifier, true, &name) != slvSTATUS_OK || !name)
        return NULL;
    if (name->type != slvNAME_FUNCTION) {
        _ERR(compiler, ident->lineNo, ident->stringNo, "invalid to calling hidden function: '%s'",
             ident->u.identifier);
        return NULL;
    }
    if (!(name->u.funcInfo.funcFlags & slvFUNC_FLAG_SUBROUTINE_TYPE))
        return NULL;
    return name;
}

/* Appends an entry for function to the list at *head (created on first use). */
static qxeSTATUS _AppendFunctionEntry(sloCOMPILER *compiler, slsLIST_NODE **head,
                                      slsNAME *function) {
    // The head is an extra node that points to itself when the list is empty. It is linked before
    // the entry is allocated, so if the entry fails, an empty but walkable list remains.
    if (!*head) {
        slsLIST_NODE *list = NULL;
        qxeSTATUS status = sloCOMPILER_Allocate(compiler, sizeof(*list), (void **)&list);
        if (status < 0)
            return status;
        list->prev = list->next = list;
        *head = list;
    }
    slsSUBROUTINE_TYPE_ENTRY *entry = NULL;
    qxeSTATUS status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0)
        return status;
    // Walkers cast a list link back to the entry, so node has to stay the first member of
    // slsSUBROUTINE_TYPE_ENTRY.
    entry->function = function;
    slsLIST_InsertLast(*head, &entry->node);
    return slvSTATUS_OK;
}

void slParseSubRoutineTypeList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *ident) {
    _SetNode(result, NULL);
    slsNAME *type = _SubroutineType(compiler, ident);
    if (!type)
        return;
    slsSUBROUTINE_TYPE_LIST *list = NULL;
    if (sloCOMPILER_Allocate(compiler, sizeof(*list), (void **)&list) < 0)
        return;
    list->types.prev = list->types.next = &list->types;
    // The head is embedded in the list record and already set up, so the append never allocates
    // another one. It is passed through a local only because the helper takes a pointer to a
    // pointer.
    slsLIST_NODE *head = &list->types;
    if (_AppendFunctionEntry(compiler, &head, type) < 0)
        return;
    _SetNode(result, list);
}

void slParseSubRoutineTypeList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *listValue, const slsTOKEN_VALUE *ident) {
    // Read before the result is cleared, so result and listValue may be the same record. If the
    // new name is no subroutine type, the result is NULL and the types collected so far are
    // dropped with it.
    slsSUBROUTINE_TYPE_LIST *list = listValue ? (slsSUBROUTINE_TYPE_LIST *)listValue->node : NULL;
    _SetNode(result, NULL);
    slsNAME *type = _SubroutineType(compiler, ident);
    if (!list || !type)
        return;
    slsLIST_NODE *head = &list->types;
    if (_AppendFunctionEntry(compiler, &head, type) < 0)
        return;
    /* All types of one list resolve to one alias root. A type whose root
     * already is that root gets no link: a name linked to itself would make
     * the root lookup loop. */
    const slsSUBROUTINE_TYPE_ENTRY *first = (const slsSUBROUTINE_TYPE_ENTRY *)list->types.next;
    // The first link is a real entry, because slParseSubRoutineTypeList hands out a list only
    // after adding one. For types A, B and C without earlier aliases, B and C each get A as root;
    // a repeated A already has that root and is left alone.
    slsNAME *firstRoot = slsNAME_FindAliasRootName(first->function);
    slsNAME *newRoot = slsNAME_FindAliasRootName(type);
    // The link goes on the root of the new type and not on the type itself, so names already
    // resolving to that root move to the shared one too.
    if (newRoot != firstRoot)
        newRoot->aliasRoot = firstRoot;
    _SetNode(result, list);
}

// Records each pairing in both directions: the function lists its subroutine types, and each type
// lists the functions that implement it. The result is always NULL. A failed allocation stops the
// walk, and the pairs entered before it remain.
void slParseFuncBindDefFuncToSubroutineType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                            const slsTOKEN_VALUE *typeListValue,
                                            const slsTOKEN_VALUE *funcName) {
    slsSUBROUTINE_TYPE_LIST *list =
        typeListValue ? (slsSUBROUTINE_TYPE_LIST *)typeListValue->node : NULL;
    slsNAME *function = _NameOf(funcName);
    _SetNode(result, NULL);
    if (!list || !function)
        return;
    slmLIST_FOR_EACH(&list->types, link) {
        slsNAME *type = ((slsSUBROUTINE_TYPE_ENTRY *)link)->function;
        if (_AppendFunctionEntry(compiler, &function->u.funcInfo.subroutineTypes, type) < 0)
            return;
        if (_AppendFunctionEntry(compiler, &type->u.funcInfo.subroutineFunctions, function) < 0)
            return;
    }
}

void createSubroutineUniformDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                     const slsTOKEN_VALUE *uniform,
                                     const slsTOKEN_VALUE *typeName) {
    _SetNode(result, NULL);
    slsNAME *subroutineType = _SubroutineType(compiler, typeName);
    if (!subroutineType || !uniform)
        return;
    slsDATA_TYPE *type = NULL;
    // The uniform is stored as an unsigned integer, which fits OpenGL, where a subroutine uniform
    // is set by subroutine index. The link to the subroutine type keeps the signature that a plain
    // uint would lose.
    if (sloCOMPILER_CreateDataType(compiler, T_UINT, NULL, &type) < 0 || !type)
        return;
    type->subroutineType = subroutineType;
    slsQUALIFIERS set, next;
    slParseGetQualifiers(uniform, &next);
    slQualifierMergeType(compiler, &set, false, &next);
    _SetNode(result, slParseApplyQualifiers(compiler, &set, type));
}

// Gives other sources access to the static lookup, with the same results and the same reports.
slsNAME *getSubroutineTypeName(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident) {
    return _SubroutineType(compiler, ident);
}

/* ---- Operands of compound assignments ------------------------------------------------------ */

static bool _IsArithmeticOperand(const slsDATA_TYPE *type) {
    // Arrays are refused even when their elements are numeric, and so is an expression without a
    // data type.
    return type && type->arrayLength == 0 && slIsNumericElementType(type->elementType);
}

// Both operands must be expression nodes, since they are cast without a check. NULL operands
// return an error status without a report; the other failures are reported at the operand at
// fault.
int32_t _CheckAssignImplicitOperability(sloCOMPILER *compiler, sloIR_BASE *left,
                                        sloIR_BASE *right) {
    if (!left || !right)
        return slvSTATUS_INVALID_ARGUMENT;
    const slsDATA_TYPE *l = ((sloIR_EXPR *)left)->dataType;
    const slsDATA_TYPE *r = ((sloIR_EXPR *)right)->dataType;
    if (!_IsArithmeticOperand(l)) {
        _ERR(compiler, left->lineNo, left->stringNo, "arithmetic operand required");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsArithmeticOperand(r)) {
        _ERR(compiler, right->lineNo, right->stringNo, "arithmetic operand required");
        return slvSTATUS_COMPILE_ERROR;
    }
    // A scalar or matrix on the left is accepted here whatever the right side's shape; only a
    // vector on the left is compared further.
    if (l->matrixSize != 0 || l->vectorSize == 0)
        return slvSTATUS_OK;
    const bool rightScalar = r->vectorSize == 0 && r->matrixSize == 0;
    // With a vec3 on the left, a vec3 or a scalar passes, while a vec2, an ivec3 or a matrix is
    // refused. The scalar's element type is not compared, so an int scalar passes as well.
    const bool sameVector =
        r->matrixSize == 0 && r->vectorSize == l->vectorSize && r->elementType == l->elementType;
    if (rightScalar || sameVector)
        return slvSTATUS_OK;
    _ERR(compiler, right->lineNo, right->stringNo,
         "require a scalar or a matching vector typed expression");
    return slvSTATUS_COMPILE_ERROR;
}
