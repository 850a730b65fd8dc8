// Block memory layout judged by glslangValidator's reflection: each block of
// the table is written as GLSL, compiled with `-l -q
// --reflect-all-block-variables`, and every member offset, array stride and
// the block size reported by glslang must equal the layout walk's. The
// packed layout (no rounding, which glslang does not apply) and matrix
// strides (not in the reflection) are judged by hand-computed rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/qx_glsl_memory_layout.h"
#include "compute_spirv.h"
#include "reflection_text.h"
#include "glslang_tool.h"
#include "parser/parse_fixture.h"
#include "tsc.h"
#include "tsc_caps.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace memory_layout_test {

namespace {

using reflection_text::ArrayStride;
using reflection_text::ReadDigits;

// A member as written in GLSL: a built-in type name or one of the test's
// struct names; arrayLength 0 none, -1 unsized; matrixLayout 0/1 row/2 col.
struct Member {
    std::string type;
    std::string name;
    int32_t arrayLength = 0;
    uint32_t matrixLayout = 0;
};

const std::map<std::string, std::vector<Member>> kStructs = {
    {"S", {{"float", "a"}, {"vec3", "b"}}},
    {"T", {{"mat3", "m"}, {"float", "x"}}},
    {"U", {{"float", "a"}, {"T", "t", 2}, {"vec2", "c"}}},
    {"V", {{"vec2", "p"}, {"float", "q", 3}}},
    {"W", {{"mat2x3", "m"}, {"vec3", "v"}}},
    {"D", {{"double", "d"}, {"float", "f"}}},
};

const std::map<std::string, uint32_t> kTypes = {
    {"float", qxSHADER_FLOAT_X1},   {"vec2", qxSHADER_FLOAT_X2},    {"vec3", qxSHADER_FLOAT_X3},
    {"vec4", qxSHADER_FLOAT_X4},    {"int", qxSHADER_INTEGER_X1},   {"ivec2", qxSHADER_INTEGER_X2},
    {"ivec3", qxSHADER_INTEGER_X3}, {"uint", qxSHADER_UINT_X1},     {"uvec4", qxSHADER_UINT_X4},
    {"bool", qxSHADER_BOOLEAN_X1},  {"bvec3", qxSHADER_BOOLEAN_X3}, {"mat2", qxSHADER_FLOAT_2X2},
    {"mat3", qxSHADER_FLOAT_3X3},   {"mat4", qxSHADER_FLOAT_4X4},   {"mat2x3", qxSHADER_FLOAT_2X3},
    {"mat2x4", qxSHADER_FLOAT_2X4}, {"mat3x2", qxSHADER_FLOAT_3X2}, {"mat3x4", qxSHADER_FLOAT_3X4},
    {"mat4x2", qxSHADER_FLOAT_4X2}, {"mat4x3", qxSHADER_FLOAT_4X3}, {"double", qxSHADER_FLOAT64_X1},
    {"dvec2", qxSHADER_FLOAT64_X2}, {"dvec3", qxSHADER_FLOAT64_X3}, {"dmat3", qxSHADER_FLOAT64_3X3},
};

// The walk's input built from members, with storage for the field arrays.
struct Tree {
    std::vector<std::unique_ptr<std::vector<slsBLOCK_MEMBER>>> storage;
    std::vector<slsBLOCK_MEMBER> top;

