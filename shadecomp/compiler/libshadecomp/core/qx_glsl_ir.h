/*
 * IR nodes of the front end: twelve classes that share the head sloIR_BASE
 * and dispatch destroy, dump and accept through their class's operation
 * table.
 *
 * Lifecycle: create/destroy from the compile's pool. Destroying a node
 * destroys the children it owns (see each class); names, name spaces and
 * data types are never freed by node destruction.
 */
#ifndef QX_GLSL_IR_H
#define QX_GLSL_IR_H

#include "qx_glsl_core_base.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four-character class tags, stored as the first four bytes of the word. */
#define slmIR_TAG(a, b, c, d)                                                                      \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |     \
     ((uint32_t)(uint8_t)(d) << 24))
/* The macro places the first character in the lowest byte, so 'S', 'E', 'T', '\0' gives
   0x00544553. Three-letter tags are padded with '\0' to fill the word. */
#define slvIR_SET slmIR_TAG('S', 'E', 'T', '\0')
#define slvIR_ITERATION slmIR_TAG('I', 'T', 'E', 'R')
#define slvIR_JUMP slmIR_TAG('J', 'U', 'M', 'P')
#define slvIR_LABEL slmIR_TAG('L', 'A', 'B', '\0')
#define slvIR_VARIABLE slmIR_TAG('V', 'A', 'R', '\0')
#define slvIR_CONSTANT slmIR_TAG('C', 'N', 'S', 'T')
#define slvIR_UNARY_EXPR slmIR_TAG('U', 'N', 'R', 'Y')
#define slvIR_BINARY_EXPR slmIR_TAG('B', 'N', 'R', 'Y')
#define slvIR_SELECTION slmIR_TAG('S', 'E', 'L', 'T')
#define slvIR_SWITCH slmIR_TAG('S', 'W', 'I', 'T')
#define slvIR_POLYNARY_EXPR slmIR_TAG('P', 'O', 'L', 'Y')
#define slvIR_TLM_ASM slmIR_TAG('A', 'S', 'M', '\0')

/* Every visitor callback: (compiler, visitor, node, visitorParameters). */
typedef int32_t (*sltVISIT_SET)(sloCOMPILER *, slsIR_VISITOR *, sloIR_SET *, void *);
typedef int32_t (*sltVISIT_ITERATION)(sloCOMPILER *, slsIR_VISITOR *, sloIR_ITERATION *, void *);
typedef int32_t (*sltVISIT_JUMP)(sloCOMPILER *, slsIR_VISITOR *, sloIR_JUMP *, void *);
typedef int32_t (*sltVISIT_LABEL)(sloCOMPILER *, slsIR_VISITOR *, sloIR_LABEL *, void *);
typedef int32_t (*sltVISIT_VARIABLE)(sloCOMPILER *, slsIR_VISITOR *, sloIR_VARIABLE *, void *);
typedef int32_t (*sltVISIT_CONSTANT)(sloCOMPILER *, slsIR_VISITOR *, sloIR_CONSTANT *, void *);
typedef int32_t (*sltVISIT_UNARY_EXPR)(sloCOMPILER *, slsIR_VISITOR *, sloIR_UNARY_EXPR *, void *);
typedef int32_t (*sltVISIT_BINARY_EXPR)(sloCOMPILER *, slsIR_VISITOR *, sloIR_BINARY_EXPR *,
                                        void *);
typedef int32_t (*sltVISIT_SELECTION)(sloCOMPILER *, slsIR_VISITOR *, sloIR_SELECTION *, void *);
typedef int32_t (*sltVISIT_SWITCH)(sloCOMPILER *, slsIR_VISITOR *, sloIR_SWITCH *, void *);
typedef int32_t (*sltVISIT_POLYNARY_EXPR)(sloCOMPILER *, slsIR_VISITOR *, sloIR_POLYNARY_EXPR *,
                                          void *);
typedef int32_t (*sltVISIT_TLM_ASM)(sloCOMPILER *, slsIR_VISITOR *, sloIR_TLM_ASM *, void *);

/* A visitor: its own tag and one callback per IR class in class order. A
 * NULL callback makes accept of that class do nothing. */
