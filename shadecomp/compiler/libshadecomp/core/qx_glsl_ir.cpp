/*
 * IR nodes: constructors, operation tables (destroy, dump, accept) and the
 * constant-value operations.
 */
#include <math.h>
#include <string.h>

#include "qx_glsl_ir.h"
#include "qx_glsl_scope.h"

// Builds, frees, prints and visits the nodes of a shader's syntax tree, and works on the values
// held by constant nodes. A constructor gets a zeroed node from _AllocateNode, which ties it to
// the operation table of its class; generic destroy, dump and accept calls reach the class code
// through that table. A parent destroys its child nodes, while names, name spaces and data types
// are only referenced. Unary and binary constructors derive the result type from their operands,
// so the operands must be built first. Constants store raw 32-bit words that mean nothing without
// the element type of their data type.
static const char *const _SetKindNames[] = {"declSet", "statementSet", "exprSet"};
static const char *const _IterationKindNames[] = {"for", "while", "do-while"};
static const char *const _JumpKindNames[] = {"continue", "break", "return", "discard"};
// Indexed by the unary kind, so the order must follow the enumerators. Two entries print the same
// "."; in a dump, the field line or the component line that follows tells the two selections
// apart.
static const char *const _UnaryKindNames[] = {".", ".", "x++", "x--", "++x", "--x", "-", "~", "!"};
// Indexed by the binary kind. A kind added in the middle of the enumeration needs its string at
// the same position here, or the names after it shift in the dumps.
static const char *const _BinaryKindNames[] = {
    "subscript",
    "add",
    "sub",
    "mul",
    "div",
    "mod",
    "and_bitwise",
    "or_bitwise",
    "xor_bitwise",
    "lshift",
    "rshift",
    "greater_than",
    "less_than",
    "greater_than_equal",
    "less_than_equal",
    "equal",
    "not_equal",
    "and",
    "or",
    "xor",
    "sequence",
    "assign",
    "left_assign",
    "right_assign",
    "and_assign",
    "xor_assign",
    "or_assign",
    "mul_assign",
    "div_assign",
    "add_assign",
    "sub_assign",
    "mod_assign",
};
// Indexed by the polynary kind. Slot 0 is "invalid", so a node whose type is still zero prints as
// such instead of as some constructor.
static const char *const _PolynaryKindNames[] = {
    "invalid",
    "construct_float",
    "construct_double",
    "construct_int",
    "construct_unsigned_int",
    "construct_bool",
    "construct_half",
    "construct_vec2",
    "construct_vec3",
    "construct_vec4",
    "construct_bvec2",
    "construct_bvec3",
    "construct_bvec4",
    "construct_ivec2",
    "construct_ivec3",
    "construct_ivec4",
    "construct_uvec2",
    "construct_uvec3",
    "construct_uvec4",
    "construct_dvec2",
    "construct_dvec3",
    "construct_dvec4",
    "construct_hvec2",
    "construct_hvec3",
    "construct_hvec4",
    "construct_mat2",
    "construct_mat2x3",
    "construct_mat2x4",
    "construct_mat3",
    "construct_mat3x2",
    "construct_mat3x4",
    "construct_mat4",
    "construct_mat4x2",
    "construct_mat4x3",
    "construct_hmat2",
    "construct_hmat2x3",
    "construct_hmat2x4",
    "construct_hmat3",
    "construct_hmat3x2",
    "construct_hmat3x4",
    "construct_hmat4",
    "construct_hmat4x2",
    "construct_hmat4x3",
    "construct_dmat2",
    "construct_dmat2x3",
    "construct_dmat2x4",
    "construct_dmat3",
    "construct_dmat3x2",
    "construct_dmat3x4",
    "construct_dmat4",
    "construct_dmat4x2",
    "construct_dmat4x3",
    "construct_struct",
    "construct_array",
    "construct_arrays_of_arrays",
    "function_call",
    "subroutine_function_call",
};

#define slmNAME_OF(table, kind)                                                                    \
    ((kind) < sizeof(table) / sizeof((table)[0]) ? (table)[kind] : "invalid")

// The kind is unsigned, so the single upper-bound test in slmNAME_OF covers every value outside
// the table; such a value yields "invalid" instead of a read past the end.
const char *slGetIRJumpTypeName(uint32_t kind) {
    return slmNAME_OF(_JumpKindNames, kind);
}
const char *slGetIRUnaryExprTypeName(uint32_t kind) {
    return slmNAME_OF(_UnaryKindNames, kind);
}
const char *slGetIRBinaryExprTypeName(uint32_t kind) {
    return slmNAME_OF(_BinaryKindNames, kind);
}
const char *slGetIRPolynaryExprTypeName(uint32_t kind) {
    return slmNAME_OF(_PolynaryKindNames, kind);
}

// Cuts a pointer down to the width that %x prints. On a 64-bit host the upper half is lost, so the
// number serves to match lines within a dump and cannot be turned back into a pointer.
static unsigned _Address(const void *p) {
    return (unsigned)(uintptr_t)p;
}

// Most dump functions test this first and return success, so a compile without IR dumping does not
// walk the subtree or format any text.
static bool _Dumping(sloCOMPILER *compiler) {
    return (compiler->dumpFlags & slvDUMP_IR) != 0;
}

/* Operation tables, one per class. */
#define slmIR_OPS(cls, tag)                                                                        \
    static const slsIR_OPERATION_TABLE cls##_Ops = {tag, cls##_Destroy, cls##_Dump, cls##_Accept};
// Each use expands to one constant table holding the class tag and the destroy, dump and accept
// functions, in the field order of slsIR_OPERATION_TABLE. A new node class needs an entry here as
// well as an accept function at the end of the file; its constructor then passes the table to
// _AllocateNode.
slmIR_OPS(sloIR_SET, slvIR_SET) slmIR_OPS(sloIR_ITERATION, slvIR_ITERATION)
    slmIR_OPS(sloIR_JUMP, slvIR_JUMP) slmIR_OPS(sloIR_LABEL, slvIR_LABEL)
        slmIR_OPS(sloIR_VARIABLE, slvIR_VARIABLE) slmIR_OPS(sloIR_CONSTANT, slvIR_CONSTANT)
            slmIR_OPS(sloIR_UNARY_EXPR, slvIR_UNARY_EXPR)
                slmIR_OPS(sloIR_BINARY_EXPR, slvIR_BINARY_EXPR)
                    slmIR_OPS(sloIR_SELECTION, slvIR_SELECTION)
                        slmIR_OPS(sloIR_SWITCH, slvIR_SWITCH)
                            slmIR_OPS(sloIR_POLYNARY_EXPR, slvIR_POLYNARY_EXPR)
                                slmIR_OPS(sloIR_TLM_ASM, slvIR_TLM_ASM)

                                    static void _InitBase(sloIR_BASE *base,
                                                          const slsIR_OPERATION_TABLE *ops,
                                                          uint32_t lineNo, uint32_t stringNo) {
    // Null links mark a node that is in no list yet. A node has a single pair of links, so it can
    // be a member of one set at a time.
    base->node.prev = NULL;
    base->node.next = NULL;
    base->ops = ops;
    base->lineNo = lineNo;
    base->stringNo = stringNo;
    // The end line starts equal to the start line, so a construct that fits on one line needs no
    // later update.
    base->endLineNo = lineNo;
}

