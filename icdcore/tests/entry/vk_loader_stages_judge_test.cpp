// Draws whose programs have tessellation or geometry stages, of this driver
// judged by lavapipe through one loader under the validation layer: each
// case records the same draw with the same SPIR-V on both devices into a
// cleared RGBA8 target, and the two images must agree byte for byte. The
// cases pass primitives through, amplify them (more primitives, invocations,
// points grown into quads), drop some, read adjacency, tessellate triangles,
// quads and isolines (also into points, and feeding a geometry stage), and
// read bindings and push constants in the middle stages. A case runs on
// the rows that advertise its stages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

// Renders each row of a case table twice, once on lavapipe and once on our device, and compares
// the texels read back. A row names its middle-stage programs, topology, counts and inputs; the
// vertex and fragment programs are shared by the whole table. The test body first asks offers(),
// which also fills the feature struct, then reopens the devices with that struct, and only then
// calls render() for each device. render() builds its objects from scratch, records one draw,
// copies the target to a host buffer and destroys what it made, so the two runs share nothing but
// the row. Counters of the simulated shader core, read around the calls, show that our image came
// from a draw that was run and not refused.
constexpr uint32_t kSize = 48;

/* Twelve positions a vertex index picks, in four triangles (or six lines,
 * three line-adjacency groups, twelve points). */
const char *kVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 colour;\n"
    "const vec2 kPos[12] = vec2[](vec2(-0.9, -0.9), vec2(0.1, -0.8), vec2(-0.7, 0.2),\n"
    "  vec2(0.2, -0.1), vec2(0.9, 0.0), vec2(0.4, 0.9),\n"
    "  vec2(-0.8, 0.4), vec2(-0.2, 0.3), vec2(-0.5, 0.95),\n"
    "  vec2(0.3, -0.9), vec2(0.85, -0.85), vec2(0.6, -0.3));\n"
    "void main() {\n"
    "  vec2 p = kPos[gl_VertexIndex % 12];\n"
    "  gl_Position = vec4(p + vec2(0.07 * float(gl_InstanceIndex), 0.0), 0.0, 1.0);\n"
    "  gl_PointSize = 1.0;\n"
    "  colour = vec4(fract(p * 3.7 + 0.5), float(gl_VertexIndex % 4) / 3.0, 1.0);\n"
    "}\n";
// One fragment program serves the whole table because the vertex, evaluation and geometry programs
// all write a vec4 at location 0, whichever of them runs last before rasterization. A new
// middle-stage program has to keep that output, or it no longer matches this input.
const char *kFragment = "#version 450\n"
                        "layout(location = 0) in vec4 colour;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() { o = colour; }\n";

/* Geometry programs. */
const char *kGeometryPassThrough = "#version 450\n"
                                   "layout(triangles) in;\n"
                                   "layout(triangle_strip, max_vertices = 3) out;\n"
                                   "layout(location = 0) in vec4 colourIn[];\n"
                                   "layout(location = 0) out vec4 colour;\n"
                                   "void main() {\n"
                                   "  for (int i = 0; i < 3; ++i) {\n"
                                   "    gl_Position = gl_in[i].gl_Position;\n"
                                   "    colour = colourIn[i];\n"
                                   "    EmitVertex();\n"
                                   "  }\n"
                                   "  EndPrimitive();\n"
                                   "}\n";
/* Two invocations a triangle, each emitting two shrunk, shifted copies
 * shaded by copy, invocation and primitive. */
