/* Interface blocks: member space, block type and name, member rules,
 * instances and the gl_PerVertex redeclaration. See qx_glsl_parse_blocks.h
 * for the order in which the parser runs the steps. */
#include <string.h>

#include "qx_glsl_parse_blocks.h"

#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_geometry_inputs.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"

/* ES-family bit of GL_EXT_shader_io_blocks (also set by the versions that
 * have input and output blocks natively). */
#define slmEXT1_SHADER_IO_BLOCKS 0x4000u

/* The built-in block that a shader may redeclare; a block name beginning
 * with these 12 characters is taken as such a redeclaration. */
static const char _PerVertexName[] = "gl_PerVertex";
// Must equal the length of _PerVertexName without its terminator, 3 characters for "gl_" plus 9
// for "PerVertex". The two have to be changed together, or the prefix comparison covers the wrong
// number of characters.
#define slmPER_VERTEX_PREFIX_LENGTH 12u

#define slmMEMBER_LAYOUT_FORBIDDEN (slmLAYOUT_MEMORY_MASK | slmLAYOUT_BINDING)

// The text is passed as an argument of "%s" and not as the format itself, so a percent sign in it
// would be printed as it stands.
static void _Trace(sloCOMPILER *compiler, const char *text) {
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "%s", text);
}

static int _IsPerVertexRedeclaration(const char *blockName) {
    // Only the prefix is compared, so a name such as gl_PerVertexFoo is treated as a redeclaration
    // too. Whether a built-in block of that exact name exists is settled later, by the search in
    // _DeclareBlock.
    return blockName != NULL &&
           strncmp(blockName, _PerVertexName, slmPER_VERTEX_PREFIX_LENGTH) == 0;
}

static int _HasUnsizedDimension(const slsDATA_TYPE *type) {
    // A negative length marks a dimension without a size, and 0 means no array. The outer length
    // is looked at first and then the list, because an array of arrays may have a size outside and
    // none inside: arrayLength 3 with the list {3, -1} is found only by the loop.
    if (type->arrayLength < 0) {
        return 1;
    }
    for (int32_t i = 0; type->arrayLengthList != NULL && i < type->arrayLengthCount; i++) {
        if (type->arrayLengthList[i] < 0) {
            return 1;
        }
    }
    return 0;
}

/* Search filter: a block name of the same interface as `type`. Uniform and
 * storage blocks keep no storage code in their type, so the element kind
 * tells those two interfaces apart. */
static int32_t _SameInterfaceBlock(slsNAME *name, void *type) {
    const slsDATA_TYPE *wanted = (const slsDATA_TYPE *)type;
    return name->type == slvNAME_BLOCK &&
           slsNAME_SPACE_CheckBlockNameForTheSameInterface(name, type) &&
           name->dataType->elementType == wanted->elementType;
}

/* Ends a gl_PerVertex redeclaration: from here on gl_ names are reserved
 * again. */
static void _EndPerVertexRedeclaration(sloCOMPILER *compiler) {
    compiler->redeclaringPerVertex = 0;
    compiler->redeclaredPerVertexMembers = NULL;
}

/* The limit on storage-block bindings from the back end's capability
 * record; 0 when the record is not available. */
static uint32_t _StorageBufferBindingLimit(void) {
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    return caps != NULL ? caps->limits[qxGLSL_MAX_SHADER_STORAGE_BUFFER_BINDINGS] : 0u;
}

/* ---- Begin ------------------------------------------------------------------ */

void slBlockDeclBegin(sloCOMPILER *compiler, slsQUALIFIERS *qualifiers,
                      const slsTOKEN_VALUE *blockName) {
    const uint32_t storage = qualifiers != NULL ? qualifiers->storage : (uint32_t)slvSTORAGE_NONE;
    if (qualifiers != NULL) {
        // Each return before the name space is created leaves the members without a space of their
        // own. slBlockDeclEnd notices this from the current space and then declares no block.
        if (slQualifierCheck(compiler, qualifiers) < 0) {
            return;
        }
        const uint32_t line = qualifiers->lineNo;
        const uint32_t string = qualifiers->stringNo;
        if (storage == slvSTORAGE_OUT && compiler->shaderType == slmSHADER_FRAGMENT) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "Interface block cannot be used in fragment Shader output.");
            return;
        }
        if (!sloCOMPILER_IsVarnoVersion(compiler)) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "This GLSL version can't support interface block.");
            return;
        }
        // Unlike the checks above, this one reports and carries on, so the members still get their
        // own space and the parser can continue through the block. The refusal is left to
        // slBlockDeclEnd, which consults the error log.
        if ((storage == slvSTORAGE_IN || storage == slvSTORAGE_OUT) &&
            !sloCOMPILER_Extension1Enabled(compiler, slmEXT1_SHADER_IO_BLOCKS)) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "%s%s",
                               "Unrecognizable interface block qualifier -",
                               " GL_EXT_shader_io_blocks may need to be enabled.");
        }
        /* Only uniform, buffer, in and out make a block; any other storage
         * leaves no block token, so End refuses the block. */
        switch (storage) {
        case slvSTORAGE_UNIFORM:
            qualifiers->token = T_UNIFORM_BLOCK;
            break;
        case slvSTORAGE_STORAGE_BLOCK:
            qualifiers->token = T_BUFFER;
            break;
        case slvSTORAGE_IN:
        case slvSTORAGE_OUT:
            qualifiers->token = T_IO_BLOCK;
            break;
        default:
            qualifiers->token = 0;
            break;
        }
    }

    // Member lists of an earlier redeclaration must not reach this block's instance step, so the
    // pointer is cleared before the new space is opened.
    compiler->redeclaredPerVertexMembers = NULL;
    const char *name = blockName != NULL ? blockName->u.identifier : NULL;
    if (sloCOMPILER_CreateAuxGlobalNameSpace(compiler, name, slvNAME_SPACE_BLOCK, NULL) < 0) {
        return;
    }

    if (_IsPerVertexRedeclaration(name)) {
        // blockName can be read here without a test: a NULL blockName gives a NULL name, which
        // _IsPerVertexRedeclaration answers with 0.
        const uint32_t line = qualifiers != NULL ? qualifiers->lineNo : blockName->lineNo;
        const uint32_t string = qualifiers != NULL ? qualifiers->stringNo : blockName->stringNo;
        // The refusals from here on happen with the member space already open. The members are
        // still parsed into it and slBlockDeclEnd closes it, but the redeclaration flag is not set
        // for them.
        if (compiler->shaderType == slmSHADER_FRAGMENT) {
            sloCOMPILER_Report(
                compiler, line, string, slvREPORT_ERROR,
                "The gl_PerVertex interface block cannot be redeclared in fragment Shaders.");
            return;
        }
        if (storage == slvSTORAGE_IN && compiler->shaderType == slmSHADER_VERTEX) {
            sloCOMPILER_Report(
                compiler, line, string, slvREPORT_ERROR,
                "The gl_PerVertex input interface block cannot be redeclared in vertex Shaders.");
            return;
        }
        /* Desktop GLSL redeclares built-in blocks from 4.10 on. */
        if (sloCOMPILER_IsOGLVersion(compiler) &&
            !sloCOMPILER_IsOGL42VersionOrAbove(compiler, true)) {
            sloCOMPILER_Report(
                compiler, line, string, slvREPORT_ERROR,
                "redeclaring the built-in block \"gl_PerVertex\" needs GLSL 4.10 or later");
            return;
        }
        // While this flag is set, the reserved gl_ names can be declared as members. It must not
        // outlive the block: slBlockDeclEnd clears it when the block is refused, and otherwise the
        // instance step does, through _EndPerVertexRedeclaration.
        compiler->redeclaringPerVertex = 1;
    }
    _Trace(compiler, "<INTERFACE_BLOCK_DECL>");
}

