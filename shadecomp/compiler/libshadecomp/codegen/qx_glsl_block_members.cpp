/* Block registration and member loads and stores. */
#include "qx_glsl_block_members.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qx_glsl_builtin_gen.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_emit_internal.h"
#include "qx_glsl_program_start.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_memory_layout.h"
#include "qx_glsl_symbols.h"

namespace {

// Registers interface blocks and turns reads, writes, atomics and length() on their members into
// memory instructions. _AllocLogicalRegForInterfaceBlock comes first: it lays the fields out,
// creates the address uniform and hangs a slsBLOCK_MEMBER_INFO on each uniform or storage
// register. Loads, stores and address requests read that record back: placeOf reduces an operand's
// indices to a byte position, offsetSource makes it an operand and addressSource supplies the
// block's base. Input and output blocks take another path, allocIoBlock, which makes ordinary
// attributes and outputs with no such record. The block's blockRef, once non-zero, keeps it from
// being registered twice.
constexpr uint32_t kRowMajor = 0x40000, kColumnMajor = 0x80000;
constexpr uint32_t kPacked = 0x8000, kShared = 0x10000, kStd140 = 0x20000;
/* Uniform category of a block member. */
constexpr uint8_t kBlockMemberCategory = 3;

// Byte figures of one non-struct member, stored in a map under its path, such as s[1].a.
// MemberLeaves::walk builds the same path again to find them, so both sides must spell it alike or
// the member is refused.
struct Laid {
    uint32_t offset, arrayStride, matrixStride;
};

void collect(void *context, const char *name, uint32_t offset, uint32_t arrayStride,
             uint32_t matrixStride) {
    (*static_cast<std::map<std::string, Laid> *>(context))[name] =
        Laid{offset, arrayStride, matrixStride};
}

// This also tells a named block from an unnamed one: the name of an instance has the block as its
// type, the name of a loose member does not. A null type gives false.
bool isBlockType(const slsDATA_TYPE *t) {
    return t && (t->elementType == slvTYPE_UNIFORM_BLOCK ||
                 t->elementType == slvTYPE_STORAGE_BLOCK || t->elementType == slvTYPE_IO_BLOCK);
}

// The member's own layout wins over the block's, and row-major is tested first. With neither bit
// on the member or the block the matrix is column-major.
bool rowMajorOf(const slsDATA_TYPE *member, const slsDATA_TYPE *block) {
    if (member->layout.ids & kRowMajor)
        return true;
    if (member->layout.ids & kColumnMajor)
        return false;
    return (block->layout.ids & kRowMajor) != 0;
}

/* One logical register of a member. */
int32_t memberRegister(sloCOMPILER *compiler, const slsDATA_TYPE *type, uint8_t qualifier,
                       const slsBLOCK_MEMBER_INFO &info, slsLOGICAL_REG *reg) {
    // Each register owns a copy of the record, because the caller reuses one record for all
    // elements of an array and the strides of unsized struct arrays are patched per register
    // later.
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof info, &block);
    if (status < 0)
        return status;
    std::memcpy(block, &info, sizeof info);
    std::memset(reg, 0, sizeof *reg);
    reg->dataType = slsDATA_TYPE_ConvElementDataType(type);
    reg->qualifier = qualifier;
    reg->memberInfo = block;
    // The position lies in the record's offset; placeOf adds regIndex to it in bytes, so it has to
    // start at 0.
    reg->regIndex = 0;
    reg->componentCount = (uint8_t)qxGetDataTypeComponentCount(reg->dataType);
    reg->componentSelection = (uint8_t)qxGetDefaultSwizzle(reg->dataType);
    return slvSTATUS_OK;
}

uint8_t swizzleOfMode(uint32_t mode) {
    const uint8_t c = mode == slvINDEX_REG_Y   ? 1
                      : mode == slvINDEX_REG_Z ? 2
                      : mode == slvINDEX_REG_W ? 3
                                               : 0;
    // Multiplying by 0x55 copies the two-bit component into all four swizzle places: z is 2, and 2
    // * 0x55 = 0xAA. A mode not listed reads x.
    return (uint8_t)(c * 0x55u);
}

/* The block's address: its register of the address uniform, or, for an
 * element of an array of blocks chosen at run time, the register that the
 * per-vertex (block instance) index adds to the first one; for the
 * local-memory block the temporary holding its base. */
slsSOURCE addressSource(sloCOMPILER *compiler, const slsBLOCK_MEMBER_INFO *info,
                        const slsINDEX &instance) {
    // The instance index plays no part for a block in local memory: its base sits in one
    // temporary, read through .x.
    if (info->localMemory)
        return slgen::tempSource(info->baseRegister, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH,
                                 0x00);
    slsSOURCE s;
    std::memset(&s, 0, sizeof s);
    s.type = slvSOURCE_UNIFORM;
    s.dataType = qxSHADER_UINT_X1;
    s.precision = qxSHADER_PRECISION_HIGH;
    s.u.uniform = slUniformOfRef(compiler, slSymbolRef(info->addressUniform))
                      ? slSymbolRef(info->addressUniform)
                      : 0;
    s.swizzle = 0x00;
    uint32_t mode = 0;
    // With a run-time index, regIndex stays 0 and the index register picks the instance. Otherwise
    // the instance was fixed at registration, where each later instance got a record with its own
    // addressElement.
    if (slConvIndexModeToBackEnd(instance.mode, &mode)) {
        s.indexMode = mode;
        s.indexRegIndex = instance.value;
    } else {
        s.regIndex = info->addressElement;
    }
    return s;
}