    slsBLOCK_MEMBER convert(const Member &m) {
        slsBLOCK_MEMBER out{};
        out.name = m.name.c_str();
        out.matrixLayout = m.matrixLayout;
        out.arrayLength = m.arrayLength;
        auto s = kStructs.find(m.type);
        if (s != kStructs.end()) {
            auto fields = std::make_unique<std::vector<slsBLOCK_MEMBER>>();
            for (const Member &f : s->second)
                fields->push_back(convert(f));
            out.fields = fields->data();
            out.fieldCount = (uint32_t)fields->size();
            storage.push_back(std::move(fields));
        } else {
            out.dataType = kTypes.at(m.type);
        }
        return out;
    }
};

struct Block {
    const char *layout; // "std140", "std430"
    bool uniform;       // uniform block, else buffer block
    std::vector<Member> members;
};

const Block kBlocks[] = {
    {"std140", true, {{"float", "f"}, {"vec3", "v"}, {"S", "s"}, {"float", "g"}}},
    {"std140", true, {{"float", "f", 3}, {"vec2", "v", 2}, {"vec3", "w", 2}, {"int", "i"}}},
    {"std140", true, {{"mat2", "a"}, {"mat3", "b"}, {"mat4", "c"}, {"float", "d"}}},
    {"std140", true, {{"mat2x3", "m", 2}, {"mat2x3", "r", 0, 1}, {"mat3x2", "c"}}},
    // A row-major matrix last: glslang sizes such a block by the column-major
    // size of the matrix, so a member follows every row-major matrix that
    // would end a block (its own size is a row of
    // MatrixStridesSizesAndAlignments).
    {"std140", true, {{"mat3x2", "r", 2, 1}, {"mat4x3", "a"}, {"mat4x2", "b", 0, 1}, {"int", "z"}}},
    {"std140", true, {{"float", "f"}, {"U", "u", 2}, {"vec2", "tail"}}},
    {"std140", true, {{"V", "v", 2}, {"float", "f"}, {"W", "w"}, {"bool", "b"}}},
    {"std140", true, {{"uint", "u"}, {"bvec3", "b"}, {"ivec2", "i"}, {"uvec4", "w", 2}}},
    {"std140", false, {{"float", "f"}, {"S", "s", 2}, {"float", "arr", -1}}},
    {"std140", true, {{"vec2", "a"}, {"W", "w", 0, 1}, {"mat2x4", "c", 0, 1}, {"float", "z"}}},
    {"std140", true, {{"double", "d"}, {"dvec3", "e"}, {"dvec2", "f", 2}, {"D", "s"}}},
    {"std430", false, {{"float", "f"}, {"vec3", "v"}, {"S", "s", 2}, {"float", "g"}}},
    {"std430", false, {{"float", "f", 3}, {"vec2", "v", 3}, {"vec3", "w", 2}, {"int", "i"}}},
    {"std430", false, {{"mat2", "a"}, {"mat3", "b"}, {"mat2x3", "c", 0, 1}, {"float", "d"}}},
    {"std430", false, {{"mat3x2", "a"}, {"mat4x2", "b", 2}, {"mat2x4", "r", 0, 1}}},
    {"std430", false, {{"float", "f"}, {"U", "s", 2}, {"mat2x3", "r", 0, 1}, {"float", "t", -1}}},
    {"std430", false, {{"V", "v", 2}, {"float", "f"}, {"W", "w", 0, 1}, {"vec2", "x"}}},
    {"std430", false, {{"bool", "b"}, {"bvec3", "c"}, {"uint", "u", 4}, {"ivec3", "i"}}},
    {"std430", false, {{"double", "d"}, {"vec3", "v"}, {"dvec3", "e"}, {"dmat3", "m"}}},
    {"std430", false, {{"float", "f"}, {"D", "s", 2}, {"vec2", "tail", -1}}},
    {"std430",
     false,
     {{"mat4x3", "a"}, {"mat4x3", "b", 0, 1}, {"mat3x4", "c", 2, 1}, {"vec2", "z"}}},
};

std::string memberText(const Member &m) {
    std::string text = "    ";
    if (m.matrixLayout)
        text += m.matrixLayout == 1 ? "layout(row_major) " : "layout(column_major) ";
    text += m.type + " " + m.name;
    if (m.arrayLength > 0)
        text += "[" + std::to_string(m.arrayLength) + "]";
    else if (m.arrayLength < 0)
        text += "[]";
    return text + ";\n";
}

// Access to the first scalar of a member; one use makes glslang reflect the
// whole block.
std::string leafPath(const Member &m) {
    std::string path = m.name + (m.arrayLength ? "[0]" : "");
    auto s = kStructs.find(m.type);
    if (s != kStructs.end())
        return path + "." + leafPath(s->second.front());
    if (m.type.find("mat") != std::string::npos)
        return path + "[0][0]";
    if (m.type.find("vec") != std::string::npos)
        return path + ".x";
    return path;
}

std::string shaderText(const Block &b) {
    std::string text = "#version 450\nlayout(local_size_x = 1) in;\n";
    for (const char *s : {"S", "T", "U", "V", "W", "D"}) {
        text += std::string("struct ") + s + " {\n";
        for (const Member &f : kStructs.at(s))
            text += memberText(f);
        text += "};\n";
    }
    text += std::string("layout(") + b.layout + ", binding = 0) " +
            (b.uniform ? "uniform" : "buffer") + " Blk {\n";
    for (const Member &m : b.members)
        text += memberText(m);
    text += "} blk;\n";
    // glslang reflects an access to an element of a struct array once more
    // under the array's name without index; a plain member is used instead.
    const Member *used = &b.members[0];
    for (const Member &m : b.members) {
        if (!(kStructs.count(m.type) && m.arrayLength)) {
            used = &m;
            break;
        }
    }
    return text + "void main() { float x = float(blk." + leafPath(*used) + "); }\n";
    return text;
}

struct Laid {
    uint32_t offset, arrayStride, matrixStride;
};

void collect(void *context, const char *name, uint32_t offset, uint32_t arrayStride,
             uint32_t matrixStride) {
    (*static_cast<std::map<std::string, Laid> *>(context))[name] = {offset, arrayStride,
                                                                    matrixStride};
}

// The block's size: a line "Blk: offset -1, ... size N," (the last such N).
bool BlockSize(const std::string &line, std::string *size) {
    const std::string head = "Blk: offset -1, ", key = " size ";
    if (line.compare(0, head.size(), head) != 0)
        return false;
    const size_t cr = line.find('\r', head.size()); // " size " comes before any CR
    size_t end;
    for (size_t at = line.rfind(key, cr); at != std::string::npos && at >= head.size();
         at = at == 0 ? std::string::npos : line.rfind(key, at - 1))
        if (ReadDigits(line, at + key.size(), size, &end) && end < line.size() && line[end] == ',')
            return true;
    return false;
}

// A member: a whole line "Blk.NAME: offset N,..." (NAME without ':').
bool MemberLine(const std::string &line, std::string *name, std::string *offset) {
    const std::string head = "Blk.", key = ": offset ";
    if (line.compare(0, head.size(), head) != 0)
        return false;
    const size_t colon = line.find(':', head.size());
    if (colon == std::string::npos || colon == head.size() ||
        line.compare(colon, key.size(), key) != 0)
        return false;
    size_t end;
    if (!ReadDigits(line, colon + key.size(), offset, &end) || end >= line.size() ||
        line[end] != ',' || line.find('\r', end) != std::string::npos)
        return false;
    *name = line.substr(head.size(), colon - head.size());
    return true;
}

// Compares a layout with glslang's reflection of block "Blk".
void ExpectReflection(const std::string &source, const std::string &reflection,
                      const std::map<std::string, Laid> &ours, int32_t size) {
    std::map<std::string, Laid> theirs;
    int32_t theirSize = -1;
    std::istringstream lines(reflection);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name, number, stride;
        if (BlockSize(line, &number)) {
            theirSize = std::stoi(number);
        } else if (MemberLine(line, &name, &number)) {
            Laid laid{(uint32_t)std::stoul(number), 0, 0};
            if (ArrayStride(line, &stride))
                laid.arrayStride = (uint32_t)std::stoul(stride);
            theirs[name] = laid;
        }
    }
    ASSERT_FALSE(theirs.empty()) << source << reflection;
    EXPECT_EQ(theirSize, size) << source << reflection;
    EXPECT_EQ(theirs.size(), ours.size()) << source << reflection;
    for (const auto &[name, laid] : theirs) {
        SCOPED_TRACE(name);
        auto it = ours.find(name);
        ASSERT_NE(it, ours.end()) << source << reflection;
        EXPECT_EQ(laid.offset, it->second.offset);
        EXPECT_EQ(laid.arrayStride, it->second.arrayStride);
    }
}