/* ---- Members ------------------------------------------------------------------ */

static const char *_MemoryLayoutName(uint32_t ids) {
    // The masked value has to equal one of the four identifiers exactly. A combination of two
    // memory layouts matches no case and is named "invalid id".
    switch (ids & slmLAYOUT_MEMORY_MASK) {
    case slmLAYOUT_PACKED:
        return "packed";
    case slmLAYOUT_SHARED:
        return "shared";
    case slmLAYOUT_STD140:
        return "std140";
    case slmLAYOUT_STD430:
        return "std430";
    default:
        return "invalid id";
    }
}

// Gives one declared field its type, wrapping the written type in an array when the declarator has
// brackets. The result is the type as written and not the array: after "float a[2]" the caller
// gets float back, so that a further declarator of the same declaration does not start from
// float[2]. Rule violations are reported without ending the function, so the field receives a type
// in those cases as well.
slsDATA_TYPE *slBlockDeclMember(sloCOMPILER *compiler, slsDATA_TYPE *memberType, slsNAME *field,
                                int32_t arrayLength, int32_t dimensionCount,
                                const int32_t *lengths) {
    // Either pointer may be NULL after a failed type or declarator. The type is handed through
    // unchanged so that the rest of the declaration can still be handled.
    if (memberType == NULL || field == NULL) {
        return memberType;
    }
    const uint32_t line = field->lineNo;
    const uint32_t string = field->stringNo;
    if (slIsOpaqueElementType(memberType->elementType) ||
        memberType->elementType == slvTYPE_ATOMIC_UINT) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                           "opaque types are not allowed on a uniform block");
    } else if (memberType->elementType == slvTYPE_VOID) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                           "'%s' can not use the void type", field->symbol);
    }
    // Memory layout and binding belong to the block as a whole, so a member may not carry them.
    // Both tests run, and a member with both identifiers gets two reports.
    const uint32_t ids = (uint32_t)memberType->layout.ids;
    if (ids & slmLAYOUT_MEMORY_MASK) {
        sloCOMPILER_Report(
            compiler, line, string, slvREPORT_ERROR,
            "memory layout qualifier '%s' cannot be used on interface block member '%s'",
            _MemoryLayoutName(ids), field->symbol);
    }
    if (ids & slmLAYOUT_BINDING) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                           "layout qualifier '%s' cannot be used on interface block member '%s'",
                           "binding", field->symbol);
    }

    slsDATA_TYPE *type = memberType;
    // Any nonzero length means that brackets were written; an unsized array arrives with a
    // negative length and takes this path too.
    if (arrayLength != 0) {
        /* Refused before ES 3.10 on an array type; the member keeps the
         * type written, as a struct field does. */
        _CheckArrayOfArrayDeclarator(compiler, line, string, field->symbol, memberType);
        slsDATA_TYPE *arrayType = NULL;
        int32_t status;
        // The list of lengths is needed only for more than one dimension. A single dimension, or a
        // count without a list, is built from arrayLength alone.
        if (dimensionCount > 1 && lengths != NULL) {
            status = sloCOMPILER_CreateArraysOfArraysDataType(
                compiler, memberType, (uint32_t)dimensionCount, lengths, 0, &arrayType);
        } else {
            status = sloCOMPILER_CreateArrayDataType(compiler, memberType, arrayLength, &arrayType);
        }
        // When building the array fails, type still points to the written type, so the field does
        // not end up without one.
        if (status >= 0 && arrayType != NULL) {
            type = arrayType;
        }
    }
    // The type is marked here because only the declarator knows of the missing size. Desktop and
    // ES use separate marks, and _CheckMembers later decides for ES whether this member may be
    // unsized at all.
    if (_HasUnsizedDimension(type)) {
        if (sloCOMPILER_IsOGLVersion(compiler)) {
            type->isUnsizedBlockMemberGL = 1;
        } else {
            type->isUnsizedBlockMember = 1;
        }
    }
    field->dataType = type;
    return memberType;
}

/* ---- End ------------------------------------------------------------------------ */

/* The field of `fields` named `symbol` (interned), or NULL. */
static slsNAME *_FindField(slsNAME_SPACE *fields, const char *symbol) {
    slmLIST_FOR_EACH(&fields->names, node) {
        slsNAME *field = (slsNAME *)node;
        if (field->type == slvNAME_FIELD && field->symbol == symbol) {
            return field;
        }
    }
    return NULL;
}

static void _ReportUsedBeforeRedeclaration(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                                           const char *member) {
    sloCOMPILER_Report(compiler, qualifiers->lineNo, qualifiers->stringNo, slvREPORT_ERROR,
                       "the redeclaration of \"%s\" must come before any use of its member '%s'",
                       _PerVertexName, member);
}

/* Takes a member left out of a redeclared built-in block off the block's
 * member list, so that it gets no input or output of its own. */
static void _DropMemberEntry(slsNAME *block, const slsNAME *member) {
    // Entries are unlinked during the walk, so the loop form that fetches the next node in advance
    // is required. The entry is only detached, not freed.
    slmLIST_FOR_EACH_SAFE(&block->u.blockInfo.memberList, node, next) {
        if (((const slsBLOCK_MEMBER_ENTRY *)node)->field == member) {
            slsLIST_Detach(node);
        }
    }
}

/* A redeclared block whose built-in members are fields of its instance
 * (gl_in, gl_out): the built-in block holds only the members redeclared
 * from here on. Every member must be a member of the built-in block with its
 * type (gl_ClipDistance and gl_TexCoord may take a size, which the member
 * keeps), and no member may have been used before. Without `apply` the
 * members are checked and nothing changes: returns 1 when they fit, 0 when
 * one is not a member of the block, -1 when an error was reported. With
 * `apply` (members that fit) the sizes are taken and the members left out
 * leave the built-in block, so selecting one is an unknown field and it
 * gets no input or output. */