slsSOURCE immediate(uint32_t type, uint32_t value) {
    slsSOURCE s;
    std::memset(&s, 0, sizeof s);
    s.type = slvSOURCE_CONSTANT;
    s.dataType = type;
    // An immediate that fits the signed 16-bit range is marked medium precision, a wider one high:
    // 32767 is medium, 40000 is high, and 0xFFFFFFF0 counts as -16 and is medium.
    s.precision = (int32_t)value >= -32768 && (int32_t)value <= 32767 ? qxSHADER_PRECISION_MEDIUM
                                                                      : qxSHADER_PRECISION_HIGH;
    s.u.constant = value;
    return s;
}

// Callers dereference the result, so the register must belong to a uniform or storage block.
// Registers made by allocIoBlock have a null record.
const slsBLOCK_MEMBER_INFO *infoOf(const slsOPERAND_REG &reg) {
    return static_cast<const slsBLOCK_MEMBER_INFO *>(reg.memberInfo);
}

uint8_t componentAt(const slsCOMPONENT_SELECTION &s, uint32_t i) {
    const uint8_t c[4] = {s.x, s.y, s.z, s.w};
    // An index past w yields x rather than reading beyond the four entries.
    return i < 4 ? (uint8_t)(c[i] & 3u) : 0;
}

/* Where one access of a block member lies: the constant byte offset in
 * the block, the run-time part (a register component holding bytes, when
 * dynamic), the element type one access covers and the byte step between
 * its components. A single component of a vector (or of a matrix column)
 * read or written through a run-time array index is its own element. */
struct Place {
    uint32_t offset;
    bool dynamic;
    // Used just when dynamic is set: value is then the number of a temporary and mode names its
    // component.
    slsINDEX bytes;
    uint32_t elementType;
    uint32_t step;
};

qxeSTATUS placeOf(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                  const slsOPERAND_REG &reg, uint32_t type, const slsINDEX &arrayIndex,
                  const slsINDEX &matrixIndex, const slsINDEX &vectorIndex, Place *out) {
    const slsBLOCK_MEMBER_INFO *info = infoOf(reg);
    uint32_t mode = 0;
    out->dynamic = slConvIndexModeToBackEnd(arrayIndex.mode, &mode);
    out->bytes = arrayIndex;
    // A constant array index is turned down: each element of a sized array has its own register,
    // whose record already includes the element's offset.
    if (arrayIndex.mode != slvINDEX_NONE && !out->dynamic)
        return slGenNotBuilt(compiler, lineNo, stringNo, "indexed block member");
    out->offset = reg.regIndex + info->offset;
    out->elementType = reg.dataType;
    const bool matrix = qxIsMatrixDataType(reg.dataType);
    // Components of a column lie 4 bytes apart unless the matrix is row-major, where the next
    // component is in the next row, one matrix stride on.
    out->step = matrix && info->rowMajor ? info->matrixStride : 4u;
    if (matrix) {
        // For a 4x4 matrix with stride 16, column 2 starts at 2 * 16 = 32 when column-major and at
        // 2 * 4 = 8 when row-major. Without a matrix index the access passes just for a non-matrix
        // value with a run-time array index; nothing is added for the column then, so its offset
        // has to be in the run-time bytes already.
        if (matrixIndex.mode == slvINDEX_CONSTANT)
            out->offset += matrixIndex.value * (info->rowMajor ? 4u : info->matrixStride);
        else if (matrixIndex.mode != slvINDEX_NONE || !out->dynamic || qxIsMatrixDataType(type))
            return slGenNotBuilt(compiler, lineNo, stringNo, "indexed block member");
        // From here the element is a column, so a matrix is accessed one column at a time and
        // callers get a vector type to work with.
        out->elementType = qxGetMatrixColumnDataType(reg.dataType);
    }
    // Narrowing to one component happens for run-time indices alone. With a constant place the
    // whole vector stays the element and the caller picks the component from the selection.
    if (out->dynamic && qxIsScalarDataType(type) && !qxIsScalarDataType(out->elementType)) {
        const uint8_t c = vectorIndex.mode == slvINDEX_CONSTANT
                              ? componentAt(reg.componentSelection, vectorIndex.value)
                              : componentAt(reg.componentSelection, 0);
        if (vectorIndex.mode != slvINDEX_CONSTANT && vectorIndex.mode != slvINDEX_NONE)
            return slGenNotBuilt(compiler, lineNo, stringNo, "indexed block member");
        // With a selection of z, y, x and constant vector index 1, c is 1: 4 bytes further in a
        // plain vector, 16 in a row-major matrix with that stride.
        out->offset += c * out->step;
        out->elementType = qxGetComponentDataType(out->elementType);
    }
    return slvSTATUS_OK;
}

/* A source holding the byte offset of component `component` of the
 * place: an immediate, or the run-time part plus the constant one in a
 * fresh temporary. */
