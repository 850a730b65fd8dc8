/* Generation callbacks: each lowers one IR node through the operand
 * functions and the emitter. Results travel in the parameter record: one
 * r-operand and/or one l-operand, in pool blocks the caller frees. */
#include "qx_glsl_gen_code.h"

#include <cstring>
#include <string>
#include <vector>

#include "qx_glsl_array_sizes.h"
#include "qx_glsl_builtin_calls.h"
#include "qx_glsl_side_uniforms.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_constructors.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_loops.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_condition.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_program_start.h"
#include "qx_glsl_scope.h"
#include "qx_glsl_special_statements.h"
#include "qx_glsl_stage_layouts.h"
#include "qx_glsl_static_use.h"
#include "qx_glsl_subscript.h"
#include "qx_glsl_symbols.h"

namespace {

using Params = slsGEN_CODE_PARAMETERS;

/* Layout word bit: the declaration gave a location. */
constexpr int32_t kLayoutLocationGiven = 0x100000;
// Tested in layout.ids before layout.offset is read. An atomic counter declared without an offset
// does not have this bit and gets -1 recorded instead.
constexpr int32_t kLayoutOffsetGiven = 0x4000000;
// Flag for the back-end uniform's flags word. It has the same numeric value as
// kLayoutLocationGiven, but the two belong to different words and must not be swapped.
constexpr uint32_t kAtomicCounterUniform = 0x100000;
/* Markers around a user call's argument copies. */
constexpr uint32_t kOpEndOutParam = 133, kOpStartParam = 134;

// The record must have been zeroed or filled before this call, because its pointers are handed to
// the pool as they stand. That is why the functions that visit two children clear the second
// record when the first visit fails.
void release(sloCOMPILER *compiler, Params *p) {
    slsGEN_CODE_PARAMETERS_Finalize(compiler, p);
}

/* A child visit with a fresh record; the caller releases it. */
int32_t genChild(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node, uint32_t l, uint32_t r,
                 Params *p) {
    // Clearing comes before the null test, so the caller can release the record on every path:
    // after success, after a failed visit, and for a null node. Without it the release would free
    // whatever pointers happened to be on the stack.
    std::memset(p, 0, sizeof *p);
    p->needLOperand = l;
    p->needROperand = r;
    // A null node counts as success and leaves operandCount 0 with no operand blocks. Callers that
    // need a value therefore test the operand pointer as well as the status.
    if (!node)
        return slvSTATUS_OK;
    return sloIR_OBJECT_Accept(compiler, node, v, p);
}

/* A child visit whose results are not used. */
int32_t genStatement(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node) {
    // With both request flags zero the callbacks still emit side effects but store no operands.
    // The record is released whatever the status is, since a callback may have filled part of it
    // before failing.
    Params p;
    int32_t status = genChild(compiler, v, node, 0, 0, &p);
    release(compiler, &p);
    return status;
}

/* Makes the record's pool block of count operands when the record asks for
 * that kind of operand (a struct or array value is one operand per logical
 * register, in order); fill(block) writes them. */
template <typename Operand, typename Fill>
int32_t setOperandsWith(sloCOMPILER *compiler, Params *p, uint32_t wanted, void **slot,
                        uint32_t count, Fill fill) {
    // When this kind of operand is not wanted, the slot and operandCount stay untouched and the
    // call succeeds. Callers can thus offer both kinds without testing the flags themselves.
    if (!wanted || count == 0)
        return slvSTATUS_OK;
    void *block = nullptr;
    int32_t status = sloCOMPILER_Allocate(compiler, count * sizeof(Operand), &block);
    if (status < 0)
        return status;
    // The new block is filled before the old one is freed, so the source operands may lie in the
    // very block being replaced. Swapping these two steps would read freed memory in that case.
    fill(static_cast<Operand *>(block));
    sloCOMPILER_Free(compiler, *slot);
    *slot = block;
    // The record has one count for both kinds of operand. When a node stores r-operands and
    // l-operands, both calls must pass the same count, or the second overwrites the number that
    // describes the first block.
    p->operandCount = count;
    return slvSTATUS_OK;
}

/* Stores copies of count operands (see setOperandsWith). */
template <typename Operand>
int32_t setOperands(sloCOMPILER *compiler, Params *p, uint32_t wanted, void **slot,
                    const Operand *operands, uint32_t count) {
    // The operands are copied as raw bytes, so Operand must stay a plain data type. Because they
    // are copies, the caller may release the child record the operands came from right after this
    // call.
    return setOperandsWith<Operand>(compiler, p, wanted, slot, count, [&](Operand *block) {
        std::memcpy(block, operands, count * sizeof(Operand));
    });
}

// A null record is accepted, since a node can be visited without one; nothing is stored then.
// Otherwise needROperand decides, and the caller's operands are left alone either way.
int32_t setROperands(sloCOMPILER *compiler, Params *p, const slsROPERAND *rops, uint32_t count) {
    return p ? setOperands(compiler, p, p->needROperand, &p->rOperands, rops, count) : slvSTATUS_OK;
}

// The l-operand counterpart, gated by needLOperand. It shares operandCount with the r-operands, so
// a node that answers both requests gives both calls the same count.
int32_t setLOperands(sloCOMPILER *compiler, Params *p, const slsLOPERAND *lops, uint32_t count) {
    return p ? setOperands(compiler, p, p->needLOperand, &p->lOperands, lops, count) : slvSTATUS_OK;
}

int32_t setROperand(sloCOMPILER *compiler, Params *p, const slsROPERAND *rop) {
    return setROperands(compiler, p, rop, 1);
}

int32_t setLOperand(sloCOMPILER *compiler, Params *p, const slsLOPERAND *lop) {
    return setLOperands(compiler, p, lop, 1);
}

// Null when the visit stored no r-operand, which callers that need one turn into a "not built"
// report. Otherwise it points to operandCount consecutive operands that live until the record is
// released.
const slsROPERAND *rOperandOf(const Params &p) {
    return static_cast<const slsROPERAND *>(p.rOperands);
}

const slsLOPERAND *lOperandOf(const Params &p) {
    return static_cast<const slsLOPERAND *>(p.lOperands);
}

/* A value that is one logical operand: a scalar, a vector or a matrix
 * (arrays and structs are several). */
bool singleOperand(const slsDATA_TYPE *t) {
    // A null type gives false, so callers need no null test of their own before rejecting a type.
    // A matrix counts as one operand here, although it may take several registers.
    return t && t->arrayLength == 0 && slIsNumericElementType(t->elementType);
}

// The type of one element: the array length is not part of it. Callers that allocate registers
// combine it with a separate element count.
uint32_t backEndType(const slsDATA_TYPE *t) {
    return slsDATA_TYPE_ConvElementDataType(t);
}

/* The requested operands of count registers are written straight into the
 * record's blocks: a whole array's operands are not built twice over. */
int32_t setRegOperands(sloCOMPILER *compiler, Params *p, const slsOPERAND_REG *regs,
                       uint32_t count) {
    if (!p)
        return slvSTATUS_OK;
    // The r-operands and l-operands get separate blocks built from the same registers and with the
    // same count. If the second allocation fails, the first block stays in the record and goes
    // away when the caller releases it.
    int32_t status = setOperandsWith<slsROPERAND>(compiler, p, p->needROperand, &p->rOperands,
                                                  count, [&](slsROPERAND *rops) {
                                                      for (uint32_t i = 0; i < count; ++i) {
                                                          // Pool memory is not taken to be zero. Clearing the
                                                          // operand gives the fields that are not set below,
                                                          // such as isSwizzledConstant, a defined value.
                                                          std::memset(&rops[i], 0, sizeof rops[i]);
                                                          rops[i].dataType = regs[i].dataType;
                                                          rops[i].isReg = 1;
                                                          rops[i].u.reg = regs[i];
                                                      }
                                                  });
    if (status >= 0)
        status = setOperandsWith<slsLOPERAND>(compiler, p, p->needLOperand, &p->lOperands, count,
                                              [&](slsLOPERAND *lops) {
                                                  for (uint32_t i = 0; i < count; ++i) {
                                                      // The cleared fields matter here too: with
                                                      // isComponentSelected and vectorIndex left at zero,
                                                      // the target has no component picked by genUnary yet
                                                      // and stands for the whole register.
                                                      std::memset(&lops[i], 0, sizeof lops[i]);
                                                      lops[i].dataType = regs[i].dataType;
                                                      lops[i].reg = regs[i];
                                                  }
                                              });
    return status;
}

/* The register operand of one logical register of a name. */
int32_t regOperand(const slsNAME *, const slsLOGICAL_REG *reg, const slsDATA_TYPE *type,
                   slsOPERAND_REG *out) {
    // Builds an operand for the whole register: the component selection is the default one for the
    // register's type. Precision comes from the type passed in, not from the register, so
    // genConstant can use the constant's own type for a preloaded register.
    std::memset(out, 0, sizeof *out);
    out->dataType = reg->dataType;
    out->precision = type->precision;
    out->qualifier = (uint8_t)reg->qualifier;
    out->ownerRef = reg->ownerRef;
    out->memberInfo = reg->memberInfo;
    out->regIndex = reg->regIndex;
    out->componentSelection = slGetDefaultComponentSelection(reg->dataType);
    return slvSTATUS_OK;
}

/* The register operands of a name, one per logical register (a struct or
 * array value has several): the registers are made on first use. */
int32_t nameRegisters(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, slsNAME *name,
                      std::vector<slsOPERAND_REG> *out) {
    const slsDATA_TYPE *type = name->dataType;
    // Types that cannot live in registers are turned away before the allocation below, so a
    // rejected name gets no back-end symbol from this path.
    if (!type ||
        (!slIsNumericElementType(type->elementType) && type->elementType != slvTYPE_STRUCT &&
         type->elementType != slvTYPE_UNIFORM_BLOCK && type->elementType != slvTYPE_STORAGE_BLOCK &&
         type->elementType != slvTYPE_IO_BLOCK && type->elementType != slvTYPE_ATOMIC_UINT &&
         /* a sampler or an image: a uniform, or a parameter holding its value */
         !slIsOpaqueElementType(type->elementType)))
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this type");
    int32_t status = slsNAME_AllocLogicalRegs(compiler, compiler->codeGenerator, name);
    if (status < 0)
        return status;
    // The pointer is read after the allocation on purpose: on a name's first use logicalRegs is
    // not set before slsNAME_AllocLogicalRegs has run.
    const slsLOGICAL_REG *regs = static_cast<const slsLOGICAL_REG *>(name->logicalRegs);
    out->resize(name->logicalRegCount);
    for (uint32_t i = 0; i < name->logicalRegCount; ++i)
        regOperand(name, &regs[i], type, &(*out)[i]);
    // An empty result is reported as an error, so after success callers can rely on at least one
    // operand in out.
    return out->empty() ? slGenNotBuilt(compiler, lineNo, stringNo, "variable of this type")
                        : slvSTATUS_OK;
}

} // namespace

namespace {

/* Registers of a struct value (or an array of them), in the order of its
 * logical operands: each array element, each field in declaration order,
 * nested structs flattened. Each leaf is one back-end symbol named by the
 * member rule ("s.f", "s[1].f"): a variable over fresh temporaries for a
 * local, a uniform for a uniform (register index 0 inside it). */
struct StructWalk {
    // The members are filled by position in allocStructRegs, so their order here has to match that
    // initializer. One walk serves one variable: the qualifier and the fallback precision stay
    // fixed, while nextLocation and regs change as leaves are added.
    sloCOMPILER *compiler;
    uint32_t lineNo, stringNo;
    uint8_t qualifier;
    uint32_t precision;
    int32_t nextLocation; /* of the next input or output field, -1 none given */
    // Collects the result in logical operand order. Its final size is compared with
    // slsDATA_TYPE_GetLogicalOperandCount before it is given to the name.
    std::vector<slsLOGICAL_REG> regs;

