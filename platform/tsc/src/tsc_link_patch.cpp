/* Library functions applied to a stage's SPIR-V (see tsc_link_patch.h).
 *
 * Mirror-clamp-to-edge addressing: the sampler words clamp to the edge and
 * the function mirrors the texel grid about 0 on each axis the sampler
 * mirrors. Mirroring about 0 maps texel centres to texel centres, so the
 * texels a nearest sample reads at -u are those it reads at |u|; the
 * function is an absolute value of each mirrored coordinate component
 * before the sample (projective samples mirror u / q, that is |u| with the
 * sign of q).
 *
 * Unnormalized coordinates on texture units that take normalised ones
 * only: the function divides each addressed coordinate component by the
 * size of the view's level 0 before the sample (such samples have no
 * projection, offsets or arrays). */
#include "tsc_link_patch.h"

#include <glslang/SPIRV/GLSL.std.450.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

/* Named (not anonymous): the stand-in's sources build as one unit. */
namespace tsc_link_patch {

/* SPIR-V names: the SPIR-V headers' (spv::, through the editing toolkit),
 * under the short names the code below reads. */
using namespace spv;
constexpr uint32_t kMagic = MagicNumber;
constexpr uint32_t kHeaderWords = kTscSpvHeaderWords;
constexpr uint32_t kDecorationBinding = DecorationBinding;
constexpr uint32_t kDecorationDescriptorSet = DecorationDescriptorSet;
constexpr uint32_t kDimBuffer = DimBuffer;
constexpr uint32_t kCapabilityImageQuery = CapabilityImageQuery;
constexpr uint32_t kGlslFAbs = GLSLstd450FAbs;
constexpr uint32_t kGlslFSign = GLSLstd450FSign;
/* Image operands that move the sample by whole texels. */
constexpr uint32_t kImageOperandOffsets = uint32_t{ImageOperandsOffsetMask} |
                                          uint32_t{ImageOperandsConstOffsetMask} |
                                          uint32_t{ImageOperandsConstOffsetsMask};
constexpr uint32_t kImageOperandGrad = ImageOperandsGradMask;

/* VkSamplerAddressMode, VkFilter and VkSamplerMipmapMode values the
 * parameters carry. */
constexpr uint32_t kAddressMirrorClampToEdge = 4;
constexpr uint32_t kFilterLinear = 1;
constexpr uint32_t kMipmapLinear = 1;

/* Addressed axes of an image of SPIR-V Dim d (1D, 2D, 3D, cube, rect):
 * the leading coordinate components; cubes ignore the address modes. */
uint32_t axesOf(uint32_t dim) {
    static const uint32_t kAxes[5] = {1, 2, 3, 0, 2};
    return dim < 5 ? kAxes[dim] : 0u;
}

/* Ops whose result type is word 1 and result id word 2, of those that can
 * produce a sample coordinate. */
bool hasTypedResult(uint32_t op) {
    return op == OpUndef || op == OpExtInst || (op >= OpConstant && op <= 52) ||
           op == OpFunctionParameter || op == OpFunctionCall || op == OpVariable || op == OpLoad ||
           op == OpAccessChain || op == OpInBoundsAccessChain || (op >= 77 && op <= OpCopyObject) ||
           (op >= OpSampledImage && op <= 107) || (op >= 109 && op <= 215) || op == OpPhi;
}

bool isSample(uint32_t op) {
    return (op >= OpImageSampleImplicitLod && op <= OpImageSampleProjDrefExplicitLod) ||
           op == OpImageGather || op == OpImageDrefGather;
}
bool isProjective(uint32_t op) {
    return op >= OpImageSampleProjImplicitLod && op <= OpImageSampleProjDrefExplicitLod;
}
/* Word of the image-operand mask of a sample instruction. */
uint32_t operandMaskWord(uint32_t op) {
    const bool extra = op == OpImageSampleDrefImplicitLod || op == OpImageSampleDrefExplicitLod ||
                       op == OpImageSampleProjDrefImplicitLod ||
                       op == OpImageSampleProjDrefExplicitLod || op == OpImageGather ||
                       op == OpImageDrefGather;
    return extra ? 6u : 5u;
}

/* What one mirror-clamp or unnormalized-coordinate entry asks of a
 * binding. */
struct Mirror {
    uint32_t set, binding, element;
    uint32_t mirror;   /* bit k: axis k mirrors (U, V, W) */
    bool unnormalized; /* coordinates in texels of level 0 */
};

bool mirrorOf(const TscLinkEntry &e, Mirror *m, std::string *why) {
    static const char *const kAddress[3] = {"addressModeU", "addressModeV", "addressModeW"};
    bool found = false;
    m->set = e.entry.arg0;
    m->binding = e.entry.arg1;
    m->element = e.entry.arg2;
    m->mirror = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t mode = tsc_linkParamWord(e, kAddress[k], &found);
        if (!found) {
            *why = std::string("mirror-clamp link entry without its ") + kAddress[k];
            return false;
        }
        if (mode == kAddressMirrorClampToEdge)
            m->mirror |= 1u << k;
    }
    const uint32_t minFilter = tsc_linkParamWord(e, "minFilter", &found);
    const uint32_t magFilter = tsc_linkParamWord(e, "magFilter", &found);
    const uint32_t mipmapMode = tsc_linkParamWord(e, "mipmapMode", &found);
    if (m->mirror != 0 &&
        (minFilter == kFilterLinear || magFilter == kFilterLinear || mipmapMode == kMipmapLinear)) {
        *why = "mirror-clamp addressing with linear filtering is not emulated";
        return false;
    }
    return true;
}