qxeSTATUS offsetSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                       const Place &place, uint32_t extra, slsSOURCE *out) {
    const uint32_t constant = place.offset + extra;
    // A constant place costs no instruction: offset 32 plus extra 8 becomes the immediate 40.
    if (!place.dynamic) {
        *out = immediate(qxSHADER_INTEGER_X1, constant);
        return slvSTATUS_OK;
    }
    // The sum goes into a new temporary so that the register holding the index bytes keeps its
    // value; another component of the same access adds its own constant to it again.
    const uint32_t temp = slNewTempRegs(compiler, 1);
    const slsTARGET t =
        slgen::tempTarget(temp, qxSHADER_INTEGER_X1, qxSHADER_PRECISION_HIGH, qxSL_ENABLE_X);
    const slsSOURCE bytes =
        slgen::tempSource(place.bytes.value, qxSHADER_INTEGER_X1, qxSHADER_PRECISION_HIGH,
                          swizzleOfMode(place.bytes.mode));
    const slsSOURCE k = immediate(qxSHADER_INTEGER_X1, constant);
    qxeSTATUS status = slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_ADD, &t, &bytes, &k);
    *out = slgen::tempSource(temp, qxSHADER_INTEGER_X1, qxSHADER_PRECISION_HIGH, 0x00);
    return status;
}

/* The logical registers of block members, one per non-struct value in
 * the order of the member's logical operands (array elements, struct
 * fields in declaration order, nested structs flattened), each with its
 * byte offset in the block; one back-end symbol per non-struct member
 * ("B.t.y" for a named block), an array member being one array symbol. */
struct MemberLeaves {
    sloCOMPILER *compiler;
    bool storage;
    uint8_t qualifier;
    uint32_t addressIndex, blockIndex;
    bool localMemory;
    uint32_t baseRegister;
    const slsDATA_TYPE *blockType;
    const std::map<std::string, Laid> *laid;
    uint32_t blockSize; /* bytes, an unsized array with one element */
    std::string prefix; /* "B." for a named block */
    std::vector<slsLOGICAL_REG> regs;

    // The recursion follows type and path, while member stays the top-level field and supplies
    // just the source position.
    int32_t walk(const slsNAME *member, const slsDATA_TYPE *type, const std::string &path) {
        /* An array of arrays is one array of all its elements (the memory
         * layout lays it out so); an unsized array (the last member of a
         * storage block) has the registers of its first element, its
         * elements are reached through the array stride. */
        const int32_t elements = slsDATA_TYPE_GetLogicalCountForAnArray(type);
        if ((type->arrayLength < 0 && (!storage || type->arrayLengthCount > 1)) || elements < 1)
            return slGenNotBuilt(compiler, member->lineNo, member->stringNo,
                                 "block member of this type");
        if (type->elementType == slvTYPE_STRUCT) {
            if (!type->fieldSpace)
                return slvSTATUS_COMPILE_ERROR;
            // An index, not a pointer, because regs grows during the recursion and may move.
            const size_t firstLeaf = regs.size();
            for (int32_t e = 0; e < elements; ++e) {
                // Paths carry the element number whenever the type is an array: s[2] with fields a
                // and b gives s[0].a, s[0].b, s[1].a, s[1].b, which is also the order of the
                // registers.
                const std::string element =
                    type->arrayLength != 0 ? path + "[" + std::to_string(e) + "]" : path;
                slmLIST_FOR_EACH(&type->fieldSpace->names, node) {
                    const slsNAME *field = reinterpret_cast<const slsNAME *>(node);
                    int32_t status;
                    if (!field->dataType)
                        return slvSTATUS_COMPILE_ERROR;
                    if ((status = walk(member, field->dataType, element + "." + field->symbol)) < 0)
                        return status;
                }
            }
            if (type->arrayLength < 0 && regs.size() > firstLeaf) {
                /* An unsized array of structs (the block's last member): an
                 * element runs from its first field to the end of the
                 * block's laid-out first element. */
                const uint32_t start =
                    static_cast<const slsBLOCK_MEMBER_INFO *>(regs[firstLeaf].memberInfo)->offset;
                // The subtraction below is unsigned: without this test it would wrap, or give a
                // stride of 0, if the block ended at or before the first field. With a start of 16
                // and a block size of 48 the leaves get a stride of 32.
                if (blockSize <= start)
                    return slvSTATUS_COMPILE_ERROR;
                for (size_t i = firstLeaf; i < regs.size(); ++i)
                    static_cast<slsBLOCK_MEMBER_INFO *>(regs[i].memberInfo)->arrayStride =
                        blockSize - start;
            }
            return slvSTATUS_OK;
        }
        auto it = laid->find(path);
        // A path that the layout did not report has no offset, so the member is refused before it
        // gets a symbol.
        if (!slIsNumericElementType(type->elementType) || it == laid->end())
            return slGenNotBuilt(compiler, member->lineNo, member->stringNo,
                                 "block member of this type");
        const std::string symbol = prefix + path;
        const uint32_t dataType = slsDATA_TYPE_ConvElementDataType(type);
        // Zeroed first, so addressElement is 0: the walk describes the first instance of a block
        // array.
        slsBLOCK_MEMBER_INFO info{};
        info.isStorage = storage;
        info.addressUniform = addressIndex;
        info.localMemory = localMemory ? 1u : 0u;
        info.baseRegister = baseRegister;
        info.arrayStride = type->arrayLength != 0 ? it->second.arrayStride : 0;
        info.matrixStride = it->second.matrixStride;
        info.rowMajor = qxIsMatrixDataType(dataType) && rowMajorOf(type, blockType);
        int32_t status;
        // Storage members become variables and uniform members become uniforms, so symbolIndex
        // names a symbol of one of two kinds; isStorage says which, and markUniformRead tests it
        // before using the index.
        if (storage) {
            int16_t index = 0;
            status =
                slNewVariable(compiler, member->lineNo, member->stringNo, symbol.c_str(), 0,
                              dataType, 0, info.rowMajor ? 8u : 0u, (uint32_t)elements, &index);
            info.symbolIndex = index;
        } else {
            qxUNIFORM *uniform = nullptr;
            status = slNewUniformArray(compiler, member->lineNo, member->stringNo, symbol.c_str(),
                                       dataType, type->precision, -1, 0, type->arrayLength > 0,
                                       (uint32_t)elements, &uniform);
            if (status >= 0) {
                uniform->category = kBlockMemberCategory;
                uniform->blockIndex = (int16_t)blockIndex;
                uniform->offset = (int32_t)it->second.offset;
                info.symbolIndex = (int32_t)uniform->index;
            }
        }
        if (status < 0)
            return status;
        for (int32_t e = 0; e < elements; ++e) {
            // An array of three at offset 16 with stride 16 gives its elements the offsets 16, 32
            // and 48. The symbol is shared, so the records differ in offset alone.
            info.offset = it->second.offset + (uint32_t)e * it->second.arrayStride;
            slsLOGICAL_REG reg;
            if ((status = memberRegister(compiler, type, qualifier, info, &reg)) < 0)
                return status;
            regs.push_back(reg);
        }
        return slvSTATUS_OK;
    }
};

