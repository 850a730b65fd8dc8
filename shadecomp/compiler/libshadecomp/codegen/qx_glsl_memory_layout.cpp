/* Block memory layout: the per-type rule and the member walk. */
#include "qx_glsl_memory_layout.h"

#include <cstdint>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "qx_glsl_gen_types.h"

namespace {

uint32_t roundUp(uint32_t value, uint32_t alignment) {
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

/* Byte size of one component: 8 for doubles, 4 for every other type (the
 * 16-bit float types take the 32-bit layout). */
uint32_t componentBytes(uint32_t dataType) {
    return qxIsDoubleDataType(dataType) ? 8 : 4;
}

/* Base alignment of a vector of n components under std140/std430 rules:
 * n × component for 1 and 2, 4 × component for 3 and 4. */
uint32_t vectorAlignment(uint32_t n, uint32_t bytes) {
    return (n <= 2 ? n : 4) * bytes;
}

bool hasLayout(uint32_t dataType) {
    return qxIsMatrixDataType(dataType) || qxIsScalarDataType(dataType) ||
           qxIsVectorDataType(dataType) || qxIsAtomicDataType(dataType);
}

} // namespace

extern "C" uint32_t _GetDataTypeByteOffset(uint32_t offset, uint32_t dataType, uint32_t rowMajor,
                                           uint32_t layout, uint32_t isArrayElement,
                                           uint16_t *matrixStride, uint32_t *size,
                                           uint16_t *alignment) {
    if (!hasLayout(dataType))
        return 0;
    const bool std140 = (layout & slvLAYOUT_WORD_STD140) != 0;
    const bool packed = !std140 && (layout & slvLAYOUT_WORD_PACKED) != 0;
    const uint32_t bytes = componentBytes(dataType);
    uint32_t stride = 0, total = 0, align = 0;
    if (qxIsMatrixDataType(dataType)) {
        /* Column-major: one vector per column of rows components; row-major:
         * one vector per row of columns components. */
        const uint32_t columns = qxGetMatrixDataTypeColumnCount(dataType);
        const uint32_t rows = qxGetMatrixDataTypeRowCount(dataType);
        const uint32_t vectors = rowMajor ? rows : columns;
        const uint32_t length = rowMajor ? columns : rows;
        if (packed)
            stride = length * bytes;
        else if (std140)
            stride = roundUp(vectorAlignment(length, bytes), 16);
        else
            stride = vectorAlignment(length, bytes);
        total = vectors * stride;
        align = stride;
    } else {
        const uint32_t n = qxGetDataTypeComponentCount(dataType);
        total = n * bytes;
        align = vectorAlignment(n, bytes);
        if (isArrayElement) {
            /* Array elements of three components take four; under std140
             * every array element is rounded up to 16 bytes. */
            total = roundUp(total, align);
            if (std140) {
                total = roundUp(total, 16);
                align = roundUp(align, 16);
            }
        }
    }
    if (matrixStride)
        *matrixStride = (uint16_t)stride;
    if (size)
        *size = total;
    if (alignment)
        *alignment = (uint16_t)align;
    return packed ? offset : roundUp(offset, align);
}

namespace {

struct Walk {
    uint32_t layout;
    slsBLOCK_MEMBER_VISIT visit;
    void *context;
    bool std140() const { return (layout & slvLAYOUT_WORD_STD140) != 0; }
    bool packed() const { return !std140() && (layout & slvLAYOUT_WORD_PACKED) != 0; }
};

constexpr size_t kNameBytes = 256;

uint32_t rowMajorOf(const slsBLOCK_MEMBER &m, uint32_t inherited) {
    const uint32_t own = m.matrixLayout ? m.matrixLayout : inherited;
    return own == 1;
}

/* Largest base alignment of a struct's members (nested structs included),
 * at least 16 under std140. */
uint32_t structAlignment(const Walk &w, const slsBLOCK_MEMBER &s, uint32_t inherited) {
    const uint32_t matrixLayout = s.matrixLayout ? s.matrixLayout : inherited;
    uint32_t largest = w.std140() ? 16 : 0;
    for (uint32_t i = 0; i < s.fieldCount; ++i) {
        const slsBLOCK_MEMBER &f = s.fields[i];
        uint32_t a = 0;
        if (f.fields) {
            a = structAlignment(w, f, matrixLayout);
        } else {
            uint16_t align = 0;
            _GetDataTypeByteOffset(0, f.dataType, rowMajorOf(f, matrixLayout), w.layout,
                                   f.arrayLength != 0, nullptr, nullptr, &align);
            a = align;
        }
        if (a > largest)
            largest = a;
    }
    return largest;
}

int32_t layoutMember(const Walk &w, const slsBLOCK_MEMBER &m, const char *prefix,
                     uint32_t inherited, bool previousIsStruct, uint32_t *offset);

int32_t memberName(char *out, const char *prefix, const char *name) {
    const int n = prefix[0] ? std::snprintf(out, kNameBytes, "%s.%s", prefix, name)
                            : std::snprintf(out, kNameBytes, "%s", name);
    return (n < 0 || (size_t)n >= kNameBytes) ? -1 : 0;
}

/* A struct member: every element is aligned to the struct alignment before
 * and after its fields (not under packed); an unsized array lays out its
 * first element only. */
int32_t layoutStruct(const Walk &w, const slsBLOCK_MEMBER &s, const char *name, uint32_t inherited,
                     uint32_t *offset) {
    const uint32_t matrixLayout = s.matrixLayout ? s.matrixLayout : inherited;
    const uint32_t align = structAlignment(w, s, inherited);
    const uint32_t elements = s.arrayLength > 0 ? (uint32_t)s.arrayLength : 1;
    for (uint32_t j = 0; j < elements; ++j) {
        char element[kNameBytes];
        const int n = s.arrayLength != 0 ? std::snprintf(element, sizeof element, "%s[%u]", name, j)
                                         : std::snprintf(element, sizeof element, "%s", name);
        if (n < 0 || (size_t)n >= sizeof element)
            return -1;
        if (!w.packed())
            *offset = roundUp(*offset, align);
        for (uint32_t i = 0; i < s.fieldCount; ++i) {
            const bool previousIsStruct = i > 0 && s.fields[i - 1].fields != nullptr;
            if (layoutMember(w, s.fields[i], element, matrixLayout, previousIsStruct, offset) < 0)
                return -1;
        }
        if (!w.packed())
            *offset = roundUp(*offset, align);
    }
    return 0;
}

int32_t layoutMember(const Walk &w, const slsBLOCK_MEMBER &m, const char *prefix,
                     uint32_t inherited, bool previousIsStruct, uint32_t *offset) {
    char name[kNameBytes];
    if (memberName(name, prefix, m.name) < 0)
        return -1;
    if (m.fields)
        return layoutStruct(w, m, name, inherited, offset);
    /* Under std140 a member after a struct starts on a 16-byte boundary. */
    if (w.std140() && previousIsStruct)
        *offset = roundUp(*offset, 16);
    const bool isArray = m.arrayLength != 0;
    uint16_t matrixStride = 0;
    uint32_t size = 0;
    const uint32_t at = _GetDataTypeByteOffset(*offset, m.dataType, rowMajorOf(m, inherited),
                                               w.layout, isArray, &matrixStride, &size, nullptr);
    /* An unsized array counts one element, the minimum buffer size. */
    const uint32_t elements = m.arrayLength > 0 ? (uint32_t)m.arrayLength : 1;
    w.visit(w.context, name, at, isArray ? size : 0, matrixStride);
    *offset = at + elements * size;
    return 0;
}

} // namespace

extern "C" int32_t slLayoutBlockMembers(const slsBLOCK_MEMBER *members, uint32_t memberCount,
                                        uint32_t layout, slsBLOCK_MEMBER_VISIT visit,
                                        void *context) {
    const Walk w{layout, visit, context};
    uint32_t offset = 0;
    for (uint32_t i = 0; i < memberCount; ++i) {
        const bool previousIsStruct = i > 0 && members[i - 1].fields != nullptr;
        if (layoutMember(w, members[i], "", 0, previousIsStruct, &offset) < 0)
            return -1;
    }
    return (int32_t)offset;
}

namespace {

constexpr uint32_t kPacked = 0x8000, kShared = 0x10000, kStd140 = 0x20000;
constexpr uint32_t kRowMajor = 0x40000, kColumnMajor = 0x80000;

uint32_t matrixLayoutOf(const slsDATA_TYPE *type) {
    if (type->layout.ids & kRowMajor)
        return 1;
    return (type->layout.ids & kColumnMajor) ? 2 : 0;
}

/* The walk's member tree of a field space, with storage for the field
 * arrays; false for a type the walk does not lay out. */
struct MemberTree {
    std::vector<std::unique_ptr<std::vector<slsBLOCK_MEMBER>>> storage;