    // Recurses through nested structs and builds up the symbol on the way. For a variable s
    // declared as an array of two structs with fields a and b, the leaves come out as s[0].a,
    // s[0].b, s[1].a, s[1].b. Field order must not change, since genFieldSelection finds a field
    // by counting the operands in front of it.
    int32_t walk(const slsDATA_TYPE *type, const std::string &symbol) {
        // Kept apart from the element count, because an array of length 1 still needs its
        // subscript in the name: "s[0].f", not "s.f".
        const bool isArray = type->arrayLength != 0;
        const int32_t elements = slsDATA_TYPE_GetLogicalCountForAnArray(type);
        // The recursion ends at anything that is not a struct. An array of plain values is not
        // split up here: float b[3] is one leaf with three registers.
        if (type->elementType != slvTYPE_STRUCT) {
            /* A sampler field is a sampler uniform of its own (its unit
             * bound like a plain sampler uniform's), or in an in parameter
             * a temporary holding the unit passed in. */
            const bool opaqueField =
                slIsOpaqueElementType(type->elementType) &&
                (qualifier == slvSTORAGE_UNIFORM || qualifier == slvSTORAGE_IN ||
                 qualifier == slvSTORAGE_CONST_IN);
            if (!slIsNumericElementType(type->elementType) && !opaqueField)
                return slGenNotBuilt(compiler, lineNo, stringNo, "struct field of this type");
            /* a field keeps its own precision; the variable's where it has none */
            return leaf(slsDATA_TYPE_ConvElementDataType(type),
                        type->precision ? type->precision : precision, symbol, isArray,
                        (uint32_t)elements);
        }
        // Runs once with the unchanged symbol for a struct that is not an array, and once per
        // element with the subscript added for one that is.
        for (int32_t e = 0; e < elements; ++e) {
            const std::string element = isArray ? symbol + "[" + std::to_string(e) + "]" : symbol;
            if (!type->fieldSpace)
                return slvSTATUS_COMPILE_ERROR;
            slmLIST_FOR_EACH(&type->fieldSpace->names, node) {
                // The cast from list node to name holds as long as the node is the first thing in
                // slsNAME. The other list walks in this code rely on the same layout for names and
                // IR nodes.
                const slsNAME *field = reinterpret_cast<const slsNAME *>(node);
                int32_t status;
                if (field->dataType &&
                    (status = walk(field->dataType, element + "." + field->symbol)) < 0)
                    return status;
            }
        }
        return slvSTATUS_OK;
    }

    /* One symbol for a non-struct field (an array field is one array
     * symbol, as the object counter counts it), one register per element. */
    int32_t leaf(uint32_t dataType, uint32_t precision, const std::string &symbol, bool isArray,
                 uint32_t elements) {
        // Registers that one element takes. The element count times this is the whole leaf, and
        // element e starts e times this many registers after the first.
        const uint32_t size = qxGetDataTypeSize(dataType);
        uint32_t first = 0;
        uint32_t owner = 0; /* slSymbolRef of the back-end symbol */
        int32_t status;
        // The range test needs the parameter qualifiers from slvSTORAGE_CONST_IN to
        // slvSTORAGE_INOUT to stay next to each other in their enumeration. genFunctionCall makes
        // the same assumption.
        if (qualifier == slvSTORAGE_NONE ||
            (qualifier >= slvSTORAGE_CONST_IN && qualifier <= slvSTORAGE_INOUT)) {
            /* a local or a parameter */
            first = slNewTempRegs(compiler, elements * size);
            int16_t index = 0;
            status = slNewVariable(compiler, lineNo, stringNo, symbol.c_str(), first, dataType, 0,
                                   0, elements, &index);
        } else if (qualifier == slvSTORAGE_UNIFORM) {
            qxUNIFORM *uniform = nullptr;
            status = slNewUniformArray(compiler, lineNo, stringNo, symbol.c_str(), dataType,
                                       precision, -1, 0, isArray, elements, &uniform);
            owner = uniform ? slSymbolRef(uniform->index) : 0;
        } else if (qualifier == slvSTORAGE_VARYING_OUT) {
            /* An output per field, in temporaries of its own, one location
             * an element after the struct's given location or the next
             * automatic one. */
            int32_t at = nextLocation;
            sloCODE_GENERATOR *g = compiler->codeGenerator;
            // The automatic location is used when the struct gave none and the generator has
            // numbering switched on (-1 means off). With nextOutputLocation at 2, a field float
            // f[3] takes 2 to 4 and leaves 5 for the next output. nextLocation stays -1, so the
            // following field comes here again.
            if (at == -1 && g && g->nextOutputLocation != -1) {
                at = g->nextOutputLocation;
                g->nextOutputLocation += (int32_t)elements;
            }
            first = slNewTempRegs(compiler, elements * size);
            qxOUTPUT *output = nullptr;
            status = slNewOutputWithLocation(compiler, lineNo, stringNo, symbol.c_str(), dataType,
                                             precision, isArray ? 1 : 0, elements, first, at, -1, 0,
                                             0, 0, 0, &output);
            owner = output ? slSymbolRef(output->index) : 0;
        } else if (qualifier == slvSTORAGE_VARYING_IN) {
            /* An input per field, read from its attribute. */
            qxATTRIBUTE *attribute = nullptr;
            status = slNewAttributeWithLocation(compiler, lineNo, stringNo, symbol.c_str(),
                                                dataType, precision, elements, isArray ? 1 : 0, 0,
                                                0, nextLocation, -1, 0, 0, &attribute);
            owner = attribute ? slSymbolRef(attribute->index) : 0;
        } else {
            return slGenNotBuilt(compiler, lineNo, stringNo, "struct of this storage qualifier");
        }
        // Checked once for all the branches above, before the location moves on and before
        // registers are recorded, so a failed symbol leaves regs as it was.
        if (status < 0)
            return status;
        // Moves past the locations this leaf used. For a struct at location 3 whose first field is
        // vec4 f[2], the next field starts at location 5.
        if (nextLocation != -1)
            nextLocation += (int32_t)elements;
        // The register index is first plus e times size: with first 10 and size 4, element 2
        // starts at 18. For uniforms and inputs first is still 0, so the index is an offset inside
        // the symbol that ownerRef names.
        for (uint32_t e = 0; e < elements; ++e) {
            slsLOGICAL_REG reg;
            std::memset(&reg, 0, sizeof reg);
            reg.dataType = dataType;
            reg.qualifier = qualifier;
            reg.ownerRef = owner;
            reg.regIndex = (uint16_t)(first + e * size);
            reg.componentCount = (uint8_t)qxGetDataTypeComponentCount(dataType);
            reg.componentSelection = (uint8_t)qxGetDefaultSwizzle(dataType);
            regs.push_back(reg);
        }
        return slvSTATUS_OK;
    }
};

// Gives a struct variable its logical registers: the walk makes the back-end symbols and collects
// the registers, which are then copied to a pool block that the name keeps.
int32_t allocStructRegs(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, slsNAME *name) {
    const slsDATA_TYPE *type = name->dataType;
    // layout.location is read only when the layout word says one was written. The value -1 tells
    // the walk that no location was given.
    const int32_t location = (type->layout.ids & kLayoutLocationGiven) ? type->layout.location : -1;
    StructWalk w{compiler,        lineNo,   stringNo, (uint8_t)type->qualifier,
                 type->precision, location, {}};
    int32_t status = w.walk(type, name->symbol);
    if (status < 0)
        return status;
    // The walk and the operand count must agree. genFieldSelection adds up counts from the same
    // function to find where a field starts, so a difference would make it pick the registers of
    // another field.
    if (w.regs.size() != slsDATA_TYPE_GetLogicalOperandCount(type, 0))
        return slvSTATUS_COMPILE_ERROR;
    void *block = nullptr;
    if ((status = sloCOMPILER_Allocate(compiler, w.regs.size() * sizeof(slsLOGICAL_REG), &block)) <
        0)
        return status;
    std::memcpy(block, w.regs.data(), w.regs.size() * sizeof(slsLOGICAL_REG));
    // Set only after everything above has succeeded. A nonzero count is the mark that the name has
    // its registers.
    name->logicalRegs = block;
    name->logicalRegCount = (uint32_t)w.regs.size();
    return slvSTATUS_OK;
}

} // namespace

// Makes the back-end symbol of a name according to its storage qualifier, then one logical
// register record per array element. Inputs and uniforms are addressed inside their symbol;
// outputs, locals and parameters get temporaries.
extern "C" int32_t _AllocLogicalRegOrArray(sloCOMPILER *compiler, uint32_t lineNo,
                                           uint32_t stringNo, slsNAME *name) {
    // Repeated calls return here, so a name gets one back-end symbol and one set of registers
    // however often it is referenced.
    if (name->logicalRegCount != 0)
        return slvSTATUS_OK;
    const slsDATA_TYPE *type = name->dataType;
    if (type && type->elementType == slvTYPE_STRUCT)
        return allocStructRegs(compiler, lineNo, stringNo, name);
    /* Samplers and images are uniforms: they take the uniform row below; a
     * sampler or image parameter holds its value (the unit) in a temporary. */
    const bool samplerValue =
        type && slIsOpaqueElementType(type->elementType) &&
        (type->qualifier == slvSTORAGE_IN || type->qualifier == slvSTORAGE_CONST_IN);
    // Numeric types pass with any qualifier and are sorted out by the switch below. Other types
    // pass only as uniforms, or as a sampler or image held by an in parameter.
    if (!type || type->elementType == slvTYPE_STRUCT ||
        (!slIsNumericElementType(type->elementType) && type->qualifier != slvSTORAGE_UNIFORM &&
         !samplerValue))
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this type");
    const uint32_t dataType = backEndType(type);
    const uint32_t precision = type->precision;
    const bool isArray = type->arrayLength != 0;
    // The loops and allocations below treat a plain variable as one element, so this is 1 for it.
    // isArray is what tells a plain variable from an array of length 1.
    const uint32_t n = (uint32_t)slsDATA_TYPE_GetLogicalCountForAnArray(type);
    const uint32_t size = qxGetDataTypeSize(dataType);
    const int32_t location = (type->layout.ids & kLayoutLocationGiven) ? type->layout.location : -1;
    // The comparison turns the flag bit into 0 or 1, the form in which the symbol constructors
    // below receive it.
    const uint32_t invariant = (type->qualifierFlags & slmQUALIFIER_FLAG_INVARIANT) != 0;
    const uint32_t precise = (type->qualifierFlags & slmQUALIFIER_FLAG_PRECISE) != 0;
    uint32_t owner = 0; /* slSymbolRef of the back-end symbol */
    /* First temporary of the name; element i starts i x size registers on.
     * Attributes and uniforms have none: element i is i x size inside. */
    uint32_t first = 0;
    // Selects the register formula at the end: set when the name owns temporaries, clear when its
    // elements are numbered from 0 inside an attribute or a uniform.
    bool temporaries = false;
    int32_t status;
    switch (type->qualifier) {
    case slvSTORAGE_ATTRIBUTE:
    case slvSTORAGE_VARYING_IN:
    case slvSTORAGE_INSTANCE_ID:
    case slvSTORAGE_VERTEX_ID: {
        /* The vertex and instance numbers are inputs the hardware supplies
         * with each vertex: attributes of their own symbol, no location. */
        qxATTRIBUTE *attribute = nullptr;
        status =
            slNewAttributeWithLocation(compiler, lineNo, stringNo, name->symbol, dataType,
                                       precision, n, isArray ? (uint32_t)type->arrayLengthCount : 0,
                                       0, 0, location, -1, invariant, precise, &attribute);
        owner = attribute ? slSymbolRef(attribute->index) : 0;
        break;
    }
    case slvSTORAGE_UNIFORM: {
        qxUNIFORM *uniform = nullptr;
        status = slNewUniformArray(compiler, lineNo, stringNo, name->symbol, dataType, precision,
                                   location, type->layout.binding, isArray, n, &uniform);
        // The status is tested first because uniform is dereferenced here, and it stays null when
        // the uniform could not be made.
        if (status >= 0 && type->elementType == slvTYPE_ATOMIC_UINT) {
            /* An atomic counter: each element's register holds the byte
             * address of its counter (the binding's buffer address plus
             * the offset recorded here), the memory operand of the
             * counter operations. */
            uniform->flags |= kAtomicCounterUniform;
            // -1 records that the declaration wrote no offset, which keeps it apart from an
            // explicit offset of 0.
            uniform->offset = (type->layout.ids & kLayoutOffsetGiven) ? type->layout.offset : -1;
        }
        owner = uniform ? slSymbolRef(uniform->index) : 0;
        break;
    }
    case slvSTORAGE_VARYING_OUT:
    case slvSTORAGE_FRAGMENT_OUT: {
        /* A user output without a location takes the next automatic one,
         * when the program uses automatic output locations; an array takes
         * one location per element. */
        int32_t outputLocation = location;
        sloCODE_GENERATOR *g = compiler->codeGenerator;
        // Built-in outputs are left out, so they do not use up user locations. Numbers are handed
        // out as outputs receive their registers: with the counter at 1, an array of two takes 1
        // and 2, and the next output without a location gets 3. Changing the order of first use
        // changes the numbers.
        if (outputLocation == -1 && !name->isBuiltIn && g && g->nextOutputLocation != -1) {
            outputLocation = g->nextOutputLocation;
            g->nextOutputLocation += (int32_t)n;
        }
        qxOUTPUT *output = nullptr;
        // The temporaries have to exist before the output is made, because the output records the
        // first of them.
        first = slNewTempRegs(compiler, n * size);
        temporaries = true;
        status = slNewOutputWithLocation(compiler, lineNo, stringNo, name->symbol, dataType,
                                         precision, isArray ? 1 : 0, n, first, outputLocation, -1,
                                         invariant, precise, 0, 0, &output);
        owner = output ? slSymbolRef(output->index) : 0;
        break;
    }
    case slvSTORAGE_NONE:
    case slvSTORAGE_CONST_IN:
    case slvSTORAGE_IN:
    case slvSTORAGE_OUT:
    case slvSTORAGE_INOUT: {
        /* Locals, parameters and a function's return value live in
         * temporaries of their own. */
        int16_t index = 0;
        // One contiguous run of n times size registers, as the index formula below expects. The
        // variable symbol ties the name to that run; owner stays 0 for these names.
        first = slNewTempRegs(compiler, n * size);
        temporaries = true;
        status = slNewVariable(compiler, lineNo, stringNo, name->symbol, first, dataType, 0, 0, n,
                               &index);
        break;
    }
    default:
        return slGenNotBuilt(compiler, lineNo, stringNo, "variable of this storage qualifier");
    }
    if (status < 0)
        return status;
    void *block = nullptr;
    if ((status = sloCOMPILER_Allocate(compiler, n * sizeof(slsLOGICAL_REG), &block)) < 0)
        return status;
    slsLOGICAL_REG *regs = static_cast<slsLOGICAL_REG *>(block);
    for (uint32_t i = 0; i < n; ++i) {
        slsLOGICAL_REG &reg = regs[i];
        std::memset(&reg, 0, sizeof reg);
        reg.dataType = dataType;
        reg.qualifier = type->qualifier;
        reg.ownerRef = owner;
        // With size 2, element 3 of a name whose temporaries start at 12 gets register 18. Element
        // 3 of an attribute or uniform of the same size gets 6, counted inside the symbol.
        reg.regIndex = (uint16_t)(temporaries ? first + i * size : i * size);
        reg.componentCount = (uint8_t)qxGetDataTypeComponentCount(dataType);
        reg.componentSelection = (uint8_t)qxGetDefaultSwizzle(dataType);
    }
    // The block now belongs to the name. The count is stored together with it, and from then on
    // the test at the top of this function ends further calls early.
    name->logicalRegs = block;
    name->logicalRegCount = n;
    return slvSTATUS_OK;
}