/* The members of an input or output block are inputs or outputs of their
 * own ("B.c"), each a scalar, vector or matrix or an array of them (one
 * register a column, consecutive): an output's value lives in temporaries,
 * an input is read from its attribute. */
int32_t allocIoBlock(sloCOMPILER *compiler, slsNAME *name, slsNAME *block, bool named,
                     uint32_t instances) {
    const bool output = block->dataType->qualifier == slvSTORAGE_OUT_IO_BLOCK;
    if (!output && block->dataType->qualifier != slvSTORAGE_IN_IO_BLOCK)
        return slGenNotBuilt(compiler, name->lineNo, name->stringNo, "interface block");
    std::vector<slsLOGICAL_REG> regs;
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    /* An array of blocks: each element's members are inputs or outputs of
     * their own ("B[1].c"). */
    for (uint32_t instance = 0; instance < instances; ++instance)
        slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
            slsNAME *member = reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node)->field;
            const slsDATA_TYPE *type = member->dataType;
            if (!type || type->arrayLength < 0 || type->arrayLengthCount > 1 ||
                !slIsNumericElementType(type->elementType))
                return slGenNotBuilt(compiler, member->lineNo, member->stringNo,
                                     "block member of this type");
            // The name uses the block's symbol, also for an unnamed block, and has an index just
            // when there are two or more instances: B.c for one, B[0].c and B[1].c for two.
            const std::string symbol =
                std::string(block->symbol) +
                (instances > 1 ? "[" + std::to_string(instance) + "]" : std::string()) + "." +
                member->symbol;
            const uint32_t dataType = slsDATA_TYPE_ConvElementDataType(type);
            const uint32_t size = qxGetDataTypeSize(dataType);
            const bool isArray = type->arrayLength > 0;
            const uint32_t n = isArray ? (uint32_t)type->arrayLength : 1u;
            slsLOGICAL_REG reg;
            std::memset(&reg, 0, sizeof reg);
            reg.dataType = dataType;
            reg.componentCount = (uint8_t)qxGetDataTypeComponentCount(dataType);
            reg.componentSelection = (uint8_t)qxGetDefaultSwizzle(dataType);
            uint32_t first = 0;
            int32_t status;
            if (output) {
                /* outputs without a location take the next automatic ones, one
                 * an element */
                int32_t location = -1;
                if (g && g->nextOutputLocation != -1) {
                    location = g->nextOutputLocation;
                    g->nextOutputLocation += (int32_t)n;
                }
                // Columns take a register each, so a two-element array of 3x3 matrices reserves 2
                // * 3 = 6 in a row; its elements start at first and first + 3.
                first = slNewTempRegs(compiler, n * size);
                qxOUTPUT *object = nullptr;
                status = slNewOutputWithLocation(
                    compiler, member->lineNo, member->stringNo, symbol.c_str(), dataType,
                    type->precision, isArray ? 1 : 0, n, first, location, -1, 0, 0, 0, 0, &object);
                reg.qualifier = slvSTORAGE_VARYING_OUT;
                reg.ownerRef = object ? slSymbolRef(object->index) : 0;
            } else {
                // No temporary is reserved for an input: first stays 0 and regIndex counts from
                // the start of the attribute that ownerRef names.
                qxATTRIBUTE *object = nullptr;
                status = slNewAttributeWithLocation(compiler, member->lineNo, member->stringNo,
                                                    symbol.c_str(), dataType, type->precision, n,
                                                    isArray ? 1 : 0, 0, 0, -1, -1, 0, 0, &object);
                reg.qualifier = slvSTORAGE_VARYING_IN;
                reg.ownerRef = object ? slSymbolRef(object->index) : 0;
            }
            if (status < 0)
                return status;
            const size_t firstReg = regs.size();
            for (uint32_t e = 0; e < n; ++e) {
                reg.regIndex = (uint16_t)(first + e * size);
                regs.push_back(reg);
            }
            // Members of an unnamed block are used under their own names, so the registers go on
            // the member. For a named block they gather in regs and are put on the instance after
            // the loop.
            if (!named) {
                void *copy = nullptr;
                if ((status = sloCOMPILER_Allocate(compiler, n * sizeof reg, &copy)) < 0)
                    return status;
                std::memcpy(copy, &regs[firstReg], n * sizeof reg);
                member->logicalRegs = copy;
                member->logicalRegCount = n;
            }
        }
    block->u.blockInfo.blockRef = 1; /* registered */
    if (named && !regs.empty()) {
        void *copy = nullptr;
        int32_t status =
            sloCOMPILER_Allocate(compiler, regs.size() * sizeof(slsLOGICAL_REG), &copy);
        if (status < 0)
            return status;
        std::memcpy(copy, regs.data(), regs.size() * sizeof(slsLOGICAL_REG));
        name->logicalRegs = copy;
        name->logicalRegCount = (uint32_t)regs.size();
    }
    // A count of 0 is an error: the block had no members or, for an unnamed block, name is not one
    // of them.
    return name->logicalRegCount ? slvSTATUS_OK : slvSTATUS_COMPILE_ERROR;
}

} // namespace

