/* Operands into target and source records, and the generic code functions. */
#include "qx_glsl_operand.h"

#include "qx_glsl_block_members.h"
#include "qx_glsl_emit_internal.h"
#include "qx_glsl_language.h"

#include <cmath>
#include <cstring>

namespace {

// Reads field i of a selection as if the selection were an array. An index above 3 gives 0, which
// is also the number of the x component, so callers never read past the four fields.
uint8_t component(const slsCOMPONENT_SELECTION &s, uint32_t i) {
    const uint8_t c[4] = {s.x, s.y, s.z, s.w};
    return i < 4 ? c[i] : 0;
}

// The counterpart of component() for writing. Every index from 3 upwards lands in w, so a caller
// that must not touch w has to bound i itself.
void setComponent(slsCOMPONENT_SELECTION *s, uint32_t i, uint8_t v) {
    switch (i) {
    case 0:
        s->x = v;
        break;
    case 1:
        s->y = v;
        break;
    case 2:
        s->z = v;
        break;
    default:
        s->w = v;
        break;
    }
}

// Wraps slConvIndexModeToBackEnd as a bool. On false, out is left as it was, and regSource relies
// on this to keep the array index mode when the matrix index is not held in a register.
bool backEndIndexMode(uint32_t mode, uint32_t *out) {
    return slConvIndexModeToBackEnd(mode, out) != 0;
}

// Turns a component number into its write-mask bit: 0 gives 1, 2 gives 4. A number above 3 is
// treated as x, so the mask is never empty.
uint8_t enableOf(uint8_t c) {
    return (uint8_t)(1u << (c > 3 ? 0 : c));
}

/* The selection that maps each written register component back to the
 * result component that goes there. */
slsCOMPONENT_SELECTION reverseSelection(const slsCOMPONENT_SELECTION &s) {
    // For a target written as .yw the selection is (1, 3), so the loop sets r.y = 0 and r.w = 1:
    // register y takes result component 0 and register w takes component 1. Fields of unwritten
    // components stay 0, which is harmless because the enable mask leaves them out.
    slsCOMPONENT_SELECTION r = {s.components, 0, 0, 0, 0};
    for (uint32_t i = 0; i < s.components && i < 4; ++i)
        setComponent(&r, component(s, i) > 3 ? 0 : component(s, i), (uint8_t)i);
    return r;
}

/* Source swizzle that reads, for each register component c, the field of
 * swizzle named by reversed[c]. */
uint8_t applyReversed(uint8_t swizzle, const slsCOMPONENT_SELECTION &reversed) {
    // Each component takes two bits of the swizzle, with x lowest. With swizzle 0x54 (x, y, y, y)
    // and the reversed selection of .yw, which is (0, 0, 0, 1), only field 3 gets a nonzero value
    // and the result is 0x40: register y reads source x and register w reads source y.
    uint8_t out = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t from = component(reversed, c) & 3u;
        out = (uint8_t)(out | (((swizzle >> (2 * from)) & 3u) << (2 * c)));
    }
    return out;
}