namespace {

/* sample and centroid qualify interpolated values only: a vertex shader
 * input or a fragment shader output with one is an error (reported, and
 * the walk goes on). */
void checkAuxiliaryQualifiers(sloCOMPILER *compiler) {
    if (!compiler->globalSpace)
        return;
    slmLIST_FOR_EACH(&compiler->globalSpace->names, node) {
        const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
        const slsDATA_TYPE *type = name->dataType;
        // Functions, types and variables without an auxiliary qualifier are passed over. What
        // remains is checked for two storage qualifiers; others, such as the varying inputs and
        // outputs between stages, go through without a report.
        if (name->type != slvNAME_VARIABLE || !type || type->auxiliary == slvAUXILIARY_NONE)
            continue;
        if (type->qualifier == slvSTORAGE_ATTRIBUTE)
            sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                               "\"sample\\centroid\" can not be used in a vertex shader input.");
        else if (type->qualifier == slvSTORAGE_FRAGMENT_OUT)
            sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                               "\"sample\\centroid\" can not be used in a fragment shader "
                               "output.");
    }
}

/* 1 when the statement always ends in a return: a return, an if/else
 * whose both branches do, or a statement list with such a member. */
bool hasReturn(sloIR_BASE *node) {
    // A null node never returns. For a function with an empty body this makes
    // genFunctionDefinition add the closing return.
    if (!node)
        return false;
    switch (sloIR_OBJECT_GetType(node)) {
    case slvIR_JUMP:
        // Only a return counts. A body that ends in discard or another jump is still followed by
        // an emitted return.
        return reinterpret_cast<sloIR_JUMP *>(node)->type == slvRETURN;
    case slvIR_SELECTION: {
        sloIR_SELECTION *s = reinterpret_cast<sloIR_SELECTION *>(node);
        // An if without an else can fall through, so it is never enough on its own, even when its
        // one branch returns.
        return s->trueOperand && s->falseOperand && hasReturn(s->trueOperand) &&
               hasReturn(s->falseOperand);
    }
    case slvIR_SET: {
        sloIR_SET *set = reinterpret_cast<sloIR_SET *>(node);
        if (set->type != slvSET_STATEMENT)
            return false;
        // Any member that always returns is enough, since what follows it in the list cannot be
        // reached. Loops and switches fall in the default case below, so at worst one extra return
        // is emitted after them.
        slmLIST_FOR_EACH(&set->members, member) {
            if (hasReturn(reinterpret_cast<sloIR_BASE *>(member)))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// A null type is treated as void, so the callers that deal with return values need no null test.
bool isVoid(const slsDATA_TYPE *type) {
    return !type || type->elementType == slvTYPE_VOID;
}

/* The back-end function of a user function, its parameter registers and
 * the registers that carry its return value, made once (at the first call
 * or at the definition, whichever comes first). */
/* Records the registers of name (a parameter, or a function's return
 * value) as arguments of a function whose body lies outside this shader,
 * so that the library or the linked function finds them. */
int32_t addArguments(sloCOMPILER *compiler, qxFUNCTION *object, const slsNAME *name,
                     uint32_t qualifier) {
    // One argument entry is made per logical register, in order: a struct parameter with three
    // leaf values gives three entries. A name without registers adds none.
    const slsLOGICAL_REG *regs = static_cast<const slsLOGICAL_REG *>(name->logicalRegs);
    const uint32_t precision = name->dataType ? name->dataType->precision : 0;
    for (uint32_t i = 0; regs && i < name->logicalRegCount; ++i) {
        const int32_t status = slNewFunctionArgument(compiler, object, 0, regs[i].dataType, 1,
                                                     regs[i].regIndex, qualifier, precision, 0);
        if (status < 0)
            return status;
    }
    return slvSTATUS_OK;
}

/* The argument qualifier of a parameter: input, output or both. */
uint32_t argumentQualifier(const slsNAME *param) {
    // Gives 1 for out, 2 for inout and 0 for everything else, including a parameter without a
    // type. Return values are recorded with 1 as well, like an out parameter.
    const uint32_t storage = param->dataType ? param->dataType->qualifier : 0;
    return storage == slvSTORAGE_OUT ? 1u : storage == slvSTORAGE_INOUT ? 2u : 0u;
}

// Calls and the definition both come through here and must agree on the registers, because a call
// writes its arguments where the body reads them. The function's own name stands for its return
// value, so its logical registers are the return registers.
int32_t allocFuncResources(sloCOMPILER *compiler, slsNAME *function) {
    slsNAME_FUNCTION_INFO &info = function->u.funcInfo;
    // The function object doubles as the mark that this work was done. Whoever comes second, a
    // call or the definition, uses the same object, parameters and return registers.
    if (info.funcObject)
        return slvSTATUS_OK;
    qxFUNCTION *object = nullptr;
    int32_t status = slNewFunction(compiler, function->lineNo, function->stringNo,
                                   slCalleeName(function), &object);
    if (status < 0)
        return status;
    info.funcObject = object;
    /* A library or external function has its body elsewhere: its argument
     * table tells where its parameters and its return value lie. */
    const bool elsewhere = (function->isBuiltIn && (info.funcFlags & slvFUNC_FLAG_INTRINSIC)) ||
                           (info.funcFlags & slvFUNC_FLAG_EXTERNAL);
    if (info.localSpace) {
        slmLIST_FOR_EACH(&info.localSpace->names, node) {
            slsNAME *param = reinterpret_cast<slsNAME *>(node);
            // Parameters come first in the function's name space. The first name that is not a
            // parameter ends the list, and the locals after it get their registers when they are
            // used.
            if (param->type != slvNAME_PARAMETER)
                break;
            if ((status = slsNAME_AllocLogicalRegs(compiler, compiler->codeGenerator, param)) < 0)
                return status;
            if (elsewhere &&
                (status = addArguments(compiler, object, param, argumentQualifier(param))) < 0)
                return status;
        }
    }
    if (!isVoid(function->dataType)) {
        // The function is passed as if it were a variable: its data type is the return type, so
        // the registers made for it are the ones genFunctionReturn writes and genFunctionCall
        // reads.
        status = slsNAME_AllocLogicalRegs(compiler, compiler->codeGenerator, function);
        if (status >= 0 && elsewhere)
            status = addArguments(compiler, object, function, 1u);
    }
    return status;
}

// Generates the members of a set in list order and stops at the first failure. It serves the
// program's root set, function bodies and nested blocks alike.
int32_t genMembers(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *set) {
    const bool peephole = (compiler->compileFlags & slvOPTIMIZATION_SPECIAL_STATEMENTS) != 0;
    // Lives for the whole list and must start cleared, because the special statement step carries
    // information from one member to the next through it.
    slsSPECIAL_STATEMENT_STATE repeated;
    std::memset(&repeated, 0, sizeof repeated);
    slmLIST_FOR_EACH(&set->members, node) {
        sloIR_BASE *member = reinterpret_cast<sloIR_BASE *>(node);
        int32_t status;
        if (peephole &&
            (status = sloIR_SET_TryToGenSpecialStatementCode(compiler, set, member, &repeated)) < 0)
            return status;
        // The step above can leave a member marked as already covered. Generating it again here
        // would emit its code a second time.
        if (peephole && repeated.skip)
            continue;
        if ((status = genStatement(compiler, v, member)) < 0)
            return status;
    }
    return slvSTATUS_OK;
}

/* A function other than main: its label, its statements, and a return at
 * its end unless its last statement always returns. */
int32_t genFunctionDefinition(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *set) {
    // The order of the steps matters: the function object and registers first, then the begin call
    // that uses the object, the body, the closing return, and last the end call.
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    slsNAME *function = set->funcName;
    const uint32_t line = set->base.lineNo, string = set->base.stringNo;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR,
                     "<FUNC_DEF line=\"%d\" string=\"%d\" name=\"%s\">", (int)line, (int)string,
                     function->symbol);
    // May find everything already made by an earlier call of this function. It has to run before
    // slBeginFunction, which needs the function object.
    int32_t status = allocFuncResources(compiler, function);
    if (status < 0)
        return status;
    qxFUNCTION *object = static_cast<qxFUNCTION *>(function->u.funcInfo.funcObject);
    if ((status = slBeginFunction(compiler, line, string, object)) < 0)
        return status;
    // genJump looks at these two fields to choose between a jump to main's end and a return to the
    // caller. They are restored before the status is tested, so a failed body does not leave the
    // generator pointing at this function.
    slsNAME *const outer = g->currentFunction;
    const uint32_t outerInMain = g->inMainFunction;
    g->inMainFunction = 0;
    g->currentFunction = function;
    status = genMembers(compiler, v, set);
    g->currentFunction = outer;
    g->inMainFunction = outerInMain;
    if (status < 0)
        return status;
    // The member list is circular with the set as its head: when prev points back to the head the
    // list is empty, and casting it to a statement would be wrong.
    sloIR_BASE *last = set->members.prev != &set->members
                           ? reinterpret_cast<sloIR_BASE *>(set->members.prev)
                           : nullptr;
    // A body that ends in "if (c) return a; else return b;" needs no extra return. One that ends
    // in "if (c) return a;" gets one, so control cannot run on into the code that follows the
    // function.
    if (!hasReturn(last)) {
        // This is a warning, so generation goes on. The return emitted below does not write the
        // return registers.
        if (!isVoid(function->dataType))
            sloCOMPILER_Report(compiler, line, string, slvREPORT_WARN,
                               "non-void function: '%s' should return a value", function->symbol);
        if ((status = slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_RETURN, 0)) < 0)
            return status;
    }
    if ((status = slEndFunction(compiler, object)) < 0)
        return status;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "</FUNC_DEF>");
    return slvSTATUS_OK;
}

// The same callback handles three kinds of set: the root set with its checks for the whole
// program, a function body, and a nested block. Blocks and the root set have no special framing
// and end up directly in genMembers.
int32_t genSet(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SET *set, void *) {
    const uint32_t line = set->base.lineNo, string = set->base.stringNo;
    if (set->type == slvSET_EXPRESSION)
        return slGenNotBuilt(compiler, line, string, "expression set");
    if (set->type != slvSET_DECLARATION && set->type != slvSET_STATEMENT)
        return slvSTATUS_COMPILE_ERROR;
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    int32_t status;
    // The root set is entered before any of its members, so these steps run once, ahead of the
    // code of the functions. The start steps come last, after the layout and array size checks.
    if (set == compiler->rootSet) {
        slMergePendingDefaultLayouts(compiler);
        checkAuxiliaryQualifiers(compiler);
        slCheckStageLayouts(compiler);
        if ((status = slCheckPerVertexArraySizes(compiler)) < 0)
            return status;
        if ((status = slGenProgramStartSteps(compiler, g)) < 0)
            return status;
    }
    // A body is recognised by its function name. Statement sets without one are nested blocks and
    // must not be mistaken for main or for a definition.
    const bool isMain = set->type == slvSET_STATEMENT && set->funcName &&
                        std::strcmp(set->funcName->symbol, "main") == 0;
    if (set->type == slvSET_STATEMENT && set->funcName && !isMain)
        return genFunctionDefinition(compiler, v, set);
    if (isMain) {
        // The flag lives in the generator, so a second body named main is caught even though the
        // two sets are visited separately.
        if (g->mainGenerated) {
            sloCOMPILER_Report(compiler, set->funcName->lineNo, set->funcName->stringNo,
                               slvREPORT_ERROR, "'main' function redefined");
            return slvSTATUS_COMPILE_ERROR;
        }
        g->mainGenerated = 1;
        if ((status = slBeginMainFunction(compiler, line, string)) < 0)
            return status;
        g->inMainFunction = 1;
        // The label is made before the body so that a return inside it has a target, and it is
        // placed after the body. Each return in main becomes a jump to it.
        g->mainReturnLabel = slNewLabel(compiler);
    }
    if ((status = genMembers(compiler, v, set)) < 0)
        return status;
    if (isMain) {
        // Cleared before the label is placed. A return that follows in the walk then depends on
        // currentFunction again.
        g->inMainFunction = 0;
        // Placed directly before slEndMainFunction, so early returns and the normal end of the
        // body both run through whatever main's end emits.
        if ((status = slSetLabel(compiler, 0, 0, g->mainReturnLabel)) < 0)
            return status;
        return slEndMainFunction(compiler);
    }
    return slvSTATUS_OK;
}

int32_t genVariable(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_VARIABLE *var, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    // A variable whose value is not asked for emits nothing and is not marked as statically used.
    if (!p || (!p->needLOperand && !p->needROperand))
        return slvSTATUS_OK;
    const sloIR_BASE &b = var->exprBase.base;
    uint32_t indexValue = 0;
    // Asked before any register is allocated, so reading the index of an unrolled loop neither
    // makes a temporary nor marks the variable as used.
    if (slGetUnrolledIndexValue(compiler->codeGenerator, var->name, &indexValue)) {
        /* The index of an unrolled loop reads as the iteration's value; the
         * loop is never unrolled when its body writes the index. */
        if (p->needLOperand)
            return slvSTATUS_COMPILE_ERROR;
        slsROPERAND rop;
        // The index becomes an ordinary one-value constant, the same form genConstant produces, so
        // the operators above it need no special case. The value is stored as its raw 32 bits.
        std::memset(&rop, 0, sizeof rop);
        rop.dataType = rop.u.constant.dataType = backEndType(var->name->dataType);
        rop.u.constant.precision = qxSHADER_PRECISION_MEDIUM;
        rop.u.constant.valueCount = 1;
        rop.u.constant.values[0] = indexValue;
        return setROperand(compiler, p, &rop);
    }
    std::vector<slsOPERAND_REG> regs;
    int32_t status = nameRegisters(compiler, b.lineNo, b.stringNo, var->name, &regs);
    if (status < 0)
        return status;
    // Has to follow nameRegisters, because the registers passed here exist only once it has run.
    slsNAME_SetStaticallyUsed(compiler, var->name,
                              static_cast<const slsLOGICAL_REG *>(var->name->logicalRegs),
                              var->name->logicalRegCount);
    return setRegOperands(compiler, p, regs.data(), (uint32_t)regs.size());
}

/* Constant operands of type from values (consumed from *next): one per
 * logical operand, array elements and struct fields in order, each
 * taking its type's component count of values (matrices column-major). */
bool constantOperands(const slsDATA_TYPE *type, const sloIR_CONSTANT *k, uint32_t *next,
                      std::vector<slsROPERAND> *out) {
    const int32_t elements = slsDATA_TYPE_GetLogicalCountForAnArray(type);
    // Values are consumed in operand order through the shared counter. For struct { vec3 a; float
    // b[2]; } the operand for a takes values 0 to 2, b[0] takes value 3 and b[1] value 4, leaving
    // the counter at 5.
    for (int32_t e = 0; e < elements; ++e) {
        if (type->elementType == slvTYPE_STRUCT) {
            if (!type->fieldSpace)
                return false;
            // The recursion passes the same counter on, so a nested struct or array field
            // continues where the previous field stopped.
            slmLIST_FOR_EACH(&type->fieldSpace->names, node) {
                const slsNAME *field = reinterpret_cast<const slsNAME *>(node);
                if (field->dataType && !constantOperands(field->dataType, k, next, out))
                    return false;
            }
            continue;
        }
        if (!slIsNumericElementType(type->elementType))
            return false;
        slsROPERAND rop;
        std::memset(&rop, 0, sizeof rop);
        rop.dataType = backEndType(type);
        const uint32_t n = qxGetDataTypeComponentCount(rop.dataType);
        // Guards both ends of the copy below: n must fit the operand's own value array, and the
        // node must still have n values left.
        if (n > slvMAX_CONSTANT_VALUES || *next + n > k->valueCount)
            return false;
        rop.u.constant.dataType = rop.dataType;
        rop.u.constant.precision = type->precision;
        rop.u.constant.valueCount = n;
        std::memcpy(rop.u.constant.values, k->values + *next, n * sizeof(uint32_t));
        *next += n;
        out->push_back(rop);
    }
    return true;
}

int32_t genConstant(sloCOMPILER *compiler, slsIR_VISITOR *, sloIR_CONSTANT *k, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    // A constant is never a target. When the r-operand is not wanted there is nothing to emit.
    if (!p || !p->needROperand)
        return slvSTATUS_OK;
    const sloIR_BASE &b = k->exprBase.base;
    const slsDATA_TYPE *type = k->exprBase.dataType;
    const slsNAME *named = k->variable;
    // The register is used only if the named constant has exactly one and its type matches the
    // type of this use. In other cases the code falls through to a literal built from the node's
    // values.
    if (singleOperand(type) && named && named->logicalRegCount == 1 && named->dataType &&
        slsDATA_TYPE_ConvElementDataType(named->dataType) == backEndType(type)) {
        /* A vector constant preloaded at the program's start: its register. */
        slsOPERAND_REG reg;
        regOperand(named, static_cast<const slsLOGICAL_REG *>(named->logicalRegs), type, &reg);
        slsROPERAND rop;
        std::memset(&rop, 0, sizeof rop);
        rop.dataType = reg.dataType;
        rop.isReg = 1;
        rop.u.reg = reg;
        return setROperand(compiler, p, &rop);
    }
    if (singleOperand(type)) {
        // Keeps the copy below inside the operand's fixed value array. Larger constants of a
        // single operand type are reported, not cut short.
        if (k->valueCount > slvMAX_CONSTANT_VALUES)
            return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "constant of this type");
        slsROPERAND rop;
        std::memset(&rop, 0, sizeof rop);
        rop.dataType = backEndType(type);
        rop.u.constant.dataType = rop.dataType;
        rop.u.constant.precision = type->precision;
        rop.u.constant.valueCount = k->valueCount;
        std::memcpy(rop.u.constant.values, k->values, k->valueCount * sizeof(uint32_t));
        return setROperand(compiler, p, &rop);
    }
    /* A struct or array constant: one constant operand per logical operand. */
    std::vector<slsROPERAND> rops;
    uint32_t next = 0;
    // The values must come out even. For the struct with five component values, a node with six is
    // rejected just as one with four is, since leftover values mean that type and data do not
    // match.
    if (!type || !constantOperands(type, k, &next, &rops) || rops.empty() || next != k->valueCount)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "constant of this type");
    return setROperands(compiler, p, rops.data(), (uint32_t)rops.size());
}