static int _RedeclareFieldPerVertexMembers(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                                           slsNAME *builtInBlock, slsNAME_SPACE *members,
                                           bool apply) {
    slsNAME_SPACE *fields = builtInBlock->dataType->fieldSpace;
    // Only the checking pass reads qualifiers, for the position of its report. The applying call
    // in slBlockInstance passes NULL for them, so nothing outside this branch may use them.
    if (!apply) {
        // All fields of the built-in block are examined, not only the redeclared ones: a use of a
        // member that the redeclaration leaves out would otherwise refer to a field that is about
        // to disappear.
        slmLIST_FOR_EACH(&fields->names, node) {
            const slsNAME *field = (const slsNAME *)node;
            if (field->type == slvNAME_FIELD && field->u.variableInfo.isReferenced) {
                _ReportUsedBeforeRedeclaration(compiler, qualifiers, field->symbol);
                return -1;
            }
        }
    }
    slmLIST_FOR_EACH(&members->names, node) {
        slsNAME *member = (slsNAME *)node;
        // A nested struct definition or a member whose declarator failed has no matching field, so
        // it counts as not belonging to the block.
        slsNAME *field = member->type == slvNAME_FIELD && member->dataType != NULL
                             ? _FindField(fields, member->symbol)
                             : NULL;
        if (field == NULL ||
            !slRedeclarePerVertexMember(compiler, field, member->dataType, apply)) {
            return 0;
        }
    }
    if (apply) {
        // The removal waits until all redeclared members have been taken over. If gl_in is
        // redeclared with gl_Position alone, gl_Position is found in members and stays, while each
        // other field loses both its list entry and its place in the field space.
        slmLIST_FOR_EACH_SAFE(&fields->names, node, next) {
            slsNAME *field = (slsNAME *)node;
            if (field->type == slvNAME_FIELD && _FindField(members, field->symbol) == NULL) {
                _DropMemberEntry(builtInBlock, field);
                slsNAME_SPACE_DetachName(field);
            }
        }
    }
    return 1;
}

/* Built-in outputs that belong to the gl_PerVertex output block besides the
 * block's own members (the clip and cull distances, and the fixed-function
 * outputs of the compatibility profile), when the stage has them. */
static const char *const _PerVertexGlobalMembers[] = {
    "gl_ClipDistance",       "gl_CullDistance", "gl_ClipVertex",
    "gl_FrontColor",         "gl_BackColor",    "gl_FrontSecondaryColor",
    "gl_BackSecondaryColor", "gl_TexCoord",     "gl_FogFragCoord",
};

static int _IsPerVertexMemberName(const slsNAME *builtInBlock, const char *symbol) {
    // The block's own entries come first and the fixed table second, because the clip and cull
    // distances and the compatibility outputs may be absent from the member list although they
    // belong to the block.
    slmLIST_FOR_EACH(&builtInBlock->u.blockInfo.memberList, node) {
        const slsBLOCK_MEMBER_ENTRY *entry = (const slsBLOCK_MEMBER_ENTRY *)node;
        if (entry->field != NULL && strcmp(entry->field->symbol, symbol) == 0) {
            return 1;
        }
    }
    for (size_t i = 0; i < sizeof(_PerVertexGlobalMembers) / sizeof(_PerVertexGlobalMembers[0]);
         i++) {
        // The table holds string literals and not interned symbols, so the text has to be
        // compared; the pointer comparison of _FindField would not work here.
        if (strcmp(_PerVertexGlobalMembers[i], symbol) == 0) {
            return 1;
        }
    }
    return 0;
}

/* Whether `name` is a built-in output of this compile that belongs to the
 * unnamed gl_PerVertex output block `builtInBlock`. */
static int _IsGlobalPerVertexMember(const slsNAME *builtInBlock, const slsNAME *name) {
    return name->type == slvNAME_VARIABLE && name->dataType != NULL &&
           name->dataType->qualifier == slvSTORAGE_VARYING_OUT &&
           _IsPerVertexMemberName(builtInBlock, name->symbol);
}

/* A redeclared output block whose built-in members are global names (the
 * unnamed gl_PerVertex of vertex, tessellation evaluation and geometry
 * shaders): the block holds only the members redeclared from here on. Every
 * member must name a built-in output of this compile that belongs to the
 * block, with its type, and no member of the block may have been used
 * before the redeclaration. Without `apply` the members are checked and
 * nothing changes: returns 1 when they fit, 0 when one is not a member of
 * the block, -1 when an error was reported. With `apply` (members that fit)
 * a sized gl_ClipDistance or gl_TexCoord gives the variable its size, and
 * the built-in outputs left out are taken out of the built-in space, so a
 * later use of one is an undefined identifier. */
static int _RedeclareGlobalPerVertexMembers(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                                            const slsNAME *builtInBlock, slsNAME_SPACE *members,
                                            bool apply) {
    slsNAME_SPACE *globals = compiler->builtinSpace;
    if (!apply) {
        // The whole built-in space is walked, since outputs of the block stand among unrelated
        // names there. A prior use of any output belonging to the block is an error, whether or
        // not the redeclaration lists it.
        slmLIST_FOR_EACH(&globals->names, node) {
            const slsNAME *global = (const slsNAME *)node;
            if (_IsGlobalPerVertexMember(builtInBlock, global) &&
                global->u.variableInfo.isReferenced) {
                _ReportUsedBeforeRedeclaration(compiler, qualifiers, global->symbol);
                return -1;
            }
        }
    }
    slmLIST_FOR_EACH(&members->names, node) {
        slsNAME *member = (slsNAME *)node;
        if (member->type != slvNAME_FIELD || member->dataType == NULL ||
            !_IsPerVertexMemberName(builtInBlock, member->symbol)) {
            return 0;
        }
        // A fitting name is not enough, because the name table is the same for every stage. The
        // search shows whether this compile really has the output, and slRedeclarePerVertexMember
        // then compares the types.
        slsNAME *global = NULL;
        if (slsNAME_SPACE_Search(compiler, globals, member->symbol, NULL, NULL, 0, 0, &global) !=
                slvSTATUS_OK ||
            global == NULL || !_IsGlobalPerVertexMember(builtInBlock, global) ||
            !slRedeclarePerVertexMember(compiler, global, member->dataType, apply)) {
            return 0;
        }
    }
    if (apply) {
        // Outputs not listed in the redeclaration are detached while walking, hence the loop form
        // with a saved next node. Names that do not belong to the block fail the first test and
        // stay.
        slmLIST_FOR_EACH_SAFE(&globals->names, node, next) {
            slsNAME *global = (slsNAME *)node;
            if (_IsGlobalPerVertexMember(builtInBlock, global) &&
                _FindField(members, global->symbol) == NULL) {
                slsNAME_SPACE_DetachName(global);
            }
        }
    }
    return 1;
}

/* Checks (`apply` clear) or applies the members of a gl_PerVertex
 * redeclaration to the built-in block; see the two functions above. */