// Describes a register operand as an instruction source without emitting any code. The operand
// must have isReg set, since u.reg is read unchecked. Block members and per-vertex values have to
// be loaded into temporaries first, which _ConvNormalROperandToSource does before coming here.
qxeSTATUS regSource(const slsROPERAND *rop, slsSOURCE *s) {
    const slsOPERAND_REG &r = rop->u.reg;
    std::memset(s, 0, sizeof *s);
    s->dataType = rop->dataType;
    s->precision = r.precision;
    // The qualifier decides which register file the number refers to. Attributes and uniforms also
    // carry ownerRef, because their register number only has meaning together with the symbol that
    // owns it.
    switch (r.qualifier) {
    case 3: /* attribute / vertex input */
    case 7: /* varying input */
    case slvSTORAGE_INSTANCE_ID:
    case slvSTORAGE_VERTEX_ID:
        s->type = slvSOURCE_ATTRIBUTE;
        s->u.attribute = r.ownerRef;
        break;
    case 2: /* uniform */
        s->type = slvSOURCE_UNIFORM;
        s->u.uniform = r.ownerRef;
        break;
    default: /* temporaries; outputs live in their temporaries */
        s->type = slvSOURCE_TEMP;
        break;
    }
    s->regIndex = r.regIndex;
    /* A register array index adds its component to the register number; a
     * register matrix index already holds the array part and replaces it. */
    uint32_t mode = qxSL_NOT_INDEXED;
    if (rop->arrayIndex.mode != slvINDEX_NONE) {
        // Only an index held in a register component converts; any other mode here, a constant
        // included, is an error. A constant array offset therefore has to be part of regIndex
        // already.
        if (!backEndIndexMode(rop->arrayIndex.mode, &mode))
            return slvSTATUS_COMPILE_ERROR;
        s->indexMode = mode;
        s->indexRegIndex = rop->arrayIndex.value;
    }
    // A source record has no place for a vertex number, so an operand that still carries one is
    // refused rather than read from the wrong vertex.
    if (rop->perVertexIndex.mode != slvINDEX_NONE)
        return slvSTATUS_COMPILE_ERROR;
    if (rop->matrixIndex.mode == slvINDEX_CONSTANT) {
        // Each matrix column occupies one register, so column 2 of a matrix starting at register
        // 10 is read from register 12.
        s->regIndex += rop->matrixIndex.value;
    } else if (backEndIndexMode(rop->matrixIndex.mode, &mode)) {
        s->indexMode = mode;
        s->indexRegIndex = rop->matrixIndex.value;
    } else if (rop->matrixIndex.mode != slvINDEX_NONE) {
        return slvSTATUS_COMPILE_ERROR;
    }
    /* A column of a matrix register reads the column's components through
     * the register's selection (the matrix's own selection names the rows,
     * so a swizzle of the column composes with it). */
    const slsCOMPONENT_SELECTION &selection = r.componentSelection;
    if (rop->vectorIndex.mode == slvINDEX_CONSTANT) {
        // The vector index counts within the register's selection, not within the raw register.
        // With a selection of .zw, index 1 means w, so c is 3.
        const uint8_t c = component(selection, rop->vectorIndex.value) & 3u;
        // Multiplying by 0x55 copies the two-bit number into all four swizzle fields: 2 becomes
        // 0xAA. The scalar can then be read from whichever component the target writes.
        s->swizzle = (uint8_t)(c * 0x55u);
    } else if (rop->vectorIndex.mode == slvINDEX_NONE) {
        s->swizzle = slConvComponentSelectionToSwizzle(&selection);
    } else {
        // A vector index held in a register cannot be expressed as a swizzle, which is fixed when
        // the instruction is emitted.
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// Tells whether one immediate can stand for the whole constant. Constants with no value or one
// value count as equal.
bool allComponentsEqual(const slsOPERAND_CONSTANT &k) {
    if (k.valueCount < 2)
        return true;
    const uint32_t element = qxGetVectorComponentDataType(k.dataType);
    const bool isFloat = element == qxSHADER_FLOAT_X1 || element == qxSHADER_FLOAT16_X1 ||
                         element == qxSHADER_FLOAT64_X1;
    for (uint32_t i = 1; i < k.valueCount && i < slvMAX_CONSTANT_VALUES; ++i) {
        // Floating-point words are compared by value, not by bits: 0.0 equals -0.0, and a NaN
        // equals nothing, itself included, so a vector of NaNs is reported as having differing
        // components.
        if (isFloat) {
            float a, b;
            std::memcpy(&a, &k.values[0], sizeof a);
            std::memcpy(&b, &k.values[i], sizeof b);
            if (!(a == b))
                return false;
        } else if (k.values[i] != k.values[0]) {
            return false;
        }
    }
    return true;
}

/* Per-vertex inputs and outputs (geometry and tessellation stages) are
 * not in registers: "attr_ld" reads one register of one vertex, "attr_st"
 * writes one. */
bool isPerVertex(const slsOPERAND_REG &r, const slsINDEX &vertex) {
    // Block members are excluded even when they carry a vertex index, because they are reached
    // through memory by slLoadBlockMember and not by attr_ld or attr_st.
    return vertex.mode != slvINDEX_NONE && r.qualifier != slvSTORAGE_UNIFORM_BLOCK_MEMBER &&
           r.qualifier != slvSTORAGE_STORAGE_BLOCK_MEMBER;
}

/* The vertex number: an immediate, or one component of its register. */
slsSOURCE vertexSource(const slsINDEX &vertex) {
    slsSOURCE s;
    std::memset(&s, 0, sizeof s);
    s.dataType = qxSHADER_INTEGER_X1;
    s.precision = qxSHADER_PRECISION_HIGH;
    if (vertex.mode == slvINDEX_CONSTANT) {
        s.type = slvSOURCE_CONSTANT;
        s.u.constant = vertex.value;
        return s;
    }
    // Any mode other than y, z and w selects x. Callers only come here when a vertex index is
    // present, so the absent mode does not need its own case.
    const uint8_t c = vertex.mode == slvINDEX_REG_Y   ? 1
                      : vertex.mode == slvINDEX_REG_Z ? 2
                      : vertex.mode == slvINDEX_REG_W ? 3
                                                      : 0;
    s.type = slvSOURCE_TEMP;
    s.regIndex = vertex.value;
    s.swizzle = (uint8_t)(c * 0x55u);
    return s;
}

/* The output whose temporaries hold register reg (a per-vertex output's
 * register in one vertex is that output's register reg - tempIndex). */
qxOUTPUT *outputOf(sloCOMPILER *compiler, uint32_t reg) {
    // Picks the output with the highest tempIndex that is not above reg. With outputs starting at
    // 4 and 8, register 9 belongs to the one at 8 and register 7 to the one at 4. The extent of
    // the output is not checked, so reg must really belong to an output. Without a binary, or when
    // every output starts above reg, the result is null.
    qxSHADER *object = compiler->binary;
    qxOUTPUT *found = nullptr;
    for (uint32_t i = 0; object && i < object->outputCount; ++i) {
        qxOUTPUT *o = &object->outputs[i];
        if (o->tempIndex <= reg && (!found || o->tempIndex > found->tempIndex))
            found = o;
    }
    return found;
}

/* One "attr_ld" of a per-vertex operand that is no matrix into a fresh
 * temporary. */
qxeSTATUS loadPerVertexValue(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             const slsROPERAND *rop, uint32_t *temp) {
    // regSource refuses an operand with a vertex index, so it gets a copy with the index cleared;
    // the vertex goes into the instruction as a separate source below.
    slsROPERAND plain = *rop;
    plain.perVertexIndex.mode = slvINDEX_NONE;
    plain.perVertexIndex.value = 0;
    slsSOURCE member;
    qxeSTATUS status = regSource(&plain, &member);
    if (status < 0)
        return status;
    // An output's operand carries the number of its temporary, while attr_ld wants the output
    // symbol and a register relative to it. Temporary 9 of an output that starts at 8 becomes
    // register 1 of that output.
    if (rop->u.reg.qualifier == slvSTORAGE_VARYING_OUT) {
        qxOUTPUT *o = outputOf(compiler, member.regIndex);
        if (!o)
            return slvSTATUS_COMPILE_ERROR;
        member.type = slvSOURCE_OUTPUT;
        // The reference is made from the output's position in the binary's output table, so the
        // pointer must point into that table, as outputOf guarantees.
        member.u.output = slSymbolRef((uint32_t)(o - compiler->binary->outputs));
        member.regIndex -= o->tempIndex;
    } else if (member.type != slvSOURCE_ATTRIBUTE) {
        return slGenNotBuilt(compiler, lineNo, stringNo, "per-vertex value of this kind");
    }
    const slsSOURCE vertex = vertexSource(rop->perVertexIndex);
    *temp = slNewTempRegs(compiler, qxGetDataTypeSize(rop->dataType));
    // The whole value is written, so the fresh temporary has every component of the type defined
    // before it is read.
    const slsTARGET t = slgen::tempTarget(*temp, rop->dataType, rop->u.reg.precision,
                                          (uint8_t)qxGetDefaultEnable(rop->dataType));
    return slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_ATTR_LD, &t, &member, &vertex);
}

/* A per-vertex operand loaded into temporaries (a matrix column by
 * column); the result is a plain register operand over them. */
qxeSTATUS loadPerVertex(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        const slsROPERAND *rop, slsROPERAND *loaded) {
    uint32_t first = 0;
    qxeSTATUS status;
    if (qxIsMatrixDataType(rop->dataType)) {
        // A selected column has the column's type, not the matrix type, so a matrix type together
        // with a matrix index is contradictory and is refused.
        if (rop->matrixIndex.mode != slvINDEX_NONE)
            return slvSTATUS_COMPILE_ERROR;
        const uint32_t columns = qxGetMatrixDataTypeColumnCount(rop->dataType);
        const uint32_t columnType = qxGetMatrixColumnDataType(rop->dataType);
        // The columns need consecutive registers, because later reads find column i at first + i.
        // Each column is therefore loaded into a temporary of its own and then moved into this
        // block.
        first = slNewTempRegs(compiler, columns);
        for (uint32_t i = 0; i < columns; ++i) {
            // The copy keeps the vertex index of the matrix, so every column is read from the same
            // vertex; only the type and the column number change.
            slsROPERAND column = *rop;
            column.dataType = columnType;
            column.matrixIndex.mode = slvINDEX_CONSTANT;
            column.matrixIndex.value = i;
            uint32_t temp = 0;
            if ((status = loadPerVertexValue(compiler, lineNo, stringNo, &column, &temp)) < 0)
                return status;
            const slsTARGET t = slgen::tempTarget(first + i, columnType, rop->u.reg.precision,
                                                  (uint8_t)qxGetDefaultEnable(columnType));
            const slsSOURCE s = slgen::tempSource(temp, columnType, rop->u.reg.precision,
                                                  (uint8_t)qxGetDefaultSwizzle(columnType));
            if ((status = slEmitAssignCode(compiler, lineNo, stringNo, &t, &s)) < 0)
                return status;
        }
    } else if ((status = loadPerVertexValue(compiler, lineNo, stringNo, rop, &first)) < 0) {
        return status;
    }
    // The result no longer has a vertex index or a storage qualifier, so regSource accepts it as a
    // plain temporary.
    slsIOPERAND iop{rop->dataType, rop->u.reg.precision, first};
    slsROPERAND_InitializeUsingIOperand(loaded, &iop);
    return slvSTATUS_OK;
}

/* The code-generation dump line of a generic function. */
void dumpHeader(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode) {
    // The instruction count is taken before anything is emitted, so the number shown is that of
    // the first instruction the function produces, which may be a load or a move that prepares an
    // operand.
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "%04u: line=%d string=%d type=\"%s\"",
                     qxSHADER_GetInstructionCount(compiler->binary), (int)lineNo, (int)stringNo,
                     slGetOpcodeName(opcode));
}

} // namespace