struct slsIR_VISITOR {
    uint32_t tag;
    /* The callbacks take the concrete node type, so a visitor needs no downcast. Any positional
       initializer of this struct depends on the field order staying as it is. */
    sltVISIT_SET visitSet;
    sltVISIT_ITERATION visitIteration;
    sltVISIT_JUMP visitJump;
    sltVISIT_LABEL visitLabel;
    sltVISIT_VARIABLE visitVariable;
    sltVISIT_CONSTANT visitConstant;
    sltVISIT_UNARY_EXPR visitUnaryExpr;
    sltVISIT_BINARY_EXPR visitBinaryExpr;
    sltVISIT_SELECTION visitSelection;
    sltVISIT_SWITCH visitSwitch;
    sltVISIT_POLYNARY_EXPR visitPolynaryExpr;
    sltVISIT_TLM_ASM visitTlmAsm;
};

/* Operation table of one IR class.
 * destroy: frees what the node owns and the node; returns 0.
 * dump:    writes the node to the dump when IR dumping is on; returns 0.
 * accept:  calls the visitor's callback of the class and returns its status. */
typedef struct slsIR_OPERATION_TABLE {
    /* One of the slvIR_ tags. Code that downcasts by this tag relies on it matching the struct
       that was really allocated. */
    uint32_t irClass;
    /* The operations receive the shared head and must cast to their own class. That works because
       the head is at offset zero in each node struct. */
    int32_t (*destroy)(sloCOMPILER *compiler, sloIR_BASE *node);
    int32_t (*dump)(sloCOMPILER *compiler, sloIR_BASE *node);
    int32_t (*accept)(sloCOMPILER *compiler, sloIR_BASE *node, slsIR_VISITOR *visitor,
                      void *visitorParameters);
} slsIR_OPERATION_TABLE;

/* Shared head, which must stay the first member of each node class, directly or through
   sloIR_EXPR. The link comes first in turn, so the address of a link in a member list is also the
   address of its node. There is only one link, so a node can be in one set at a time. */
struct sloIR_BASE {
    slsLIST_NODE node; /* link in the members of the owning set */
    /* The inline dispatch helpers below follow this pointer unchecked, so it has to be set before
       a node is handed to any of them. */
    const slsIR_OPERATION_TABLE *ops;
    uint32_t lineNo;
    uint32_t stringNo;
    uint32_t endLineNo; /* lineNo at construction; code generation reads it */
};

/* The three words that follow the head in expression classes. */
typedef struct sloIR_EXPR {
    sloIR_BASE base;
    slsDATA_TYPE *dataType;
    /* The type an operand will finally have is this one when it is set, and dataType otherwise.
       Code that compares operand types has to look at both. */
    slsDATA_TYPE *toBeDataType; /* planned implicit conversion; NULL when none */
    void *asmModifiers;         /* operand modifiers of an inline-assembly operand */
} sloIR_EXPR;

enum slvSET { slvSET_DECLARATION = 0, slvSET_STATEMENT = 1, slvSET_EXPRESSION = 2 };
enum slvITERATION { slvFOR = 0, slvWHILE = 1, slvDO_WHILE = 2 };
/* Stored in sloIR_JUMP.type. In GLSL only a return can carry a value, so returnExpr has meaning
   for slvRETURN alone. */
enum slvJUMP { slvCONTINUE = 0, slvBREAK = 1, slvRETURN = 2, slvDISCARD = 3 };
enum slvLABEL { slvCASE = 0, slvDEFAULT = 1 };

/* The kind also selects the live member of the union in sloIR_UNARY_EXPR: fieldName for
   slvUNARY_FIELD_SELECTION, componentSelection for slvUNARY_COMPONENT_SELECTION. The remaining
   kinds use neither. */
enum slvUNARY {
    slvUNARY_FIELD_SELECTION = 0,
    slvUNARY_COMPONENT_SELECTION = 1,
    slvUNARY_POST_INCREMENT = 2,
    slvUNARY_POST_DECREMENT = 3,
    slvUNARY_PRE_INCREMENT = 4,
    slvUNARY_PRE_DECREMENT = 5,
    slvUNARY_NEG = 6,
    slvUNARY_NOT_BITWISE = 7,
    slvUNARY_NOT = 8
};

/* Values 21 to 31 are the assignments, so they can be tested as one range. Their order does not
   follow the plain operators: ADD 1 pairs with ADD_ASSIGN 29 (28 apart) but MUL 3 with MUL_ASSIGN
   27 (24 apart). Map one to the other case by case, never by a fixed offset. */
