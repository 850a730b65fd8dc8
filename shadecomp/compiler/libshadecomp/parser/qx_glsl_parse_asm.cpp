/* Actions of inline-assembly statements (`_tlm_asm(OP!<mods>, dst, src...)`,
 * only while GL_TLM_asm is enabled): the mnemonic and modifier tables, the
 * opcode record, operand modifiers and the sloIR_TLM_ASM node.
 *
 * The parser's value cell (slsTOKEN_VALUE) cannot hold an opcode record or a
 * modifier list by value, so those travel as pool blocks in its node word; a
 * single modifier fits its 8-byte union word. Pool blocks live until the
 * compile's pool is released. Nothing here checks the operands against the
 * opcode; code generation does. */
#include <string.h>

#include "kal_os.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"

#define slmASM_UNSET 0xFFFFFFFFu

// One row of a lookup table, pairing the text written in the shader with the number that goes into
// the opcode record. Mnemonics and modifier values share this type so that _Lookup can search
// either.
typedef struct slsASM_NAMED_VALUE {
    const char *text;
    uint32_t value;
} slsASM_NAMED_VALUE;

/* Mnemonics and their back-end opcode numbers; numbers missing here have no
 * mnemonic. */
static const slsASM_NAMED_VALUE _Mnemonics[] = {
    {"NOP", 0},
    {"MOV", 1},
    {"SAT", 2},
    {"DP3", 3},
    {"DP4", 4},
    {"ABS", 5},
    {"JMP", 6},
    {"ADD", 7},
    {"MUL", 8},
    {"RCP", 9},
    {"SUB", 10},
    {"KILL", 11},
    {"TEXLD", 12},
    {"CALL", 13},
    {"RET", 14},
    {"NORM", 15},
    {"MAX", 16},
    {"MIN", 17},
    {"POW", 18},
    {"RSQ", 19},
    {"LOG", 20},
    {"FRAC", 21},
    {"FLOOR", 22},
    {"CEIL", 23},
    {"CROSS", 24},
    {"TEXLDPROJ", 25},
    {"TEXBIAS", 26},
    {"TEXGRAD", 27},
    {"TEXLOD", 28},
    {"SIN", 29},
    {"COS", 30},
    {"TAN", 31},
    {"EXP", 32},
    {"SIGN", 33},
    {"STEP", 34},
    {"SQRT", 35},
    {"ACOS", 36},
    {"ASIN", 37},
    {"ATAN", 38},
    {"SET", 39},
    {"DSX", 40},
    {"DSY", 41},
    {"FWIDTH", 42},
    {"DIV", 43},
    {"MOD", 44},
    {"AND_BITWISE", 45},
    {"OR_BITWISE", 46},
    {"XOR_BITWISE", 47},
    {"NOT_BITWISE", 48},
    {"LSHIFT", 49},
    {"RSHIFT", 50},
    {"ROTATE", 51},
    {"BITSEL", 52},
    {"LEADZERO", 53},
    {"LOAD", 54},
    {"STORE", 55},
    {"BARRIER", 56},
    {"STORE1", 57},
    {"ATOMADD", 58},
    {"ATOMSUB", 59},
    {"ATOMXCHG", 60},
    {"ATOMCMPXCHG", 61},
    {"ATOMMIN", 62},
    {"ATOMMAX", 63},
    {"ATOMOR", 64},
    {"ATOMAND", 65},
    {"ATOMXOR", 66},
    {"TEXLDPCF", 67},
    {"TEXLDPCFPROJ", 68},
    {"TEXLODQ", 69},
    {"FLUSH", 70},
    {"JMP_ANY", 71},
    {"BITRANGE", 72},
    {"BITRANGE1", 73},
    {"BITEXTRACT", 74},
    {"BITINSERT", 75},
    {"FINDLSB", 76},
    {"FINDMSB", 77},
    {"IMAGE_OFFSET", 78},
    {"IMAGE_ADDR", 79},
    {"SINPI", 80},
    {"COSPI", 81},
    {"TANPI", 82},
    {"ADDLO", 83},
    {"MULLO", 84},
    {"CONV", 85},
    {"GETEXP", 86},
    {"GETMANT", 87},
    {"MULHI", 88},
    {"CMP", 89},
    {"I2F", 90},
    {"F2I", 91},
    {"ADDSAT", 92},
    {"SUBSAT", 93},
    {"MULSAT", 94},
    {"DP2", 95},
    {"UNPACK", 96},
    {"IMAGE_WR", 97},
    {"MOVA", 99},
    {"IMAGE_RD", 100},
    {"IMAGE_SAMPLER", 101},
    {"NORM_MUL", 102},
    {"NORM_DP2", 103},
    {"NORM_DP3", 104},
    {"NORM_DP4", 105},
    {"PRE_DIV", 106},
    {"PRE_LOG2", 107},
    {"TEXGATHER", 108},
    {"TEXFETCH_MS", 109},
    {"POPCOUNT", 110},
    {"BIT_REVERSAL", 111},
    {"BYTE_REVERSAL", 112},
    {"TEXPCF", 113},
    {"UCARRY", 114},
    {"TEXU", 115},
    {"TEXU_LOD", 116},
    {"MEM_BARRIER", 117},
    {"SAMPLER_ASSIGN", 118},
    {"GET_SAMPLER_IDX", 119},
    {"IMAGE_RD_3D", 120},
    {"IMAGE_WR_3D", 121},
    {"FMA_MUL", 123},
    {"FMA_ADD", 124},
    {"ARCTRIG0", 129},
    {"ARCTRIG1", 130},
    {"MUL_Z", 131},
    {"COPY", 137},
    {"IMAGE_ADDR_3D", 140},
    {"GET_SAMPLER_LMM", 141},
    {"GET_SAMPLER_LBS", 142},
    {"TEXLD_U", 143},
    {"PARAM_CHAIN", 144},
    {"INTRINSIC", 145},
    {"INTRINSIC_ST", 146},
    {"GET_IMAGE_INFO1", 160},
    {"GET_SAMPLER_HW_LBS", 161},
    {"GET_SAMPLER_BC", 173},
};

