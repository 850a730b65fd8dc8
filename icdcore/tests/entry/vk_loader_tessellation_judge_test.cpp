// The tessellation primitive generator of this driver judged by lavapipe
// through one loader under the validation layer, and by the invariance
// rules of the Vulkan specification checked directly. Each draw tessellates
// a row of one-point patches, every patch with its own levels; the
// evaluation program writes every generated domain coordinate to a storage
// buffer and a geometry program writes every generated primitive (its
// vertices' coordinates in the order the stage receives them, which keeps
// the winding) to another, so no transform feedback is needed. For every
// domain, spacing, winding and point mode both devices must generate the
// same coordinates and the same primitives, and ours must keep the rules.
// A second case draws tessellated quads with back faces culled, with both
// domain origins and both viewport directions, into one image that must
// equal lavapipe's byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

/* The levels of one patch: four outer, two inner. */
struct Levels {
    float outer[4];
    float inner[2];
};

/* Patch 1 repeats patch 0's levels; patches 2 and 3 share their outer
 * levels (all equal), patches 3 and 4 their inner levels; the rest mix
 * fractions, levels below one, the largest level and a culled patch. */
const Levels kLevels[] = {
    {{2, 3, 4, 5}, {3, 2}},
    {{2, 3, 4, 5}, {3, 2}},
    {{4, 4, 4, 4}, {2, 6}},
    {{4, 4, 4, 4}, {5, 3}},
    {{2, 5, 3, 7}, {5, 3}},
    {{1, 1, 1, 1}, {1, 1}},
    {{1.5f, 2.5f, 3.7f, 6.2f}, {4.4f, 1.1f}},
    {{7.3f, 7.3f, 7.3f, 7.3f}, {7.3f, 7.3f}},
    {{6.6f, 1, 2.2f, 6.6f}, {6.6f, 2.9f}},
    {{0.5f, 0.25f, 0.75f, 1.25f}, {0.5f, 0.9f}},
    {{11.2f, 3, 9.9f, 16}, {13.7f, 8.5f}},
    {{64, 64, 64, 64}, {64, 64}},
    {{0, 3, 3, 3}, {3, 3}},
    {{3, 3, 3, 3}, {3, 3}},
};
constexpr uint32_t kPatches = sizeof kLevels / sizeof kLevels[0];
/* Records the capture buffers hold (a vec4 each, after a 16-byte count). */
constexpr uint32_t kCapacity = 1u << 16;

const char *kVertex = "#version 450\n"
                      "void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.0, 1.0); }\n";
const char *kControl =
    "#version 450\n"
    "layout(vertices = 1) out;\n"
    "layout(set = 0, binding = 0) uniform Levels { vec4 outer[16]; "
    "vec4 inner[16]; };\n"
    "void main() {\n"
    "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
    "  int p = gl_PrimitiveID;\n"
    "  for (int k = 0; k < 4; ++k) gl_TessLevelOuter[k] = outer[p][k];\n"
    "  gl_TessLevelInner[0] = inner[p].x;\n"
    "  gl_TessLevelInner[1] = inner[p].y;\n"
    "}\n";
const char *kFragment = "#version 450\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() { o = vec4(1.0); }\n";

/* The levels as the conformance suite gives them: vertex attributes, a
 * patch of seven control points (four outer levels, two inner, the
 * patch's index), each patch drawn by a draw of its own from its first
 * vertex. */
constexpr uint32_t kAttributePoints = 7;
const char *kAttributeVertex = "#version 450\n"
                               "layout(location = 0) in float a;\n"
                               "layout(location = 0) out float v;\n"
                               "void main() { v = a; gl_Position = vec4(a, 0.0, 0.0, 1.0); }\n";
const char *kAttributeControl = "#version 450\n"
                                "layout(vertices = 1) out;\n"
                                "layout(location = 0) in float v[];\n"
                                "layout(location = 0) patch out float patchIndex;\n"
                                "void main() {\n"
                                "  gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position;\n"
                                "  for (int k = 0; k < 4; ++k) gl_TessLevelOuter[k] = v[k];\n"
                                "  gl_TessLevelInner[0] = v[4];\n"
                                "  gl_TessLevelInner[1] = v[5];\n"
                                "  patchIndex = v[6];\n"
                                "}\n";

