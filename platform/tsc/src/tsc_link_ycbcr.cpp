/* Y'CbCr sampling through a conversion, applied to a stage's SPIR-V the way
 * the back end links the library function of the driver's entry.
 *
 * The texture unit gives each sample of a multi-planar view as
 * (Cr, Y, Cb, A), chroma taken from the nearest chroma texel: the values of
 * the RGB_IDENTITY model. For the other models the function expands the
 * range and converts the model as the Vulkan specification's "Sampler
 * Y'CbCr Conversion" section defines them. Both steps are affine, so each
 * sample's result becomes M x sample + offset, M a 4 x 4 matrix that keeps
 * alpha. */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <glslang/SPIRV/spirv.hpp>

#include "gpu_hw.h"
#include "tsc_link_patch.h"

namespace tsc_link_ycbcr {

/* VkSamplerYcbcrModelConversion and VkSamplerYcbcrRange values of the
 * entry's first parameter. */
constexpr uint32_t kModelRgbIdentity = 0, kModelYcbcrIdentity = 1, kModel709 = 2, kModel601 = 3,
                   kModel2020 = 4;
constexpr uint32_t kRangeNarrow = 1;
constexpr uint32_t kMaxBitDepth = 16, kMinBitDepth = 8;

/* What one entry asks of a binding. */
struct Conversion {
    uint32_t set, binding, element;
    float matrix[4][4]; /* [column][row] */
    float offset[4];
};

bool words(const TscLinkEntry &e, const char *name, uint32_t out[4]) {
    for (size_t k = 0; k < e.values.size() && k + 1 < e.names.size(); ++k)
        if (e.names[k + 1] == name) {
            std::memcpy(out, e.values[k].value, 4 * sizeof(uint32_t));
            return true;
        }
    return false;
}

/* The affine map of a model and range at a bit depth, on (Cr, Y, Cb, A);
 * false for a model the function does not know. */
bool conversionOf(uint32_t model, uint32_t range, uint32_t depth, Conversion *c) {
    /* Range expansion: Y' = sy Y + oy, C' = sc C + oc. */
    const double top = static_cast<double>((1u << depth) - 1u);
    const double unit = static_cast<double>(1u << (depth - 8u));
    double sy = 1, oy = 0, sc = 1, oc = -static_cast<double>(1u << (depth - 1u)) / top;
    if (range == kRangeNarrow) {
        sy = top / (219.0 * unit);
        oy = -16.0 / 219.0;
        sc = top / (224.0 * unit);
        oc = -128.0 / 224.0;
    }
    /* The model: rows R, G, B over inputs Cr, Y, Cb. */
    double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    auto model3 = [&](double crR, double cbG, double crG, double cbB) {
        const double m[3][3] = {{crR, 1, 0}, {crG, 1, cbG}, {0, 1, cbB}};
        std::memcpy(a, m, sizeof a);
    };
    switch (model) {
    case kModelYcbcrIdentity:
        break;
    case kModel709:
        model3(1.5748, -0.13397432 / 0.7152, -0.33480248 / 0.7152, 1.8556);
        break;
    case kModel601:
        model3(1.402, -0.202008 / 0.587, -0.419198 / 0.587, 1.772);
        break;
    case kModel2020:
        model3(1.4746, -0.11156702 / 0.6780, -0.38737742 / 0.6780, 1.8814);
        break;
    default:
        return false;
    }
    const double scale[3] = {sc, sy, sc}, shift[3] = {oc, oy, oc};
    std::memset(c->matrix, 0, sizeof c->matrix);
    for (int row = 0; row < 3; ++row) {
        double o = 0;
        for (int col = 0; col < 3; ++col) {
            c->matrix[col][row] = static_cast<float>(a[row][col] * scale[col]);
            o += a[row][col] * shift[col];
        }
        c->offset[row] = static_cast<float>(o);
    }
    c->matrix[3][3] = 1.0f;
    c->offset[3] = 0.0f;
    return true;
}

bool isSample(uint32_t op) {
    return op == spv::OpImageSampleImplicitLod || op == spv::OpImageSampleExplicitLod ||
           op == spv::OpImageSampleProjImplicitLod || op == spv::OpImageSampleProjExplicitLod;
}
bool isOtherRead(uint32_t op) {
    return op == spv::OpImageSampleDrefImplicitLod || op == spv::OpImageSampleDrefExplicitLod ||
           op == spv::OpImageSampleProjDrefImplicitLod ||
           op == spv::OpImageSampleProjDrefExplicitLod || op == spv::OpImageGather ||
           op == spv::OpImageDrefGather || op == spv::OpImageFetch;
}

/* Values made of their operand word 3: loads, copies, access chains, the
 * image of a sampled image. */
bool madeOfOperand(uint32_t op) {
    return op == spv::OpLoad || op == spv::OpCopyObject || op == spv::OpImage ||
           op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain;
}

bool apply(std::vector<uint32_t> &code, uint32_t stageBit, const std::vector<TscLinkEntry> &entries,
           std::string *why) {
    std::vector<Conversion> conversions;
    for (const TscLinkEntry &e : entries) {
        if ((e.entry.stageMask & stageBit) == 0 || e.names.empty() ||
            e.names[0] != TSC_LINK_YCBCR_NEAREST)
            continue;
        uint32_t p0[4], p1[4];
        if (!words(e, "extraParam0", p0) || !words(e, "extraParam1", p1)) {
            *why = "Y'CbCr link entry without its conversion parameters";
            return false;
        }
        const uint32_t model = p0[0], range = p0[1], depth = p1[0];
        if (hw_sw_ycbcr_components_order_get(p1[3]) == HW_SW_YCBCR_COMPONENTS_ORDER_OTHER) {
            *why = "Y'CbCr conversion whose component swizzle is neither its own order nor red "
                   "and blue exchanged is not converted";
            return false;
        }
        if (model == kModelRgbIdentity)
            continue;
        Conversion c{e.entry.arg0, e.entry.arg1, e.entry.arg2, {}, {}};
        if (depth < kMinBitDepth || depth > kMaxBitDepth ||
            !conversionOf(model, range, depth, &c)) {
            *why = "Y'CbCr model " + std::to_string(model) + " of " + std::to_string(depth) +
                   "-bit components is not converted";
            return false;
        }
        conversions.push_back(c);
    }
    if (conversions.empty())
        return true;
    TscSpirvEdit edit;
    if (!edit.open(code, why))
        return false;
    const std::vector<TscInstruction> &list = edit.list();
    std::map<uint32_t, uint32_t> setOf, bindingOf, constant, vectorOf, typeOf;
    std::map<uint32_t, size_t> from; /* id -> index into conversions */
    std::map<uint32_t, std::vector<uint32_t>> params;
    uint32_t current = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == spv::DecorationDescriptorSet)
            setOf[w[1]] = w[3];
        if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == spv::DecorationBinding)
            bindingOf[w[1]] = w[3];
        if (in.op == spv::OpConstant && in.count >= 4)
            constant[w[2]] = w[3];
        if (in.op == spv::OpTypeVector && in.count >= 4 && w[3] == 4)
            vectorOf[w[1]] = w[2];
        if (in.op == spv::OpFunction && in.count >= 5)
            current = w[2];
        if (in.op == spv::OpFunctionParameter && in.count >= 3)
            params[current].push_back(w[2]);
    }
    for (const auto &b : bindingOf) {
        const auto s = setOf.find(b.first);
        for (size_t k = 0; k < conversions.size() && s != setOf.end(); ++k)
            if (tsc_logicalBinding(s->second, b.second) ==
                std::make_pair(conversions[k].set, conversions[k].binding))
                from[b.first] = k;
    }
    /* The values made of each converted binding, through calls too (to a
     * fixed point: a callee may come before its caller). */
    for (bool changed = true; changed;) {
        changed = false;
        auto reach = [&](uint32_t id, size_t k) {
            if (from.emplace(id, k).second)
                changed = true;
        };
        for (const TscInstruction &in : list) {
            const uint32_t *w = &code[in.at];
            if (madeOfOperand(in.op) && in.count >= 4 && from.count(w[3]) != 0) {
                const size_t k = from[w[3]];
                const bool chain =
                    in.op == spv::OpAccessChain || in.op == spv::OpInBoundsAccessChain;
                const auto c = chain && in.count >= 5 ? constant.find(w[4]) : constant.end();
                if (c == constant.end() || c->second == conversions[k].element)
                    reach(w[2], k);
            }
            if (in.op == spv::OpSampledImage && in.count >= 5 && from.count(w[3]) != 0)
                reach(w[2], from[w[3]]);
            if (in.op == spv::OpFunctionCall && in.count >= 4) {
                const std::vector<uint32_t> &p = params[w[3]];
                for (uint32_t a = 4; a < in.count && a - 4 < p.size(); ++a)
                    if (from.count(w[a]) != 0)
                        reach(p[a - 4], from[w[a]]);
            }
        }
    }
    std::map<std::pair<uint32_t, size_t>, std::pair<uint32_t, uint32_t>> made; /* matrix, offset */
    bool converted = false;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        if (in.count < 5 || from.count(w[3]) == 0)
            continue;
        if (isOtherRead(in.op)) {
            *why = "a Y'CbCr texture is read other than by sampling";
            return false;
        }
        if (!isSample(in.op))
            continue;
        const uint32_t vec4 = w[1];
        const auto fl = vectorOf.find(vec4);
        if (fl == vectorOf.end()) {
            *why = "a Y'CbCr sample's result is not a four-component vector";
            return false;
        }
        const size_t c = from[w[3]];
        auto m = made.find({vec4, c});
        if (m == made.end()) {
            /* The matrix type of four columns of this vector. */
            const uint32_t type = edit.typeOf(spv::OpTypeMatrix, {vec4, 4});
            auto scalar = [&](float f) {
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                return edit.constantOf(fl->second, bits);
            };
            auto vector = [&](const float v[4]) {
                const uint32_t x = scalar(v[0]), y = scalar(v[1]), z = scalar(v[2]),
                               a = scalar(v[3]);
                return edit.compositeOf(vec4, {x, y, z, a});
            };
            const Conversion &cv = conversions[c];
            const uint32_t c0 = vector(cv.matrix[0]), c1 = vector(cv.matrix[1]),
                           c2 = vector(cv.matrix[2]), c3 = vector(cv.matrix[3]);
            const uint32_t mat = edit.compositeOf(type, {c0, c1, c2, c3});
            m = made.emplace(std::make_pair(vec4, c), std::make_pair(mat, vector(cv.offset))).first;
        }
        /* The sample gets a new result; the converted value takes its id. */
        const uint32_t result = w[2], raw = edit.newId(), product = edit.newId();
        edit.words()[in.at + 2] = raw;
        std::vector<uint32_t> &after = edit.edits().after[k];
        tsc_emit(after, {spv::OpMatrixTimesVector, vec4, product, m->second.first, raw});
        tsc_emit(after, {spv::OpFAdd, vec4, result, product, m->second.second});
        converted = true;
    }
    if (!converted)
        return true;
    return edit.finish(&code, why);
}

} // namespace tsc_link_ycbcr

bool tsc_convertYcbcrSamples(std::vector<uint32_t> &code, uint32_t stageBit,
                             const std::vector<TscLinkEntry> &entries, std::string *why) {
    return tsc_link_ycbcr::apply(code, stageBit, entries, why);
}
