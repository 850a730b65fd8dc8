/* Subscripts of arrays, matrices and vectors. */
#include "qx_glsl_subscript.h"

#include <cstring>
#include <vector>

#include "qx_glsl_block_members.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_condition.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_language.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* What a subscript hands back for a target in scalar temporaries: the
 * temporaries (one per component of the vector, consecutive) and the
 * vector's target operand they are copied back into. */
struct AuxWriteBack {
    uint32_t firstTemp;
    uint32_t count;
    uint32_t componentType;
    uint32_t precision;
    slsLOPERAND target;
};

/* Qualifiers of registers that may serve as an index register as they
 * are: temporaries, outputs and parameters (all live in temporaries). */
bool isTempQualifier(uint8_t q) {
    return q == slvSTORAGE_NONE || q == slvSTORAGE_VARYING_OUT || q == slvSTORAGE_FRAGMENT_OUT ||
           (q >= slvSTORAGE_CONST_IN && q <= slvSTORAGE_INOUT);
}

bool isBlockMemberReg(const slsOPERAND_REG &r) {
    return r.qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER ||
           r.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER;
}

bool isRegisterMode(uint32_t mode) {
    return mode == slvINDEX_REG_X || mode == slvINDEX_REG_Y || mode == slvINDEX_REG_Z ||
           mode == slvINDEX_REG_W;
}

uint8_t componentOf(const slsCOMPONENT_SELECTION &s, uint32_t i) {
    const uint8_t c[4] = {s.x, s.y, s.z, s.w};
    return i < 4 ? (uint8_t)(c[i] & 3u) : 0;
}

/* The index mode that reads component c of an index register. */
uint32_t modeOfComponent(uint8_t c) {
    static const uint32_t kModes[4] = {slvINDEX_REG_X, slvINDEX_REG_Y, slvINDEX_REG_Z,
                                       slvINDEX_REG_W};
    return kModes[c & 3u];
}

/* The component an index mode reads (x for anything but y, z, w). */
uint8_t componentOfMode(uint32_t mode) {
    return mode == slvINDEX_REG_Y ? 1 : mode == slvINDEX_REG_Z ? 2 : mode == slvINDEX_REG_W ? 3 : 0;
}

/* An index register and the mode that reads its component. */
struct IndexReg {
    uint32_t reg;
    uint32_t mode;
};

/* A scalar integer read of component c of temporary reg. */
slsROPERAND componentOperand(uint32_t reg, uint8_t c, uint32_t type) {
    slsROPERAND rop;
    std::memset(&rop, 0, sizeof rop);
    rop.dataType = type;
    rop.isReg = 1;
    rop.u.reg.dataType = type;
    rop.u.reg.precision = qxSHADER_PRECISION_HIGH;
    rop.u.reg.regIndex = reg;
    rop.u.reg.componentSelection = {1, c, c, c, c};
    return rop;
}

slsROPERAND intConstant(int32_t value) {
    slsROPERAND rop;
    std::memset(&rop, 0, sizeof rop);
    rop.dataType = rop.u.constant.dataType = qxSHADER_INTEGER_X1;
    rop.u.constant.precision = qxSHADER_PRECISION_HIGH;
    rop.u.constant.valueCount = 1;
    rop.u.constant.values[0] = (uint32_t)value;
    return rop;
}

/* A register operand that names one temporary component by itself, so it
 * indexes as it is: a temporary (or output or parameter) without array,
 * matrix or per-vertex index, read as one component. */
bool plainIndexRegister(const slsROPERAND &rop, IndexReg *out) {
    if (!rop.isReg || !isTempQualifier(rop.u.reg.qualifier) ||
        rop.arrayIndex.mode != slvINDEX_NONE || rop.matrixIndex.mode != slvINDEX_NONE ||
        rop.perVertexIndex.mode != slvINDEX_NONE || qxIsMatrixDataType(rop.u.reg.dataType))
        return false;
    uint8_t c;
    if (rop.vectorIndex.mode == slvINDEX_CONSTANT)
        c = componentOf(rop.u.reg.componentSelection, rop.vectorIndex.value);
    else if (rop.vectorIndex.mode == slvINDEX_NONE)
        c = componentOf(rop.u.reg.componentSelection, 0);
    else
        return false;
    out->reg = rop.u.reg.regIndex;
    out->mode = modeOfComponent(c);
    return true;
}