std::string evaluationSource(const std::string &layout, bool attributes = false) {
    return "#version 450\n"
           "layout(" +
           layout +
           ") in;\n"
           "layout(set = 0, binding = 1, std430) buffer Vertices { uint count; uint pad[3]; "
           "vec4 v[]; };\n"
           "layout(location = 0) out vec4 coord;\n" +
           std::string(attributes ? "layout(location = 0) patch in float patchIndex;\n" : "") +
           "void main() {\n"
           "  vec4 c = vec4(gl_TessCoord, " +
           (attributes ? "patchIndex" : "float(gl_PrimitiveID)") +
           ");\n"
           "  uint i = atomicAdd(count, 1u);\n"
           "  if (i < " +
           std::to_string(kCapacity) +
           "u) v[i] = c;\n"
           "  coord = c;\n"
           "  gl_Position = vec4(gl_TessCoord.xy * 2.0 - 1.0, 0.0, 1.0);\n"
           "}\n";
}

/* A geometry program that records its primitive of n vertices and emits
 * nothing. */
std::string geometrySource(const char *input, uint32_t n) {
    const std::string cap = std::to_string(kCapacity / 3);
    return std::string("#version 450\n"
                       "layout(") +
           input +
           ") in;\n"
           "layout(points, max_vertices = 1) out;\n"
           "layout(location = 0) in vec4 coord[];\n"
           "layout(set = 0, binding = 2, std430) buffer Primitives { uint count; uint pad[3]; "
           "vec4 p[]; };\n"
           "void main() {\n"
           "  uint i = atomicAdd(count, 1u);\n"
           "  if (i >= " +
           cap +
           "u) return;\n"
           "  for (int k = 0; k < " +
           std::to_string(n) +
           "; ++k) p[3u * i + uint(k)] = coord[k];\n"
           "}\n";
}

enum Domain { kTriangles, kQuads, kIsolines };
const char *const kDomainNames[] = {"triangles", "quads", "isolines"};
const char *const kSpacings[] = {"equal_spacing", "fractional_even_spacing",
                                 "fractional_odd_spacing"};

/* One draw's tessellation mode. */
struct Mode {
    Domain domain;
    uint32_t spacing;
    bool cw, points, lowerLeft;
    std::string name() const {
        return std::string(kDomainNames[domain]) + "/" + kSpacings[spacing] +
               (cw ? "/cw" : "/ccw") + (points ? "/point_mode" : "") +
               (lowerLeft ? "/lower_left" : "");
    }
};

/* A domain coordinate as its three components' bits. */
using Coord = std::array<uint32_t, 3>;
/* A primitive: its vertices in the order received (1 to 3). */
using Primitive = std::vector<Coord>;

/* What one draw generated, per patch. */
struct Generated {
    std::vector<std::set<Coord>> vertices;
    std::vector<std::vector<Primitive>> primitives;
    uint32_t vertexRecords = 0, primitiveRecords = 0;
};

float asFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

/* A primitive with its first vertex the least, its cyclic order kept (a
 * triangle's winding); a line's two ends in increasing order. */
Primitive normalised(Primitive p) {
    if (p.size() == 2 && p[1] < p[0])
        std::swap(p[0], p[1]);
    if (p.size() == 3)
        std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
    return p;
}

/* A primitive as the set of its vertices (its winding dropped). */
Primitive unordered(Primitive p) {
    std::sort(p.begin(), p.end());
    return p;
}

std::string text(const Coord &c) {
    return "(" + std::to_string(asFloat(c[0])) + ", " + std::to_string(asFloat(c[1])) + ", " +
           std::to_string(asFloat(c[2])) + ")";
}
std::string text(const Primitive &p) {
    std::string s;
    for (const Coord &c : p)
        s += text(c);
    return s;
}

/* Whether two sorted sets agree; else their sizes and the first element
 * of each that the other lacks. */
template <typename T>
::testing::AssertionResult sameSet(const std::vector<T> &got, const std::vector<T> &judge) {
    if (got == judge)
        return ::testing::AssertionSuccess();
    auto missing = [](const std::vector<T> &a, const std::vector<T> &b) -> std::string {
        for (const T &x : a)
            if (!std::binary_search(b.begin(), b.end(), x))
                return text(x);
        return "none";
    };
    return ::testing::AssertionFailure() << got.size() << " against " << judge.size()
                                         << "; first only ours: " << missing(got, judge)
                                         << ", first only the judge's: " << missing(judge, got);
}
::testing::AssertionResult sameSet(const std::set<Coord> &got, const std::set<Coord> &judge) {
    return sameSet(std::vector<Coord>(got.begin(), got.end()),
                   std::vector<Coord>(judge.begin(), judge.end()));
}