static int _RedeclarePerVertexMembers(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                                      slsNAME *builtInBlock, slsNAME_SPACE *members, bool apply) {
    // A field space means that the members are reached through an instance, as in
    // gl_in[0].gl_Position. Without one they are global names, as in a plain gl_Position, and have
    // to be looked up in the built-in space.
    return builtInBlock->dataType->fieldSpace != NULL
               ? _RedeclareFieldPerVertexMembers(compiler, qualifiers, builtInBlock, members, apply)
               : _RedeclareGlobalPerVertexMembers(compiler, qualifiers, builtInBlock, members,
                                                  apply);
}

/* The per-member rules of a new block; returns the number of errors. */
static uint32_t _CheckMembers(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                              slsDATA_TYPE *blockType, uint32_t blockStorage,
                              slsNAME_SPACE *members) {
    // Errors are counted instead of ending the loop, so that one pass reports the problems of all
    // members. _DeclareBlock refuses the block if the count is not 0.
    uint32_t errors = 0;
    const int desktop = sloCOMPILER_IsOGLVersion(compiler);
    const int fragmentInput =
        compiler->shaderType == slmSHADER_FRAGMENT && blockStorage == slvSTORAGE_IN_IO_BLOCK;
    const int blockFlat = qualifiers->interpolation == slvINTERPOLATION_FLAT;
    for (slsLIST_NODE *n = members->names.next; n != &members->names; n = n->next) {
        slsNAME *member = (slsNAME *)n;
        const uint32_t line = member->lineNo;
        const uint32_t string = member->stringNo;
        if (member->type == slvNAME_STRUCT) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "Embedded structure definitions are not supported");
            errors++;
            continue;
        }
        slsDATA_TYPE *type = member->dataType;
        if (member->type != slvNAME_FIELD || type == NULL) {
            continue; /* its declarator failed and was reported */
        }

        // A stream written on the member must repeat the one of the block. A member without a
        // stream identifier simply takes over the block's value, so afterwards the two agree in
        // every accepted member.
        if ((uint32_t)type->layout.stageIds & slmSTAGE_STREAM) {
            if (type->layout.stream != blockType->layout.stream) {
                sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                                   "A block member \"%s\" must match the stream associated with "
                                   "the containing block.",
                                   member->symbol);
                errors++;
            }
        } else {
            type->layout.stream = blockType->layout.stream;
        }

        /* Interpolation and centroid or sample belong to the values passed
         * between stages: members of in and out blocks only. */
        if ((blockStorage == slvSTORAGE_UNIFORM || blockStorage == slvSTORAGE_STORAGE_BLOCK) &&
            (type->interpolation != 0 || type->auxiliary != 0)) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "member '%s' of a uniform or buffer block cannot have an "
                               "interpolation or auxiliary qualifier",
                               member->symbol);
            errors++;
        }

        // The flat rule can be met in two ways, by the block or by the member itself. Doubles are
        // checked for desktop and ES, integers in this place only for desktop.
        if (fragmentInput && !blockFlat && type->interpolation != slvINTERPOLATION_FLAT) {
            if (type->elementType == slvTYPE_DOUBLE) {
                sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                                   "double-precision floating-point typed input '%s' has to have "
                                   "flat interpolation "
                                   "qualifier",
                                   member->symbol);
                errors++;
            } else if (desktop &&
                       (type->elementType == slvTYPE_INT || type->elementType == slvTYPE_UINT)) {
                sloCOMPILER_Report(
                    compiler, line, string, slvREPORT_ERROR,
                    "integer typed input '%s' has to have flat interpolation qualifier",
                    member->symbol);
                errors++;
            }
        }

        // A next link that points back to the list head identifies the last member. For ES only a
        // storage block may leave a size open, and only there: "buffer B { int n; float v[]; }"
        // passes, while the same members in the opposite order are reported. Desktop shaders are
        // not restricted by this test.
        const int lastMember = n->next == &members->names;
        if (!desktop && _HasUnsizedDimension(type) &&
            !(lastMember && blockType->elementType == slvTYPE_STORAGE_BLOCK)) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "Implicitly sized array not allowed");
            errors++;
        }

        // Struct members get a field space of their own, because the struct's type may be used
        // outside this block as well. The flag tells the copy whether the block is an input.
        if (type->elementType == slvTYPE_STRUCT &&
            sloCOMPILER_DuplicateFieldSpaceForDataType(
                compiler, blockStorage == slvSTORAGE_IN_IO_BLOCK, type) < 0) {
            errors++;
        }

        // A member without a storage qualifier takes the block's. One that has a qualifier must
        // repeat the keyword of the block, so "in" is accepted inside an in block and "out" is
        // reported. The comparison therefore uses qualifiers->storage and not the block's own
        // storage code.
        if (type->qualifier == slvSTORAGE_NONE) {
            type->qualifier = (uint8_t)blockStorage;
        } else if (type->qualifier != qualifiers->storage) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "member is not of same storage type '%s'",
                               slGetStorageQualifierName(compiler, qualifiers->storage));
            errors++;
        }

        // sloCOMPILER_MergeLayoutId copies the block's location value into a layout that has no
        // location bit. For a member that would look like a location of its own, so the earlier
        // value is saved, and after the merge it is put back and the bit is kept clear.
        const int ownLocation = ((uint32_t)type->layout.ids & slmLAYOUT_LOCATION) != 0;
        const int32_t location = type->layout.location;
        sloCOMPILER_MergeLayoutId(compiler, &blockType->layout, &type->layout);
        if (!ownLocation) {
            type->layout.ids = (int32_t)((uint32_t)type->layout.ids & ~slmLAYOUT_LOCATION);
            type->layout.location = location;
        }
        // The access bits are added and not replaced, so a member keeps its own restrictions and
        // gains those written on the block.
        type->memoryAccess |= blockType->memoryAccess;
    }
    return errors;
}

/* Layout identifiers a block of this kind must not carry; 1 when one was
 * reported. */
static int _CheckBlockLayout(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                             uint32_t token) {
    // The tests form one chain, so at most one message is given per block, the first that applies.
    // A uniform or buffer block may not have a location, while an in or out block may have nothing
    // else.
    const uint32_t ids = (uint32_t)qualifiers->layout.ids;
    const uint32_t line = qualifiers->lineNo;
    const uint32_t string = qualifiers->stringNo;
    const char *message = NULL;
    if ((token == T_UNIFORM_BLOCK || token == T_BUFFER) && (ids & slmLAYOUT_LOCATION)) {
        message = "location id not applicable for interface block";
    } else if (token == T_IO_BLOCK && (ids & ~slmLAYOUT_LOCATION) != 0) {
        message = "IO block can only accept location layout. ";
    } else if (token == T_UNIFORM_BLOCK && (ids & slmLAYOUT_STD430)) {
        message = "memory layout qualifier id std430 is not allowed for uniform block";
    } else if (token == T_BUFFER && (ids & slmLAYOUT_BINDING) &&
               (uint32_t)qualifiers->layout.binding >= _StorageBufferBindingLimit()) {
        message = "buffer binding is too large";
    }
    if (message == NULL) {
        return 0;
    }
    sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "%s", message);
    return 1;
}

