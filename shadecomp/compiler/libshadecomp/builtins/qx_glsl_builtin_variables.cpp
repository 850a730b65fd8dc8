/* Per-compile built-ins: the gl_Max* and ray-query constants, gl_DepthRange
 * and the stage variables, their implementation symbols for code
 * generation, the array-size updaters and the redeclaration callbacks. */
#include <string.h>

#include "kal_os.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"

/* Where each limit constant takes its value in the capability record:
 * up to three words (vectors), multiplied by 4 for the component counts.
 * Rows not listed keep their table value. */
typedef struct _CONSTANT_SOURCE {
    // 0 makes _RefreshConstants skip the row. Otherwise this is how many leading entries of words
    // it copies, which is 1 or 3 in the table below.
    uint8_t wordCount;
    uint8_t times4;
    uint8_t desktopOnly; /* refreshed only in desktop compiles */
    // Indices into the limits array of the capability record, not the limits themselves. One index
    // feeds one component of the constant.
    uint8_t words[3];
} _CONSTANT_SOURCE;

// Copies one capability word unchanged, whatever the client API.
#define W(w)                                                                                       \
    {                                                                                              \
        1, 0, 0, {                                                                                 \
            w, 0, 0                                                                                \
        }                                                                                          \
    }
// Copies one word and multiplies it by 4, for a limit that is recorded in vectors but exposed in
// components.
#define W4(w)                                                                                      \
    {                                                                                              \
        1, 1, 0, {                                                                                 \
            w, 0, 0                                                                                \
        }                                                                                          \
    }
// Copies one word in desktop compiles. Elsewhere the row is skipped and BuiltInConstants keeps the
// value it already holds.
#define WD(w)                                                                                      \
    {                                                                                              \
        1, 0, 1, {                                                                                 \
            w, 0, 0                                                                                \
        }                                                                                          \
    }
// Three words for a three-component constant. The indices are given one by one, so they need not
// be adjacent.
#define W3(a, b, c)                                                                                \
    {                                                                                              \
        3, 0, 0, {                                                                                 \
            a, b, c                                                                                \
        }                                                                                          \
    }
// A word count of 0, which _RefreshConstants passes over.
#define NONE                                                                                       \
    {                                                                                              \
        0, 0, 0, {                                                                                 \
            0, 0, 0                                                                                \
        }                                                                                          \
    }

// The table is positional: entry i describes BuiltInConstants[i], and nothing checks that the two
// match. A constant added to or moved in one table needs the same change in the other, or the
// limits land in the wrong constants. Trailing entries left out of the initializer would be zero,
// which means the same as NONE.
static const _CONSTANT_SOURCE _ConstantSources[slmBUILT_IN_CONSTANT_COUNT] = {
    W(15),
    W(30),
    W(19),
    W(20),
    W(2),
    W(8),
    W(4),
    W(31),
    NONE, /* gl_MaxDrawBuffers: computed */
    W(1),
    W(10),
    W(11),
    W(101),
    W(95),
    W(96),
    W(97),
    W(102),
    W(103),
    W3(104, 105, 106),
    W3(107, 108, 109),
    W4(32),
    W(3),
    W(62),
    W(69),
    W(60),
    W(61),
    W(66),
    W(74),
    W(67),
    W(68),
    W(73),
    W(76),
    W(18),
    W4(26),
    W4(21),
    W(5),
    W(98),
    W4(33),
    W4(23),
    W(63),
    W(70),
    W4(27),
    W4(24),
    W(6),
    W(99),
    W4(34),
    W(64),
    W(71),
    W4(22),
    W(112),
    W(113),
    W4(28),
    W4(25),
    W(100),
    W(7),
    W(115),
    W4(29),
    W4(35),
    W(65),
    W(72),
    WD(121),
    WD(118),
    WD(122),
    WD(123),
    WD(124),
    WD(125),
    WD(126),
    WD(127),
    WD(128),
    WD(129),
    WD(130),
    WD(131),
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
    NONE,
};

// Reads one limit and gives 0 when there is no capability record or the index is past its 132
// words. The highest index in _ConstantSources is 131. Callers get no error, so a missing record
// shows up as limits and array sizes of 0.
static uint32_t _CapsWord(uint32_t index) {
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    return caps != NULL && index < 132 ? caps->limits[index] : 0;
}

// Splits desktop GL from every other client API. The answer decides which constants are refreshed
// and loaded and whether gl_FragData is clamped.
static bool _DesktopApi(sloCOMPILER *compiler) {
    return sloCOMPILER_GetClientApiVersion(compiler) == slmCLIENT_API_GL;
}

// Writes the current capability limits into BuiltInConstants in place. The table does not belong
// to one compile, and _LoadConstants copies its values into the constants it declares, so this has
// to run first.
static void _RefreshConstants(sloCOMPILER *compiler) {
    const bool desktop = _DesktopApi(compiler);
    for (uint32_t i = 0; i < slmBUILT_IN_CONSTANT_COUNT; i++) {
        const _CONSTANT_SOURCE *source = &_ConstantSources[i];
        if (source->wordCount == 0 || (source->desktopOnly && !desktop)) {
            continue;
        }
        for (uint32_t k = 0; k < source->wordCount; k++) {
            uint32_t value = _CapsWord(source->words[k]);
            // With times4 set, a capability word of 32 becomes a constant of 128; without it the
            // constant is 32.
            BuiltInConstants[i].values[k] = source->times4 ? value * 4u : value;
        }
    }
    /* gl_MaxDrawBuffers never falls below the language's minimum. */
    uint32_t minimum = sloCOMPILER_IsES30VersionOrAbove(compiler) ? 4u
                       : sloCOMPILER_IsOGLVersion(compiler)       ? 8u
                                                                  : 1u;
    // In an ES 3.0 compile the minimum is 4, so a reported 0 or 2 gives 4 while a reported 8 stays
    // 8.
    uint32_t word = _CapsWord(qxGLSL_MAX_DRAW_BUFFERS);
    // Row 8 is the gl_MaxDrawBuffers row, the ninth entry and the first NONE in _ConstantSources.
    // This index has to follow if rows are inserted before it.
    BuiltInConstants[8].values[0] = word > minimum ? word : minimum;
}