enum slvBINARY {
    slvBINARY_SUBSCRIPT = 0,
    slvBINARY_ADD = 1,
    slvBINARY_SUB = 2,
    slvBINARY_MUL = 3,
    slvBINARY_DIV = 4,
    slvBINARY_MOD = 5,
    slvBINARY_AND_BITWISE = 6,
    slvBINARY_OR_BITWISE = 7,
    slvBINARY_XOR_BITWISE = 8,
    slvBINARY_LSHIFT = 9,
    slvBINARY_RSHIFT = 10,
    slvBINARY_GREATER_THAN = 11,
    slvBINARY_LESS_THAN = 12,
    slvBINARY_GREATER_THAN_EQUAL = 13,
    slvBINARY_LESS_THAN_EQUAL = 14,
    slvBINARY_EQUAL = 15,
    slvBINARY_NOT_EQUAL = 16,
    slvBINARY_AND = 17,
    slvBINARY_OR = 18,
    slvBINARY_XOR = 19,
    slvBINARY_SEQUENCE = 20,
    slvBINARY_ASSIGN = 21,
    slvBINARY_LEFT_ASSIGN = 22,
    slvBINARY_RIGHT_ASSIGN = 23,
    slvBINARY_AND_ASSIGN = 24,
    slvBINARY_XOR_ASSIGN = 25,
    slvBINARY_OR_ASSIGN = 26,
    slvBINARY_MUL_ASSIGN = 27,
    slvBINARY_DIV_ASSIGN = 28,
    slvBINARY_ADD_ASSIGN = 29,
    slvBINARY_SUB_ASSIGN = 30,
    slvBINARY_MOD_ASSIGN = 31
};

/* Numbering starts at 1, so a zeroed type word is not a valid kind. Scalars take 1 to 6, vectors 7
   to 24, matrices 25 to 51, then structs, arrays and calls. Code that uses these ranges breaks if
   a value is inserted in the middle. */
enum slvPOLYNARY {
    slvPOLYNARY_CONSTRUCT_FLOAT = 1,
    slvPOLYNARY_CONSTRUCT_DOUBLE = 2,
    slvPOLYNARY_CONSTRUCT_INT = 3,
    slvPOLYNARY_CONSTRUCT_UNSIGNED_INT = 4,
    slvPOLYNARY_CONSTRUCT_BOOL = 5,
    slvPOLYNARY_CONSTRUCT_HALF = 6,
    /* Vector kinds come in runs of three, so the component count is (kind - 7) % 3 + 2. For
       example, IVEC3 is 14, and (14 - 7) % 3 + 2 = 3. */
    slvPOLYNARY_CONSTRUCT_VEC2 = 7,
    slvPOLYNARY_CONSTRUCT_VEC3 = 8,
    slvPOLYNARY_CONSTRUCT_VEC4 = 9,
    slvPOLYNARY_CONSTRUCT_BVEC2 = 10,
    slvPOLYNARY_CONSTRUCT_BVEC3 = 11,
    slvPOLYNARY_CONSTRUCT_BVEC4 = 12,
    slvPOLYNARY_CONSTRUCT_IVEC2 = 13,
    slvPOLYNARY_CONSTRUCT_IVEC3 = 14,
    slvPOLYNARY_CONSTRUCT_IVEC4 = 15,
    slvPOLYNARY_CONSTRUCT_UVEC2 = 16,
    slvPOLYNARY_CONSTRUCT_UVEC3 = 17,
    slvPOLYNARY_CONSTRUCT_UVEC4 = 18,
    slvPOLYNARY_CONSTRUCT_DVEC2 = 19,
    slvPOLYNARY_CONSTRUCT_DVEC3 = 20,
    slvPOLYNARY_CONSTRUCT_DVEC4 = 21,
    slvPOLYNARY_CONSTRUCT_HVEC2 = 22,
    slvPOLYNARY_CONSTRUCT_HVEC3 = 23,
    slvPOLYNARY_CONSTRUCT_HVEC4 = 24,
    /* Each matrix family has nine shapes in the same order, so MAT2X4 27, HMAT2X4 36 and DMAT2X4
       45 are 9 apart. The families run plain, H, D here, whereas the vectors above place D before
       H. In GLSL the first number is the columns and the second the rows. */
    slvPOLYNARY_CONSTRUCT_MAT2 = 25,
    slvPOLYNARY_CONSTRUCT_MAT2X3 = 26,
    slvPOLYNARY_CONSTRUCT_MAT2X4 = 27,
    slvPOLYNARY_CONSTRUCT_MAT3 = 28,
    slvPOLYNARY_CONSTRUCT_MAT3X2 = 29,
    slvPOLYNARY_CONSTRUCT_MAT3X4 = 30,
    slvPOLYNARY_CONSTRUCT_MAT4 = 31,
    slvPOLYNARY_CONSTRUCT_MAT4X2 = 32,
    slvPOLYNARY_CONSTRUCT_MAT4X3 = 33,
    slvPOLYNARY_CONSTRUCT_HMAT2 = 34,
    slvPOLYNARY_CONSTRUCT_HMAT2X3 = 35,
    slvPOLYNARY_CONSTRUCT_HMAT2X4 = 36,
    slvPOLYNARY_CONSTRUCT_HMAT3 = 37,
    slvPOLYNARY_CONSTRUCT_HMAT3X2 = 38,
    slvPOLYNARY_CONSTRUCT_HMAT3X4 = 39,
    slvPOLYNARY_CONSTRUCT_HMAT4 = 40,
    slvPOLYNARY_CONSTRUCT_HMAT4X2 = 41,
    slvPOLYNARY_CONSTRUCT_HMAT4X3 = 42,
    slvPOLYNARY_CONSTRUCT_DMAT2 = 43,
    slvPOLYNARY_CONSTRUCT_DMAT2X3 = 44,
    slvPOLYNARY_CONSTRUCT_DMAT2X4 = 45,
    slvPOLYNARY_CONSTRUCT_DMAT3 = 46,
    slvPOLYNARY_CONSTRUCT_DMAT3X2 = 47,
    slvPOLYNARY_CONSTRUCT_DMAT3X4 = 48,
    slvPOLYNARY_CONSTRUCT_DMAT4 = 49,
    slvPOLYNARY_CONSTRUCT_DMAT4X2 = 50,
    slvPOLYNARY_CONSTRUCT_DMAT4X3 = 51,
    slvPOLYNARY_CONSTRUCT_STRUCT = 52,
    slvPOLYNARY_CONSTRUCT_ARRAY = 53,
    slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS = 54,
    slvPOLYNARY_FUNC_CALL = 55,
    slvPOLYNARY_SUBROUTINE_FUNC_CALL = 56
};