extern "C" {

// Returns 1 and writes out only for the four register modes; otherwise it returns 0 and leaves out
// alone. The back end's indexed modes must be consecutive in the order x, y, z, w, since they are
// computed from qxSL_INDEXED_X.
int32_t slConvIndexModeToBackEnd(uint32_t mode, uint32_t *out) {
    switch (mode) {
    case slvINDEX_REG_X:
        *out = qxSL_INDEXED_X;
        return 1;
    case slvINDEX_REG_Y:
        *out = qxSL_INDEXED_X + 1;
        return 1;
    case slvINDEX_REG_Z:
        *out = qxSL_INDEXED_X + 2;
        return 1;
    case slvINDEX_REG_W:
        *out = qxSL_INDEXED_X + 3;
        return 1;
    default:
        return 0;
    }
}

// Packs a selection into a swizzle and repeats the last selected component in the remaining
// fields. A selection of .xy gives x, y, y, y, which is 0x54; a single .z gives 0xAA. A count of 0
// is handled as 1 and a count above 4 as 4.
uint8_t slConvComponentSelectionToSwizzle(const slsCOMPONENT_SELECTION *s) {
    uint8_t out = 0;
    const uint32_t count = s->components == 0 ? 1 : (s->components > 4 ? 4 : s->components);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t c = component(*s, i < count ? i : count - 1) & 3u;
        out = (uint8_t)(out | (c << (2 * i)));
    }
    return out;
}

// Composes two selections: inner picks among the components that outer has already picked. With
// outer .zw and inner .y the result is .w. The component count comes from inner, because it
// decides how many values are left.
slsCOMPONENT_SELECTION slSwizzleComponentSelection(const slsCOMPONENT_SELECTION *outer,
                                                   const slsCOMPONENT_SELECTION *inner) {
    slsCOMPONENT_SELECTION r = {inner->components, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i)
        setComponent(&r, i, component(*outer, component(*inner, i) & 3u));
    return r;
}

// Reserves registers for a result of this type and records the first one. No instruction is
// emitted, so the registers hold nothing useful until something writes to them.
void slsIOPERAND_New(sloCOMPILER *compiler, slsIOPERAND *iop, uint32_t dataType,
                     uint32_t precision) {
    iop->dataType = dataType;
    iop->precision = precision;
    iop->tempRegIndex = slNewTempRegs(compiler, qxGetDataTypeSize(dataType));
}

// Views an intermediate result as a whole, unindexed target. The zeroing matters: it leaves all
// index modes and the qualifier at 0, so this relies on slvINDEX_NONE being zero.
void slsLOPERAND_InitializeUsingIOperand(slsLOPERAND *lop, const slsIOPERAND *iop) {
    std::memset(lop, 0, sizeof *lop);
    lop->dataType = iop->dataType;
    lop->reg.dataType = iop->dataType;
    lop->reg.precision = iop->precision;
    lop->reg.regIndex = iop->tempRegIndex;
    lop->reg.componentSelection = slGetDefaultComponentSelection(iop->dataType);
}

// The source-side twin of slsLOPERAND_InitializeUsingIOperand. The zero qualifier makes regSource
// take its default branch and read a temporary. Everything previously in rop is lost, so iop must
// not depend on it.
void slsROPERAND_InitializeUsingIOperand(slsROPERAND *rop, const slsIOPERAND *iop) {
    std::memset(rop, 0, sizeof *rop);
    rop->dataType = iop->dataType;
    rop->isReg = 1;
    rop->u.reg.dataType = iop->dataType;
    rop->u.reg.precision = iop->precision;
    rop->u.reg.regIndex = iop->tempRegIndex;
    rop->u.reg.componentSelection = slGetDefaultComponentSelection(iop->dataType);
}