extern "C" int32_t _AllocLogicalRegForInterfaceBlock(sloCOMPILER *compiler, slsNAME *name) {
    slsNAME *block = name->u.variableInfo.interfaceBlock;
    const slsDATA_TYPE *blockType = block ? block->dataType : nullptr;
    const bool named = isBlockType(name->dataType);
    if (!blockType)
        return slGenNotBuilt(compiler, name->lineNo, name->stringNo, "interface block");
    /* Instances of an array of blocks: each has an address of its own. A
     * per-vertex array of blocks has the registers of one vertex. */
    const bool perVertex = name->isPerVertexArray || name->dataType->isPerVertexArray;
    // An unsized array has length -1 and so fails the test below. A per-vertex array counts as one
    // instance, which needs the marks from the array size checks to be in place by now.
    const int32_t instances =
        named && !perVertex && name->dataType->arrayLength != 0 ? name->dataType->arrayLength : 1;
    if (instances < 1 || (named && !perVertex && name->dataType->arrayLengthCount > 1))
        return slGenNotBuilt(compiler, name->lineNo, name->stringNo,
                             "array of blocks of this kind");
    if (blockType->elementType == slvTYPE_IO_BLOCK) {
        // A block is registered as a whole by the first name that needs it. Later calls for other
        // members of an unnamed block find their registers already there; a name left without any
        // is an error.
        if (block->u.blockInfo.blockRef)
            return name->logicalRegCount ? slvSTATUS_OK : slvSTATUS_COMPILE_ERROR;
        return allocIoBlock(compiler, name, block, named, (uint32_t)instances);
    }
    if (block->u.blockInfo.blockRef)
        return name->logicalRegCount ? slvSTATUS_OK : slvSTATUS_COMPILE_ERROR;
    const bool storage = blockType->elementType == slvTYPE_STORAGE_BLOCK;
    const uint8_t qualifier =
        storage ? slvSTORAGE_STORAGE_BLOCK_MEMBER : slvSTORAGE_UNIFORM_BLOCK_MEMBER;
    uint32_t rules = 0; /* std430 */
    // rules sets just the layout bits of the block object further down; the offsets come from
    // slLayoutBlockFields, which is given blockType itself. Shared is treated as std140 here.
    if (blockType->layout.ids & (kStd140 | kShared))
        rules = slvLAYOUT_WORD_STD140;
    else if (blockType->layout.ids & kPacked)
        rules = slvLAYOUT_WORD_PACKED;
    /* Every non-struct member, nested struct fields included ("t.y",
     * "s[1].a"), with its offset and strides. */
    std::map<std::string, Laid> laid;
    std::vector<const slsNAME *> fields;
    slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
        fields.push_back(reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node)->field);
    }
    const int32_t blockSize =
        slLayoutBlockFields(blockType, fields.data(), (uint32_t)fields.size(), collect, &laid);
    if (blockSize < 0)
        return slGenNotBuilt(compiler, name->lineNo, name->stringNo, "block member of this type");
    /* The address uniform: the byte address of the block in memory (one
     * register per instance of an array of blocks). */
    const std::string address = std::string("#") + block->symbol + "$address";
    qxUNIFORM *addressUniform = nullptr;
    int32_t status = slNewUniformArray(compiler, name->lineNo, name->stringNo, address.c_str(),
                                       qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, -1, 0,
                                       instances > 1, (uint32_t)instances, &addressUniform);
    if (status < 0)
        return status;
    // The order of creation is forced by indices: the block object needs the index of the address
    // uniform, and the member uniforms made by the walk need the index of the block.
    const uint32_t addressIndex = addressUniform->index;
    const uint8_t layoutBits = rules == (uint32_t)slvLAYOUT_WORD_STD140 ? 0x2 : 0x8;
    qxUNIFORM_BLOCK *object = nullptr;
    status = storage ? qxSHADER_AddStorageBlock(compiler->binary, block->symbol, layoutBits,
                                                (int16_t)addressIndex, &object)
                     : qxSHADER_AddUniformBlock(compiler->binary, block->symbol, layoutBits,
                                                (int16_t)addressIndex, &object);
    if (status < 0)
        return status;
    const uint32_t blockIndex = object->index;
    block->u.blockInfo.blockRef = slSymbolRef(blockIndex);

    // Values are matched to the fields of MemberLeaves by position, so the two orders must change
    // together. Local memory applies to storage blocks alone, even if the flag is set on another
    // block.
    MemberLeaves leaves{compiler,
                        storage,
                        qualifier,
                        addressIndex,
                        blockIndex,
                        storage && (block->u.blockInfo.blockFlags & slvBLOCK_FLAG_BASE_IN_REGISTER),
                        block->u.blockInfo.baseRegister,
                        blockType,
                        &laid,
                        (uint32_t)blockSize,
                        named ? std::string(block->symbol) + "." : std::string(),
                        {}};
    slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
        slsNAME *member = reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node)->field;
        const size_t first = leaves.regs.size();
        if (!member->dataType)
            return slvSTATUS_COMPILE_ERROR;
        if ((status = leaves.walk(member, member->dataType, member->symbol)) < 0)
            return status;
        if (!named) {
            const size_t n = leaves.regs.size() - first;
            void *regs = nullptr;
            if ((status = sloCOMPILER_Allocate(compiler, n * sizeof(slsLOGICAL_REG), &regs)) < 0)
                return status;
            std::memcpy(regs, &leaves.regs[first], n * sizeof(slsLOGICAL_REG));
            member->logicalRegs = regs;
            member->logicalRegCount = (uint32_t)n;
        }
    }
    if (named) {
        /* Later instances repeat the members with their own address. */
        const size_t members = leaves.regs.size();
        // The walk made instance 0, so copies start at 1. With 4 registers a block, instance 2 has
        // numbers 8 to 11. The copies keep symbolIndex, so the instances share one set of member
        // symbols.
        for (int32_t e = 1; e < instances; ++e)
            for (size_t i = 0; i < members; ++i) {
                slsBLOCK_MEMBER_INFO info =
                    *static_cast<const slsBLOCK_MEMBER_INFO *>(leaves.regs[i].memberInfo);
                info.addressElement = (uint32_t)e;
                void *copy = nullptr;
                if ((status = sloCOMPILER_Allocate(compiler, sizeof info, &copy)) < 0)
                    return status;
                std::memcpy(copy, &info, sizeof info);
                // Copied out first because push_back may move the vector's storage.
                slsLOGICAL_REG reg = leaves.regs[i];
                reg.memberInfo = copy;
                leaves.regs.push_back(reg);
            }
        void *regs = nullptr;
        const size_t n = leaves.regs.size();
        if (n == 0)
            return slvSTATUS_COMPILE_ERROR;
        if ((status = sloCOMPILER_Allocate(compiler, n * sizeof(slsLOGICAL_REG), &regs)) < 0)
            return status;
        std::memcpy(regs, leaves.regs.data(), n * sizeof(slsLOGICAL_REG));
        name->logicalRegs = regs;
        name->logicalRegCount = (uint32_t)n;
    }
    return name->logicalRegCount ? slvSTATUS_OK : slvSTATUS_COMPILE_ERROR;
}