/* A swizzle: component count (1 to 4) and indices (0 x, 1 y, 2 z, 3 w). */
typedef struct slsCOMPONENT_SELECTION {
    /* The fields below are positions in the result, and each holds the index of a source
       component. For v.zzx the record is components 3, x = 2, y = 2, z = 0. Only the first
       "components" fields take part. */
    uint8_t components;
    uint8_t x;
    uint8_t y;
    uint8_t z;
    uint8_t w;
} slsCOMPONENT_SELECTION;

/* Opcode record of an inline-assembly statement (seven words). */
typedef struct slsASM_OPCODE {
    /* Indexed by slvASM_OPCODE_WORD. The words are unsigned, so an unset one reads as 0xFFFFFFFF
       and a test for less than zero can never detect it. */
    uint32_t words[7];
} slsASM_OPCODE;

/* Word positions of slsASM_OPCODE; every word is -1 when unset. */
enum slvASM_OPCODE_WORD {
    slvASM_LINE_NO = 0,
    slvASM_STRING_NO = 1,
    slvASM_OPCODE = 2,        /* back-end opcode number */
    /* Word positions and modifier slots run in different orders: slots 0, 1, 2, 3 belong to words
       6, 5, 3, 4. Copying modifiers into the record therefore needs an explicit mapping. */
    slvASM_ROUNDING_MODE = 3, /* modifier slot 2 */
    slvASM_SATURATION = 4,    /* modifier slot 3 */
    slvASM_FORMAT = 5,        /* modifier slot 1 */
    slvASM_CONDITION = 6      /* modifier slot 0 */
};

/* One inline-assembly modifier: the list slot it fills (0 to 3) and its
 * value; both all ones when unset. */
typedef struct slsASM_MODIFIER {
    /* An unset kind is 0xFFFFFFFF, far outside the slot array, so check it before using it as an
       index. */
    uint32_t kind;
    uint32_t value;
} slsASM_MODIFIER;

/* A modifier list, indexed by kind. On an opcode: 0 condition, 1 format,
 * 2 rounding mode, 3 saturation; on an operand: 0 precision, 1 format.
 * An operand's pool block (sloIR_EXPR.asmModifiers) holds one of these. */
#define slmASM_MODIFIER_SLOTS 4
typedef struct slsASM_MODIFIERS {
    /* The same slot means different things by context: slot 0 is the condition on an opcode but
       the precision on an operand. A reader must know which of the two the list belongs to. */
    slsASM_MODIFIER modifiers[slmASM_MODIFIER_SLOTS];
} slsASM_MODIFIERS;

/* A set is itself a node, so sets can nest. base.node links this set into its parent, while
   members heads the list of its own children; the two must not be confused. */