// Builds the target record: register, index mode and write mask. It emits no code. When reversed
// is given, it receives the mapping from register components back to result components, which
// slGenAssignCode uses to line up the source swizzle.
qxeSTATUS _ConvLOperandToTarget(const slsLOPERAND *lop, slsTARGET *target,
                                slsCOMPONENT_SELECTION *reversed) {
    std::memset(target, 0, sizeof *target);
    uint32_t mode = qxSL_NOT_INDEXED, indexReg = 0;
    if (lop->arrayIndex.mode != slvINDEX_NONE) {
        // As in regSource, only an index held in a register is accepted; a constant array offset
        // must already be contained in regIndex.
        if (!backEndIndexMode(lop->arrayIndex.mode, &mode))
            return slvSTATUS_COMPILE_ERROR;
        indexReg = lop->arrayIndex.value;
    }
    const uint32_t type = lop->dataType, regType = lop->reg.dataType;
    const slsCOMPONENT_SELECTION &sel = lop->reg.componentSelection;
    uint8_t enable = 0;
    slsCOMPONENT_SELECTION rev = {0, 0, 0, 0, 0};
    uint32_t regIndex = lop->reg.regIndex;
    bool done = false;
    // The value fills its register on its own, so the default mask applies and done skips the
    // search for a matrix column.
    if (qxIsSamplerDataType(type) || qxIsImageDataType(type) ||
        (qxIsScalarDataType(type) && qxIsScalarDataType(regType))) {
        enable = (uint8_t)qxGetDefaultEnable(type);
        rev = slGetDefaultComponentSelection(type);
        done = true;
    } else if (qxIsScalarDataType(type)) {
        // The write mask is fixed at emission time, so one component of a vector can only be
        // written when its number is a constant.
        if (lop->vectorIndex.mode != slvINDEX_CONSTANT)
            return slvSTATUS_COMPILE_ERROR;
        const uint32_t v = lop->vectorIndex.value;
        const slsCOMPONENT_SELECTION one = v == 1   ? ComponentSelection_Y
                                           : v == 2 ? ComponentSelection_Z
                                           : v == 3 ? ComponentSelection_W
                                                    : ComponentSelection_X;
        // The vector index counts within the selection. Index 1 on a register selected as .yzw
        // composes to z, so the mask is 0x4.
        const slsCOMPONENT_SELECTION composed = slSwizzleComponentSelection(&sel, &one);
        enable = enableOf(composed.x);
        rev = reverseSelection(composed);
    } else if (qxIsVectorDataType(type)) {
        // The mask loses the order of the selection: .xz and .zx both give 0x5. The order survives
        // only in rev, which is why a caller with a swizzled target needs it.
        for (uint32_t i = 0; i < sel.components && i < 4; ++i)
            enable = (uint8_t)(enable | enableOf(component(sel, i)));
        rev = reverseSelection(sel);
    } else {
        done = true;
    }
    // The register holds a matrix but only a column or a component is written, so the column has
    // to be found. An index in a register replaces the array index set above, because the target
    // has room for only one; a constant column is added to the register number.
    if (!done && qxIsMatrixDataType(regType)) {
        uint32_t m;
        if (backEndIndexMode(lop->matrixIndex.mode, &m)) {
            mode = m;
            indexReg = lop->matrixIndex.value;
        } else if (lop->matrixIndex.mode == slvINDEX_CONSTANT) {
            regIndex += lop->matrixIndex.value;
        } else {
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    // -1 means that no format is given; slGenGenericCode2WithFormat overwrites it when its caller
    // names one.
    target->format = -1;
    target->dataType = type;
    target->precision = lop->reg.precision;
    target->tempRegIndex = regIndex;
    target->enable = enable;
    target->indexMode = mode;
    target->indexRegIndex = mode == qxSL_NOT_INDEXED ? 0 : indexReg;
    if (reversed)
        *reversed = rev;
    return slvSTATUS_OK;
}

/* The part of a constant that its matrix and vector indices select (a
 * column, a component of a column, or a component of a vector). */
static slsOPERAND_CONSTANT constantPiece(const slsROPERAND *rop) {
    // Works on a copy, so the operand keeps its full constant and can be sliced again for the next
    // column.
    slsOPERAND_CONSTANT k = rop->u.constant;
    // Matrix constants are stored column after column. For a matrix with 3 rows, column 2 starts
    // at value 6 and takes values 6 to 8.
    if (rop->matrixIndex.mode == slvINDEX_CONSTANT && qxIsMatrixDataType(k.dataType)) {
        const uint32_t rows = qxGetMatrixDataTypeRowCount(k.dataType);
        const uint32_t first = rop->matrixIndex.value * rows;
        k.dataType = qxGetMatrixColumnDataType(k.dataType);
        k.valueCount = 0;
        // valueCount grows with each value actually copied, so a column that would run past the
        // array ends up shorter instead of reading beyond it.
        for (uint32_t i = 0; i < rows && first + i < slvMAX_CONSTANT_VALUES; ++i)
            k.values[k.valueCount++] = rop->u.constant.values[first + i];
    }
    // Applied after the column step, so the index counts within the column: with 3 rows, column 1
    // and component 2 give value 5 of the matrix. An index outside the piece falls back to its
    // first value.
    if (rop->vectorIndex.mode == slvINDEX_CONSTANT && k.valueCount > 1) {
        const uint32_t v = rop->vectorIndex.value;
        k.values[0] = v < k.valueCount ? k.values[v] : k.values[0];
        k.valueCount = 1;
        k.dataType = qxGetComponentDataType(k.dataType);
    }
    return k;
}

// Turns any source operand into a source record. This may emit code: loads for block members and
// per-vertex values, moves for constant vectors with differing components. Callers therefore
// convert their operands before emitting the instruction that reads them.
qxeSTATUS _ConvNormalROperandToSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      const slsROPERAND *rop, slsSOURCE *source) {
    if (rop->isReg && (rop->u.reg.qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER ||
                       rop->u.reg.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER)) {
        /* Block members live in memory: read the loaded copy. */
        slsROPERAND loaded;
        qxeSTATUS status = slLoadBlockMember(compiler, lineNo, stringNo, rop, &loaded);
        return status < 0 ? status : regSource(&loaded, source);
    }
    if (rop->isReg && isPerVertex(rop->u.reg, rop->perVertexIndex)) {
        slsROPERAND loaded;
        qxeSTATUS status = loadPerVertex(compiler, lineNo, stringNo, rop, &loaded);
        return status < 0 ? status : regSource(&loaded, source);
    }
    if (rop->isReg)
        return regSource(rop, source);
    const slsOPERAND_CONSTANT k = constantPiece(rop);
    std::memset(source, 0, sizeof *source);
    // One immediate serves every component, so a scalar or a vector of equal values needs neither
    // a register nor a move. An empty constant is read as 0.
    if (qxIsScalarDataType(rop->dataType) ||
        (qxIsVectorDataType(rop->dataType) && allComponentsEqual(k))) {
        source->type = slvSOURCE_CONSTANT;
        source->dataType = rop->dataType;
        source->precision = k.precision;
        source->u.constant = k.valueCount ? k.values[0] : 0;
        return slvSTATUS_OK;
    }
    // Callers that handle matrices pass them column by column with a column type, so a type that
    // is still a matrix at this point has no source form.
    if (!qxIsVectorDataType(rop->dataType))
        return slGenNotBuilt(compiler, lineNo, stringNo, "matrix constant operand");
    /* A vector with differing components: one move per component into a
     * fresh temporary, which is then read as a register. */
    slsIOPERAND iop;
    slsIOPERAND_New(compiler, &iop, rop->dataType, k.precision);
    const uint32_t scalar = qxGetComponentDataType(rop->dataType);
    const uint32_t count = qxGetDataTypeComponentCount(rop->dataType);
    // The constant (1, 2, 3) becomes three moves into the same register with masks 1, 2 and 4.
    // Components for which the constant has no value are not written.
    for (uint32_t i = 0; i < count && i < k.valueCount; ++i) {
        slsTARGET t;
        std::memset(&t, 0, sizeof t);
        t.format = -1;
        t.dataType = scalar;
        t.precision = k.precision;
        t.tempRegIndex = iop.tempRegIndex;
        t.enable = (uint8_t)(1u << i);
        slsSOURCE s;
        std::memset(&s, 0, sizeof s);
        s.type = slvSOURCE_CONSTANT;
        s.dataType = scalar;
        s.precision = k.precision;
        s.u.constant = k.values[i];
        qxeSTATUS status = slEmitAssignCode(compiler, lineNo, stringNo, &t, &s);
        if (status < 0)
            return status;
    }
    slsROPERAND reg;
    slsROPERAND_InitializeUsingIOperand(&reg, &iop);
    return regSource(&reg, source);
}

// Emits a one-source instruction. A matrix source is handled column by column with one instruction
// each, and then the result must be a matrix with at least as many columns, since its registers
// are addressed by the same column number.
qxeSTATUS slGenGenericCode1(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source) {
    dumpHeader(compiler, lineNo, stringNo, opcode);
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, result);
    slsTARGET t;
    slsSOURCE s;
    qxeSTATUS status;
    if (!qxIsMatrixDataType(source->dataType)) {
        // The source conversion may emit loads or moves, so it has to be finished before the
        // instruction itself goes out.
        if ((status = _ConvLOperandToTarget(&lop, &t, nullptr)) < 0 ||
            (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source, &s)) < 0)
            return status;
        return slEmitCode1(compiler, lineNo, stringNo, opcode, &t, &s);
    }
    const uint32_t columns = qxGetMatrixDataTypeColumnCount(source->dataType);
    for (uint32_t i = 0; i < columns; ++i) {
        slsLOPERAND col = lop;
        // The register type is changed together with the value type. If it stayed a matrix,
        // _ConvLOperandToTarget would look for a matrix index, which is not set here because the
        // column is added to the register number directly.
        col.dataType = col.reg.dataType = qxGetMatrixColumnDataType(result->dataType);
        col.reg.regIndex = result->tempRegIndex + i;
        col.reg.componentSelection = slGetDefaultComponentSelection(col.dataType);
        slsROPERAND src = *source;
        src.dataType = qxGetMatrixColumnDataType(source->dataType);
        // The constant column index works for both kinds of operand: regSource adds it to the
        // register number, and constantPiece cuts out that column's values.
        src.matrixIndex.mode = slvINDEX_CONSTANT;
        src.matrixIndex.value = i;
        if ((status = _ConvLOperandToTarget(&col, &t, nullptr)) < 0 ||
            (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &src, &s)) < 0 ||
            (status = slEmitCode1(compiler, lineNo, stringNo, opcode, &t, &s)) < 0)
            return status;
    }
    return slvSTATUS_OK;
}