const char *kGeometryAmplifying =
    "#version 450\n"
    "layout(triangles, invocations = 2) in;\n"
    "layout(triangle_strip, max_vertices = 6) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  for (int copy = 0; copy < 2; ++copy) {\n"
    "    vec4 shift = vec4(0.3 * float(gl_InvocationID) - 0.15, 0.25 * float(copy) - 0.1, 0, 0);\n"
    "    for (int i = 0; i < 3; ++i) {\n"
    "      gl_Position = gl_in[i].gl_Position * vec4(0.6, 0.6, 1.0, 1.0) + shift;\n"
    "      colour = vec4(colourIn[i].rgb * (0.5 + 0.25 * float(copy)),\n"
    "                    0.25 * float(gl_PrimitiveIDIn + gl_InvocationID));\n"
    "      EmitVertex();\n"
    "    }\n"
    "    EndPrimitive();\n"
    "  }\n"
    "}\n";
/* Every other triangle dropped. */
const char *kGeometryDropping = "#version 450\n"
                                "layout(triangles) in;\n"
                                "layout(triangle_strip, max_vertices = 3) out;\n"
                                "layout(location = 0) in vec4 colourIn[];\n"
                                "layout(location = 0) out vec4 colour;\n"
                                "void main() {\n"
                                "  if (gl_PrimitiveIDIn % 2 == 1) return;\n"
                                "  for (int i = 0; i < 3; ++i) {\n"
                                "    gl_Position = gl_in[i].gl_Position;\n"
                                "    colour = colourIn[i];\n"
                                "    EmitVertex();\n"
                                "  }\n"
                                "}\n";
/* A point grown into a quad. */
const char *kGeometrySprites =
    "#version 450\n"
    "layout(points) in;\n"
    "layout(triangle_strip, max_vertices = 4) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  for (int i = 0; i < 4; ++i) {\n"
    "    vec2 c = vec2(i & 1, i >> 1) * 2.0 - 1.0;\n"
    "    gl_Position = gl_in[0].gl_Position + vec4(c * 0.09, 0.0, 0.0);\n"
    "    colour = colourIn[0] * vec4(vec3(0.6 + 0.2 * c.x), 1.0);\n"
    "    EmitVertex();\n"
    "  }\n"
    "}\n";
/* A point kept and copied beside it, each of its own size. */
const char *kGeometrySizedPoints =
    "#version 450\n"
    "layout(points) in;\n"
    "layout(points, max_vertices = 2) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  for (int i = 0; i < 2; ++i) {\n"
    "    gl_Position = gl_in[0].gl_Position + vec4(0.2 * i, 0, 0, 0);\n"
    "    gl_PointSize = 2.0 + 3.0 * float(i);\n"
    "    colour = colourIn[0].bgra;\n"
    "    EmitVertex();\n"
    "  }\n"
    "}\n";
/* A line with its neighbours grown into a band, shaded by the neighbours. */
const char *kGeometryAdjacency =
    "#version 450\n"
    "layout(lines_adjacency) in;\n"
    "layout(triangle_strip, max_vertices = 4) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  vec2 d = normalize(gl_in[2].gl_Position.xy - gl_in[1].gl_Position.xy);\n"
    "  vec4 n = vec4(-d.y, d.x, 0.0, 0.0) * 0.12;\n"
    "  for (int i = 0; i < 4; ++i) {\n"
    "    gl_Position = gl_in[1 + i / 2].gl_Position + (i % 2 == 0 ? n : -n);\n"
    "    colour = mix(colourIn[0], colourIn[3], float(i) / 3.0);\n"
    "    EmitVertex();\n"
    "  }\n"
    "}\n";
/* A triangle's outline. */
const char *kGeometryOutline = "#version 450\n"
                               "layout(triangles) in;\n"
                               "layout(line_strip, max_vertices = 4) out;\n"
                               "layout(location = 0) in vec4 colourIn[];\n"
                               "layout(location = 0) out vec4 colour;\n"
                               "void main() {\n"
                               "  for (int i = 0; i < 4; ++i) {\n"
                               "    gl_Position = gl_in[i % 3].gl_Position;\n"
                               "    colour = colourIn[i % 3];\n"
                               "    EmitVertex();\n"
                               "  }\n"
                               "}\n";
