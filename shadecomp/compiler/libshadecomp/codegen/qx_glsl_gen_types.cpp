/* Back-end data-type helpers, format and opcode conversion, names of the
 * front-end opcodes and conditions, and component helpers. */
#include "qx_glsl_gen_types.h"

namespace {

/* Numeric families: the scalar code; vectors follow it at +1, +2, +3. */
const uint32_t kScalars[] = {qxSHADER_FLOAT_X1, qxSHADER_BOOLEAN_X1, qxSHADER_INTEGER_X1,
                             qxSHADER_UINT_X1,  qxSHADER_FLOAT16_X1, qxSHADER_FLOAT64_X1};

/* Scalar or vector of a numeric family: its scalar code and component count. */
bool numeric(uint32_t type, uint32_t *scalar, uint32_t *count) {
    // Each family takes four consecutive codes, so the distance from the scalar code gives the
    // width: s + 2 is a 3-component vector and yields count 3. The outputs are written on a match
    // only, so a caller must test the result before it reads them.
    for (uint32_t s : kScalars) {
        if (type >= s && type <= s + 3) {
            *scalar = s;
            *count = type - s + 1;
            return true;
        }
    }
    return false;
}

// One matrix type. Each column takes one register and the rows are the components used in it, so
// FLOAT_2X3 means two registers of three components.
struct Matrix {
    uint32_t code;
    uint32_t scalar; /* family's scalar code */
    uint8_t columns;
    uint8_t rows;
};

// The order of the rows is free, because MatrixIndex finds them by code. A new matrix type needs a
// row here, and the table may grow to 255 rows before the uint8_t index overflows.
const Matrix kMatrices[] = {
    {qxSHADER_FLOAT_2X2, qxSHADER_FLOAT_X1, 2, 2},
    {qxSHADER_FLOAT_3X3, qxSHADER_FLOAT_X1, 3, 3},
    {qxSHADER_FLOAT_4X4, qxSHADER_FLOAT_X1, 4, 4},
    {qxSHADER_FLOAT_2X3, qxSHADER_FLOAT_X1, 2, 3},
    {qxSHADER_FLOAT_2X4, qxSHADER_FLOAT_X1, 2, 4},
    {qxSHADER_FLOAT_3X2, qxSHADER_FLOAT_X1, 3, 2},
    {qxSHADER_FLOAT_3X4, qxSHADER_FLOAT_X1, 3, 4},
    {qxSHADER_FLOAT_4X2, qxSHADER_FLOAT_X1, 4, 2},
    {qxSHADER_FLOAT_4X3, qxSHADER_FLOAT_X1, 4, 3},
    {qxSHADER_FLOAT64_2X2, qxSHADER_FLOAT64_X1, 2, 2},
    {qxSHADER_FLOAT64_3X3, qxSHADER_FLOAT64_X1, 3, 3},
    {qxSHADER_FLOAT64_4X4, qxSHADER_FLOAT64_X1, 4, 4},
    {qxSHADER_FLOAT64_2X3, qxSHADER_FLOAT64_X1, 2, 3},
    {qxSHADER_FLOAT64_2X4, qxSHADER_FLOAT64_X1, 2, 4},
    {qxSHADER_FLOAT64_3X2, qxSHADER_FLOAT64_X1, 3, 2},
    {qxSHADER_FLOAT64_3X4, qxSHADER_FLOAT64_X1, 3, 4},
    {qxSHADER_FLOAT64_4X2, qxSHADER_FLOAT64_X1, 4, 2},
    {qxSHADER_FLOAT64_4X3, qxSHADER_FLOAT64_X1, 4, 3},
    {qxSHADER_FLOAT16_2X2, qxSHADER_FLOAT16_X1, 2, 2},
    {qxSHADER_FLOAT16_2X3, qxSHADER_FLOAT16_X1, 2, 3},
    {qxSHADER_FLOAT16_2X4, qxSHADER_FLOAT16_X1, 2, 4},
    {qxSHADER_FLOAT16_3X2, qxSHADER_FLOAT16_X1, 3, 2},
    {qxSHADER_FLOAT16_3X3, qxSHADER_FLOAT16_X1, 3, 3},
    {qxSHADER_FLOAT16_3X4, qxSHADER_FLOAT16_X1, 3, 4},
    {qxSHADER_FLOAT16_4X2, qxSHADER_FLOAT16_X1, 4, 2},
    {qxSHADER_FLOAT16_4X3, qxSHADER_FLOAT16_X1, 4, 3},
    {qxSHADER_FLOAT16_4X4, qxSHADER_FLOAT16_X1, 4, 4},
};

/* Row of kMatrices by type code, plus one; 0 for the codes that are no
 * matrix. Code generation asks for every operand and instruction. */
struct MatrixIndex {
    // Starts zeroed, so a code that the constructor does not touch reads as no matrix.
    uint8_t row[256] = {};
    MatrixIndex() {
        // Row 0 (FLOAT_2X2) is stored as 1 and row 1 (FLOAT_3X3) as 2, which keeps 0 free. The
        // bound on the code keeps the write inside the array.
        for (size_t i = 0; i < sizeof kMatrices / sizeof kMatrices[0]; ++i)
            if (kMatrices[i].code < sizeof row)
                row[kMatrices[i].code] = static_cast<uint8_t>(i + 1);
    }
};

// Returns a pointer into the static table, valid for the whole run and not to be freed, or null
// when the code is no matrix.
const Matrix *matrix(uint32_t type) {
    // Built once, at the first call; C++11 makes this initialization of a local static safe
    // between threads.
    static const MatrixIndex index;
    // The range test must come first, since type can be any 32-bit value and would otherwise index
    // past the array.
    if (type >= sizeof index.row || index.row[type] == 0)
        return nullptr;
    return &kMatrices[index.row[type] - 1];
}

// Both ends belong to the range.
bool in(uint32_t v, uint32_t lo, uint32_t hi) {
    return v >= lo && v <= hi;
}

// Expects the scalar code that numeric() delivers; a vector code such as FLOAT_X2 gives false.
bool floatFamily(uint32_t scalar) {
    return scalar == qxSHADER_FLOAT_X1 || scalar == qxSHADER_FLOAT16_X1 ||
           scalar == qxSHADER_FLOAT64_X1;
}

/* Front-end opcode dump names, index = opcode (0 unused). */
const char *const kOpcodeNames[] = {
    "Invalid",
    "assign",
    "Invalid",
    "add",
    "sub",
    "mul",
    "mulhi",
    "div",
    "div",
    "mod",
    "sampler_assign",
    "texture_load",
    "texture_load_u",
    "texture_load_proj",
    "texture_load_pcf",
    "texture_load_pcfproj",
    "texture_bias",
    "texture_grad",
    "texture_lod",
    "texture_gather",
    "texture_fetch_ms",
    "texture_u",
    "texture_u_lod",
    "float_to_int",
    "float_to_bool",
    "float_to_uint",
    "float_to_half",
    "half_to_float",
    "int_to_bool",
    "int_to_uint",
    "int_to_float",
    "uint_to_bool",
    "uint_to_int",
    "uint_to_float",
    "bool_to_int",
    "bool_to_uint",
    "bool_to_float",
    "inverse",
    "less_than",
    "less_than_equal",
    "greater_than",
    "greater_than_equal",
    "equal",
    "not_equal",
    "and_bitwise",
    "or_bitwise",
    "xor_bitwise",
    "not_bitwise",
    "lshift",
    "rshift",
    "any",
    "all",
    "not",
    "sin",
    "cos",
    "tan",
    "asin",
    "acos",
    "atan",
    "atan2",
    "pow",
    "exp2",
    "log2",
    "sqrt",
    "inverse_sqrt",
    "abs",
    "neg",
    "sign",
    "floor",
    "ceil",
    "fract",
    "min",
    "max",
    "saturate",
    "step",
    "dot",
    "cross",
    "normalize",
    "jump",
    "call",
    "return",
    "discard",
    "dFdx",
    "dFdy",
    "fwidth",
    "load",
    "store1",
    "popcount",
    "findlsb",
    "findmsb",
    "bit_reversal",
    "bit_extract",
    "bit_insert",
    "bit_range",
    "bit_range1",
    "ucarry",
    "atom_add",
    "atom_sub",
    "atom_min",
    "atom_max",
    "atom_or",
    "atom_and",
    "atom_xor",
    "atom_xchg",
    "atom_cmpxchg",
    "set",
    "cmp",
    "barrier",
    "memoryBarrier",
    "imageLoad",
    "imageStore",
    "imageAddress",
    "imageAddress3D",
    "get_sampler_idx",
    "get_sampler_lmm",
    "get_sampler_lbs",
    "GET_SAMPLER_HW_LBS",
    "get_image_info1",
    "imageLoad_3D",
    "imageStore_3D",
    "clamp0max",
    "clampcoord",
    "attr_ld",
    "attr_st",
    "emitVertex",
    "endPrimitive",
    "emitStreamVertex",
    "endStreamPrimitive",
    "load_l",
    "store_l",
    "param_chain",
    "intrinsic",
    "intrinsic_st",
    "EndOutParam",
    "StartParam",
};
// The table is read by position, so a missing or extra name would shift the ones after it. This
// stops the build on a wrong length (135 entries are needed) but cannot notice two swapped names.
static_assert(sizeof kOpcodeNames / sizeof kOpcodeNames[0] == slvOPCODE_LAST + 1,
              "one name per front-end opcode");

/* Back-end opcode of each front-end opcode, index = opcode (0 unused); NOP
 * marks the opcodes that the emitter expands into sequences. */
const uint8_t kBackEndOpcodes[] = {
    qxSL_NOP,
    qxSL_MOV,
    qxSL_CONV,
    qxSL_ADD,
    qxSL_SUB,
    qxSL_MUL,
    qxSL_MULHI,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_MOD,
    qxSL_SAMPLER_ASSIGN,
    qxSL_TEXLD,
    qxSL_TEXLD_U,
    qxSL_TEXLDPROJ,
    qxSL_TEXLDPCF,
    qxSL_TEXLDPCFPROJ,
    qxSL_TEXBIAS,
    qxSL_TEXGRAD,
    qxSL_TEXLOD,
    qxSL_TEXGATHER,
    qxSL_TEXFETCH_MS,
    qxSL_TEXU,
    qxSL_TEXU_LOD,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_F2I,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_CONV,
    qxSL_I2F,
    qxSL_NOP,
    qxSL_CONV,
    qxSL_I2F,
    qxSL_MOV,
    qxSL_MOV,
    qxSL_I2F,
    qxSL_RCP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_AND_BITWISE,
    qxSL_OR_BITWISE,
    qxSL_XOR_BITWISE,
    qxSL_NOT_BITWISE,
    qxSL_LSHIFT,
    qxSL_RSHIFT,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_NOP,
    qxSL_SIN,
    qxSL_COS,
    qxSL_TAN,
    qxSL_ASIN,
    qxSL_ACOS,
    qxSL_ATAN,
    qxSL_ATAN2,
    qxSL_POW,
    qxSL_EXP,
    qxSL_LOG,
    qxSL_SQRT,
    qxSL_RSQ,
    qxSL_ABS,
    qxSL_NEG,
    qxSL_SIGN,
    qxSL_FLOOR,
    qxSL_CEIL,
    qxSL_FRAC,
    qxSL_MIN,
    qxSL_MAX,
    qxSL_SAT,
    qxSL_STEP,
    qxSL_NOP,
    qxSL_CROSS,
    qxSL_NOP,
    qxSL_JMP,
    qxSL_CALL,
    qxSL_RET,
    qxSL_KILL,
    qxSL_DSX,
    qxSL_DSY,
    qxSL_FWIDTH,
    qxSL_LOAD,
    qxSL_STORE1,
    qxSL_POPCOUNT,
    qxSL_FINDLSB,
    qxSL_FINDMSB,
    qxSL_BIT_REVERSAL,
    qxSL_BITEXTRACT,
    qxSL_BITINSERT,
    qxSL_BITRANGE,
    qxSL_BITRANGE1,
    qxSL_UCARRY,
    qxSL_ATOMADD,
    qxSL_ATOMSUB,
    qxSL_ATOMMIN,
    qxSL_ATOMMAX,
    qxSL_ATOMOR,
    qxSL_ATOMAND,
    qxSL_ATOMXOR,
    qxSL_ATOMXCHG,
    qxSL_ATOMCMPXCHG,
    qxSL_SET,
    qxSL_CMP,
    qxSL_BARRIER,
    qxSL_MEM_BARRIER,
    qxSL_IMAGE_RD,
    qxSL_IMAGE_WR,
    qxSL_IMAGE_ADDR,
    qxSL_IMAGE_ADDR_3D,
    qxSL_GET_SAMPLER_IDX,
    qxSL_GET_SAMPLER_LMM,
    qxSL_GET_SAMPLER_LBS,
    qxSL_GET_SAMPLER_HW_LBS,
    qxSL_GET_IMAGE_INFO1,
    qxSL_IMAGE_RD_3D,
    qxSL_IMAGE_WR_3D,
    qxSL_CLAMP0MAX,
    qxSL_CLAMPCOORD,
    qxSL_ATTR_LD,
    qxSL_ATTR_ST,
    qxSL_EMIT_VERTEX,
    qxSL_END_PRIMITIVE,
    qxSL_EMIT_STREAM_VERTEX,
    qxSL_END_STREAM_PRIMITIVE,
    qxSL_LOAD_L,
    qxSL_STORE_L,
    qxSL_PARAM_CHAIN,
    qxSL_INTRINSIC,
    qxSL_INTRINSIC_ST,
    qxSL_END_OUT_PARAM,
    qxSL_START_PARAM,
};
// The elements are single bytes, so sizeof is the entry count. An opcode added at the front end
// needs its entry at the same index here and in kOpcodeNames.
static_assert(sizeof kBackEndOpcodes == slvOPCODE_LAST + 1, "one back-end opcode per opcode");

// Indexed by slvCONDITION, with entry 0 for the unused value. A new condition needs its name at
// its own index and a higher bound in slGetConditionName.
const char *const kConditionNames[] = {
    "Invalid",
    "equal",
    "not_equal",
    "less_than",
    "less_than_equal",
    "greater_than",
    "greater_than_equal",
    "zero",
    "not_zero",
    "and",
    "or",
    "xor",
};

} // namespace