/* Value texts of each modifier name, in comparison order. */
static const slsASM_NAMED_VALUE _FormatValues[] = {
    {"FLOAT", 0},    {"INTEGER", 1},  {"INT32", 1},   {"BOOLEAN", 2},  {"UINT32", 3},
    {"INT8", 4},     {"UINT8", 5},    {"INT16", 6},   {"UINT16", 7},   {"INT64", 8},
    {"UINT64", 9},   {"SNORM8", 10},  {"UNORM8", 11}, {"FLOAT16", 12}, {"FLOAT64", 13},
    {"SNORM16", 14}, {"UNORM16", 15},
};
// These numbers go to slot 0 of the modifier block, the slot that slParseAsmCreateOpcode copies
// into the condition word.
static const slsASM_NAMED_VALUE _PrecisionValues[] = {
    {"DEFAULT", 0},
    {"LOW", 1},
    {"MEDIUM", 2},
    {"HIGH", 3},
};
// Comparison selectors for "c", also kept in slot 0. For example, c with LESS stores the value 3,
// and that 3 becomes the record's condition word.
static const slsASM_NAMED_VALUE _ConditionValues[] = {
    {"ALWAYS", 0},
    {"NOT_EQUAL", 1},
    {"LESS_OR_EQUAL", 2},
    {"LESS", 3},
    {"EQUAL", 4},
    {"GREATER", 5},
    {"GREATER_OR_EQUAL", 6},
    {"AND", 7},
    {"OR", 8},
    {"XOR", 9},
    {"NOT_ZERO", 10},
    {"ZERO", 11},
    {"GREATER_OR_EQUAL_ZERO", 12},
    {"GREATER_ZERO", 13},
    {"LESS_OREQUAL_ZERO", 14},
    {"LESS_ZERO", 15},
};
// Stored in slot 2, which becomes the rounding word. RTNE, for example, gives 2. DEFAULT is a real
// 0 and differs from a rounding mode that was not given, which stays 0xFFFFFFFF.
static const slsASM_NAMED_VALUE _RoundingValues[] = {
    {"DEFAULT", 0}, {"RTZ", 1}, {"RTNE", 2}, {"RTP", 3}, {"RTN", 4},
};
// Stored in slot 3, which becomes the saturation word.
static const slsASM_NAMED_VALUE _SaturationValues[] = {
    {"NO_SATURATE", 0},
    {"SATURATE", 1},
};
/* "abs" and "neg" take the text "1"; a modifier's value is an identifier,
 * which is never "1", so both always end in "unknown token". */
