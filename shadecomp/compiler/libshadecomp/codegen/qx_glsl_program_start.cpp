/* Program-start steps: compute special variables, binding checks and the
 * registers allocated before the first function. */
#include "qx_glsl_program_start.h"

#include <cstring>
#include <map>
#include <vector>

#include "qx_glsl_block_members.h"
#include "qx_glsl_builtin_gen.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_constant_lists.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_language.h"
#include "qx_glsl_memory_layout.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "qx_glsl_symbols.h"
#include "qx_glsl_tokens.h"
#include "tsc_caps.h"

namespace {

constexpr uint32_t kComputeShader = 3;
constexpr uint32_t kFragmentShader = 2;
// A compile whose patchId has this value gives registers to all uniforms and uniform-block members
// in keepsUniformRegisters, whether or not they are read.
constexpr uint32_t kPatchAllUniforms = 2;

/* Words of the language caps that bound explicit bindings. */
constexpr uint32_t kSamplerBindingWord = qxGLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS;
constexpr uint32_t kImageBindingWord = qxGLSL_MAX_IMAGE_UNITS;
constexpr uint32_t kAtomicCounterBindingWord = qxGLSL_MAX_ATOMIC_COUNTER_BINDINGS;
constexpr uint32_t kUniformBlockBindingWord = qxGLSL_MAX_UNIFORM_BUFFER_BINDINGS;
constexpr uint32_t kStorageBlockBindingWord = qxGLSL_MAX_STORAGE_BLOCK_BINDING_POINTS;

/* Layout bits of a uniform's type (and of a uniform block's type) that
 * keep its registers even when the program does not read it. */
constexpr int32_t kUniformKeepLayout = 0x10;
// Either of the two bits is enough, because the test is for a non-zero result and not for both
// bits.
constexpr int32_t kBlockKeepLayout = 0x1 | 0x2;

/* Uniform flags that mark an atomic counter of another category. */
constexpr uint32_t kAtomicCounterFlagMask = 0x3F;
// Compared for equality with the whole masked field, so it is not a single-bit test: flags 0x56
// masked with 0x3F give 0x16 (22) and match, while 0x17 does not.
constexpr uint32_t kAtomicCounterFlags = 22;

/* The input the full new linker supplies for gl_LocalInvocationIndex. */
constexpr const char *kLinkerIndexSymbol = "#local_invocation_index";

// Asked both when registers are generated and when objects are counted. The two callers must get
// the same answer, or the count would leave out the linker's index input.
bool fullNewLinker() {
    return qxUseFullNewLinker(qxGetHWCaps()->featureFlags[0] & qxHW_CAPS_FEATURE_FULL_NEW_LINKER) !=
           0;
}

int32_t specialVariableError(sloCOMPILER *compiler, const char *symbol) {
    sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR, "error in parsing special variable '%s'",
                       symbol);
    return slvSTATUS_COMPILE_ERROR;
}

// Success guarantees a name with a data type, which callers then dereference without a test. After
// a failure *out may still hold a name that lacks a type, so it must not be used.
int32_t findSpecialVariable(sloCOMPILER *compiler, const char *symbol, slsNAME **out) {
    *out = nullptr;
    if (sloCOMPILER_SearchBuiltinName(compiler, symbol, out) < 0 || !*out || !(*out)->dataType)
        return specialVariableError(compiler, symbol);
    return slvSTATUS_OK;
}

/* A register operand of a name's first logical register through a
 * selection of count components starting at first. */