extern "C" {

// The first number is the count of selected components, the other four are component indices (0 is
// x, 3 is w). The extern declarations in the header give these constants external linkage, which a
// C++ const would not have by default.
const slsCOMPONENT_SELECTION ComponentSelection_X = {1, 0, 0, 0, 0};
const slsCOMPONENT_SELECTION ComponentSelection_Y = {1, 1, 1, 1, 1};
const slsCOMPONENT_SELECTION ComponentSelection_Z = {1, 2, 2, 2, 2};
const slsCOMPONENT_SELECTION ComponentSelection_W = {1, 3, 3, 3, 3};
const slsCOMPONENT_SELECTION ComponentSelection_XY = {2, 0, 1, 1, 1};
// Three components count, 0, 1 and 2; the fourth entry repeats 2 to fill the unused place.
const slsCOMPONENT_SELECTION ComponentSelection_XYZ = {3, 0, 1, 2, 2};
const slsCOMPONENT_SELECTION ComponentSelection_XYZW = {4, 0, 1, 2, 3};

// A matrix takes one register per column: FLOAT_3X4 gives 3 and FLOAT_4X3 gives 4.
uint32_t qxGetDataTypeSize(uint32_t type) {
    const Matrix *m = matrix(type);
    return m ? m->columns : 1;
}

// The tests run from the numeric families to the opaque types, and the first match decides.
// FLOAT_3X4 gives 3 x 4 = 12.
uint32_t qxGetDataTypeComponentCount(uint32_t type) {
    uint32_t scalar, count;
    if (numeric(type, &scalar, &count))
        return count;
    if (const Matrix *m = matrix(type))
        return (uint32_t)m->columns * m->rows;
    // Must stay ahead of the next test: 76 to 79 are also sampler codes and 80 to 82 image codes,
    // and would get 4 there.
    if (in(type, 76, 82))
        return 1;
    if (qxIsSamplerDataType(type) || qxIsImageDataType(type))
        return 4;
    return 1;
}

uint32_t qxGetComponentDataType(uint32_t type) {
    uint32_t scalar, count;
    if (numeric(type, &scalar, &count))
        return scalar;
    // The atomic counter belongs to no numeric family, so without this case it would fall through
    // to the float answer.
    if (type == qxSHADER_ATOMIC_UINT)
        return qxSHADER_ATOMIC_UINT;
    if (const Matrix *m = matrix(type))
        return m->scalar;
    return qxSHADER_FLOAT_X1;
}

// A scalar of another family gives FLOAT_X1, while its vectors give their own scalar: INTEGER_X3
// yields INTEGER_X1, but INTEGER_X1 yields FLOAT_X1. Matrices are not looked up and give FLOAT_X1
// too.
uint32_t qxGetVectorComponentDataType(uint32_t type) {
    uint32_t scalar, count;
    /* The float16 range of this answer starts at its scalar code. */
    if (numeric(type, &scalar, &count) && (count >= 2 || type == qxSHADER_FLOAT16_X1))
        return scalar;
    return qxSHADER_FLOAT_X1;
}

// Unlike qxGetDataTypeComponentCount, this answers 4 for a matrix of any shape, because only the
// numeric families and the atomic counter are told apart.
uint32_t qxGetVectorDataTypeComponentCount(uint32_t type) {
    uint32_t scalar, count;
    if (numeric(type, &scalar, &count))
        return count;
    return type == qxSHADER_ATOMIC_UINT ? 1 : 4;
}

// n is not checked against the width of type, so it can widen as well as narrow: INTEGER_X2 with n
// = 4 gives INTEGER_X4.
uint32_t qxGetVectorSliceDataType(uint32_t type, uint32_t n) {
    uint32_t scalar, count;
    if (!numeric(type, &scalar, &count))
        return type;
    return (n >= 2 && n <= 4) ? scalar + n - 1 : scalar;
}

// INTEGER_X1 with n = 3 gives INTEGER_X1 + 2, which is INTEGER_X3. A vector input is refused and
// gives FLOAT_X4, whatever its family.
uint32_t qxConvScalarToVectorDataType(uint32_t type, uint32_t n) {
    uint32_t scalar, count;
    if (!numeric(type, &scalar, &count) || count != 1)
        return qxSHADER_FLOAT_X4;
    // An n out of range widens to four components here, whereas the slice functions fall back to
    // the scalar.
    return (n >= 1 && n <= 4) ? scalar + n - 1 : scalar + 3;
}

// BOOLEAN_X3 with element FLOAT_X1 has three components and becomes FLOAT_X3. Matrices must leave
// early: their count can reach 16, which the conversion would turn into a 4-component vector.
uint32_t qxChangeElementDataType(uint32_t type, uint32_t element) {
    if (qxIsMatrixDataType(type) || qxIsSamplerDataType(type))
        return type;
    return qxConvScalarToVectorDataType(element, qxGetDataTypeComponentCount(type));
}

// Differs from qxGetVectorSliceDataType in rejecting scalars: a scalar of any family gives
// FLOAT_X1 instead of its own family's vector.
uint32_t qxGetVectorComponentSelectionDataType(uint32_t type, uint32_t n) {
    uint32_t scalar, count;
    if (!numeric(type, &scalar, &count) || count < 2)
        return qxSHADER_FLOAT_X1;
    return (n >= 2 && n <= 4) ? scalar + n - 1 : scalar;
}

// Vector codes follow their scalar, so a column of FLOAT_4X2 is FLOAT_X1 + 2 - 1 = FLOAT_X2.
uint32_t qxGetMatrixColumnDataType(uint32_t type) {
    const Matrix *m = matrix(type);
    return m ? m->scalar + m->rows - 1 : (uint32_t)qxSHADER_FLOAT_X4;
}

uint32_t qxGetMatrixDataTypeColumnCount(uint32_t type) {
    if (const Matrix *m = matrix(type))
        return m->columns;
    uint32_t scalar, count;
    // A float vector counts as a single column. Scalars fail the count test and get 4 below, as
    // integer and boolean types do.
    if (numeric(type, &scalar, &count) && floatFamily(scalar) && count >= 2)
        return 1;
    return 4;
}

uint32_t qxGetMatrixDataTypeRowCount(uint32_t type) {
    if (const Matrix *m = matrix(type))
        return m->rows;
    uint32_t scalar, count;
    // A 4-component vector needs no case, since the fallback is 4 as well.
    if (numeric(type, &scalar, &count) && floatFamily(scalar) && (count == 2 || count == 3))
        return count;
    return 4;
}

// Compares the plain numbers, so it depends on a higher precision having the larger code.
uint32_t GetHigherPrecison(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

// The ranges are inclusive and share no code with those of qxIsImageDataType; callers such as
// qxChangeElementDataType treat the two kinds differently.
int32_t qxIsSamplerDataType(uint32_t t) {
    return in(t, 15, 18) || in(t, 37, 43) || in(t, 48, 61) || in(t, 76, 79) || in(t, 91, 93) ||
           in(t, 197, 205);
}

// Each code listed here also satisfies qxIsSamplerDataType; a new array code has to be added to
// both.
int32_t qxIsSamplerArrayDataType(uint32_t t) {
    return in(t, 50, 55) || in(t, 59, 61) || t == 201 || t == 202;
}

int32_t qxIsImageDataType(uint32_t t) {
    return in(t, 62, 73) || in(t, 80, 82) || in(t, 94, 96);
}

// A subset of the first range in qxIsImageDataType.
int32_t qxIsImageArrayDataType(uint32_t t) {
    return in(t, 71, 73);
}

int32_t qxIsAtomicDataType(uint32_t t) {
    return t == qxSHADER_ATOMIC_UINT;
}

// The atomic counter is tested by itself because numeric() does not know it. Matrices are neither
// scalars nor vectors to these predicates.
int32_t qxIsScalarDataType(uint32_t t) {
    uint32_t scalar, count;
    return t == qxSHADER_ATOMIC_UINT || (numeric(t, &scalar, &count) && count == 1);
}

int32_t qxIsVectorDataType(uint32_t t) {
    uint32_t scalar, count;
    return numeric(t, &scalar, &count) && count >= 2;
}

int32_t qxIsMatrixDataType(uint32_t t) {
    return matrix(t) != nullptr;
}

// The null test guards the reads after it. FLOAT_3X3 passes, FLOAT_3X4 does not.
int32_t qxIsSymmetricalMatrixDataType(uint32_t t) {
    const Matrix *m = matrix(t);
    return m && m->columns == m->rows;
}

// A matrix needs no look at its family, since all rows of kMatrices have a float, float16 or
// float64 scalar.
int32_t qxIsFloatDataType(uint32_t t) {
    uint32_t scalar, count;
    return matrix(t) != nullptr || (numeric(t, &scalar, &count) && floatFamily(scalar));
}

// slConvDataTypeToFormat maps this same range to qxSL_FLOAT64, so the two must change together.
int32_t qxIsDoubleDataType(uint32_t t) {
    return in(t, 182, 194);
}

int32_t qxIsIntegerDataType(uint32_t t) {
    return in(t, 7, 14) || in(t, 44, 47) || t == qxSHADER_ATOMIC_UINT;
}

// Differs from qxIsIntegerDataType only in leaving out the codes 11 to 14.
int32_t qxIsUnsignedIntegerDataType(uint32_t t) {
    return in(t, 7, 10) || in(t, 44, 47) || t == qxSHADER_ATOMIC_UINT;
}

const char *qxGetDataTypeName(uint32_t type) {
    return tscDataTypeName(type);
}

// Takes a back-end opcode; a front-end one goes to slGetOpcodeName, or through slConvOpcode first.
const char *GetOpcodeName(uint32_t opcode) {
    return tscOpcodeName(opcode);
}

// The lists do not overlap, so their order does not matter. Sampler codes are spread over them: 37
// to 39 give integer, 40 to 42 unsigned, and those in no list, such as 15 to 18, end at float.
uint32_t slConvDataTypeToFormat(sloCOMPILER *compiler, uint32_t t) {
    (void)compiler;
    if (in(t, 7, 10))
        return qxSL_BOOLEAN;
    if (in(t, 11, 14) || in(t, 37, 39) || t == 53 || t == 57 || t == 60 || t == 78 || t == 92 ||
        t == 198 || t == 201 || t == 203)
        return qxSL_INTEGER;
    if (in(t, 44, 47) || in(t, 40, 42) || t == 54 || t == 58 || t == 61 || t == 79 || t == 93 ||
        t == 199 || t == 202 || t == 204 || qxIsImageDataType(t) || t == qxSHADER_ATOMIC_UINT)
        return qxSL_UINT32;
    if (in(t, 98, 101) || in(t, 206, 214))
        return qxSL_FLOAT16;
    if (in(t, 182, 194))
        return qxSL_FLOAT64;
    return qxSL_FLOAT;
}

uint32_t slConvImageFormatToFormat(uint32_t imageFormat) {
    (void)imageFormat;
    // Agrees with slConvDataTypeToFormat, which gives the image data types this format too.
    return qxSL_UINT32;
}

uint32_t qxGetDefaultEnable(uint32_t type) {
    uint32_t scalar, count;
    if (numeric(type, &scalar, &count))
        return (1u << count) - 1;
    if (qxIsSamplerDataType(type) || type == qxSHADER_ATOMIC_UINT)
        return qxSL_ENABLE_X;
    // Covers one column, hence one register: FLOAT_4X2 gives 3 (xy) although it has eight
    // components.
    if (const Matrix *m = matrix(type))
        return (1u << m->rows) - 1;
    return qxSL_ENABLE_XYZW;
}

// Walks the bits from x to w and uses up n at each set one. With enable 0xA (y and w) and n = 1, y
// lowers n to 0 and w is returned as 8.
uint32_t qxGetVectorComponentEnable(uint32_t enable, uint32_t n) {
    for (uint32_t bit = 0; bit < 4; ++bit) {
        if (enable & (1u << bit)) {
            if (n == 0)
                return 1u << bit;
            --n;
        }
    }
    return 0;
}

uint32_t qxGetDefaultSwizzle(uint32_t type) {
    uint32_t scalar, count;
    if (type == qxSHADER_ATOMIC_UINT)
        return 0x00;
    if (numeric(type, &scalar, &count)) {
        // Two bits per channel, x lowest. 0xA4 is 10 10 01 00 in binary, read from the right as x,
        // y, z, z: the last component repeats in the unused channels. The count is 1 to 4, so the
        // index stays in range.
        static const uint8_t kByCount[] = {0x00, 0x54, 0xA4, 0xE4};
        return kByCount[count - 1];
    }
    return qxSL_SWIZZLE_XYZW;
}

uint32_t qxGetVectorComponentSwizzle(uint32_t swizzle, uint32_t n) {
    if (n > 3)
        return 0;
    // Multiplying by 0x55 copies a 2-bit value into all four fields. For swizzle 0xA4 and n = 2,
    // the field is 2 and the result 0xAA, which is zzzz.
    return ((swizzle >> (2 * n)) & 3u) * 0x55u;
}

const char *slGetOpcodeName(uint32_t opcode) {
    // The bound is inclusive because the table has slvOPCODE_LAST + 1 entries; opcode 0 finds
    // "Invalid" in the table itself.
    return opcode <= slvOPCODE_LAST ? kOpcodeNames[opcode] : "Invalid";
}

const char *slGetConditionName(uint32_t condition) {
    return condition <= slvCONDITION_XOR ? kConditionNames[condition] : "Invalid";
}

// The complement of an ordering includes equality: the opposite of less-than is
// greater-than-or-equal, not greater-than.
uint32_t slGetNotCondition(uint32_t condition) {
    switch (condition) {
    case slvCONDITION_NOT_EQUAL:
        return slvCONDITION_EQUAL;
    case slvCONDITION_LESS_THAN:
        return slvCONDITION_GREATER_THAN_EQUAL;
    case slvCONDITION_LESS_THAN_EQUAL:
        return slvCONDITION_GREATER_THAN;
    case slvCONDITION_GREATER_THAN:
        return slvCONDITION_LESS_THAN_EQUAL;
    case slvCONDITION_GREATER_THAN_EQUAL:
        return slvCONDITION_LESS_THAN;
    case slvCONDITION_ZERO:
        return slvCONDITION_NOT_ZERO;
    case slvCONDITION_NOT_ZERO:
        return slvCONDITION_ZERO;
    // An exclusive or of two truth values is false exactly when they are equal. The mapping does
    // not reverse, as EQUAL negates to NOT_EQUAL.
    case slvCONDITION_XOR:
        return slvCONDITION_EQUAL;
    // Serves EQUAL as its true negation, and also AND, OR and unknown values, which have none
    // here.
    default:
        return slvCONDITION_NOT_EQUAL;
    }
}

uint32_t slConvOpcode(uint32_t opcode) {
    // A qxSL_NOP answer for a valid opcode, such as slvOPCODE_DIV, means that no single back-end
    // instruction stands for it.
    return (opcode >= 1 && opcode <= slvOPCODE_LAST) ? kBackEndOpcodes[opcode] : (uint32_t)qxSL_NOP;
}

uint32_t slConvCondition(uint32_t condition) {
    switch (condition) {
    case slvCONDITION_NOT_EQUAL:
        return qxSL_NOT_EQUAL;
    case slvCONDITION_LESS_THAN:
        return qxSL_LESS;
    case slvCONDITION_LESS_THAN_EQUAL:
        return qxSL_LESS_OR_EQUAL;
    case slvCONDITION_GREATER_THAN:
        return qxSL_GREATER;
    case slvCONDITION_GREATER_THAN_EQUAL:
        return qxSL_GREATER_OR_EQUAL;
    case slvCONDITION_ZERO:
        return qxSL_ZERO;
    case slvCONDITION_NOT_ZERO:
        return qxSL_NOT_ZERO;
    case slvCONDITION_AND:
        return qxSL_AND;
    case slvCONDITION_OR:
        return qxSL_OR;
    case slvCONDITION_XOR:
        return qxSL_XOR;
    // EQUAL has no case of its own and shares this answer with unknown values.
    default:
        return qxSL_EQUAL;
    }
}

slsCOMPONENT_SELECTION slGetDefaultComponentSelection(uint32_t type) {
    uint32_t scalar, count;
    // Four is the answer for samplers, images and unknown codes, which none of the tests below
    // changes.
    uint32_t n = 4;
    if (type == qxSHADER_ATOMIC_UINT)
        n = 1;
    else if (numeric(type, &scalar, &count))
        n = count;
    else if (const Matrix *m = matrix(type))
        n = m->rows;
    // The rows decide for a matrix, since the selection applies to one column: FLOAT_4X2 gives XY.
    // The constant is returned by value, so a caller may alter its copy.
    switch (n) {
    case 1:
        return ComponentSelection_X;
    case 2:
        return ComponentSelection_XY;
    case 3:
        return ComponentSelection_XYZ;
    default:
        return ComponentSelection_XYZW;
    }
}

} // extern "C"