/* Allocates a zeroed node of `size` bytes with its head filled in. */
static int32_t _AllocateNode(sloCOMPILER *compiler, size_t size, const slsIR_OPERATION_TABLE *ops,
                             uint32_t lineNo, uint32_t stringNo, void **out) {
    // The node head must be the first field of each class, because the raw block is cast to
    // sloIR_BASE below. On failure the output is NULL and the allocator's status is passed on
    // unchanged.
    void *node = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, size, &node);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // Constructors set only the fields they receive and rely on this for the rest. The destroy
    // functions depend on it too: an operand list that was never attached is NULL and is skipped.
    memset(node, 0, size);
    _InitBase((sloIR_BASE *)node, ops, lineNo, stringNo);
    *out = node;
    return slvSTATUS_OK;
}

// Lets destroy functions pass optional children without testing them; a missing child counts as
// success.
static int32_t _DestroyChild(sloCOMPILER *compiler, sloIR_BASE *child) {
    return child != NULL ? sloIR_OBJECT_Destroy(compiler, child) : slvSTATUS_OK;
}

// Dump counterpart of _DestroyChild. The caller prints its heading beforehand, so the heading
// appears even when the child is missing; _DumpPart leaves out both.
static int32_t _DumpChild(sloCOMPILER *compiler, sloIR_BASE *child) {
    return child != NULL ? sloIR_OBJECT_Dump(compiler, child) : slvSTATUS_OK;
}

/* ---- set ---------------------------------------------------------------- */

int32_t sloIR_SET_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t type, sloIR_SET **out) {
    sloIR_SET *set = NULL;
    int32_t status =
        _AllocateNode(compiler, sizeof(*set), &sloIR_SET_Ops, lineNo, stringNo, (void **)&set);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    set->type = type;
    // An empty list is a head that points at itself, not one with null links, so the zeroed node
    // is not yet a usable set. Without this step the first insertion or emptiness test would
    // follow a null pointer.
    slsLIST_Initialize(&set->members);
    *out = set;
    return slvSTATUS_OK;
}

// Appends at the tail, which keeps members in the order they were added. The set takes ownership,
// since destroying it destroys its members. The member must not be linked in another set, because
// its only links are overwritten here.
int32_t sloIR_SET_AddMember(sloCOMPILER *compiler, sloIR_SET *set, sloIR_BASE *member) {
    (void)compiler;
    slsLIST_InsertLast(&set->members, &member->node);
    return slvSTATUS_OK;
}

// Empties the set from the front, then frees the set itself. The result of destroying a member is
// not passed on; the returned status is that of the final free.
int32_t sloIR_SET_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SET *set = (sloIR_SET *)node;
    while (!slsLIST_IsEmpty(&set->members)) {
        sloIR_BASE *member = (sloIR_BASE *)set->members.next;
        // Unlinking comes first because the links live inside the member. Once it is destroyed,
        // reading its next pointer would touch released memory, and the list head would still
        // point at it.
        slsLIST_Detach(&member->node);
        sloIR_OBJECT_Destroy(compiler, member);
    }
    return sloCOMPILER_Free(compiler, set);
}

int32_t sloIR_SET_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SET *set = (sloIR_SET *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "set 0x%x type=%s line=%d string=%d asFunc=%s",
                     _Address(set), slmNAME_OF(_SetKindNames, set->type), node->lineNo,
                     node->stringNo, set->funcName != NULL ? set->funcName->symbol : "none");
    // A set that stands for a function body carries the function's name, and the name is dumped
    // ahead of the members.
    if (set->funcName != NULL) {
        slsNAME_Dump(compiler, set->funcName);
    }
    // The offset raised here must be lowered again after the loop, or everything dumped later
    // would stay indented one level too deep.
    sloCOMPILER_IncrDumpOffset(compiler);
    // The list is circular, so the walk ends on returning to the head, not on a null link. The
    // cast from list node to IR node works because the links are at the very start of the node.
    for (slsLIST_NODE *member = set->members.next; member != &set->members; member = member->next) {
        sloIR_OBJECT_Dump(compiler, (sloIR_BASE *)member);
    }
    sloCOMPILER_DecrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "set 0x%x end", _Address(set));
    return slvSTATUS_OK;
}

/* ---- iteration ---------------------------------------------------------- */

int32_t sloIR_ITERATION_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t type, sloIR_BASE *condExpr, sloIR_BASE *loopBody,
                                  slsNAME_SPACE *forSpace, sloIR_BASE *forInitStatement,
                                  sloIR_BASE *forRestExpr, sloIR_ITERATION **out) {
    // One node class serves all three loop forms. The name space, init statement and rest
    // expression belong to the for form; the dump and destroy functions accept NULL for these and
    // for the other parts. The children are owned by the loop once construction succeeds; on
    // failure they remain with the caller.
    sloIR_ITERATION *iteration = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*iteration), &sloIR_ITERATION_Ops, lineNo,
                                   stringNo, (void **)&iteration);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    iteration->type = type;
    iteration->condExpr = condExpr;
    iteration->loopBody = loopBody;
    iteration->forSpace = forSpace;
    iteration->forInitStatement = forInitStatement;
    iteration->forRestExpr = forRestExpr;
    *out = iteration;
    return slvSTATUS_OK;
}

// Frees the four child trees but not forSpace, which the loop only refers to. A name space holds
// names that other nodes may point at as well.
int32_t sloIR_ITERATION_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_ITERATION *iteration = (sloIR_ITERATION *)node;
    _DestroyChild(compiler, iteration->condExpr);
    _DestroyChild(compiler, iteration->loopBody);
    _DestroyChild(compiler, iteration->forInitStatement);
    _DestroyChild(compiler, iteration->forRestExpr);
    return sloCOMPILER_Free(compiler, iteration);
}

// Prints a heading and its subtree together or not at all, so an absent part leaves no empty
// heading in the dump.
static void _DumpPart(sloCOMPILER *compiler, const char *heading, sloIR_BASE *part) {
    if (part != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "%s", heading);
        sloIR_OBJECT_Dump(compiler, part);
    }
}

int32_t sloIR_ITERATION_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_ITERATION *iteration = (sloIR_ITERATION *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "iteration line=%d string=%d type=%s", node->lineNo,
                     node->stringNo, slmNAME_OF(_IterationKindNames, iteration->type));
    if (iteration->forSpace != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, " forSpace=\"0x%x\"", _Address(iteration->forSpace));
    }
    // The parts come out in this fixed order, not in the order of execution: the for-init
    // statement is listed after the body although it runs first.
    _DumpPart(compiler, "-- Condition Expression --", iteration->condExpr);
    _DumpPart(compiler, "-- Loop Body --", iteration->loopBody);
    _DumpPart(compiler, "-- For Init Statement --", iteration->forInitStatement);
    _DumpPart(compiler, "-- For Rest Expression --", iteration->forRestExpr);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "iteration end");
    return slvSTATUS_OK;
}

/* ---- jump --------------------------------------------------------------- */

int32_t sloIR_JUMP_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             uint32_t type, sloIR_BASE *returnExpr, sloIR_JUMP **out) {
    // returnExpr may be NULL, as for break, continue, discard or a return without a value. When
    // present it becomes owned by the jump.
    sloIR_JUMP *jump = NULL;
    int32_t status =
        _AllocateNode(compiler, sizeof(*jump), &sloIR_JUMP_Ops, lineNo, stringNo, (void **)&jump);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    jump->type = type;
    jump->returnExpr = returnExpr;
    *out = jump;
    return slvSTATUS_OK;
}

int32_t sloIR_JUMP_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_JUMP *jump = (sloIR_JUMP *)node;
    _DestroyChild(compiler, jump->returnExpr);
    return sloCOMPILER_Free(compiler, jump);
}

int32_t sloIR_JUMP_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_JUMP *jump = (sloIR_JUMP *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "<IR_JUMP line=\"%d\" string=\"%d\" type=\"%s\">",
                     node->lineNo, node->stringNo, slGetIRJumpTypeName(jump->type));
    // The expression is printed for a return only, although the destroy function releases it for
    // whatever jump kind carries one.
    if (jump->type == slvRETURN && jump->returnExpr != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "<!-- Return Expression -->");
        sloIR_OBJECT_Dump(compiler, jump->returnExpr);
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "</IR_JUMP>");
    return slvSTATUS_OK;
}