// Declares each constant as a pair: an IR constant that holds the values and a variable name that
// shaders look up, linked to each other at the end. The first failure ends the load and is
// returned, with the constants declared so far left in place.
static int32_t _LoadConstants(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos) {
    // Other client APIs load just the leading part of the table, so a row meant for desktop alone
    // has to sit at or after slmBUILT_IN_CONSTANT_ES_COUNT.
    const uint32_t count =
        _DesktopApi(compiler) ? slmBUILT_IN_CONSTANT_COUNT : slmBUILT_IN_CONSTANT_ES_COUNT;
    for (uint32_t i = 0; i < count; i++) {
        const slsBUILT_IN_CONSTANT *row = &BuiltInConstants[i];
        const uint32_t mask[2] = {row->extension1, row->extension2};
        // A row with both mask words 0 belongs to no extension and is loaded unconditionally. Any
        // other row is left undeclared unless its extension is enabled.
        if ((mask[0] | mask[1]) != 0 && !sloCOMPILER_ExtensionEnabled(compiler, mask)) {
            continue;
        }
        slsDATA_TYPE *plain = NULL;
        int32_t status = _BuiltInPlainType(compiler, infos, row->type, &plain);
        if (status < 0) {
            return status;
        }
        // The lookup can succeed and still yield no type. For a constant that is an error, whereas
        // _LoadPlainRow treats the same result as the end of its table.
        if (plain == NULL) {
            return slvSTATUS_COMPILE_ERROR;
        }
        slsDATA_TYPE *type = NULL;
        // Const storage and the row's precision go onto a clone, so the plain type that the lookup
        // returned is not altered for its other users.
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, row->precision, plain, &type);
        if (status < 0) {
            return status;
        }
        sloIR_CONSTANT *constant = NULL;
        status = sloIR_CONSTANT_Construct(compiler, 0, 0, type, &constant);
        if (status < 0) {
            return status;
        }
        status = sloIR_CONSTANT_AddValues(compiler, constant, row->valueCount, row->values);
        if (status < 0) {
            return status;
        }
        /* A context without a declaration root (the preprocessor run on its
         * own) keeps the constant only through its name. */
        if (compiler->rootSet != NULL) {
            status = sloCOMPILER_AddExternalDecl(compiler, &constant->exprBase.base);
        }
        // When there is no declaration root, status still holds the success of adding the values,
        // and the load goes on to create the name.
        if (status < 0) {
            return status;
        }
        const char *symbol = NULL;
        status = sloCOMPILER_AllocateStaticPoolString(compiler, row->symbol, &symbol);
        if (status < 0) {
            return status;
        }
        slsNAME *name = NULL;
        // The two 32-bit mask words are joined into one 64-bit mask, extension1 in the low half
        // and extension2 in the high half. Bit 0x200 of extension2, for example, becomes bit 41.
        status = sloCOMPILER_CreateName(
            compiler, 0, 0, slvNAME_VARIABLE, type, symbol,
            (uint64_t)row->extension1 | ((uint64_t)row->extension2 << 32), 0, &name);
        if (status < 0) {
            return status;
        }
        // The link runs both ways: the name leads to its constant values, and the constant leads
        // back to the name it was declared under.
        name->u.variableInfo.constant = constant;
        constant->variable = name;
    }
    return slvSTATUS_OK;
}

// Builds the gl_DepthRange uniform by hand: a name space with three float fields, a struct type
// over it, two names for that type and finally the variable. Each step runs only while status is
// non-negative, so the first failure falls through to the message and the return at the end.
static int32_t _LoadDepthRange(sloCOMPILER *compiler) {
    static const char *const fields[] = {"near", "far", "diff"};
    slsNAME_SPACE *space = NULL;
    // The new name space becomes the current one, which is why the field names below are created
    // without saying where they go.
    int32_t status = sloCOMPILER_CreateNameSpace(compiler, NULL, slvNAME_SPACE_STRUCT, &space);
    if (status < 0) {
        return status;
    }
    slsDATA_TYPE *floatType = NULL;
    status = sloCOMPILER_CreateDataType(compiler, T_FLOAT, NULL, &floatType);
    if (status >= 0) {
        // All three fields share this one type object, so setting the precision here covers near,
        // far and diff together.
        floatType->precision = slvPRECISION_HIGH;
    }
    for (uint32_t i = 0; status >= 0 && i < 3; i++) {
        const char *symbol = NULL;
        status = sloCOMPILER_AllocateStaticPoolString(compiler, fields[i], &symbol);
        if (status >= 0) {
            status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_FIELD, floatType, symbol, 0, 0,
                                            NULL);
        }
    }
    if (status >= 0) {
        // Leaves the struct's name space before the type and variable names are created. Otherwise
        // they would be declared among the fields, where a shader could not find them as globals.
        status = sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    }
    slsDATA_TYPE *structType = NULL;
    if (status >= 0) {
        status = sloCOMPILER_CreateDataType(compiler, T_STRUCT, space, &structType);
    }
    const char *typeName = NULL;
    if (status >= 0) {
        structType->qualifier = slvSTORAGE_UNIFORM;
        // A GLSL identifier cannot start with '#', so this internal name cannot clash with one a
        // shader declares. It is also the name recorded on the field name space.
        status = sloCOMPILER_AllocateStaticPoolString(compiler, "#DepthRangeParameters", &typeName);
    }
    if (status >= 0) {
        slsNAME_SPACE_SetSpaceName(space, typeName);
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_STRUCT, structType, typeName, 0, 0,
                                        NULL);
    }
    /* Shaders name the type as the languages declare it. */
    const char *languageName = NULL;
    if (status >= 0) {
        status = sloCOMPILER_AllocateStaticPoolString(compiler, "gl_DepthRangeParameters",
                                                      &languageName);
    }
    if (status >= 0) {
        // A second name for the same type object, not a copy. A shader variable declared with it
        // therefore has the same type as gl_DepthRange.
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_STRUCT, structType, languageName, 0,
                                        0, NULL);
    }
    const char *symbol = NULL;
    if (status >= 0) {
        status = sloCOMPILER_AllocateStaticPoolString(compiler, "gl_DepthRange", &symbol);
    }
    if (status >= 0) {
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_VARIABLE, structType, symbol, 0, 0,
                                        NULL);
    }
    if (status < 0) {
        qxoOS_Print("Error: Load Built-In Uniform State of DepthRangeParameters is failed!\n");
    }
    return status;
}