using Instruction = TscInstruction;

/* A module's instructions and the declarations the passes read. */
struct Module {
    std::vector<Instruction> list;
    std::map<uint32_t, uint32_t> setOf, bindingOf, typeOf, constant;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> vectorOf; /* component type, count */
    std::map<uint32_t, uint32_t> dimOf;   /* image or sampled image type -> Dim */
    std::map<uint32_t, uint32_t> imageOf; /* sampled image type -> its image type */
    bool imageQuery = false;              /* the module declares the capability */
    std::set<uint32_t> floats;
    uint32_t glsl = 0; /* the GLSL.std.450 import, 0 when none */
};

bool parse(const std::vector<uint32_t> &code, Module *mod, std::string *why) {
    if (!tsc_instructionsOf(code, &mod->list, why))
        return false;
    for (const Instruction &in : mod->list) {
        const uint32_t *w = &code[in.at];
        if (in.op == OpDecorate && in.count >= 4 && w[2] == kDecorationDescriptorSet)
            mod->setOf[w[1]] = w[3];
        if (in.op == OpDecorate && in.count >= 4 && w[2] == kDecorationBinding)
            mod->bindingOf[w[1]] = w[3];
        if (in.op == OpTypeFloat && in.count >= 3)
            mod->floats.insert(w[1]);
        if (in.op == OpTypeVector && in.count >= 4)
            mod->vectorOf[w[1]] = {w[2], w[3]};
        if (in.op == OpConstant && in.count >= 4)
            mod->constant[w[2]] = w[3];
        if (in.op == OpTypeImage && in.count >= 9)
            mod->dimOf[w[1]] = w[3];
        if (in.op == OpTypeSampledImage && in.count >= 3 && mod->dimOf.count(w[2]) != 0) {
            mod->dimOf[w[1]] = mod->dimOf[w[2]];
            mod->imageOf[w[1]] = w[2];
        }
        if (in.op == OpCapability && in.count >= 2 && w[1] == kCapabilityImageQuery)
            mod->imageQuery = true;
        if (in.op == OpExtInstImport && in.count >= 3 &&
            std::strncmp(reinterpret_cast<const char *>(&w[2]), "GLSL.std.450",
                         (in.count - 2) * 4u) == 0)
            mod->glsl = w[1];
        if (hasTypedResult(in.op) && in.count >= 3)
            mod->typeOf[w[2]] = w[1];
    }
    return true;
}

/* Follows a descriptor from its variable to the values made of it: loads,
 * copies, access chains (those with a constant index only when element
 * accepts the index), sampled images and the image of a sampled image.
 * from maps each reached id to a tag. */