/* Pass-through whose shift comes from a uniform buffer and whose shade
 * from push constants. */
const char *kGeometryResources =
    "#version 450\n"
    "layout(triangles) in;\n"
    "layout(triangle_strip, max_vertices = 3) out;\n"
    "layout(set = 0, binding = 0) uniform Shift { vec4 shift; };\n"
    "layout(push_constant) uniform Shade { vec4 shade; };\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  for (int i = 0; i < 3; ++i) {\n"
    "    gl_Position = gl_in[i].gl_Position + vec4(shift.xy, 0.0, 0.0);\n"
    "    colour = colourIn[i] * shade;\n"
    "    EmitVertex();\n"
    "  }\n"
    "}\n";

/* Tessellation control programs: the control points passed through, the
 * levels fixed (inner ones growing with the patch). */
const char *kControlTriangles =
    "#version 450\n"
    "layout(vertices = 3) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colourOut[];\n"
    "void main() {\n"
    "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
    "  colourOut[gl_InvocationID] = colourIn[gl_InvocationID];\n"
    "  if (gl_InvocationID == 0) {\n"
    "    gl_TessLevelOuter[0] = 2.0;\n"
    "    gl_TessLevelOuter[1] = 3.0;\n"
    "    gl_TessLevelOuter[2] = 4.0;\n"
    "    gl_TessLevelInner[0] = 3.0 + float(gl_PrimitiveID);\n"
    "  }\n"
    "}\n";
// Each of the four invocations writes the levels, which is allowed because they all write the same
// values; the triangle program above writes them from invocation 0 alone. The fractional levels
// exercise rounding: under the odd spacing of the quad evaluation program 2.5 rounds up to 3
// segments and 4.5 to 5. With isolines only the first two outer levels count: 2.5 becomes 3 lines
// and 3.0 gives 3 segments a line.
const char *kControlQuads =
    "#version 450\n"
    "layout(vertices = 4) out;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colourOut[];\n"
    "void main() {\n"
    "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
    "  colourOut[gl_InvocationID] = colourIn[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = 2.5;\n"
    "  gl_TessLevelOuter[1] = 3.0;\n"
    "  gl_TessLevelOuter[2] = 4.5;\n"
    "  gl_TessLevelOuter[3] = 2.0;\n"
    "  gl_TessLevelInner[0] = 3.5;\n"
    "  gl_TessLevelInner[1] = 2.0;\n"
    "}\n";
/* The levels from a uniform buffer. */
const char *kControlResources =
    "#version 450\n"
    "layout(vertices = 3) out;\n"
    "layout(set = 0, binding = 0) uniform Levels { vec4 levels; };\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colourOut[];\n"
    "void main() {\n"
    "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
    "  colourOut[gl_InvocationID] = colourIn[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = levels.x;\n"
    "  gl_TessLevelOuter[1] = levels.y;\n"
    "  gl_TessLevelOuter[2] = levels.z;\n"
    "  gl_TessLevelInner[0] = levels.w;\n"
    "}\n";

/* Tessellation evaluation programs: the generated vertices displaced so
 * the tessellation shows in the image, shaded by their coordinates. */
const char *kEvaluationTriangles =
    "#version 450\n"
    "layout(triangles, equal_spacing, cw) in;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  vec3 t = gl_TessCoord;\n"
    "  vec4 p = t.x * gl_in[0].gl_Position + t.y * gl_in[1].gl_Position +\n"
    "           t.z * gl_in[2].gl_Position;\n"
    "  p.xy += 0.08 * sin(12.0 * t.xy);\n"
    "  gl_Position = p;\n"
    "  colour = vec4(t, 1.0) * 0.5 + (t.x * colourIn[0] + t.y * colourIn[1] +\n"
    "                                 t.z * colourIn[2]) * 0.5;\n"
    "}\n";