// Emits a two-source instruction with an optional target format. Unlike slGenGenericCode1 it does
// not split matrices, so its operands must be scalars or vectors.
qxeSTATUS slGenGenericCode2WithFormat(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      uint32_t opcode, const slsIOPERAND *result,
                                      const slsROPERAND *source0, const slsROPERAND *source1,
                                      uint32_t format) {
    dumpHeader(compiler, lineNo, stringNo, opcode);
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, result);
    slsTARGET t;
    slsSOURCE s0, s1;
    qxeSTATUS status;
    if ((status = _ConvLOperandToTarget(&lop, &t, nullptr)) < 0)
        return status;
    // 16 is the value by which slGenGenericCode2 says that no format is wanted; the target then
    // keeps its -1.
    if (format != 16)
        t.format = (int32_t)format;
    if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source0, &s0)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source1, &s1)) < 0)
        return status;
    return slEmitCode2(compiler, lineNo, stringNo, opcode, &t, &s0, &s1);
}

qxeSTATUS slGenGenericCode2(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source0,
                            const slsROPERAND *source1) {
    return slGenGenericCode2WithFormat(compiler, lineNo, stringNo, opcode, result, source0, source1,
                                       16);
}

// Assigns a value to any kind of target. Matrices are split into columns, storage-block members go
// to memory, constant vectors become immediates where possible, per-vertex outputs use attr_st,
// and the rest becomes a plain move with the source swizzle rearranged to fit the write mask.
qxeSTATUS slGenAssignCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          const slsLOPERAND *lop, const slsROPERAND *rop) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "%04u: type=\"assign\" line=%d string=%d",
                     qxSHADER_GetInstructionCount(compiler->binary), (int)lineNo, (int)stringNo);
    if (qxIsMatrixDataType(lop->dataType)) {
        /* Column by column: a register source gives its column, a constant
         * its column's values. */
        const uint32_t columns = qxGetMatrixDataTypeColumnCount(lop->dataType);
        const uint32_t columnType = qxGetMatrixColumnDataType(lop->dataType);
        // A target that already selects a column cannot have a matrix type; going on would
        // overwrite that column index in the loop.
        if (lop->matrixIndex.mode != slvINDEX_NONE)
            return slvSTATUS_COMPILE_ERROR;
        for (uint32_t i = 0; i < columns; ++i) {
            // The register type stays a matrix on purpose: that makes _ConvLOperandToTarget add
            // the column number to the register. For a matrix at register 10, column 2 is written
            // to register 12.
            slsLOPERAND column = *lop;
            column.dataType = columnType;
            column.reg.componentSelection = slGetDefaultComponentSelection(columnType);
            column.matrixIndex.mode = slvINDEX_CONSTANT;
            column.matrixIndex.value = i;
            slsROPERAND value = *rop;
            value.dataType = columnType;
            value.matrixIndex.mode = slvINDEX_CONSTANT;
            value.matrixIndex.value = i;
            value.isSwizzledConstant = 0;
            // The recursion goes one level deep, since a column is a vector and takes the path
            // below the matrix branch.
            const qxeSTATUS status = slGenAssignCode(compiler, lineNo, stringNo, &column, &value);
            if (status < 0)
                return status;
        }
        return slvSTATUS_OK;
    }
    if (!qxIsScalarDataType(lop->dataType) && !qxIsVectorDataType(lop->dataType) &&
        !qxIsSamplerDataType(lop->dataType) && !qxIsImageDataType(lop->dataType))
        return slGenNotBuilt(compiler, lineNo, stringNo, "assignment of this type");
    // This has to come before the target conversion, because a block member lives in memory and
    // has no register that a target record could name.
    if (lop->reg.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER)
        return slStoreBlockMember(compiler, lineNo, stringNo, lop, rop);
    slsTARGET t;
    slsSOURCE s;
    slsCOMPONENT_SELECTION reversed;
    qxeSTATUS status = _ConvLOperandToTarget(lop, &t, &reversed);
    if (status < 0)
        return status;
    const bool perVertex = isPerVertex(lop->reg, lop->perVertexIndex);
    // Per-vertex targets skip this shortcut, since the plain moves below carry no vertex number.
    // Their constant is gathered into a temporary by _ConvNormalROperandToSource and then stored
    // with a single attr_st.
    if (!rop->isReg && qxIsVectorDataType(lop->dataType) && !perVertex) {
        /* A constant vector: one immediate when its components are all
         * equal, else one immediate per written component. */
        const slsOPERAND_CONSTANT k = constantPiece(rop);
        if (k.valueCount > 1 && !allComponentsEqual(k)) {
            const slsCOMPONENT_SELECTION &sel = lop->reg.componentSelection;
            const uint32_t n = qxGetDataTypeComponentCount(lop->dataType);
            for (uint32_t i = 0; i < n && i < k.valueCount; ++i) {
                // Copying the converted target keeps its register and index mode; only the type
                // and the mask are narrowed. Assigning (1, 2) to .zx writes 1 with mask 0x4 and
                // then 2 with mask 0x1, so the order of the selection is respected.
                slsTARGET ti = t;
                ti.dataType = qxGetComponentDataType(lop->dataType);
                ti.enable = enableOf(component(sel, i));
                std::memset(&s, 0, sizeof s);
                s.type = slvSOURCE_CONSTANT;
                s.dataType = qxGetComponentDataType(k.dataType);
                s.precision = k.precision;
                s.u.constant = k.values[i];
                if ((status = slEmitAssignCode(compiler, lineNo, stringNo, &ti, &s)) < 0)
                    return status;
            }
            return slvSTATUS_OK;
        }
    }
    status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, rop, &s);
    if (status < 0)
        return status;
    // Source components must sit where the mask writes them: for v.yw = a.xy, register y has to
    // read a.x and register w has to read a.y. An immediate has the same value in every component
    // and needs no rearranging.
    if (s.type != slvSOURCE_CONSTANT)
        s.swizzle = applyReversed(s.swizzle, reversed);
    if (perVertex) {
        /* A per-vertex output of a tessellation control shader: the target
         * names the output's register in one vertex. */
        const slsSOURCE vertex = vertexSource(lop->perVertexIndex);
        return slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_ATTR_ST, &t, &s, &vertex);
    }
    return slEmitAssignCode(compiler, lineNo, stringNo, &t, &s);
}