class TessellationJudge : public icdtest::LoaderJudge {
  protected:
    VkPhysicalDeviceFeatures2 features{};

    TessellationJudge() {
        validate = true;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.features.tessellationShader = VK_TRUE;
        features.features.geometryShader = VK_TRUE;
        features.features.vertexPipelineStoresAndAtomics = VK_TRUE;
    }

    bool offers() {
        VkPhysicalDeviceFeatures f{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &f);
        return f.tessellationShader && f.geometryShader && f.vertexPipelineStoresAndAtomics;
    }

    /* The draw of every patch of kLevels in the mode on g: one draw of all
     * patches reading their levels from a uniform buffer, or (attributes)
     * a draw a patch with the levels in vertex attributes. */
    Generated generate(const icdtest::Gpu &g, const Mode &m, bool attributes = false) {
        Generated out;
        const VkDevice dev = g.device;
        std::string layout = std::string(kDomainNames[m.domain]) + ", " + kSpacings[m.spacing] +
                             (m.cw ? ", cw" : ", ccw") + (m.points ? ", point_mode" : "");
        const uint32_t corners = m.points ? 1u : m.domain == kIsolines ? 2u : 3u;
        const char *input = m.points ? "points" : m.domain == kIsolines ? "lines" : "triangles";
        const VkShaderModule modules[5] = {
            module(g, attributes ? kAttributeVertex : kVertex, "vert"),
            module(g, attributes ? kAttributeControl : kControl, "tesc"),
            module(g, evaluationSource(layout, attributes), "tese"),
            module(g, geometrySource(input, corners), "geom"), module(g, kFragment, "frag")};
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image =
            transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_OPTIMAL, &imageMemory,
                          0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view =
            view2D(g, image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkRenderPass pass =
            renderPass(g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, 8, 8);

        const VkShaderStageFlags stages = VK_SHADER_STAGE_ALL_GRAPHICS;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set =
            descriptorSet(g,
                          {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr},
                           {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr},
                           {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}},
                          &setLayout, &pool);
        float levels[2][16][4] = {};
        for (uint32_t p = 0; p < kPatches; ++p) {
            std::memcpy(levels[0][p], kLevels[p].outer, sizeof kLevels[p].outer);
            std::memcpy(levels[1][p], kLevels[p].inner, sizeof kLevels[p].inner);
        }
        HostBuffer uniform =
            filledBuffer(g, levels, sizeof levels, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        const VkDeviceSize captureBytes = 16 + VkDeviceSize{kCapacity} * 16;
        HostBuffer vertices = hostBuffer(g, captureBytes, 0, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        HostBuffer primitives =
            hostBuffer(g, captureBytes, 0, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        const VkDescriptorBufferInfo infos[3] = {{uniform.buffer, 0, sizeof levels},
                                                 {vertices.buffer, 0, captureBytes},
                                                 {primitives.buffer, 0, captureBytes}};
        for (uint32_t b = 0; b < 3; ++b) {
            VkWriteDescriptorSet w{};
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = set;
            w.dstBinding = b;
            w.descriptorCount = 1;
            w.descriptorType =
                b == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            w.pBufferInfo = &infos[b];
            fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(dev, 1, &w, 0, nullptr);
        }
        const VkPipelineLayout pipelineLayout_ = pipelineLayout(g, {setLayout});
        VkPipelineTessellationDomainOriginStateCreateInfo origin{};
        origin.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO;
        origin.domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT;
        drawkit::GraphicsPipelineState s;
        s.vertex = modules[0];
        s.tessControl = modules[1];
        s.tessEvaluation = modules[2];
        s.geometry = modules[3];
        s.fragment = modules[4];
        s.patchControlPoints = attributes ? kAttributePoints : 1u;
        const VkVertexInputBindingDescription binding{0, 4, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32_SFLOAT, 0};
        if (attributes) {
            s.vertexInput.vertexBindingDescriptionCount = 1;
            s.vertexInput.pVertexBindingDescriptions = &binding;
            s.vertexInput.vertexAttributeDescriptionCount = 1;
            s.vertexInput.pVertexAttributeDescriptions = &attribute;
        }
        s.tessellationNext = m.lowerLeft ? &origin : nullptr;
        s.assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        s.layout = pipelineLayout_;
        s.pass = pass;
        s.blends.resize(1);
        s.blends[0].colorWriteMask = 0xF;
        const VkPipeline pipeline = graphicsPipeline(g, s);

        std::vector<float> points;
        for (uint32_t p = 0; p < kPatches; ++p) {
            points.insert(points.end(), kLevels[p].outer, kLevels[p].outer + 4);
            points.insert(points.end(), kLevels[p].inner, kLevels[p].inner + 2);
            points.push_back(static_cast<float>(p));
        }
        HostBuffer vertexBuffer =
            filledBuffer(g, points.data(), points.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        VkCommandBuffer cb = beginOne(g);
        beginClearedPass(cb, pass, fb, 8, 8, pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set, 0, nullptr);
        if (attributes) {
            const VkDeviceSize zero = 0;
            fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertexBuffer.buffer,
                                                                     &zero);
            for (uint32_t p = 0; p < kPatches; ++p)
                fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, kAttributePoints, 1, kAttributePoints * p, 0);
        } else {
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, kPatches, 1, 0, 0);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);

        out.vertices.resize(kPatches);
        out.primitives.resize(kPatches);
        const std::vector<uint8_t> v = bytesOf(vertices, captureBytes);
        const std::vector<uint8_t> p = bytesOf(primitives, captureBytes);
        if (!v.empty() && !p.empty()) {
            std::memcpy(&out.vertexRecords, v.data(), 4);
            std::memcpy(&out.primitiveRecords, p.data(), 4);
            auto record = [](const std::vector<uint8_t> &bytes, uint32_t i, Coord *c,
                             uint32_t *patch) {
                float f[4];
                std::memcpy(f, &bytes[16 + size_t{i} * 16], 16);
                *c = {bitsOf(f[0]), bitsOf(f[1]), bitsOf(f[2])};
                *patch = static_cast<uint32_t>(f[3]);
            };
            for (uint32_t i = 0; i < std::min(out.vertexRecords, kCapacity); ++i) {
                Coord c;
                uint32_t patch = 0;
                record(v, i, &c, &patch);
                if (patch < kPatches)
                    out.vertices[patch].insert(c);
            }
            for (uint32_t i = 0; i < std::min(out.primitiveRecords, kCapacity / 3); ++i) {
                Primitive prim(corners);
                uint32_t patch = 0;
                for (uint32_t k = 0; k < corners; ++k)
                    record(p, 3 * i + k, &prim[k], &patch);
                if (patch < kPatches)
                    out.primitives[patch].push_back(normalised(prim));
            }
            for (std::vector<Primitive> &list : out.primitives)
                std::sort(list.begin(), list.end());
        }

        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);
        release(g, vertexBuffer);
        release(g, primitives);
        release(g, vertices);
        release(g, uniform);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, pipelineLayout_, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, imageMemory, nullptr);
        for (VkShaderModule mod : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, mod, nullptr);
        return out;
    }
};