/* The same tessellated into points of two sizes. */
const char *kEvaluationPoints =
    "#version 450\n"
    "layout(triangles, fractional_even_spacing, ccw, point_mode) in;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  vec3 t = gl_TessCoord;\n"
    "  gl_Position = t.x * gl_in[0].gl_Position + t.y * gl_in[1].gl_Position +\n"
    "                t.z * gl_in[2].gl_Position;\n"
    "  gl_PointSize = t.x > 0.5 ? 3.0 : 1.0;\n"
    "  colour = t.x * colourIn[0] + t.y * colourIn[1] + t.z * colourIn[2];\n"
    "}\n";
// The patch's points go round its edge: 0 to 1 is the side at t.y = 0 and 3 to 2 the side at t.y =
// 1, so the second mix takes 3 before 2. Swapping them would cross the quad over itself. The sine
// bends rows along x, which makes the subdivision visible.
const char *kEvaluationQuads =
    "#version 450\n"
    "layout(quads, fractional_odd_spacing, ccw) in;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  vec2 t = gl_TessCoord.xy;\n"
    "  vec4 a = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, t.x);\n"
    "  vec4 b = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, t.x);\n"
    "  vec4 p = mix(a, b, t.y);\n"
    "  p.y += 0.06 * sin(9.0 * t.x);\n"
    "  gl_Position = p;\n"
    "  colour = vec4(t, 0.5, 1.0) * mix(colourIn[0], colourIn[2], t.y);\n"
    "}\n";
// Paired with the quad control program, so it has four corners to blend. t.x runs along a line and
// t.y picks the line; with 3 lines t.y is 0, 1/3 and 2/3, and no line falls on the far side at 1.
const char *kEvaluationIsolines =
    "#version 450\n"
    "layout(isolines, equal_spacing) in;\n"
    "layout(location = 0) in vec4 colourIn[];\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  vec2 t = gl_TessCoord.xy;\n"
    "  vec4 a = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, t.x);\n"
    "  vec4 b = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, t.x);\n"
    "  gl_Position = mix(a, b, t.y);\n"
    "  colour = mix(colourIn[1], colourIn[3], t.x);\n"
    "}\n";

/* One draw: its programs (null: the stage is left out), topology, control
 * points a patch, counts and indices (empty: not indexed), whether the
 * programs read the uniform buffer and push constants, whether the
 * middle stages write the point size, and whether the counts come from an
 * indirect record. */
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // Control and evaluation are set together or both null, as Vulkan demands; offers() relies on
    // this and looks at the evaluation program alone.
    const char *control, *evaluation, *geometry;
    // Has to be the patch list exactly when the tessellation programs are set, and otherwise has
    // to fit the input layout of the geometry program.
    VkPrimitiveTopology topology;
    // Zero without tessellation. In the table it equals the vertices count of the control program
    // and divides the draw's count evenly: 12 vertices make 4 patches of 3 or 3 patches of 4.
    uint32_t patchPoints;
    // The count is of vertices, or of indices when the row has them, and then it must not exceed
    // the list's length. The vertex program moves a second instance right by 0.07 in clip space,
    // so the two instances do not coincide.
    uint32_t count, instances;
    // Being non-empty is what selects an indexed draw. The lists name the triangles out of order,
    // so reading vertices in sequence instead of through the indices would give a different
    // picture.
    std::vector<uint16_t> indices;
    // Turns on the descriptor set and the push constants together. What the uniform buffer then
    // holds depends on whether the row has a geometry program.
    bool resources;
    // Makes the point size feature a condition of running the row; it changes nothing in the
    // recorded draw.
    bool pointSize = false;
    // Last of the defaulted members, so a row that sets it must also spell out pointSize before
    // it.
    bool indirect = false;
};

constexpr VkPrimitiveTopology kTriangles = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
constexpr VkPrimitiveTopology kPatches = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;