/* ---- label -------------------------------------------------------------- */

int32_t sloIR_LABEL_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              sloIR_LABEL **out) {
    // Leaves the label's type and case value zeroed. The builder must fill in the type afterwards,
    // since the dump function accepts only case and default labels.
    return _AllocateNode(compiler, sizeof(sloIR_LABEL), &sloIR_LABEL_Ops, lineNo, stringNo,
                         (void **)out);
}

// Prepares a label in storage the caller already has, without allocating. The result has the same
// operation table as an allocated label, so a generic destroy would hand that storage to
// sloCOMPILER_Free; a label that did not come from the allocator must not take that path.
int32_t sloIR_LABEL_Initialize(uint32_t lineNo, uint32_t stringNo, sloIR_LABEL *label) {
    memset(label, 0, sizeof(*label));
    _InitBase(&label->base, &sloIR_LABEL_Ops, lineNo, stringNo);
    return slvSTATUS_OK;
}

// Frees the label alone; the constant behind caseValue is not destroyed with it.
int32_t sloIR_LABEL_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    return sloCOMPILER_Free(compiler, node);
}

int32_t sloIR_LABEL_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_LABEL *label = (sloIR_LABEL *)node;
    if (label->type == slvCASE) {
        int32_t value = 0;
        // A case label without a folded value prints 0, so a 0 in the dump can mean either a real
        // case 0 or a missing value. Only the first word is read, as a case value is a scalar; it
        // is shown as signed, so 0xFFFFFFFF appears as -1.
        if (label->caseValue != NULL && label->caseValue->valueCount > 0) {
            value = (int32_t)label->caseValue->values[0];
        }
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "label line=%d string=%d type=%s caseValue=%d",
                         node->lineNo, node->stringNo, "case", value);
        return slvSTATUS_OK;
    }
    if (label->type == slvDEFAULT) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "label line=%d string=%d type=%s", node->lineNo,
                         node->stringNo, "default:");
        return slvSTATUS_OK;
    }
    // Reached when the type is neither case nor default, for example when a label was built but
    // never given its type.
    return slvSTATUS_COMPILE_ERROR;
}

/* ---- variable ----------------------------------------------------------- */

int32_t sloIR_VARIABLE_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 slsNAME *name, sloIR_VARIABLE **out) {
    // Checked before allocating, because expression constructors read the operand's data type
    // without a null test. A variable node without a type would fail there, far from its cause.
    // The message falls back to an empty name when there is no symbol to print.
    if (name == NULL || name->dataType == NULL) {
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "'%s' has no data type",
                           (name != NULL && name->symbol != NULL) ? name->symbol : "");
        *out = NULL;
        return slvSTATUS_COMPILE_ERROR;
    }
    sloIR_VARIABLE *variable = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*variable), &sloIR_VARIABLE_Ops, lineNo,
                                   stringNo, (void **)&variable);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // The node shares the type object of the name instead of cloning it. A mark set on that type
    // is therefore seen through the name and through each variable node built from it.
    variable->exprBase.dataType = name->dataType;
    variable->name = name;
    *out = variable;
    return slvSTATUS_OK;
}

// The name outlives its uses: many nodes can refer to the same one, so only the node is released.
int32_t sloIR_VARIABLE_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    return sloCOMPILER_Free(compiler, node);
}

int32_t sloIR_VARIABLE_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_VARIABLE *variable = (sloIR_VARIABLE *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "variable line=%d string=%d", node->lineNo,
                     node->stringNo);
    slsNAME_Dump(compiler, variable->name);
    return slvSTATUS_OK;
}

/* ---- constant ----------------------------------------------------------- */

int32_t sloIR_CONSTANT_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 slsDATA_TYPE *dataType, sloIR_CONSTANT **out) {
    // Starts with no values: valueCount is 0 and values is NULL. The words come later through
    // sloIR_CONSTANT_AddValues, which copies them, or sloIR_CONSTANT_SetValues, which takes the
    // array over.
    sloIR_CONSTANT *constant = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*constant), &sloIR_CONSTANT_Ops, lineNo,
                                   stringNo, (void **)&constant);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    constant->exprBase.dataType = dataType;
    *out = constant;
    return slvSTATUS_OK;
}

// Sets up a constant in storage the caller provides. The value array is kept by pointer and not
// copied, so it must stay valid as long as the constant is used, and later edits of the array show
// through the constant.
int32_t sloIR_CONSTANT_Initialize(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  slsDATA_TYPE *dataType, uint32_t valueCount, uint32_t *values,
                                  sloIR_CONSTANT *constant) {
    (void)compiler;
    _InitBase(&constant->exprBase.base, &sloIR_CONSTANT_Ops, lineNo, stringNo);
    constant->exprBase.dataType = dataType;
    constant->exprBase.toBeDataType = NULL;
    constant->exprBase.asmModifiers = NULL;
    constant->valueCount = valueCount;
    constant->values = values;
    return slvSTATUS_OK;
}

// Owns and frees the word array, but not the data type. This is why an array given to the constant
// must come from the same allocator if the constant is to be destroyed.
int32_t sloIR_CONSTANT_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_CONSTANT *constant = (sloIR_CONSTANT *)node;
    if (constant->valueCount != 0 && constant->values != NULL) {
        sloCOMPILER_Free(compiler, constant->values);
    }
    return sloCOMPILER_Free(compiler, constant);
}

// Reinterprets the bits and does not convert the number: 0x3F800000 becomes 1.0. Copying through
// memcpy avoids the undefined behaviour of reading an integer through a float pointer.
static float _WordToFloat(uint32_t word) {
    float value;
    memcpy(&value, &word, sizeof(value));
    return value;
}

int32_t sloIR_CONSTANT_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_CONSTANT *constant = (sloIR_CONSTANT *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(
        compiler, slvDUMP_IR,
        "const line=\"%d\" string=\"%d\" dataType=\"0x%x\" valueCount=\"%d\" value=\"0x%x\" >",
        node->lineNo, node->stringNo, _Address(constant->exprBase.dataType), constant->valueCount,
        _Address(constant->values));
    // Each word is printed in three readings, since the dump does not look at the element type.
    // The word 0x3F800000 gives bool=true, int=1065353216 and float=1.000000; the reader picks the
    // one that fits the data type.
    for (uint32_t i = 0; i < constant->valueCount; i++) {
        uint32_t word = constant->values[i];
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "      value bool=%s int=%d float=%f",
                         word != 0 ? "true" : "false", (int32_t)word, (double)_WordToFloat(word));
    }
    return slvSTATUS_OK;
}