template <typename Element>
void propagate(const Module &mod, const std::vector<uint32_t> &code, const Instruction &in,
               std::map<uint32_t, size_t> *from, Element element) {
    const uint32_t *w = &code[in.at];
    auto reached = [&](uint32_t id) { return from->find(id); };
    switch (in.op) {
    case OpLoad:
    case OpCopyObject:
    case OpImage:
        if (in.count >= 4 && reached(w[3]) != from->end())
            (*from)[w[2]] = reached(w[3])->second;
        break;
    case OpAccessChain:
    case OpInBoundsAccessChain:
        if (in.count >= 5 && reached(w[3]) != from->end()) {
            const size_t k = reached(w[3])->second;
            const auto c = mod.constant.find(w[4]);
            if (c == mod.constant.end() || element(k, c->second))
                (*from)[w[2]] = k;
        }
        break;
    case OpSampledImage:
        if (in.count >= 5 && (reached(w[3]) != from->end() || reached(w[4]) != from->end()))
            (*from)[w[2]] =
                reached(w[3]) != from->end() ? reached(w[3])->second : reached(w[4])->second;
        break;
    default:
        break;
    }
}

bool apply(std::vector<uint32_t> &code, uint32_t stageBit, const std::vector<TscLinkEntry> &entries,
           std::string *why) {
    std::vector<Mirror> mirrors;
    for (const TscLinkEntry &e : entries) {
        if ((e.entry.stageMask & stageBit) == 0 || e.names.empty())
            continue;
        Mirror m{};
        if (e.names[0] == TSC_LINK_UNNORMALIZED) {
            m.set = e.entry.arg0;
            m.binding = e.entry.arg1;
            m.element = e.entry.arg2;
            m.unnormalized = true;
            mirrors.push_back(m);
            continue;
        }
        if (e.names[0] != TSC_LINK_MIRROR_CLAMP_EDGE &&
            e.names[0] != TSC_LINK_MIRROR_CLAMP_EDGE_128BPP)
            continue;
        if (!mirrorOf(e, &m, why))
            return false;
        if (m.mirror != 0)
            mirrors.push_back(m);
    }
    if (mirrors.empty())
        return true;
    Module mod;
    if (!parse(code, &mod, why))
        return false;
    const std::vector<Instruction> &list = mod.list;
    const auto &setOf = mod.setOf;
    const auto &bindingOf = mod.bindingOf;
    const auto &typeOf = mod.typeOf;
    const auto &vectorOf = mod.vectorOf;
    const auto &floats = mod.floats;
    const uint32_t glsl = mod.glsl;
    /* Values reached from each patched binding: index into mirrors. */
    std::map<uint32_t, size_t> from;
    for (size_t k = 0; k < mirrors.size(); ++k)
        for (const auto &b : bindingOf) {
            const auto s = setOf.find(b.first);
            if (s != setOf.end() && tsc_logicalBinding(s->second, b.second) ==
                                        std::make_pair(mirrors[k].set, mirrors[k].binding))
                from[b.first] = k;
        }
    uint32_t bound = code[kTscSpvBoundWord];
    const uint32_t glslId = glsl != 0 ? glsl : bound++;
    std::map<size_t, std::vector<uint32_t>> before; /* instruction at -> words to insert */
    std::map<size_t, uint32_t> coordinate;          /* instruction at -> new coordinate */
    /* Declarations the unnormalized coordinates need, made once: the
     * 32-bit signed integer, its vectors by size, the constant 0. */
    std::vector<uint32_t> declarations;
    bool queried = false;
    std::map<uint32_t, uint32_t> madeTypes; /* component count -> signed type */
    auto declared = [&](uint32_t op, std::initializer_list<uint32_t> operands) {
        return tsc_declaredType(code, list, op, operands);
    };
    auto intType = [&](uint32_t n) {
        const auto made = madeTypes.find(n);
        if (made != madeTypes.end())
            return made->second;
        uint32_t scalar = declared(OpTypeInt, {32, 1});
        if (scalar == 0) {
            scalar = madeTypes.count(1) != 0 ? madeTypes[1] : bound++;
            if (madeTypes.count(1) == 0)
                tsc_emit(declarations, {OpTypeInt, scalar, 32, 1});
        }
        madeTypes[1] = scalar;
        if (n == 1)
            return scalar;
        uint32_t v = declared(OpTypeVector, {scalar, n});
        if (v == 0) {
            v = bound++;
            tsc_emit(declarations, {OpTypeVector, v, scalar, n});
        }
        madeTypes[n] = v;
        return v;
    };
    uint32_t zero = 0;
    for (const Instruction &in : list) {
        const uint32_t *w = &code[in.at];
        auto reached = [&](uint32_t id) { return from.find(id); };
        propagate(mod, code, in, &from,
                  [&](size_t k, uint32_t index) { return index == mirrors[k].element; });
        if (!isSample(in.op) || in.count < 5 || reached(w[3]) == from.end())
            continue;
        const Mirror &m = mirrors[reached(w[3])->second];
        /* The axes the sampled image's dimensionality addresses. */
        const auto image = typeOf.find(w[3]);
        const auto dim = image != typeOf.end() ? mod.dimOf.find(image->second) : mod.dimOf.end();
        if (dim == mod.dimOf.end()) {
            *why = "sampled image of unknown type";
            return false;
        }
        const uint32_t axes = axesOf(dim->second);
        if (!m.unnormalized && (m.mirror & ((1u << axes) - 1u)) == 0)
            continue;
        if (m.unnormalized && axes == 0) {
            *why = "unnormalized coordinates of a cube image";
            return false;
        }
        const uint32_t maskWord = operandMaskWord(in.op);
        if (!m.unnormalized && in.count > maskWord && (w[maskWord] & kImageOperandOffsets) != 0) {
            *why = "mirror-clamp addressing with texel offsets is not emulated";
            return false;
        }
        const uint32_t coord = w[4];
        const auto t = typeOf.find(coord);
        if (t == typeOf.end()) {
            *why = "sample coordinate of unknown type";
            return false;
        }
        const auto v = vectorOf.find(t->second);
        const uint32_t component = v != vectorOf.end() ? v->second.first : t->second;
        const uint32_t n = v != vectorOf.end() ? v->second.second : 1u;
        const bool projective = isProjective(in.op);
        if (floats.count(component) == 0 || n < axes + (projective ? 1u : 0u)) {
            *why = "sample coordinate is not the floating-point vector its view needs";
            return false;
        }
        std::vector<uint32_t> &out = before[in.at];
        auto emit = [&](std::initializer_list<uint32_t> words) {
            out.push_back(static_cast<uint32_t>(words.size()) << 16 | *words.begin());
            out.insert(out.end(), words.begin() + 1, words.end());
        };
        /* Unnormalized: each addressed component over the size of
         * level 0. */
        std::vector<uint32_t> size(axes);
        if (m.unnormalized) {
            const auto sampled = typeOf.find(w[3]);
            const auto imageT =
                sampled != typeOf.end() ? mod.imageOf.find(sampled->second) : mod.imageOf.end();
            if (imageT == mod.imageOf.end()) {
                *why = "sampled image of unknown type";
                return false;
            }
            const uint32_t sizeT = intType(axes);
            if (zero == 0) {
                zero = bound++;
                tsc_emit(declarations, {OpConstant, intType(1), zero, 0});
            }
            queried = true;
            const uint32_t image = bound++, sizes = bound++;
            emit({OpImage, imageT->second, image, w[3]});
            emit({OpImageQuerySizeLod, sizeT, sizes, image, zero});
            for (uint32_t k = 0; k < axes; ++k) {
                uint32_t i = sizes;
                if (axes > 1) {
                    i = bound++;
                    emit({OpCompositeExtract, intType(1), i, sizes, k});
                }
                size[k] = bound++;
                emit({OpConvertSToF, component, size[k], i});
            }
        }
        if (n == 1) {
            const uint32_t a = bound++;
            if (m.unnormalized)
                emit({OpFDiv, component, a, coord, size[0]});
            else
                emit({OpExtInst, component, a, glslId, kGlslFAbs, coord});
            coordinate[in.at] = a;
            continue;
        }
        std::vector<uint32_t> parts(n);
        for (uint32_t k = 0; k < n; ++k) {
            parts[k] = bound++;
            emit({OpCompositeExtract, component, parts[k], coord, k});
        }
        for (uint32_t k = 0; k < axes && m.unnormalized; ++k) {
            const uint32_t a = bound++;
            emit({OpFDiv, component, a, parts[k], size[k]});
            parts[k] = a;
        }
        uint32_t sign = 0;
        if (projective) {
            sign = bound++;
            emit({OpExtInst, component, sign, glslId, kGlslFSign, parts[axes]});
        }
        for (uint32_t k = 0; k < axes; ++k) {
            if ((m.mirror >> k & 1u) == 0 || m.unnormalized)
                continue;
            const uint32_t a = bound++;
            emit({OpExtInst, component, a, glslId, kGlslFAbs, parts[k]});
            parts[k] = a;
            if (projective) {
                const uint32_t s = bound++;
                emit({OpFMul, component, s, a, sign});
                parts[k] = s;
            }
        }
        const uint32_t result = bound++;
        out.push_back((3u + n) << 16 | OpCompositeConstruct);
        out.push_back(t->second);
        out.push_back(result);
        out.insert(out.end(), parts.begin(), parts.end());
        coordinate[in.at] = result;
    }
    if (coordinate.empty())
        return true;
    std::vector<uint32_t> patched(code.begin(), code.begin() + kHeaderWords);
    patched[kTscSpvBoundWord] = bound;
    if (queried && !mod.imageQuery)
        tsc_emit(patched, {OpCapability, kCapabilityImageQuery});
    bool declaredAll = declarations.empty();
    for (const Instruction &in : list) {
        if (in.op == OpFunction && !declaredAll) {
            patched.insert(patched.end(), declarations.begin(), declarations.end());
            declaredAll = true;
        }
        if (in.op == OpMemoryModel && glsl == 0) {
            static const char kName[16] = "GLSL.std.450";
            patched.push_back(6u << 16 | OpExtInstImport);
            patched.push_back(glslId);
            uint32_t name[4];
            std::memcpy(name, kName, sizeof name);
            patched.insert(patched.end(), name, name + 4);
        }
        const auto b = before.find(in.at);
        if (b != before.end())
            patched.insert(patched.end(), b->second.begin(), b->second.end());
        const size_t start = patched.size();
        patched.insert(patched.end(), code.begin() + static_cast<std::ptrdiff_t>(in.at),
                       code.begin() + static_cast<std::ptrdiff_t>(in.at + in.count));
        const auto c = coordinate.find(in.at);
        if (c != coordinate.end())
            patched[start + 4] = c->second;
    }
    code.swap(patched);
    return true;
}