// Rows are filled by position, so a new member of Case belongs at the end with a default. The
// counts keep primitives few but distinct: 12 list vertices give 4 triangles, and so do 6 strip
// vertices. The amplifying program turns 4 triangles into 16 (2 invocations times 2 copies), and
// the instanced row also reaches 16 from 2 triangles in 2 instances. The dropping program keeps
// primitives 0 and 2 of its 4.
const Case kCases[] = {
    {"geometry_pass_through",
     nullptr,
     nullptr,
     kGeometryPassThrough,
     kTriangles,
     0,
     12,
     1,
     {},
     false},
    {"geometry_strip_pass_through",
     nullptr,
     nullptr,
     kGeometryPassThrough,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     0,
     6,
     1,
     {},
     false},
    {"geometry_amplifying", nullptr, nullptr, kGeometryAmplifying, kTriangles, 0, 12, 1, {}, false},
    {"geometry_amplifying_instanced",
     nullptr,
     nullptr,
     kGeometryAmplifying,
     kTriangles,
     0,
     6,
     2,
     {},
     false},
    {"geometry_dropping", nullptr, nullptr, kGeometryDropping, kTriangles, 0, 12, 1, {}, false},
    {"geometry_points_to_quads",
     nullptr,
     nullptr,
     kGeometrySprites,
     VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     0,
     12,
     1,
     {},
     false},
    {"geometry_points_with_sizes",
     nullptr,
     nullptr,
     kGeometrySizedPoints,
     VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     0,
     12,
     1,
     {},
     false,
     true},
    {"geometry_lines_with_adjacency",
     nullptr,
     nullptr,
     kGeometryAdjacency,
     VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
     0,
     12,
     1,
     {},
     false},
    {"geometry_triangles_to_lines",
     nullptr,
     nullptr,
     kGeometryOutline,
     kTriangles,
     0,
     12,
     1,
     {},
     false},
    {"geometry_indexed",
     nullptr,
     nullptr,
     kGeometryAmplifying,
     kTriangles,
     0,
     9,
     1,
     {9, 10, 11, 3, 4, 5, 0, 1, 2},
     false},
    {"geometry_bindings_and_push_constants",
     nullptr,
     nullptr,
     kGeometryResources,
     kTriangles,
     0,
     12,
     1,
     {},
     true},
    {"tessellation_triangles",
     kControlTriangles,
     kEvaluationTriangles,
     nullptr,
     kPatches,
     3,
     12,
     1,
     {},
     false},
    {"tessellation_triangles_instanced",
     kControlTriangles,
     kEvaluationTriangles,
     nullptr,
     kPatches,
     3,
     6,
     2,
     {},
     false},
    {"tessellation_indexed",
     kControlTriangles,
     kEvaluationTriangles,
     nullptr,
     kPatches,
     3,
     9,
     1,
     {6, 7, 8, 9, 10, 11, 0, 1, 2},
     false},
    {"tessellation_indirect",
     kControlTriangles,
     kEvaluationTriangles,
     nullptr,
     kPatches,
     3,
     9,
     2,
     {},
     false,
     false,
     true},
    {"geometry_indexed_indirect",
     nullptr,
     nullptr,
     kGeometryAmplifying,
     kTriangles,
     0,
     9,
     1,
     {9, 10, 11, 3, 4, 5, 0, 1, 2},
     false,
     false,
     true},
    {"tessellation_point_mode",
     kControlTriangles,
     kEvaluationPoints,
     nullptr,
     kPatches,
     3,
     12,
     1,
     {},
     false,
     true},
    {"tessellation_quads", kControlQuads, kEvaluationQuads, nullptr, kPatches, 4, 12, 1, {}, false},
    {"tessellation_isolines",
     kControlQuads,
     kEvaluationIsolines,
     nullptr,
     kPatches,
     4,
     12,
     1,
     {},
     false},
    {"tessellation_levels_from_a_binding",
     kControlResources,
     kEvaluationTriangles,
     nullptr,
     kPatches,
     3,
     12,
     1,
     {},
     true},
    {"tessellation_then_geometry",
     kControlTriangles,
     kEvaluationTriangles,
     kGeometryOutline,
     kPatches,
     3,
     12,
     1,
     {},
     false},
};