static const slsASM_NAMED_VALUE _OneValue[] = {
    {"1", 1},
};

// Describes one modifier name, the slot its value is stored in and the texts it accepts.
typedef struct slsASM_MODIFIER_NAME {
    const char *name;
    // Index into the modifiers array of slsASM_MODIFIERS. Names with the same kind share a slot,
    // so the one appended last replaces the earlier one. A new row must keep this below
    // slmASM_MODIFIER_SLOTS, or the append step drops it.
    uint32_t kind;
    const slsASM_NAMED_VALUE *values; /* NULL: any value text gives value 0 */
    size_t valueCount;
} slsASM_MODIFIER_NAME;

// Works on true arrays only. Through a pointer it would divide the pointer's size, which is why
// each row below stores its count beside its values pointer.
#define slmCOUNT(a) (sizeof(a) / sizeof((a)[0]))

// Searched from the top by name. The kind column decides where a value ends up in the opcode
// record: slot 0 is the condition, 1 the format, 2 the rounding mode and 3 the saturation.
static const slsASM_MODIFIER_NAME _ModifierNames[] = {
    {"f", 1, _FormatValues, slmCOUNT(_FormatValues)},
    {"p", 0, _PrecisionValues, slmCOUNT(_PrecisionValues)},
    {"c", 0, _ConditionValues, slmCOUNT(_ConditionValues)},
    {"t", 0, NULL, 0},
    {"rnd", 2, _RoundingValues, slmCOUNT(_RoundingValues)},
    {"sat", 3, _SaturationValues, slmCOUNT(_SaturationValues)},
    {"abs", 2, _OneValue, 1},
    {"neg", 3, _OneValue, 1},
};

// Gives a text that is never NULL, even for a missing cell or identifier, so the string
// comparisons and the %s reports need no check of their own.
static const char *_Text(const slsTOKEN_VALUE *token) {
    return token && token->u.identifier ? token->u.identifier : "";
}

/* First exact match of text in a value table: 1 and *value, else 0. */
static int _Lookup(const slsASM_NAMED_VALUE *table, size_t count, const char *text,
                   uint32_t *value) {
    for (size_t i = 0; i < count; i++) {
        if (qxoOS_StrCmp(table[i].text, text) == 0) {
            *value = table[i].value;
            return 1;
        }
    }
    return 0;
}

// Packs kind and value into the raw union word of the cell. Clearing node and extra keeps an old
// pointer in the cell from being taken for a pool block.
static void _SetModifier(slsTOKEN_VALUE *result, uint32_t kind, uint32_t value) {
    slsASM_MODIFIER m = {kind, value};
    memcpy(&result->u.raw, &m, sizeof m);
    result->node = NULL;
    result->extra = NULL;
}

// Reverse of _SetModifier. Copying the bytes avoids reading the raw word through a pointer of
// another type.
static slsASM_MODIFIER _GetModifier(const slsTOKEN_VALUE *token) {
    slsASM_MODIFIER m;
    memcpy(&m, &token->u.raw, sizeof m);
    return m;
}