/* The parameters along each outer edge of a patch's triangle or quad
 * domain, by the outer level that divides the edge: for triangles edge k
 * lies where component k is 0 and is parametrised by the next component;
 * for quads edges 0 and 2 lie at u = 0 and 1 (parameter v), edges 1 and 3
 * at v = 0 and 1 (parameter u). */
std::vector<std::set<float>> outerEdges(Domain d, const std::set<Coord> &vertices) {
    std::vector<std::set<float>> edges(d == kTriangles ? 3 : 4);
    for (const Coord &c : vertices) {
        const float u = asFloat(c[0]), v = asFloat(c[1]), w = asFloat(c[2]);
        if (d == kTriangles) {
            const float t[3] = {u, v, w};
            for (uint32_t k = 0; k < 3; ++k)
                if (t[k] == 0.0f)
                    edges[k].insert(t[(k + 1) % 3]);
        } else {
            if (u == 0.0f)
                edges[0].insert(v);
            if (v == 0.0f)
                edges[1].insert(u);
            if (u == 1.0f)
                edges[2].insert(v);
            if (v == 1.0f)
                edges[3].insert(u);
        }
    }
    return edges;
}

/* Whether a coordinate lies on the domain's outer boundary. */
bool onBoundary(Domain d, const Coord &c) {
    const float u = asFloat(c[0]), v = asFloat(c[1]), w = asFloat(c[2]);
    if (d == kTriangles)
        return u == 0.0f || v == 0.0f || w == 0.0f;
    return u == 0.0f || v == 0.0f || u == 1.0f || v == 1.0f;
}