// Emits two instructions that write the same target: opcode1 with the first two sources, then
// opcode2 with the third. All three sources are converted beforehand, so any code they need comes
// first and nothing is placed between the two instructions.
qxeSTATUS slGenGenericCode3(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode1, uint32_t opcode2, const slsIOPERAND *result,
                            const slsROPERAND *source0, const slsROPERAND *source1,
                            const slsROPERAND *source2) {
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, result);
    slsTARGET t;
    slsSOURCE s0, s1, s2;
    qxeSTATUS status;
    if ((status = _ConvLOperandToTarget(&lop, &t, nullptr)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source0, &s0)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source1, &s1)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source2, &s2)) < 0 ||
        (status = slEmitCode2(compiler, lineNo, stringNo, opcode1, &t, &s0, &s1)) < 0)
        return status;
    return slEmitCode1(compiler, lineNo, stringNo, opcode2, &t, &s2);
}

// Emits an instruction that has no result. Only the opcodes listed here may go without a target;
// any other is an error. Either source may be null and is then passed on as null.
qxeSTATUS slGenGenericNullTargetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     uint32_t opcode, const slsROPERAND *source0,
                                     const slsROPERAND *source1) {
    const bool allowed = opcode == 107 || opcode == 108 || (opcode >= 124 && opcode <= 127) ||
                         opcode == 133 || opcode == 134;
    if (!allowed)
        return slvSTATUS_COMPILE_ERROR;
    slsSOURCE s0, s1;
    qxeSTATUS status;
    if (source0 &&
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source0, &s0)) < 0)
        return status;
    if (source1 &&
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source1, &s1)) < 0)
        return status;
    return slEmitNullTargetCode(compiler, lineNo, stringNo, opcode, source0 ? &s0 : nullptr,
                                source1 ? &s1 : nullptr);
}

/* The memory operand of an atomic: the address of a storage-block member
 * (a shared variable is one too), so that the operation reads and writes
 * the memory itself rather than a loaded copy. */
static qxeSTATUS atomicMemorySource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                    const slsROPERAND *rop, slsSOURCE *source) {
    if (rop->isReg && rop->u.reg.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER)
        return slBlockMemberAddress(compiler, lineNo, stringNo, rop, source);
    // Operands outside storage blocks need no address and take the usual conversion.
    return _ConvNormalROperandToSource(compiler, lineNo, stringNo, rop, source);
}

// source0 is the memory operand and source1 the data. They are converted in the reverse order but
// handed to the instruction as memory first, data second.
qxeSTATUS slGenGenericCode2Atomic(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t opcode, const slsIOPERAND *result,
                                  const slsROPERAND *source0, const slsROPERAND *source1) {
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, result);
    slsTARGET t;
    slsSOURCE s0, s1;
    qxeSTATUS status;
    /* The data before the memory operand: their conversions may emit code. */
    if ((status = _ConvLOperandToTarget(&lop, &t, nullptr)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source1, &s1)) < 0 ||
        (status = atomicMemorySource(compiler, lineNo, stringNo, source0, &s0)) < 0)
        return status;
    return slEmitCode2(compiler, lineNo, stringNo, opcode, &t, &s0, &s1);
}

qxeSTATUS slGenAtomicCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source0,
                          const slsROPERAND *source1) {
    // Restricts the entry point to one range of opcodes. A wrong opcode gives
    // slvSTATUS_INVALID_DATA, which separates it from the compile errors of operand conversion.
    if (opcode < 96 || opcode > 103)
        return slvSTATUS_INVALID_DATA;
    return slGenGenericCode2Atomic(compiler, lineNo, stringNo, opcode, result, source0, source1);
}

