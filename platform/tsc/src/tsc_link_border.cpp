/* The software border colour, applied to a stage's SPIR-V the way the back
 * end links the library function of the driver's entries (see
 * tsc_link_patch.h).
 *
 * The texture units that have no border colour read a texel outside the
 * texture, on an axis that clamps to the border, as their own transparent
 * black. After each sample of an entry's texture the function adds the
 * border's part of the filter footprint:
 *
 *   result = unit + w_out x (border - far)
 *
 * where unit is what the unit read, far what it reads at a point far
 * outside (every texel of the footprint a border texel: the unit's own
 * border texel, whatever its format and swizzle make of it), border the
 * border texel the view gives (the sampler's colour with the components
 * of the view's format and swizzle, SW_BORDER_VIEW) and w_out the weight
 * of the footprint's texels outside the texture. For nearest filtering
 * w_out is 0 or 1 and the result is selected (unit, or border) rather than
 * computed. For linear filtering, on axis k of size N the footprint is the
 * texels i0 = floor(u N - 1/2) and i0 + 1, weighted 1 - a and a with
 * a = fract(u N - 1/2); the weight inside is the product over the axes of
 * the weights of the texels in [0, N), and w_out = 1 - that product.
 * Depth comparison compares the reference with the border's red component
 * instead (the reference clamped to [0, 1] for normalised depth formats).
 * Gathers select each of their four texels.
 *
 * A function whose parameter receives such a texture and another one is
 * copied for each of its calls, so that each copy samples one texture.
 *
 * What the function cannot follow is refused with the reason: samples of
 * such a texture through a value selected among textures, linear
 * filtering or texel offsets on a view of several levels
 * (the footprint's level is the unit's), differing minifying and
 * magnifying filters and sparse samples. A gather of four offsets
 * selects each texel k of the footprint moved by offset k.
 * Unnormalized coordinates are texel coordinates already: they are not
 * scaled by the size. */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <glslang/SPIRV/GLSL.std.450.h>
#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <vulkan/vulkan_core.h>

#include "tsc_link_patch.h"

namespace tsc_link_border {

constexpr uint32_t kHeaderWords = 5;

/* What one entry asks: the texture (a combined image sampler, or a
 * separate sampler with the image it is paired with) and the two words. */
struct Entry {
    uint32_t set, binding, element;
    bool separate;
    uint32_t imageSet, imageBinding, imageElement;
    uint32_t state, view;
};

bool entryOf(const TscLinkEntry &e, Entry *out, std::string *why) {
    bool found = false, image = false;
    out->set = e.entry.arg0;
    out->binding = e.entry.arg1;
    out->element = e.entry.arg2;
    out->state = tsc_linkParamWord(e, TSC_LINK_BORDER_STATE, &found);
    if (!found) {
        *why = "border-colour link entry without its sampler word";
        return false;
    }
    out->view = tsc_linkParamWord(e, TSC_LINK_BORDER_VIEW, &found);
    if (!found) {
        *why = "border-colour link entry without its view word";
        return false;
    }
    out->imageSet = tsc_linkParamWord(e, TSC_LINK_BORDER_IMAGE_SET, &image);
    out->imageBinding = tsc_linkParamWord(e, TSC_LINK_BORDER_IMAGE_BINDING, &found);
    image = image && found;
    out->imageElement = tsc_linkParamWord(e, TSC_LINK_BORDER_IMAGE_ELEMENT, &found);
    out->separate = image && found;
    return true;
}

/* Where a value comes from: a descriptor (logical set and binding) and its
 * element; kWhole before an array is indexed, kDynamic when the index is
 * not a constant. */
constexpr int64_t kWhole = -1, kDynamic = -2;
struct Origin {
    bool valid = false;
    uint32_t set = 0, binding = 0;
    int64_t element = 0;
    uint32_t length = 1; /* elements of the binding */
    bool operator==(const Origin &o) const {
        return valid == o.valid && set == o.set && binding == o.binding && element == o.element;
    }
};
/* A value's origin: a texture (combined, or the image of a pair) and,
 * for a sampled image made of a separate image and sampler, the sampler.
 * conflict: a value that takes more than one (a function parameter, a
 * select); all: every descriptor (logical set << 32 | binding) that
 * reaches it. */
struct Source {
    Origin texture, sampler;
    bool conflict = false;
    std::set<uint64_t> all;
    bool same(const Source &o) const {
        return texture == o.texture && sampler == o.sampler && conflict == o.conflict;
    }
    bool any() const { return texture.valid || sampler.valid || conflict; }
};

uint64_t bindingKey(uint32_t set, uint32_t binding) {
    return uint64_t{set} << 32 | binding;
}

bool isSample(uint32_t op) {
    return (op >= spv::OpImageSampleImplicitLod && op <= spv::OpImageSampleProjDrefExplicitLod) ||
           op == spv::OpImageGather || op == spv::OpImageDrefGather;
}
bool isSparseSample(uint32_t op) {
    return (op >= spv::OpImageSparseSampleImplicitLod &&
            op <= spv::OpImageSparseSampleProjDrefExplicitLod) ||
           op == spv::OpImageSparseGather || op == spv::OpImageSparseDrefGather;
}
bool isProjective(uint32_t op) {
    return op >= spv::OpImageSampleProjImplicitLod && op <= spv::OpImageSampleProjDrefExplicitLod;
}
bool hasDref(uint32_t op) {
    return op == spv::OpImageSampleDrefImplicitLod || op == spv::OpImageSampleDrefExplicitLod ||
           op == spv::OpImageSampleProjDrefImplicitLod ||
           op == spv::OpImageSampleProjDrefExplicitLod || op == spv::OpImageDrefGather;
}
bool isGather(uint32_t op) {
    return op == spv::OpImageGather || op == spv::OpImageDrefGather;
}
/* Word of the image-operand mask. */
uint32_t maskWord(uint32_t op) {
    return hasDref(op) || op == spv::OpImageGather ? 6u : 5u;
}

/* Ops whose result type is word 1 and result id word 2, of those that can
 * make a sampled image, a coordinate or a reference. */
bool hasTypedResult(uint32_t op) {
    return op == spv::OpUndef || op == spv::OpExtInst ||
           (op >= spv::OpConstantTrue && op <= spv::OpSpecConstantOp) ||
           op == spv::OpFunctionParameter || op == spv::OpFunctionCall || op == spv::OpVariable ||
           op == spv::OpLoad || op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain ||
           (op >= spv::OpVectorExtractDynamic && op <= spv::OpCopyObject) ||
           (op >= spv::OpSampledImage && op <= spv::OpImageQuerySamples) ||
           (op >= spv::OpConvertFToU && op <= spv::OpBitCount) || op == spv::OpPhi;
}

/* Addressed axes of an image of SPIR-V Dim d: its leading coordinates;
 * cubes ignore the address modes, buffers are not sampled. */
uint32_t axesOf(uint32_t dim) {
    switch (dim) {
    case spv::Dim1D:
        return 1;
    case spv::Dim2D:
    case spv::DimRect:
        return 2;
    case spv::Dim3D:
        return 3;
    default:
        return 0;
    }
}

struct Rewriter {
    std::vector<uint32_t> words; /* the module, some words changed in place */
    std::string *why;
    std::vector<TscInstruction> list;
    TscModuleEdits edits;
    uint32_t bound;
    std::vector<uint32_t> decls;       /* new types and constants */
    std::map<uint32_t, size_t> declOf; /* type or constant id -> its instruction */
    std::map<uint32_t, uint32_t> setOf, bindingOf, typeOf, constant;
    std::map<uint32_t, Source> source;
    uint32_t glsl = 0;
    bool imageQuery = false, addedGlsl = false, addedQuery = false;
    /* A failure because a value takes more than one texture. */
    bool conflicted = false;
    uint32_t floatT = 0, intT = 0, boolT = 0;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> madeTypes; /* (op, words hash) -> id */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> constants; /* (type, bits) -> id */