/* The rules of the Vulkan specification's tessellation invariance checked
 * on one draw's output (its mode m). */
void expectInvariance(const Mode &m, const Generated &g) {
    /* Identical levels, identical vertices and primitives. */
    EXPECT_TRUE(sameSet(g.vertices[0], g.vertices[1])) << "vertex set of identical levels";
    EXPECT_TRUE(sameSet(g.primitives[0], g.primitives[1])) << "primitive set of identical levels";
    /* A patch with an outer level of 0 is culled. */
    EXPECT_TRUE(g.vertices[12].empty()) << "a patch with an outer level of 0 is discarded";
    for (uint32_t p = 0; p < kPatches; ++p) {
        if (p != 12) {
            EXPECT_FALSE(g.vertices[p].empty()) << "patch " << p << " generated nothing";
        }
        for (const Coord &c : g.vertices[p])
            for (uint32_t k = 0; k < 3; ++k) {
                const float x = asFloat(c[k]);
                EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << "component out of [0, 1]: " << x;
                /* 1 - x is exact for every component generated. */
                EXPECT_EQ(1.0f - (1.0f - x), x) << "1 - x is not exact for " << x;
            }
    }
    if (m.domain == kIsolines)
        return;
    /* Outer edges: their vertices depend only on the edge's level and the
     * spacing (not on the edge, the patch's other levels or inner levels)
     * and are symmetric about the edge's midpoint. */
    std::map<float, std::set<float>> byLevel;
    for (uint32_t p = 0; p < kPatches; ++p) {
        if (g.vertices[p].empty())
            continue;
        const std::vector<std::set<float>> edges = outerEdges(m.domain, g.vertices[p]);
        for (uint32_t k = 0; k < edges.size(); ++k) {
            const float level = kLevels[p].outer[k];
            const auto known = byLevel.find(level);
            if (known == byLevel.end())
                byLevel[level] = edges[k];
            else
                EXPECT_EQ(edges[k], known->second)
                    << "outer edge " << k << " of patch " << p << " (level " << level
                    << ") differs from another edge of that level";
            for (float x : edges[k])
                EXPECT_EQ(edges[k].count(1.0f - x), 1u) << "outer edge " << k << " of patch " << p
                                                        << " has " << x << " but not " << 1.0f - x;
        }
    }
    if (m.points)
        return;
    /* The triangles inside the outer ring depend only on the inner levels
     * and spacing: patches 3 and 4 share theirs. */
    auto inner = [&](uint32_t p) {
        std::vector<Primitive> out;
        for (const Primitive &t : g.primitives[p])
            if (std::none_of(t.begin(), t.end(),
                             [&](const Coord &c) { return onBoundary(m.domain, c); }))
                out.push_back(t);
        return out;
    };
    EXPECT_TRUE(sameSet(inner(3), inner(4))) << "inner triangles of the same inner levels";
    /* The triangles of patches 2 and 3, which share their outer levels,
     * that touch the outer edge and whose other vertices the inner levels
     * place alike are no test here; their boundary vertices are (above). */
}