slsROPERAND registerOperand(const slsNAME *name, uint32_t type, uint8_t first, uint8_t count) {
    // Reads record 0 unchecked: the name must already have at least one logical register, which
    // callers ensure through slsNAME_AllocLogicalRegs and a test of logicalRegCount.
    const slsLOGICAL_REG &reg = static_cast<const slsLOGICAL_REG *>(name->logicalRegs)[0];
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    // The operand's own type is what the selection yields, while u.reg.dataType below stays that
    // of the whole register. Reading two components of a wider vector therefore carries two
    // different types.
    r.dataType = type;
    r.isReg = 1;
    r.u.reg.dataType = reg.dataType;
    r.u.reg.precision = name->dataType->precision;
    r.u.reg.qualifier = (uint8_t)reg.qualifier;
    r.u.reg.ownerRef = reg.ownerRef;
    r.u.reg.memberInfo = reg.memberInfo;
    r.u.reg.regIndex = reg.regIndex;
    // Entries past count may run beyond component 3 but are not used as they stand. With first 1
    // and count 2 the selection is {2, 1, 2, 3, 4}; the swizzle conversion repeats the last
    // counted component, giving y, z, z, z.
    r.u.reg.componentSelection = {count, first, (uint8_t)(first + 1), (uint8_t)(first + 2),
                                  (uint8_t)(first + 3)};
    return r;
}

// The cleared isReg is what makes readers take the constant member of the union, so the memset
// must come before the fields are filled.
slsROPERAND uintConstant(uint32_t value) {
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    r.dataType = r.u.constant.dataType = qxSHADER_UINT_X1;
    r.u.constant.precision = qxSHADER_PRECISION_HIGH;
    r.u.constant.valueCount = 1;
    r.u.constant.values[0] = value;
    return r;
}

/* A declared local size; an undeclared dimension is 1. */
uint32_t localSize(const slsLAYOUT_QUALIFIER &layout, int32_t bit, int32_t value) {
    // Both the layout bit and a positive value are required, so a value without its bit is
    // ignored. With only local_size_x = 8 declared, x gives 8 and y gives 1.
    return (layout.ids & bit) && value > 0 ? (uint32_t)value : 1u;
}

/* The language-caps word bounding a binding of type, or -1 when the type
 * takes no binding check. */
int32_t bindingLimitWord(const slsDATA_TYPE *type) {
    // Atomic counters are recognised by the declared token type, before the element kind is looked
    // at; the other cases go by element kind alone.
    if (type->type == T_ATOMIC_UINT)
        return (int32_t)kAtomicCounterBindingWord;
    const uint32_t kind = type->elementType;
    // Structs are excluded explicitly, so a struct uniform never falls under the sampler limit.
    if (kind >= slvTYPE_SAMPLER2D && kind <= slvTYPE_SAMPLEREXTERNALOES && kind != slvTYPE_STRUCT)
        return (int32_t)kSamplerBindingWord;
    if (kind >= slvTYPE_IMAGE2D && kind <= slvTYPE_UIMAGECUBEARRAY)
        return (int32_t)kImageBindingWord;
    if (kind == slvTYPE_UNIFORM_BLOCK)
        return (int32_t)kUniformBlockBindingWord;
    if (kind == slvTYPE_STORAGE_BLOCK || kind == slvTYPE_IO_BLOCK)
        return (int32_t)kStorageBlockBindingWord;
    return -1;
}

/* A uniform or uniform-block member whose registers are made at the
 * program's start. */
bool keepsUniformRegisters(const sloCOMPILER *compiler, const slsNAME *name) {
    // Shared by _GenUniformAndUBO and slCountProgramStartObjects. A change to the conditions here
    // alters allocation and counting together; testing separately in either place would let them
    // drift apart.
    const slsDATA_TYPE *type = name->dataType;
    if (name->type != slvNAME_VARIABLE || !type)
        return false;
    const slsNAME *block = name->u.variableInfo.interfaceBlock;
    const bool blockMember =
        block && block->dataType && block->dataType->elementType == slvTYPE_UNIFORM_BLOCK;
    // Membership in a uniform block takes precedence over the name's own qualifier, so a member is
    // judged by its block's rules below even if it is itself qualified as a uniform.
    const bool uniform = type->qualifier == slvSTORAGE_UNIFORM && !blockMember;
    if (!uniform && !blockMember)
        return false;
    if (compiler->patchId == kPatchAllUniforms || name->u.variableInfo.isReferenced ||
        (type->layout.ids & kUniformKeepLayout) != 0)
        return true;
    // From here on the name is unread and has no keep bit of its own. A plain uniform then
    // survives only through its desktop flag or an auxiliary record, a block member only through
    // the layout of its block.
    if (uniform)
        return name->u.variableInfo.isDesktopUniform || name->auxRecord;
    return (block->dataType->layout.ids & kBlockKeepLayout) != 0;
}

} // namespace