/* The uniform buffer and push constants of the cases that read them: a
 * shift (or four tessellation levels) and a shade. */
const float kUniform[4] = {2.0f, 5.0f, 3.0f, 4.0f};
// Only x and y are read. Positions have w = 1, so in a viewport 48 texels wide and high this moves
// the picture 3 texels right and 1.5 up. It must stay as large as kUniform, whose size is used
// when either array is uploaded.
const float kShift[4] = {0.125f, -0.0625f, 0.0f, 0.0f};
// Scales red to three quarters and green to half, leaving blue and alpha alone, so a draw that
// missed the push constants shows in the colours. Its 16 bytes also set the size of the push
// constant range.
const float kShade[4] = {0.75f, 0.5f, 1.0f, 1.0f};

// Fixture that adds the stage-specific parts to the loader judge: which features to open with, and
// how to draw a row on a given device. features is the state handed from offers() to reopen(), so
// offers() has to be called first.
class StagesJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    // Set in the constructor because googletest calls SetUp only after the fixture is built.
    StagesJudge() { validate = true; }
    /* The features both devices are opened with: the stages of the case. */
    VkPhysicalDeviceFeatures2 features{};

    /* Whether our device advertises the stages the case needs (then the
     * features enable them, with the point size those stages may write). */
    bool offers(const Case &c) {
        // Holds what our device reports, while the member features holds what will be requested;
        // the two must not be mixed up, since requesting an unsupported feature makes device
        // creation fail.
        VkPhysicalDeviceFeatures f{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &f);
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        // Requests only the stages this row uses, before support is known. That does no harm, as
        // the test stops on a false result and never opens a device with them.
        features.features.geometryShader = c.geometry != nullptr ? VK_TRUE : VK_FALSE;
        features.features.tessellationShader = c.evaluation != nullptr ? VK_TRUE : VK_FALSE;
        // Follows what our device advertises and not the row's pointSize, so it may be enabled for
        // rows that write no point size.
        features.features.shaderTessellationAndGeometryPointSize =
            f.shaderTessellationAndGeometryPointSize;
        // Each term holds at once when the row does not need the feature. The point mode row, for
        // example, needs tessellation and the point size but passes without geometry shader
        // support.
        return (c.geometry == nullptr || f.geometryShader) &&
               (c.evaluation == nullptr || f.tessellationShader) &&
               (!c.pointSize || f.shaderTessellationAndGeometryPointSize);
    }

    /* The target's texels after the case's draw on g. */
    std::vector<uint8_t> render(const icdtest::Gpu &g, const Case &c) {
        std::vector<uint8_t> out;
        const VkDevice dev = g.device;
        // The three arrays share one order, and the pipeline state below picks modules by the same
        // fixed positions, so a reordering must be made in all of them.
        const char *sources[5] = {kVertex, c.control, c.evaluation, c.geometry, kFragment};
        const char *stageNames[5] = {"vert", "tesc", "tese", "geom", "frag"};
        // Starts as null handles, and the entry of a stage without a source stays null, both for
        // the pipeline state and for the destroy loop at the end.
        VkShaderModule modules[5] = {};
        for (uint32_t k = 0; k < 5; ++k)
            if (sources[k] != nullptr)
                modules[k] = module(g, sources[k], stageNames[k]);
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image = transferImage(
            g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &imageMemory, 0,
            VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view =
            view2D(g, image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        // The attachment is cleared at the start of the pass, so texels the draw does not touch
        // have a defined value on both devices and can be compared, and the test can tell them
        // from drawn ones.
        const VkRenderPass pass =
            renderPass(g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, kSize, kSize);

        /* The bindings of the cases that read them: every stage sees both. */
        const VkShaderStageFlags all = VK_SHADER_STAGE_ALL_GRAPHICS;
        // These stay null on rows without resources; the destroy calls at the end run regardless,
        // because Vulkan ignores a null handle there.
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        HostBuffer uniform;
        const VkPushConstantRange range{all, 0, sizeof kShade};
        if (c.resources) {
            // The set comes from the pool handed back here and is never freed by itself:
            // destroying the pool frees it.
            set = descriptorSet(g, {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, all, nullptr}},
                                &setLayout, &pool);
            // The same binding means a shift to the geometry program and four levels to the
            // control program, so the presence of a geometry program picks the data. A row with
            // resources that has both stages would get the shift. As levels, kUniform gives outer
            // 2, 5 and 3 and inner 4.
            uniform = filledBuffer(g, c.geometry != nullptr ? kShift : kUniform, sizeof kUniform,
                                   VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
            const VkDescriptorBufferInfo info{uniform.buffer, 0, sizeof kUniform};
            VkWriteDescriptorSet w{};
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = set;
            w.descriptorCount = 1;
            w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            w.pBufferInfo = &info;
            // The set must be written before it is bound in the command buffer: updating it after
            // that would invalidate the recording. info need only live until this call returns.
            fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(dev, 1, &w, 0, nullptr);
        }
        // Rows without resources get a layout with no sets and no push constant range, as their
        // programs declare none.
        const VkPipelineLayout layout =
            c.resources ? pipelineLayout(g, {setLayout}, {range}) : pipelineLayout(g);
        drawkit::GraphicsPipelineState s;
        s.vertex = modules[0];
        s.tessControl = modules[1];
        s.tessEvaluation = modules[2];
        s.geometry = modules[3];
        s.fragment = modules[4];
        s.patchControlPoints = c.patchPoints;
        s.assembly.topology = c.topology;
        s.layout = layout;
        s.pass = pass;
        // One blend entry for the single colour attachment. The mask enables all four channels,
        // alpha included, since the comparison covers alpha too.
        s.blends.resize(1);
        s.blends[0].colorWriteMask = 0xF;
        const VkPipeline pipeline = graphicsPipeline(g, s);

        // A padded copy, since Vulkan forbids buffers of size zero: a row without indices still
        // gets two zero entries, 4 bytes that are never bound. A row with 9 indices keeps its 18
        // bytes.
        std::vector<uint16_t> indices = c.indices;
        indices.resize(std::max<size_t>(indices.size(), 2));
        HostBuffer ib =
            filledBuffer(g, indices.data(), indices.size() * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        /* The indirect record of either kind: indexed draws' first index,
         * vertex offset and first instance 0, plain draws' first vertex and
         * first instance 0. */
        const uint32_t record[5] = {c.count, c.instances, 0, 0, 0};
        // Made for every row, though only the indirect ones read it. A plain draw reads the first
        // four words and an indexed draw all five, so one record serves both: {9, 2, 0, 0, 0}
        // draws three patches of three points in two instances.
        HostBuffer indirect =
            filledBuffer(g, record, sizeof record, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
        // Four bytes for each texel, 48 * 48 * 4 = 9216 in all, the size the test asserts for both
        // images.
        HostBuffer readback = hostBuffer(g, kSize * kSize * 4, 0, 0xCD);
        VkCommandBuffer cb = beginOne(g);
        beginClearedPass(cb, pass, fb, kSize, kSize, pipeline);
        if (c.resources) {
            // The stage flags have to name every stage of the layout's range that these bytes
            // overlap, so the same mask is used here and in the range.
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, all, 0, sizeof kShade,
                                                             kShade);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        }
        // Tests the row's own list, not the padded copy, which is never empty.
        if (!c.indices.empty())
            fn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib.buffer, 0,
                                                                 VK_INDEX_TYPE_UINT16);
        // The indexed indirect choice must come first, as the next branch tests only the indirect
        // flag and would draw such a row without its indices. A stride of 0 is valid because a
        // single record is drawn.
        if (c.indirect && !c.indices.empty())
            fn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(cb, indirect.buffer, 0, 1,
                                                                         0);
        else if (c.indirect)
            fn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, indirect.buffer, 0, 1, 0);
        else if (!c.indices.empty())
            fn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, c.count, c.instances, 0, 0, 0);
        else
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, c.count, c.instances, 0, 0);
        // The pass has to end before the copy, which Vulkan does not allow inside a render pass.
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        copyToBuffer(cb, image, kSize, kSize, readback.buffer);
        // An EXPECT, since googletest's ASSERT macros return without a value and do not compile in
        // a function that returns a vector.
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        // The wait matters twice: the bytes are read right after it, and the objects destroyed
        // below must no longer be in use by the device.
        submitAndWait(g, cb);
        out = bytesOf(readback, kSize * kSize * 4);

        release(g, readback);
        release(g, indirect);
        release(g, ib);
        // The uniform buffer was filled only on rows with resources, so it is released under the
        // same condition.
        if (c.resources)
            release(g, uniform);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, imageMemory, nullptr);
        // Includes the null entries of stages the row leaves out, for which the call does nothing.
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        return out;
    }
};