// Turns a closed member space into a block name. The order matters: the type comes first because
// the searches for an existing block compare against it, then the layout and scope rules, and only
// then either the match with a built-in block or the creation of a new name. NULL means that the
// block is refused, and slBlockDeclEnd then ends a pending redeclaration.
static slsNAME *_DeclareBlock(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                              const slsTOKEN_VALUE *blockName, slsNAME_SPACE *members) {
    const uint32_t token = qualifiers->token;
    uint32_t blockStorage;
    switch (token) {
    case T_UNIFORM_BLOCK:
        blockStorage = slvSTORAGE_UNIFORM;
        break;
    case T_IO_BLOCK:
        // slBlockDeclBegin sets this token only for in and out storage, so whatever is not an
        // input here is an output.
        blockStorage =
            qualifiers->storage == slvSTORAGE_IN ? slvSTORAGE_IN_IO_BLOCK : slvSTORAGE_OUT_IO_BLOCK;
        break;
    case T_BUFFER:
        blockStorage = slvSTORAGE_STORAGE_BLOCK;
        break;
    default:
        sloCOMPILER_Report(compiler, qualifiers->lineNo, qualifiers->stringNo, slvREPORT_ERROR,
                           "unrecognizable interface block qualifier");
        return NULL;
    }

    slsDATA_TYPE *blockType = NULL;
    if (sloCOMPILER_CreateDataType(compiler, token, members, &blockType) < 0 || blockType == NULL) {
        return NULL;
    }
    // Input and output blocks share one element kind, so the direction has to be kept in the
    // qualifier. Later steps read it from there, for instance to choose the storage of the
    // members.
    if (token == T_IO_BLOCK) {
        blockType->qualifier = (uint8_t)blockStorage;
    }
    blockType->memoryAccess = qualifiers->memoryAccess;

    if (_CheckBlockLayout(compiler, qualifiers, token)) {
        return NULL;
    }
    blockType->layout = qualifiers->layout;
    blockType->qualifierFlags = qualifiers->flags;
    slsLAYOUT_QUALIFIER defaults;
    // The block's own identifiers are already in place, so the merge uses the default layout as
    // the source of what the block left out. A storage code without a default is skipped.
    if (sloCOMPILER_GetDefaultLayout(compiler, &defaults, blockStorage) == slvSTATUS_OK) {
        sloCOMPILER_MergeLayoutId(compiler, &defaults, &blockType->layout);
    }

    const char *symbol = blockName->u.identifier;
    // The member space has been popped by slBlockDeclEnd before this call, so the current space is
    // the one that surrounds the block.
    bool global = false;
    sloCOMPILER_AtGlobalNameSpace(compiler, &global);
    if (!global) {
        sloCOMPILER_Report(compiler, blockName->lineNo, blockName->stringNo, slvREPORT_ERROR,
                           "%s block name '%s' must be defined in global space",
                           token == T_UNIFORM_BLOCK ? "uniform" : "storage", symbol);
        return NULL;
    }

    // The filter limits the search to the same interface, which allows an in block and an out
    // block of the same name side by side. Two blocks of that name on one interface are a
    // redeclaration.
    slsNAME *existing = NULL;
    if (slsNAME_SPACE_Search(compiler, compiler->currentSpace, symbol, _SameInterfaceBlock,
                             blockType, 0, 0, &existing) == slvSTATUS_OK) {
        sloCOMPILER_Report(compiler, qualifiers->lineNo, qualifiers->stringNo, slvREPORT_ERROR,
                           "Redeclare block \"%s\"", symbol);
        return NULL;
    }

    // A redeclaration creates no new name: the built-in block itself is returned. The members are
    // only checked at this point, because the instance name is parsed later and can still make the
    // redeclaration invalid.
    if (compiler->redeclaringPerVertex) {
        slsNAME *builtIn = NULL;
        if (slsNAME_SPACE_Search(compiler, compiler->builtinSpace, symbol, _SameInterfaceBlock,
                                 blockType, 0, 0, &builtIn) != slvSTATUS_OK ||
            builtIn == NULL) {
            sloCOMPILER_Report(
                compiler, qualifiers->lineNo, qualifiers->stringNo, slvREPORT_ERROR,
                "\"%s\" is not a built-in block of this interface that can be redeclared", symbol);
            return NULL;
        }
        const int fits = _RedeclarePerVertexMembers(compiler, qualifiers, builtIn, members, false);
        if (fits < 0) {
            return NULL;
        }
        if (!fits) {
            sloCOMPILER_Report(compiler, qualifiers->lineNo, qualifiers->stringNo, slvREPORT_ERROR,
                               "only \"%s\" members are allowed in the redeclaration", symbol);
            return NULL;
        }
        // Keeps the redeclared members for slBlockInstance, which applies them once the instance
        // has been accepted.
        compiler->redeclaredPerVertexMembers = members;
        return builtIn;
    }

    slsNAME *block = NULL;
    if (sloCOMPILER_CreateName(compiler, blockName->lineNo, blockName->stringNo, slvNAME_BLOCK,
                               blockType, symbol, 0, 0, &block) < 0 ||
        block == NULL) {
        return NULL;
    }
    if (_CheckMembers(compiler, qualifiers, blockType, blockStorage, members) != 0) {
        return NULL;
    }
    return block;
}

slsNAME *slBlockDeclEnd(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                        const slsTOKEN_VALUE *blockName) {
    /* Close the member space only when Begin opened it: a Begin that failed
     * before opening leaves the members in the surrounding scope. */
    slsNAME_SPACE *members = NULL;
    slsNAME_SPACE *current = compiler->currentSpace;
    if (current != NULL && current == compiler->auxGlobalSpace &&
        current->spaceKind == slvNAME_SPACE_BLOCK) {
        sloCOMPILER_PopCurrentNameSpace(compiler, &members);
    }

    slsNAME *block = NULL;
    // All parts must be present and the error log must be clear. Without a member space the fields
    // would have gone into the surrounding scope, and no block can be built from them.
    if (qualifiers != NULL && blockName != NULL && members != NULL &&
        !sloCOMPILER_CheckErrorLog(compiler)) {
        block = _DeclareBlock(compiler, qualifiers, blockName, members);
    }
    // On success the redeclaration state is deliberately left set, because the instance step still
    // needs it. slBlockInstance or slBlockImplicitArrayLength then has to follow and clears it.
    if (block == NULL) {
        /* No instance step will run for this block. */
        _EndPerVertexRedeclaration(compiler);
        return NULL;
    }
    _Trace(compiler, "</INTERFACE_BLOCK_DECL>");
    return block;
}

/* ---- Instances ------------------------------------------------------------------- */