namespace {

/* Marks of a uniform-block member read from memory: the uniform is read at
 * an immediate offset (0x20000), or at a run-time offset (0x1000, and its
 * block is dynamically indexed). */
constexpr uint32_t kReadAtImmediateOffset = 0x20000, kReadAtRunTimeOffset = 0x1000;

void markUniformRead(sloCOMPILER *compiler, const slsBLOCK_MEMBER_INFO *info, bool dynamic) {
    qxUNIFORM *uniform = nullptr;
    // Storage members are left out because their symbolIndex names a variable, not a uniform. A
    // failed lookup is no error: the load is already emitted and goes ahead without the mark.
    if (info->isStorage ||
        qxSHADER_GetUniform(compiler->binary, (uint32_t)info->symbolIndex, &uniform) < 0 ||
        !uniform)
        return;
    if (!dynamic) {
        uniform->flags |= kReadAtImmediateOffset;
        return;
    }
    uniform->flags |= kReadAtRunTimeOffset;
    qxUNIFORM_BLOCK *block = nullptr;
    if (uniform->blockIndex >= 0 &&
        qxSHADER_GetUniformBlock(compiler->binary, (uint32_t)uniform->blockIndex, &block) >= 0 &&
        block)
        block->flags |= qxUNIFORM_BLOCK_DYNAMICALLY_INDEXED;
}

} // namespace