/* The index as a register component: a plain index register as it is,
 * anything else copied into a fresh temporary of its own type. */
qxeSTATUS indexRegister(sloCOMPILER *compiler, uint32_t line, uint32_t string,
                        const slsROPERAND &index, IndexReg *out) {
    if (plainIndexRegister(index, out))
        return slvSTATUS_OK;
    slsIOPERAND temp;
    slsIOPERAND_New(compiler, &temp, index.dataType, qxSHADER_PRECISION_HIGH);
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, &temp);
    out->reg = temp.tempRegIndex;
    out->mode = slvINDEX_REG_X;
    return slGenAssignCode(compiler, line, string, &lop, &index);
}

/* index x stride (+ the base register's component) in a fresh integer
 * temporary; with stride 1 and no base the index register itself. */
qxeSTATUS scaledIndex(sloCOMPILER *compiler, uint32_t line, uint32_t string,
                      const slsROPERAND &index, uint32_t stride, const slsINDEX *base,
                      IndexReg *out) {
    IndexReg idx;
    qxeSTATUS status = indexRegister(compiler, line, string, index, &idx);
    if (status < 0 || (stride == 1 && !base)) {
        *out = idx;
        return status;
    }
    slsROPERAND value = componentOperand(idx.reg, componentOfMode(idx.mode), qxSHADER_INTEGER_X1);
    if (stride != 1) {
        slsIOPERAND product;
        slsIOPERAND_New(compiler, &product, qxSHADER_INTEGER_X1, qxSHADER_PRECISION_HIGH);
        const slsROPERAND k = intConstant((int32_t)stride);
        if ((status = slGenGenericCode2(compiler, line, string, slvOPCODE_MUL, &product, &value,
                                        &k)) < 0)
            return status;
        slsROPERAND_InitializeUsingIOperand(&value, &product);
    }
    if (base) {
        slsIOPERAND sum;
        slsIOPERAND_New(compiler, &sum, qxSHADER_INTEGER_X1, qxSHADER_PRECISION_HIGH);
        const slsROPERAND b =
            componentOperand(base->value, componentOfMode(base->mode), qxSHADER_INTEGER_X1);
        if ((status = slGenGenericCode2(compiler, line, string, slvOPCODE_ADD, &sum, &value, &b)) <
            0)
            return status;
        slsROPERAND_InitializeUsingIOperand(&value, &sum);
    }
    out->reg = value.u.reg.regIndex;
    out->mode = slvINDEX_REG_X;
    return slvSTATUS_OK;
}

/* The operands of one subscript: sources and/or targets of the indexed
 * value (count each), and the results. The operand arrays are the indexed
 * value's own pool blocks, taken over from its record (a whole array's
 * operands are not copied), and freed by the caller. */
struct Subscript {
    sloCOMPILER *compiler;
    uint32_t line, string;
    bool needL, needR;
    slsROPERAND *rops;
    slsLOPERAND *lops;
    uint32_t count = 0;

    const slsOPERAND_REG &reg0() const { return needR ? rops[0].u.reg : lops[0].reg; }
    bool isConstant() const { return needR && !rops[0].isReg; }
    const slsINDEX &arrayIndex0() const { return needL ? lops[0].arrayIndex : rops[0].arrayIndex; }

    /* Keeps operands [first, first + n). */
    void slice(uint32_t first, uint32_t n) {
        if (needR)
            std::memmove(rops, rops + first, n * sizeof *rops);
        if (needL)
            std::memmove(lops, lops + first, n * sizeof *lops);
        count = n;
    }

    template <typename F> void each(F f) {
        for (uint32_t i = 0; i < count; ++i) {
            if (needR)
                f(rops[i].dataType, rops[i].arrayIndex, rops[i].matrixIndex, rops[i].vectorIndex,
                  rops[i].perVertexIndex);
            if (needL)
                f(lops[i].dataType, lops[i].arrayIndex, lops[i].matrixIndex, lops[i].vectorIndex,
                  lops[i].perVertexIndex);
        }
    }

