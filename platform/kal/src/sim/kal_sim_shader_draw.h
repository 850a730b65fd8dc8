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

struct GraphicsProgram {
    std::vector<uint32_t> vertex, fragment; /* fragment empty: none */
    std::string vertexEntry, fragmentEntry;
    /* Where each stage reads its bindings and push constants. */
    std::vector<kalScSlot> vertexSlots, fragmentSlots;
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
    std::vector<uint8_t> texels; /* width x height, packed: in and out */
};

struct DrawDescription {
    uint32_t program; /* registered id */
    uint32_t width, height;
    uint32_t topology;  /* VkPrimitiveTopology */
    float viewport[6];  /* x, y, width, height, min depth, max depth */
    int32_t scissor[4]; /* x, y, width, height */
    uint32_t cullMode, frontFace;
    float blendConstants[4] = {0, 0, 0, 0};
    std::vector<DrawBinding> bindings;
    std::vector<DrawAttribute> attributes;
    std::vector<DrawTarget> targets;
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
    uint64_t samplesPassed = 0; /* out: the samples the draw wrote (occlusion count) */
};

/* Runs the draw; false with the reason when it could not be run (then no
 * target's texels changed). */
bool runDraw(DrawDescription &d, std::string *why);

} // namespace kal_sim

#endif