    Rewriter(const std::vector<uint32_t> &code, std::string *w)
        : words(code), why(w), bound(code.size() > kTscSpvBoundWord ? code[kTscSpvBoundWord] : 0) {}

    const uint32_t *at(const TscInstruction &in) const { return &words[in.at]; }
    bool fail(const std::string &reason) {
        *why = reason;
        return false;
    }

    /* The declaration of id (a type or a constant), or NULL. */
    const uint32_t *decl(uint32_t id, uint32_t op, uint32_t minCount = 2) const {
        const auto d = declOf.find(id);
        if (d == declOf.end() || list[d->second].op != op || list[d->second].count < minCount)
            return nullptr;
        return at(list[d->second]);
    }

    /* An existing type of these operand words, or a new one. */
    uint32_t type(uint32_t op, std::initializer_list<uint32_t> operands) {
        const uint32_t declared = tsc_declaredType(words, list, op, operands);
        if (declared != 0)
            return declared;
        uint32_t h = op;
        for (uint32_t o : operands)
            h = h * 31u + o;
        const auto key = std::make_pair(op, h);
        const auto m = madeTypes.find(key);
        if (m != madeTypes.end())
            return m->second;
        const uint32_t id = bound++;
        decls.push_back(static_cast<uint32_t>(operands.size() + 2) << 16 | op);
        decls.push_back(id);
        decls.insert(decls.end(), operands.begin(), operands.end());
        madeTypes[key] = id;
        return id;
    }
    uint32_t vec(uint32_t component, uint32_t n) {
        return n == 1 ? component : type(spv::OpTypeVector, {component, n});
    }
    uint32_t constantOf(uint32_t t, uint32_t bits) {
        const auto key = std::make_pair(t, bits);
        const auto c = constants.find(key);
        if (c != constants.end())
            return c->second;
        const uint32_t id = bound++;
        tsc_emit(decls, {spv::OpConstant, t, id, bits});
        constants[key] = id;
        return id;
    }
    uint32_t cf(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return constantOf(floatT, b);
    }
    uint32_t ci(int32_t v) { return constantOf(intT, static_cast<uint32_t>(v)); }
    uint32_t boolConstant(bool v) {
        const auto key = std::make_pair(boolT, v ? 1u : 0u);
        const auto c = constants.find(key);
        if (c != constants.end())
            return c->second;
        const uint32_t id = bound++;
        tsc_emit(decls, {v ? spv::OpConstantTrue : spv::OpConstantFalse, boolT, id});
        constants[key] = id;
        return id;
    }
    uint32_t composite(uint32_t t, const std::vector<uint32_t> &parts) {
        const uint32_t id = bound++;
        decls.push_back(static_cast<uint32_t>(parts.size() + 3) << 16 | spv::OpConstantComposite);
        decls.push_back(t);
        decls.push_back(id);
        decls.insert(decls.end(), parts.begin(), parts.end());
        return id;
    }