uint32_t layoutWord(const char *layout) {
    return std::string(layout) == "std140" ? slvLAYOUT_WORD_STD140 : 0;
}

TEST(MemoryLayout, BlockOffsetsStridesAndSizesEqualGlslangReflection) {
    ASSERT_TRUE(GlslangValidatorFound());
    int index = 0;
    for (const Block &b : kBlocks) {
        SCOPED_TRACE("block " + std::to_string(index++) + " (" + b.layout + ")");
        const std::string source = shaderText(b);
        std::string reflection;
        ASSERT_EQ(0, ReflectGlslang(source, "comp", &reflection)) << source << reflection;
        Tree tree;
        for (const Member &m : b.members)
            tree.top.push_back(tree.convert(m));
        std::map<std::string, Laid> ours;
        const int32_t size = slLayoutBlockMembers(tree.top.data(), (uint32_t)tree.top.size(),
                                                  layoutWord(b.layout), collect, &ours);
        ExpectReflection(source, reflection, ours, size);
    }
}

// The block type as the front end builds it from the same text (a vertex
// shader of desktop GLSL 4.30) through slLayoutBlockType: the same
// offsets, strides and size as glslang's reflection.
TEST(MemoryLayout, FrontEndBlockTypesEqualGlslangReflection) {
    ASSERT_TRUE(GlslangValidatorFound());
    int index = 0;
    for (const Block &b : kBlocks) {
        SCOPED_TRACE("block " + std::to_string(index++) + " (" + b.layout + ")");
        std::string source = shaderText(b);
        source.erase(source.find("layout(local_size_x = 1) in;\n"),
                     std::strlen("layout(local_size_x = 1) in;\n"));
        source.replace(0, std::strlen("#version 450"), "#version 430");
        std::string reflection;
        ASSERT_EQ(0, ReflectGlslang(source, "vert", &reflection)) << source << reflection;
        ParseContext c(kVertex, kApiGL);
        ASSERT_TRUE(c.ok());
        qxInitGLSLCaps(qxGetGLSLCaps()); // storage-buffer bindings of the back end
        ASSERT_GE(c.Parse(source), 0) << source << (c->log ? c->log : "");
        const slsDATA_TYPE *blockType = nullptr;
        const slsNAME_SPACE *global = c->globalSpace;
        for (const slsLIST_NODE *node = global->names.next; node != &global->names;
             node = node->next) {
            const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
            if (name->type == slvNAME_BLOCK && std::string(name->symbol) == "Blk")
                blockType = name->dataType;
        }
        std::string names;
        for (const slsLIST_NODE *node = global->names.next; node != &global->names;
             node = node->next) {
            const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
            names += std::string(name->symbol) + ":" + std::to_string(name->type) + " ";
        }
        if (!blockType) {
            ADD_FAILURE() << "no block Blk: " << names << "\n" << source << (c->log ? c->log : "");
            continue;
        }
        std::map<std::string, Laid> ours;
        const int32_t size = slLayoutBlockType(blockType, collect, &ours);
        ExpectReflection(source, reflection, ours, size);
    }
}