// Gives the variable table of one shader stage and its row count. slLoadBuiltIns declares names
// from it and slGetBuiltInVariableImplSymbol searches it, so a row edited there affects both
// declaration and code generation.
const slsBUILT_IN_VARIABLE *slGetBuiltInVariableTable(uint32_t shaderKind, uint32_t *count) {
    switch (shaderKind) {
    case slmSHADER_VERTEX:
        *count = VSBuiltInVariableCount;
        return VSBuiltInVariables;
    case slmSHADER_FRAGMENT:
        *count = FSBuiltInVariableCount;
        return FSBuiltInVariables;
    case slmSHADER_COMPUTE:
        *count = CSBuiltInVariableCount;
        return CSBuiltInVariables;
    case slmSHADER_TESS_CONTROL:
        *count = TCSBuiltInVariableCount;
        return TCSBuiltInVariables;
    case slmSHADER_TESS_EVAL:
        *count = TESBuiltInVariableCount;
        return TESBuiltInVariables;
    case slmSHADER_GEOMETRY:
        *count = GSBuiltInVariableCount;
        return GSBuiltInVariables;
    // An unknown stage gives NULL and a count of 0. Both callers test for NULL and treat it as
    // having nothing to do, not as an error.
    default:
        *count = 0;
        return NULL;
    }
}

// Fills the current name space with the built-ins of one compile. The constants come first, after
// their limits are refreshed, then gl_DepthRange, then the rows of the stage. A failing step
// prevents the later ones, and its status is returned.
int32_t slLoadBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind) {
    /* A context without name spaces (the preprocessor run on its own) has
     * nowhere to receive built-ins; a compile always has its space. */
    if (compiler->currentSpace == NULL) {
        return slvSTATUS_OK;
    }
    // The type infos are a lookup cache that lives for this call alone. It is passed to the
    // loaders and destroyed before the return.
    slsBASIC_BUILT_IN_TYPE_INFO *infos = NULL;
    int32_t status = _ConstructLazyBuiltInTypeInfos(compiler, &infos);
    if (status < 0) {
        return status;
    }
    _RefreshConstants(compiler);
    status = _LoadConstants(compiler, infos);
    if (status >= 0) {
        status = _LoadDepthRange(compiler);
    }
    if (status >= 0) {
        uint32_t count = 0;
        const slsBUILT_IN_VARIABLE *rows = slGetBuiltInVariableTable(shaderKind, &count);
        // A stage without a table still gets the constants and gl_DepthRange.
        if (rows != NULL) {
            status = _LoadBuiltInVariables(compiler, infos, count, rows);
        }
    }
    // Runs whether or not the loading steps succeeded, so no return may be added between the
    // construction of infos and this line. The status of the load is kept for the caller.
    _DestroyBasicBuiltInTypeInfos(compiler, infos);
    return status;
}

/* ---- variable rows ------------------------------------------------------ */

static int32_t _Intern(sloCOMPILER *compiler, const char *text, const char **out) {
    return sloCOMPILER_AllocateStaticPoolString(compiler, text, out);
}

/* Declares the row's members as fields of the current (member) name space
 * and leaves that space; struct members take the default precision. */
static int32_t _LoadMemberFields(sloCOMPILER *compiler, const slsBUILT_IN_VARIABLE *row,
                                 bool defaultPrecision) {
    for (uint32_t i = 0; i < row->fieldCount; i++) {
        const slsBUILT_IN_VARIABLE *member = &row->fieldVariables[i];
        const char *symbol = NULL;
        slsDATA_TYPE *type = NULL;
        int32_t status = _Intern(compiler, member->symbol, &symbol);
        if (status >= 0) {
            // Each member gets a type object of its own. _LoadBlockRow later writes the storage
            // qualifier into these types, so they must not be shared with other declarations.
            status = sloCOMPILER_CreateDataType(compiler, member->type, NULL, &type);
        }
        if (status >= 0) {
            if (defaultPrecision) {
                type->precision = slvPRECISION_DEFAULT;
            }
            status =
                sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_FIELD, type, symbol, 0, 0, NULL);
        }
        if (status < 0) {
            return status;
        }
    }
    // The caller creates the block or struct name and its instance next, and those belong in the
    // enclosing name space. An empty member list also ends here, so the pop matches the space the
    // caller opened.
    return sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
}