    /* Constant operands indexed at run time are first copied into
     * consecutive temporaries. */
    qxeSTATUS materialize() {
        if (!isConstant())
            return slvSTATUS_OK;
        for (uint32_t i = 0; i < count; ++i) {
            slsIOPERAND temp;
            slsIOPERAND_New(compiler, &temp, rops[i].dataType, rops[i].u.constant.precision);
            slsLOPERAND lop;
            slsLOPERAND_InitializeUsingIOperand(&lop, &temp);
            qxeSTATUS status = slGenAssignCode(compiler, line, string, &lop, &rops[i]);
            if (status < 0)
                return status;
            slsROPERAND_InitializeUsingIOperand(&rops[i], &temp);
        }
        return slvSTATUS_OK;
    }
};

/* Register count of the operands [first, first + n). */
uint32_t registersOf(const Subscript &s, uint32_t first, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = first; i < first + n; ++i)
        sum += qxGetDataTypeSize(s.needR ? s.rops[i].u.reg.dataType : s.lops[i].reg.dataType);
    return sum;
}

const slsOPERAND_REG &regOf(const Subscript &s, uint32_t i) {
    return s.needR ? s.rops[i].u.reg : s.lops[i].reg;
}

/* A constant column or component index beyond the value (the front end
 * rejects these before; a tree built otherwise gets the same error). */
qxeSTATUS outOfRange(const Subscript &s, const char *what, uint32_t k) {
    sloCOMPILER_Report(s.compiler, s.line, s.string, slvREPORT_ERROR,
                       "the index %u exceeds the %s type size", k, what);
    return slvSTATUS_COMPILE_ERROR;
}

/* The index levels of an operand. */
enum class Level { Array, Matrix, Vector, Vertex };

/* A data type argument that keeps each operand's type. */
constexpr uint32_t kKeepType = 0xFFFFFFFFu;

/* Sets one index level of every result operand and, unless kKeepType,
 * its data type. */
void narrow(Subscript &s, uint32_t type, Level level, uint32_t mode, uint32_t value) {
    s.each([&](uint32_t &t, slsINDEX &array, slsINDEX &matrix, slsINDEX &vector, slsINDEX &vertex) {
        slsINDEX &at = level == Level::Array    ? array
                       : level == Level::Matrix ? matrix
                       : level == Level::Vector ? vector
                                                : vertex;
        if (type != kKeepType)
            t = type;
        at.mode = mode;
        at.value = value;
    });
}

/* The array level of the result: index x step (+ the run-time index the
 * operand already has), in registers, or in bytes for block memory. */
qxeSTATUS scaledArrayIndex(Subscript &s, const slsROPERAND &index, uint32_t step, uint32_t type) {
    const slsINDEX base = s.arrayIndex0();
    IndexReg at{};
    const qxeSTATUS status = scaledIndex(s.compiler, s.line, s.string, index, step,
                                         isRegisterMode(base.mode) ? &base : nullptr, &at);
    if (status >= 0)
        narrow(s, type, Level::Array, at.mode, at.reg);
    return status;
}

/* Every operand is a uniform's or an input's register read as it is (no
 * target). */
bool uniformElements(const Subscript &s) {
    if (s.needL || !s.needR)
        return false;
    for (uint32_t i = 0; i < s.count; ++i) {
        const slsROPERAND &r = s.rops[i];
        if (!r.isReg ||
            (r.u.reg.qualifier != slvSTORAGE_UNIFORM &&
             r.u.reg.qualifier != slvSTORAGE_VARYING_IN) ||
            r.arrayIndex.mode != slvINDEX_NONE || r.matrixIndex.mode != slvINDEX_NONE ||
            r.vectorIndex.mode != slvINDEX_NONE || r.perVertexIndex.mode != slvINDEX_NONE)
            return false;
    }
    return true;
}

/* The register stride of an array whose elements lie one after another in
 * temporaries: operand i of element e at operand i of element 0 plus
 * e x stride, with the same qualifier (and, when sameOwner, the same
 * back-end object); 0 when they do not. */
