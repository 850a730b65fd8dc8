/* Draws on the shader core: a graphics program (vertex and fragment SPIR-V)
 * and a description of the draw's fixed-function state become one draw on
 * lavapipe into images initialised from the targets' texels, which get the
 * drawn texels back. Texels travel tightly packed; the caller converts
 * between them and the surfaces' own layouts. */
#ifndef KAL_SIM_SHADER_DRAW_H
#define KAL_SIM_SHADER_DRAW_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kal_shader_core.h"

namespace kal_sim {

/* A stage between the vertex and the fragment stage: its module (empty:
 * none), entry point and where it reads its bindings and push constants. */
struct MiddleStage {
    std::vector<uint32_t> code;
    std::string entry;
    std::vector<kalScSlot> slots;
};

/* The middle stages in pipeline order. */
enum MiddleStageIndex : uint32_t {
    kTessControl = 0,
    kTessEvaluation = 1,
    kGeometry = 2,
    kMiddleStages = 3
};

struct GraphicsProgram {
    std::vector<uint32_t> vertex, fragment; /* fragment empty: none */
    std::string vertexEntry, fragmentEntry;
    /* Where each stage reads its bindings and push constants. */
    std::vector<kalScSlot> vertexSlots, fragmentSlots;
    MiddleStage middle[kMiddleStages];

    bool tessellated() const { return !middle[kTessEvaluation].code.empty(); }
    bool hasGeometry() const { return !middle[kGeometry].code.empty(); }
};

/* The registered program of an id; false when there is none. */
bool graphicsProgram(uint32_t id, GraphicsProgram *out);

/* Numeric kind of a vertex shader input's components. */
enum class InputKind { Float, Int, Uint };

/* The vertex shader's located inputs: location and component kind. */
struct ShaderInput {
    uint32_t location;
    InputKind kind;
};
/* False when the words are not a module with that entry point. */
bool vertexInputsOf(const std::vector<uint32_t> &code, const std::string &entry,
                    std::vector<ShaderInput> *out);
/* Whether the words decorate a variable or block member as the layer
 * output (BuiltIn Layer): the stage picks the layer of its primitives. */
bool writesLayer(const std::vector<uint32_t> &code);
/* The fragment shader's located outputs, likewise. */
bool fragmentOutputsOf(const std::vector<uint32_t> &code, const std::string &entry,
                       std::vector<ShaderInput> *out);

struct DrawBinding {
    uint32_t binding;
    uint32_t stride;
    bool perInstance;
    std::vector<uint8_t> bytes; /* from the first vertex or instance the draw fetches */
};

struct DrawAttribute {
    uint32_t location, binding, vkFormat, offset;
};

struct DrawTarget {
    uint32_t vkFormat;
    uint32_t writeMask; /* VkColorComponentFlags */
    /* Blending: enable, colour and alpha factors (VkBlendFactor) and
     * operations (VkBlendOp). */
    bool blend = false;
    uint32_t srcColor = 1, dstColor = 0, colorOp = 0, srcAlpha = 1, dstAlpha = 0, alphaOp = 0;
    std::vector<uint8_t> texels; /* width x height x samples (x layers), packed: in and out */
};

/* One face's stencil state (VkStencilOp and VkCompareOp values). */
struct DrawStencilFace {
    uint32_t failOp = 0, passOp = 0, depthFailOp = 0, compareOp = 7;
    uint32_t compareMask = 0xFF, writeMask = 0xFF, reference = 0;
};

/* The depth-stencil target of a draw: its format (0: none; D16_UNORM,
 * D24_UNORM_S8_UINT or D32_SFLOAT), the depth and stencil tests and the
 * texels of each aspect, packed as Vulkan copies them to buffers (24-bit
 * depth in the low bits of 32). */
struct DrawDepth {
    uint32_t vkFormat = 0;
    bool test = false, write = false;
    uint32_t compare = 7; /* VkCompareOp */
    bool bias = false;
    float biasConstant = 0, biasSlope = 0;
    bool stencilTest = false;
    DrawStencilFace front, back;
    std::vector<uint8_t> depth;   /* width x height (x layers): in and out */
    std::vector<uint8_t> stencil; /* width x height (x layers) bytes (formats with stencil) */
};

/* The samples a pixel of the multisampled draws the shader core runs. */
constexpr uint32_t kMultisampleCount = 4;

struct DrawDescription {
    uint32_t program; /* registered id */
    uint32_t width, height;
    /* Samples a pixel of every target: 1 or kMultisampleCount. The
     * targets' texels then hold each pixel's samples one after another. */
    uint32_t samples = 1;
    uint32_t sampleMask = 0xF;    /* the samples written, a bit each */
    bool alphaToCoverage = false; /* coverage narrowed by the fragment's alpha */
    uint32_t shadedSamples = 0;   /* samples shaded a pixel; 0: once a pixel */
    uint32_t topology;            /* VkPrimitiveTopology */
    uint32_t patchSize = 0;       /* control points a patch (patch lists) */
    float viewport[6];            /* x, y, width, height, min depth, max depth */
    int32_t scissor[4];           /* x, y, width, height */
    uint32_t cullMode, frontFace;
    /* Nothing rasterised: the pre-rasterisation stages run (their stores
     * land), no fragment is made. */
    bool rasterizerDiscard = false;
    float blendConstants[4] = {0, 0, 0, 0};
    std::vector<DrawBinding> bindings;
    std::vector<DrawAttribute> attributes;
    std::vector<DrawTarget> targets; /* may be empty: the draw still rasterises */
    DrawDepth depth;
    bool indexed = false;
    bool restart = false;
    uint32_t indexBytes = 2;      /* 2 or 4 */
    std::vector<uint8_t> indices; /* from the draw's first index */
    uint32_t count = 0, instances = 1, firstInstance = 0;
    int32_t vertexOffset = 0; /* indexed: added to each index; else the first vertex */
    /* The set-0 bindings of both stages and what they hold (the
     * push-constant block among them); storage images and buffers get the
     * draw's writes back. */
    std::vector<kalScBinding> layout;
    std::vector<kalScResource> resources;
    uint32_t viewIndex = 0; /* the view of a multiview draw (gl_ViewIndex) */
    /* Layers of every target (single-sampled draws): the texels of each
     * target and of the depth-stencil target hold its layers one after
     * another, and the program's layer output picks the one drawn into. */
    uint32_t layers = 1;
    uint64_t samplesPassed = 0; /* out: the samples the draw wrote (occlusion count) */
};

/* Runs the draw; false with the reason when it could not be run (then no
 * target's texels changed). */
bool runDraw(DrawDescription &d, std::string *why);

} // namespace kal_sim

#endif