void usage(const std::vector<uint32_t> &code,
           std::map<std::pair<uint32_t, uint32_t>, uint32_t> *out) {
    Module mod;
    std::string why;
    if (!parse(code, &mod, &why))
        return;
    /* Tags: index into the bindings found. */
    std::vector<std::pair<uint32_t, uint32_t>> bindings;
    std::map<uint32_t, size_t> from;
    for (const auto &b : mod.bindingOf) {
        const auto s = mod.setOf.find(b.first);
        if (s == mod.setOf.end())
            continue;
        from[b.first] = bindings.size();
        bindings.push_back(tsc_logicalBinding(s->second, b.second));
    }
    /* Textures passed to functions: a parameter takes the tag of the
     * first texture a call passes it (repeated until nothing changes: a
     * callee may come before its caller). */
    std::map<uint32_t, std::vector<uint32_t>> params;
    uint32_t current = 0;
    for (const Instruction &in : mod.list) {
        if (in.op == OpFunction && in.count >= 3)
            current = code[in.at + 2];
        if (in.op == OpFunctionParameter && in.count >= 3)
            params[current].push_back(code[in.at + 2]);
    }
    for (size_t round = 0; round < mod.list.size(); ++round) {
        const size_t reached = from.size();
        for (const Instruction &in : mod.list) {
            propagate(mod, code, in, &from, [](size_t, uint32_t) { return true; });
            const uint32_t *w = &code[in.at];
            if (in.op != OpFunctionCall || in.count < 4)
                continue;
            const std::vector<uint32_t> &p = params[w[3]];
            for (uint32_t k = 4; k < in.count && k - 4 < p.size(); ++k)
                if (from.count(w[k]) != 0 && from.count(p[k - 4]) == 0)
                    from[p[k - 4]] = from[w[k]];
        }
        if (from.size() == reached)
            break;
    }
    /* A sampled image made of a separate image and sampler: the
     * sampler's tag (from holds the image's). */
    std::map<uint32_t, size_t> samplerOf;
    for (const Instruction &in : mod.list) {
        propagate(mod, code, in, &from, [](size_t, uint32_t) { return true; });
        const uint32_t *w = &code[in.at];
        if (in.op == OpSampledImage && in.count >= 5 && from.count(w[3]) != 0 &&
            from.count(w[4]) != 0)
            samplerOf[w[2]] = from[w[4]];
        if ((in.op == OpCopyObject || in.op == OpImage) && in.count >= 4 &&
            samplerOf.count(w[3]) != 0)
            samplerOf[w[2]] = samplerOf[w[3]];
        /* A texel fetch from a texel buffer (an image load on this chip),
         * or from an image: the input conversion of the image's format
         * (the two parts of a wide texel) applies to it. */
        if (in.op == OpImageFetch && in.count >= 5 && from.find(w[3]) != from.end()) {
            const auto image = mod.typeOf.find(w[3]);
            const auto dim =
                image != mod.typeOf.end() ? mod.dimOf.find(image->second) : mod.dimOf.end();
            if (dim != mod.dimOf.end())
                (*out)[bindings[from[w[3]]]] |= dim->second == kDimBuffer
                                                    ? HW_TEXTURE_USAGE_TEXEL_FETCH__MASK
                                                    : HW_TEXTURE_USAGE_IMAGE_FETCH__MASK;
            continue;
        }
        if (!isSample(in.op) || in.count < 5 || from.find(w[3]) == from.end())
            continue;
        uint32_t bits = 0;
        if (in.op == OpImageGather)
            bits = HW_TEXTURE_USAGE_GATHER_SAMPLES__MASK;
        else if (in.op == OpImageDrefGather)
            bits = HW_TEXTURE_USAGE_GATHER_COMPARE_SAMPLES__MASK;
        else if (in.op == OpImageSampleDrefImplicitLod || in.op == OpImageSampleDrefExplicitLod ||
                 in.op == OpImageSampleProjDrefImplicitLod ||
                 in.op == OpImageSampleProjDrefExplicitLod)
            bits = HW_TEXTURE_USAGE_SAMPLE_COMPARE__MASK;
        else
            bits = HW_TEXTURE_USAGE_SAMPLE__MASK;
        const uint32_t maskWord = operandMaskWord(in.op);
        if (in.count > maskWord && (w[maskWord] & kImageOperandGrad) != 0)
            bits |= HW_TEXTURE_USAGE_SAMPLE_GRADIENTS__MASK;
        (*out)[bindings[from[w[3]]]] |= bits;
        if (samplerOf.count(w[3]) != 0)
            (*out)[bindings[samplerOf[w[3]]]] |= bits;
    }
}

} // namespace tsc_link_patch