uint32_t consecutiveStride(const Subscript &s, uint32_t per, uint32_t elements, bool sameOwner) {
    const uint32_t stride = registersOf(s, 0, per);
    for (uint32_t e = 1; e < elements; ++e)
        for (uint32_t i = 0; i < per; ++i) {
            const slsOPERAND_REG &r = regOf(s, e * per + i), &r0 = regOf(s, i);
            if ((sameOwner && (r.ownerRef != r0.ownerRef || r.memberInfo != r0.memberInfo)) ||
                r.qualifier != r0.qualifier || r.regIndex != r0.regIndex + e * stride)
                return 0;
        }
    return stride;
}

/* The element chosen at run time copied into fresh temporaries: element 0
 * first, then each other element where the index equals its number (an
 * index out of range reads element 0). */
qxeSTATUS selectElement(Subscript &s, uint32_t per, uint32_t elements, const slsROPERAND &index) {
    IndexReg at{};
    qxeSTATUS status = indexRegister(s.compiler, s.line, s.string, index, &at);
    if (status < 0)
        return status;
    const slsROPERAND idx = componentOperand(at.reg, componentOfMode(at.mode), qxSHADER_INTEGER_X1);
    std::vector<slsIOPERAND> temps(per);
    for (uint32_t i = 0; i < per; ++i)
        slsIOPERAND_New(s.compiler, &temps[i], s.rops[i].dataType, s.rops[i].u.reg.precision);
    const auto copy = [&](uint32_t e) {
        for (uint32_t i = 0; i < per; ++i) {
            slsLOPERAND lop;
            slsLOPERAND_InitializeUsingIOperand(&lop, &temps[i]);
            const qxeSTATUS st =
                slGenAssignCode(s.compiler, s.line, s.string, &lop, &s.rops[e * per + i]);
            if (st < 0)
                return st;
        }
        return (qxeSTATUS)slvSTATUS_OK;
    };
    if ((status = copy(0)) < 0)
        return status;
    for (uint32_t e = 1; e < elements; ++e) {
        const uint32_t skip = slNewLabel(s.compiler);
        const slsROPERAND number = intConstant((int32_t)e);
        if ((status = slGenCompareJumpCode(s.compiler, s.line, s.string, skip, 1,
                                           slvCONDITION_NOT_EQUAL, &idx, &number)) < 0 ||
            (status = copy(e)) < 0 || (status = slSetLabel(s.compiler, s.line, s.string, skip)) < 0)
            return status;
    }
    s.slice(0, per);
    for (uint32_t i = 0; i < per; ++i)
        slsROPERAND_InitializeUsingIOperand(&s.rops[i], &temps[i]);
    return slvSTATUS_OK;
}

