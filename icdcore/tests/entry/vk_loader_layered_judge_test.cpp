// Layered rendering of this driver judged by lavapipe through one loader
// under the validation layer: a geometry program writes gl_Layer into
// framebuffers of several layers of every target kind (1D arrays, 2D
// arrays, the slices of a 3D image, cubes and cube arrays), drawing into
// every layer from one invocation, into one layer, one layer an invocation
// or an instance, and a fragment program reading gl_Layer; the targets are
// cleared or loaded per layer, a clear of one layer falls inside the pass,
// and every layer of colour, depth and stencil is read back. Both devices
// run the same SPIR-V; every byte must agree. The cases run in one process
// on one pair of devices; a case that loses our device fails and the
// devices are opened again for the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

// Four bytes a texel; the readback buffer and the comparison count on that size.
constexpr VkFormat kColour = VK_FORMAT_R8G8B8A8_UNORM;
// A buffer copy takes the two aspects apart: depth comes out as 4-byte words, stencil as single
// bytes.
constexpr VkFormat kDepthStencil = VK_FORMAT_D24_UNORM_S8_UINT;

// Shapes the colour target only. A depth-stencil target is a 2D array for every kind, which a
// framebuffer accepts beside the others.
enum class Kind { Array1D, Array2D, Slices3D, Cube, CubeArray };
/* How the geometry program picks layers: every layer from one invocation,
 * the one layer a push constant names, one layer an invocation, one an
 * instance, or every layer with the fragment program reading gl_Layer. */
enum class Layers { All, One, Invocations, Instances, FragmentReads };

// Filled by position in kCases. A row has to respect its kind: height 1 for a 1D array, square
// faces and a multiple of 6 layers for cubes.
struct LayeredCase {
    const char *name;
    Kind kind;
    uint32_t width, height, layers; /* layers 0: the row's framebuffer layer limit */
    Layers program;
    bool depth; /* a depth-stencil target beside the colour one */
    bool load;  /* the targets keep per-layer contents from before the pass */
};

// The row that takes the device's layer limit uses instances, which keeps the geometry program at
// 3 output vertices. Writing every layer from one invocation would need 3 vertices for each layer,
// a number that grows with the limit.
const LayeredCase kCases[] = {
    {"array_1d_all_layers", Kind::Array1D, 32, 1, 4, Layers::All, false, false},
    {"array_1d_invocations_loaded", Kind::Array1D, 40, 1, 8, Layers::Invocations, false, true},
    {"array_2d_all_layers_depth", Kind::Array2D, 24, 20, 5, Layers::All, true, false},
    {"array_2d_one_layer_loaded", Kind::Array2D, 16, 16, 4, Layers::One, true, true},
    {"array_2d_fragment_reads_layer", Kind::Array2D, 20, 12, 3, Layers::FragmentReads, true, false},
    {"array_2d_every_layer_of_the_limit", Kind::Array2D, 4, 4, 0, Layers::Instances, false, false},
    {"slices_3d_all_layers", Kind::Slices3D, 16, 16, 6, Layers::All, false, false},
    {"slices_3d_one_layer_loaded", Kind::Slices3D, 16, 8, 4, Layers::One, false, true},
    {"cube_invocations_depth", Kind::Cube, 36, 36, 6, Layers::Invocations, true, false},
    {"cube_fragment_reads_layer_loaded", Kind::Cube, 16, 16, 6, Layers::FragmentReads, true, true},
    {"cube_array_invocations_loaded", Kind::CubeArray, 64, 64, 12, Layers::Invocations, true, true},
    {"cube_array_instances", Kind::CubeArray, 64, 64, 12, Layers::Instances, true, false},
    {"cube_array_all_layers", Kind::CubeArray, 16, 16, 12, Layers::All, false, false},
};

/* Two overlapping triangles at different depths, coloured by vertex; the
 * instance passed on. */