/* -x, ~x and !x into fresh temporaries of the operand's type. */
int32_t genUnaryOperator(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, Params *p) {
    // The request flag is passed on to the operand, so when the result is unused the operand's
    // side effects are still generated but the operator itself is not.
    const sloIR_BASE &b = u->exprBase.base;
    const slsDATA_TYPE *type = sloIR_AsExpr(u->operand)->dataType;
    if (!singleOperand(type))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "unary operator on this type");
    const uint32_t needR = p ? p->needROperand : 0;
    Params child;
    int32_t status = genChild(compiler, v, u->operand, 0, needR, &child);
    if (status >= 0 && needR && !rOperandOf(child))
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "operand of this kind");
    if (status >= 0 && needR) {
        // genUnary lets only negation, logical not and bitwise not come here, so the last number
        // stands for the bitwise form.
        const uint32_t opcode = u->type == slvUNARY_NEG ? 66u : u->type == slvUNARY_NOT ? 52u : 47u;
        slsIOPERAND iop;
        slsIOPERAND_New(compiler, &iop, rOperandOf(child)->dataType, type->precision);
        status = slGenGenericCode1(compiler, b.lineNo, b.stringNo, opcode, &iop, rOperandOf(child));
        slsROPERAND rop;
        // The r-operand names the same temporary that iop does, so it holds the result once the
        // instruction above has run.
        slsROPERAND_InitializeUsingIOperand(&rop, &iop);
        if (status >= 0)
            status = setROperand(compiler, p, &rop);
    }
    release(compiler, &child);
    return status;
}

/* x++, x--, ++x, --x: the old value is copied, the new one computed from
 * it and stored; the value of a post form is the copy, of a pre form the
 * variable itself. */
