/* Storage images of 128-bit formats (see tsc_link_patch.h).
 *
 * The chip keeps the texels of R32G32B32A32 images as two parts of 64 bits
 * (R32G32 each), and a storage descriptor describes one part. A program's
 * storage image of such a format is read and written through two: the
 * image type takes the part format, a second variable (same set, binding
 * tsc_secondPartBinding) holds the second part, every value loaded or
 * chained from the variable gets its twin from the second one, each read
 * reads both parts and joins the first's two components with the
 * second's, and each write writes the texel's low two components to the
 * first part and its high two to the second. */
#include <algorithm>
#include <map>
#include <set>

#include <glslang/SPIRV/spirv.hpp>

#include "kal_shader_core.h"
#include "tsc_link_patch.h"

/* Named (not anonymous): the stand-in's sources build as one unit. */
namespace tsc_link_images {

/* OpTypeImage: the Sampled operand of a storage image, and the words of
 * its Dim, Sampled and Image Format operands. */
constexpr uint32_t kStorageSampled = 2;
constexpr uint32_t kDimWord = 3;
constexpr uint32_t kSampledWord = 7;
constexpr uint32_t kFormatWord = 8;
/* Chains of pointer and array types followed at most this deep. */
constexpr uint32_t kTypeDepth = 8;

struct WideFormat {
    uint32_t whole, part;
};
constexpr WideFormat kWideFormats[] = {
    {spv::ImageFormatRgba32f, spv::ImageFormatRg32f},
    {spv::ImageFormatRgba32i, spv::ImageFormatRg32i},
    {spv::ImageFormatRgba32ui, spv::ImageFormatRg32ui},
};

} // namespace tsc_link_images

bool tsc_twoPartImageFormat(uint32_t format, uint32_t *part) {
    for (const tsc_link_images::WideFormat &f : tsc_link_images::kWideFormats)
        if (f.whole == format) {
            if (part != nullptr)
                *part = f.part;
            return true;
        }
    return false;
}