extern "C" {

// Loads the shared vector constants of one element kind into temporaries and attaches a register
// record to each name, so that later uses can read the register. Does nothing unless the sharing
// optimization is on. Any kind other than slvTYPE_INT selects the float group.
int32_t _GenVecConstants(sloCOMPILER *compiler, uint32_t elementKind) {
    if (!(compiler->compileFlags & slvOPTIMIZATION_SHARE_VEC_CONSTANTS))
        return slvSTATUS_OK;
    const uint32_t group =
        elementKind == slvTYPE_INT ? slvVEC_CONSTANT_GROUP_INT : slvVEC_CONSTANT_GROUP_FLOAT;
    // Lists are indexed by size minus one, so the loop visits indices 3, 2 and 1; index 0 is not
    // touched. Longer vectors get their temporaries first.
    for (uint32_t size = 4; size >= 2; --size) {
        slmLIST_FOR_EACH(&compiler->vecConstants[group][size - 1], node) {
            slsNAME *name = reinterpret_cast<slsNAME *>(node);
            const sloIR_CONSTANT *value = name->u.variableInfo.constant;
            // A name that already has registers is passed over, so a repeated run neither
            // allocates nor loads it twice.
            if (name->logicalRegCount || !name->dataType || !value)
                continue;
            const uint32_t dataType = slsDATA_TYPE_ConvElementDataType(name->dataType);
            const uint32_t precision = name->dataType->precision;
            const uint32_t count = qxGetDataTypeComponentCount(dataType);
            // The count check keeps the copy from reading past the stored values, and the limit
            // keeps it inside the operand's 16-entry array.
            if (value->valueCount != count || count > slvMAX_CONSTANT_VALUES)
                continue;
            // The i-operand is filled by hand with the type's full register count, so the
            // temporaries belong to this constant alone and their index can be recorded below.
            slsIOPERAND temps{dataType, precision,
                              slNewTempRegs(compiler, qxGetDataTypeSize(dataType))};
            slsLOPERAND target;
            slsLOPERAND_InitializeUsingIOperand(&target, &temps);
            slsROPERAND source;
            std::memset(&source, 0, sizeof source);
            source.dataType = source.u.constant.dataType = dataType;
            source.u.constant.precision = precision;
            source.u.constant.valueCount = count;
            std::memcpy(source.u.constant.values, value->values, count * sizeof(uint32_t));
            int32_t status =
                slGenAssignCode(compiler, name->lineNo, name->stringNo, &target, &source);
            void *block = nullptr;
            if (status >= 0)
                status = sloCOMPILER_Allocate(compiler, sizeof(slsLOGICAL_REG), &block);
            if (status < 0)
                return status;
            slsLOGICAL_REG *reg = static_cast<slsLOGICAL_REG *>(block);
            std::memset(reg, 0, sizeof *reg);
            reg->dataType = dataType;
            reg->regIndex = (uint16_t)temps.tempRegIndex;
            reg->componentCount = (uint8_t)count;
            reg->componentSelection = (uint8_t)qxGetDefaultSwizzle(dataType);
            // The name is changed only after both the move and the allocation have succeeded; on a
            // failure it still counts as having no registers.
            name->logicalRegs = block;
            name->logicalRegCount = 1;
        }
    }
    return slvSTATUS_OK;
}

// Gives gl_NumWorkGroups its registers in compute shaders of ES 3.1 or above. A missing name is
// not an error here, unlike in findSpecialVariable, and no test is made of whether the shader
// reads it.
int32_t _GenWorkGroupSize(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (compiler->shaderType != kComputeShader || !sloCOMPILER_IsES31VersionOrAbove(compiler))
        return slvSTATUS_OK;
    slsNAME *name = nullptr;
    if (sloCOMPILER_SearchBuiltinName(compiler, "gl_NumWorkGroups", &name) < 0 || !name)
        return slvSTATUS_OK;
    return slsNAME_AllocLogicalRegs(compiler, generator, name);
}

// Returns OK with a null block when there are no shared variables, so callers must test the
// pointer as well as the status. The pointer is set only at the end, and therefore stays null on
// an error too.
int32_t _CreateSharedVariableStorageBlock(sloCOMPILER *compiler, uint32_t lineNo,
                                          slsNAME **blockName) {
    *blockName = nullptr;
    if (slsLIST_IsEmpty(&compiler->sharedVariables))
        return slvSTATUS_OK;
    slsDATA_TYPE *type = nullptr;
    int32_t status = slsDATA_TYPE_Construct(compiler, T_BUFFER, nullptr, &type);
    if (status < 0)
        return status;
    type->flags |= slmDATA_TYPE_FLAG_SHARED_VARIABLE_BLOCK;
    slsNAME *block = nullptr;
    if ((status = slsNAME_SPACE_CreateName(compiler, compiler->globalSpace, lineNo, 0,
                                           slvNAME_BLOCK, type, "#sh_local_address", 0,
                                           slsNAME_EXTENSION{0, 0}, 0, &block)) < 0)
        return status;
    block->isBuiltInMapped = 1;
    /* The list holds the variables last declared first; inserting each at
     * the front puts the members in declaration order. */
    slmLIST_FOR_EACH(&compiler->sharedVariables, node) {
        slsNAME *variable = reinterpret_cast<slsSHARED_VARIABLE *>(node)->name;
        if (!variable || !variable->dataType)
            return slvSTATUS_COMPILE_ERROR;
        // Changes the variable's type record in place. Together with interfaceBlock this turns the
        // variable into a member of the block, so it must happen before registers are allocated
        // for the members.
        variable->dataType->qualifier = slvSTORAGE_STORAGE_BLOCK_MEMBER;
        variable->u.variableInfo.interfaceBlock = block;
        slsBLOCK_MEMBER_ENTRY *member = nullptr;
        if ((status = sloCOMPILER_Allocate(compiler, sizeof *member,
                                           reinterpret_cast<void **>(&member))) < 0)
            return status;
        member->field = variable;
        member->isUsed = 1;
        // For variables declared a, b, c the source list runs c, b, a, and the member list grows
        // as c, then b c, then a b c.
        slsLIST_InsertFirst(&block->u.blockInfo.memberList, &member->node);
    }
    *blockName = block;
    return slvSTATUS_OK;
}

/* Shared variables live in one storage block of local memory: its members
 * get their registers, and its base address is kept in a temporary that
 * the back end knows as "#sh_localMemoryAddress". */
int32_t genSharedVariableBlock(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    slsNAME *block = nullptr;
    int32_t status = _CreateSharedVariableStorageBlock(compiler, 0, &block);
    if (status < 0 || !block)
        return status;
    // The member list cannot be empty here: a block is returned only when there was at least one
    // shared variable, and each one adds an entry.
    const slsBLOCK_MEMBER_ENTRY *first =
        reinterpret_cast<const slsBLOCK_MEMBER_ENTRY *>(block->u.blockInfo.memberList.next);
    const uint32_t base = slNewTempRegs(compiler, 1);
    compiler->binary->flags |= qxSHADER_FLAG_LOCAL_MEMORY;
    /* the members' registers record where their base lies */
    block->u.blockInfo.blockFlags |= slvBLOCK_FLAG_BASE_IN_REGISTER;
    block->u.blockInfo.baseRegister = base;
    if ((status = slsNAME_AllocLogicalRegs(compiler, generator, first->field)) < 0)
        return status;
    int16_t variable = 0;
    if ((status = slNewVariable(compiler, 0, 0, "#sh_localMemoryAddress", base, qxSHADER_UINT_X1, 0,
                                qxSHADER_PRECISION_HIGH, 1, &variable)) < 0)
        return status;
    qxUNIFORM_BLOCK *object = nullptr;
    qxUNIFORM *address = nullptr;
    // blockRef is an index plus one, so 0 means that no back-end block exists and has to be caught
    // before the subtraction. It is read after the register allocation above for the same reason.
    if (!block->u.blockInfo.blockRef ||
        qxSHADER_GetStorageBlock(compiler->binary, block->u.blockInfo.blockRef - 1, &object) < 0 ||
        !object ||
        qxSHADER_GetUniform(compiler->binary, (uint32_t)object->uniformIndex, &address) < 0 ||
        !address)
        return slvSTATUS_COMPILE_ERROR;
    slsROPERAND source;
    std::memset(&source, 0, sizeof source);
    source.dataType = qxSHADER_UINT_X1;
    source.isReg = 1;
    source.u.reg.dataType = qxSHADER_UINT_X1;
    source.u.reg.precision = qxSHADER_PRECISION_HIGH;
    source.u.reg.qualifier = slvSTORAGE_UNIFORM;
    // The source is the block's address uniform itself. ownerRef takes the reference form of its
    // index, because 0 in that field means a temporary.
    source.u.reg.ownerRef = slSymbolRef(address->index);
    source.u.reg.componentSelection = slGetDefaultComponentSelection(qxSHADER_UINT_X1);
    // Built by hand instead of with slsIOPERAND_New, which would take a fresh temporary. The move
    // must land in base, the register already recorded in the block and in the named variable.
    slsIOPERAND t{qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH, base};
    slsLOPERAND target;
    slsLOPERAND_InitializeUsingIOperand(&target, &t);
    return slGenAssignCode(compiler, 0, 0, &target, &source);
}

// Prepares gl_LocalInvocationIndex and then the shared-variable block. An unread index needs no
// code, the full new linker receives it as an input, and otherwise it is computed from
// gl_LocalInvocationID. Each successful path ends in genSharedVariableBlock, so a new early return
// must call it too, or shared variables would be left without registers.
int32_t _GenInitSpecialVariables(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (compiler->shaderType != kComputeShader)
        return slvSTATUS_OK;
    slsNAME *index = nullptr;
    int32_t status = findSpecialVariable(compiler, "gl_LocalInvocationIndex", &index);
    if (status < 0)
        return status;
    if (!index->u.variableInfo.isReferenced)
        return genSharedVariableBlock(compiler, generator);
    const slsLAYOUT_QUALIFIER &layout = compiler->defaultInLayout.layout;
    // One declared dimension is enough to pass; localSize supplies 1 for those left out. The test
    // is reached only when the shader reads the index.
    if (!(layout.ids & (int32_t)slmLAYOUT_LOCAL_SIZE_MASK)) {
        sloCOMPILER_Report(compiler, index->lineNo, index->stringNo, slvREPORT_ERROR,
                           "input layout qualifiers local_size_x, local_size_y, local_size_z "
                           "have not been specified for special variable "
                           "'gl_LocalInvocationIndex'");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (fullNewLinker()) {
        /* The linker supplies the index as an input of its own: the name
         * (of this compile's built-in space) becomes that input. */
        if (index->mySpace != compiler->builtinSpace)
            return slGenNotBuilt(compiler, index->lineNo, index->stringNo,
                                 "gl_LocalInvocationIndex shared between compiles");
        const char *symbol = nullptr;
        slsDATA_TYPE *input = nullptr;
        // The type is cloned because its qualifier has to become an input; the original record
        // keeps its own. The name is updated only after both calls succeed, so it is never left
        // half changed.
        if ((status = sloCOMPILER_AllocatePoolString(compiler, kLinkerIndexSymbol, &symbol)) < 0 ||
            (status = sloCOMPILER_CloneDataType(compiler, slvSTORAGE_VARYING_IN,
                                                index->dataType->precision, index->dataType,
                                                &input)) < 0)
            return status;
        index->symbol = symbol;
        index->dataType = input;
        index->isBuiltInMapped = 1;
        return genSharedVariableBlock(compiler, generator);
    }
    slsNAME *id = nullptr;
    if ((status = findSpecialVariable(compiler, "gl_LocalInvocationID", &id)) < 0 ||
        (status = slsNAME_AllocLogicalRegs(compiler, generator, index)) < 0 ||
        (status = slsNAME_AllocLogicalRegs(compiler, generator, id)) < 0)
        return status;
    // registerOperand and the result operand below read record 0 of both names, so a successful
    // allocation that produced no register must stop here.
    if (!index->logicalRegCount || !id->logicalRegCount)
        return slvSTATUS_COMPILE_ERROR;
    const uint32_t sx = localSize(layout, (int32_t)slmLAYOUT_LOCAL_SIZE_X, layout.localSizeX);
    const uint32_t sy = localSize(layout, (int32_t)slmLAYOUT_LOCAL_SIZE_Y, layout.localSizeY);
    const uint32_t line = index->lineNo, string = index->stringNo;
    /* t1 = id.yz * sx; t2 = t1.y * sy; index = t2 + t1.x + id.x. */
    slsIOPERAND t1, t2;
    slsIOPERAND_New(compiler, &t1, qxSHADER_UINT_X2, qxSHADER_PRECISION_HIGH);
    slsIOPERAND_New(compiler, &t2, qxSHADER_UINT_X1, qxSHADER_PRECISION_HIGH);
    const slsROPERAND idYZ = registerOperand(id, qxSHADER_UINT_X2, 1, 2);
    const slsROPERAND idX = registerOperand(id, qxSHADER_UINT_X1, 0, 1);
    const slsROPERAND kx = uintConstant(sx), ky = uintConstant(sy);
    slsROPERAND t1x, t1y, t2r;
    slsROPERAND_InitializeUsingIOperand(&t1x, &t1);
    t1y = t1x;
    t1x.dataType = t1y.dataType = qxSHADER_UINT_X1;
    // t1 holds two products side by side: x is id.y * sx and y is id.z * sx. These two scalar
    // views let the y product be scaled again while the x product is kept for the sum.
    t1x.u.reg.componentSelection = {1, 0, 0, 0, 0};
    t1y.u.reg.componentSelection = {1, 1, 1, 1, 1};
    slsROPERAND_InitializeUsingIOperand(&t2r, &t2);
    slsIOPERAND result;
    result.dataType = qxSHADER_UINT_X1;
    result.precision = qxSHADER_PRECISION_HIGH;
    // The result is written straight into the register of the name, so later reads of
    // gl_LocalInvocationIndex find the value without a further move.
    result.tempRegIndex = static_cast<const slsLOGICAL_REG *>(index->logicalRegs)[0].regIndex;
    const slsROPERAND indexValue = registerOperand(index, qxSHADER_UINT_X1, 0, 1);
    // With sx = 4, sy = 2 and id = (3, 1, 2): t1 = (4, 8), t2 = 8 * 2 = 16, the first sum is 16 +
    // 4 = 20, and adding id.x gives 23. The z size does not enter the formula.
    if ((status = slGenArithmeticExprCode(compiler, line, string, slvOPCODE_MUL, &t1, &idYZ, &kx)) <
            0 ||
        (status = slGenArithmeticExprCode(compiler, line, string, slvOPCODE_MUL, &t2, &t1y, &ky)) <
            0 ||
        (status = slGenArithmeticExprCode(compiler, line, string, slvOPCODE_ADD, &result, &t2r,
                                          &t1x)) < 0)
        return status;
    // The index register serves as an accumulator, read and written by the same instruction. This
    // works only after the previous addition has stored the partial sum.
    if ((status = slGenArithmeticExprCode(compiler, line, string, slvOPCODE_ADD, &result,
                                          &indexValue, &idX)) < 0)
        return status;
    return genSharedVariableBlock(compiler, generator);
}

// Checks names in the global space that carry an explicit binding, and stops at the first bad one.
// Versions below ES 3.1 are not checked.
int32_t _CheckBindingForUniformAndBlock(sloCOMPILER *compiler) {
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler) || !compiler->globalSpace)
        return slvSTATUS_OK;
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
        const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
        const slsDATA_TYPE *type = name->dataType;
        if (!type || !(type->layout.ids & (int32_t)slmLAYOUT_BINDING))
            continue;
        const int32_t word = bindingLimitWord(type);
        if (word < 0)
            continue;
        const int64_t limit = (int64_t)caps->limits[word];
        // An array takes one binding per element, but an array of atomic counters sits at a single
        // binding. With a limit of 16, four samplers at binding 12 end at 16 and pass; at 13 they
        // reach 17 and fail.
        const int64_t count =
            type->type == T_ATOMIC_UINT ? 1 : (int64_t)slsDATA_TYPE_GetLogicalCountForAnArray(type);
        /* In 64 bits: a binding near the int32 limit plus the count must not
         * wrap below the limit. */
        if ((int64_t)type->layout.binding + count > limit) {
            sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                               "binding value of \"%s\" exceed the maximum value %d.", name->symbol,
                               (int)limit);
            return slvSTATUS_COMPILE_ERROR;
        }
        // A small negative binding gets past the upper check, since -1 plus a count of 1 is 0, so
        // it needs this test of its own.
        if (type->layout.binding < 0) {
            sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                               "binding value of \"%s\" is less than zero.", name->symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    return slvSTATUS_OK;
}