qxeSTATUS arraySubscript(Subscript &s, const slsDATA_TYPE *arrayType,
                         const slsDATA_TYPE *elementType, const slsROPERAND &index) {
    sloCOMPILER *compiler = s.compiler;
    const uint32_t per = slsDATA_TYPE_GetLogicalOperandCount(elementType, 0);
    if (per == 0 || s.count % per != 0)
        return slGenNotBuilt(compiler, s.line, s.string, "subscript of this array");
    const uint32_t elements = s.count / per;
    /* An unsized array in block memory has the registers of its first
     * element only: any index is a byte offset. */
    const bool unsized = arrayType->arrayLength < 0 && isBlockMemberReg(regOf(s, 0));
    if (!index.isReg && !unsized) {
        int32_t k = (int32_t)index.u.constant.values[0];
        if (k < 0 || (uint32_t)k >= elements) {
            sloCOMPILER_Report(compiler, s.line, s.string, slvREPORT_WARN,
                               "array index %d out of bound, clamped to 0", k);
            k = 0;
        }
        s.slice((uint32_t)k * per, per);
        return slvSTATUS_OK;
    }
    qxeSTATUS status = s.materialize();
    if (status < 0)
        return status;
    const slsOPERAND_REG &first = regOf(s, 0);
    const bool blockArray = slIsBlockElementType(arrayType->elementType);
    IndexReg at{};
    if (blockArray) {
        /* An array of blocks: the element picks the block's address; the
         * members keep their offsets. */
        if (!isBlockMemberReg(first)) {
            if (uniformElements(s))
                return selectElement(s, per, elements, index);
            /* An array of output blocks: each element's members are outputs
             * of their own, in temporaries laid out element after element,
             * so the element is a register index as in any register array
             * (read or written). */
            const uint32_t stride =
                isTempQualifier(first.qualifier) ? consecutiveStride(s, per, elements, false) : 0;
            if (stride == 0 || s.arrayIndex0().mode != slvINDEX_NONE)
                return slGenNotBuilt(compiler, s.line, s.string,
                                     "run-time index into this block array");
            s.slice(0, per);
            return scaledArrayIndex(s, index, stride, kKeepType);
        }
        /* ES indexes arrays of storage blocks by constants only, arrays of
         * uniform blocks from ES 3.20 on; desktop GL from 4.00 on. */
        const bool storage = first.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER;
        const bool allowed = sloCOMPILER_IsOGLVersion(compiler)
                                 ? sloCOMPILER_IsOGL40VersionOrAbove(compiler, true)
                                 : !storage && sloCOMPILER_IsES32VersionOrAbove(compiler);
        if (!allowed) {
            sloCOMPILER_Report(compiler, s.line, s.string, slvREPORT_ERROR,
                               "variable indexing of a %s block array is not supported by this "
                               "language version",
                               storage ? "buffer" : "uniform");
            return slvSTATUS_COMPILE_ERROR;
        }
        if ((status = indexRegister(compiler, s.line, s.string, index, &at)) < 0)
            return status;
        s.slice(0, per);
        narrow(s, kKeepType, Level::Vertex, at.mode, at.reg);
        return slvSTATUS_OK;
    }
    uint32_t stride;
    if (isBlockMemberReg(first)) {
        /* Block memory: elements lie one array stride (bytes) apart. A
         * sized array of one element has index 0 only, at any stride; an
         * unsized one takes its member's own stride. */
        const slsBLOCK_MEMBER_INFO *a = static_cast<const slsBLOCK_MEMBER_INFO *>(first.memberInfo);
        stride = unsized ? a->arrayStride : 4u;
        if (elements > 1) {
            const slsBLOCK_MEMBER_INFO *b =
                static_cast<const slsBLOCK_MEMBER_INFO *>(regOf(s, per).memberInfo);
            stride = b->offset - a->offset;
        }
        if (stride == 0) {
            sloCOMPILER_Report(compiler, s.line, s.string, slvREPORT_ERROR, "unknown array stride");
            return slvSTATUS_COMPILE_ERROR;
        }
    } else {
        /* Registers: the elements must be consecutive alike in one symbol;
         * a uniform array of structs or an input array of blocks (a symbol
         * per field and element) is read through a copy of the chosen
         * element. */
        stride = consecutiveStride(s, per, elements, true);
        if (stride == 0) {
            if (uniformElements(s))
                return selectElement(s, per, elements, index);
            return slGenNotBuilt(compiler, s.line, s.string, "run-time index into this array");
        }
    }
    if (s.arrayIndex0().mode == slvINDEX_CONSTANT)
        return slGenNotBuilt(compiler, s.line, s.string, "run-time index into this array");
    s.slice(0, per);
    return scaledArrayIndex(s, index, stride, kKeepType);
}

/* An element of a per-vertex array (an input of a geometry or tessellation
 * shader, an output of a tessellation control shader): the registers of
 * one vertex, with the vertex number as the operand's per-vertex level. */