/* Loads a block row; *out receives the block name. */
static int32_t _LoadBlockRow(sloCOMPILER *compiler, const slsBUILT_IN_VARIABLE *row,
                             slsNAME **out) {
    slsNAME_SPACE *space = NULL;
    // Opens the member name space as the current one. _LoadMemberFields fills it and closes it
    // again.
    int32_t status =
        sloCOMPILER_CreateAuxGlobalNameSpace(compiler, NULL, slvNAME_SPACE_BLOCK, &space);
    if (status < 0) {
        return status;
    }
    status = _LoadMemberFields(compiler, row, false);
    if (status < 0) {
        return status;
    }
    slsDATA_TYPE *blockType = NULL;
    status = sloCOMPILER_CreateDataType(compiler, T_IO_BLOCK, space, &blockType);
    if (status < 0) {
        return status;
    }
    // The row's storage kind goes on the block type itself. The members get a matching member kind
    // further down.
    blockType->qualifier = row->qualifier;
    const char *blockSymbol = NULL;
    status = _Intern(compiler, row->blockName, &blockSymbol);
    if (status < 0) {
        return status;
    }
    slsNAME *blockName = NULL;
    status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_BLOCK, blockType, blockSymbol, 0, 0,
                                    &blockName);
    if (status < 0) {
        return status;
    }
    // A row with a symbol, such as gl_in, also declares an instance variable: an array of the
    // block with the row's length.
    if (row->symbol != NULL) {
        slsDATA_TYPE *instanceType = NULL;
        // The array is built on a clone, so the type held by the block name stays a plain block
        // without array dimensions.
        status = sloCOMPILER_CloneDataType(compiler, row->qualifier, blockName->dataType->precision,
                                           blockName->dataType, &instanceType);
        if (status >= 0) {
            status = sloCOMPILER_CreateArrayDataType(compiler, instanceType, row->arrayLength,
                                                     &instanceType);
        }
        const char *instanceSymbol = NULL;
        if (status >= 0) {
            status = _Intern(compiler, row->symbol, &instanceSymbol);
        }
        slsNAME *instance = NULL;
        if (status >= 0) {
            status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_VARIABLE, instanceType,
                                            instanceSymbol, 0, 0, &instance);
        }
        if (status < 0) {
            return status;
        }
        // Ties the instance to its block name, whose blockInfo holds the member list. The
        // variable's own type is a cloned array and does not lead there.
        instance->u.variableInfo.interfaceBlock = blockName;
    }
    // Any block that is not an input is treated as an output. These are the two member kinds that
    // _LoadBlockMemberRow later accepts for rows that extend a block.
    const uint8_t memberStorage = row->qualifier == slvSTORAGE_IN_IO_BLOCK
                                      ? slvSTORAGE_IN_IO_BLOCK_MEMBER
                                      : slvSTORAGE_OUT_IO_BLOCK_MEMBER;
    // Tested once before the loop, because the first insertion makes the list non-empty and a test
    // inside the loop would stop after one member.
    const bool fillMembers = slsLIST_IsEmpty(&blockName->u.blockInfo.memberList);
    slsNAME_SPACE *fields = blockType->fieldSpace;
    // The list is circular and its head is not an element, so the walk ends on returning to the
    // head. The cast relies on the list node being at the start of slsNAME.
    for (slsLIST_NODE *n = fields->names.next; n != &fields->names; n = n->next) {
        slsNAME *field = (slsNAME *)n;
        // Works on the member's own type object, which _LoadMemberFields created for this field
        // alone.
        field->dataType->qualifier = memberStorage;
        if (fillMembers) {
            void *block = NULL;
            status = sloCOMPILER_Allocate(compiler, sizeof(slsBLOCK_MEMBER_ENTRY), &block);
            if (status < 0) {
                return status;
            }
            slsBLOCK_MEMBER_ENTRY *entry = (slsBLOCK_MEMBER_ENTRY *)block;
            entry->field = field;
            entry->isUsed = 1;
            slsLIST_InsertLast(&blockName->u.blockInfo.memberList, &entry->node);
        }
    }
    // Has to stay after the walk above, which takes the member name space from blockType.
    if (row->symbol == NULL) {
        /* The members of an unnamed block are reached as global names. */
        blockType->fieldSpace = NULL;
        blockType->orgFieldSpace = NULL;
    }
    *out = blockName;
    return slvSTATUS_OK;
}

/* The type name a shader writes for the struct of a uniform-state row: the
 * front and back rows of the material, light-model product and light
 * product state share one type, under the name the GLSL language gives it. */
static const char *_LanguageStructName(const char *rowName) {
    static const char *const names[][2] = {
        {"gl_FrontMaterialParameters", "gl_MaterialParameters"},
        {"gl_BackMaterialParameters", "gl_MaterialParameters"},
        {"gl_FrontLightModelProductParameters", "gl_LightModelProducts"},
        {"gl_BackLightModelProductParameters", "gl_LightModelProducts"},
        {"gl_FrontLightProductParameters", "gl_LightProducts"},
        {"gl_BackLightProductParameters", "gl_LightProducts"},
    };
    for (const auto &n : names)
        if (strcmp(rowName, n[0]) == 0)
            return n[1];
    // A name without an entry is used as it stands, so state that has just one row needs no line
    // in the table.
    return rowName;
}

// Loads a uniform-state row in two parts: first the struct type under the name shaders use, then,
// if the row has a symbol, a uniform variable of that type. A second row with the same struct name
// reuses the first row's type.
static int32_t _LoadStructRow(sloCOMPILER *compiler, const slsBUILT_IN_VARIABLE *row) {
    slsNAME_SPACE *space = NULL;
    int32_t status = sloCOMPILER_CreateNameSpace(compiler, NULL, slvNAME_SPACE_STRUCT, &space);
    if (status < 0) {
        return status;
    }
    status = _LoadMemberFields(compiler, row, true);
    if (status < 0) {
        return status;
    }
    slsDATA_TYPE *structType = NULL;
    // The type is built before it is known whether it will be needed. If the struct name turns out
    // to exist already, this type and its name space are simply not used.
    status = sloCOMPILER_CreateDataType(compiler, T_STRUCT, space, &structType);
    if (status < 0) {
        return status;
    }
    structType->qualifier = slvSTORAGE_UNIFORM;
    const char *structSymbol = NULL;
    status = _Intern(compiler, _LanguageStructName(row->blockName), &structSymbol);
    slsNAME *known = NULL;
    // For gl_BackMaterialParameters the language name is gl_MaterialParameters, which the front
    // row has already declared. Taking that type gives the front and back variables one common
    // struct type, and the name is not declared twice. The kind is checked too, so a name that is
    // not a struct is not taken for one.
    if (status >= 0 && sloCOMPILER_SearchName(compiler, structSymbol, false, &known) >= 0 &&
        known != NULL && known->type == slvNAME_STRUCT && known->dataType != NULL) {
        /* the second row of a shared type (back after front) */
        structType = known->dataType;
    } else if (status >= 0) {
        slsNAME_SPACE_SetSpaceName(space, structSymbol);
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_STRUCT, structType, structSymbol, 0,
                                        0, NULL);
    }
    // A row without a symbol contributes just its struct type.
    if (status < 0 || row->symbol == NULL) {
        return status;
    }
    slsDATA_TYPE *type = NULL;
    // The variable gets a clone carrying the row's precision, which leaves the struct type that
    // shaders name, and that a second row may share, unchanged.
    status =
        sloCOMPILER_CloneDataType(compiler, slvSTORAGE_UNIFORM, row->precision, structType, &type);
    if (status >= 0 && row->arrayLength > 0) {
        status = sloCOMPILER_CreateArrayDataType(compiler, type, row->arrayLength, &type);
    }
    // Runs after the array type exists, because the updater overwrites the length of the type it
    // is given. The length in the table is then a starting value: updateForLights, for example,
    // replaces it with the limit from the capability record.
    if (status >= 0 && row->updateFunc != NULL) {
        status = row->updateFunc(compiler, type);
    }
    const char *symbol = NULL;
    if (status >= 0) {
        status = _Intern(compiler, row->symbol, &symbol);
    }
    if (status >= 0) {
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_VARIABLE, type, symbol, 0, 0, NULL);
    }
    return status;
}