    bool fields(const slsNAME_SPACE *space, std::vector<slsBLOCK_MEMBER> *out) {
        for (const slsLIST_NODE *node = space->names.next; node != &space->names;
             node = node->next) {
            if (!field(reinterpret_cast<const slsNAME *>(node), out))
                return false;
        }
        return true;
    }

    bool field(const slsNAME *field, std::vector<slsBLOCK_MEMBER> *out) {
        {
            const slsDATA_TYPE *type = field->dataType;
            if (!type)
                return false;
            slsBLOCK_MEMBER m{};
            m.name = field->symbol;
            m.matrixLayout = matrixLayoutOf(type);
            m.arrayLength = type->arrayLength;
            /* An array of arrays lies as one array of all its elements, the
             * last index running fastest: every dimension's stride is the
             * element stride times the lengths after it. */
            if (type->arrayLengthCount > 1) {
                int64_t elements = 1;
                for (int32_t d = 0; d < type->arrayLengthCount; ++d) {
                    if (!type->arrayLengthList || type->arrayLengthList[d] < 1)
                        return false;
                    elements *= type->arrayLengthList[d];
                    if (elements > INT32_MAX)
                        return false;
                }
                m.arrayLength = (int32_t)elements;
            }
            if (type->elementType == slvTYPE_STRUCT) {
                if (!type->fieldSpace)
                    return false;
                auto nested = std::make_unique<std::vector<slsBLOCK_MEMBER>>();
                if (!fields(type->fieldSpace, nested.get()))
                    return false;
                m.fields = nested->data();
                m.fieldCount = (uint32_t)nested->size();
                storage.push_back(std::move(nested));
            } else {
                m.dataType = slsDATA_TYPE_ConvElementDataType(type);
            }
            out->push_back(m);
        }
        return true;
    }
};

} // namespace

namespace {

int32_t layoutTop(const slsDATA_TYPE *block, MemberTree &tree, std::vector<slsBLOCK_MEMBER> &top,
                  slsBLOCK_MEMBER_VISIT visit, void *context) {
    const uint32_t ids = block->layout.ids;
    uint32_t layout = 0;
    if (ids & (kStd140 | kShared))
        layout = slvLAYOUT_WORD_STD140;
    else if (ids & kPacked)
        layout = slvLAYOUT_WORD_PACKED;
    (void)tree;
    /* The block's own matrix layout is the default of members without one. */
    for (slsBLOCK_MEMBER &m : top) {
        if (!m.matrixLayout)
            m.matrixLayout = matrixLayoutOf(block);
    }
    return slLayoutBlockMembers(top.data(), (uint32_t)top.size(), layout, visit, context);
}

} // namespace

int32_t slLayoutBlockType(const slsDATA_TYPE *block, slsBLOCK_MEMBER_VISIT visit, void *context) {
    if (!block || !block->fieldSpace)
        return -1;
    MemberTree tree;
    std::vector<slsBLOCK_MEMBER> top;
    if (!tree.fields(block->fieldSpace, &top))
        return -2001;
    return layoutTop(block, tree, top, visit, context);
}

int32_t slLayoutBlockFields(const slsDATA_TYPE *block, const slsNAME *const *fields,
                            uint32_t fieldCount, slsBLOCK_MEMBER_VISIT visit, void *context) {
    if (!block || (fieldCount && !fields))
        return -1;
    MemberTree tree;
    std::vector<slsBLOCK_MEMBER> top;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        if (!fields[i] || !tree.field(fields[i], &top))
            return -2001;
    }
    return layoutTop(block, tree, top, visit, context);
}