qxeSTATUS vertexSubscript(Subscript &s, const slsDATA_TYPE *arrayType,
                          const slsDATA_TYPE *elementType, const slsROPERAND &index) {
    const uint32_t per = slsDATA_TYPE_GetLogicalOperandCount(elementType, 0);
    if (per == 0 || s.count != per || s.isConstant())
        return slGenNotBuilt(s.compiler, s.line, s.string, "per-vertex array of this kind");
    if (!index.isReg) {
        /* the size rules gave the array the vertices of the primitive or
         * patch */
        const int32_t k = (int32_t)index.u.constant.values[0];
        if (k < 0 || (arrayType->arrayLength > 0 && k >= arrayType->arrayLength)) {
            sloCOMPILER_Report(s.compiler, s.line, s.string, slvREPORT_ERROR,
                               "incorrect array index");
            return slvSTATUS_COMPILE_ERROR;
        }
        s.slice(0, per);
        narrow(s, kKeepType, Level::Vertex, slvINDEX_CONSTANT, (uint32_t)k);
        return slvSTATUS_OK;
    }
    IndexReg at{};
    const qxeSTATUS status = indexRegister(s.compiler, s.line, s.string, index, &at);
    if (status < 0)
        return status;
    s.slice(0, per);
    narrow(s, kKeepType, Level::Vertex, at.mode, at.reg);
    return slvSTATUS_OK;
}

qxeSTATUS matrixSubscript(Subscript &s, const slsROPERAND &index) {
    sloCOMPILER *compiler = s.compiler;
    const uint32_t matrix = s.needR ? s.rops[0].dataType : s.lops[0].dataType;
    const uint32_t column = qxGetMatrixColumnDataType(matrix);
    s.slice(0, 1);
    if (!index.isReg) {
        const uint32_t k = index.u.constant.values[0];
        if (k >= qxGetMatrixDataTypeColumnCount(matrix))
            return outOfRange(s, "matrix", k);
        narrow(s, column, Level::Matrix, slvINDEX_CONSTANT, k);
        return slvSTATUS_OK;
    }
    qxeSTATUS status = s.materialize();
    if (status < 0)
        return status;
    const slsOPERAND_REG &reg = regOf(s, 0);
    if (isBlockMemberReg(reg)) {
        /* In block memory the column is a byte offset: a column of a
         * row-major matrix starts one component (4 bytes) further. */
        const slsBLOCK_MEMBER_INFO *info =
            static_cast<const slsBLOCK_MEMBER_INFO *>(reg.memberInfo);
        return scaledArrayIndex(s, index, info->rowMajor ? 4u : info->matrixStride, column);
    }
    /* In registers the column is one register further: a run-time array
     * index already on the operand is added in, and the column index then
     * stands for both. */
    const slsINDEX base = s.arrayIndex0();
    IndexReg at{};
    if ((status = scaledIndex(compiler, s.line, s.string, index, 1,
                              isRegisterMode(base.mode) ? &base : nullptr, &at)) < 0)
        return status;
    narrow(s, column, Level::Matrix, at.mode, at.reg);
    return slvSTATUS_OK;
}