// Makes an independent constant: the words are copied and the data type is cloned with the same
// qualifier and precision, so changing either one does not affect the source. The position comes
// from the arguments, not from the source. The source must have a data type, as it is read without
// a null test.
int32_t sloIR_CONSTANT_Clone(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             sloIR_CONSTANT *source, sloIR_CONSTANT **out) {
    uint32_t *values = NULL;
    int32_t status;
    // A source without values skips the allocation and leaves values NULL, which matches the count
    // of 0 copied further down.
    if (source->valueCount != 0) {
        status =
            sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * source->valueCount, (void **)&values);
        if (status < 0) {
            *out = NULL;
            return status;
        }
        memcpy(values, source->values, sizeof(uint32_t) * source->valueCount);
    }
    slsDATA_TYPE *sourceType = source->exprBase.dataType;
    slsDATA_TYPE *type = NULL;
    status = sloCOMPILER_CloneDataType(compiler, sourceType->qualifier, sourceType->precision,
                                       sourceType, &type);
    sloIR_CONSTANT *constant = NULL;
    // Type and node are built in sequence, and a failure in either one ends in the shared cleanup
    // below.
    if (status >= 0) {
        status = sloIR_CONSTANT_Construct(compiler, lineNo, stringNo, type, &constant);
    }
    if (status < 0) {
        // Until the node exists nothing owns the copied words, so they have to be released here by
        // hand.
        if (values != NULL) {
            sloCOMPILER_Free(compiler, values);
        }
        *out = NULL;
        return status;
    }
    constant->valueCount = source->valueCount;
    constant->values = values;
    // The link to the variable can be kept because the copied words still equal the source's;
    // sloIR_CONSTANT_Evaluate drops it once they change.
    constant->variable = source->variable;
    constant->allValuesEqual = source->allValuesEqual;
    *out = constant;
    return slvSTATUS_OK;
}

// Appends words, so a vector can be gathered piece by piece: a constant holding one word that
// receives two more ends with valueCount 3, the old word first. The caller keeps ownership of its
// array, which must not overlap the constant's own, since that one is freed before the new words
// are read.
int32_t sloIR_CONSTANT_AddValues(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t count,
                                 const uint32_t *words) {
    if (count == 0) {
        return slvSTATUS_OK;
    }
    // A fresh array is made on each call and the old content moved over. Nothing in the constant
    // changes before the allocation has succeeded, so on failure it still holds its previous
    // values.
    uint32_t total = constant->valueCount + count;
    uint32_t *values = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(uint32_t) * total, (void **)&values);
    if (status < 0) {
        return status;
    }
    if (constant->valueCount != 0 && constant->values != NULL) {
        memcpy(values, constant->values, sizeof(uint32_t) * constant->valueCount);
        sloCOMPILER_Free(compiler, constant->values);
    }
    // The old count still serves as the insertion point here, which is why valueCount is updated
    // only after this copy.
    memcpy(values + constant->valueCount, words, sizeof(uint32_t) * count);
    constant->values = values;
    constant->valueCount = total;
    return slvSTATUS_OK;
}

// Replaces all values and takes over the array without copying, unlike sloIR_CONSTANT_AddValues.
// The caller must not free or reuse it after success. After a refusal the constant is unchanged
// and the array still belongs to the caller.
int32_t sloIR_CONSTANT_SetValues(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t count,
                                 uint32_t *words) {
    // Accepts one word for a type of any size, or exactly as many as the type's size calls for.
    // Any other count is reported as a fatal error at the constant's own position.
    if (count != 1 && count != slsDATA_TYPE_GetSize(constant->exprBase.dataType)) {
        sloCOMPILER_Report(compiler, constant->exprBase.base.lineNo,
                           constant->exprBase.base.stringNo, slvREPORT_FATAL_ERROR,
                           "Wrong setting of constant values");
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // Passing the constant's current array back in is allowed, for values edited in place. Without
    // the pointer comparison that array would be freed and then stored again.
    if (constant->values != NULL && constant->values != words) {
        sloCOMPILER_Free(compiler, constant->values);
    }
    constant->values = words;
    constant->valueCount = count;
    return slvSTATUS_OK;
}

/* float to int, truncated toward zero, saturated, NaN gives 0 */
static int32_t _FloatToInt(float value) {
    // NaN needs its own test because it fails both range comparisons below, and converting it to
    // an integer is undefined in C++.
    if (isnan(value)) {
        return 0;
    }
    // The limit is 2^31, since INT32_MAX itself has no exact float form. The largest float below
    // it is 2147483520, so whatever passes both tests fits the cast. For example, 3e9 gives
    // 2147483647 and -2.7 gives -2.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)value;
}

/* float to uint, truncated toward zero, saturated at 0 and the maximum */
static uint32_t _FloatToUint(float value) {
    // Negative values clamp to 0 instead of wrapping: -1.0 gives 0, not 4294967295. Fractions
    // between 0 and 1 reach the cast and truncate to 0.
    if (isnan(value) || value <= 0.0f) {
        return 0;
    }
    // The bound is 2^32, as UINT32_MAX is not representable in a float. The largest float below
    // it, 4294967040, still converts exactly.
    if (value >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return (uint32_t)value;
}

// Inverse of _WordToFloat: stores the bit pattern of the float, so 1.0 becomes 0x3F800000.
static uint32_t _FloatToWord(float value) {
    uint32_t word;
    memcpy(&word, &value, sizeof(word));
    return word;
}

// Converts one stored word between element kinds and returns the new word. The float word
// 0x40200000 (2.5) becomes 2 as int or uint and 1 as bool. Double and half values are handled as
// single-precision words, just like float. If either kind is not numeric, such as a sampler or
// struct, the result is 0, which a caller cannot tell from a converted zero.
uint32_t slConvertConstantWord(uint32_t fromKind, uint32_t toKind, uint32_t word) {
    if (!slIsNumericElementType(fromKind) || !slIsNumericElementType(toKind)) {
        return 0;
    }
    bool fromFloat = slIsFloatElementType(fromKind);
    switch (toKind) {
    case slvTYPE_BOOL:
        if (fromKind == slvTYPE_BOOL) {
            return word;
        }
        // A float is compared as a number and not by its bits: -0.0 is stored as 0x80000000 but
        // must give false. NaN gives true, since it differs from 0.
        return fromFloat ? (_WordToFloat(word) != 0.0f) : (word != 0);
    case slvTYPE_INT:
        if (fromKind == slvTYPE_BOOL) {
            // A bool word may hold any nonzero pattern for true, so it is reduced to exactly 1
            // before it counts as an integer.
            return word != 0;
        }
        // Between int and uint the bits stay as they are, so the uint 4294967295 reads as -1.
        return fromFloat ? (uint32_t)_FloatToInt(_WordToFloat(word)) : word;
    case slvTYPE_UINT:
        if (fromKind == slvTYPE_BOOL) {
            return word != 0;
        }
        return fromFloat ? _FloatToUint(_WordToFloat(word)) : word;
    // The target is float, double or half, as the check at the top let only numeric kinds through.
    default:
        switch (fromKind) {
        case slvTYPE_BOOL:
            return _FloatToWord(word != 0 ? 1.0f : 0.0f);
        case slvTYPE_INT:
            // The signed cast matters: the word 0xFFFFFFFF must become -1.0 here, while the uint
            // case below gives 4294967296.0 for it. Integers beyond 2^24 can lose low digits, for
            // instance 16777217 becomes 16777216.0.
            return _FloatToWord((float)(int32_t)word);
        case slvTYPE_UINT:
            return _FloatToWord((float)word);
        // From one float kind to another the word is kept unchanged, because all three share the
        // same stored form.
        default:
            return word;
        }
    }
}

// Reads one component as a bool whatever numeric kind is stored. The index must be below
// valueCount; it is not checked. For a non-numeric element kind the output is left untouched while
// the status is still OK, so the caller should set it beforehand. The int, uint and float readers
// below follow the same rules.
int32_t sloIR_CONSTANT_GetBoolValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                    uint32_t *out) {
    (void)compiler;
    uint32_t kind = constant->exprBase.dataType->elementType;
    if (slIsNumericElementType(kind)) {
        *out = slConvertConstantWord(kind, slvTYPE_BOOL, constant->values[index]);
    }
    return slvSTATUS_OK;
}

// Float values go through the saturating conversion, so a stored 3e9 reads as 2147483647.
int32_t sloIR_CONSTANT_GetIntValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                   int32_t *out) {
    (void)compiler;
    uint32_t kind = constant->exprBase.dataType->elementType;
    if (slIsNumericElementType(kind)) {
        *out = (int32_t)slConvertConstantWord(kind, slvTYPE_INT, constant->values[index]);
    }
    return slvSTATUS_OK;
}