static void _DestroyExpr(sloCOMPILER *compiler, sloIR_BASE *expr) {
    // Accepts NULL, so the many exits of slBlockInstance can call it without knowing whether a
    // length was written.
    if (expr != NULL) {
        sloIR_OBJECT_Destroy(compiler, expr);
    }
}

// Appends one entry to the block's member list, so the list keeps the order in which the members
// are added. A failed allocation leaves the list unchanged and returns its status.
static int32_t _AddMemberEntry(sloCOMPILER *compiler, slsNAME *block, slsNAME *member,
                               uint32_t isUsed) {
    slsBLOCK_MEMBER_ENTRY *entry = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0) {
        return status;
    }
    entry->field = member;
    entry->isUsed = isUsed;
    slsLIST_InsertLast(&block->u.blockInfo.memberList, &entry->node);
    return slvSTATUS_OK;
}

static uint64_t _ExtensionWord(const slsNAME *name) {
    // Packs the two 32-bit halves into the single word that sloCOMPILER_CreateName expects:
    // extension1 = 0x4000 and extension2 = 1 give 0x100004000. The cast has to come before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t)name->extension.extension1 | ((uint64_t)name->extension.extension2 << 32);
}

/* The redeclared built-in block's instance must keep its built-in name;
 * returns whether it does (else the error is reported). */
static bool _CheckPerVertexInstance(sloCOMPILER *compiler, slsNAME *block,
                                    const slsTOKEN_VALUE *instance, const sloIR_BASE *lengthExpr) {
    const slsDATA_TYPE *type = block->dataType;
    if (instance == NULL) {
        /* gl_in, and gl_out of tessellation control shaders, have an
         * instance name; the output blocks of the other stages have none. */
        const bool named = type->qualifier == slvSTORAGE_IN_IO_BLOCK ||
                           compiler->shaderType == slmSHADER_TESS_CONTROL;
        if (named && strcmp(block->symbol, _PerVertexName) == 0) {
            /* The built-in block has no position of its own: report at the
             * declaration being parsed. */
            sloCOMPILER_Report(
                compiler, sloCOMPILER_GetCurrentLineNo(compiler),
                sloCOMPILER_GetCurrentStringNo(compiler), slvREPORT_ERROR,
                "It is a compile-time error to not include the built-in instance name in the "
                "redeclaration.");
            return false;
        }
        return true;
    }
    // The name after the closing brace must be that of an existing built-in, so "gl_PerVertex {
    // ... } myIn[]" fails here.
    slsNAME *found = NULL;
    if (slsNAME_SPACE_Search(compiler, compiler->builtinSpace, instance->u.identifier, NULL, NULL,
                             0, 0, &found) != slvSTATUS_OK ||
        found == NULL) {
        sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                           "It is a compile-time error to change the built-in instance name in the "
                           "redeclaration.");
        return false;
    }
    // A built-in name alone is not enough, it must be the instance of this very block. Closing the
    // input block with gl_out, for example, finds a variable whose interfaceBlock is a different
    // block.
    if (found->type != slvNAME_VARIABLE || found->u.variableInfo.interfaceBlock != block) {
        sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                           "It is a compile-time error to re-declare \"%s\"",
                           instance->u.identifier);
        return false;
    }
    // A NULL length means that no brackets were written at all. "gl_in[]" passes, because
    // slBlockImplicitArrayLength supplies a constant for the missing size.
    if (compiler->shaderType == slmSHADER_GEOMETRY && type->qualifier == slvSTORAGE_IN_IO_BLOCK &&
        lengthExpr == NULL) {
        sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                           "It is a compile-time error to redeclare \"%s\" as a non-array.",
                           instance->u.identifier);
        return false;
    }
    return true;
}