// Compare-and-exchange needs three inputs, but the instruction is emitted with two sources. The
// compare value and the new value are therefore packed into one two-component temporary, with the
// new value in x and the compare value in y, and that pair becomes the second source.
qxeSTATUS slGenGenericCode3AtomicCmpXchg(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                         const slsIOPERAND *result, const slsROPERAND *source0,
                                         const slsROPERAND *source1, const slsROPERAND *source2) {
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, result);
    slsTARGET t;
    slsSOURCE compare, value;
    qxeSTATUS status;
    if ((status = _ConvLOperandToTarget(&lop, &t, nullptr)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source1, &compare)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, source2, &value)) < 0)
        return status;
    // The pair takes its signedness from the compare operand; every type other than the signed
    // scalar is packed as unsigned.
    const uint32_t pairType = source1->dataType == qxSHADER_INTEGER_X1
                                  ? (uint32_t)qxSHADER_INTEGER_X2
                                  : (uint32_t)qxSHADER_UINT_X2;
    // Registers and constants keep their precision in different members of the union, so isReg has
    // to decide which one is read.
    const uint32_t precision =
        source1->isReg ? source1->u.reg.precision : source1->u.constant.precision;
    slsIOPERAND pair;
    slsIOPERAND_New(compiler, &pair, pairType, precision);
    slsLOPERAND pairL;
    slsLOPERAND_InitializeUsingIOperand(&pairL, &pair);
    slsTARGET pairTarget;
    if ((status = _ConvLOperandToTarget(&pairL, &pairTarget, nullptr)) < 0)
        return status;
    // The same target record is used twice with a one-component mask, so the second move leaves
    // the first value alone. No swizzle adjustment is needed for y, because a scalar source
    // repeats its component in all four fields.
    pairTarget.enable = qxSL_ENABLE_Y;
    if ((status = slEmitAssignCode(compiler, lineNo, stringNo, &pairTarget, &compare)) < 0)
        return status;
    pairTarget.enable = qxSL_ENABLE_X;
    if ((status = slEmitAssignCode(compiler, lineNo, stringNo, &pairTarget, &value)) < 0)
        return status;
    slsSOURCE memory, pairSource;
    slsROPERAND pairR;
    slsROPERAND_InitializeUsingIOperand(&pairR, &pair);
    // The address is computed after the pair has been filled, so any code it emits sits between
    // those moves and the atomic, which does not disturb the pair's own temporary.
    if ((status = atomicMemorySource(compiler, lineNo, stringNo, source0, &memory)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &pairR, &pairSource)) < 0)
        return status;
    return slEmitCode2(compiler, lineNo, stringNo, 104 /* atom_cmpxchg */, &t, &memory,
                       &pairSource);
}

// Tells whether every component of a constant equals x. Values are read as float words, so this is
// meant for constants of the float family. Registers give 0, a NaN never matches, -0.0 matches
// 0.0, and a constant without values gives 1.
int32_t slsROPERAND_IsFloatOrVecConstant(const slsROPERAND *rop, float x) {
    if (rop->isReg)
        return 0;
    const uint32_t count = qxGetDataTypeComponentCount(rop->dataType);
    const uint32_t n = rop->u.constant.valueCount < count ? rop->u.constant.valueCount : count;
    for (uint32_t i = 0; i < n && i < slvMAX_CONSTANT_VALUES; ++i) {
        float v;
        std::memcpy(&v, &rop->u.constant.values[i], sizeof v);
        if (!(v == x))
            return 0;
    }
    return 1;
}

// Reads the constant without looking at isReg, so the caller must already know that the operand is
// a constant.
int32_t slsROPERAND_CONSTANT_IsAllVectorComponentsEqual(const slsROPERAND *rop) {
    return allComponentsEqual(rop->u.constant) ? 1 : 0;
}

// Takes count components starting at first and returns the type of the slice. No code is emitted;
// only the description of the operand changes.
uint32_t slGetVectorROperandSlice(const slsROPERAND *in, uint8_t first, uint8_t count,
                                  slsROPERAND *out) {
    // The input is copied first so that in and out may be the same operand.
    const slsROPERAND copy = *in;
    *out = copy;
    out->dataType = qxGetVectorSliceDataType(copy.dataType, count);
    // A single component is expressed as a vector index, leaving the selection or the constant
    // values whole; regSource and constantPiece resolve it later.
    if (count == 1) {
        out->vectorIndex.mode = slvINDEX_CONSTANT;
        out->vectorIndex.value = first;
    } else if (!copy.isReg) {
        out->u.constant.dataType = out->dataType;
        // Slicing 2 components from position 1 of (a, b, c) moves b and c to the front, so the
        // slice again starts at value 0.
        out->u.constant.valueCount = count;
        for (uint32_t i = 0; i < count && first + i < slvMAX_CONSTANT_VALUES; ++i)
            out->u.constant.values[i] = copy.u.constant.values[first + i];
    } else {
        const slsCOMPONENT_SELECTION &from = copy.u.reg.componentSelection;
        slsCOMPONENT_SELECTION sel = {count, 0, 0, 0, 0};
        // The slice is taken from the existing selection: 2 components from position 1 of .wzyx
        // give .zy. Positions outside the source selection keep the 0 they were initialised with,
        // which is x.
        for (uint32_t i = 0; i < count && i < 4; ++i)
            if (first + i < 4 && first + i < from.components)
                setComponent(&sel, i, component(from, first + i));
        out->u.reg.componentSelection = sel;
    }
    return out->dataType;
}

} // extern "C"

namespace {

// The first four enumerators serve as row and column numbers in the table of conversionOpcode, so
// their order must match it, and Other must stay outside that range.
enum class Family { Float, Int, Uint, Bool, Other };

// Classifies a type by its component type, so vectors and matrices fall into the family of their
// scalars. Samplers and images are sorted out first and belong to Other.
Family familyOf(uint32_t type) {
    const uint32_t c = qxGetComponentDataType(type);
    if (qxIsSamplerDataType(type) || qxIsImageDataType(type))
        return Family::Other;
    switch (c) {
    case qxSHADER_FLOAT_X1:
    case qxSHADER_FLOAT16_X1:
    case qxSHADER_FLOAT64_X1:
        return Family::Float;
    case qxSHADER_INTEGER_X1:
        return Family::Int;
    case qxSHADER_UINT_X1:
        return Family::Uint;
    case qxSHADER_BOOLEAN_X1:
        return Family::Bool;
    default:
        return Family::Other;
    }
}

// Truncates towards zero and clamps: -1.9 becomes -1, 3e9 becomes 0x7FFFFFFF, and NaN becomes 0.
// The clamping is required because casting an out-of-range value to an integer is undefined in
// C++. The comparison is done in double, which holds both limits exactly.
uint32_t floatToSigned(float v) {
    if (std::isnan(v))
        return 0;
    const double t = std::trunc((double)v);
    if (t <= -2147483648.0)
        return 0x80000000u;
    if (t >= 2147483647.0)
        return 0x7FFFFFFFu;
    return (uint32_t)(int32_t)t;
}

// Negative values and NaN become 0, 2.7 becomes 2, and anything at or above 4294967295 becomes
// 0xFFFFFFFF, which keeps the cast within its defined range.
uint32_t floatToUnsigned(float v) {
    if (std::isnan(v) || v <= 0.0f)
        return 0;
    const double t = std::trunc((double)v);
    return t >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)t;
}

uint32_t floatBits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