// A stored negative float reads as 0, but a stored negative int keeps its bits and reads as a
// large number.
int32_t sloIR_CONSTANT_GetUIntValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                    uint32_t *out) {
    (void)compiler;
    uint32_t kind = constant->exprBase.dataType->elementType;
    if (slIsNumericElementType(kind)) {
        *out = slConvertConstantWord(kind, slvTYPE_UINT, constant->values[index]);
    }
    return slvSTATUS_OK;
}

int32_t sloIR_CONSTANT_GetFloatValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                     uint32_t index, float *out) {
    (void)compiler;
    // The conversion yields a word in float form, and the bits are then reinterpreted to get the
    // number itself.
    uint32_t kind = constant->exprBase.dataType->elementType;
    if (slIsNumericElementType(kind)) {
        *out = _WordToFloat(slConvertConstantWord(kind, slvTYPE_FLOAT, constant->values[index]));
    }
    return slvSTATUS_OK;
}

/* Walks the components of a type of the constant, calling `perComponent`
 * on each value word in order. Inner array dimensions are not expanded. */
static int32_t _EvaluateWalk(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                             const slsDATA_TYPE *type, uint32_t *index,
                             sltEVALUATE_FUNC_PTR perComponent) {
    // Works on a local copy of the type and removes one layer per level of recursion: first the
    // array, then the whole matrix or the vector, until a scalar is left. An array of two mat3
    // makes 2 elements of 9 components each, 18 calls in total. The shared type object itself is
    // not modified.
    slsDATA_TYPE element = *type;
    uint32_t repeat;
    if (type->arrayLength > 0) {
        repeat = (uint32_t)type->arrayLength;
        element.arrayLength = 0;
    } else if (type->matrixSize != 0) {
        // Rows times columns, with both sizes cleared, takes a matrix straight down to scalars.
        // Clearing vectorSize alone would leave a type that still counts as a matrix.
        repeat = (uint32_t)type->vectorSize * type->matrixSize;
        element.vectorSize = 0;
        element.matrixSize = 0;
    } else if (type->vectorSize != 0) {
        repeat = type->vectorSize;
        element.vectorSize = 0;
    } else {
        // Structs, samplers and other non-numeric kinds have no component word to hand over, so
        // the walk ends with an error.
        if (!slIsNumericElementType(type->elementType)) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // The type can ask for more components than the constant has words, for example when a
        // vector's constant was set with a single word. The test stops the walk before it reads
        // past the array.
        if (*index >= constant->valueCount) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // The callback gets a pointer into the constant's array and changes the word in place. The
        // index is shared by all levels of the recursion, so it moves through the words in storage
        // order.
        int32_t status = perComponent(type->elementType, &constant->values[*index]);
        (*index)++;
        return status < 0 ? status : slvSTATUS_OK;
    }
    for (uint32_t i = 0; i < repeat; i++) {
        int32_t status = _EvaluateWalk(compiler, constant, &element, index, perComponent);
        if (status < 0) {
            return status;
        }
    }
    return slvSTATUS_OK;
}

// Applies an operation to each component in place. If the walk fails partway, the words already
// visited keep their new values, so the constant should not be used as if it were unchanged.
int32_t sloIR_CONSTANT_Evaluate(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                sltEVALUATE_FUNC_PTR perComponent) {
    uint32_t index = 0;
    int32_t status =
        _EvaluateWalk(compiler, constant, constant->exprBase.dataType, &index, perComponent);
    if (status < 0) {
        return status;
    }
    // After the operation the words no longer need to match the variable the constant was linked
    // to, so the link is cut. It is reached only when the whole walk succeeded.
    constant->variable = NULL;
    return slvSTATUS_OK;
}

// Has the shape of a per-component callback for sloIR_CONSTANT_Evaluate. Integers are negated in
// unsigned arithmetic, which wraps without undefined behaviour: 5 becomes 0xFFFFFFFB, and the
// smallest int stays itself. Bool and non-numeric kinds are refused.
int32_t _NegConstantValue(uint32_t elementType, uint32_t *word) {
    switch (elementType) {
    case slvTYPE_INT:
    case slvTYPE_UINT:
        *word = 0u - *word;
        return slvSTATUS_OK;
    // Flipping the sign bit is an exact negation for floats, including 0.0 to -0.0. It works for
    // double and half too, because their words have the single-precision layout.
    case slvTYPE_FLOAT:
    case slvTYPE_DOUBLE:
    case slvTYPE_HALF:
        *word ^= 0x80000000u;
        return slvSTATUS_OK;
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

// Logical negation for bools only. Any nonzero word counts as true and gives 0, and the result is
// exactly 0 or 1.
int32_t _NotConstantValue(uint32_t elementType, uint32_t *word) {
    if (elementType != slvTYPE_BOOL) {
        return slvSTATUS_COMPILE_ERROR;
    }
    *word = *word == 0 ? 1u : 0u;
    return slvSTATUS_OK;
}

// Accepts int and uint only. Unlike the two callbacks above, a wrong kind gives
// slvSTATUS_INVALID_ARGUMENT and not a compile error, which matters to a caller that compares
// status codes.
int32_t _BitwiseNotConstantValue(uint32_t elementType, uint32_t *word) {
    if (elementType != slvTYPE_INT && elementType != slvTYPE_UINT) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    *word = ~*word;
    return slvSTATUS_OK;
}

/* ---- unary -------------------------------------------------------------- */

int32_t sloIR_UNARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                   uint32_t type, sloIR_BASE *operand, slsNAME *fieldName,
                                   const slsCOMPONENT_SELECTION *selection,
                                   sloIR_UNARY_EXPR **out) {
    *out = NULL;
    // The operand must be an expression with a data type, since the result type is derived from it
    // in each case below. The output was cleared beforehand, so each early return leaves NULL, and
    // the operand then still belongs to the caller.
    slsDATA_TYPE *operandType = sloIR_AsExpr(operand)->dataType;
    slsDATA_TYPE *resultType = NULL;
    int32_t status;
    switch (type) {
    case slvUNARY_FIELD_SELECTION: {
        if (fieldName == NULL || fieldName->dataType == NULL) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // A field normally takes the storage of the object it is selected from, so a member of a
        // uniform struct counts as uniform even though its declaration in the struct says nothing
        // about storage.
        uint32_t qualifier = operandType->qualifier;
        // Members of these blocks carry a storage qualifier of their own, which tells them apart
        // from the block as a whole, so the member's qualifier is kept instead.
        if (operandType->elementType == slvTYPE_IO_BLOCK ||
            (sloCOMPILER_IsOGLVersion(compiler) &&
             operandType->elementType == slvTYPE_UNIFORM_BLOCK)) {
            qualifier = fieldName->dataType->qualifier;
        }
        status = sloCOMPILER_CloneDataType(compiler, qualifier, fieldName->dataType->precision,
                                           fieldName->dataType, &resultType);
        break;
    }
    case slvUNARY_COMPONENT_SELECTION:
        if (selection == NULL) {
            return slvSTATUS_COMPILE_ERROR;
        }
        // Storage and precision are taken from the operand, so a selection from a writable
        // variable keeps that variable's qualifier.
        status = sloCOMPILER_CloneDataType(compiler, operandType->qualifier, operandType->precision,
                                           operandType, &resultType);
        if (status >= 0) {
            // Scalars are encoded as size 0, not 1. Selecting .xy from a vec4 gives vectorSize 2,
            // while .x gives 0. Writing to the type is possible because it is a fresh clone, not
            // the operand's shared one.
            resultType->vectorSize = selection->components == 1 ? 0 : selection->components;
            resultType->matrixSize = 0;
        }
        break;
    // The remaining operators keep the operand's shape. The result is a computed value, so it gets
    // const storage and does not inherit, say, the uniform or out qualifier of the operand.
    default:
        status = sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, operandType->precision,
                                           operandType, &resultType);
        break;
    }
    if (status < 0) {
        return status;
    }
    sloIR_UNARY_EXPR *unary = NULL;
    status = _AllocateNode(compiler, sizeof(*unary), &sloIR_UNARY_EXPR_Ops, lineNo, stringNo,
                           (void **)&unary);
    if (status < 0) {
        return status;
    }
    unary->exprBase.dataType = resultType;
    unary->type = type;
    unary->operand = operand;
    // The two payloads share a union, so only the one matching the kind is written, and readers
    // have to check the kind first. The selection is copied by value; the field name is only
    // referenced.
    if (type == slvUNARY_FIELD_SELECTION) {
        unary->u.fieldName = fieldName;
    } else if (type == slvUNARY_COMPONENT_SELECTION) {
        unary->u.componentSelection = *selection;
    }
    *out = unary;
    return slvSTATUS_OK;
}