// Declares an ordinary variable row. *stop is set when the row's plain type is not available; the
// status is then still success, and the caller ends the table there.
static int32_t _LoadPlainRow(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                             const slsBUILT_IN_VARIABLE *row, bool *stop) {
    *stop = false;
    slsDATA_TYPE *type = NULL;
    int32_t status;
    // A row with neither qualifier nor precision can use the plain type from the lookup as it is.
    // Any other row gets a new type object, because the lines below write into it.
    if (row->qualifier == 0 && row->precision == 0) {
        status = _BuiltInPlainType(compiler, infos, row->type, &type);
        if (status < 0) {
            return status;
        }
        if (type == NULL) {
            *stop = true;
            return slvSTATUS_OK;
        }
    } else {
        status = sloCOMPILER_CreateDataType(compiler, row->type, NULL, &type);
        if (status < 0) {
            return status;
        }
        type->precision = row->precision;
        type->qualifier = row->qualifier;
        // Rows with qualifier 19 or 20 are not stored under that number. The type is marked with
        // the patch flag and takes its storage from implQualifier, replacing the value assigned
        // just above.
        if (row->qualifier == 19 || row->qualifier == 20) {
            type->qualifierFlags |= slmQUALIFIER_FLAG_PATCH;
            type->qualifier = row->implQualifier;
        }
    }
    // Length -1 does not reach this point from _LoadBuiltInVariables, which skips such rows
    // beforehand.
    if (row->arrayLength != 0) {
        status = sloCOMPILER_CreateArrayDataType(compiler, type, row->arrayLength, &type);
        if (status < 0) {
            return status;
        }
    }
    // The updater has to see the final array type, since it changes the length in place.
    if (row->updateFunc != NULL) {
        status = row->updateFunc(compiler, type);
        if (status < 0) {
            return status;
        }
    }
    // The row must have a symbol here, as strcmp does not accept NULL. The flag set below is
    // cleared again by _UpdateRedeclaredForTexCoord or slRedeclarePerVertexMember once the shader
    // declares a size.
    if (strcmp(row->symbol, "gl_TexCoord") == 0) {
        /* Sized by the largest constant subscript the shader uses, unless
         * the shader redeclares it with a size. */
        type->isUnsizedBlockMemberGL = 1;
    }
    const char *symbol = NULL;
    status = _Intern(compiler, row->symbol, &symbol);
    if (status < 0) {
        return status;
    }
    return sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_VARIABLE, type, symbol,
                                  (uint64_t)row->extension1 | ((uint64_t)row->extension2 << 32), 0,
                                  NULL);
}

/* A "gl_in.<member>" or "gl_out.<member>" row whose member the instance's
 * gl_PerVertex block (`blockName`, NULL when this compile has none) does not
 * declare yet (gl_ClipDistance, the compatibility members of gl_in[])
 * becomes a member of that block, reached as gl_in[i].<member>; *added
 * tells whether it did. */
static int32_t _LoadBlockMemberRow(sloCOMPILER *compiler, slsNAME *blockName,
                                   const slsBUILT_IN_VARIABLE *row, bool *added) {
    *added = false;
    // Splits at the first dot: "gl_in.gl_ClipDistance" is looked up and declared as
    // "gl_ClipDistance".
    const char *dot = row->symbol != NULL ? strchr(row->symbol, '.') : NULL;
    // Not a row for this function. Success with *added false tells the caller to go on and load
    // the row by its other rules.
    if (blockName == NULL || dot == NULL ||
        (row->qualifier != slvSTORAGE_IN_IO_BLOCK_MEMBER &&
         row->qualifier != slvSTORAGE_OUT_IO_BLOCK_MEMBER)) {
        return slvSTATUS_OK;
    }
    // Still set for these blocks: _LoadBlockRow clears the field space just for blocks without an
    // instance, and _LoadBuiltInVariables does not remember those.
    slsNAME_SPACE *fields = blockName->dataType->fieldSpace;
    const char *memberSymbol = NULL;
    int32_t status = _Intern(compiler, dot + 1, &memberSymbol);
    if (status < 0) {
        return status;
    }
    slsNAME *existing = NULL;
    // The block already has this member. *added stays false, so the caller goes on to treat the
    // row like any other.
    if (slsNAME_SPACE_Search(compiler, fields, memberSymbol, NULL, NULL, 0, 0, &existing) >= 0 &&
        existing != NULL) {
        return slvSTATUS_OK;
    }
    slsDATA_TYPE *type = NULL;
    status = sloCOMPILER_CreateDataType(compiler, row->type, NULL, &type);
    if (status < 0) {
        return status;
    }
    type->precision = row->precision;
    if (row->arrayLength > 0) {
        status = sloCOMPILER_CreateArrayDataType(compiler, type, row->arrayLength, &type);
        if (status < 0) {
            return status;
        }
    }
    if (row->updateFunc != NULL) {
        status = row->updateFunc(compiler, type);
        if (status < 0) {
            return status;
        }
    }
    // Set last so that it lands on the type the field will actually use, which is the array type
    // when the row has a length.
    type->qualifier = row->qualifier;
    const slsNAME_EXTENSION none = {0, 0};
    slsNAME *field = NULL;
    // The block's name space was closed when its row was loaded, so the field is created in it by
    // naming it explicitly. The empty extension mask is enough because _LoadBuiltInVariables has
    // already tested the row's own mask.
    status = slsNAME_SPACE_CreateName(compiler, fields, 0, 0, slvNAME_FIELD, type, memberSymbol, 1,
                                      none, 0, &field);
    if (status < 0) {
        return status;
    }
    void *memory = NULL;
    status = sloCOMPILER_Allocate(compiler, sizeof(slsBLOCK_MEMBER_ENTRY), &memory);
    if (status < 0) {
        return status;
    }
    slsBLOCK_MEMBER_ENTRY *entry = (slsBLOCK_MEMBER_ENTRY *)memory;
    entry->field = field;
    entry->isUsed = 1;
    // _LoadBlockRow filled the member list from the fields known at that time. A field added
    // afterwards needs its own entry, or a walk of the list would miss it.
    slsLIST_InsertLast(&blockName->u.blockInfo.memberList, &entry->node);
    *added = true;
    return slvSTATUS_OK;
}