const char *kVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 colour;\n"
    "layout(location = 1) flat out int instance;\n"
    "const vec3 kPos[6] = vec3[](vec3(-0.9, -0.8, 0.6), vec3(0.7, -0.6, 0.6), vec3(-0.3, 0.9, "
    "0.6),\n"
    "  vec3(-0.6, 0.7, 0.3), vec3(0.9, 0.8, 0.3), vec3(0.2, -0.9, 0.8));\n"
    "void main() {\n"
    "  vec3 p = kPos[gl_VertexIndex % 6];\n"
    "  gl_Position = vec4(p, 1.0);\n"
    "  colour = vec4(fract(p.xy * 2.3 + 0.5), float(gl_VertexIndex % 3) / 2.0, 1.0);\n"
    "  instance = gl_InstanceIndex;\n"
    "}\n";

/* The geometry program of a case with n layers. */
std::string geometrySource(Layers program, uint32_t n) {
    // FragmentReads routes exactly as All does; it differs in the fragment program alone.
    const bool all = program == Layers::All || program == Layers::FragmentReads;
    std::string s = "#version 450\n";
    s += "layout(triangles";
    // One invocation per layer, so gl_InvocationID runs from 0 to n - 1 and can be used as the
    // layer directly.
    if (program == Layers::Invocations)
        s += ", invocations = " + std::to_string(n);
    s += ") in;\n";
    // The declared maximum must cover all that one invocation emits: 5 layers from one invocation
    // need 15 vertices, the other ways need 3.
    s += "layout(triangle_strip, max_vertices = " + std::to_string(all ? 3 * n : 3) + ") out;\n";
    // Every variant declares the push constant, though one reads it, so a single pipeline layout
    // fits them all. emitTo() gives layers different positions, depths and colours, so a triangle
    // sent to the wrong layer shows up: layer 3 moves by (0.08, 0.0, 0.09) and gets alpha 3/8. The
    // outputs, gl_Layer included, are written again for each vertex because they are undefined
    // after EmitVertex().
    s += "layout(push_constant) uniform Pick { int layer; };\n"
         "layout(location = 0) in vec4 colourIn[];\n"
         "layout(location = 1) flat in int instanceIn[];\n"
         "layout(location = 0) out vec4 colour;\n"
         "void emitTo(int l) {\n"
         "  vec4 shift = vec4(0.06 * float(l % 5) - 0.1, 0.05 * float(l % 7) - 0.15,\n"
         "                    0.03 * float(l % 4), 0.0);\n"
         "  for (int i = 0; i < 3; ++i) {\n"
         "    gl_Position = gl_in[i].gl_Position + shift;\n"
         "    colour = vec4(colourIn[i].rgb * (0.4 + 0.6 * fract(float(l) * 0.37)),\n"
         "                  float(l % 9) / 8.0);\n"
         "    gl_Layer = l;\n"
         "    EmitVertex();\n"
         "  }\n"
         "  EndPrimitive();\n"
         "}\n"
         "void main() {\n";
    switch (program) {
    case Layers::All:
    case Layers::FragmentReads:
        s += "  for (int l = 0; l < " + std::to_string(n) + "; ++l) emitTo(l);\n";
        break;
    case Layers::One:
        // The layer comes from the push constant, which render() sets to n / 2.
        s += "  emitTo(layer);\n";
        break;
    case Layers::Invocations:
        s += "  emitTo(gl_InvocationID);\n";
        break;
    case Layers::Instances:
        // All three vertices of a triangle belong to the same instance, so the first one's number
        // will do. render() draws n instances to reach every layer.
        s += "  emitTo(instanceIn[0]);\n";
        break;
    }
    return s + "}\n";
}