TEST_P(StagesJudge, AgreesWithLavapipe) {
    const Case &c = GetParam();
    // Must precede the reopening, as it fills features. A device that lacks a needed stage fails
    // the test here; it is not skipped.
    ASSERT_TRUE(offers(c)) << "the judge runs on rows that advertise the stages";
    // An assertion that fails inside a called function only leaves that function, so the macro is
    // needed to stop this test before it draws on devices that did not open.
    ASSERT_NO_FATAL_FAILURE(reopen(&features));
    // The counters are compared as differences, so draws made by earlier tests in the same process
    // do not matter.
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> expected = render(lavapipe, c);
    // Read after lavapipe's run and just before ours, so that the increase checked below can be
    // put down to our draw alone.
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const std::vector<uint8_t> got = render(ours, c);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    // One recorded draw must count once, however many instances, patches or emitted primitives it
    // has, and also when its counts come from the indirect record.
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    // Fatal, because the loops below index both images by the same offsets and would read out of
    // bounds if one were shorter.
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    ASSERT_EQ(got.size(), expected.size());
    /* The draw reached the target: a check of the case itself. */
    size_t drawn = 0;
    // Counts texels whose red, green or blue differs from the clear colour 0x33, 0x66, 0x99; each
    // true result adds 1. Alpha is not looked at, so a texel drawn in exactly the clear colour is
    // not counted.
    for (size_t i = 0; i < expected.size(); i += 4)
        drawn += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
    // Without this, two blank images would agree and the case would pass with nothing tested.
    EXPECT_GT(drawn, size_t{0}) << "lavapipe drew nothing: the case shows nothing";
    // The image size stands for "none yet" in first, as every real offset is smaller.
    size_t differ = 0, first = got.size();
    for (size_t i = 0; i < got.size(); i += 4)
        if (std::memcmp(&got[i], &expected[i], 4) != 0) {
            ++differ;
            if (first == got.size())
                first = i;
        }
    // Exact equality, with no tolerance for rounding. Rows lie one after another, so the reported
    // texel gives the place: byte offset 4840 is texel 1210, which is row 25, column 10 of the 48
    // wide image.
    EXPECT_EQ(differ, size_t{0}) << "first at texel " << first / 4 << " of " << drawn << " drawn";
}

// Gives one test for each row, named after it, so a single case can be chosen with a filter such
// as Cases/StagesJudge.AgreesWithLavapipe/geometry_dropping. Without the naming function the tests
// would carry only their position in the table, which shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, StagesJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