TEST_F(TessellationJudge, PrimitiveGeneratorAgreesWithLavapipeAndKeepsTheRules) {
    ASSERT_TRUE(offers()) << "the judge runs on rows that advertise tessellation and geometry";
    ASSERT_NO_FATAL_FAILURE(reopen(&features));
    /* Per domain and spacing: the first draw's vertices and primitives
     * (without their winding), which every winding and point mode must
     * repeat. */
    std::map<std::pair<int, uint32_t>, Generated> first;
    for (int d = kTriangles; d <= kIsolines; ++d)
        for (uint32_t s = 0; s < 3; ++s)
            for (int variant = 0; variant < 4; ++variant) {
                const Mode m{static_cast<Domain>(d), s, (variant & 1) != 0, (variant & 2) != 0,
                             false};
                SCOPED_TRACE(m.name());
                const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
                const Generated judge = generate(lavapipe, m);
                const Generated got = generate(ours, m);
                EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
                    << "refused: " << kal_shader_core_testctl_last_refusal();
                ASSERT_LE(judge.vertexRecords, kCapacity) << "the capture holds every vertex";
                ASSERT_LE(judge.primitiveRecords, kCapacity / 3);
                ASSERT_GT(judge.primitiveRecords, 0u) << "lavapipe generated nothing";
                for (uint32_t p = 0; p < kPatches; ++p) {
                    EXPECT_TRUE(sameSet(got.vertices[p], judge.vertices[p]))
                        << "coordinates of patch " << p;
                    EXPECT_TRUE(sameSet(got.primitives[p], judge.primitives[p]))
                        << "primitives of patch " << p;
                }
                expectInvariance(m, got);
                expectInvariance(m, judge);
                if (variant == 0) {
                    /* Levels from vertex attributes, a draw a patch: the
                     * same as lavapipe's and as from the uniform buffer. */
                    SCOPED_TRACE("levels from vertex attributes");
                    const Generated judged = generate(lavapipe, m, true);
                    const Generated drawn = generate(ours, m, true);
                    for (uint32_t p = 0; p < kPatches; ++p) {
                        EXPECT_TRUE(sameSet(drawn.vertices[p], judged.vertices[p]))
                            << "coordinates of patch " << p;
                        EXPECT_TRUE(sameSet(drawn.primitives[p], judged.primitives[p]))
                            << "primitives of patch " << p;
                        EXPECT_TRUE(sameSet(drawn.primitives[p], got.primitives[p]))
                            << "primitives of patch " << p << " differ from one draw's";
                    }
                }
                const auto key = std::make_pair(d, s);
                const auto known = first.find(key);
                if (known == first.end()) {
                    first[key] = got;
                    continue;
                }
                for (uint32_t p = 0; p < kPatches; ++p) {
                    EXPECT_TRUE(sameSet(got.vertices[p], known->second.vertices[p]))
                        << "coordinates of patch " << p << " differ from another winding or mode";
                    if (m.points || known->second.primitives[p].empty())
                        continue;
                    std::vector<Primitive> a, b;
                    for (const Primitive &t : got.primitives[p])
                        a.push_back(unordered(t));
                    for (const Primitive &t : known->second.primitives[p])
                        b.push_back(unordered(t));
                    std::sort(a.begin(), a.end());
                    std::sort(b.begin(), b.end());
                    EXPECT_TRUE(sameSet(a, b))
                        << "primitives of patch " << p << " differ from the other winding's";
                }
            }
    /* The lower-left domain origin: the same coordinates, the primitives
     * of the other winding. */
    for (int d = kTriangles; d <= kQuads; ++d)
        for (bool cw : {false, true}) {
            const Mode m{static_cast<Domain>(d), 0, cw, false, true};
            SCOPED_TRACE(m.name());
            const Generated judge = generate(lavapipe, m);
            const Generated got = generate(ours, m);
            for (uint32_t p = 0; p < kPatches; ++p) {
                EXPECT_TRUE(sameSet(got.vertices[p], judge.vertices[p]))
                    << "coordinates of patch " << p;
                EXPECT_TRUE(sameSet(got.primitives[p], judge.primitives[p]))
                    << "primitives of patch " << p;
            }
        }
}

/* The winding case: quads of fixed levels over a cell, shaded by their
 * coordinates, with back faces culled. */
const char *kWindingVertex = "#version 450\n"
                             "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
const char *kWindingControl = "#version 450\n"
                              "layout(vertices = 1) out;\n"
                              "void main() {\n"
                              "  gl_out[gl_InvocationID].gl_Position = vec4(0.0);\n"
                              "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 3.0;\n"
                              "  gl_TessLevelOuter[2] = 4.0; gl_TessLevelOuter[3] = 3.0;\n"
                              "  gl_TessLevelInner[0] = 3.0; gl_TessLevelInner[1] = 2.0;\n"
                              "}\n";
/* The domain folded across v = 0.6, so that the triangles beyond the fold
 * are turned round: whatever the winding, some survive the culling and
 * some do not. */
std::string windingEvaluation(bool cw) {
    return std::string("#version 450\n"
                       "layout(quads, equal_spacing, ") +
           (cw ? "cw" : "ccw") +
           ") in;\n"
           "layout(location = 0) out vec4 colour;\n"
           "void main() {\n"
           "  vec2 t = gl_TessCoord.xy;\n"
           "  gl_Position = vec4((t.x - 0.5) * (0.6 - t.y) * 3.0, t.y * 1.6 - 0.8, 0.0, 1.0);\n"
           "  colour = vec4(t, 1.0 - t.x, 1.0);\n"
           "}\n";
}
const char *kWindingFragment = "#version 450\n"
                               "layout(location = 0) in vec4 colour;\n"
                               "layout(location = 0) out vec4 o;\n"
                               "void main() { o = colour; }\n";