// Matrix strides, sizes and alignments by layout and majority, rows by hand
// from the column/row vectors of each type.
struct MatrixRow {
    uint32_t type, rowMajor, layout;
    uint16_t stride;
    uint32_t size;
    uint16_t alignment;
};

const MatrixRow kMatrices[] = {
    {qxSHADER_FLOAT_2X2, 0, slvLAYOUT_WORD_STD140, 16, 32, 16},
    {qxSHADER_FLOAT_2X2, 0, 0, 8, 16, 8},
    {qxSHADER_FLOAT_2X2, 0, slvLAYOUT_WORD_PACKED, 8, 16, 8},
    {qxSHADER_FLOAT_3X3, 0, slvLAYOUT_WORD_PACKED, 12, 36, 12},
    {qxSHADER_FLOAT_3X3, 0, 0, 16, 48, 16},
    {qxSHADER_FLOAT_2X3, 1, slvLAYOUT_WORD_STD140, 16, 48, 16},
    {qxSHADER_FLOAT_2X3, 1, 0, 8, 24, 8},
    {qxSHADER_FLOAT_2X3, 0, slvLAYOUT_WORD_PACKED, 12, 24, 12},
    {qxSHADER_FLOAT_2X4, 1, 0, 8, 32, 8},
    {qxSHADER_FLOAT_3X2, 0, 0, 8, 24, 8},
    {qxSHADER_FLOAT_3X2, 1, slvLAYOUT_WORD_PACKED, 12, 24, 12},
    {qxSHADER_FLOAT_3X4, 1, slvLAYOUT_WORD_PACKED, 12, 48, 12},
    {qxSHADER_FLOAT_4X2, 0, slvLAYOUT_WORD_STD140, 16, 64, 16},
    {qxSHADER_FLOAT_4X2, 1, 0, 16, 32, 16},
    {qxSHADER_FLOAT_4X2, 1, slvLAYOUT_WORD_STD140, 16, 32, 16},
    {qxSHADER_FLOAT_4X3, 0, slvLAYOUT_WORD_PACKED, 12, 48, 12},
    {qxSHADER_FLOAT_4X3, 1, slvLAYOUT_WORD_STD140, 16, 48, 16},
    {qxSHADER_FLOAT_4X4, 0, slvLAYOUT_WORD_PACKED, 16, 64, 16},
    {qxSHADER_FLOAT16_3X3, 0, 0, 16, 48, 16},
    {qxSHADER_FLOAT64_3X3, 0, 0, 32, 96, 32},
    {qxSHADER_FLOAT64_2X2, 0, slvLAYOUT_WORD_STD140, 16, 32, 16},
};