extern "C" qxeSTATUS slLoadBlockMember(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                       const slsROPERAND *rop, slsROPERAND *loaded) {
    const slsOPERAND_REG &reg = rop->u.reg;
    const slsBLOCK_MEMBER_INFO *info = infoOf(reg);
    Place place;
    qxeSTATUS status = placeOf(compiler, lineNo, stringNo, reg, rop->dataType, rop->arrayIndex,
                               rop->matrixIndex, rop->vectorIndex, &place);
    if (status < 0)
        return status;
    const uint32_t element = place.elementType;
    const uint32_t precision = reg.precision;
    const uint32_t load = info->localMemory ? slvOPCODE_LOAD_L : slvOPCODE_LOAD;
    const uint32_t temp = slNewTempRegs(compiler, qxGetDataTypeSize(element));
    // For a uniform or storage block, perVertexIndex carries the instance index of a block array.
    const slsSOURCE base = addressSource(compiler, info, rop->perVertexIndex);
    slsTARGET t = slgen::tempTarget(temp, element, precision, 0);
    const uint32_t n = qxGetDataTypeComponentCount(element);
    if (place.step != 4u && n > 1) {
        /* A column of a row-major matrix: its components lie one matrix
         * stride apart. */
        t.dataType = qxGetComponentDataType(element);
        // One load a component, each with its own enable bit: for a three-component column with
        // stride 16, x, y and z come from 0, 16 and 32 bytes past the place. A run-time offset
        // costs an extra add each time.
        for (uint32_t i = 0; i < n; ++i) {
            t.enable = (uint8_t)(1u << i);
            slsSOURCE at;
            if ((status = offsetSource(compiler, lineNo, stringNo, place, i * place.step, &at)) <
                    0 ||
                (status = slEmitCode2(compiler, lineNo, stringNo, load, &t, &base, &at)) < 0)
                return status;
        }
    } else {
        t.enable = (uint8_t)qxGetDefaultEnable(element);
        slsSOURCE at;
        if ((status = offsetSource(compiler, lineNo, stringNo, place, 0, &at)) < 0 ||
            (status = slEmitCode2(compiler, lineNo, stringNo, load, &t, &base, &at)) < 0)
            return status;
    }
    markUniformRead(compiler, info, place.dynamic);
    *loaded = *rop;
    // The result must look like a plain temporary. With the old qualifier or record left in place
    // it would be taken for block memory and loaded again.
    loaded->u.reg.qualifier = 0;
    loaded->u.reg.ownerRef = 0;
    loaded->u.reg.memberInfo = nullptr;
    loaded->u.reg.regIndex = temp;
    loaded->u.reg.dataType = element;
    /* A loaded column keeps the operand's selection: the matrix's own
     * selection names the column's components in order. */
    if (qxIsScalarDataType(element)) {
        /* one component was loaded: it is the whole value */
        loaded->u.reg.componentSelection = slGetDefaultComponentSelection(element);
        // placeOf has applied the vector index, so it is cleared; applied again it would select
        // from a value of one component.
        loaded->vectorIndex.mode = slvINDEX_NONE;
        loaded->vectorIndex.value = 0;
    }
    // These indices went into the address and must not be applied a second time to the loaded
    // register. For a vector element the vector index stays, to pick the component from the
    // register.
    loaded->matrixIndex.mode = slvINDEX_NONE;
    loaded->matrixIndex.value = 0;
    loaded->arrayIndex.mode = slvINDEX_NONE;
    loaded->arrayIndex.value = 0;
    loaded->perVertexIndex.mode = slvINDEX_NONE;
    loaded->perVertexIndex.value = 0;
    return slvSTATUS_OK;
}

extern "C" qxeSTATUS slBlockMemberAddress(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                          const slsROPERAND *rop, slsSOURCE *address) {
    const slsOPERAND_REG &reg = rop->u.reg;
    Place place;
    qxeSTATUS status = placeOf(compiler, lineNo, stringNo, reg, rop->dataType, rop->arrayIndex,
                               rop->matrixIndex, rop->vectorIndex, &place);
    if (status < 0)
        return status;
    if (!qxIsScalarDataType(rop->dataType) || qxIsMatrixDataType(place.elementType))
        return slGenNotBuilt(compiler, lineNo, stringNo, "atomic on a block member of this type");
    uint32_t extra = 0;
    // This is the case of a constant place; with a run-time index placeOf has narrowed the element
    // to a scalar and extra stays 0. Selecting y of a plain vector gives 1 * 4 = 4.
    if (!qxIsScalarDataType(place.elementType)) {
        /* one component of a vector: the selection names it */
        if (rop->vectorIndex.mode != slvINDEX_NONE && rop->vectorIndex.mode != slvINDEX_CONSTANT)
            return slGenNotBuilt(compiler, lineNo, stringNo, "indexed block member");
        const uint32_t i = rop->vectorIndex.mode == slvINDEX_CONSTANT ? rop->vectorIndex.value : 0;
        extra = componentAt(reg.componentSelection, i) * place.step;
    }
    slsSOURCE delta;
    if ((status = offsetSource(compiler, lineNo, stringNo, place, extra, &delta)) < 0)
        return status;
    // A constant offset is retyped to match the unsigned address in the add.
    if (delta.type == slvSOURCE_CONSTANT)
        delta.dataType = qxSHADER_UINT_X1;
    const slsSOURCE base = addressSource(compiler, infoOf(reg), rop->perVertexIndex);
    const uint32_t addressReg = slNewTempRegs(compiler, 1);
    const slsTARGET at =
        slgen::tempTarget(addressReg, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, qxSL_ENABLE_X);
    // Unlike a load, which passes base and offset apart, the user of this address gets one
    // register with the full sum in x.
    if ((status = slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_ADD, &at, &base, &delta)) < 0)
        return status;
    *address = slgen::tempSource(addressReg, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, 0x00);
    return slvSTATUS_OK;
}