// The variant that reads gl_Layer puts it into blue as (layer + 1) / (n + 1): with 3 layers the
// values are 0.25, 0.5 and 0.75. This checks the value the fragment program receives as well as
// the layer the triangle lands in.
std::string fragmentSource(Layers program, uint32_t n) {
    if (program != Layers::FragmentReads)
        return "#version 450\n"
               "layout(location = 0) in vec4 colour;\n"
               "layout(location = 0) out vec4 o;\n"
               "void main() { o = colour; }\n";
    return "#version 450\n"
           "layout(location = 0) in vec4 colour;\n"
           "layout(location = 0) out vec4 o;\n"
           "void main() { o = vec4(colour.rg, float(gl_Layer + 1) / " +
           std::to_string(n + 1) + ".0, colour.a); }\n";
}

/* What a case read back from every layer. */
struct Readback {
    // Packed layer after layer. Depth and stencil stay empty for a case without that target, so
    // comparing them then finds two equal empty vectors.
    std::vector<uint8_t> colour, depth, stencil;
    // The result of the submit, or of the wait when the submit succeeded.
    VkResult result = VK_SUCCESS;
};

class LayeredJudge : public icdtest::LoaderJudge {
  protected:
    // Kept as a member because the test hands it to reopen() again after each case that fails on
    // our device.
    VkPhysicalDeviceFeatures2 features{};

    LayeredJudge() {
        validate = true;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.features.geometryShader = VK_TRUE;
        // Needed for the views of cube arrays.
        features.features.imageCubeArray = VK_TRUE;
    }