    /* The words after one sample, and its new ids. */
    struct Out {
        Rewriter &r;
        std::vector<uint32_t> &w;
        uint32_t op(uint32_t opcode, uint32_t t, std::initializer_list<uint32_t> operands) {
            const uint32_t id = r.bound++;
            w.push_back(static_cast<uint32_t>(operands.size() + 3) << 16 | opcode);
            w.push_back(t);
            w.push_back(id);
            w.insert(w.end(), operands.begin(), operands.end());
            return id;
        }
        uint32_t ext(uint32_t t, uint32_t instruction, std::initializer_list<uint32_t> operands) {
            const uint32_t id = r.bound++;
            w.push_back(static_cast<uint32_t>(operands.size() + 5) << 16 | spv::OpExtInst);
            w.push_back(t);
            w.push_back(id);
            w.push_back(r.glsl);
            w.push_back(instruction);
            w.insert(w.end(), operands.begin(), operands.end());
            return id;
        }
        uint32_t construct(uint32_t t, const std::vector<uint32_t> &parts) {
            const uint32_t id = r.bound++;
            w.push_back(static_cast<uint32_t>(parts.size() + 3) << 16 | spv::OpCompositeConstruct);
            w.push_back(t);
            w.push_back(id);
            w.insert(w.end(), parts.begin(), parts.end());
            return id;
        }
        uint32_t component(uint32_t t, uint32_t v, uint32_t n, uint32_t k) {
            return n == 1 ? v : op(spv::OpCompositeExtract, t, {v, k});
        }
    };