bool tsc_splitTwoPartImages(std::vector<uint32_t> &code, std::string *why) {
    using namespace tsc_link_images;
    std::vector<TscInstruction> list;
    if (!tsc_instructionsOf(code, &list, why))
        return false;
    std::vector<uint32_t> patched(code.begin(), code.end());
    /* Declarations. */
    std::set<uint32_t> wideImage;                               /* image types */
    std::map<uint32_t, uint32_t> pointee;                       /* pointer or array -> held */
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> vectorOf; /* id -> component, count */
    std::set<uint32_t> scalars;
    std::map<uint32_t, size_t> variables; /* UniformConstant variables */
    std::map<uint32_t, std::vector<size_t>> decorations;
    bool extendedFormats = false;
    size_t firstCapability = list.size();
    std::vector<size_t> entryPoints;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        switch (in.op) {
        case spv::OpCapability:
            if (firstCapability == list.size())
                firstCapability = k;
            extendedFormats |= in.count >= 2 && w[1] == spv::CapabilityStorageImageExtendedFormats;
            break;
        case spv::OpEntryPoint:
            entryPoints.push_back(k);
            break;
        case spv::OpTypeImage: {
            uint32_t part = 0;
            /* Texel buffers hold their texels whole. */
            if (in.count > kFormatWord && w[kSampledWord] == kStorageSampled &&
                w[kDimWord] != spv::DimBuffer && tsc_twoPartImageFormat(w[kFormatWord], &part)) {
                wideImage.insert(w[1]);
                patched[in.at + kFormatWord] = part;
            }
            break;
        }
        case spv::OpTypeInt:
        case spv::OpTypeFloat:
            if (in.count >= 3)
                scalars.insert(w[1]);
            break;
        case spv::OpTypeVector:
            if (in.count >= 4)
                vectorOf[w[1]] = {w[2], w[3]};
            break;
        case spv::OpTypePointer:
            if (in.count >= 4)
                pointee[w[1]] = w[3];
            break;
        case spv::OpTypeArray:
        case spv::OpTypeRuntimeArray:
            if (in.count >= 3)
                pointee[w[1]] = w[2];
            break;
        case spv::OpVariable:
            if (in.count >= 4 && w[3] == spv::StorageClassUniformConstant)
                variables[w[2]] = k;
            break;
        case spv::OpDecorate:
            if (in.count >= 3)
                decorations[w[1]].push_back(k);
            break;
        default:
            break;
        }
    }
    /* Whether a type is (a pointer to, an array of) a wide image. */
    auto holdsWide = [&](uint32_t type) {
        for (uint32_t depth = 0; depth < kTypeDepth; ++depth) {
            if (wideImage.count(type) != 0)
                return true;
            const auto in = pointee.find(type);
            if (in == pointee.end())
                return false;
            type = in->second;
        }
        return false;
    };
    uint32_t bound = code[kTscSpvBoundWord];
    /* Each variable of a wide image, and each value loaded, chained or
     * copied from one: its twin of the second part. */
    std::map<uint32_t, uint32_t> twin;
    for (const auto &v : variables)
        if (holdsWide(code[list[v.second].at + 1]))
            twin[v.first] = bound++;
    if (twin.empty())
        return true;
    /* The component count of a value: from the type of the instruction
     * that makes it (its first word a scalar or vector type). */
    std::map<uint32_t, uint32_t> countOf;
    for (const TscInstruction &in : list) {
        const uint32_t *w = &code[in.at];
        if (in.count < 3)
            continue;
        if (scalars.count(w[1]) != 0)
            countOf[w[2]] = 1;
        else if (vectorOf.count(w[1]) != 0)
            countOf[w[2]] = vectorOf[w[1]].second;
    }
    for (const TscInstruction &in : list) {
        const uint32_t *w = &code[in.at];
        switch (in.op) {
        case spv::OpLoad:
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
        case spv::OpCopyObject:
            if (in.count >= 4 && twin.count(w[3]) != 0)
                twin[w[2]] = bound++;
            break;
        case spv::OpFunctionParameter:
            if (in.count >= 3 && holdsWide(w[1])) {
                *why = "a storage image of a 128-bit format passed to a function";
                return false;
            }
            break;
        case spv::OpImageSparseRead:
        case spv::OpImageTexelPointer:
            if (in.count >= 4 && twin.count(w[3]) != 0) {
                *why = "a sparse read or atomic of a storage image of a 128-bit format";
                return false;
            }
            break;
        case spv::OpImageRead:
            if (in.count >= 5 && twin.count(w[3]) != 0 && vectorOf.count(w[1]) == 0 &&
                scalars.count(w[1]) == 0) {
                *why = "a read of a storage image of a 128-bit format of unknown type";
                return false;
            }
            break;
        case spv::OpImageWrite:
            if (in.count >= 4 && twin.count(w[1]) != 0 && countOf.count(w[3]) == 0) {
                *why = "a write to a storage image of a 128-bit format of a texel of unknown type";
                return false;
            }
            break;
        default:
            break;
        }
    }

    /* Words to insert after an instruction, and instructions replaced. */
    TscModuleEdits edits;
    auto &after = edits.after;
    auto &dropped = edits.dropped;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        std::vector<uint32_t> &out = after[k];
        switch (in.op) {
        case spv::OpVariable:
            if (in.count >= 4 && twin.count(w[2]) != 0 && variables.count(w[2]) != 0)
                tsc_emit(out,
                         {spv::OpVariable, w[1], twin[w[2]], spv::StorageClassUniformConstant});
            break;
        case spv::OpDecorate: {
            if (in.count < 3 || twin.count(w[1]) == 0)
                break;
            std::vector<uint32_t> copy(w, w + in.count);
            copy[1] = twin[w[1]];
            if (w[2] == spv::DecorationBinding && in.count >= 4) {
                if (w[3] % KAL_SC_SET_STRIDE >= TSC_SECOND_PART_BINDINGS) {
                    *why = "a storage image of a 128-bit format at binding " +
                           std::to_string(w[3]) +
                           ", past those that leave room for its second part";
                    return false;
                }
                copy[3] = tsc_secondPartBinding(w[3]);
            }
            out.insert(out.end(), copy.begin(), copy.end());
            break;
        }
        case spv::OpLoad:
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
        case spv::OpCopyObject:
            if (in.count >= 4 && twin.count(w[3]) != 0) {
                std::vector<uint32_t> copy(w, w + in.count);
                copy[2] = twin[w[2]];
                copy[3] = twin[w[3]];
                out.insert(out.end(), copy.begin(), copy.end());
            }
            break;
        case spv::OpImageRead: {
            if (in.count < 5 || twin.count(w[3]) == 0)
                break;
            const auto vec = vectorOf.find(w[1]);
            const uint32_t n = vec != vectorOf.end() ? vec->second.second : 1u;
            if (n <= 2)
                break; /* the first part holds all the read asks for */
            if (n > 4) {
                *why = "an image read of " + std::to_string(n) + " components";
                return false;
            }
            /* Both parts read, then joined: the first's two components,
             * the second's two. */
            const uint32_t first = bound++, second = bound++;
            std::vector<uint32_t> read(w, w + in.count);
            read[2] = first;
            out.insert(out.end(), read.begin(), read.end());
            read[2] = second;
            read[3] = twin[w[3]];
            out.insert(out.end(), read.begin(), read.end());
            out.push_back((5u + n) << 16 | spv::OpVectorShuffle);
            out.insert(out.end(), {w[1], w[2], first, second});
            for (uint32_t c = 0; c < n; ++c)
                out.push_back(c < 2 ? c : n + c - 2);
            dropped.insert(k);
            break;
        }
        case spv::OpImageWrite: {
            if (in.count < 4 || twin.count(w[1]) == 0)
                break;
            const uint32_t n = countOf[w[3]];
            if (n <= 2)
                break; /* nothing for the second part */
            if (n > 4) {
                *why = "an image write of " + std::to_string(n) + " components";
                return false;
            }
            /* The texel's high components moved to the front, written to
             * the second part. */
            uint32_t type = 0;
            for (const TscInstruction &d : list)
                if (d.count >= 3 && code[d.at + 2] == w[3] && vectorOf.count(code[d.at + 1]) != 0)
                    type = code[d.at + 1];
            const uint32_t high = bound++;
            out.push_back((5u + n) << 16 | spv::OpVectorShuffle);
            out.insert(out.end(), {type, high, w[3], w[3]});
            for (uint32_t c = 0; c < n; ++c)
                out.push_back(c + 2 < n ? c + 2 : c);
            std::vector<uint32_t> write(w, w + in.count);
            write[1] = twin[w[1]];
            write[3] = high;
            out.insert(out.end(), write.begin(), write.end());
            break;
        }
        default:
            break;
        }
    }
    /* The part formats need the extended storage formats. */
    if (!extendedFormats && firstCapability != list.size())
        tsc_emit(after[firstCapability],
                 {spv::OpCapability, spv::CapabilityStorageImageExtendedFormats});
    /* From SPIR-V 1.4 an entry point lists its resource variables: the
     * twins join them. */
    if (code[kTscSpvVersionWord] >= kTscSpvVersionAllGlobals)
        for (size_t k : entryPoints) {
            const TscInstruction &in = list[k];
            const uint32_t *w = &code[in.at];
            std::vector<uint32_t> words(w, w + in.count);
            for (size_t i = tsc_entryInterface(w, in.count); i < in.count; ++i)
                if (twin.count(w[i]) != 0 && variables.count(w[i]) != 0)
                    words.push_back(twin[w[i]]);
            words[0] = static_cast<uint32_t>(words.size()) << 16 | spv::OpEntryPoint;
            dropped.insert(k);
            after[k] = words;
        }
    std::vector<uint32_t> result = tsc_rebuildModule(patched, list, edits, bound);
    code.swap(result);
    return true;
}