    // Asks our device for the two features that the constructor requests, so the test can stop
    // with a clear message before opening a device with them.
    bool offers() {
        VkPhysicalDeviceFeatures f{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &f);
        return f.geometryShader && f.imageCubeArray;
    }
    // The smaller limit of the two, since both devices must be able to render the same number of
    // layers.
    uint32_t layerLimit() {
        VkPhysicalDeviceProperties p{}, judge{};
        fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &p);
        fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(lavapipe.pd, &judge);
        return std::min(p.limits.maxFramebufferLayers, judge.limits.maxFramebufferLayers);
    }

    /* The image of the case's colour target (depthStencil: its depth-stencil
     * target, a 2D array) and its view of every layer. */
    VkImage targetImage(const icdtest::Gpu &g, const LayeredCase &c, uint32_t layers,
                        bool depthStencil, VkDeviceMemory *memory, VkImageView *view) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        // Describes a 2D array first; the switch below changes what the colour target's kind
        // needs, and the depth-stencil target keeps it as it stands.
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = depthStencil ? kDepthStencil : kColour;
        ci.extent = {c.width, c.height, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = layers;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer destination for the clears that fill a loaded target, transfer source for
        // reading the layers back.
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                   (depthStencil ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                 : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        if (!depthStencil) {
            switch (c.kind) {
            case Kind::Array1D:
                ci.imageType = VK_IMAGE_TYPE_1D;
                viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
                break;
            // A 3D image has one array layer, and its slices are counted by depth. The flag allows
            // a 2D array view of it, in which slice l is layer l: a 16 x 16 x 6 image is seen as 6
            // layers.
            case Kind::Slices3D:
                ci.imageType = VK_IMAGE_TYPE_3D;
                ci.extent.depth = layers;
                ci.arrayLayers = 1;
                ci.flags = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
                break;
            // The view is a cube, yet as an attachment it offers its six faces as layers 0 to 5.
            case Kind::Cube:
                ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                viewType = VK_IMAGE_VIEW_TYPE_CUBE;
                break;
            // Layers count faces here, so 12 layers are two cubes, and gl_Layer 7 is face 1 of the
            // second.
            case Kind::CubeArray:
                ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
                break;
            case Kind::Array2D:
                break;
            }
        }
        // The caller owns the image, its memory and the view, and destroys all three.
        const VkImage image = boundImage(g, ci, memory);
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = image;
        vi.viewType = viewType;
        vi.format = ci.format;
        // An attachment view of a depth-stencil format covers both aspects. For the 3D image the
        // layer count is a count of slices.
        vi.subresourceRange = {depthStencil ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT |
                                                                 VK_IMAGE_ASPECT_STENCIL_BIT}
                                            : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT},
                               0, 1, 0, layers};
        *view = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImageView>("vkCreateImageView")(g.device, &vi, nullptr, view),
                  VK_SUCCESS);
        return image;
    }

    /* Records the barrier of every layer of the image between layouts. */
    void layout(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspects, VkImageLayout from,
                VkImageLayout to) {
        // The access masks are broad so that one helper fits every transition. With equal layouts
        // it acts as a plain memory barrier, which the loading cases use.
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        // The remaining layers cover the 3D image too, whose single layer contains all its slices.
        b.subresourceRange = {aspects, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
        barrierAll(cb, b);
    }

    /* The case's draw on g with n layers: every layer of its targets. */
    Readback render(const icdtest::Gpu &g, const LayeredCase &c, uint32_t n) {
        // Creates everything the case needs on g, records one command buffer, submits it, reads
        // the layers back and destroys it all again. Nothing is kept between calls, so the two
        // devices and successive cases share no objects.
        Readback out;
        const VkDevice dev = g.device;
        const bool slices = c.kind == Kind::Slices3D;
        const VkImageAspectFlags dsAspects =
            VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        VkDeviceMemory colourMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE;
        VkImageView colourView = VK_NULL_HANDLE, depthView = VK_NULL_HANDLE;
        const VkImage colour = targetImage(g, c, n, false, &colourMemory, &colourView);
        const VkImage depth =
            c.depth ? targetImage(g, c, n, true, &depthMemory, &depthView) : VK_NULL_HANDLE;

        /* The pass: cleared or loaded, stored, left for the copies. */
        VkAttachmentDescription att[2]{};
        att[0].format = kColour;
        att[0].samples = VK_SAMPLE_COUNT_1_BIT;
        // Loading cases show that each layer keeps its own contents where nothing is drawn;
        // clearing cases show that the clear reaches every layer.
        att[0].loadOp = c.load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
        att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Must name the layout the image is really in: the clears below leave a loaded target as a
        // transfer destination. The undefined layout would allow the contents to be lost, which is
        // harmless when the pass clears.
        att[0].initialLayout =
            c.load ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
        // The pass itself moves the targets to the layout that the copies name.
        att[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        // Copied once att[0] is complete, so both targets share the load choice and the layouts;
        // the lines after it change what is particular to depth and stencil.
        att[1] = att[0];
        att[1].format = kDepthStencil;
        // Stencil has its own load operation and would otherwise keep the don't-care value copied
        // from the colour target.
        att[1].stencilLoadOp = att[1].loadOp;
        att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        const VkAttachmentReference colourRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &colourRef;
        sp.pDepthStencilAttachment = c.depth ? &depthRef : nullptr;
        VkRenderPassCreateInfo rpi{};
        rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        // Both descriptions are filled in, but only the first is used when the case has no depth
        // target.
        rpi.attachmentCount = c.depth ? 2 : 1;
        rpi.pAttachments = att;
        rpi.subpassCount = 1;
        rpi.pSubpasses = &sp;
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(dev, &rpi, nullptr, &pass),
                  VK_SUCCESS);
        const VkImageView views[2] = {colourView, depthView};
        VkFramebufferCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fi.renderPass = pass;
        fi.attachmentCount = rpi.attachmentCount;
        fi.pAttachments = views;
        fi.width = c.width;
        fi.height = c.height;
        // The range gl_Layer may address: 0 to n - 1.
        fi.layers = n;
        VkFramebuffer fb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(dev, &fi, nullptr, &fb),
                  VK_SUCCESS);

        const VkShaderModule vs = module(g, kVertex, "vert");
        const VkShaderModule gs = module(g, geometrySource(c.program, n), "geom");
        const VkShaderModule fs = module(g, fragmentSource(c.program, n), "frag");
        // One int for the geometry stage, the size and stage that vkCmdPushConstants repeats
        // below.
        const VkPushConstantRange range{VK_SHADER_STAGE_GEOMETRY_BIT, 0, 4};
        const VkPipelineLayout pl = pipelineLayout(g, {}, {range});
        drawkit::GraphicsPipelineState s;
        s.vertex = vs;
        s.geometry = gs;
        s.fragment = fs;
        s.layout = pl;
        s.pass = pass;
        s.blends.resize(1);
        // All four channels are written. Alpha matters as well, as the geometry program puts a
        // value derived from the layer into it.
        s.blends[0].colorWriteMask = 0xF;
        s.hasDepthStencil = c.depth;
        s.depthStencil.depthTestEnable = VK_TRUE;
        s.depthStencil.depthWriteEnable = VK_TRUE;
        s.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        s.depthStencil.stencilTestEnable = VK_TRUE;
        // The compare always passes, so stencil records what the depth test decided: a pass adds
        // one, a fail writes 0x5A. On a layer cleared to 7, a pixel passed by one triangle ends at
        // 8 and by both at 9. Where the first fails and the second passes, it ends at 0x5B.
        s.depthStencil.front = {VK_STENCIL_OP_KEEP,
                                VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                VK_STENCIL_OP_REPLACE,
                                VK_COMPARE_OP_ALWAYS,
                                0xFF,
                                0xFF,
                                0x5A};
        // The same on both faces, so a triangle's winding does not alter the stencil result.
        s.depthStencil.back = s.depthStencil.front;
        const VkPipeline pipeline = graphicsPipeline(g, s);

        // Texels over all layers: 24 x 20 with 5 layers gives 2400, so 9600 bytes of colour and
        // 2400 of stencil.
        const size_t texels = size_t{c.width} * c.height * n;
        HostBuffer colourOut = hostBuffer(g, texels * 4, 0, 0xCD);
        // Made even without a depth target, so the release calls at the end need no condition.
        HostBuffer depthOut = hostBuffer(g, texels * 4, 0, 0xCD);
        HostBuffer stencilOut = hostBuffer(g, texels, 0, 0xCD);

        VkCommandBuffer cb = beginOne(g);
        if (c.load) {
            /* Per-layer contents before the pass. */
            layout(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            if (c.depth)
                layout(cb, depth, dsAspects, VK_IMAGE_LAYOUT_UNDEFINED,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            for (uint32_t l = 0; l < n; ++l) {
                // Each layer gets a fraction of its own, strictly between 0 and 1: with 4 layers
                // 0.2, 0.4, 0.6 and 0.8.
                const float f = static_cast<float>(l + 1) / static_cast<float>(n + 1);
                const VkClearColorValue v{{f, 1.0f - f, 0.25f + 0.5f * f, 1.0f}};
                // The 3D image has no array layer above 0, so the layer index cannot be used for
                // it.
                VkImageSubresourceRange r{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, slices ? 0u : l, 1};
                // Clearing a 3D image's layer clears every slice of it, so one clear is recorded
                // and all slices start with the colour of l = 0.
                if (!slices || l == 0) {
                    if (slices)
                        r.layerCount = 1;
                    fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(
                        cb, colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &r);
                }
                if (c.depth) {
                    // Low layers start close enough for a depth failure: with 6 layers, layer 0
                    // holds about 0.571 and rejects the first triangle at 0.6, which exercises the
                    // stencil replacement. The stencil values are 3, 19, 35 and so on; they fit 8
                    // bits up to layer 15, which holds 243.
                    const VkClearDepthStencilValue z{0.5f + 0.5f * f, 16u * l + 3u};
                    const VkImageSubresourceRange dr{dsAspects, 0, 1, l, 1};
                    fn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(
                        cb, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &z, 1, &dr);
                }
            }
            // The layout stays the same; the barrier orders the clears before the pass, which
            // loads what they wrote.
            layout(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            if (c.depth)
                layout(cb, depth, dsAspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        }
        VkClearValue clears[2]{};
        clears[0].color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        // The geometry program puts vertices no deeper than 0.8 + 0.09 = 0.89, so against this
        // clear depth the first triangle to reach a pixel passes the test.
        clears[1].depthStencil = {0.9f, 7};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {c.width, c.height}};
        // Two values are given in every case; Vulkan ignores those beyond the pass's attachments,
        // and those of attachments that are loaded.
        rbi.clearValueCount = 2;
        rbi.pClearValues = clears;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        const VkViewport viewport{0, 0, float(c.width), float(c.height), 0, 1};
        const VkRect2D scissor{{0, 0}, {c.width, c.height}};
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &viewport);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
        // A layer in the middle, such as 2 of 4, so that routing which falls back to layer 0 is
        // noticed. It is pushed in every case, though a single variant reads it.
        const int32_t pick = static_cast<int32_t>(n / 2);
        fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, pl, VK_SHADER_STAGE_GEOMETRY_BIT, 0, 4,
                                                         &pick);
        // Six vertices are the two triangles. The other variants reach their layers from one
        // instance.
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, c.program == Layers::Instances ? n : 1, 0, 0);
        /* A clear of part of one layer inside the pass. */
        VkClearAttachment ca[2]{};
        ca[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        ca[0].colorAttachment = 0;
        ca[0].clearValue.color = {{1.0f, 0.0f, 0.5f, 0.25f}};
        // Filled in every case, but counted in the call below only when there is a depth target.
        ca[1].aspectMask = dsAspects;
        ca[1].clearValue.depthStencil = {0.125f, 0xC3};
        // The upper left quarter of the last layer, cleared after the draw, so it covers what was
        // drawn there while the other layers keep theirs. The max keeps the height at 1 for 1D
        // targets, where 1 / 2 would give an empty rectangle.
        const VkClearRect rect{
            {{0, 0}, {std::max(1u, c.width / 2), std::max(1u, c.height / 2)}}, n - 1, 1};
        fn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(cb, c.depth ? 2 : 1, ca, 1, &rect);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // With row length and image height left at 0 the texels are packed tightly.
        VkBufferImageCopy region{};
        // The 3D image is copied as one layer n deep, the others as n layers of depth 1. Both put
        // the layers one after another in the buffer, so the comparison need not know the kind.
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, slices ? 1u : n};
        region.imageExtent = {c.width, c.height, slices ? n : 1u};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, colourOut.buffer, 1, &region);
        if (c.depth) {
            // A copy between a buffer and an image takes one aspect at a time, so depth and
            // stencil go to separate buffers.
            region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, n};
            region.imageExtent = {c.width, c.height, 1};
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, depth, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depthOut.buffer, 1, &region);
            region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, depth, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, stencilOut.buffer, 1, &region);
        }
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        // Kept in the result and not asserted, so the caller can tell a failing device from a
        // wrong picture and carry on with the next case.
        out.result = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
        // The wait is what allows the buffers to be read and the objects to be destroyed
        // afterwards.
        if (out.result == VK_SUCCESS)
            out.result = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
        // When either call fails the vectors stay empty and the result carries the error; the
        // clean-up below is the same on both paths.
        if (out.result == VK_SUCCESS) {
            out.colour = bytesOf(colourOut, texels * 4);
            if (c.depth) {
                /* The depth of a 24-bit format: the low 24 bits of each
                 * word (the others are undefined). */
                out.depth = bytesOf(depthOut, texels * 4);
                // Index 3 of each little-endian word is its top byte, outside the 24 bits of
                // depth. Set to zero on both devices, it cannot cause a difference.
                for (size_t i = 3; i < out.depth.size(); i += 4)
                    out.depth[i] = 0;
                out.stencil = bytesOf(stencilOut, texels);
            }
        } else {
            deviceLost = true;
            fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(dev);
        }

        // The command buffer goes first, as it refers to the objects destroyed after it.
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);
        release(g, stencilOut);
        release(g, depthOut);
        release(g, colourOut);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, pl, nullptr);
        for (VkShaderModule m : {vs, gs, fs})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        // Without a depth target the second handle is null, here and in the two loops that follow,
        // and Vulkan ignores it.
        for (VkImageView v : {colourView, depthView})
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        for (VkImage i : {colour, depth})
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, i, nullptr);
        for (VkDeviceMemory m : {colourMemory, depthMemory})
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, m, nullptr);
        return out;
    }
};