// Allocates registers for the names chosen by keepsUniformRegisters, in the order of the global
// list. Sampler companions are prepared only once the name's own allocation has succeeded.
int32_t _GenUniformAndUBO(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (!compiler->globalSpace)
        return slvSTATUS_OK;
    slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        int32_t status;
        if (keepsUniformRegisters(compiler, name) &&
            ((status = slsNAME_AllocLogicalRegs(compiler, generator, name)) < 0 ||
             (status = slPrepareSamplerCompanions(compiler, name)) < 0))
            return status;
    }
    return slvSTATUS_OK;
}

// Adds up the objects that the steps for uniforms, compute variables and shared variables will
// need, without emitting code. A step that starts creating further uniforms, attributes or
// variables needs a matching addition here.
int32_t slCountProgramStartObjects(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter) {
    int32_t status;
    if (compiler->globalSpace) {
        slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
            slsNAME *name = reinterpret_cast<slsNAME *>(node);
            if (!keepsUniformRegisters(compiler, name))
                continue;
            if ((status = slsNAME_Count(compiler, counter, name)) < 0)
                return status;
            counter->head.counts.uniformCount += slSamplerCompanionCount(name);
        }
    }
    if (compiler->shaderType != kComputeShader)
        return slvSTATUS_OK;
    // These names are counted whenever they are found, even if the index is unread and the
    // generating step skips them, so the count can exceed what is created. A failed lookup is
    // passed over.
    for (const char *symbol :
         {"gl_NumWorkGroups", "gl_LocalInvocationID", "gl_LocalInvocationIndex"}) {
        slsNAME *name = nullptr;
        if (sloCOMPILER_SearchBuiltinName(compiler, symbol, &name) >= 0 && name &&
            (status = slsNAME_Count(compiler, counter, name)) < 0)
            return status;
    }
    if (fullNewLinker())
        counter->head.counts.attributeCount += 1; /* the linker's index input */
    /* The shared variables' block: its address uniform, a symbol per
     * member, and the variable holding its base address. */
    uint32_t members = 0;
    slmLIST_FOR_EACH(&compiler->sharedVariables, node) {
        (void)node;
        ++members;
    }
    if (members) {
        // Three shared variables add 4 uniforms (three member symbols and the address) and 4
        // variables (three members and the base address).
        counter->head.counts.uniformCount += members + 1;
        counter->head.counts.variableCount += members + 1;
    }
    return slvSTATUS_OK;
}