// Releases the operand tree. The field name of a field selection belongs to its name space and
// stays.
int32_t sloIR_UNARY_EXPR_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_UNARY_EXPR *unary = (sloIR_UNARY_EXPR *)node;
    _DestroyChild(compiler, unary->operand);
    return sloCOMPILER_Free(compiler, unary);
}

int32_t sloIR_UNARY_EXPR_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_UNARY_EXPR *unary = (sloIR_UNARY_EXPR *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "unary_expr type=%s line=%d string=%d dataType=0x%x",
                     slGetIRUnaryExprTypeName(unary->type), node->lineNo, node->stringNo,
                     _Address(unary->exprBase.dataType));
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Operand --");
    _DumpChild(compiler, unary->operand);
    if (unary->type == slvUNARY_FIELD_SELECTION && unary->u.fieldName != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Field --");
        slsNAME_Dump(compiler, unary->u.fieldName);
    } else if (unary->type == slvUNARY_COMPONENT_SELECTION) {
        static const char letters[4] = {'x', 'y', 'z', 'w'};
        const slsCOMPONENT_SELECTION *s = &unary->u.componentSelection;
        const uint8_t indices[4] = {s->x, s->y, s->z, s->w};
        // Four letters plus the terminator. The loop is capped at four regardless of the stored
        // component count, and the zero fill ends the string after the last letter written.
        char text[5] = {0};
        for (uint32_t i = 0; i < s->components && i < 4; i++) {
            // An index outside 0 to 3 is shown as '?' and does not read past the letter table.
            text[i] = indices[i] < 4 ? letters[indices[i]] : '?';
        }
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "componet_select value = %s", text);
    }
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

// Compares each pair of the components in use: .xyx gives 1 and .xyz gives 0. GLSL does not allow
// writing to a swizzle that names a component twice. Indices beyond the component count are
// ignored, as they hold no meaning.
int32_t slIsRepeatedComponentSelection(slsCOMPONENT_SELECTION selection) {
    const uint8_t indices[4] = {selection.x, selection.y, selection.z, selection.w};
    uint32_t count = selection.components > 4 ? 4 : selection.components;
    for (uint32_t i = 0; i < count; i++) {
        for (uint32_t j = i + 1; j < count; j++) {
            if (indices[i] == indices[j]) {
                return 1;
            }
        }
    }
    return 0;
}

/* ---- binary ------------------------------------------------------------- */

static int _IsNonArrayScalar(const slsDATA_TYPE *t) {
    // Size 0 is the encoding of a scalar, so all three sizes must be 0. An unsized array has
    // length -1 and is therefore correctly kept out, here and in the next two tests.
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}

static int _IsNonArrayVector(const slsDATA_TYPE *t) {
    // A matrix has a nonzero vectorSize as well, namely its rows, so matrixSize has to be tested
    // to tell the two apart.
    return t->arrayLength == 0 && t->vectorSize != 0 && t->matrixSize == 0;
}

static int _IsNonArrayMatrix(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->matrixSize != 0;
}

static int _IsNonArrayFloatScalar(const slsDATA_TYPE *t) {
    return _IsNonArrayScalar(t) && slIsFloatElementType(t->elementType);
}