qxeSTATUS vectorSubscript(Subscript &s, const slsROPERAND &index, Params *p) {
    sloCOMPILER *compiler = s.compiler;
    const uint32_t vector = s.needR ? s.rops[0].dataType : s.lops[0].dataType;
    const uint32_t component = qxGetComponentDataType(vector);
    const uint32_t n = qxGetDataTypeComponentCount(vector);
    s.slice(0, 1);
    if (!index.isReg) {
        const uint32_t k = index.u.constant.values[0];
        if (k >= n)
            return outOfRange(s, "vector", k);
        narrow(s, component, Level::Vector, slvINDEX_CONSTANT, k);
        return slvSTATUS_OK;
    }
    qxeSTATUS status = s.materialize();
    if (status < 0)
        return status;
    const slsOPERAND_REG &reg = regOf(s, 0);
    const bool matrix = qxIsMatrixDataType(reg.dataType);
    const slsCOMPONENT_SELECTION identity = slGetDefaultComponentSelection(vector);
    const slsCOMPONENT_SELECTION &sel = reg.componentSelection;
    const bool inOrder = !matrix && std::memcmp(&sel, &identity, sizeof sel) == 0;
    if (isBlockMemberReg(reg) && (inOrder || matrix)) {
        /* In block memory the component is a byte offset: 4 bytes a
         * component, or one matrix stride in a column of a row-major
         * matrix (whose place a constant column or a byte offset gives). */
        const slsBLOCK_MEMBER_INFO *info =
            static_cast<const slsBLOCK_MEMBER_INFO *>(reg.memberInfo);
        const bool placed = s.needR ? s.rops[0].matrixIndex.mode == slvINDEX_CONSTANT
                                    : s.lops[0].matrixIndex.mode == slvINDEX_CONSTANT;
        if (!matrix || placed || isRegisterMode(s.arrayIndex0().mode))
            return scaledArrayIndex(s, index, matrix && info->rowMajor ? info->matrixStride : 4u,
                                    component);
    }
    /* Anywhere else the components are copied into as many consecutive
     * scalar temporaries, which the index addresses; a target is copied
     * back after it is written. */
    const uint32_t precision = reg.precision;
    const uint32_t first = slNewTempRegs(compiler, n);
    for (uint32_t c = 0; c < n; ++c) {
        slsROPERAND from = s.rops[0];
        from.dataType = component;
        from.vectorIndex.mode = slvINDEX_CONSTANT;
        from.vectorIndex.value = c;
        slsLOPERAND to;
        std::memset(&to, 0, sizeof to);
        to.dataType = to.reg.dataType = component;
        to.reg.precision = precision;
        to.reg.regIndex = first + c;
        to.reg.componentSelection = slGetDefaultComponentSelection(component);
        if ((status = slGenAssignCode(compiler, s.line, s.string, &to, &from)) < 0)
            return status;
    }
    IndexReg at{};
    if ((status = indexRegister(compiler, s.line, s.string, index, &at)) < 0)
        return status;
    if (s.needL) {
        void *block = nullptr;
        if ((status = sloCOMPILER_Allocate(compiler, sizeof(AuxWriteBack), &block)) < 0)
            return status;
        AuxWriteBack *w = static_cast<AuxWriteBack *>(block);
        w->firstTemp = first;
        w->count = n;
        w->componentType = component;
        w->precision = precision;
        w->target = s.lops[0];
        sloCOMPILER_Free(compiler, p->auxWriteBack);
        p->auxWriteBack = block;
    }
    slsIOPERAND aux{component, precision, first};
    if (s.needR) {
        slsROPERAND_InitializeUsingIOperand(&s.rops[0], &aux);
        s.rops[0].arrayIndex = {at.mode, at.reg};
    }
    if (s.needL) {
        slsLOPERAND_InitializeUsingIOperand(&s.lops[0], &aux);
        s.lops[0].arrayIndex = {at.mode, at.reg};
    }
    return slvSTATUS_OK;
}

/* The variable a subscript indexes when it is a per-vertex array (the
 * array itself or a member of an arrayed block). */
bool isPerVertexAccess(sloIR_BASE *left) {
    if (sloIR_OBJECT_GetType(left) == slvIR_VARIABLE)
        return reinterpret_cast<sloIR_VARIABLE *>(left)->name->isPerVertexArray != 0;
    if (sloIR_OBJECT_GetType(left) == slvIR_UNARY_EXPR) {
        sloIR_UNARY_EXPR *u = reinterpret_cast<sloIR_UNARY_EXPR *>(left);
        return u->type == slvUNARY_FIELD_SELECTION && u->u.fieldName &&
               u->u.fieldName->isPerVertexArray != 0;
    }
    return false;
}

bool isInvocationId(sloIR_BASE *index) {
    if (sloIR_OBJECT_GetType(index) != slvIR_VARIABLE)
        return false;
    const slsNAME *name = reinterpret_cast<sloIR_VARIABLE *>(index)->name;
    return name && std::strcmp(name->symbol, "gl_InvocationID") == 0;
}

int32_t visit(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node, uint32_t l, uint32_t r,
              Params *p) {
    std::memset(p, 0, sizeof *p);
    p->needLOperand = l;
    p->needROperand = r;
    return sloIR_OBJECT_Accept(compiler, node, v, p);
}

template <typename Operand>
int32_t store(sloCOMPILER *compiler, void **slot, const Operand *operands, uint32_t count) {
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, count * sizeof(Operand), &block);
    if (status < 0)
        return status;
    std::memcpy(block, operands, count * sizeof(Operand));
    sloCOMPILER_Free(compiler, *slot);
    *slot = block;
    return slvSTATUS_OK;
}

} // namespace