struct sloIR_SET {
    sloIR_BASE base;
    uint32_t type; /* slvSET */
    slsLIST_NODE members;
    slsNAME *funcName; /* function whose body this set is */
};

/* One struct serves the three loop kinds. The for fields belong to slvFOR, and GLSL lets a for
   header leave out its condition and its rest expression, so test those pointers before
   dispatching on them. */
struct sloIR_ITERATION {
    sloIR_BASE base;
    uint32_t type; /* slvITERATION */
    sloIR_BASE *condExpr;
    sloIR_BASE *loopBody;
    slsNAME_SPACE *forSpace;
    sloIR_BASE *forInitStatement;
    sloIR_BASE *forRestExpr;
    uint32_t genData; /* cleared; code generation */
};

struct sloIR_JUMP {
    sloIR_BASE base;
    uint32_t type; /* slvJUMP */
    /* A plain "return;" in a void function has no expression, so being a slvRETURN does not by
       itself mean that this is set. */
    sloIR_BASE *returnExpr;
};

struct sloIR_LABEL {
    sloIR_BASE base;
    uint32_t type; /* slvLABEL */
    /* Links the labels of one switch into a chain that starts at sloIR_SWITCH.cases. This chain is
       separate from the member list link in base. */
    sloIR_LABEL *nextCase;
    void *genData0;
    /* Has meaning for slvCASE only, as a default label has no value in GLSL. */
    sloIR_CONSTANT *caseValue;
    void *genData1;
};

struct sloIR_VARIABLE {
    sloIR_EXPR exprBase;
    /* The node only refers to the name, so many uses of one variable can share it, and destroying
       a use leaves the name intact. */
    slsNAME *name;
};

struct sloIR_CONSTANT {
    sloIR_EXPR exprBase;
    /* Number of words in values, counted in scalar components: 3 for a vec3 and 6 for a mat2x3. */
    uint32_t valueCount;
    uint32_t *values;  /* one word per scalar component; owned */
    slsNAME *variable; /* const variable whose value this is */
    /* A summary of values, so it is out of date once a word changes until
       sloIR_CONSTANT_CheckAndSetAllValuesEqual runs again. */
    uint32_t allValuesEqual;
};

struct sloIR_UNARY_EXPR {
    sloIR_EXPR exprBase;
    uint32_t type; /* slvUNARY */
    sloIR_BASE *operand;
    /* The members overlap, so check type before reading either one. Reading fieldName on a swizzle
       would turn its component bytes into a pointer. */
    union {
        slsNAME *fieldName;
        slsCOMPONENT_SELECTION componentSelection;
    } u;
};

struct sloIR_BINARY_EXPR {
    sloIR_EXPR exprBase;
    uint32_t type; /* slvBINARY */
    sloIR_BASE *leftOperand;
    sloIR_BASE *rightOperand;
    void *genData[2];
};

struct sloIR_SELECTION {
    sloIR_EXPR exprBase;
    /* The condition and both operands are typed as the plain head, so test a node's class tag
       before passing it to sloIR_AsExpr. */
    sloIR_BASE *condExpr;
    sloIR_BASE *trueOperand;
    sloIR_BASE *falseOperand;
};

struct sloIR_SWITCH {
    /* The expression words keep sloIR_AsExpr valid on a switch, but callers must then cope with
       the NULL type. */
    sloIR_EXPR exprBase; /* dataType stays NULL */
    sloIR_BASE *condExpr;
    sloIR_BASE *switchBody;
    sloIR_LABEL *cases;
};

struct sloIR_POLYNARY_EXPR {
    sloIR_EXPR exprBase;
    uint32_t type; /* slvPOLYNARY */
    const char *funcSymbol;
    slsNAME *funcName;
    /* The arguments are the members of this set, in call order. Since it is a set, destroying it
       destroys each argument too. */
    sloIR_SET *operands;
};

/* This class starts with the plain head and has no expression words, so sloIR_AsExpr must not be
   used on it. */
struct sloIR_TLM_ASM {
    sloIR_BASE base;
    slsASM_OPCODE asmOpcode;
    sloIR_SET *operands;
    /* Runs parallel to the members of operands by position. No length is stored here, so the
       operand count bounds the array, and adding or reordering operands must change both together. */
    void **operandModifiers; /* one entry per operand, each NULL or a pool block */
};

/* Class tag of a node. */
static inline uint32_t sloIR_OBJECT_GetType(const sloIR_BASE *node) {
    /* Compare the result with the slvIR_ tags before any downcast, since the casts themselves
       check nothing. */
    return node->ops->irClass;
}