// Resolves the name first and then looks the value up in that name's own table, so the same text
// can mean different numbers. For example, "rnd" with "RTZ" yields kind 2 and value 1, while
// "DEFAULT" is known to both "p" and "rnd".
void slParseAsmModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *name,
                        const slsTOKEN_VALUE *value) {
    const char *nameText = _Text(name);
    for (size_t i = 0; i < slmCOUNT(_ModifierNames); i++) {
        const slsASM_MODIFIER_NAME *row = &_ModifierNames[i];
        if (qxoOS_StrCmp(row->name, nameText) != 0)
            continue;
        // A name without a table accepts its value unread and stores 0.
        if (!row->values) {
            _SetModifier(result, row->kind, 0);
            return;
        }
        uint32_t v = 0;
        if (_Lookup(row->values, row->valueCount, _Text(value), &v)) {
            _SetModifier(result, row->kind, v);
            return;
        }
        // An unknown value is reported at the value's position, an unknown name further down at
        // the name's position.
        sloCOMPILER_Report(compiler, value->lineNo, value->stringNo, slvREPORT_ERROR,
                           "unknown token: '%s'", _Text(value));
        // The cell still gets a defined modifier after the error. If it is appended, it writes
        // value 0 to slot 0.
        _SetModifier(result, 0, 0);
        return;
    }
    sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                       "unknown type: '%s'", nameText);
    _SetModifier(result, 0, 0);
}

// Extends the list block in place and hands the same pointer on, so a chain of modifiers fills a
// single block. A missing list, or one whose node is NULL, starts a new block.
void slParseAsmAppendModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *list, const slsTOKEN_VALUE *modifier) {
    slsASM_MODIFIERS *block = list ? (slsASM_MODIFIERS *)list->node : NULL;
    result->node = NULL;
    result->extra = NULL;
    if (!block) {
        // When the pool allocation fails, the result stays NULL, which later steps read as no
        // modifiers.
        if (sloCOMPILER_Allocate(compiler, sizeof *block, (void **)&block) < 0 || !block)
            return;
        // Sets every kind and value to 0xFFFFFFFF. Zero could not mark an empty slot because it is
        // a real value, such as FLOAT for the format.
        memset(block, 0xFF, sizeof *block);
    }
    slsASM_MODIFIER m = _GetModifier(modifier);
    /* The names' table keeps kind below the slot count. */
    if (m.kind < slmASM_MODIFIER_SLOTS)
        block->modifiers[m.kind] = m;
    result->node = block;
}

// Builds the opcode record that slParseAsmOpcode later turns into a node. Words without a source
// keep 0xFFFFFFFF from the fill below.
void slParseAsmCreateOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *mnemonic, const slsTOKEN_VALUE *list) {
    slsASM_OPCODE *record = NULL;
    result->node = NULL;
    result->extra = NULL;
    if (sloCOMPILER_Allocate(compiler, sizeof *record, (void **)&record) < 0 || !record)
        return;
    memset(record, 0xFF, sizeof *record);
    // Set before the mnemonic is looked up, so an unknown mnemonic still yields a record, with all
    // its words 0xFFFFFFFF, and the statement goes on parsing after its error.
    result->node = record;
    uint32_t opcode = 0;
    if (!_Lookup(_Mnemonics, slmCOUNT(_Mnemonics), _Text(mnemonic), &opcode)) {
        sloCOMPILER_Report(compiler, mnemonic->lineNo, mnemonic->stringNo, slvREPORT_ERROR,
                           "unknown opcode: '%s'", _Text(mnemonic));
        return;
    }
    record->words[slvASM_LINE_NO] = mnemonic->lineNo;
    record->words[slvASM_STRING_NO] = mnemonic->stringNo;
    record->words[slvASM_OPCODE] = opcode;
    const slsASM_MODIFIERS *mods = list ? (const slsASM_MODIFIERS *)list->node : NULL;
    // The slot numbers must match the kind column of the modifier names. With only f and INT8
    // given, the format word becomes 4, and the other three copy 0xFFFFFFFF from their empty
    // slots.
    if (mods) {
        record->words[slvASM_ROUNDING_MODE] = mods->modifiers[2].value;
        record->words[slvASM_SATURATION] = mods->modifiers[3].value;
        record->words[slvASM_FORMAT] = mods->modifiers[1].value;
        record->words[slvASM_CONDITION] = mods->modifiers[0].value;
    }
}