// Walks the stage's rows in table order and sends each to the loader for its form: member of an
// earlier block, block, uniform struct or plain variable. Order matters, because a
// "gl_in.<member>" row can join its block only if the block row came before it.
int32_t _LoadBuiltInVariables(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                              uint32_t rowCount, const slsBUILT_IN_VARIABLE *rows) {
    if (infos == NULL || rows == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    /* The blocks of gl_in and gl_out, once loaded. */
    slsNAME *inputBlock = NULL;
    slsNAME *outputBlock = NULL;
    for (uint32_t r = 0; r < rowCount; r++) {
        const slsBUILT_IN_VARIABLE *row = &rows[r];
        const uint32_t mask[2] = {row->extension1, row->extension2};
        // Also covers block rows. If the block's extension is off, its block pointer stays NULL
        // and the member rows cannot be added to it.
        if ((mask[0] | mask[1]) != 0 && !sloCOMPILER_ExtensionEnabled(compiler, mask)) {
            continue;
        }
        int32_t status;
        bool added = false;
        // Tried on every row, whatever its kind. Rows that are not inputs are paired with the
        // output block, and the function itself turns away those that are not block members.
        status = _LoadBlockMemberRow(
            compiler, row->qualifier == slvSTORAGE_IN_IO_BLOCK_MEMBER ? inputBlock : outputBlock,
            row, &added);
        if (status < 0) {
            return status;
        }
        // The row now lives inside its block, so a global variable must not be declared for it as
        // well.
        if (added) {
            continue;
        }
        if (row->type == T_IO_BLOCK && row->fieldVariables != NULL) {
            slsNAME *blockName = NULL;
            status = _LoadBlockRow(compiler, row, &blockName);
            // Just blocks with an instance are remembered, since the member rows are reached
            // through an instance name.
            if (status >= 0 && row->symbol != NULL) {
                if (row->qualifier == slvSTORAGE_IN_IO_BLOCK) {
                    inputBlock = blockName;
                } else {
                    outputBlock = blockName;
                }
            }
        } else if (row->arrayLength == -1) {
            // Length -1 marks a row that declares no variable of its own. It stays useful in the
            // table, because slGetBuiltInVariableImplSymbol searches every row.
            continue;
        } else if (row->qualifier == slvSTORAGE_UNIFORM && row->fieldVariables != NULL) {
            status = _LoadStructRow(compiler, row);
        } else {
            bool stop = false;
            status = _LoadPlainRow(compiler, infos, row, &stop);
            // status is success at this point, so the rows after this one are left out without an
            // error.
            if (stop) {
                return status;
            }
        }
        if (status < 0) {
            return status;
        }
    }
    return slvSTATUS_OK;
}

/* ---- implementation symbols --------------------------------------------- */

static bool _BeStructArrayUnifromSymbol(const char *name) {
    // The lengths include the opening bracket: "gl_LightSource[" has 15 characters. A name without
    // a subscript therefore does not match and goes through the ordinary lookups.
    return strncmp(name, "gl_LightSource[", 15) == 0 ||
           strncmp(name, "gl_FrontLightProduct[", 21) == 0 ||
           strncmp(name, "gl_BackLightProduct[", 20) == 0;
}

// Finds a member inside the struct row of the given name. The symbol comes from the member and the
// qualifier from the row that holds it. Returns the row index, or rowCount when nothing matches,
// in which case both outputs are left as they were.
static uint32_t _SearchBuiltinStructParam(const char *structName, const char *memberName,
                                          uint32_t rowCount, const slsBUILT_IN_VARIABLE *rows,
                                          const char **symbol, uint32_t *qualifier) {
    for (uint32_t r = 0; r < rowCount; r++) {
        const slsBUILT_IN_VARIABLE *row = &rows[r];
        if (row->symbol == NULL || strcmp(row->symbol, structName) != 0 ||
            row->fieldVariables == NULL) {
            continue;
        }
        for (uint32_t i = 0; i < row->fieldCount; i++) {
            if (strcmp(row->fieldVariables[i].symbol, memberName) == 0) {
                *symbol = row->fieldVariables[i].implSymbol;
                *qualifier = row->implQualifier;
                return r;
            }
        }
    }
    return rowCount;
}

// Translates a built-in name into the symbol and storage used for code generation. Subscripted
// light state is rewritten in place, struct members are looked up in their row, and other names
// are compared with the row symbols. name must be writable and has to outlive the result, because
// *symbol may point into it. A name that is not found gives NULL, 0 and slvSTATUS_NOT_FOUND.
int32_t slGetBuiltInVariableImplSymbol(sloCOMPILER *compiler, char *name, const char **symbol,
                                       uint32_t *implQualifier) {
    const uint32_t kind = compiler->shaderType;
    uint32_t count = 0;
    const slsBUILT_IN_VARIABLE *rows = slGetBuiltInVariableTable(kind, &count);
    if (rows == NULL) {
        // Success without touching the outputs, so a caller that can meet an unknown stage has to
        // initialize them.
        return slvSTATUS_OK;
    }
    char prefix[1024];
    const char *member = NULL;
    const char *dot = strchr(name, '.');
    if (dot != NULL) {
        size_t length = (size_t)(dot - name);
        // Keeps the copy and its terminator within the 1024 bytes of prefix. The member part is
        // not affected, as it points into name itself.
        if (length > sizeof(prefix) - 1) {
            length = sizeof(prefix) - 1;
        }
        memcpy(prefix, name, length);
        prefix[length] = '\0';
        member = dot + 1;
    }
    const bool vertexOrFragment = kind == slmSHADER_VERTEX || kind == slmSHADER_FRAGMENT;
    // Has to come before the struct lookup. These names usually have a member as well, and the
    // part before their dot still contains the subscript, which is compared as plain text there.
    if (vertexOrFragment && _BeStructArrayUnifromSymbol(name)) {
        /* gl_LightSource[2].spotDirection -> #LightSource[2].spotDirection */
        const char *underscore = strrchr(name, '_');
        size_t tail = strlen(underscore + 1);
        name[0] = '#';
        // In "gl_LightSource[2].spotDirection" the underscore is at index 2, so the text from
        // index 3 moves to index 1 behind the '#'. The result is two characters shorter and fits
        // the same buffer. The ranges overlap, hence memmove, and tail + 1 takes the terminator
        // along.
        memmove(name + 1, underscore + 1, tail + 1);
        *symbol = name;
        *implQualifier = slvSTORAGE_UNIFORM;
        return slvSTATUS_OK;
    }
    // In these two stages a dot separates a uniform struct from its member, and a miss is final.
    // In the other stages a dotted name such as "gl_in.<member>" goes on to the loop below, which
    // compares it whole.
    if (vertexOrFragment && member != NULL) {
        if (_SearchBuiltinStructParam(prefix, member, count, rows, symbol, implQualifier) < count) {
            return slvSTATUS_OK;
        }
        *symbol = NULL;
        *implQualifier = 0;
        return slvSTATUS_NOT_FOUND;
    }
    for (uint32_t r = 0; r < count; r++) {
        if (rows[r].symbol != NULL && strcmp(rows[r].symbol, name) == 0) {
            *symbol = rows[r].implSymbol;
            *implQualifier = rows[r].implQualifier;
            return slvSTATUS_OK;
        }
    }
    *symbol = NULL;
    *implQualifier = 0;
    return slvSTATUS_NOT_FOUND;
}

/* ---- array-size updaters ------------------------------------------------ */

static int32_t _SetArrayLength(slsDATA_TYPE *type, int32_t length) {
    // The length is held twice, as a single value and as the first entry of the dimension list.
    // Both are written so that they cannot disagree; further dimensions are left alone.
    type->arrayLength = length;
    if (type->arrayLengthList != NULL && type->arrayLengthCount > 0) {
        type->arrayLengthList[0] = length;
    }
    return slvSTATUS_OK;
}

// Sizes gl_FragData from the draw-buffer limit. Outside desktop GL, and without the extension bit
// 0x200, the size is capped at what the language version allows. With a limit of 8, desktop gives
// 8, ES 3.0 and later give 4 and earlier ES gives 1.
int32_t updateForFragData(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    uint32_t value = _CapsWord(qxGLSL_MAX_DRAW_BUFFERS);
    if (!_DesktopApi(compiler) && !sloCOMPILER_Extension2Enabled(compiler, 0x200u)) {
        uint32_t limit = sloCOMPILER_IsES30VersionOrAbove(compiler) ? 4u : 1u;
        if (value > limit) {
            value = limit;
        }
    }
    return _SetArrayLength(type, (int32_t)value);
}

// Gives the array its largest size, the texture-coordinate limit. _CheckRedeclaredForTexCoord uses
// the same word as its upper bound.
int32_t updateForTexCoord(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    return _SetArrayLength(type, (int32_t)_CapsWord(qxGLSL_MAX_TEXTURE_COORDS));
}

int32_t updateForTextureCoord(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    return _SetArrayLength(type, (int32_t)_CapsWord(qxGLSL_MAX_TEXTURE_COORDS));
}

int32_t updateForSampleMask(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    // One int holds the mask bits of 32 samples, so the division rounds up: 4 samples need 1
    // element and 33 need 2. A limit of 0 gives length 0.
    return _SetArrayLength(type, (int32_t)((_CapsWord(qxGLSL_MAX_SAMPLES) + 31u) / 32u));
}

// Starts the array at the full limit. A redeclaration may then choose a smaller size, checked
// against the same word.
int32_t updateForClipDistance(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    return _SetArrayLength(type, (int32_t)_CapsWord(qxGLSL_MAX_CLIP_DISTANCES));
}

int32_t updateForTextureUnits(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    // Word 125 also feeds one of the desktop constants in _ConstantSources, so the array size and
    // that constant come from the same limit.
    return _SetArrayLength(type, (int32_t)_CapsWord(125));
}

int32_t updateForClipPlanes(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    // Shares word 122 with a desktop constant, in the same way as the texture units.
    return _SetArrayLength(type, (int32_t)_CapsWord(122));
}

int32_t updateForLights(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    (void)compiler;
    // Shares word 121 with a desktop constant. The index here and the one in _ConstantSources have
    // to change together.
    return _SetArrayLength(type, (int32_t)_CapsWord(121));
}

/* ---- redeclaration callbacks -------------------------------------------- */

bool _CheckRedeclaredFragCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    const slsDATA_TYPE *old = builtIn->dataType;
    // The redeclaration may not alter the type, storage, interpolation or auxiliary qualifier, and
    // it is refused outright when the version test fails.
    return sloCOMPILER_IsOGL15VersionOrAbove(compiler, true) && slsDATA_TYPE_IsEqual(old, type) &&
           old->qualifier == type->qualifier && old->interpolation == type->interpolation &&
           old->auxiliary == type->auxiliary;
}