// Finishes a block after its closing brace, with or without an instance name. It takes over
// lengthExpr: each path either destroys the expression or hands it to _EvaluateExprToArrayLength,
// after which it is not touched again, so callers must not use or free it afterwards. A NULL
// blockName, the result of a refused block, only leads to this cleanup.
void slBlockInstance(sloCOMPILER *compiler, slsNAME *blockName, const slsTOKEN_VALUE *instance,
                     sloIR_BASE *lengthExpr, int32_t requirePositive) {
    // Both values are copied before the state is cleared. Clearing it at the top means that none
    // of the returns below can leave the gl_ reservation lifted for the code that follows the
    // block.
    const int redeclaring = compiler->redeclaringPerVertex != 0;
    slsNAME_SPACE *redeclaredMembers = compiler->redeclaredPerVertexMembers;
    _EndPerVertexRedeclaration(compiler);
    if (blockName == NULL || blockName->dataType == NULL) {
        _DestroyExpr(compiler, lengthExpr);
        return;
    }
    slsDATA_TYPE *blockType = blockName->dataType;
    uint8_t memberStorage;
    switch (blockType->elementType) {
    case slvTYPE_UNIFORM_BLOCK:
        memberStorage = slvSTORAGE_UNIFORM_BLOCK_MEMBER;
        break;
    case slvTYPE_STORAGE_BLOCK:
        memberStorage = slvSTORAGE_STORAGE_BLOCK_MEMBER;
        break;
    case slvTYPE_IO_BLOCK:
        // Vertex inputs and fragment outputs do not come from or go to another shader stage, so
        // they cannot be grouped in a block. These two tests run before the redeclaration branch
        // and therefore cover it as well.
        if (blockType->qualifier == slvSTORAGE_IN_IO_BLOCK &&
            compiler->shaderType == slmSHADER_VERTEX) {
            sloCOMPILER_Report(
                compiler, blockName->lineNo, blockName->stringNo, slvREPORT_ERROR,
                "It is a compile-time error to have an input block \"%s\" in a vertex shader",
                blockName->symbol);
            _DestroyExpr(compiler, lengthExpr);
            return;
        }
        if (blockType->qualifier == slvSTORAGE_OUT_IO_BLOCK &&
            compiler->shaderType == slmSHADER_FRAGMENT) {
            sloCOMPILER_Report(
                compiler, blockName->lineNo, blockName->stringNo, slvREPORT_ERROR,
                "It is a compile-time error to have an output block \"%s\" in a fragment shader",
                blockName->symbol);
            _DestroyExpr(compiler, lengthExpr);
            return;
        }
        memberStorage = blockType->qualifier == slvSTORAGE_IN_IO_BLOCK
                            ? slvSTORAGE_IN_IO_BLOCK_MEMBER
                            : slvSTORAGE_OUT_IO_BLOCK_MEMBER;
        break;
    default:
        _DestroyExpr(compiler, lengthExpr);
        return;
    }

    // The second, applying pass of a redeclaration. _DeclareBlock has already found that the
    // members fit, so the result is not needed. The length matters only as present or absent, and
    // the built-in instance variable already exists, so none of the steps for new blocks run.
    if (redeclaring) {
        if (_CheckPerVertexInstance(compiler, blockName, instance, lengthExpr) &&
            redeclaredMembers != NULL) {
            _RedeclarePerVertexMembers(compiler, NULL, blockName, redeclaredMembers, true);
        }
        _DestroyExpr(compiler, lengthExpr);
        return;
    }
    /* A geometry shader reads each input once per vertex of its primitive,
     * a tessellation shader each input of a patch vertex and a control
     * shader writes each output per vertex: those blocks are arrays unless
     * they are patch blocks (GLSL 1.50 / 4.00 and ESSL 3.20 alike). */
    if (lengthExpr == NULL && !(blockType->qualifierFlags & slmQUALIFIER_FLAG_PATCH)) {
        // Instances written with empty brackets arrive with a constant as length, so only blocks
        // without any brackets are reported. The function continues after the report, which lets
        // later uses of the instance and its members still find their names.
        const bool input = blockType->qualifier == slvSTORAGE_IN_IO_BLOCK;
        const char *stage = NULL;
        if (compiler->shaderType == slmSHADER_GEOMETRY && input) {
            stage = "geometry shader";
        } else if (compiler->shaderType == slmSHADER_TESS_CONTROL) {
            stage = "tessellation control shader";
        } else if (compiler->shaderType == slmSHADER_TESS_EVAL && input) {
            stage = "tessellation evaluation shader";
        }
        if (stage != NULL) {
            sloCOMPILER_Report(compiler, blockName->lineNo, blockName->stringNo, slvREPORT_ERROR,
                               "%s %s block \"%s\" must be declared as an array", stage,
                               input ? "input" : "output", blockName->symbol);
        }
    }

    slsNAME_SPACE *members = blockType->fieldSpace;
    if (instance != NULL) {
        // The instance gets a clone of the block type, so that wrapping it in an array does not
        // turn the block's own type into one. Members are still taken from the original type.
        slsDATA_TYPE *instanceType = NULL;
        if (sloCOMPILER_CloneDataType(compiler, blockType->qualifier, blockType->precision,
                                      blockType, &instanceType) < 0) {
            _DestroyExpr(compiler, lengthExpr);
            return;
        }
        if (lengthExpr != NULL) {
            int32_t length = 0;
            // requirePositive is 0 when the call comes from slBlockImplicitArrayLength, whose
            // constant may be -1 for a size that is still open.
            if (_EvaluateExprToArrayLength(compiler, lengthExpr, true, requirePositive != 0,
                                           &length) < 0) {
                return;
            }
            if (sloCOMPILER_CreateArrayDataType(compiler, instanceType, length, &instanceType) <
                0) {
                return;
            }
        }
        slsNAME *variable = NULL;
        if (sloCOMPILER_CreateName(compiler, instance->lineNo, instance->stringNo, slvNAME_VARIABLE,
                                   instanceType, instance->u.identifier, _ExtensionWord(blockName),
                                   1, &variable) < 0 ||
            variable == NULL) {
            return;
        }
        // This link leads from the instance back to its block. _CheckPerVertexInstance relies on
        // the same link to recognise the instance of a built-in block.
        variable->u.variableInfo.interfaceBlock = blockName;
        // Runs only after the variable has been created, because the check compares it with the
        // names listed ahead of it. It reports by itself, so its status is not used.
        slCheckGeometryInputArraySize(compiler, variable);
    } else {
        _DestroyExpr(compiler, lengthExpr);
    }

    if (members == NULL) {
        return;
    }
    // Must be determined before the loop, which itself appends entries: tested inside, the list
    // would stop counting as empty after the first member. A block whose list is already filled
    // gets no duplicates.
    const int fillList = slsLIST_IsEmpty(&blockName->u.blockInfo.memberList);
    // Members of uniform blocks start as unused, those of storage, input and output blocks as
    // used.
    const uint32_t isUsed = blockType->elementType != slvTYPE_UNIFORM_BLOCK;
    const int patch = (blockType->qualifierFlags & slmQUALIFIER_FLAG_PATCH) != 0;
    for (slsLIST_NODE *n = members->names.next; n != &members->names; n = n->next) {
        slsNAME *field = (slsNAME *)n;
        if (field->type != slvNAME_FIELD || field->dataType == NULL) {
            continue;
        }
        slsNAME *entryName = field;
        // Without an instance name the members are visible as plain names, so "uniform U { vec4 a;
        // };" needs a variable a in the space that holds the block. The member list then refers to
        // that variable; with an instance it refers to the field.
        if (instance == NULL) {
            slsNAME *variable = NULL;
            if (slsNAME_SPACE_CreateName(compiler, blockName->mySpace, field->lineNo,
                                         field->stringNo, slvNAME_VARIABLE, field->dataType,
                                         field->symbol, 0, field->extension, 1, &variable) < 0 ||
                variable == NULL) {
                continue; /* reported (a name of this scope already has it) */
            }
            variable->u.variableInfo.interfaceBlock = blockName;
            entryName = variable;
        }
        // Replaces the storage assigned by _CheckMembers with the code for a block member. The
        // earlier code was needed there to compare the member with the block's keyword.
        field->dataType->qualifier = memberStorage;
        if (patch) {
            field->dataType->qualifierFlags |= slmQUALIFIER_FLAG_PATCH;
        }
        if (fillList && _AddMemberEntry(compiler, blockName, entryName, isUsed) < 0) {
            return;
        }
    }
    // Comes last because the loop walks this same field space. The members of an unnamed block are
    // variables now, so uniform and storage blocks drop the space, while input and output blocks
    // keep it.
    if (instance == NULL) {
        blockType->orgFieldSpace = NULL;
        if (blockType->elementType != slvTYPE_IO_BLOCK) {
            blockType->fieldSpace = NULL;
        }
    }
}

/* ---- Unsized instance arrays ------------------------------------------------------- */