int32_t genIncOrDec(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, Params *p) {
    const sloIR_BASE &b = u->exprBase.base;
    const slsDATA_TYPE *type = sloIR_AsExpr(u->operand)->dataType;
    if (!singleOperand(type))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "increment of this type");
    Params child;
    // Asks for value and target in a single visit. For a[i++]++ the index expression is therefore
    // evaluated once; two visits would advance i twice.
    int32_t status = genChild(compiler, v, u->operand, 1, 1, &child);
    if (status >= 0 && (!rOperandOf(child) || !lOperandOf(child)))
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "operand of this kind");
    if (status < 0) {
        release(compiler, &child);
        return status;
    }
    const slsROPERAND *value = rOperandOf(child);
    const uint32_t dataType = value->dataType;
    slsIOPERAND old, next;
    // The copy is needed because the child's r-operand is normally the variable's register itself,
    // which the store below changes. Both temporaries take the operand's type.
    slsIOPERAND_New(compiler, &old, dataType, type->precision);
    slsIOPERAND_New(compiler, &next, dataType, type->precision);
    slsLOPERAND oldTarget;
    slsLOPERAND_InitializeUsingIOperand(&oldTarget, &old);
    slsROPERAND oldValue, nextValue;
    slsROPERAND_InitializeUsingIOperand(&oldValue, &old);
    slsROPERAND_InitializeUsingIOperand(&nextValue, &next);
    const uint32_t component = qxGetComponentDataType(dataType);
    slsROPERAND one;
    std::memset(&one, 0, sizeof one);
    one.dataType = one.u.constant.dataType = component;
    one.u.constant.precision = qxSHADER_PRECISION_MEDIUM;
    one.u.constant.valueCount = 1;
    // The constant is stored as raw bits, so an integer 1 and a floating 1.0 need different
    // patterns. It is a scalar even when the operand is a vector.
    if (component == qxSHADER_INTEGER_X1 || component == qxSHADER_UINT_X1) {
        one.u.constant.values[0] = 1;
    } else {
        const float f = 1.0f;
        std::memcpy(&one.u.constant.values[0], &f, sizeof f);
    }
    const bool increment = u->type == slvUNARY_POST_INCREMENT || u->type == slvUNARY_PRE_INCREMENT;
    const bool post = u->type == slvUNARY_POST_INCREMENT || u->type == slvUNARY_POST_DECREMENT;
    // For x = 5 and x++: old becomes 5, next becomes 6, x is set to 6, and the result names old,
    // which is 5. For ++x the result names the register of x and so reads 6. For x-- the same
    // steps use a subtraction and store 4.
    status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &oldTarget, value);
    if (status >= 0)
        status = slGenArithmeticExprCode(compiler, b.lineNo, b.stringNo,
                                         increment ? slvOPCODE_ADD : slvOPCODE_SUB, &next,
                                         &oldValue, &one);
    if (status >= 0)
        status = slGenAssignCode(compiler, b.lineNo, b.stringNo, lOperandOf(child), &nextValue);
    // Comes after the store, since it passes on what the store wrote when the child left a
    // write-back, as it can for a component chosen by an index.
    if (status >= 0)
        status = slGenAuxWriteBack(compiler, b.lineNo, b.stringNo, &child);
    if (status >= 0)
        status = setROperand(compiler, p, post ? &oldValue : value);
    release(compiler, &child);
    return status;
}

/* A field of a struct value or a member of a named block instance: the
 * operand's operands hold the fields in declaration order, each as many as
 * its logical operands. */
int32_t genFieldSelection(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, Params *p) {
    const sloIR_BASE &b = u->exprBase.base;
    const slsDATA_TYPE *type = sloIR_AsExpr(u->operand)->dataType;
    // An array of structs has to be subscripted before a field can be selected. The operand
    // counting below assumes exactly one struct.
    if (!type || type->arrayLength != 0 || !type->fieldSpace ||
        (type->elementType != slvTYPE_STRUCT && type->elementType != slvTYPE_UNIFORM_BLOCK &&
         type->elementType != slvTYPE_STORAGE_BLOCK && type->elementType != slvTYPE_IO_BLOCK))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "field selection");
    const uint32_t needL = p ? p->needLOperand : 0, needR = p ? p->needROperand : 0;
    if (!needL && !needR)
        return slvSTATUS_OK;
    // first becomes the number of logical operands in front of the field. In struct { vec4 a;
    // float b[3]; mat2 c; } field a starts at 0, b at 1 with count 3, and c at 4 with count 1.
    uint32_t first = 0, count = 0;
    bool found = false;
    slmLIST_FOR_EACH(&type->fieldSpace->names, node) {
        const slsNAME *field = reinterpret_cast<const slsNAME *>(node);
        const uint32_t n =
            field->dataType ? slsDATA_TYPE_GetLogicalOperandCount(field->dataType, 0) : 0;
        // Compared by pointer, not by spelling, so the node has to refer to the very name that
        // stands in this type's field space.
        if (field == u->u.fieldName) {
            count = n;
            found = true;
            break;
        }
        first += n;
    }
    if (!found || count == 0)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "field selection");
    Params child;
    int32_t status = genChild(compiler, v, u->operand, needL, needR, &child);
    // The slice from first to first + count must lie within the operands the child delivered,
    // since the loops and copies below index without further tests.
    if (status >= 0 && child.operandCount < first + count)
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "field selection");
    // slMarkBlockArrayMember is tried first, and the registers are marked one by one only if it
    // returns false. Other struct and block types skip this step.
    if (status >= 0 && type->elementType == slvTYPE_IO_BLOCK &&
        !slMarkBlockArrayMember(compiler, u->operand, first, count)) {
        /* the members of an input or output block are used one by one */
        for (uint32_t i = 0; i < count; ++i) {
            if (needR && rOperandOf(child) && rOperandOf(child)[first + i].isReg)
                slMarkRegisterUsed(compiler, rOperandOf(child)[first + i].u.reg.qualifier,
                                   rOperandOf(child)[first + i].u.reg.ownerRef,
                                   rOperandOf(child)[first + i].u.reg.memberInfo);
            if (needL && lOperandOf(child))
                slMarkRegisterUsed(compiler, lOperandOf(child)[first + i].reg.qualifier,
                                   lOperandOf(child)[first + i].reg.ownerRef,
                                   lOperandOf(child)[first + i].reg.memberInfo);
        }
    }
    // Only the field's slice is passed on. It is copied into the parent's own block, so releasing
    // the child below does not affect it.
    if (status >= 0 && needR && rOperandOf(child))
        status = setROperands(compiler, p, rOperandOf(child) + first, count);
    if (status >= 0 && needL && lOperandOf(child))
        status = setLOperands(compiler, p, lOperandOf(child) + first, count);
    release(compiler, &child);
    return status;
}

int32_t genUnary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_UNARY_EXPR *u, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    const sloIR_BASE &b = u->exprBase.base;
    const uint32_t needL = p ? p->needLOperand : 0, needR = p ? p->needROperand : 0;
    // A swizzle such as v.zy adds no instruction: it rewrites the operand of v, for reading, for
    // writing or for both.
    if (u->type == slvUNARY_COMPONENT_SELECTION) {
        Params child;
        int32_t status = genChild(compiler, v, u->operand, needL, needR, &child);
        const slsCOMPONENT_SELECTION &sel = u->u.componentSelection;
        const uint32_t type = backEndType(u->exprBase.dataType);
        if (status >= 0 && needR && rOperandOf(child)) {
            // Works on a copy, because the child's operand belongs to its record. A swizzled value
            // is always a single operand.
            slsROPERAND rop = *rOperandOf(child);
            rop.dataType = type;
            rop.isSwizzledConstant = 1;
            // The new selection is applied on top of the one already in the operand, so a swizzle
            // of a swizzle also ends as a single register operand.
            if (rop.isReg) {
                rop.u.reg.componentSelection =
                    slSwizzleComponentSelection(&rop.u.reg.componentSelection, &sel);
            } else {
                // The values are permuted in place, so the originals have to be saved first. For
                // vec3(1, 2, 3).zyx the result is 3, 2, 1; reading from the partly written operand
                // would give 3, 2, 3.
                const slsOPERAND_CONSTANT from = rop.u.constant;
                const uint8_t c[4] = {sel.x, sel.y, sel.z, sel.w};
                // An index beyond the stored values takes the first value, so a constant that
                // stores just one value yields it for every component selected.
                for (uint32_t i = 0; i < sel.components && i < 4; ++i)
                    rop.u.constant.values[i] = from.values[c[i] < from.valueCount ? c[i] : 0];
                rop.u.constant.valueCount = sel.components;
                rop.u.constant.dataType = type;
            }
            status = setROperand(compiler, p, &rop);
        }
        if (status >= 0 && needL && lOperandOf(child)) {
            slsLOPERAND lop = *lOperandOf(child);
            lop.dataType = type;
            lop.isComponentSelected = 1;
            // A single component is recorded as a constant vector index, while several components
            // go into the register's selection. Code that reads these targets has to look at both
            // places.
            if (sel.components == 1) {
                lop.vectorIndex.mode = slvINDEX_CONSTANT;
                lop.vectorIndex.value = sel.x;
            } else {
                lop.reg.componentSelection =
                    slSwizzleComponentSelection(&lop.reg.componentSelection, &sel);
            }
            status = setLOperand(compiler, p, &lop);
            /* v[i].x: the target still stands for a component of v */
            if (status >= 0 && child.auxWriteBack) {
                // Ownership moves to the parent. Clearing the child's pointer keeps the release
                // below from freeing the block while the parent still needs it for the store.
                p->auxWriteBack = child.auxWriteBack;
                child.auxWriteBack = nullptr;
            }
        }
        release(compiler, &child);
        return status;
    }
    if (u->type == slvUNARY_NEG || u->type == slvUNARY_NOT || u->type == slvUNARY_NOT_BITWISE)
        return genUnaryOperator(compiler, v, u, p);
    if (u->type == slvUNARY_FIELD_SELECTION)
        return genFieldSelection(compiler, v, u, p);
    // The range test covers the four increment and decrement forms and depends on their being
    // neighbours in the enumeration.
    if (u->type >= slvUNARY_POST_INCREMENT && u->type <= slvUNARY_PRE_DECREMENT)
        return genIncOrDec(compiler, v, u, p);
    return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "unary operator");
}

/* The front-end opcode of an arithmetic or bitwise binary operator (its
 * compound assignment form included) on values of type; 0 for others. */
uint32_t arithmeticOpcode(uint32_t binaryType, uint32_t type) {
    // Compound forms map to the same opcode as the plain operator, and genArithmetic adds the
    // store. type matters for division alone, where floating and integer division have separate
    // opcodes.
    switch (binaryType) {
    case slvBINARY_ADD:
    case slvBINARY_ADD_ASSIGN:
        return slvOPCODE_ADD;
    case slvBINARY_SUB:
    case slvBINARY_SUB_ASSIGN:
        return slvOPCODE_SUB;
    case slvBINARY_MUL:
    case slvBINARY_MUL_ASSIGN:
        return slvOPCODE_MUL;
    case slvBINARY_DIV:
    case slvBINARY_DIV_ASSIGN:
        return qxIsFloatDataType(type) ? slvOPCODE_DIV : slvOPCODE_IDIV;
    case slvBINARY_MOD:
    case slvBINARY_MOD_ASSIGN:
        return slvOPCODE_MOD;
    case slvBINARY_AND_BITWISE:
    case slvBINARY_AND_ASSIGN:
        return 44;
    case slvBINARY_OR_BITWISE:
    case slvBINARY_OR_ASSIGN:
        return 45;
    case slvBINARY_XOR_BITWISE:
    case slvBINARY_XOR_ASSIGN:
        return 46;
    case slvBINARY_LSHIFT:
    case slvBINARY_LEFT_ASSIGN:
        return 48;
    case slvBINARY_RSHIFT:
    case slvBINARY_RIGHT_ASSIGN:
        return 49;
    default:
        return 0;
    }
}

/* Both operands of a binary node as r-operands (left also as an l-operand
 * when needL). */
int32_t genOperands(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, uint32_t needL,
                    Params *left, Params *right) {
    // Left is evaluated before right, and the order is visible when both have side effects. If
    // left fails, right is cleared and not visited. Callers must release both records whatever the
    // status is.
    int32_t status = genChild(compiler, v, e->leftOperand, needL, 1, left);
    if (status >= 0)
        status = genChild(compiler, v, e->rightOperand, 0, 1, right);
    else
        std::memset(right, 0, sizeof *right);
    // After success callers can use both r-operands, and the target when they asked for one,
    // without testing the pointers again.
    if (status >= 0 && (!rOperandOf(*left) || !rOperandOf(*right) || (needL && !lOperandOf(*left))))
        status = slGenNotBuilt(compiler, e->exprBase.base.lineNo, e->exprBase.base.stringNo,
                               "operand of this kind");
    return status;
}