extern "C" int32_t sloIR_BINARY_EXPR_GenSubscriptCode(sloCOMPILER *compiler, slsIR_VISITOR *v,
                                                      sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const bool needL = p && p->needLOperand, needR = p && p->needROperand;
    const slsDATA_TYPE *leftType = sloIR_AsExpr(e->leftOperand)->dataType;
    const slsDATA_TYPE *type = e->exprBase.dataType;
    if (!leftType || !type)
        return slvSTATUS_COMPILE_ERROR;
    if (isPerVertexAccess(e->leftOperand)) {
        if (needL && !isInvocationId(e->rightOperand)) {
            sloCOMPILER_Report(compiler, b.lineNo, b.stringNo, slvREPORT_ERROR,
                               "Must use identifier gl_InvocationID as the vertex index when "
                               "writing value to a per-vertex output variable.");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    const bool perVertex = isPerVertexAccess(e->leftOperand);
    /* A target also reads the value: a vector component chosen at run time
     * copies the whole vector first. */
    Params left, index;
    int32_t status = visit(compiler, v, e->leftOperand, needL, needR || needL, &left);
    if (status >= 0)
        status = visit(compiler, v, e->rightOperand, 0, 1, &index);
    else
        std::memset(&index, 0, sizeof index);
    Subscript s{compiler, b.lineNo, b.stringNo, needL, needR || needL, nullptr, nullptr, 0};
    const slsROPERAND *idx = static_cast<const slsROPERAND *>(index.rOperands);
    if (status >= 0 && (needL || needR)) {
        const slsROPERAND *lr = static_cast<const slsROPERAND *>(left.rOperands);
        const slsLOPERAND *ll = static_cast<const slsLOPERAND *>(left.lOperands);
        if (!idx || !lr || (needL && !ll) || left.operandCount == 0 || left.auxWriteBack ||
            (!qxIsScalarDataType(idx->dataType) ||
             (qxGetComponentDataType(idx->dataType) != qxSHADER_INTEGER_X1 &&
              qxGetComponentDataType(idx->dataType) != qxSHADER_UINT_X1))) {
            status =
                slGenNotBuilt(compiler, b.lineNo, b.stringNo, "subscript operand of this kind");
        } else {
            s.count = left.operandCount;
            s.rops = static_cast<slsROPERAND *>(left.rOperands);
            left.rOperands = nullptr;
            if (needL) {
                s.lops = static_cast<slsLOPERAND *>(left.lOperands);
                left.lOperands = nullptr;
            }
        }
    }
    if (status >= 0 && (needL || needR)) {
        if (perVertex)
            status = vertexSubscript(s, leftType, type, *idx);
        else if (leftType->arrayLength != 0)
            status = arraySubscript(s, leftType, type, *idx);
        else if (leftType->matrixSize != 0)
            status = matrixSubscript(s, *idx);
        else if (leftType->vectorSize != 0)
            status = vectorSubscript(s, *idx, p);
        else
            status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "subscript of this type");
    }
    if (status >= 0 && needR)
        status = store(compiler, &p->rOperands, s.rops, s.count);
    if (status >= 0 && needL)
        status = store(compiler, &p->lOperands, s.lops, s.count);
    sloCOMPILER_Free(compiler, s.rops);
    sloCOMPILER_Free(compiler, s.lops);
    if (status >= 0 && (needL || needR))
        p->operandCount = s.count;
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &left);
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &index);
    return status;
}

extern "C" qxeSTATUS slGenAuxWriteBack(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                       const slsGEN_CODE_PARAMETERS *params) {
    const AuxWriteBack *w =
        params ? static_cast<const AuxWriteBack *>(params->auxWriteBack) : nullptr;
    if (!w)
        return slvSTATUS_OK;
    for (uint32_t c = 0; c < w->count; ++c) {
        slsIOPERAND aux{w->componentType, w->precision, w->firstTemp + c};
        slsROPERAND from;
        slsROPERAND_InitializeUsingIOperand(&from, &aux);
        slsLOPERAND to = w->target;
        to.dataType = w->componentType;
        to.isComponentSelected = 1;
        to.vectorIndex.mode = slvINDEX_CONSTANT;
        to.vectorIndex.value = c;
        const qxeSTATUS status = slGenAssignCode(compiler, lineNo, stringNo, &to, &from);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}