/* Expression words of a node of an expression class. */
static inline sloIR_EXPR *sloIR_AsExpr(sloIR_BASE *node) {
    /* An unchecked cast, valid for variables, constants, unary, binary and polynary expressions,
       selections and switches. Sets, iterations, jumps, labels and inline assembly have only the
       plain head, so reading dataType through it would pick up their own fields. */
    return (sloIR_EXPR *)node;
}

/* The node must not be NULL, so test optional children first. The pointer is dead on return, and
   this helper does not itself unlink the node from a set. */
static inline int32_t sloIR_OBJECT_Destroy(sloCOMPILER *compiler, sloIR_BASE *node) {
    return node->ops->destroy(compiler, node);
}

static inline int32_t sloIR_OBJECT_Dump(sloCOMPILER *compiler, sloIR_BASE *node) {
    return node->ops->dump(compiler, node);
}

/* Control goes from the node's table to the visitor callback of that class, and the callback's
   status comes back. Accept does not walk children by itself, so a visitor that wants the subtree
   has to call this again on each child from its callbacks. */
static inline int32_t sloIR_OBJECT_Accept(sloCOMPILER *compiler, sloIR_BASE *node,
                                          slsIR_VISITOR *visitor, void *visitorParameters) {
    return node->ops->accept(compiler, node, visitor, visitorParameters);
}

/* Members are added afterwards with sloIR_SET_AddMember. funcName is not a parameter either, so a
   function body gets it in a separate step. */
int32_t sloIR_SET_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t type, sloIR_SET **out);
/* Destroying a set destroys every member. */
int32_t sloIR_SET_Destroy(sloCOMPILER *compiler, sloIR_BASE *node);
int32_t sloIR_SET_Dump(sloCOMPILER *compiler, sloIR_BASE *node);
int32_t sloIR_CONSTANT_Destroy(sloCOMPILER *compiler, sloIR_BASE *node);
/* From here on the set's destruction also destroys the member, so the caller must not destroy it
   separately. A node already in another set must not be added, because its single link cannot
   serve two lists. */
int32_t sloIR_SET_AddMember(sloCOMPILER *compiler, sloIR_SET *set, sloIR_BASE *member);
int32_t sloIR_ITERATION_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t type, sloIR_BASE *condExpr, sloIR_BASE *loopBody,
                                  slsNAME_SPACE *forSpace, sloIR_BASE *forInitStatement,
                                  sloIR_BASE *forRestExpr, sloIR_ITERATION **out);
int32_t sloIR_JUMP_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             uint32_t type, sloIR_BASE *returnExpr, sloIR_JUMP **out);
/* Takes neither kind nor value, so the caller fills in type, caseValue and nextCase after
   construction. */
int32_t sloIR_LABEL_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              sloIR_LABEL **out);
/* Works on a label the caller supplies and has no compiler argument to allocate with. The class's
   destroy also frees the node, so it does not suit a label kept in other storage. */
int32_t sloIR_LABEL_Initialize(uint32_t lineNo, uint32_t stringNo, sloIR_LABEL *label);
int32_t sloIR_VARIABLE_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 slsNAME *name, sloIR_VARIABLE **out);
/* Only the type is given here; the value words follow through the value functions below. Until
   then the constant is not ready for folding. */
int32_t sloIR_CONSTANT_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 slsDATA_TYPE *dataType, sloIR_CONSTANT **out);
int32_t sloIR_CONSTANT_Initialize(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  slsDATA_TYPE *dataType, uint32_t valueCount, uint32_t *values,
                                  sloIR_CONSTANT *constant);
int32_t sloIR_UNARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                   uint32_t type, sloIR_BASE *operand, slsNAME *fieldName,
                                   const slsCOMPONENT_SELECTION *selection, sloIR_UNARY_EXPR **out);
/* The first four numbers are all uint32_t, so the compiler will not notice swapped arguments. The
   operator kind is the fourth, after the extra word. */
int32_t sloIR_BINARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                    uint32_t unused, uint32_t type, sloIR_BASE *leftOperand,
                                    sloIR_BASE *rightOperand, sloIR_BINARY_EXPR **out);
int32_t sloIR_SELECTION_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  slsDATA_TYPE *dataType, sloIR_BASE *condExpr,
                                  sloIR_BASE *trueOperand, sloIR_BASE *falseOperand,
                                  sloIR_SELECTION **out);