// Allocates registers for built-in fragment outputs that the shader references. Only the built-in
// space is walked, so outputs declared by the shader itself are not handled in this step.
int32_t _GenFragmentOutputs(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (compiler->shaderType != kFragmentShader || !compiler->builtinSpace)
        return slvSTATUS_OK;
    slmLIST_FOR_EACH(&compiler->builtinSpace->names, node) {
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        if (name->type != slvNAME_VARIABLE || !name->isBuiltIn || !name->dataType ||
            name->dataType->qualifier != slvSTORAGE_FRAGMENT_OUT ||
            !name->u.variableInfo.isReferenced)
            continue;
        int32_t status = slsNAME_AllocLogicalRegs(compiler, generator, name);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

// Works on uniforms that already exist in the binary, so it must follow the steps that allocate
// registers. It first copies the declared offsets, then lays out the counters, and finally links
// each one to the first counter of its binding.
int32_t _GenAtomicCounterBindingUniform(sloCOMPILER *compiler) {
    /* The declared offsets (given or placed by the front end). */
    if (compiler->globalSpace) {
        slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
            const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
            // Names without registers are skipped, because the uniform is reached through the
            // owner reference in register record 0.
            if (name->type != slvNAME_VARIABLE || !name->dataType ||
                name->dataType->elementType != slvTYPE_ATOMIC_UINT || !name->logicalRegCount)
                continue;
            qxUNIFORM *u = slUniformOfRef(
                compiler, static_cast<const slsLOGICAL_REG *>(name->logicalRegs)[0].ownerRef);
            if (u)
                u->offset = name->dataType->layout.offset;
        }
    }
    std::vector<qxUNIFORM *> counters;
    const qxSHADER *shader = compiler->binary;
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
        qxUNIFORM *u = &shader->uniforms[i];
        const uint32_t category = u->category;
        // The pointers collected here lead into the shader's uniform array, so no uniform may be
        // added until the loops below are done.
        if (u->dataType == qxSHADER_ATOMIC_UINT &&
            (category == 0 || (category >= 3 && category <= 7) ||
             (u->flags & kAtomicCounterFlagMask) == kAtomicCounterFlags))
            counters.push_back(u);
    }
    /* The counter with the smallest offset of each binding, kept by binding
     * (no table sized by a binding number, which may be large). */
    std::map<int32_t, qxUNIFORM *> first;
    for (qxUNIFORM *u : counters) {
        // Looking up a new binding creates a null slot, which the next test fills. The comparison
        // is strict, so of two counters with equal offsets the earlier one stays.
        qxUNIFORM *&slot = first[u->binding];
        if (!slot || slot->offset > u->offset)
            slot = u;
        const bool isArray = u->dimensionCount > 0;
        uint16_t matrixStride = 0;
        uint32_t size = 0;
        u->offset = (int32_t)_GetDataTypeByteOffset((uint32_t)u->offset, u->dataType, 0, 0, isArray,
                                                    &matrixStride, &size, nullptr);
        u->matrixStride = matrixStride;
        u->arrayStride = isArray ? size : 0;
    }
    // A second pass is needed because a later counter can still replace the first of its binding.
    // If uniform 5 has offset 4 and uniform 6 has offset 0 at one binding, both must end up
    // pointing to 6.
    for (qxUNIFORM *u : counters)
        u->baseBindingUniform = (int32_t)first[u->binding]->index;
    return slvSTATUS_OK;
}

// Runs the steps in a fixed order and stops at the first negative status. The binding check comes
// before _GenUniformAndUBO, so a bad binding ends the compile before that step allocates
// registers, and the atomic counter step comes last because it reads the uniforms the others have
// made.
int32_t slGenProgramStartSteps(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    int32_t status;
    if ((status = _GenVecConstants(compiler, slvTYPE_FLOAT)) < 0 ||
        (status = _GenVecConstants(compiler, slvTYPE_INT)) < 0 ||
        (status = _GenWorkGroupSize(compiler, generator)) < 0 ||
        (status = _GenInitSpecialVariables(compiler, generator)) < 0 ||
        (status = _CheckBindingForUniformAndBlock(compiler)) < 0 ||
        (status = _GenUniformAndUBO(compiler, generator)) < 0 ||
        (status = _GenFragmentOutputs(compiler, generator)) < 0)
        return status;
    return _GenAtomicCounterBindingUniform(compiler);
}

} // extern "C"