    bool parse(const std::vector<uint32_t> &code) {
        if (!tsc_instructionsOf(code, &list, why))
            return false;
        for (size_t i = 0; i < list.size(); ++i) {
            const TscInstruction &in = list[i];
            const uint32_t *w = at(in);
            if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == spv::DecorationDescriptorSet)
                setOf[w[1]] = w[3];
            if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == spv::DecorationBinding)
                bindingOf[w[1]] = w[3];
            if (in.op >= spv::OpTypeVoid && in.op <= spv::OpTypeForwardPointer && in.count >= 2)
                declOf[w[1]] = i;
            if ((in.op == spv::OpConstant || in.op == spv::OpConstantComposite) && in.count >= 3)
                declOf[w[2]] = i;
            if (in.op == spv::OpConstant && in.count >= 4)
                constant[w[2]] = w[3];
            if (in.op == spv::OpCapability && in.count >= 2 && w[1] == spv::CapabilityImageQuery)
                imageQuery = true;
            if (in.op == spv::OpExtInstImport && in.count >= 3 &&
                std::strncmp(reinterpret_cast<const char *>(&w[2]), "GLSL.std.450",
                             (in.count - 2) * 4u) == 0)
                glsl = w[1];
            if (hasTypedResult(in.op) && in.count >= 3)
                typeOf[w[2]] = w[1];
        }
        return true;
    }

    /* The origin of each descriptor variable, and of the values made of
     * them: loads, copies, access chains, sampled images and their images,
     * and function parameters (a parameter that receives different ones is
     * a conflict). Repeated until nothing changes: a callee may come before
     * its caller. */
    void follow() {
        for (const TscInstruction &in : list) {
            const uint32_t *w = at(in);
            if (in.op != spv::OpVariable || in.count < 4 || bindingOf.count(w[2]) == 0)
                continue;
            const auto s = setOf.find(w[2]);
            const auto logical =
                tsc_logicalBinding(s != setOf.end() ? s->second : 0u, bindingOf[w[2]]);
            Origin o;
            o.valid = true;
            o.set = logical.first;
            o.binding = logical.second;
            const uint32_t *pointer = decl(w[1], spv::OpTypePointer, 4);
            const uint32_t *array =
                pointer != nullptr ? decl(pointer[3], spv::OpTypeArray, 4) : nullptr;
            const uint32_t *runtime =
                pointer != nullptr ? decl(pointer[3], spv::OpTypeRuntimeArray, 3) : nullptr;
            if (array != nullptr || runtime != nullptr) {
                o.element = kWhole;
                const auto length = array != nullptr ? constant.find(array[3]) : constant.end();
                o.length = length != constant.end() ? length->second : 0u;
            }
            Source &src = source[w[2]];
            src.texture = o;
            src.all.insert(bindingKey(o.set, o.binding));
        }
        std::map<uint32_t, std::vector<uint32_t>> params; /* function -> parameters */
        uint32_t current = 0;
        for (const TscInstruction &in : list) {
            if (in.op == spv::OpFunction && in.count >= 3)
                current = at(in)[2];
            if (in.op == spv::OpFunctionParameter && in.count >= 3)
                params[current].push_back(at(in)[2]);
        }
        for (int round = 0; round < 64; ++round) {
            bool changed = false;
            auto reach = [&](uint32_t id, const Source &s) {
                if (!s.any())
                    return;
                Source &d = source[id];
                if (!d.any()) {
                    d = s;
                    changed = true;
                    return;
                }
                if (!d.same(s) && !d.conflict) {
                    d.conflict = true;
                    changed = true;
                }
                const size_t before = d.all.size();
                d.all.insert(s.all.begin(), s.all.end());
                changed = changed || d.all.size() != before;
            };
            auto of = [&](uint32_t id) {
                const auto s = source.find(id);
                return s != source.end() ? s->second : Source{};
            };
            for (const TscInstruction &in : list) {
                const uint32_t *w = at(in);
                switch (in.op) {
                case spv::OpLoad:
                case spv::OpCopyObject:
                    if (in.count >= 4)
                        reach(w[2], of(w[3]));
                    break;
                case spv::OpImage:
                    if (in.count >= 4) {
                        Source s = of(w[3]);
                        s.sampler = Origin{};
                        reach(w[2], s);
                    }
                    break;
                case spv::OpAccessChain:
                case spv::OpInBoundsAccessChain:
                    if (in.count >= 5) {
                        Source s = of(w[3]);
                        if (s.texture.valid && s.texture.element == kWhole) {
                            const auto c = constant.find(w[4]);
                            s.texture.element =
                                c != constant.end() ? static_cast<int64_t>(c->second) : kDynamic;
                        }
                        reach(w[2], s);
                    }
                    break;
                case spv::OpSampledImage:
                    if (in.count >= 5) {
                        const Source image = of(w[3]), sampler = of(w[4]);
                        Source s;
                        s.texture = image.texture;
                        s.sampler = sampler.texture;
                        s.conflict = image.conflict || sampler.conflict;
                        s.all = image.all;
                        s.all.insert(sampler.all.begin(), sampler.all.end());
                        reach(w[2], s);
                    }
                    break;
                case spv::OpFunctionCall:
                    for (uint32_t k = 4; k < in.count; ++k) {
                        const std::vector<uint32_t> &p = params[w[3]];
                        if (k - 4 < p.size())
                            reach(p[k - 4], of(w[k]));
                    }
                    break;
                case spv::OpPhi:
                case spv::OpSelect:
                    for (uint32_t k = 3; k < in.count; ++k)
                        if (of(w[k]).any()) {
                            Source s;
                            s.conflict = true;
                            s.all = of(w[k]).all;
                            reach(w[2], s);
                        }
                    break;
                default:
                    break;
                }
            }
            if (!changed)
                break;
        }
    }

    /* Whether origin o (an element, or a dynamic one) is the descriptor
     * (set, binding, element). */
    static bool names(const Origin &o, uint32_t set, uint32_t binding, uint32_t element) {
        return o.valid && o.set == set && o.binding == binding &&
               (o.element == static_cast<int64_t>(element) || o.element < 0);
    }

    /* The entry of a sample's source, NULL when none names it; false when
     * the source cannot be told (a conflict, an index that is not a
     * constant where the elements differ). */
    bool entryFor(const Source &s, const std::vector<Entry> &entries, const Entry **out) {
        *out = nullptr;
        std::vector<const Entry *> matched;
        for (const Entry &e : entries) {
            const bool hit =
                e.separate ? names(s.sampler, e.set, e.binding, e.element) &&
                                 names(s.texture, e.imageSet, e.imageBinding, e.imageElement)
                           : !s.sampler.valid && names(s.texture, e.set, e.binding, e.element);
            if (hit)
                matched.push_back(&e);
        }
        if (s.conflict) {
            bool patched = false;
            for (const Entry &e : entries)
                patched = patched || s.all.count(bindingKey(e.set, e.binding)) != 0;
            if (patched || !matched.empty()) {
                conflicted = true;
                return fail("a texture whose sampler clamps to the border reaches a sample "
                            "through a value that also takes another texture");
            }
            return true;
        }
        if (matched.empty())
            return true;
        const bool dynamic = s.texture.element < 0 || (s.sampler.valid && s.sampler.element < 0);
        if (dynamic) {
            /* Every element the index may take must be one entry alike. */
            const uint32_t n = (s.texture.element < 0 ? s.texture.length : 1u) *
                               (s.sampler.valid && s.sampler.element < 0 ? s.sampler.length : 1u);
            if (n == 0 || matched.size() != n)
                return fail("an array of textures indexed by a value, some of whose samplers "
                            "clamp to the border");
            for (const Entry *e : matched)
                if (e->state != matched[0]->state || e->view != matched[0]->view)
                    return fail("an array of textures indexed by a value, whose samplers clamp "
                                "to the border with different colours or views");
        } else if (matched.size() != 1) {
            return fail("two border-colour link entries for one texture");
        }
        *out = matched[0];
        return true;
    }

    /* The border texel of the view: a constant of the sample's result type
     * (four components), float or integer as it is. */
    uint32_t borderTexel(uint32_t resultT, bool integer, uint32_t state, uint32_t view) {
        const uint32_t colour = hw_sw_border_colour_get(state);
        const bool opaque = colour >= VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
        const bool white = colour >= VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        const uint32_t sources[4] = {
            hw_sw_border_view_source_r_get(view), hw_sw_border_view_source_g_get(view),
            hw_sw_border_view_source_b_get(view), hw_sw_border_view_source_a_get(view)};
        const uint32_t *vecDecl = decl(resultT, spv::OpTypeVector, 4);
        const uint32_t componentT = vecDecl != nullptr ? vecDecl[2] : resultT;
        std::vector<uint32_t> parts;
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t s = sources[c];
            const bool one =
                s == HW_SW_BORDER_VIEW_SOURCE_R_ONE || (s == 3 && opaque) || (s < 3 && white);
            parts.push_back(integer ? constantOf(componentT, one ? 1u : 0u)
                                    : constantOf(componentT, one ? 0x3F800000u : 0u));
        }
        return composite(resultT, parts);
    }

    /* Rewrites one sample instruction of the entry; *done when it did. */
    bool rewrite(size_t index, const Entry &e) {
        const TscInstruction &in = list[index];
        uint32_t *w = &words[in.at];
        const uint32_t op = in.op;
        const uint32_t state = e.state, view = e.view;
        /* Unnormalized coordinates are texel coordinates of level 0
         * already: the view has one level, and no projection, offset or
         * gather is allowed with them. */
        const bool unnormalized = hw_sw_border_unnormalized_get(state) != 0;
        const uint32_t filter = hw_sw_border_filter_get(state);
        if (filter == HW_SW_BORDER_FILTER_MIXED)
            return fail("clamp-to-border sampling whose minifying and magnifying filters differ "
                        "is not emulated");
        /* The image's dimensions. */
        const auto sit = typeOf.find(w[3]);
        const uint32_t *sampledT =
            sit != typeOf.end() ? decl(sit->second, spv::OpTypeSampledImage, 3) : nullptr;
        const uint32_t *imageT =
            sampledT != nullptr ? decl(sampledT[2], spv::OpTypeImage, 9) : nullptr;
        if (imageT == nullptr)
            return fail("sampled image of unknown type");
        const uint32_t dim = imageT[3], arrayed = imageT[5];
        const uint32_t axes = axesOf(dim);
        const uint32_t border = hw_sw_border_axes_get(state) & ((1u << axes) - 1u);
        if (border == 0)
            return true;
        if (dim == spv::DimRect)
            return fail("clamp-to-border sampling of a rectangle image is not emulated");
        if ((hasDref(op) || op == spv::OpImageGather) && in.count < 6)
            return fail("sample instruction without its reference or component");
        const uint32_t mw = maskWord(op);
        const uint32_t mask = in.count > mw ? w[mw] : 0u;
        /* The image operands' ids, in their order; offsets: the array of
         * four offsets of a gather. */
        uint32_t offset = 0, offsets = 0, at = mw + 1;
        for (uint32_t bit = 0; bit < 16 && at <= in.count; ++bit) {
            const uint32_t b = 1u << bit;
            if ((mask & b) == 0)
                continue;
            const uint32_t n = b == spv::ImageOperandsGradMask ? 2u : 1u;
            if ((b == spv::ImageOperandsConstOffsetMask || b == spv::ImageOperandsOffsetMask) &&
                at < in.count)
                offset = w[at];
            if (b == spv::ImageOperandsConstOffsetsMask && at < in.count)
                offsets = w[at];
            at += n;
        }
        const bool severalLevels = hw_sw_border_view_levels_get(view) != 0;
        const bool gather = isGather(op);
        const bool linear = filter == HW_SW_BORDER_FILTER_LINEAR;
        if (severalLevels && !gather && (linear || offset != 0))
            return fail(std::string("clamp-to-border sampling ") +
                        (linear ? "with linear filtering" : "with texel offsets") +
                        " of a view of several levels is not emulated");
        /* The coordinate: a float scalar or vector. */
        const auto ct = typeOf.find(w[4]);
        if (ct == typeOf.end())
            return fail("sample coordinate of unknown type");
        const uint32_t *cvec = decl(ct->second, spv::OpTypeVector, 4);
        const uint32_t cn = cvec != nullptr ? cvec[3] : 1u;
        const uint32_t ccomp = cvec != nullptr ? cvec[2] : ct->second;
        const uint32_t *cfloat = decl(ccomp, spv::OpTypeFloat, 3);
        const bool projective = isProjective(op);
        if (cfloat == nullptr || cfloat[2] != 32 || cn < axes + (projective ? 1u : 0u))
            return fail("sample coordinate is not the 32-bit float vector its image needs");
        floatT = ccomp;
        intT = type(spv::OpTypeInt, {32, 1});
        boolT = type(spv::OpTypeBool, {});
        if (glsl == 0) {
            glsl = bound++;
            addedGlsl = true;
        }
        /* The result: a four-component vector, or a float (comparisons). */
        const uint32_t resultT = w[1], result = w[2];
        const uint32_t *rvec = decl(resultT, spv::OpTypeVector, 4);
        const bool compare = hasDref(op);
        const bool scalar = rvec == nullptr;
        if ((scalar && !compare) || (rvec != nullptr && rvec[3] != 4))
            return fail("sample result of an unexpected type");
        const uint32_t rcomp = scalar ? resultT : rvec[2];
        const bool integer = decl(rcomp, spv::OpTypeInt, 4) != nullptr;
        /* The unit's sample gets a new id; the result's id is the
         * corrected value, made after it. */
        const uint32_t unit = bound++;
        w[2] = unit;
        std::vector<uint32_t> &after = edits.after[index];
        Out o{*this, after};
        /* The texel coordinates of the axes. */
        uint32_t q = 0;
        if (projective)
            q = o.op(spv::OpCompositeExtract, floatT, {w[4], axes});
        uint32_t x[3] = {};
        for (uint32_t k = 0; k < axes; ++k) {
            x[k] = o.component(floatT, w[4], cn, k);
            if (projective)
                x[k] = o.op(spv::OpFDiv, floatT, {x[k], q});
        }
        /* The size of level 0 and the offsets, as floats. */
        const bool sized = !severalLevels || gather;
        uint32_t size[3] = {}, off[3] = {};
        if (sized) {
            if (!imageQuery && !addedQuery)
                addedQuery = true;
            const uint32_t sizeN = axes + (arrayed != 0 ? 1u : 0u);
            const uint32_t image = o.op(spv::OpImage, sampledT[2], {w[3]});
            const uint32_t sizes = o.op(spv::OpImageQuerySizeLod, vec(intT, sizeN), {image, ci(0)});
            for (uint32_t k = 0; k < axes; ++k)
                if ((border >> k & 1u) != 0)
                    size[k] =
                        o.op(spv::OpConvertSToF, floatT, {o.component(intT, sizes, sizeN, k)});
            const auto ot = offset != 0 ? typeOf.find(offset) : typeOf.end();
            const uint32_t *ovec =
                ot != typeOf.end() ? decl(ot->second, spv::OpTypeVector, 4) : nullptr;
            const uint32_t on = ovec != nullptr ? ovec[3] : 1u;
            for (uint32_t k = 0; k < axes && offset != 0; ++k)
                if ((border >> k & 1u) != 0 && ot != typeOf.end() && k < on)
                    off[k] =
                        o.op(spv::OpConvertSToF, floatT,
                             {o.component(ovec != nullptr ? ovec[2] : ot->second, offset, on, k)});
        }
        /* The coordinate of axis k in texels of level 0. */
        auto texelCoordinate = [&](uint32_t k) {
            return unnormalized ? x[k] : o.op(spv::OpFMul, floatT, {x[k], size[k]});
        };
        /* Whether texel index i (a float) lies outside [0, N). */
        auto outsideIndex = [&](uint32_t i, uint32_t n) {
            const uint32_t below = o.op(spv::OpFOrdLessThan, boolT, {i, cf(0.0f)});
            const uint32_t beyond = o.op(spv::OpFOrdGreaterThanEqual, boolT, {i, n});
            return o.op(spv::OpLogicalOr, boolT, {below, beyond});
        };
        /* The border value a comparison gives: the reference against the
         * border's red, 1.0 or 0.0. */
        auto comparedBorder = [&]() {
            uint32_t ref = w[5];
            if (projective)
                ref = o.op(spv::OpFDiv, floatT, {ref, q});
            if (hw_sw_border_view_clamp_reference_get(view) != 0)
                ref = o.ext(floatT, GLSLstd450FClamp, {ref, cf(0.0f), cf(1.0f)});
            const uint32_t colour = hw_sw_border_colour_get(state);
            const uint32_t red = cf(colour >= VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE ? 1.0f : 0.0f);
            /* VkCompareOp's tests of the reference against the border
             * (NEVER and ALWAYS: none, a constant). */
            static const uint32_t kTests[8] = {
                0,
                spv::OpFOrdLessThan,
                spv::OpFOrdEqual,
                spv::OpFOrdLessThanEqual,
                spv::OpFOrdGreaterThan,
                spv::OpFOrdNotEqual,
                spv::OpFOrdGreaterThanEqual,
                0,
            };
            const uint32_t test = hw_sw_border_compare_op_get(state);
            const uint32_t pass = kTests[test] != 0 ? o.op(kTests[test], boolT, {ref, red})
                                                    : boolConstant(test != VK_COMPARE_OP_NEVER);
            return o.op(spv::OpSelect, floatT, {pass, cf(1.0f), cf(0.0f)});
        };
        const uint32_t bvec4 = vec(boolT, 4);
        if (gather) {
            /* Each texel of the 2 x 2 footprint at level 0, in the order
             * gathers return them: (i0, j1), (i1, j1), (i1, j0), (i0, j0). */
            uint32_t out0[2] = {boolConstant(false), boolConstant(false)};
            uint32_t out1[2] = {out0[0], out0[1]};
            uint32_t base[2] = {}; /* i0 before any offset */
            for (uint32_t k = 0; k < 2 && k < axes; ++k) {
                if ((border >> k & 1u) == 0)
                    continue;
                const uint32_t scaled = texelCoordinate(k);
                const uint32_t t = o.op(spv::OpFSub, floatT, {scaled, cf(0.5f)});
                uint32_t i0 = o.ext(floatT, GLSLstd450Floor, {t});
                base[k] = i0;
                if (off[k] != 0)
                    i0 = o.op(spv::OpFAdd, floatT, {i0, off[k]});
                const uint32_t i1 = o.op(spv::OpFAdd, floatT, {i0, cf(1.0f)});
                out0[k] = outsideIndex(i0, size[k]);
                out1[k] = outsideIndex(i1, size[k]);
            }
            uint32_t taps[4] = {};
            if (offsets != 0) {
                /* Four offsets: texel k is the (i0, j0) texel of the
                 * footprint moved by offset k. */
                const auto at = typeOf.find(offsets);
                const uint32_t *arrayT =
                    at != typeOf.end() ? decl(at->second, spv::OpTypeArray, 4) : nullptr;
                const uint32_t *ovec =
                    arrayT != nullptr ? decl(arrayT[2], spv::OpTypeVector, 4) : nullptr;
                if (ovec == nullptr || ovec[3] < std::min(axes, 2u))
                    return fail("gather offsets of an unexpected type");
                for (uint32_t t = 0; t < 4; ++t) {
                    const uint32_t moved = o.op(spv::OpCompositeExtract, arrayT[2], {offsets, t});
                    uint32_t out = boolConstant(false);
                    for (uint32_t k = 0; k < 2 && k < axes; ++k) {
                        if ((border >> k & 1u) == 0)
                            continue;
                        const uint32_t d =
                            o.op(spv::OpConvertSToF, floatT,
                                 {o.op(spv::OpCompositeExtract, ovec[2], {moved, k})});
                        const uint32_t i = o.op(spv::OpFAdd, floatT, {base[k], d});
                        out = o.op(spv::OpLogicalOr, boolT, {out, outsideIndex(i, size[k])});
                    }
                    taps[t] = out;
                }
            } else {
                taps[0] = o.op(spv::OpLogicalOr, boolT, {out0[0], out1[1]});
                taps[1] = o.op(spv::OpLogicalOr, boolT, {out1[0], out1[1]});
                taps[2] = o.op(spv::OpLogicalOr, boolT, {out1[0], out0[1]});
                taps[3] = o.op(spv::OpLogicalOr, boolT, {out0[0], out0[1]});
            }
            const uint32_t outside = o.construct(bvec4, {taps[0], taps[1], taps[2], taps[3]});
            uint32_t value = 0;
            if (compare) {
                value = comparedBorder();
            } else {
                const auto comp = constant.find(w[5]);
                if (comp == constant.end() || comp->second > 3)
                    return fail("a gather of a component that is not a constant");
                const uint32_t texel = borderTexel(resultT, integer, state, view);
                value = o.op(spv::OpCompositeExtract, rcomp, {texel, comp->second});
            }
            const uint32_t values = o.construct(resultT, {value, value, value, value});
            selectResult(o, resultT, result, {outside, values, unit});
            return true;
        }
        /* The unit's sample far outside the texture: the lowest border
         * axis at -16 (for projective samples -16 q). */
        uint32_t first = 0;
        while ((border >> first & 1u) == 0)
            ++first;
        const uint32_t farValue =
            projective ? o.op(spv::OpFMul, floatT, {cf(-16.0f), q}) : cf(-16.0f);
        const uint32_t farCoord =
            cn == 1 ? farValue : o.op(spv::OpCompositeInsert, ct->second, {farValue, w[4], first});
        const uint32_t far = bound++;
        {
            const size_t start = after.size();
            after.insert(after.end(), w, w + in.count);
            after[start + 2] = far;
            after[start + 4] = farCoord;
        }
        /* The border value of the result type. */
        uint32_t border4 = 0;
        if (compare)
            border4 = comparedBorder();
        else
            border4 = borderTexel(resultT, integer, state, view);
        uint32_t outside = 0, outWeight = 0;
        if (!linear || integer) {
            uint32_t any = boolConstant(false);
            for (uint32_t k = 0; k < axes; ++k) {
                if ((border >> k & 1u) == 0)
                    continue;
                uint32_t out = 0;
                if (sized) {
                    uint32_t i = o.ext(floatT, GLSLstd450Floor, {texelCoordinate(k)});
                    if (off[k] != 0)
                        i = o.op(spv::OpFAdd, floatT, {i, off[k]});
                    out = outsideIndex(i, size[k]);
                } else {
                    out = outsideIndex(x[k], cf(1.0f));
                }
                any = o.op(spv::OpLogicalOr, boolT, {any, out});
            }
            outside = scalar ? any : o.construct(bvec4, {any, any, any, any});
            selectResult(o, resultT, result, {outside, border4, unit});
            return true;
        }
        /* Linear: the weight of the footprint inside the texture. */
        uint32_t inside = cf(1.0f);
        for (uint32_t k = 0; k < axes; ++k) {
            if ((border >> k & 1u) == 0)
                continue;
            const uint32_t scaled = texelCoordinate(k);
            const uint32_t t = o.op(spv::OpFSub, floatT, {scaled, cf(0.5f)});
            const uint32_t fl = o.ext(floatT, GLSLstd450Floor, {t});
            const uint32_t a = o.op(spv::OpFSub, floatT, {t, fl});
            uint32_t i0 = fl;
            if (off[k] != 0)
                i0 = o.op(spv::OpFAdd, floatT, {i0, off[k]});
            const uint32_t i1 = o.op(spv::OpFAdd, floatT, {i0, cf(1.0f)});
            const uint32_t oneMinus = o.op(spv::OpFSub, floatT, {cf(1.0f), a});
            const uint32_t w0 =
                o.op(spv::OpSelect, floatT, {outsideIndex(i0, size[k]), cf(0.0f), oneMinus});
            const uint32_t w1 =
                o.op(spv::OpSelect, floatT, {outsideIndex(i1, size[k]), cf(0.0f), a});
            inside = o.op(spv::OpFMul, floatT, {inside, o.op(spv::OpFAdd, floatT, {w0, w1})});
        }
        outWeight = o.op(spv::OpFSub, floatT, {cf(1.0f), inside});
        const uint32_t diff = o.op(spv::OpFSub, resultT, {border4, far});
        const uint32_t part = scalar ? o.op(spv::OpFMul, floatT, {diff, outWeight})
                                     : o.op(spv::OpVectorTimesScalar, resultT, {diff, outWeight});
        after.push_back(5u << 16 | spv::OpFAdd);
        after.push_back(resultT);
        after.push_back(result);
        after.push_back(unit);
        after.push_back(part);
        return true;
    }

    /* The final select: result = outside ? border : unit. */
    static void selectResult(Out &o, uint32_t resultT, uint32_t result,
                             std::initializer_list<uint32_t> operands) {
        o.w.push_back(6u << 16 | spv::OpSelect);
        o.w.push_back(resultT);
        o.w.push_back(result);
        o.w.insert(o.w.end(), operands.begin(), operands.end());
    }

    bool run(const std::vector<uint32_t> &code, const std::vector<Entry> &entries) {
        if (!parse(code))
            return false;
        follow();
        bool any = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const TscInstruction &in = list[i];
            if ((!isSample(in.op) && !isSparseSample(in.op)) || in.count < 5)
                continue;
            const auto s = source.find(at(in)[3]);
            if (s == source.end() || !s->second.any())
                continue;
            const Entry *e = nullptr;
            if (!entryFor(s->second, entries, &e))
                return false;
            if (e == nullptr)
                continue;
            if (isSparseSample(in.op))
                return fail("sparse clamp-to-border sampling is not emulated");
            const uint32_t before = bound;
            if (!rewrite(i, *e))
                return false;
            any = any || bound != before;
        }
        if (!any)
            return true;
        /* New declarations before the first function; the capability and
         * the import in their sections. */
        size_t firstFunction = list.size();
        for (size_t i = 0; i < list.size() && firstFunction == list.size(); ++i)
            if (list[i].op == spv::OpFunction)
                firstFunction = i;
        if (firstFunction == list.size())
            return fail("module without a function");
        std::vector<uint32_t> &placed = edits.before[firstFunction];
        placed.insert(placed.begin(), decls.begin(), decls.end());
        if (addedQuery && !imageQuery) {
            std::vector<uint32_t> &b = edits.before[0];
            b.insert(b.begin(), {2u << 16 | spv::OpCapability, spv::CapabilityImageQuery});
        }
        if (addedGlsl) {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].op == spv::OpMemoryModel) {
                    static const char kName[16] = "GLSL.std.450";
                    uint32_t name[4];
                    std::memcpy(name, kName, sizeof name);
                    std::vector<uint32_t> &b = edits.before[i];
                    b.push_back(6u << 16 | spv::OpExtInstImport);
                    b.push_back(glsl);
                    b.insert(b.end(), name, name + 4);
                    break;
                }
        }
        words = tsc_rebuildModule(words, list, edits, bound);
        return true;
    }
};