/* Picks the arithmetic result type; *adjust tells how to reshape it. */
static int32_t _ArithmeticResult(sloCOMPILER *compiler, uint32_t kind, slsDATA_TYPE *l,
                                 slsDATA_TYPE *r, slsDATA_TYPE **chosen, int *vectorSize,
                                 int *matrixSize) {
    // -1 means that the chosen type keeps its size. Zero cannot serve for that, because it is a
    // real result: matrixSize 0 turns the type into a vector. The chosen type is shared, so it is
    // not reshaped here; the caller applies the sizes to its clone.
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    *vectorSize = -1;
    *matrixSize = -1;
    if (slsDATA_TYPE_IsEqual(l, r)) {
        *chosen = l;
    } else if (_IsNonArrayScalar(l) && slIsNumericElementType(l->elementType)) {
        *chosen = r;
    } else if (_IsNonArrayVector(l)) {
        *chosen = l;
        // A row vector times a matrix has one component per matrix column. A vec3 times a matrix
        // with 3 rows and 2 columns gives vectorSize 2. A float scalar on the right only scales,
        // so the vector keeps its size.
        if (kind == slvBINARY_MUL && slIsFloatElementType(l->elementType) &&
            !_IsNonArrayFloatScalar(r) && varno) {
            *vectorSize = r->matrixSize;
        }
    } else if (_IsNonArrayMatrix(l)) {
        *chosen = l;
        // Matrix times vector or matrix takes the right operand's type as its base. With rows from
        // the left and columns from the right, 3 rows by 4 columns times a vec4 gives vectorSize 3
        // and matrixSize 0, a vec3. For other operators, or a float scalar on the right, the left
        // matrix type stands.
        if (kind == slvBINARY_MUL && !_IsNonArrayFloatScalar(r)) {
            *chosen = r;
            if (varno) {
                *vectorSize = l->vectorSize;
                *matrixSize = r->matrixSize;
            }
        }
    } else {
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

int32_t sloIR_BINARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                    uint32_t unused, uint32_t type, sloIR_BASE *leftOperand,
                                    sloIR_BASE *rightOperand, sloIR_BINARY_EXPR **out) {
    (void)unused;
    *out = NULL;
    // Both operands must be expressions with data types. They pass to the new node only on
    // success; after an error return the caller still has to destroy them.
    slsDATA_TYPE *l = sloIR_AsExpr(leftOperand)->dataType;
    slsDATA_TYPE *r = sloIR_AsExpr(rightOperand)->dataType;
    slsDATA_TYPE *resultType = NULL;
    int32_t status = slvSTATUS_OK;

    // Tested before any type is built, so the refusal leaves nothing behind. One array operand is
    // enough to trigger it, and an unsized array with length -1 counts too.
    if (sloCOMPILER_IsOGLVersion(compiler) &&
        (type == slvBINARY_EQUAL || type == slvBINARY_NOT_EQUAL) &&
        (l->arrayLength != 0 || r->arrayLength != 0)) {
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                           "Binary operator does not work on arrays.");
        return slvSTATUS_COMPILE_ERROR;
    }

    switch (type) {
    // The result is the element type of the left operand; the index on the right has no influence
    // on it.
    case slvBINARY_SUBSCRIPT:
        status = sloCOMPILER_CreateElementDataType(compiler, l, &resultType);
        break;
    case slvBINARY_ADD:
    case slvBINARY_SUB:
    case slvBINARY_MUL:
    case slvBINARY_DIV:
    case slvBINARY_MOD: {
        slsDATA_TYPE *chosen = NULL;
        int vectorSize, matrixSize;
        status = _ArithmeticResult(compiler, type, l, r, &chosen, &vectorSize, &matrixSize);
        if (status < 0) {
            return status;
        }
        // The higher enumerator wins, so mediump (2) with highp (3) gives highp. An operand
        // without a precision has 0 and gives way to the other.
        uint8_t precision = l->precision > r->precision ? l->precision : r->precision;
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, precision, chosen, &resultType);
        if (status >= 0) {
            // Reshapes the clone for matrix products. The shared operand type must not be touched,
            // as other nodes refer to it.
            if (vectorSize >= 0) {
                resultType->vectorSize = (uint8_t)vectorSize;
            }
            if (matrixSize >= 0) {
                resultType->matrixSize = (uint8_t)matrixSize;
            }
        }
        break;
    }
    case slvBINARY_AND_BITWISE:
    case slvBINARY_OR_BITWISE:
    case slvBINARY_XOR_BITWISE: {
        // With a scalar and a vector the result is the vector: int & ivec3 gives ivec3 whichever
        // side the vector is on. Two scalars fall back to the left type.
        slsDATA_TYPE *chosen = l;
        if (_IsNonArrayVector(l) && slIsIntegerOrBoolElementType(l->elementType)) {
            chosen = l;
        } else if (_IsNonArrayVector(r) && slIsIntegerOrBoolElementType(r->elementType)) {
            chosen = r;
        }
        uint8_t precision = l->precision > r->precision ? l->precision : r->precision;
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, precision, chosen, &resultType);
        break;
    }
    // The shift count does not shape the result, so ivec3 << int is an ivec3 with the left
    // operand's precision.
    case slvBINARY_LSHIFT:
    case slvBINARY_RSHIFT:
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, l->precision, l, &resultType);
        break;
    // A comma expression has the value of its right operand, hence that operand's type and
    // precision.
    case slvBINARY_SEQUENCE:
        status =
            sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, r->precision, r, &resultType);
        break;
    default:
        // This range test and the next depend on the order of the enumerators: comparisons and
        // logical operators lie together, and so do the assignments. A comparison gives one bool
        // even for vector operands. Inserting a kind inside a range silently gives it that range's
        // result type.
        if (type >= slvBINARY_GREATER_THAN && type <= slvBINARY_XOR) {
            status = sloCOMPILER_CreateDataType(compiler, T_BOOL, NULL, &resultType);
        } else if (type >= slvBINARY_ASSIGN && type <= slvBINARY_MOD_ASSIGN) {
            // An assignment yields a value of the left operand's type, marked const because the
            // result is no longer the variable itself.
            status =
                sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, l->precision, l, &resultType);
        } else {
            return slvSTATUS_COMPILE_ERROR;
        }
        break;
    }
    if (status < 0) {
        return status;
    }
    sloIR_BINARY_EXPR *binary = NULL;
    status = _AllocateNode(compiler, sizeof(*binary), &sloIR_BINARY_EXPR_Ops, lineNo, stringNo,
                           (void **)&binary);
    if (status < 0) {
        return status;
    }
    binary->exprBase.dataType = resultType;
    binary->type = type;
    binary->leftOperand = leftOperand;
    binary->rightOperand = rightOperand;
    *out = binary;
    return slvSTATUS_OK;
}

// Both operand trees are owned, so one expression node must not be used as an operand in two
// places, or it would be destroyed twice.
int32_t sloIR_BINARY_EXPR_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_BINARY_EXPR *binary = (sloIR_BINARY_EXPR *)node;
    _DestroyChild(compiler, binary->leftOperand);
    _DestroyChild(compiler, binary->rightOperand);
    return sloCOMPILER_Free(compiler, binary);
}

int32_t sloIR_BINARY_EXPR_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_BINARY_EXPR *binary = (sloIR_BINARY_EXPR *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "binary_expr type=%s line=%d string=%d dataType=0x%x",
                     slGetIRBinaryExprTypeName(binary->type), node->lineNo, node->stringNo,
                     _Address(binary->exprBase.dataType));
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Left Operand --");
    _DumpChild(compiler, binary->leftOperand);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Right Operand --");
    _DumpChild(compiler, binary->rightOperand);
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

/* ---- selection ---------------------------------------------------------- */

int32_t sloIR_SELECTION_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  slsDATA_TYPE *dataType, sloIR_BASE *condExpr,
                                  sloIR_BASE *trueOperand, sloIR_BASE *falseOperand,
                                  sloIR_SELECTION **out) {
    // The result type is supplied by the caller and not derived from the operands, unlike in the
    // unary and binary constructors. Either branch may be NULL, as the dump and destroy functions
    // allow for it.
    sloIR_SELECTION *selection = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*selection), &sloIR_SELECTION_Ops, lineNo,
                                   stringNo, (void **)&selection);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    selection->exprBase.dataType = dataType;
    selection->condExpr = condExpr;
    selection->trueOperand = trueOperand;
    selection->falseOperand = falseOperand;
    *out = selection;
    return slvSTATUS_OK;
}

int32_t sloIR_SELECTION_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SELECTION *selection = (sloIR_SELECTION *)node;
    _DestroyChild(compiler, selection->condExpr);
    _DestroyChild(compiler, selection->trueOperand);
    _DestroyChild(compiler, selection->falseOperand);
    return sloCOMPILER_Free(compiler, selection);
}

int32_t sloIR_SELECTION_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SELECTION *selection = (sloIR_SELECTION *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "selection line=%d string=%d dataType=0x%x",
                     node->lineNo, node->stringNo, _Address(selection->exprBase.dataType));
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Condition Expression --");
    // The condition heading is printed regardless, while a branch that is absent leaves no
    // heading.
    _DumpChild(compiler, selection->condExpr);
    _DumpPart(compiler, "-- True Operand --", selection->trueOperand);
    _DumpPart(compiler, "-- False Operand --", selection->falseOperand);
    sloCOMPILER_DecrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "selection end");
    return slvSTATUS_OK;
}

/* ---- switch ------------------------------------------------------------- */

int32_t sloIR_SWITCH_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               sloIR_BASE *condExpr, sloIR_BASE *switchBody, sloIR_LABEL *cases,
                               sloIR_SWITCH **out) {
    sloIR_SWITCH *node = NULL;
    int32_t status =
        _AllocateNode(compiler, sizeof(*node), &sloIR_SWITCH_Ops, lineNo, stringNo, (void **)&node);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // cases gives direct access to the labels besides the body. The node's data type stays NULL
    // from zeroing, so the dump prints 0 for it.
    node->condExpr = condExpr;
    node->switchBody = switchBody;
    node->cases = cases;
    *out = node;
    return slvSTATUS_OK;
}

// Destroys the condition and the body but does not follow cases, so this node is not what releases
// the labels through that pointer.
int32_t sloIR_SWITCH_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SWITCH *sw = (sloIR_SWITCH *)node;
    _DestroyChild(compiler, sw->condExpr);
    _DestroyChild(compiler, sw->switchBody);
    return sloCOMPILER_Free(compiler, sw);
}

int32_t sloIR_SWITCH_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_SWITCH *sw = (sloIR_SWITCH *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "switch line=%d string=%d dataType=0x%x", node->lineNo,
                     node->stringNo, _Address(sw->exprBase.dataType));
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Condition Expression --");
    _DumpChild(compiler, sw->condExpr);
    _DumpPart(compiler, "-- Switch Body --", sw->switchBody);
    // Only notes that labels exist; they are not printed through this pointer.
    if (sw->cases != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- cases --");
    }
    sloCOMPILER_DecrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "switch end");
    return slvSTATUS_OK;
}