/* One value converted between families. */
uint32_t convertValue(Family from, Family to, uint32_t w) {
    // w is the raw 32-bit word as stored in a constant, and the result is again such a word. f is
    // the same word seen as a float and is used only when the source family is Float.
    float f;
    std::memcpy(&f, &w, sizeof f);
    switch (from) {
    case Family::Float:
        switch (to) {
        case Family::Int:
            return floatToSigned(f);
        case Family::Uint:
            return floatToUnsigned(f);
        case Family::Bool:
            return f != 0.0f ? 1u : 0u;
        default:
            return w;
        }
    case Family::Int:
    case Family::Uint:
        // Signedness matters only on the way to float: 0xFFFFFFFF gives -1.0 from Int but
        // 4294967296.0 from Uint after rounding. Between Int and Uint the bits are kept.
        if (to == Family::Float)
            return floatBits(from == Family::Int ? (float)(int32_t)w : (float)w);
        if (to == Family::Bool)
            return w != 0 ? 1u : 0u;
        return w;
    case Family::Bool:
        if (to == Family::Float)
            return floatBits(w != 0 ? 1.0f : 0.0f);
        // Any nonzero word counts as true and is normalised to 1, so integer results are exactly 0
        // or 1.
        return w != 0 ? 1u : 0u;
    default:
        return w;
    }
}

// Values are converted only when the constant really belongs to the family from and neither side
// is Other. The type is replaced in every case, so a constant of another family keeps its bits
// under the new type. Returns the component type of newType.
uint32_t changeConstantFamily(Family from, uint32_t newType, slsOPERAND_CONSTANT *k) {
    const Family to = familyOf(newType);
    if (familyOf(k->dataType) == from && from != Family::Other && to != Family::Other)
        for (uint32_t i = 0; i < k->valueCount && i < slvMAX_CONSTANT_VALUES; ++i)
            k->values[i] = convertValue(from, to, k->values[i]);
    k->dataType = newType;
    return qxGetComponentDataType(newType);
}

/* The conversion opcode between two families (0 when there is none). */
uint32_t conversionOpcode(Family from, Family to, bool reinterpret) {
    // Rows are the source family and columns the target family. A 0 means that no instruction is
    // needed and the register can simply be read under the new type, as for Bool to Int or Uint.
    static const uint32_t kTable[4][4] = {
        /* to:      Float Int  Uint Bool   from: */
        {0, 23, 25, 24}, /* Float */
        {30, 0, 29, 28}, /* Int */
        {33, 32, 0, 31}, /* Uint */
        {36, 0, 0, 0},   /* Bool */
    };
    if (from == Family::Other || to == Family::Other)
        return 0;
    // Reinterpreting float as an integer type keeps the bits, so no conversion opcode applies. For
    // other pairs of families the flag makes no difference.
    if (reinterpret && from == Family::Float && (to == Family::Int || to == Family::Uint))
        return 0;
    return kTable[(int)from][(int)to];
}

} // namespace

extern "C" {

// The four functions from here on differ only in the source family they expect; a constant of a
// different family gets the new type with its values unchanged.
uint32_t slsOPERAND_CONSTANT_ChangeFloatFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k) {
    return changeConstantFamily(Family::Float, newType, k);
}

uint32_t slsOPERAND_CONSTANT_ChangeIntegerFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k) {
    return changeConstantFamily(Family::Int, newType, k);
}

uint32_t slsOPERAND_CONSTANT_ChangeUintFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k) {
    return changeConstantFamily(Family::Uint, newType, k);
}

uint32_t slsOPERAND_CONSTANT_ChangeBooleanFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k) {
    return changeConstantFamily(Family::Bool, newType, k);
}

// Changes the operand in place to newType. Constants are converted at compile time without any
// code, while registers either get a conversion instruction into a fresh temporary or are merely
// relabelled.
qxeSTATUS slsROPERAND_ChangeDataTypeFamily(sloCOMPILER *compiler, uint32_t lineNo,
                                           uint32_t stringNo, int32_t reinterpret, uint32_t newType,
                                           slsROPERAND *rop) {
    const Family from = familyOf(rop->dataType), to = familyOf(newType);
    // The constant's own type and the operand's type are updated together; later steps read both,
    // and changeConstantFamily skips the values when the constant's type does not match the
    // expected family.
    if (!rop->isReg) {
        if (from != Family::Other)
            changeConstantFamily(from, newType, &rop->u.constant);
        rop->dataType = newType;
        return slvSTATUS_OK;
    }
    const uint32_t opcode = conversionOpcode(from, to, reinterpret != 0);
    // Without an opcode only the operand's type changes; register, selection and indices stay, so
    // the same bits are read under the new type.
    if (opcode == 0) {
        rop->dataType = newType;
        return slvSTATUS_OK;
    }
    slsIOPERAND iop;
    // The result goes into new registers so that the source, which may be a variable still in use,
    // keeps its value.
    slsIOPERAND_New(compiler, &iop, newType, rop->u.reg.precision);
    qxeSTATUS status = slGenGenericCode1(compiler, lineNo, stringNo, opcode, &iop, rop);
    if (status < 0)
        return status;
    // Only done after the instruction has been emitted, because it wipes the old register
    // description that the conversion reads. The operand then names the converted temporary
    // without any index.
    slsROPERAND_InitializeUsingIOperand(rop, &iop);
    return slvSTATUS_OK;
}

// Spreads a scalar constant over all components of vectorType and converts it to that type's
// family. The operand must be a constant, since u.constant is written unchecked.
qxeSTATUS slsROPERAND_CONSTANT_ConvScalarToVector(sloCOMPILER *compiler, uint32_t vectorType,
                                                  slsROPERAND *rop) {
    const uint32_t n = qxGetDataTypeComponentCount(vectorType);
    const Family f = familyOf(rop->dataType);
    const bool uintAllowed = sloCOMPILER_IsVarnoVersion(compiler);
    if ((f == Family::Float || f == Family::Int || f == Family::Bool ||
         (f == Family::Uint && uintAllowed)) &&
        n >= 2)
        for (uint32_t i = 1; i < n && i < slvMAX_CONSTANT_VALUES; ++i)
            rop->u.constant.values[i] = rop->u.constant.values[0];
    rop->u.constant.valueCount = n;
    // The widening stays in the original family and the conversion follows. For 1.0 and a
    // three-component integer vector, the constant first becomes three floats of 1.0 and then
    // three integers of 1.
    rop->dataType = qxConvScalarToVectorDataType(rop->dataType, n);
    // Must precede the call below, which converts the values only when the constant's type is in
    // the same family as the operand's type.
    rop->u.constant.dataType = rop->dataType;
    // The zero line and string numbers are never used, because a constant operand is converted
    // without emitting code.
    return slsROPERAND_ChangeDataTypeFamily(compiler, 0, 0, 0, vectorType, rop);
}

} // extern "C"