// Nothing has to be copied, because the check accepts just a redeclaration that matches the
// built-in.
int32_t _UpdateRedeclaredFragCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    (void)compiler;
    (void)builtIn;
    (void)type;
    return slvSTATUS_OK;
}

bool _CheckRedeclaredForInterpolation(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    (void)compiler;
    const slsDATA_TYPE *old = builtIn->dataType;
    // Interpolation is deliberately missing from the comparison: it is the one property that
    // _UpdateRedeclaredForInterpolation then takes over. A difference in any of the listed
    // properties refuses the redeclaration.
    return slsDATA_TYPE_IsEqual(old, type) && old->auxiliary == type->auxiliary &&
           old->precision == type->precision && old->qualifier == type->qualifier &&
           old->memoryAccess == type->memoryAccess && old->flags == type->flags;
}

int32_t _UpdateRedeclaredForInterpolation(sloCOMPILER *compiler, slsNAME *builtIn,
                                          slsDATA_TYPE *type) {
    (void)compiler;
    // Changes the built-in's own type object, so uses of the name from here on see the new
    // interpolation.
    builtIn->dataType->interpolation = type->interpolation;
    return slvSTATUS_OK;
}

/* An array takes a size once, and not one below the largest constant index
 * already used with it. */
static bool _RedeclaredSizeFits(const slsNAME *builtIn, const slsDATA_TYPE *type) {
    // A length of 0 or less means no size was written, which fits at any time, even after a size
    // has been declared.
    if (type->arrayLength <= 0)
        return true;
    // A second size is refused even when it equals the first.
    if (builtIn->isSizeDeclared)
        return false;
    // While isSizeFixed is set, the built-in's present length is the lower bound. If that length
    // is 3, a size of 2 is refused and 3 or more is accepted.
    return !builtIn->isSizeFixed || type->arrayLength >= builtIn->dataType->arrayLength;
}