void slBlockImplicitArrayLength(sloCOMPILER *compiler, slsNAME *blockName,
                                const slsTOKEN_VALUE *instance) {
    // Paths that do not reach slBlockInstance have to end a redeclaration themselves, which is why
    // each early return of this function makes the same call.
    if (blockName == NULL || blockName->dataType == NULL || instance == NULL) {
        _EndPerVertexRedeclaration(compiler);
        return;
    }
    const slsDATA_TYPE *blockType = blockName->dataType;
    const uint32_t storage = blockType->qualifier;
    const uint32_t stage = compiler->shaderType;
    const int io = storage == slvSTORAGE_IN_IO_BLOCK || storage == slvSTORAGE_OUT_IO_BLOCK;
    const int tessellation = stage == slmSHADER_TESS_CONTROL || stage == slmSHADER_TESS_EVAL;
    // Open sizes are possible only where the number of vertices can supply them: for both
    // directions in tessellation shaders and for inputs of geometry shaders. Outputs of an
    // evaluation shader pass this test and are refused further down.
    if (!((tessellation && io) ||
          (stage == slmSHADER_GEOMETRY && storage == slvSTORAGE_IN_IO_BLOCK))) {
        sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                           "Only TS/GS can support implicit array size for blocks.");
        _EndPerVertexRedeclaration(compiler);
        return;
    }
    if (blockType->elementType != slvTYPE_IO_BLOCK) {
        sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                           "Only IO block can support implicit array size.");
        _EndPerVertexRedeclaration(compiler);
        return;
    }

    // -1 keeps the array unsized and is what remains for tessellation control shaders, for ES
    // geometry shaders and for desktop ones without a declared input primitive.
    int32_t length = -1;
    if (stage == slmSHADER_GEOMETRY) {
        if (sloCOMPILER_IsOGLVersion(compiler)) {
            const int32_t primitive = compiler->defaultInLayout.layout.geometryPrimitive;
            // An input primitive declared earlier fixes the size at once: after "layout(triangles)
            // in;" the instance gets 3 elements.
            length = primitive < 0
                         ? -1
                         : (int32_t)_GetInputArraySizeByPrimitiveType((uint32_t)primitive);
        }
    } else if (stage == slmSHADER_TESS_EVAL) {
        if (storage == slvSTORAGE_OUT_IO_BLOCK) {
            sloCOMPILER_Report(compiler, instance->lineNo, instance->stringNo, slvREPORT_ERROR,
                               "\"%s\" can't be unsized array.", instance->u.identifier);
            _EndPerVertexRedeclaration(compiler);
            return;
        }
        // The inputs of an evaluation shader are sized by maxPatchVertices, which is read from the
        // default output layout although the block is an input.
        length = compiler->defaultOutLayout.layout.maxPatchVertices;
    }

    slsDATA_TYPE *intType = NULL;
    sloIR_CONSTANT *constant = NULL;
    // Constants store their values as 32-bit words, so -1 travels as 0xFFFFFFFF and becomes a
    // negative length again when it is read as a signed number.
    const uint32_t word = (uint32_t)length;
    if (sloCOMPILER_CreateDataType(compiler, T_INT, NULL, &intType) < 0 || intType == NULL) {
        _EndPerVertexRedeclaration(compiler);
        return;
    }
    // The constant stands in for a length expression, so its type carries the const qualifier that
    // a literal in the brackets would have.
    intType->qualifier = slvSTORAGE_CONST;
    if (sloIR_CONSTANT_Construct(compiler, instance->lineNo, instance->stringNo, intType,
                                 &constant) < 0 ||
        constant == NULL) {
        _EndPerVertexRedeclaration(compiler);
        return;
    }
    // Until the call to slBlockInstance the constant belongs to this function, so a failure here
    // has to destroy it.
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0) {
        sloIR_OBJECT_Destroy(compiler, (sloIR_BASE *)constant);
        _EndPerVertexRedeclaration(compiler);
        return;
    }
    // Ownership of the constant passes to slBlockInstance, which also clears the redeclaration
    // state. The final 0 lets a length of -1 through; with a positive size required, open arrays
    // would be rejected.
    slBlockInstance(compiler, blockName, instance, (sloIR_BASE *)constant, 0);
}

/* ---- Grammar actions ------------------------------------------------------------ */

/* The qualifier set of a type_qualifier value: the pool record behind
 * extra (which Begin updates, so End reads back the block token), or NULL
 * when the value carries none. */
static slsQUALIFIERS *_QualifiersOf(const slsTOKEN_VALUE *value) {
    return value != NULL ? (slsQUALIFIERS *)value->extra : NULL;
}

void slParseInterfaceBlockDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                    const slsTOKEN_VALUE *qualifiers,
                                    const slsTOKEN_VALUE *blockName) {
    slsQUALIFIERS plain;
    slsQUALIFIERS *set = _QualifiersOf(qualifiers);
    if (set == NULL && qualifiers != NULL) {
        /* A set without its pool record (its allocation failed and was
         * reported): its plain fields still give the checks. */
        slParseGetQualifiers(qualifiers, &plain);
        set = &plain;
    }
    slBlockDeclBegin(compiler, set, blockName);
    // The opening step has no value of its own. Both fields are cleared so that no leftover
    // pointer of the parser's value stack is taken for a node or a qualifier record.
    result->node = NULL;
    result->extra = NULL;
}

void slParseInterfaceBlockMember(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *type, const slsTOKEN_VALUE *declarator) {
    slsDATA_TYPE *memberType = type != NULL ? (slsDATA_TYPE *)type->node : NULL;
    slsFIELD_DECL *decl = declarator != NULL ? (slsFIELD_DECL *)declarator->node : NULL;
    if (decl != NULL) {
        // The lengths are passed on before they are freed below. The list is freed ahead of the
        // record because the pointer to it is stored in that record.
        slBlockDeclMember(compiler, memberType, decl->field, decl->arrayLength,
                          decl->dimensionCount, decl->lengths);
        /* The declarator record is consumed here. */
        sloCOMPILER_Free(compiler, decl->lengths);
        sloCOMPILER_Free(compiler, decl);
    }
    // The written type is passed on even when the declarator failed, so a following declarator can
    // still use it.
    result->node = memberType;
    result->extra = NULL;
}

void slParseInterfaceBlockDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *qualifiers,
                                  const slsTOKEN_VALUE *blockName) {
    slsQUALIFIERS plain;
    const slsQUALIFIERS *set = _QualifiersOf(qualifiers);
    // Reads the plain fields again and cannot reuse the copy from the opening action: that one was
    // a local variable, so whatever slBlockDeclBegin wrote into it is gone.
    if (set == NULL && qualifiers != NULL) {
        slParseGetQualifiers(qualifiers, &plain);
        set = &plain;
    }
    // A refused block gives a NULL node. The two instance actions pass it on as it is, and the
    // functions behind them treat it as nothing to declare.
    result->node = slBlockDeclEnd(compiler, set, blockName);
    result->extra = NULL;
}

void slParseInterfaceBlock(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                           const slsTOKEN_VALUE *block, const slsTOKEN_VALUE *instance,
                           const slsTOKEN_VALUE *lengthExpr, int32_t requirePositive) {
    // A missing value and a value with a NULL node are treated alike, for the block and for the
    // length. The length expression is given away here, so the parser must not release it
    // afterwards.
    slBlockInstance(compiler, block != NULL ? (slsNAME *)block->node : NULL, instance,
                    lengthExpr != NULL ? (sloIR_BASE *)lengthExpr->node : NULL, requirePositive);
    result->node = NULL;
    result->extra = NULL;
}

void slParseInterfaceBlockImplicitArrayLength(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *block,
                                              const slsTOKEN_VALUE *instance) {
    // Used for an instance with empty brackets. There is no length expression to pass, since the
    // called function derives one from the stage and the layouts declared so far.
    slBlockImplicitArrayLength(compiler, block != NULL ? (slsNAME *)block->node : NULL, instance);
    result->node = NULL;
    result->extra = NULL;
}