int32_t sloIR_SWITCH_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               sloIR_BASE *condExpr, sloIR_BASE *switchBody, sloIR_LABEL *cases,
                               sloIR_SWITCH **out);
/* The operand set and funcName are not parameters and must be attached before the node is
   evaluated or its arguments are read. */
int32_t sloIR_POLYNARY_EXPR_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      uint32_t type, slsDATA_TYPE *dataType, const char *funcSymbol,
                                      sloIR_POLYNARY_EXPR **out);
int32_t sloIR_TLM_ASM_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                const slsASM_OPCODE *opcode, sloIR_TLM_ASM **out);

/* Per-class operations reached through the tables. */
#define slmIR_DECLARE_CLASS_OPS(cls)                                                               \
    int32_t cls##_Destroy(sloCOMPILER *compiler, sloIR_BASE *node);                                \
    int32_t cls##_Dump(sloCOMPILER *compiler, sloIR_BASE *node);                                   \
    int32_t cls##_Accept(sloCOMPILER *compiler, sloIR_BASE *node, slsIR_VISITOR *visitor,          \
                         void *parameters);
/* Each use pastes the class name into three prototypes. The set and constant functions already
   declared above are repeated by this, which is legal only while both declarations agree exactly. */
slmIR_DECLARE_CLASS_OPS(sloIR_SET) slmIR_DECLARE_CLASS_OPS(sloIR_ITERATION)
    slmIR_DECLARE_CLASS_OPS(sloIR_JUMP) slmIR_DECLARE_CLASS_OPS(sloIR_LABEL)
        slmIR_DECLARE_CLASS_OPS(sloIR_VARIABLE) slmIR_DECLARE_CLASS_OPS(sloIR_CONSTANT)
            slmIR_DECLARE_CLASS_OPS(sloIR_UNARY_EXPR) slmIR_DECLARE_CLASS_OPS(sloIR_BINARY_EXPR)
                slmIR_DECLARE_CLASS_OPS(sloIR_SELECTION) slmIR_DECLARE_CLASS_OPS(sloIR_SWITCH)
                    slmIR_DECLARE_CLASS_OPS(sloIR_POLYNARY_EXPR)
                        slmIR_DECLARE_CLASS_OPS(sloIR_TLM_ASM)
#undef slmIR_DECLARE_CLASS_OPS

    /* Constant values. */
    int32_t sloIR_CONSTANT_Clone(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 sloIR_CONSTANT *source, sloIR_CONSTANT **out);
int32_t sloIR_CONSTANT_AddValues(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t count,
                                 const uint32_t *words);
int32_t sloIR_CONSTANT_SetValues(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t count,
                                 uint32_t *words);
/* In this and the other getters, index counts scalar components from 0 and must stay below
   valueCount. */
int32_t sloIR_CONSTANT_GetBoolValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                    uint32_t *out);
int32_t sloIR_CONSTANT_GetIntValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                   int32_t *out);
int32_t sloIR_CONSTANT_GetUIntValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant, uint32_t index,
                                    uint32_t *out);
/* A value word carries no kind of its own; the constant's data type gives it one. As bits, float
   1.0 is 0x3F800000 but int 1 is 0x00000001, so changing kind needs slConvertConstantWord rather
   than a copy. */
int32_t sloIR_CONSTANT_GetFloatValue(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                     uint32_t index, float *out);

/* Per-component function of sloIR_CONSTANT_Evaluate: (element kind, word). */
typedef int32_t (*sltEVALUATE_FUNC_PTR)(uint32_t elementType, uint32_t *word);
/* The callback receives a pointer to each word and there is no output constant, so the change
   happens in place. Clone the constant first if its old value is still needed. */
int32_t sloIR_CONSTANT_Evaluate(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                sltEVALUATE_FUNC_PTR perComponent);
/* The element kind is needed because the same operation differs by representation: negating int 1
   gives 0xFFFFFFFF, while negating float 1.0 gives 0xBF800000. */
int32_t _NegConstantValue(uint32_t elementType, uint32_t *word);
int32_t _NotConstantValue(uint32_t elementType, uint32_t *word);
int32_t _BitwiseNotConstantValue(uint32_t elementType, uint32_t *word);

const char *slGetIRJumpTypeName(uint32_t kind);
const char *slGetIRUnaryExprTypeName(uint32_t kind);
const char *slGetIRBinaryExprTypeName(uint32_t kind);
const char *slGetIRPolynaryExprTypeName(uint32_t kind);
/* Matters for assignment, as GLSL does not allow writing to a swizzle that names a component
   twice. Indices 0, 1, 0 with a count of 3 repeat x; with a count of 2 they do not. */