/* Word positions of an instruction of op (count words) that hold literals
 * rather than ids, of the instructions a function body may hold. */
bool literalAt(uint32_t op, uint32_t at, const uint32_t *w, uint32_t count) {
    switch (op) {
    case spv::OpLine:
        return at >= 2;
    case spv::OpExtInst:
        return at == 4;
    case spv::OpFunction:
        return at == 3;
    case spv::OpVariable:
        return at == 3;
    case spv::OpLoad:
        return at >= 4;
    case spv::OpStore:
    case spv::OpCopyMemory:
        return at >= 3;
    case spv::OpVectorShuffle:
    case spv::OpCompositeInsert:
        return at >= 5;
    case spv::OpCompositeExtract:
        return at >= 4;
    case spv::OpSelectionMerge:
        return at >= 2;
    case spv::OpLoopMerge:
        return at >= 3;
    case spv::OpBranchConditional:
        return at >= 4;
    case spv::OpSwitch:
        return at >= 3 && (at - 3) % 2 == 0;
    case spv::OpImageWrite:
        return at == 4;
    case spv::OpImageFetch:
    case spv::OpImageRead:
    case spv::OpImageSparseFetch:
    case spv::OpImageSparseRead:
        return at == 5;
    default:
        break;
    }
    if (isSample(op) || isSparseSample(op))
        return at == maskWord(op) && at < count && w != nullptr;
    return false;
}