TEST(MemoryLayout, MatrixStridesSizesAndAlignments) {
    for (const MatrixRow &r : kMatrices) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " row-major " + std::to_string(r.rowMajor) +
                     " layout " + std::to_string(r.layout));
        uint16_t stride = 0, alignment = 0;
        uint32_t size = 0;
        const uint32_t at =
            _GetDataTypeByteOffset(4, r.type, r.rowMajor, r.layout, 0, &stride, &size, &alignment);
        EXPECT_EQ(r.stride, stride);
        EXPECT_EQ(r.size, size);
        EXPECT_EQ(r.alignment, alignment);
        EXPECT_EQ(r.layout == slvLAYOUT_WORD_PACKED ? 4u : r.alignment, at);
    }
}

// Under packed no member and no struct is rounded: offsets follow sizes
// (a vec3 array element still takes 16 bytes).
TEST(MemoryLayout, PackedLayoutDoesNotRound) {
    Tree tree;
    // The converted records point at the members' names: the list lives
    // as long as the layout reads them.
    const std::vector<Member> members{{"float", "f"},   {"vec3", "v"}, {"S", "s", 2},
                                      {"vec3", "w", 2}, {"mat3", "m"}, {"vec2", "e"}};
    for (const Member &m : members)
        tree.top.push_back(tree.convert(m));
    std::map<std::string, Laid> ours;
    const int32_t size = slLayoutBlockMembers(tree.top.data(), (uint32_t)tree.top.size(),
                                              slvLAYOUT_WORD_PACKED, collect, &ours);
    EXPECT_EQ(0u, ours.at("f").offset);
    EXPECT_EQ(4u, ours.at("v").offset);
    EXPECT_EQ(16u, ours.at("s[0].a").offset);
    EXPECT_EQ(20u, ours.at("s[0].b").offset);
    EXPECT_EQ(32u, ours.at("s[1].a").offset);
    EXPECT_EQ(36u, ours.at("s[1].b").offset);
    EXPECT_EQ(48u, ours.at("w").offset);
    EXPECT_EQ(16u, ours.at("w").arrayStride);
    EXPECT_EQ(80u, ours.at("m").offset);
    EXPECT_EQ(12u, ours.at("m").matrixStride);
    EXPECT_EQ(116u, ours.at("e").offset);
    EXPECT_EQ(124, size);
}

// Codes without a memory layout (samplers) write nothing and return 0.
TEST(MemoryLayout, TypesWithoutLayoutReturnZero) {
    uint16_t stride = 7, alignment = 7;
    uint32_t size = 7;
    EXPECT_EQ(0u,
              _GetDataTypeByteOffset(20, qxSHADER_SAMPLER_2D, 0, 0, 0, &stride, &size, &alignment));
    EXPECT_EQ(7u, stride);
    EXPECT_EQ(7u, size);
    EXPECT_EQ(7u, alignment);
}

} // namespace

} // namespace memory_layout_test