extern "C" qxeSTATUS slStoreBlockMember(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                        const slsLOPERAND *target, const slsROPERAND *value) {
    const slsOPERAND_REG &reg = target->reg;
    const slsBLOCK_MEMBER_INFO *info = infoOf(reg);
    Place place;
    qxeSTATUS status =
        placeOf(compiler, lineNo, stringNo, reg, target->dataType, target->arrayIndex,
                target->matrixIndex, target->vectorIndex, &place);
    if (status < 0)
        return status;
    const uint32_t element = place.elementType;
    /* Which register component each value component goes to. */
    const slsCOMPONENT_SELECTION &sel = reg.componentSelection;
    const uint8_t written[4] = {sel.x, sel.y, sel.z, sel.w};
    uint32_t count = qxGetDataTypeComponentCount(target->dataType);
    uint8_t single = written[0];
    if (qxIsScalarDataType(element)) {
        /* placeOf has chosen the component already */
        single = 0;
        count = 1;
    } else if (qxIsScalarDataType(target->dataType) && !qxIsScalarDataType(reg.dataType)) {
        // One component of a vector: the constant index goes through the selection, so index 1 of
        // a z, x selection writes x.
        if (target->vectorIndex.mode != slvINDEX_CONSTANT)
            return slGenNotBuilt(compiler, lineNo, stringNo, "indexed block member");
        single = written[target->vectorIndex.value & 3u];
        count = 1;
    }
    /* A value read from block memory is loaded whole before the first
     * component is stored: it may be the very memory being written
     * (d.v = d.v.yx). */
    slsROPERAND whole = *value;
    if (value->isReg && (value->u.reg.qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER ||
                         value->u.reg.qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER)) {
        // value is then pointed at the local copy, so the loop reads the loaded temporaries and
        // not the original operand.
        if ((status = slLoadBlockMember(compiler, lineNo, stringNo, value, &whole)) < 0)
            return status;
        value = &whole;
    }
    const slsSOURCE base = addressSource(compiler, info, target->perVertexIndex);
    const uint32_t component = qxGetComponentDataType(element);
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        // Writing a two-component value to a z, x selection sends its first component to byte 2 *
        // 4 = 8 and its second to byte 0 of the vector.
        const uint32_t c = count == 1 ? single : written[i];
        /* address = block address + the component's byte offset */
        slsSOURCE delta;
        if ((status = offsetSource(compiler, lineNo, stringNo, place, (c & 3u) * place.step,
                                   &delta)) < 0)
            return status;
        const uint32_t addressReg = slNewTempRegs(compiler, 1);
        const slsTARGET at =
            slgen::tempTarget(addressReg, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, qxSL_ENABLE_X);
        if (delta.type == slvSOURCE_CONSTANT)
            delta.dataType = qxSHADER_UINT_X1;
        if ((status = slEmitCode2(compiler, lineNo, stringNo, slvOPCODE_ADD, &at, &base, &delta)) <
            0)
            return status;
        const slsSOURCE address =
            slgen::tempSource(addressReg, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, 0x00);
        // A scalar value is used whole in each round, so it is repeated if the target has several
        // components; a vector gives up component i.
        slsROPERAND piece = *value;
        if (!qxIsScalarDataType(value->dataType))
            slGetVectorROperandSlice(value, (uint8_t)i, 1, &piece);
        slsSOURCE data;
        if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, &piece, &data)) < 0)
            return status;
        // One component is stored at a time, so the target has the component type and x alone
        // enabled; the address operand says where the value goes.
        const slsTARGET t = slgen::tempTarget(0, component, reg.precision, qxSL_ENABLE_X);
        if ((status = slEmitCode2(compiler, lineNo, stringNo,
                                  info->localMemory ? slvOPCODE_STORE_L : slvOPCODE_STORE1, &t,
                                  &address, &data)) < 0)
            return status;
    }
    return slvSTATUS_OK;
}

/* length() of a run-time sized array (the last member of a storage block):
 * the element count that the block's address uniform carries beside the
 * address, its y component (the uniform read as an int pair), in the
 * block's register of that uniform (the element of an array of blocks,
 * picked at run time when its index is). */
extern "C" slmBUILTIN_GENERATOR(_GenTlmArrayLengthMethodCode) {
    (void)codeGenerator;
    const uint32_t lineNo = callExpr->exprBase.base.lineNo;
    const uint32_t stringNo = callExpr->exprBase.base.stringNo;
    slsIOPERAND *result = static_cast<slsIOPERAND *>(iOperand);
    // Exactly one argument with a register is needed. Registers of an array of structs share the
    // address uniform, so the first one is enough.
    if (operandCount != 1 || !operandsParameters || !result || !operandsParameters[0].rOperands ||
        operandsParameters[0].operandCount == 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsROPERAND &array = static_cast<const slsROPERAND *>(operandsParameters[0].rOperands)[0];
    if (!array.isReg || array.u.reg.qualifier != slvSTORAGE_STORAGE_BLOCK_MEMBER ||
        !array.u.reg.memberInfo)
        return slGenNotBuilt(compiler, lineNo, stringNo, "length() of this array");
    slsSOURCE length = addressSource(compiler, infoOf(array.u.reg), array.perVertexIndex);
    const qxUNIFORM *address = slUniformOfRef(compiler, length.u.uniform);
    if (!address)
        return slvSTATUS_COMPILE_ERROR;
    // addressSource describes the address as one unsigned value; the type and swizzle are changed
    // so that the same register yields the count instead.
    length.dataType = qxSHADER_INTEGER_X2;
    length.precision = address->precision;
    length.swizzle = 0x55; /* .y */
    const slsTARGET target =
        slgen::tempTarget(result->tempRegIndex, qxSHADER_INTEGER_X1, result->precision, 0x1);
    return slEmitCode1(compiler, lineNo, stringNo, slvOPCODE_ASSIGN, &target, &length);
}