/* Copies, in code, every function with a parameter of an image, sampler or
 * sampled image type (or a pointer to one) for each of its calls after the
 * first, each such call naming its own copy (appended to the module).
 * *changed says whether any was copied. */
bool copyTextureFunctions(std::vector<uint32_t> &code, bool *changed, std::string *why) {
    *changed = false;
    std::vector<TscInstruction> list;
    if (!tsc_instructionsOf(code, &list, why))
        return false;
    std::set<uint32_t> opaque; /* texture types and pointers to them */
    struct Function {
        size_t first = 0, last = 0;
        bool texture = false;
        std::vector<size_t> calls;
    };
    std::map<uint32_t, Function> functions;
    uint32_t current = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const TscInstruction &in = list[i];
        const uint32_t *w = &code[in.at];
        if ((in.op == spv::OpTypeImage || in.op == spv::OpTypeSampler ||
             in.op == spv::OpTypeSampledImage) &&
            in.count >= 2)
            opaque.insert(w[1]);
        if ((in.op == spv::OpTypeArray || in.op == spv::OpTypeRuntimeArray) && in.count >= 3 &&
            opaque.count(w[2]) != 0)
            opaque.insert(w[1]);
        if (in.op == spv::OpTypePointer && in.count >= 4 && opaque.count(w[3]) != 0)
            opaque.insert(w[1]);
        if (in.op == spv::OpFunction && in.count >= 3) {
            current = w[2];
            functions[current].first = i;
        }
        if (in.op == spv::OpFunctionParameter && in.count >= 3 && opaque.count(w[1]) != 0)
            functions[current].texture = true;
        if (in.op == spv::OpFunctionEnd)
            functions[current].last = i;
        if (in.op == spv::OpFunctionCall && in.count >= 4)
            functions[w[3]].calls.push_back(i);
    }
    uint32_t bound = code[kTscSpvBoundWord];
    std::vector<uint32_t> copies;
    for (auto &f : functions) {
        const Function &fn = f.second;
        if (!fn.texture || fn.calls.size() < 2 || fn.last <= fn.first)
            continue;
        for (size_t c = 1; c < fn.calls.size(); ++c) {
            /* Fresh ids for every result the function defines. */
            std::map<uint32_t, uint32_t> fresh;
            for (size_t i = fn.first; i <= fn.last; ++i) {
                const TscInstruction &in = list[i];
                bool result = false, type = false;
                spv::HasResultAndType(static_cast<spv::Op>(in.op), &result, &type);
                const uint32_t at = type ? 2u : 1u;
                if (result && in.count > at)
                    fresh[code[in.at + at]] = bound++;
            }
            for (size_t i = fn.first; i <= fn.last; ++i) {
                const TscInstruction &in = list[i];
                const size_t start = copies.size();
                copies.insert(copies.end(), code.begin() + static_cast<std::ptrdiff_t>(in.at),
                              code.begin() + static_cast<std::ptrdiff_t>(in.at + in.count));
                for (uint32_t k = 1; k < in.count; ++k) {
                    uint32_t &word = copies[start + k];
                    const auto m = fresh.find(word);
                    if (m != fresh.end() && !literalAt(in.op, k, &code[in.at], in.count))
                        word = m->second;
                }
            }
            code[list[fn.calls[c]].at + 3] = fresh[f.first];
            *changed = true;
        }
    }
    code.insert(code.end(), copies.begin(), copies.end());
    code[kTscSpvBoundWord] = bound;
    return true;
}

} // namespace tsc_link_border