bool _CheckRedeclaredForClipDistance(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    (void)compiler;
    const slsDATA_TYPE *old = builtIn->dataType;
    // The properties are compared one by one because the array length is allowed to differ. The
    // number of dimensions still has to agree, and the new length has its own two tests at the
    // end: the clip-distance limit and the size rules.
    return old->elementType == type->elementType && old->vectorSize == type->vectorSize &&
           old->matrixSize == type->matrixSize && old->arrayLengthCount == type->arrayLengthCount &&
           old->fieldSpace == type->fieldSpace && old->interpolation == type->interpolation &&
           old->auxiliary == type->auxiliary && old->precision == type->precision &&
           old->qualifier == type->qualifier && old->memoryAccess == type->memoryAccess &&
           old->flags == type->flags &&
           type->arrayLength <= (int32_t)_CapsWord(qxGLSL_MAX_CLIP_DISTANCES) &&
           _RedeclaredSizeFits(builtIn, type);
}

int32_t _UpdateRedeclaredForClipDistance(sloCOMPILER *compiler, slsNAME *builtIn,
                                         slsDATA_TYPE *type) {
    (void)compiler;
    // An unsized redeclaration leaves isSizeDeclared clear, so a later one may still give the
    // size. Its length is stored all the same, unlike in _UpdateRedeclaredForTexCoord.
    if (type->arrayLength > 0)
        builtIn->isSizeDeclared = 1;
    return _SetArrayLength(builtIn->dataType, type->arrayLength);
}

/* gl_TexCoord may be redeclared as the same array of vec4 with a size of at
 * most gl_MaxTextureCoords, or without a size (GLSL 1.10 to 1.30 and the
 * compatibility profile). */
bool _CheckRedeclaredForTexCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    (void)compiler;
    const slsDATA_TYPE *old = builtIn->dataType;
    // As with clip distances, everything except the length has to agree. A length of 0 or less
    // passes both closing tests, which is how the unsized form gets through.
    return old->elementType == type->elementType && old->vectorSize == type->vectorSize &&
           old->matrixSize == type->matrixSize && old->arrayLengthCount == type->arrayLengthCount &&
           old->fieldSpace == type->fieldSpace && old->interpolation == type->interpolation &&
           old->auxiliary == type->auxiliary && old->precision == type->precision &&
           old->qualifier == type->qualifier && old->memoryAccess == type->memoryAccess &&
           old->flags == type->flags &&
           type->arrayLength <= (int32_t)_CapsWord(qxGLSL_MAX_TEXTURE_COORDS) &&
           _RedeclaredSizeFits(builtIn, type);
}

/* A sized redeclaration gives the array its size; an unsized one keeps the
 * built-in's size of gl_MaxTextureCoords. */
int32_t _UpdateRedeclaredForTexCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type) {
    (void)compiler;
    if (type->arrayLength <= 0)
        return slvSTATUS_OK;
    // From here on _RedeclaredSizeFits refuses any further size for this array.
    builtIn->isSizeDeclared = 1;
    // The declared size now counts, so the array is no longer sized by the subscripts the shader
    // uses.
    builtIn->dataType->isUnsizedBlockMemberGL = 0;
    return _SetArrayLength(builtIn->dataType, type->arrayLength);
}

// Checks one member of a redeclared per-vertex block against the built-in member and, when apply
// is set, takes over its array size. With apply false nothing is changed, so a caller can test
// first and commit later. Just the shape of the type is compared; precision, storage and
// interpolation are not looked at here.
bool slRedeclarePerVertexMember(sloCOMPILER *compiler, slsNAME *builtIn, const slsDATA_TYPE *type,
                                bool apply) {
    (void)compiler;
    slsDATA_TYPE *old = builtIn->dataType;
    if (old->elementType != type->elementType || old->vectorSize != type->vectorSize ||
        old->matrixSize != type->matrixSize || old->arrayLengthCount != type->arrayLengthCount ||
        old->fieldSpace != type->fieldSpace) {
        return false;
    }
    // A member that is not an array has no size to take over, so a matching shape settles it.
    if (old->arrayLengthCount == 0) {
        return true;
    }
    const bool clipDistance = strcmp(builtIn->symbol, "gl_ClipDistance") == 0;
    const bool texCoord = strcmp(builtIn->symbol, "gl_TexCoord") == 0;
    if (!clipDistance && !texCoord) {
        // Any other array member has a fixed length, which the redeclaration must repeat exactly.
        return type->arrayLength == old->arrayLength;
    }
    const uint32_t limit =
        _CapsWord(clipDistance ? qxGLSL_MAX_CLIP_DISTANCES : qxGLSL_MAX_TEXTURE_COORDS);
    // All tests are done before anything is written, so a refused member leaves the built-in
    // unchanged.
    if (type->arrayLength > (int32_t)limit || !_RedeclaredSizeFits(builtIn, type)) {
        return false;
    }
    // An unsized array is accepted as well but keeps the built-in's length, and a later
    // redeclaration may still give it a size.
    if (apply && type->arrayLength > 0) {
        builtIn->isSizeDeclared = 1;
        old->isUnsizedBlockMemberGL = 0;
        _SetArrayLength(old, type->arrayLength);
    }
    return true;
}