/* Where two layered readbacks first differ: layer, x, y. */
std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                            uint32_t bytes, const LayeredCase &c) {
    // Stops at the shorter vector, so vectors that agree but differ in length also give "nowhere".
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) {
            // For 4-byte texels in layers of 24 x 20, byte 2000 is texel 500. A layer has 480
            // texels, so this is layer 1 at (20, 0).
            const size_t texel = i / bytes;
            const size_t layerTexels = size_t{c.width} * c.height;
            return "layer " + std::to_string(texel / layerTexels) + " at (" +
                   std::to_string(texel % c.width) + ", " +
                   std::to_string(texel % layerTexels / c.width) + ")";
        }
    return "nowhere";
}

// Runs every row in one test and one process. Our device's failures are EXPECTs, so the rows after
// a failing one still run; a failure of lavapipe ends the test, for there is nothing to judge by.
TEST_F(LayeredJudge, EveryTargetKindAgreesWithLavapipe) {
    ASSERT_TRUE(offers()) << "the judge runs on rows that advertise geometry shaders";
    ASSERT_NO_FATAL_FAILURE(reopen(&features));
    const uint32_t limit = layerLimit();
    // The largest layer count written in the table is 12, so a lower limit would make those
    // framebuffers invalid.
    ASSERT_GE(limit, 12u);
    for (const LayeredCase &c : kCases) {
        const uint32_t n = c.layers != 0 ? c.layers : limit;
        SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(n) + " layers)");
        // Read before either device renders and compared after ours has, so a draw refused during
        // this case is told apart from earlier ones.
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const Readback judge = render(lavapipe, c, n);
        ASSERT_EQ(judge.result, VK_SUCCESS);
        const Readback got = render(ours, c, n);
        EXPECT_EQ(got.result, VK_SUCCESS)
            << "our device: " << kal_shader_core_testctl_last_refusal();
        // Both devices are replaced, and the comparisons are left out since there are no bytes to
        // compare.
        if (got.result != VK_SUCCESS) {
            /* The next case runs on devices opened again. */
            ASSERT_NO_FATAL_FAILURE(reopen(&features));
            continue;
        }
        // A refused draw need not fail the submit, so it is checked apart from the result.
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        /* The layers differ: the case shows the routing. */
        const size_t layerBytes = size_t{c.width} * c.height * 4;
        EXPECT_NE(std::vector<uint8_t>(judge.colour.begin(), judge.colour.begin() + layerBytes),
                  std::vector<uint8_t>(judge.colour.end() - layerBytes, judge.colour.end()))
            << "lavapipe drew the same into the first and last layers";
        // Compared with == inside EXPECT_TRUE because EXPECT_EQ would try to print the contents of
        // two large vectors; the message names the first differing texel instead.
        EXPECT_TRUE(got.colour == judge.colour)
            << "colour differs first at " << firstDifference(got.colour, judge.colour, 4, c);
        EXPECT_TRUE(got.depth == judge.depth)
            << "depth differs first at " << firstDifference(got.depth, judge.depth, 4, c);
        // Stencil has one byte per texel, hence the 1 where colour and depth pass 4.
        EXPECT_TRUE(got.stencil == judge.stencil)
            << "stencil differs first at " << firstDifference(got.stencil, judge.stencil, 1, c);
    }
}

} // namespace