bool tsc_emulateBorderColour(std::vector<uint32_t> &code, uint32_t stageBit,
                             const std::vector<TscLinkEntry> &entries, std::string *why) {
    std::vector<tsc_link_border::Entry> wanted;
    for (const TscLinkEntry &e : entries) {
        if ((e.entry.stageMask & stageBit) == 0 || e.names.empty() ||
            e.names[0] != TSC_LINK_BORDER_COLOUR)
            continue;
        tsc_link_border::Entry b{};
        if (!tsc_link_border::entryOf(e, &b, why))
            return false;
        /* Unnormalized coordinates that the unnormalized-coordinate
         * function has divided by the size already are normalised ones
         * by now. */
        for (const TscLinkEntry &u : entries)
            if ((u.entry.stageMask & stageBit) != 0 && !u.names.empty() &&
                u.names[0] == TSC_LINK_UNNORMALIZED && u.entry.arg0 == e.entry.arg0 &&
                u.entry.arg1 == e.entry.arg1 && u.entry.arg2 == e.entry.arg2)
                b.state &= ~HW_SW_BORDER_UNNORMALIZED__MASK;
        wanted.push_back(b);
    }
    if (wanted.empty())
        return true;
    /* A function that samples textures of more than one kind is copied
     * for each call, once for each level of calls it may be nested in. */
    std::vector<uint32_t> module = code;
    for (int depth = 0;; ++depth) {
        tsc_link_border::Rewriter r(module, why);
        if (r.run(module, wanted)) {
            code.swap(r.words);
            return true;
        }
        bool copied = false;
        if (!r.conflicted || depth == 8 ||
            !tsc_link_border::copyTextureFunctions(module, &copied, why) || !copied)
            return false;
    }
}