int32_t slIsRepeatedComponentSelection(slsCOMPONENT_SELECTION selection);
int32_t sloIR_BASE_Dump(sloCOMPILER *compiler, sloIR_BASE *node);
/* Walks a texture coordinate operand; records nothing. */
int32_t sloIR_BASE_UseAsTextureCoord(sloCOMPILER *compiler, sloIR_BASE *node);

/* Constant folding and implicit conversion. */
int32_t sloIR_UNARY_EXPR_Evaluate(sloCOMPILER *compiler, uint32_t type, sloIR_CONSTANT *operand,
                                  slsNAME *fieldName, const slsCOMPONENT_SELECTION *selection,
                                  sloIR_CONSTANT **out);
/* Both operands must already be constants, so folding proceeds from the leaves upward. */
int32_t sloIR_BINARY_EXPR_Evaluate(sloCOMPILER *compiler, uint32_t type, sloIR_CONSTANT *left,
                                   sloIR_CONSTANT *right, sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_Evaluate(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                     sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_ConstructScalarConstant(sloCOMPILER *compiler,
                                                    sloIR_POLYNARY_EXPR *expr,
                                                    sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_ConstructVectorOrMatrixConstant(sloCOMPILER *compiler,
                                                            sloIR_POLYNARY_EXPR *expr,
                                                            int32_t isVector, sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_ConstructStructConstant(sloCOMPILER *compiler,
                                                    sloIR_POLYNARY_EXPR *expr,
                                                    sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_ConstructArrayConstant(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                                   sloIR_CONSTANT **out);
int32_t sloIR_POLYNARY_EXPR_EvaluateBuiltIn(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *expr,
                                            sloIR_CONSTANT **out);
int32_t sloIR_CONSTANT_CheckAndSetAllValuesEqual(sloCOMPILER *compiler, sloIR_CONSTANT *constant);
int32_t slMakeImplicitConversionForOperand(sloCOMPILER *compiler, sloIR_BASE *operand,
                                           slsDATA_TYPE *target);
/* rightOnly suits assignments, where the left side is a storage location whose type is fixed. In
   an int + float sum, by contrast, it is the left operand that has to convert. */
int32_t slMakeImplicitConversionForOperandPair(sloCOMPILER *compiler, sloIR_BASE *left,
                                               sloIR_BASE *right, int32_t rightOnly);
/* 1 when a value of type from converts implicitly to type to (same shape,
 * another element kind the version converts to), else 0. */
int32_t slConvertsImplicitly(sloCOMPILER *compiler, const slsDATA_TYPE *from,
                             const slsDATA_TYPE *to);
/* Converts one value word between element kinds (the constructor rule). */
uint32_t slConvertConstantWord(uint32_t fromKind, uint32_t toKind, uint32_t word);

/* Component functions of the binary and constructor folds. */
int32_t _sloIR_CONSTANT_Scalar_ArithmeticOperate_VectorOrMatrix(sloCOMPILER *compiler,
                                                                uint32_t kind, sloIR_CONSTANT *left,
                                                                sloIR_CONSTANT *right,
                                                                sloIR_CONSTANT **out);
/* Kept apart from the scalar-first form because subtraction and division depend on order: 10 - (1,
   2) is (9, 8), but (1, 2) - 10 is (-9, -8). */
int32_t _sloIR_CONSTANT_VectorOrMatrix_ArithmeticOperate_Scalar(sloCOMPILER *compiler,
                                                                uint32_t kind, sloIR_CONSTANT *left,
                                                                sloIR_CONSTANT *right,
                                                                sloIR_CONSTANT **out);
/* In GLSL a vector on the left acts as a row, so each result component is its dot product with one
   column. With (1, 2) and columns (3, 4) and (5, 6), the result is (11, 17). */
int32_t _sloIR_CONSTANT_Vec_Mul_Mat(sloCOMPILER *compiler, sloIR_CONSTANT *vector,
                                    sloIR_CONSTANT *matrix, sloIR_CONSTANT **out);
/* In GLSL a matrix built from one scalar has it on the diagonal and zeros elsewhere, so mat2(5.0)
   is 5, 0, 0, 5. The target is passed in rather than returned, so it must already exist with its
   matrix type. */
int32_t _SetMatrixConstantValuesByOneScalarValue(sloCOMPILER *compiler, sloIR_CONSTANT *scalar,
                                                 sloIR_CONSTANT *matrixConstant);

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_IR_H */