int32_t genArithmetic(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const slsDATA_TYPE *lt = sloIR_AsExpr(e->leftOperand)->dataType;
    const slsDATA_TYPE *rt = sloIR_AsExpr(e->rightOperand)->dataType;
    if (!singleOperand(e->exprBase.dataType) || !singleOperand(lt) || !singleOperand(rt))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "arithmetic on these types");
    // Depends on the compound forms following slvBINARY_LEFT_ASSIGN in the enumeration. genBinary
    // sends no other operator from beyond that point here.
    const bool compound = e->type >= slvBINARY_LEFT_ASSIGN;
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    int32_t status = genOperands(compiler, v, e, compound ? 1 : 0, &left, &right);
    // A plain operator whose value is unused stops after its operands, which keeps their side
    // effects. A compound one must go on, because its store is the purpose.
    if (status >= 0 && (needR || compound)) {
        // A compound assignment computes in the type of its target, so the result can be stored
        // directly. A plain operator uses the type of the expression.
        const uint32_t type = backEndType(compound ? lt : e->exprBase.dataType);
        slsIOPERAND iop;
        slsIOPERAND_New(compiler, &iop, type, e->exprBase.dataType->precision);
        status =
            slGenArithmeticExprCode(compiler, b.lineNo, b.stringNo, arithmeticOpcode(e->type, type),
                                    &iop, rOperandOf(left), rOperandOf(right));
        slsROPERAND rop;
        slsROPERAND_InitializeUsingIOperand(&rop, &iop);
        if (status >= 0 && compound)
            status = slGenAssignCode(compiler, b.lineNo, b.stringNo, lOperandOf(left), &rop);
        if (status >= 0 && compound)
            status = slGenAuxWriteBack(compiler, b.lineNo, b.stringNo, &left);
        /* The value of an arithmetic compound assignment is the variable,
         * of a shift or bitwise one the value computed for it. */
        const bool valueIsVariable = compound && e->type >= slvBINARY_MUL_ASSIGN;
        // Depends on the arithmetic forms standing from slvBINARY_MUL_ASSIGN onwards. The left
        // r-operand names the variable's register, so after the store above it reads the new
        // value: for x *= 3 with x = 2 it gives 6.
        if (status >= 0)
            status = setROperand(compiler, p, valueIsVariable ? rOperandOf(left) : &rop);
    }
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

/* Branches to label when the condition expression holds (trueJump 1) or
 * fails (0), without making a bool value: ! flips the sense, && and ||
 * short-circuit, comparisons branch on the compare. */
int32_t genCondition(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node, uint32_t label,
                     int32_t trueJump);

// Emits the comparison as a branch and leaves no bool behind. Scalars take one compare and jump;
// vectors, matrices, arrays and structs are compared over all their operands.
int32_t genCompareCondition(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e,
                            uint32_t label, int32_t trueJump) {
    const sloIR_BASE &b = e->exprBase.base;
    const slsDATA_TYPE *lt = sloIR_AsExpr(e->leftOperand)->dataType;
    if (!lt || (!slIsNumericElementType(lt->elementType) && lt->elementType != slvTYPE_STRUCT))
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "comparison of these types");
    // Indexed by the operator's distance from slvBINARY_GREATER_THAN, so the entries must stay in
    // the order of the enumeration.
    static const uint32_t kConditions[] = {
        slvCONDITION_GREATER_THAN,    slvCONDITION_LESS_THAN, slvCONDITION_GREATER_THAN_EQUAL,
        slvCONDITION_LESS_THAN_EQUAL, slvCONDITION_EQUAL,     slvCONDITION_NOT_EQUAL};
    // The logical xor of two bools holds exactly when they differ, so it is compared as "not
    // equal". It is handled apart because it lies outside the table.
    const uint32_t condition = e->type == slvBINARY_XOR
                                   ? (uint32_t)slvCONDITION_NOT_EQUAL
                                   : kConditions[e->type - slvBINARY_GREATER_THAN];
    Params left, right;
    int32_t status = genOperands(compiler, v, e, 0, &left, &right);
    // The multi-operand comparison below takes a single count for both sides, so unequal counts
    // have to be stopped here.
    if (status >= 0 && left.operandCount != right.operandCount)
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "comparison of these types");
    if (status >= 0) {
        // A scalar has both sizes 0 and is neither an array nor a struct. Anything else goes to
        // the multi-operand form, even if it has just one operand, such as a vec4.
        const bool scalar = lt->vectorSize == 0 && lt->matrixSize == 0 && lt->arrayLength == 0 &&
                            lt->elementType != slvTYPE_STRUCT;
        status = scalar ? slGenCompareJumpCode(compiler, b.lineNo, b.stringNo, label, trueJump,
                                               condition, rOperandOf(left), rOperandOf(right))
                        : _GenMultiplyEqualityConditionCode(compiler, b.lineNo, b.stringNo, label,
                                                            trueJump, condition, left.operandCount,
                                                            rOperandOf(left), rOperandOf(right));
    }
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

int32_t genCondition(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node, uint32_t label,
                     int32_t trueJump) {
    // Each "!" is removed by swapping the sense of the jump, so no code is emitted for it. For !!a
    // with trueJump 0 the sense goes to 1 and back to 0.
    while (sloIR_OBJECT_GetType(node) == slvIR_UNARY_EXPR &&
           reinterpret_cast<sloIR_UNARY_EXPR *>(node)->type == slvUNARY_NOT) {
        node = reinterpret_cast<sloIR_UNARY_EXPR *>(node)->operand;
        trueJump = !trueJump;
    }
    if (sloIR_OBJECT_GetType(node) == slvIR_BINARY_EXPR) {
        sloIR_BINARY_EXPR *e = reinterpret_cast<sloIR_BINARY_EXPR *>(node);
        const sloIR_BASE &b = e->exprBase.base;
        int32_t status;
        switch (e->type) {
        case slvBINARY_GREATER_THAN:
        case slvBINARY_LESS_THAN:
        case slvBINARY_GREATER_THAN_EQUAL:
        case slvBINARY_LESS_THAN_EQUAL:
        case slvBINARY_EQUAL:
        case slvBINARY_NOT_EQUAL:
        case slvBINARY_XOR:
            return genCompareCondition(compiler, v, e, label, trueJump);
        case slvBINARY_AND:
        case slvBINARY_OR: {
            /* a && b jumps on "holds" only past a's test; a || b jumps on
             * "fails" only past a's test; b is not evaluated when a decides. */
            const bool isAnd = e->type == slvBINARY_AND;
            // True for && when jumping on failure and for || when jumping on success. In both
            // cases either operand alone can decide, so both tests jump straight to label: with "a
            // && b" and trueJump 0, a failing a or a failing b goes there.
            if (isAnd != (trueJump != 0)) {
                if ((status = genCondition(compiler, v, e->leftOperand, label, trueJump)) < 0)
                    return status;
                return genCondition(compiler, v, e->rightOperand, label, trueJump);
            }
            // The opposite case needs a way around the second test. For "a && b" with trueJump 1,
            // a failing a jumps to skip, then b jumps to label if it holds, and otherwise control
            // falls through to skip as well.
            const uint32_t skip = slNewLabel(compiler);
            if ((status = genCondition(compiler, v, e->leftOperand, skip, !trueJump)) < 0 ||
                (status = genCondition(compiler, v, e->rightOperand, label, trueJump)) < 0)
                return status;
            return slSetLabel(compiler, b.lineNo, b.stringNo, skip);
        }
        default:
            break;
        }
    }
    // Anything that is not a comparison or a logical operator, such as a bool variable or a call,
    // is evaluated to a value and tested.
    Params value;
    int32_t status = genChild(compiler, v, node, 0, 1, &value);
    if (status >= 0 && !rOperandOf(value))
        status = slGenNotBuilt(compiler, node->lineNo, node->stringNo, "condition of this kind");
    if (status >= 0)
        status = slGenTestJumpCode(compiler, node->lineNo, node->stringNo, label, trueJump,
                                   rOperandOf(value));
    release(compiler, &value);
    return status;
}

/* A bool value of a condition: false, then true unless the condition
 * fails (branches made by genCondition). */
int32_t genConditionValue(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BASE *node,
                          sloIR_EXPR *expr, Params *p) {
    const sloIR_BASE &b = expr->base;
    if (!p || !p->needROperand) {
        /* Only the side effects: both outcomes meet at one label. */
        const uint32_t done = slNewLabel(compiler);
        // The jump and the fall-through arrive at the same place, so the test decides nothing. It
        // is still needed for the side effects of the operands and for their short-circuit order.
        int32_t status = genCondition(compiler, v, node, done, 1);
        return status < 0 ? status : slSetLabel(compiler, b.lineNo, b.stringNo, done);
    }
    /* A logical and or or keeps the expression's precision; a comparison
     * gives a medium-precision bool. The constants are medium. */
    const bool logical = sloIR_OBJECT_GetType(node) == slvIR_BINARY_EXPR &&
                         (reinterpret_cast<sloIR_BINARY_EXPR *>(node)->type == slvBINARY_AND ||
                          reinterpret_cast<sloIR_BINARY_EXPR *>(node)->type == slvBINARY_OR);
    slsIOPERAND iop;
    slsIOPERAND_New(compiler, &iop, qxSHADER_BOOLEAN_X1,
                    logical ? expr->dataType->precision : (uint32_t)qxSHADER_PRECISION_MEDIUM);
    slsLOPERAND lop;
    slsLOPERAND_InitializeUsingIOperand(&lop, &iop);
    slsROPERAND value;
    // The cleared constant is false. The same operand is changed to true further down, after false
    // has been assigned.
    std::memset(&value, 0, sizeof value);
    value.dataType = value.u.constant.dataType = qxSHADER_BOOLEAN_X1;
    value.u.constant.precision = qxSHADER_PRECISION_MEDIUM;
    value.u.constant.valueCount = 1;
    const uint32_t fails = slNewLabel(compiler);
    // False has to be stored before the branches are made. For a < b with a = 3 and b = 2 the
    // condition jumps to fails and the temporary keeps false; with a = 1 it falls through and true
    // is stored over it.
    int32_t status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &lop, &value);
    if (status >= 0)
        status = genCondition(compiler, v, node, fails, 0);
    value.u.constant.values[0] = 1;
    if (status >= 0)
        status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &lop, &value);
    // The label stands behind the second assignment, so the failing path skips it, and both paths
    // continue with a defined value.
    if (status >= 0)
        status = slSetLabel(compiler, b.lineNo, b.stringNo, fails);
    slsROPERAND rop;
    slsROPERAND_InitializeUsingIOperand(&rop, &iop);
    if (status >= 0)
        status = setROperand(compiler, p, &rop);
    return status;
}

/* A comparison as a value: scalars through the compare expansion, other
 * equalities (vectors, matrices) through branches. */
int32_t genComparison(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const slsDATA_TYPE *lt = sloIR_AsExpr(e->leftOperand)->dataType;
    const slsDATA_TYPE *rt = sloIR_AsExpr(e->rightOperand)->dataType;
    if (!lt || !rt)
        return slGenNotBuilt(compiler, b.lineNo, b.stringNo, "comparison of these types");
    // Scalar operands go on to the single instruction below. Vectors, matrices, arrays and structs
    // get their bool from branches, which already handle several operands.
    if (!singleOperand(lt) || lt->vectorSize != 0 || lt->matrixSize != 0)
        return genConditionValue(compiler, v, &e->exprBase.base, &e->exprBase, p);
    (void)rt;
    static const uint32_t kOpcodes[] = {40 /* > */,  38 /* < */,  41 /* >= */,
                                        39 /* <= */, 42 /* == */, 43 /* != */};
    // The table follows the enumeration from slvBINARY_GREATER_THAN, like the one in
    // genCompareCondition. genBinary sends only these six operators here.
    const uint32_t opcode = kOpcodes[e->type - slvBINARY_GREATER_THAN];
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    // The operands are generated even if nobody uses the result, so their side effects stay. The
    // compare itself is left out in that case.
    int32_t status = genOperands(compiler, v, e, 0, &left, &right);
    if (status >= 0 && needR) {
        slsIOPERAND iop;
        slsIOPERAND_New(compiler, &iop, qxSHADER_BOOLEAN_X1, qxSHADER_PRECISION_MEDIUM);
        status = slGenGenericCode2(compiler, b.lineNo, b.stringNo, opcode, &iop, rOperandOf(left),
                                   rOperandOf(right));
        slsROPERAND rop;
        slsROPERAND_InitializeUsingIOperand(&rop, &iop);
        if (status >= 0)
            status = setROperand(compiler, p, &rop);
    }
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

int32_t genAssign(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, Params *p) {
    const sloIR_BASE &b = e->exprBase.base;
    const uint32_t needR = p ? p->needROperand : 0;
    Params left, right;
    // The target is visited before the value. Its r-operand is requested only when the assignment
    // is itself used as a value, as in a = (b = c).
    int32_t status = genChild(compiler, v, e->leftOperand, 1, needR, &left);
    if (status >= 0)
        status = genChild(compiler, v, e->rightOperand, 0, 1, &right);
    else
        std::memset(&right, 0, sizeof right);
    // Both sides must have the same number of logical operands, because the loop below pairs them
    // by position: a struct with three leaf fields gives three assignments.
    if (status >= 0 &&
        (!lOperandOf(left) || !rOperandOf(right) || left.operandCount != right.operandCount))
        status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "assignment target");
    /* A struct or array value: one assignment per logical operand. */
    for (uint32_t i = 0; status >= 0 && i < left.operandCount; ++i)
        status = slGenAssignCode(compiler, b.lineNo, b.stringNo, lOperandOf(left) + i,
                                 rOperandOf(right) + i);
    // Done once, after all the operands are stored, and before the value of the assignment is
    // handed on.
    if (status >= 0)
        status = slGenAuxWriteBack(compiler, b.lineNo, b.stringNo, &left);
    // The result is the target's own operand, which is read after the store, so it yields the
    // value just assigned.
    if (status >= 0 && needR && rOperandOf(left))
        status = setROperands(compiler, p, rOperandOf(left), left.operandCount);
    release(compiler, &left);
    release(compiler, &right);
    return status;
}