// Creates the statement node from the record. The source position comes from the record's own
// words, which hold the mnemonic's position, and not from the cell.
void slParseAsmOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    const slsASM_OPCODE *record = a1 ? (const slsASM_OPCODE *)a1->node : NULL;
    sloIR_TLM_ASM *node = NULL;
    result->node = NULL;
    result->extra = NULL;
    if (!record)
        return;
    if (sloIR_TLM_ASM_Construct(compiler, record->words[slvASM_LINE_NO],
                                record->words[slvASM_STRING_NO], record, &node) < 0 ||
        !node)
        return;
    // After an unknown mnemonic both position words are 0xFFFFFFFF and are dumped as -1.
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<slParseAsmOpcode line=\"%d\" string=\"%d\" />",
                     (int32_t)record->words[slvASM_LINE_NO],
                     (int32_t)record->words[slvASM_STRING_NO]);
    result->node = node;
}

// Appends one operand and returns the same statement node, so the calls chain from left to right.
// A failure returns NULL, and each later operand given that NULL node is then skipped without a
// further message.
void slParseAsmOperand(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                       const slsTOKEN_VALUE *a2) {
    sloIR_TLM_ASM *node = a1 ? (sloIR_TLM_ASM *)a1->node : NULL;
    sloIR_EXPR *expr = a2 ? (sloIR_EXPR *)a2->node : NULL;
    result->node = NULL;
    result->extra = NULL;
    if (!node || !expr)
        return;
    // The operand set is created on demand, and its absence is what marks the current expression
    // as the first operand. Operands added once the set exists are not checked for being writable.
    if (!node->operands) {
        /* The first operand is the destination: it must be writable. */
        if (sloIR_SET_Construct(compiler, expr->base.lineNo, expr->base.stringNo, slvSET_EXPRESSION,
                                &node->operands) < 0 ||
            !node->operands)
            return;
        if (slParseCheckWritable(compiler, expr) < 0)
            return;
    }
    // Source order is kept in the set: destination first, then the sources.
    if (sloIR_SET_AddMember(compiler, node->operands, &expr->base) < 0)
        return;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<FUNC_CALL_ARGUMENT />");
    result->node = node;
}

// Attaches a modifier block to an operand expression and passes that expression on.
void slParseAsmAppendOperandModifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    sloIR_EXPR *expr = a1 ? (sloIR_EXPR *)a1->node : NULL;
    const slsASM_MODIFIERS *list = a2 ? (const slsASM_MODIFIERS *)a2->node : NULL;
    result->node = NULL;
    result->extra = NULL;
    // Without modifiers the field is cleared explicitly, so code that reads the expression sees
    // NULL and not an older block.
    if (!list) {
        if (expr)
            expr->asmModifiers = NULL;
        result->node = expr;
        return;
    }
    slsASM_MODIFIERS *block = NULL;
    // The expression gets a block of its own, so a later append to the parsed list does not change
    // the operand. If the allocation fails, the result is NULL and the operand is lost to the
    // statement.
    if (sloCOMPILER_Allocate(compiler, sizeof *block, (void **)&block) < 0 || !block)
        return;
    *block = *list;
    if (!expr)
        return;
    expr->asmModifiers = block;
    result->node = expr;
}