uint32_t tsc_linkParamWord(const TscLinkEntry &e, const char *name, bool *found) {
    for (size_t k = 0; k < e.values.size() && k + 1 < e.names.size(); ++k)
        if (e.names[k + 1] == name) {
            uint32_t w;
            std::memcpy(&w, e.values[k].value, 4);
            *found = true;
            return w;
        }
    *found = false;
    return 0;
}

void tsc_bindingUsage(const std::vector<uint32_t> &code,
                      std::map<std::pair<uint32_t, uint32_t>, uint32_t> *usage) {
    tsc_link_patch::usage(code, usage);
}

bool tsc_applyLinkEntries(std::vector<uint32_t> &code, uint32_t stageBit,
                          const std::vector<TscLinkEntry> &entries, std::string *why) {
    std::vector<uint32_t> patched = code;
    if (!tsc_link_patch::apply(patched, stageBit, entries, why) ||
        !tsc_emulateBorderColour(patched, stageBit, entries, why) ||
        !tsc_unpackTexelFetches(patched, stageBit, entries, why) ||
        !tsc_convertYcbcrSamples(patched, stageBit, entries, why))
        return false;
    if (stageBit == TSC_FRAGMENT_STAGE_BIT &&
        (!tsc_testDepthBounds(patched, stageBit, entries, why) ||
         !tsc_splitTwoPartOutputs(patched, entries, why)))
        return false;
    code.swap(patched);
    return true;
}