int32_t genBinary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_BINARY_EXPR *e, void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    // Folding is tried before the operator is looked at. When done is set the record already holds
    // the answer and nothing more may be emitted, so the cases below see only expressions that
    // could not be folded.
    int32_t done = 0;
    const int32_t folded = sloIR_BINARY_EXPR_TryToEvaluate(compiler, v, e, p, &done);
    if (folded < 0 || done)
        return folded;
    switch (e->type) {
    case slvBINARY_ADD:
    case slvBINARY_SUB:
    case slvBINARY_MUL:
    case slvBINARY_DIV:
    case slvBINARY_MOD:
    case slvBINARY_AND_BITWISE:
    case slvBINARY_OR_BITWISE:
    case slvBINARY_XOR_BITWISE:
    case slvBINARY_LSHIFT:
    case slvBINARY_RSHIFT:
    case slvBINARY_LEFT_ASSIGN:
    case slvBINARY_RIGHT_ASSIGN:
    case slvBINARY_AND_ASSIGN:
    case slvBINARY_XOR_ASSIGN:
    case slvBINARY_OR_ASSIGN:
    case slvBINARY_MUL_ASSIGN:
    case slvBINARY_DIV_ASSIGN:
    case slvBINARY_ADD_ASSIGN:
    case slvBINARY_SUB_ASSIGN:
    case slvBINARY_MOD_ASSIGN:
        return genArithmetic(compiler, v, e, p);
    case slvBINARY_GREATER_THAN:
    case slvBINARY_LESS_THAN:
    case slvBINARY_GREATER_THAN_EQUAL:
    case slvBINARY_LESS_THAN_EQUAL:
    case slvBINARY_EQUAL:
    case slvBINARY_NOT_EQUAL:
        return genComparison(compiler, v, e, p);
    case slvBINARY_AND:
    case slvBINARY_OR:
    case slvBINARY_XOR:
        // Logical operators have no instruction of their own here. Their value is built from
        // branches, which is also what keeps the right side of && and || from being evaluated
        // needlessly.
        return genConditionValue(compiler, v, &e->exprBase.base, &e->exprBase, p);
    case slvBINARY_ASSIGN:
        return genAssign(compiler, v, e, p);
    case slvBINARY_SUBSCRIPT:
        return sloIR_BINARY_EXPR_GenSubscriptCode(compiler, v, e, p);
    case slvBINARY_SEQUENCE: {
        // The left side of a comma runs for its side effects alone. The result of (a, b) is
        // whatever b delivers, with the same kinds of operand the caller asked for.
        int32_t status = genStatement(compiler, v, e->leftOperand);
        if (status < 0)
            return status;
        Params right;
        status = genChild(compiler, v, e->rightOperand, p ? p->needLOperand : 0,
                          p ? p->needROperand : 0, &right);
        if (status >= 0 && rOperandOf(right))
            status = setROperands(compiler, p, rOperandOf(right), right.operandCount);
        if (status >= 0 && lOperandOf(right))
            status = setLOperands(compiler, p, lOperandOf(right), right.operandCount);
        release(compiler, &right);
        return status;
    }
    default:
        return slGenNotBuilt(compiler, e->exprBase.base.lineNo, e->exprBase.base.stringNo,
                             "binary operator");
    }
}

int32_t genIteration(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_ITERATION *n, void *p) {
    return sloIR_ITERATION_GenCode(compiler, v, n, p);
}

/* The value of a return is copied into the function's return registers,
 * then the function returns to its caller. A value must come exactly when
 * the function returns one, of the function's type. */
int32_t genFunctionReturn(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_JUMP *n) {
    // genJump has already checked that a current function exists, so it is used without a test.
    slsNAME *function = compiler->codeGenerator->currentFunction;
    const uint32_t line = n->base.lineNo, string = n->base.stringNo;
    // Both sides are true for a void function without a value and both false for a typed function
    // with one; these two pass. The mixed cases are the two errors reported below.
    if (isVoid(function->dataType) != !n->returnExpr) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                           n->returnExpr ? "'void' function: '%s' returning a value"
                                         : "non-void function: '%s' should return a value",
                           function->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    if (n->returnExpr) {
        const sloIR_EXPR *e = sloIR_AsExpr(n->returnExpr);
        // When toBeDataType is set it takes the place of the expression's own type in this
        // comparison.
        if (!slsDATA_TYPE_IsEqual(e->toBeDataType ? e->toBeDataType : e->dataType,
                                  function->dataType)) {
            sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                               "require the same typed return expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        std::vector<slsOPERAND_REG> regs;
        // These are the registers genFunctionCall reads after the call, since both get them from
        // the function's name.
        int32_t status = nameRegisters(compiler, line, string, function, &regs);
        if (status < 0)
            return status;
        Params value;
        status = genChild(compiler, v, n->returnExpr, 0, 1, &value);
        // One operand is needed per return register, as the copy loop below pairs them by index.
        if (status >= 0 && (!rOperandOf(value) || value.operandCount != regs.size()))
            status = slGenNotBuilt(compiler, line, string, "return value of this type");
        for (uint32_t i = 0; status >= 0 && i < regs.size(); ++i) {
            slsLOPERAND lop;
            std::memset(&lop, 0, sizeof lop);
            lop.dataType = regs[i].dataType;
            lop.reg = regs[i];
            status = slGenAssignCode(compiler, line, string, &lop, &rOperandOf(value)[i]);
        }
        release(compiler, &value);
        if (status < 0)
            return status;
    }
    // Emitted after the copies, since nothing behind it in this path would run. A return without a
    // value in a void function comes straight here.
    return slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_RETURN, 0);
}

/* continue and break go to the innermost loop's (or switch's) targets;
 * return in main goes to main's end, in another function back to the
 * caller; discard ends the invocation. */
int32_t genJump(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_JUMP *n, void *) {
    sloCODE_GENERATOR *g = compiler->codeGenerator;
    const uint32_t line = n->base.lineNo, string = n->base.stringNo;
    switch (n->type) {
    case slvCONTINUE:
        return sloIR_JUMP_GenContinueCode(compiler, n);
    case slvBREAK:
        return sloIR_JUMP_GenBreakCode(compiler, n);
    case slvRETURN:
        // main has no caller to return to and its end still has work to do, so a return there is a
        // jump to the label that genSet places before slEndMainFunction.
        if (g->inMainFunction) {
            if (n->returnExpr) {
                sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                                   "'main' function returning a value");
                return slvSTATUS_COMPILE_ERROR;
            }
            return slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_JUMP,
                                          g->mainReturnLabel);
        }
        // Outside main and outside any function definition a return has nowhere to go.
        if (!g->currentFunction)
            return slvSTATUS_COMPILE_ERROR;
        return genFunctionReturn(compiler, v, n);
    case slvDISCARD:
        return slEmitNullTargetCode(compiler, line, string, 81 /* kill */, nullptr, nullptr);
    default:
        return slvSTATUS_COMPILE_ERROR;
    }
}

// True when the last statement is a jump of any kind: return, break, continue or discard. Unlike
// hasReturn it follows only the last member of nested blocks and does not look into if/else.
bool endsInJump(sloIR_BASE *node) {
    if (!node)
        return false;
    if (sloIR_OBJECT_GetType(node) == slvIR_JUMP)
        return true;
    if (sloIR_OBJECT_GetType(node) == slvIR_SET) {
        sloIR_SET *set = reinterpret_cast<sloIR_SET *>(node);
        if (set->type == slvSET_STATEMENT && set->members.prev != &set->members)
            return endsInJump(reinterpret_cast<sloIR_BASE *>(set->members.prev));
    }
    return false;
}

/* if/else, and the conditional operator: its value in fresh temporaries
 * that both branches assign, one per logical operand (every field of a
 * struct and every element of an array is copied). */
int32_t genSelection(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SELECTION *n,
                     void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    const sloIR_BASE &b = n->exprBase.base;
    const slsDATA_TYPE *type = n->exprBase.dataType;
    // A conditional with a void type, or one whose value nobody wants, is generated like an if
    // statement.
    const bool isValue = type && type->elementType != slvTYPE_VOID && p && p->needROperand;
    /* The temporaries take the types of the first branch's operands. */
    std::vector<slsIOPERAND> results;
    slsSELECTION_CONTEXT context;
    // The context holds the labels. The helpers must be called in this order: begin, condition,
    // true branch and its end, false branch with its begin, end.
    int32_t status = slDefineSelectionBegin(compiler, n->falseOperand != nullptr, &context);
    if (status >= 0)
        status = genCondition(compiler, v, n->condExpr, slSelectionFalseLabel(&context), 0);
    sloIR_BASE *const branches[2] = {n->trueOperand, n->falseOperand};
    for (int i = 0; i < 2 && status >= 0; ++i) {
        if (i == 1) {
            if (!n->falseOperand)
                break;
            if ((status = slDefineSelectionFalseOperandBegin(compiler, &context)) < 0)
                break;
        }
        if (isValue) {
            Params branch;
            status = genChild(compiler, v, branches[i], 0, 1, &branch);
            const slsROPERAND *values = rOperandOf(branch);
            if (status >= 0 && !values)
                status = slGenNotBuilt(compiler, b.lineNo, b.stringNo, "conditional operand");
            // Only the branch generated first makes the temporaries. The other branch has to write
            // to the same ones, since the code after the selection reads them whichever way was
            // taken.
            if (status >= 0 && results.empty()) {
                results.resize(branch.operandCount);
                for (uint32_t k = 0; k < branch.operandCount; ++k)
                    slsIOPERAND_New(compiler, &results[k], values[k].dataType, type->precision);
            }
            // Protects the copy loop, which indexes the second branch's operands by the count
            // taken from the first.
            if (status >= 0 && branch.operandCount != results.size())
                status = slGenNotBuilt(compiler, b.lineNo, b.stringNo,
                                       "conditional operator of this type");
            for (uint32_t k = 0; status >= 0 && k < results.size(); ++k) {
                slsLOPERAND lop;
                slsLOPERAND_InitializeUsingIOperand(&lop, &results[k]);
                status = slGenAssignCode(compiler, b.lineNo, b.stringNo, &lop, &values[k]);
            }
            // The values pointer refers into this record, so the release has to wait until the
            // copies are emitted.
            release(compiler, &branch);
        } else {
            status = genStatement(compiler, v, branches[i]);
        }
        // Tells the helper whether the true branch ends in a jump, in which case control does not
        // run off its end. A value branch never counts, because its copies come last and control
        // always continues.
        if (status >= 0 && i == 0)
            status = slDefineSelectionTrueOperandEnd(compiler, &context,
                                                     !isValue && endsInJump(n->trueOperand));
    }
    if (status >= 0)
        status = slDefineSelectionEnd(compiler, &context);
    if (status >= 0 && isValue) {
        // Built after both branches, from temporaries that each path has filled by now.
        std::vector<slsROPERAND> rops(results.size());
        for (size_t k = 0; k < results.size(); ++k)
            slsROPERAND_InitializeUsingIOperand(&rops[k], &results[k]);
        status = setROperands(compiler, p, rops.data(), (uint32_t)rops.size());
    }
    return status;
}

int32_t genLabel(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_LABEL *n, void *p) {
    return sloIR_LABEL_GenCode(compiler, v, n, p);
}

int32_t genSwitch(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_SWITCH *n, void *p) {
    return sloIR_SWITCH_GenCode(compiler, v, n, p);
}