/* ---- polynary ----------------------------------------------------------- */

int32_t sloIR_POLYNARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      uint32_t type, slsDATA_TYPE *dataType, const char *funcSymbol,
                                      sloIR_POLYNARY_EXPR **out) {
    // Covers type constructors and function calls. Operands and funcName start as NULL and are
    // attached afterwards. funcSymbol is kept by pointer, so the string must live at least as long
    // as the node.
    sloIR_POLYNARY_EXPR *poly = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*poly), &sloIR_POLYNARY_EXPR_Ops, lineNo,
                                   stringNo, (void **)&poly);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    poly->exprBase.dataType = dataType;
    poly->type = type;
    poly->funcSymbol = funcSymbol;
    *out = poly;
    return slvSTATUS_OK;
}

// The operand set owns the arguments, so destroying it releases them all. A call without arguments
// may have no set at all, hence the null test.
int32_t sloIR_POLYNARY_EXPR_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_POLYNARY_EXPR *poly = (sloIR_POLYNARY_EXPR *)node;
    if (poly->operands != NULL) {
        sloIR_OBJECT_Destroy(compiler, &poly->operands->base);
    }
    return sloCOMPILER_Free(compiler, poly);
}

int32_t sloIR_POLYNARY_EXPR_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_POLYNARY_EXPR *poly = (sloIR_POLYNARY_EXPR *)node;
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "polynary_expr type=%s line=%d string=%d dataType=0x%x",
                     slGetIRPolynaryExprTypeName(poly->type), node->lineNo, node->stringNo,
                     _Address(poly->exprBase.dataType));
    if (poly->type == slvPOLYNARY_FUNC_CALL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, " funcSymbol=%s",
                         poly->funcSymbol != NULL ? poly->funcSymbol : "");
    }
    // funcName can still be NULL when a call has only its symbol, so the symbol and the name are
    // printed independently.
    if (poly->funcName != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Function Name --");
        slsNAME_Dump(compiler, poly->funcName);
    }
    sloCOMPILER_IncrDumpOffset(compiler);
    if (poly->operands != NULL) {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "-- Operands --");
        sloIR_OBJECT_Dump(compiler, &poly->operands->base);
    }
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

/* ---- inline assembly ---------------------------------------------------- */

int32_t sloIR_TLM_ASM_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                const slsASM_OPCODE *opcode, sloIR_TLM_ASM **out) {
    sloIR_TLM_ASM *node = NULL;
    int32_t status = _AllocateNode(compiler, sizeof(*node), &sloIR_TLM_ASM_Ops, lineNo, stringNo,
                                   (void **)&node);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // The opcode is copied by value, so the caller's structure may go away afterwards. Without
    // one, the field stays zeroed.
    if (opcode != NULL) {
        node->asmOpcode = *opcode;
    }
    *out = node;
    return slvSTATUS_OK;
}

int32_t sloIR_TLM_ASM_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloIR_TLM_ASM *asmNode = (sloIR_TLM_ASM *)node;
    if (asmNode->operands != NULL) {
        uint32_t count = 0;
        // The modifier array carries no length; it runs parallel to the operand list. The count
        // must be taken before the operands are destroyed, because afterwards it cannot be found
        // out.
        sloIR_SET_GetMemberCount(compiler, asmNode->operands, &count);
        sloIR_OBJECT_Destroy(compiler, &asmNode->operands->base);
        if (asmNode->operandModifiers != NULL) {
            for (uint32_t i = 0; i < count; i++) {
                // Operands without a modifier have a NULL entry and are skipped.
                if (asmNode->operandModifiers[i] != NULL &&
                    sloCOMPILER_Free(compiler, asmNode->operandModifiers[i]) < 0) {
                    break;
                }
            }
        }
    }
    // The array goes last, after its entries were read from it.
    if (asmNode->operandModifiers != NULL) {
        sloCOMPILER_Free(compiler, asmNode->operandModifiers);
    }
    return sloCOMPILER_Free(compiler, asmNode);
}

int32_t sloIR_TLM_ASM_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "polynary_expr line=\"%d\" string=\"%d\"", node->lineNo,
                     node->stringNo);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "polynary_expr end");
    return slvSTATUS_OK;
}

/* ---- accept ------------------------------------------------------------- */

#define slmIR_ACCEPT(cls, slot)                                                                    \
    int32_t cls##_Accept(sloCOMPILER *compiler, sloIR_BASE *node, slsIR_VISITOR *visitor,          \
                         void *parameters) {                                                       \
        if (visitor->slot == NULL) {                                                               \
            return slvSTATUS_OK;                                                                   \
        }                                                                                          \
        return visitor->slot(compiler, visitor, (cls *)node, parameters);                          \
    }
// Each accept function passes the node, cast to its class, to the matching visitor slot and
// returns that slot's status. An empty slot means the visitor has no interest in this class, which
// counts as success. Children are not visited from here: a visitor that wants to go deeper must
// call accept on them itself.
slmIR_ACCEPT(sloIR_SET, visitSet) slmIR_ACCEPT(sloIR_ITERATION, visitIteration)
    slmIR_ACCEPT(sloIR_JUMP, visitJump) slmIR_ACCEPT(sloIR_LABEL, visitLabel)
        slmIR_ACCEPT(sloIR_VARIABLE, visitVariable) slmIR_ACCEPT(sloIR_CONSTANT, visitConstant)
            slmIR_ACCEPT(sloIR_UNARY_EXPR, visitUnaryExpr)
                slmIR_ACCEPT(sloIR_BINARY_EXPR, visitBinaryExpr)
                    slmIR_ACCEPT(sloIR_SELECTION, visitSelection)
                        slmIR_ACCEPT(sloIR_SWITCH, visitSwitch)
                            slmIR_ACCEPT(sloIR_POLYNARY_EXPR, visitPolynaryExpr)
                                slmIR_ACCEPT(sloIR_TLM_ASM, visitTlmAsm)

    /* ---- base --------------------------------------------------------------- */

    int32_t sloIR_BASE_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    // Prints just the node head with the class name, without children. Classes that have no case
    // below, such as switch, label and inline assembly, show up as "invalid", which does not mean
    // that the node is damaged.
    if (!_Dumping(compiler)) {
        return slvSTATUS_OK;
    }
    const char *name;
    switch (sloIR_OBJECT_GetType(node)) {
    case slvIR_VARIABLE:
        name = "IR_VARIABLE";
        break;
    case slvIR_SET:
        name = "IR_SET";
        break;
    case slvIR_JUMP:
        name = "IR_JUMP";
        break;
    case slvIR_ITERATION:
        name = "IR_ITERATION";
        break;
    case slvIR_SELECTION:
        name = "IR_SELECTION";
        break;
    case slvIR_CONSTANT:
        name = "IR_CONSTANT";
        break;
    case slvIR_POLYNARY_EXPR:
        name = "IR_POLYNARY_EXPR";
        break;
    case slvIR_BINARY_EXPR:
        name = "IR_BINARY_EXPR";
        break;
    case slvIR_UNARY_EXPR:
        name = "IR_UNARY_EXPR";
        break;
    default:
        name = "invalid";
        break;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "<IR_BASE line=\"%d\" string=\"%d\" realType=\"%s\" />",
                     node->lineNo, node->stringNo, name);
    return slvSTATUS_OK;
}

// Does nothing with the node and reports success, so callers need no special case for it.
int32_t sloIR_BASE_UseAsTextureCoord(sloCOMPILER *compiler, sloIR_BASE *node) {
    (void)compiler;
    (void)node;
    return slvSTATUS_OK;
}