/* Cells of the winding image: each winding, domain origin and viewport
 * direction. */
constexpr uint32_t kCell = 16;
constexpr uint32_t kCells = 8;

class TessellationWindingJudge : public TessellationJudge {
  protected:
    std::vector<uint8_t> render(const icdtest::Gpu &g) {
        const VkDevice dev = g.device;
        const uint32_t w = kCell * kCells, h = kCell;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image =
            transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, w, h, VK_IMAGE_TILING_OPTIMAL, &imageMemory,
                          0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view =
            view2D(g, image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkRenderPass pass =
            renderPass(g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, w, h);
        const VkPipelineLayout layout = pipelineLayout(g);
        const VkShaderModule vs = module(g, kWindingVertex, "vert");
        const VkShaderModule tcs = module(g, kWindingControl, "tesc");
        const VkShaderModule fs = module(g, kWindingFragment, "frag");
        VkPipelineTessellationDomainOriginStateCreateInfo origin{};
        origin.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO;
        origin.domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT;
        std::vector<VkShaderModule> tes;
        std::vector<VkPipeline> pipelines;
        for (uint32_t k = 0; k < 4; ++k) {
            const bool cw = (k & 1) != 0, lowerLeft = (k & 2) != 0;
            tes.push_back(module(g, windingEvaluation(cw), "tese"));
            drawkit::GraphicsPipelineState s;
            s.vertex = vs;
            s.tessControl = tcs;
            s.tessEvaluation = tes.back();
            s.fragment = fs;
            s.patchControlPoints = 1;
            s.tessellationNext = lowerLeft ? &origin : nullptr;
            s.assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            s.raster.cullMode = VK_CULL_MODE_BACK_BIT;
            s.raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
            s.layout = layout;
            s.pass = pass;
            s.blends.resize(1);
            s.blends[0].colorWriteMask = 0xF;
            pipelines.push_back(graphicsPipeline(g, s));
        }
        HostBuffer readback = hostBuffer(g, size_t{w} * h * 4, 0, 0xCD);
        VkCommandBuffer cb = beginOne(g);
        beginClearedPass(cb, pass, fb, w, h, pipelines[0]);
        for (uint32_t c = 0; c < kCells; ++c) {
            const bool flipped = (c & 4) != 0;
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                           pipelines[c & 3]);
            const float x = float(c * kCell);
            const VkViewport v =
                flipped ? VkViewport{x, float(kCell), float(kCell), -float(kCell), 0, 1}
                        : VkViewport{x, 0, float(kCell), float(kCell), 0, 1};
            fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &v);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 1, 1, 0, 0);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        copyToBuffer(cb, image, w, h, readback.buffer);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = bytesOf(readback, size_t{w} * h * 4);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);
        release(g, readback);
        for (VkPipeline p : pipelines)
            fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, p, nullptr);
        for (VkShaderModule m : tes)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        for (VkShaderModule m : {vs, tcs, fs})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, imageMemory, nullptr);
        return out;
    }
};

TEST_F(TessellationWindingJudge, CulledQuadsKeepWindingOriginAndViewportDirection) {
    ASSERT_TRUE(offers()) << "the judge runs on rows that advertise tessellation and geometry";
    ASSERT_NO_FATAL_FAILURE(reopen(&features));
    const std::vector<uint8_t> judge = render(lavapipe);
    const std::vector<uint8_t> got = render(ours);
    ASSERT_EQ(judge.size(), size_t{kCell} * kCells * kCell * 4);
    /* Each cell shows something and culls something: the case judges the
     * winding. */
    for (uint32_t c = 0; c < kCells; ++c) {
        size_t drawn = 0;
        for (uint32_t y = 0; y < kCell; ++y)
            for (uint32_t x = 0; x < kCell; ++x) {
                const size_t i = (size_t{y} * kCell * kCells + c * kCell + x) * 4;
                drawn += judge[i] != 0x33 || judge[i + 1] != 0x66 || judge[i + 2] != 0x99;
            }
        EXPECT_GT(drawn, 0u) << "cell " << c << " of lavapipe is empty";
        EXPECT_LT(drawn, size_t{kCell} * kCell) << "cell " << c << " of lavapipe culled nothing";
    }
    expectSameBytes(got, judge);
}

} // namespace