/* A call of a function defined in this shader: the in and inout
 * arguments are copied into the callee's parameter registers once every
 * argument is evaluated, "call" jumps to the callee, then the out and inout
 * parameters are copied back into their arguments and the return value into
 * fresh temporaries (the callee's registers are reused by the next call). */
int32_t genFunctionCall(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_POLYNARY_EXPR *n,
                        Params *p) {
    slsNAME *function = n->funcName;
    const uint32_t line = n->exprBase.base.lineNo, string = n->exprBase.base.stringNo;
    if (!function)
        return slGenNotBuilt(compiler, line, string, "function call");
    // The special cases come before any function object is made: generated built-ins and image
    // size queries answered from a uniform are handled without a call sequence.
    if (slIsGeneratedBuiltInCall(function))
        return sloIR_POLYNARY_EXPR_GenBuiltInCode(compiler, v, n, p);
    if (slsNAME *image = slImageSizeCallUniform(n))
        return slGenImageSizeFromUniform(compiler, n, image, p);
    // The short-circuit matters: slMarkExternalCall is consulted only for a user function without
    // a definition. If it accepts the function, the call goes on as an external one; otherwise it
    // is an error.
    if (!function->isBuiltIn && !(function->u.funcInfo.funcFlags & slvFUNC_FLAG_DEFINED) &&
        !slMarkExternalCall(compiler, function)) {
        sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR,
                           "function '%s' has not been defined", function->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    int32_t status = allocFuncResources(compiler, function);
    if (status < 0)
        return status;
    struct Argument {
        // Holds pool pointers. Moving the Argument when the vector grows moves only the pointers,
        // and the blocks are released once, from the vector, after the copies.
        Params value;
        uint32_t qualifier;
        std::vector<slsOPERAND_REG> regs; /* the parameter's */
    };
    std::vector<Argument> args;
    // Walks the argument list in step with the parameters. Without an argument list both pointers
    // are null, so they compare equal and the first parameter is treated as having no argument.
    slsLIST_NODE *operand = n->operands ? n->operands->members.next : nullptr;
    slsLIST_NODE *const operandEnd = n->operands ? &n->operands->members : nullptr;
    if (function->u.funcInfo.localSpace) {
        slmLIST_FOR_EACH(&function->u.funcInfo.localSpace->names, node) {
            slsNAME *param = reinterpret_cast<slsNAME *>(node);
            if (param->type != slvNAME_PARAMETER)
                break;
            const slsDATA_TYPE *type = param->dataType;
            const uint32_t q = type ? type->qualifier : 0;
            if (q < slvSTORAGE_CONST_IN || q > slvSTORAGE_INOUT || operand == operandEnd) {
                status = slvSTATUS_COMPILE_ERROR;
                break;
            }
            /* a sampler or an image goes in as its value (the unit) */
            const bool sampler = slIsOpaqueElementType(type->elementType) &&
                                 (q == slvSTORAGE_IN || q == slvSTORAGE_CONST_IN);
            if (!slIsNumericElementType(type->elementType) && type->elementType != slvTYPE_STRUCT &&
                !sampler) {
                status = slGenNotBuilt(compiler, line, string, "parameter of this type");
                break;
            }
            // The entry is added before its argument is generated, so a record filled by a failing
            // visit is already in the vector and gets released with the others.
            args.emplace_back();
            Argument &a = args.back();
            a.qualifier = q;
            const bool out = q == slvSTORAGE_OUT || q == slvSTORAGE_INOUT;
            // An in argument is asked for its value, an out argument for its target, and an inout
            // argument for both in the same visit, so its index expressions run once.
            status = genChild(compiler, v, reinterpret_cast<sloIR_BASE *>(operand), out ? 1 : 0,
                              q != slvSTORAGE_OUT ? 1 : 0, &a.value);
            if (status >= 0)
                status = nameRegisters(compiler, line, string, param, &a.regs);
            // Beside the operand kinds that were asked for, the counts must match, because the
            // copies below pair argument operands and parameter registers by index.
            if (status >= 0 &&
                ((q != slvSTORAGE_OUT && !rOperandOf(a.value)) || (out && !lOperandOf(a.value)) ||
                 a.value.operandCount != a.regs.size()))
                status = slGenNotBuilt(compiler, line, string, "argument of this kind");
            if (status < 0)
                break;
            operand = operand->next;
        }
    }
    // Turns a parameter register into a target for the whole register. Clearing first leaves it
    // without a selected component.
    auto targetOf = [](const slsOPERAND_REG &reg) {
        slsLOPERAND lop;
        std::memset(&lop, 0, sizeof lop);
        lop.dataType = reg.dataType;
        lop.reg = reg;
        return lop;
    };
    /* StartParam and EndOutParam enclose the call's copies in and out, so
     * the back end sees one call sequence. */
    if (status >= 0)
        status =
            slGenGenericNullTargetCode(compiler, line, string, kOpStartParam, nullptr, nullptr);
    // Waiting until all arguments are evaluated is essential: in f(a, f(b, c)) the inner call
    // writes the same parameter registers, so a copy of a made earlier would have been replaced by
    // b.
    for (size_t i = 0; status >= 0 && i < args.size(); ++i) {
        if (args[i].qualifier == slvSTORAGE_OUT)
            continue;
        for (size_t k = 0; status >= 0 && k < args[i].regs.size(); ++k) {
            const slsLOPERAND lop = targetOf(args[i].regs[k]);
            // A sampler unit is copied by its own function; numeric values use the ordinary
            // assignment.
            status =
                qxIsSamplerDataType(lop.dataType)
                    ? slGenAssignSamplerCode(compiler, line, string, &lop,
                                             &rOperandOf(args[i].value)[k])
                    : slGenAssignCode(compiler, line, string, &lop, &rOperandOf(args[i].value)[k]);
        }
    }
    uint32_t label = 0;
    // Needs the function object made by allocFuncResources. The label can be asked for before the
    // callee's body is generated.
    if (status >= 0)
        status = slGetFunctionLabel(
            compiler, static_cast<qxFUNCTION *>(function->u.funcInfo.funcObject), &label);
    if (status >= 0)
        status = slEmitAlwaysBranchCode(compiler, line, string, slvOPCODE_CALL, label);
    if (status >= 0)
        slNoteCallKind(compiler, function);
    // The copies out read the parameter registers right after the call, before another call can
    // overwrite them.
    for (size_t i = 0; status >= 0 && i < args.size(); ++i) {
        if (args[i].qualifier != slvSTORAGE_OUT && args[i].qualifier != slvSTORAGE_INOUT)
            continue;
        for (size_t k = 0; status >= 0 && k < args[i].regs.size(); ++k) {
            slsROPERAND rop;
            std::memset(&rop, 0, sizeof rop);
            rop.dataType = args[i].regs[k].dataType;
            rop.isReg = 1;
            rop.u.reg = args[i].regs[k];
            /* An out argument of another type takes the value converted
             * (an out int parameter written back to a float variable). */
            const slsLOPERAND &target = lOperandOf(args[i].value)[k];
            if (target.dataType != rop.dataType)
                status = slsROPERAND_ChangeDataTypeFamily(compiler, line, string, 0,
                                                          target.dataType, &rop);
            if (status >= 0)
                status = slGenAssignCode(compiler, line, string, &target, &rop);
        }
        // Once per argument, after all its operands are stored, as for an ordinary assignment.
        if (status >= 0)
            status = slGenAuxWriteBack(compiler, line, string, &args[i].value);
    }
    // The steps above test the status and do not return, so failures arrive here too and every
    // argument's blocks are released.
    for (Argument &a : args)
        release(compiler, &a.value);
    // Without a wanted value the sequence is closed right away. A successful call gets exactly one
    // end marker, either here or after the result copy below.
    if (status < 0 || !p || !p->needROperand || isVoid(function->dataType))
        return status < 0 ? status
                          : slGenGenericNullTargetCode(compiler, line, string, kOpEndOutParam,
                                                       nullptr, nullptr);
    std::vector<slsOPERAND_REG> result;
    if ((status = nameRegisters(compiler, line, string, function, &result)) < 0)
        return status;
    std::vector<slsROPERAND> values(result.size());
    for (size_t k = 0; status >= 0 && k < result.size(); ++k) {
        // The result needs a temporary of its own. In f(1) + f(2) both calls leave their value in
        // the same return registers, so without the copy the sum would read the second value
        // twice.
        slsIOPERAND temp{};
        slsIOPERAND_New(compiler, &temp, result[k].dataType, result[k].precision);
        slsLOPERAND lop;
        slsLOPERAND_InitializeUsingIOperand(&lop, &temp);
        slsROPERAND from;
        std::memset(&from, 0, sizeof from);
        from.dataType = result[k].dataType;
        from.isReg = 1;
        from.u.reg = result[k];
        status = slGenAssignCode(compiler, line, string, &lop, &from);
        slsROPERAND_InitializeUsingIOperand(&values[k], &temp);
    }
    // The marker follows the result copy, which puts that copy inside the call sequence as well.
    if (status >= 0)
        status =
            slGenGenericNullTargetCode(compiler, line, string, kOpEndOutParam, nullptr, nullptr);
    if (status >= 0)
        status = setROperands(compiler, p, values.data(), (uint32_t)values.size());
    return status;
}

int32_t genPolynary(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_POLYNARY_EXPR *n,
                    void *parameters) {
    Params *p = static_cast<Params *>(parameters);
    int32_t done = 0;
    // As in genBinary, an evaluated call or constructor sets done and leaves its answer in the
    // record. Calls and constructors are told apart only after that.
    const int32_t status = sloIR_POLYNARY_EXPR_TryToEvaluate(compiler, v, n, p, &done);
    if (status < 0 || done)
        return status;
    if (n->type == slvPOLYNARY_FUNC_CALL)
        return genFunctionCall(compiler, v, n, p);
    return sloIR_POLYNARY_EXPR_GenConstructCode(compiler, v, n, p);
}

int32_t genAsm(sloCOMPILER *compiler, slsIR_VISITOR *v, sloIR_TLM_ASM *n, void *parameters) {
    return sloIR_TLM_ASM_GenCode(compiler, v, n, parameters);
}

} // namespace

// Makes genCondition available outside the unnamed namespace, with the same meaning of label and
// trueJump. Control falls through when the jump is not taken.
extern "C" int32_t _GenConditionCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                     sloIR_BASE *condition, uint32_t label, int32_t trueJump) {
    return genCondition(compiler, visitor, condition, label, trueJump);
}

extern "C" void slsGEN_CODE_PARAMETERS_Finalize(sloCOMPILER *compiler,
                                                slsGEN_CODE_PARAMETERS *parameters) {
    // The constant is an IR node, not a plain pool block, so it is destroyed through its own
    // operations.
    if (parameters->constant) {
        sloIR_BASE *node = reinterpret_cast<sloIR_BASE *>(parameters->constant);
        node->ops->destroy(compiler, node);
        parameters->constant = nullptr;
    }
    sloCOMPILER_Free(compiler, parameters->dataTypes);
    sloCOMPILER_Free(compiler, parameters->auxWriteBack);
    sloCOMPILER_Free(compiler, parameters->lOperands);
    sloCOMPILER_Free(compiler, parameters->rOperands);
    // Clearing the pointers lets a record be finalized twice without freeing a block again. The
    // request flags and operandCount are not reset, so a record must be cleared before it serves
    // another visit.
    parameters->dataTypes = nullptr;
    parameters->auxWriteBack = nullptr;
    parameters->lOperands = nullptr;
    parameters->rOperands = nullptr;
}

// Installs the callbacks above in a visitor, and sloIR_OBJECT_Accept then leads from a node to one
// of them. genChild passes the same visitor down, so the whole tree below a node is generated by
// this set. Slots that are not assigned here keep their value.
extern "C" void slGenSetCallbacks(slsIR_VISITOR *v) {
    v->visitSet = genSet;
    v->visitIteration = genIteration;
    v->visitJump = genJump;
    v->visitLabel = genLabel;
    v->visitVariable = genVariable;
    v->visitConstant = genConstant;
    v->visitUnaryExpr = genUnary;
    v->visitBinaryExpr = genBinary;
    v->visitSelection = genSelection;
    v->visitSwitch = genSwitch;
    v->visitPolynaryExpr = genPolynary;
    v->visitTlmAsm = genAsm;
}
