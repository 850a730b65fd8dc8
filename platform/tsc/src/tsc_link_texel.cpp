/* Texel fetches of packed unsigned floats (B10G11R11_UFLOAT) read through
 * image loads, applied to a stage's SPIR-V the way the back end links the
 * library function of the driver's entry.
 *
 * The driver binds such a texel buffer as 32-bit unsigned integer texels.
 * The program's float buffer sampler of that binding becomes an unsigned
 * one, and each texel fetch from it unpacks the word it reads: red and
 * green are 11-bit, blue 10-bit unsigned floats (5 exponent bits, bias 15,
 * then 6 or 5 mantissa bits; exponent 0 a denormal, 31 infinity or NaN),
 * alpha 1. */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <glslang/SPIRV/spirv.hpp>

#include "tsc_link_patch.h"

namespace tsc_link_texel {

// Rewrites a SPIR-V module so that texel fetches from chosen buffer samplers return raw words,
// which added instructions then decode in the shader. The function at the end collects the
// bindings and array elements to treat and runs a Rewriter on a copy of the module. The run
// retypes the matching variables, follows their values through loads and calls until nothing more
// is reached, then writes a new instruction stream. These steps share the map from old to unsigned
// types and the set of derived ids, so both must be complete before writing starts. A refusal
// leaves the caller's module as it was.
constexpr uint32_t kDecorationBinding = spv::DecorationBinding;
constexpr uint32_t kDecorationDescriptorSet = spv::DecorationDescriptorSet;
constexpr uint32_t kUniformConstant = spv::StorageClassUniformConstant;
constexpr uint32_t kDimBuffer = spv::DimBuffer;

/* The three packed channels: first bit and mantissa bits. */
struct Channel {
    uint32_t shift, mantissa;
};
// With the 5 exponent bits added, the channels are 11, 11 and 10 bits wide and cover bits 0-10,
// 11-21 and 22-31, the whole word. There is no sign bit, so the decoded sign stays 0.
constexpr Channel kChannels[3] = {{0, 6}, {11, 6}, {22, 5}};

/* Ops whose result is made of their operand word 3 alone: loads, copies,
 * the image of a sampled image, access chains (into arrays of buffer
 * samplers). */
bool madeOfOperand(uint32_t op) {
    // In these ops word 1 is the result type, word 2 the result and word 3 the source id, so one
    // test serves them all. The indexes of an access chain are not looked at; that works because
    // run() refuses an array unless its elements are all packed.
    return op == spv::OpLoad || op == spv::OpCopyObject || op == spv::OpImage ||
           op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain;
}

// Both names select the same rewrite; nothing later tells them apart.
bool isTexelFunction(const std::string &name) {
    return name == TSC_LINK_TEXLD_B10G11R11 || name == TSC_LINK_TEXLDU_B10G11R11;
}

// One rewrite of one module. New ids come from bound, new declarations gather in decls, and code
// is only read until run() swaps in the finished stream, so offsets and pointers into it hold for
// the whole run.
struct Rewriter {
    std::vector<uint32_t> &code;
    std::string *why;
    // Instructions as offsets into code. Maps and vectors in run() and followCalls() keep pointers
    // to these elements, so the list must not change once it is filled.
    std::vector<TscInstruction> list;
    // Next unused id. SPIR-V requires every id to be below the header's bound, so run() writes
    // this value back at the end.
    uint32_t bound;
    std::vector<uint32_t> decls; /* new types and constants */
    std::map<uint32_t, uint32_t> constants;
    // 0 means not chosen yet, as 0 is not a valid SPIR-V id. run() sets these before unpack() uses
    // them.
    uint32_t uintType = 0, boolType = 0, uvec4Type = 0, floatType = 0;

    Rewriter(std::vector<uint32_t> &c, std::string *w)
        : code(c), why(w), bound(c[kTscSpvBoundWord]) {}

    const uint32_t *at(const TscInstruction &in) const { return &code[in.at]; }

    void emit(std::vector<uint32_t> &out, std::initializer_list<uint32_t> words) {
        tsc_emit(out, words);
    }

    /* An existing type of exactly these words after the result id, or a
     * new one. */
    uint32_t typeOf(uint32_t op, std::initializer_list<uint32_t> operands) {
        // The search covers the module as it was read, not decls. A caller that needs the same new
        // type twice must keep the id itself, as SPIR-V forbids two declarations of the same
        // scalar, vector or image type.
        const uint32_t declared = tsc_declaredType(code, list, op, operands);
        return declared != 0 ? declared : newType(op, operands);
    }
    // Declares without looking for an equal type, which SPIR-V allows for pointers and arrays. The
    // word count is the operands plus 2, for the opcode word and the result id. Operands must
    // already be declared, since decls is written out in the order it was filled.
    uint32_t newType(uint32_t op, std::initializer_list<uint32_t> operands) {
        const uint32_t id = bound++;
        decls.push_back(static_cast<uint32_t>(operands.size() + 2) << spv::WordCountShift | op);
        decls.push_back(id);
        decls.insert(decls.end(), operands.begin(), operands.end());
        return id;
    }
    // New constants go to decls even while function bodies are being written; run() inserts those
    // late ones ahead of the first function.
    uint32_t constant(uint32_t type, uint32_t bits) {
        const uint64_t key = uint64_t{type} << 32 | bits;
        const auto c = constants.find(key);
        if (c != constants.end())
            return c->second;
        const uint32_t id = bound++;
        emit(decls, {spv::OpConstant, type, id, bits});
        constants[key] = id;
        return id;
    }
    uint32_t u(uint32_t value) { return constant(uintType, value); }

    /* Words that unpack the uvec4 fetched into the vec4 result id. */
    void unpack(std::vector<uint32_t> &out, uint32_t fetched, uint32_t vec4Type, uint32_t result) {
        // The driver's view yields the packed word in component 0; the other components are
        // ignored. The instructions use selects rather than branches, so no block is added and
        // existing OpPhi parents stay correct.
        const uint32_t word = bound++;
        emit(out, {spv::OpCompositeExtract, uintType, word, fetched, 0});
        uint32_t values[3];
        for (uint32_t c = 0; c < 3; ++c) {
            const Channel &ch = kChannels[c];
            const uint32_t shifted = bound++, v = bound++, e = bound++, m = bound++;
            emit(out, {spv::OpShiftRightLogical, uintType, shifted, word, u(ch.shift)});
            // The mask keeps exponent and mantissa together: 0x7FF for red and green, 0x3FF for
            // blue. For example, a red field of 0x3E0 splits into e = 15 and m = 32.
            emit(out, {spv::OpBitwiseAnd, uintType, v, shifted, u((1u << (ch.mantissa + 5)) - 1u)});
            emit(out, {spv::OpShiftRightLogical, uintType, e, v, u(ch.mantissa)});
            emit(out, {spv::OpBitwiseAnd, uintType, m, v, u((1u << ch.mantissa) - 1u)});
            /* Exponent 0: m x 2^(-14 - mantissa bits), exact in float. */
            const uint32_t mf = bound++, denormal = bound++, denormalBits = bound++;
            // Bits of a float power of two with an empty mantissa. Red and green give exponent
            // 107, so 2^-20; blue gives 108, so 2^-19. The smallest red denormal, m = 1, becomes
            // 2^-20, and m = 0 gives plain zero.
            const uint32_t scale = (127u - 14u - ch.mantissa) << 23;
            emit(out, {spv::OpConvertUToF, floatType, mf, m});
            emit(out, {spv::OpFMul, floatType, denormal, mf, constant(floatType, scale)});
            emit(out, {spv::OpBitcast, uintType, denormalBits, denormal});
            /* Otherwise the exponent rebiased (31: the float's all-ones
             * exponent, infinity or NaN) and the mantissa at its top. */
            const uint32_t isMax = bound++, biased = bound++, high = bound++, highAt = bound++;
            const uint32_t mAt = bound++, normal = bound++, isZero = bound++, bits = bound++;
            emit(out, {spv::OpIEqual, boolType, isMax, e, u(31)});
            // Moves the bias from 15 to 127. With e = 15 and m = 32 the exponent becomes 127 and
            // the mantissa 32 << 17 = 0x400000, giving 0x3FC00000, which is 1.5.
            emit(out, {spv::OpIAdd, uintType, biased, e, u(127 - 15)});
            // For e = 31 the rebiased 143 would be an ordinary large number, so 0xFF replaces it.
            // The mantissa is kept: zero gives infinity, anything else NaN.
            emit(out, {spv::OpSelect, uintType, high, isMax, u(0xFF), biased});
            emit(out, {spv::OpShiftLeftLogical, uintType, highAt, high, u(23)});
            emit(out, {spv::OpShiftLeftLogical, uintType, mAt, m, u(23 - ch.mantissa)});
            emit(out, {spv::OpBitwiseOr, uintType, normal, highAt, mAt});
            emit(out, {spv::OpIEqual, boolType, isZero, e, u(0)});
            // Both candidates are computed and the choice is made on integer bits. For e = 0 the
            // normal form would carry exponent 112 and an implied leading one, so the scaled
            // denormal is taken instead.
            emit(out, {spv::OpSelect, uintType, bits, isZero, denormalBits, normal});
            values[c] = bound++;
            emit(out, {spv::OpBitcast, floatType, values[c], bits});
        }
        // Reuses the id the fetch had, so later instructions that read the texel need no change.
        // The last component is 1.0 as float bits.
        emit(out, {spv::OpCompositeConstruct, vec4Type, result, values[0], values[1], values[2],
                   constant(floatType, 0x3F800000u)});
    }

    /* Function -> its new function type, for functions that take an
     * unpacked texel buffer. */
    std::map<uint32_t, uint32_t> functionTypes;

    /* Follows the unpacked texel buffers through the values made of them
     * and into the parameters of the functions they are passed to (to a
     * fixed point: a callee may come before its caller), and gives those
     * functions new types. A parameter that receives both an unpacked
     * buffer and another value cannot be typed: refused. */
    bool followCalls(std::set<uint32_t> &derived, const std::map<uint32_t, uint32_t> &typeMap) {
        // Parameters are attached to the latest OpFunction seen, in declaration order, so index k
        // matches argument word 4 + k of a call.
        std::map<uint32_t, std::vector<uint32_t>> params; /* function -> parameter ids */
        std::map<uint32_t, const TscInstruction *> functions;
        uint32_t current = 0;
        for (const TscInstruction &in : list) {
            const uint32_t *w = at(in);
            if (in.op == spv::OpFunction && in.count >= 5) {
                current = w[2];
                functions[current] = &in;
            }
            if (in.op == spv::OpFunctionParameter && in.count >= 3)
                params[current].push_back(w[2]);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (const TscInstruction &in : list) {
                const uint32_t *w = at(in);
                // The insertion must stand before the ||. The other way round, it would be skipped
                // once changed is true and ids would be missed in that pass.
                auto reach = [&](uint32_t id) { changed = derived.insert(id).second || changed; };
                if (madeOfOperand(in.op) && in.count >= 4 && derived.count(w[3]) != 0)
                    reach(w[2]);
                switch (in.op) {
                case spv::OpFunctionCall: {
                    const std::vector<uint32_t> &p = params[w[3]];
                    for (uint32_t k = 4; k < in.count && k - 4 < p.size(); ++k)
                        if (derived.count(w[k]) != 0)
                            reach(p[k - 4]);
                    break;
                }
                default:
                    break;
                }
            }
        }
        for (const TscInstruction &in : list) {
            const uint32_t *w = at(in);
            if (in.op != spv::OpFunctionCall || in.count < 4)
                continue;
            const std::vector<uint32_t> &p = params[w[3]];
            // After the fixed point a derived argument has made its parameter derived, so a
            // mismatch here means another call passes some other value to that parameter. One
            // parameter cannot have both the float and the unsigned type.
            for (uint32_t k = 4; k < in.count && k - 4 < p.size(); ++k)
                if ((derived.count(w[k]) != 0) != (derived.count(p[k - 4]) != 0))
                    return fail("a function parameter takes both an unpacked texel buffer and "
                                "another value");
        }
        // New function types by return and parameter types, so functions with equal signatures
        // share one declaration, as SPIR-V requires.
        std::map<std::vector<uint32_t>, uint32_t> made;
        for (const auto &f : params) {
            bool takes = false;
            for (uint32_t id : f.second)
                takes = takes || derived.count(id) != 0;
            const auto fn = functions.find(f.first);
            if (!takes || fn == functions.end())
                continue;
            const TscInstruction *type = nullptr;
            for (const TscInstruction &in : list)
                if (in.op == spv::OpTypeFunction && in.count >= 3 &&
                    at(in)[1] == at(*fn->second)[4])
                    type = &in;
            // OpTypeFunction holds its opcode word, its id and the return type before the
            // parameters, hence 3 more words than parameters.
            if (type == nullptr || type->count != f.second.size() + 3)
                return fail("a function that takes an unpacked texel buffer has no matching type");
            std::vector<uint32_t> operands(at(*type) + 2, at(*type) + type->count);
            // operands[0] is the return type, so parameter k sits at k + 1. With two parameters of
            // which the second is derived, only operands[2] is replaced.
            for (size_t k = 0; k < f.second.size(); ++k) {
                if (derived.count(f.second[k]) == 0)
                    continue;
                const auto t = typeMap.find(operands[k + 1]);
                if (t == typeMap.end())
                    return fail("a function takes an unpacked texel buffer as a type the "
                                "unpacking does not follow");
                operands[k + 1] = t->second;
            }
            auto &id = made[operands];
            // A key seen for the first time starts with id 0, which marks a type still to be
            // declared.
            if (id == 0) {
                id = bound++;
                decls.push_back(static_cast<uint32_t>(operands.size() + 2) << 16 |
                                spv::OpTypeFunction);
                decls.push_back(id);
                decls.insert(decls.end(), operands.begin(), operands.end());
            }
            functionTypes[f.first] = id;
        }
        return true;
    }

    bool fail(const std::string &reason) {
        *why = reason;
        return false;
    }

    // The keys of targets are logical set and binding pairs, the values the array elements that
    // hold packed texels. Success with no matching variable changes nothing. On failure code keeps
    // its words, as the result is built in a separate vector and swapped in last.
    bool run(const std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> &targets) {
        if (!tsc_instructionsOf(code, &list, why))
            return false;
        std::map<uint32_t, uint32_t> setOf, bindingOf;
        std::map<uint32_t, const TscInstruction *> byId;
        for (const TscInstruction &in : list) {
            const uint32_t *w = at(in);
            if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == kDecorationDescriptorSet)
                setOf[w[1]] = w[3];
            if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == kDecorationBinding)
                bindingOf[w[1]] = w[3];
            // These type declarations have their id in word 1, while OpConstant has its type there
            // and its id in word 2. typeWords() relies on this index for both.
            if (in.op >= spv::OpTypeBool && in.op <= spv::OpTypeFunction && in.count >= 2)
                byId[w[1]] = &in;
            if (in.op == spv::OpConstant && in.count >= 4)
                byId[w[2]] = &in;
        }
        /* The variables of the bindings the entries name. */
        std::vector<const TscInstruction *> variables;
        for (const TscInstruction &in : list) {
            const uint32_t *w = at(in);
            if (in.op != spv::OpVariable || in.count < 4 || w[3] != kUniformConstant ||
                bindingOf.count(w[2]) == 0)
                continue;
            const auto s = setOf.find(w[2]);
            // A variable without a descriptor set decoration counts as set 0; one without a
            // binding was skipped above.
            const auto logical =
                tsc_logicalBinding(s != setOf.end() ? s->second : 0u, bindingOf[w[2]]);
            if (targets.count(logical) != 0)
                variables.push_back(&in);
        }
        if (variables.empty())
            return true;
        /* The words of the declaration of id when it is op with all the
         * operands read here (image types: through their format). */
        auto typeWords = [&](uint32_t id, uint32_t op) -> const uint32_t * {
            // Minimum word counts, so that callers can index the returned words without checking
            // again. A null result covers an unknown id, another op and a declaration that is too
            // short.
            const uint32_t need = op == spv::OpTypeImage ? 9u
                                  : op == spv::OpTypeSampledImage ||
                                          op == spv::OpTypeRuntimeArray || op == spv::OpTypeFloat
                                      ? 3u
                                      : 4u;
            const auto t = byId.find(id);
            return t != byId.end() && t->second->op == op && t->second->count >= need
                       ? at(*t->second)
                       : nullptr;
        };
        /* Old type -> its unsigned form, for the variables and the values
         * made of them. */
        std::map<uint32_t, uint32_t> typeMap;
        std::set<uint32_t> derived;
        for (const TscInstruction *v : variables) {
            const uint32_t *w = at(*v);
            const uint32_t *pointer = typeWords(w[1], spv::OpTypePointer);
            if (pointer == nullptr)
                return fail("texel buffer variable without a pointer type");
            // Unwraps pointer, optional array, sampled image, image and scalar in turn. A missing
            // link leaves the later pointers null, so one test below refuses every other shape,
            // including an image without its sampler.
            uint32_t pointee = pointer[3];
            const uint32_t *array = typeWords(pointee, spv::OpTypeArray);
            const uint32_t *runtime = typeWords(pointee, spv::OpTypeRuntimeArray);
            const uint32_t sampledId = array != nullptr     ? array[2]
                                       : runtime != nullptr ? runtime[2]
                                                            : pointee;
            const uint32_t *sampled = typeWords(sampledId, spv::OpTypeSampledImage);
            const uint32_t *image =
                sampled != nullptr ? typeWords(sampled[2], spv::OpTypeImage) : nullptr;
            const uint32_t *scalar =
                image != nullptr ? typeWords(image[2], spv::OpTypeFloat) : nullptr;
            if (image == nullptr || image[3] != kDimBuffer || scalar == nullptr || scalar[2] != 32)
                return fail("the unpacked texel buffer is not a float buffer sampler");
            if (runtime != nullptr)
                return fail("an unsized array of texel buffers cannot be unpacked element by "
                            "element");
            const auto s = setOf.find(w[2]);
            const auto logical =
                tsc_logicalBinding(s != setOf.end() ? s->second : 0u, bindingOf[w[2]]);
            if (array != nullptr) {
                // The length must be a plain OpConstant; a specialization constant finds no match
                // and is refused in the first iteration. With length 4 and packed elements 0, 1
                // and 3, the loop refuses at k = 2, since one array type cannot mix float and
                // unsigned samplers.
                const uint32_t *length = typeWords(array[3], spv::OpConstant);
                const std::set<uint32_t> &elements = targets.at(logical);
                for (uint32_t k = 0; length == nullptr || k < length[3]; ++k)
                    if (length == nullptr || elements.count(k) == 0)
                        return fail("only some elements of an array of texel buffers hold "
                                    "packed unsigned floats");
            }
            floatType = image[2];
            // Done for the first variable only: a type newly placed in decls would not be found by
            // a second search and would be declared twice.
            if (uintType == 0) {
                uintType = typeOf(spv::OpTypeInt, {32, 0});
                boolType = typeOf(spv::OpTypeBool, {});
                uvec4Type = typeOf(spv::OpTypeVector, {uintType, 4});
            }
            // Everything after the sampled type, from the dimension to the format and an access
            // qualifier if present, is carried over, so only the component type differs.
            const std::vector<uint32_t> operands(image + 3, image + byId[sampled[2]]->count);
            // Reuse order matters: first the image already mapped for an earlier variable, then an
            // equal one in the module, and only then a new declaration.
            uint32_t uimage = typeMap.count(sampled[2]) != 0 ? typeMap[sampled[2]] : 0u;
            for (const TscInstruction &in : list)
                if (uimage == 0 && in.op == spv::OpTypeImage && in.count == operands.size() + 3 &&
                    at(in)[2] == uintType &&
                    std::equal(operands.begin(), operands.end(), at(in) + 3))
                    uimage = at(in)[1];
            if (uimage == 0) {
                uimage = bound++;
                decls.push_back(static_cast<uint32_t>(operands.size() + 3) << 16 |
                                spv::OpTypeImage);
                decls.push_back(uimage);
                decls.push_back(uintType);
                decls.insert(decls.end(), operands.begin(), operands.end());
            }
            const uint32_t usampled = typeMap.count(sampledId) != 0
                                          ? typeMap[sampledId]
                                          : typeOf(spv::OpTypeSampledImage, {uimage});
            typeMap[sampled[2]] = uimage;
            typeMap[sampledId] = usampled;
            const uint32_t elementPointer =
                newType(spv::OpTypePointer, {kUniformConstant, usampled});
            if (array != nullptr) {
                // Keeps the original length constant. It is declared ahead of decls in the output,
                // so the reference is valid.
                const uint32_t uarray = newType(spv::OpTypeArray, {usampled, array[3]});
                typeMap[w[1]] = newType(spv::OpTypePointer, {kUniformConstant, uarray});
            } else {
                typeMap[w[1]] = elementPointer;
            }
            /* An access chain into an array gives a pointer to one
             * sampler: every such pointer type maps to the unsigned one. */
            for (const TscInstruction &in : list)
                if (in.op == spv::OpTypePointer && in.count == 4 && at(in)[2] == kUniformConstant &&
                    at(in)[3] == sampledId)
                    typeMap[at(in)[1]] = elementPointer;
            derived.insert(w[2]);
        }
        // Must follow the loop over the variables: it needs all of them as starting points and
        // looks up parameter types in the finished map.
        if (!followCalls(derived, typeMap))
            return false;
        // The variables leave their old place because their new types are declared at the end of
        // the declarations, and a type must come before its use. Their ids stay the same, so
        // decorations and entry point interfaces still apply.
        const std::set<const TscInstruction *> moved(variables.begin(), variables.end());
        // Copies the five header words; the id bound among them is corrected at the end.
        std::vector<uint32_t> out(code.begin(), code.begin() + 5);
        bool placed = false;
        for (const TscInstruction &in : list) {
            if (moved.count(&in) != 0)
                continue;
            const uint32_t *w = at(in);
            if (in.op == spv::OpFunction && !placed) {
                /* The unsigned types, the constants, then the variables
                 * with their new types, after every other declaration. */
                placed = true;
                out.insert(out.end(), decls.begin(), decls.end());
                // Emptied so that what gathers from here on is only the constants unpack() asks
                // for.
                decls.clear();
                for (const TscInstruction *v : variables) {
                    const size_t start = out.size();
                    out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(v->at),
                               code.begin() + static_cast<std::ptrdiff_t>(v->at + v->count));
                    out[start + 1] = typeMap[at(*v)[1]];
                }
            }
            // An offset rather than a pointer, since out may reallocate as it grows. The copied
            // words are patched through it, while w still shows the original ones.
            const size_t start = out.size();
            out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(in.at),
                       code.begin() + static_cast<std::ptrdiff_t>(in.at + in.count));
            // Global declarations are copied unchanged; the edits below concern functions only.
            if (!placed)
                continue;
            /* A value made of an unpacked buffer (a parameter is one when
             * it receives one) takes the unsigned type. */
            const bool param = in.op == spv::OpFunctionParameter;
            // A parameter is recognized by its own id in word 2, the other ops by their source in
            // word 3. Either way word 1 of the copy takes the mapped type.
            if ((param || madeOfOperand(in.op)) && in.count >= (param ? 3u : 4u) &&
                derived.count(w[param ? 2 : 3]) != 0) {
                const auto t = typeMap.find(w[1]);
                if (t == typeMap.end())
                    return fail("a value made of an unpacked texel buffer has a type the "
                                "unpacking does not follow");
                out[start + 1] = t->second;
            }
            switch (in.op) {
            case spv::OpFunction:
                if (in.count >= 5 && functionTypes.count(w[2]) != 0)
                    out[start + 4] = functionTypes[w[2]];
                break;
            case spv::OpImageFetch:
                if (in.count >= 5 && derived.count(w[3]) != 0) {
                    // Checked against the original type, because unpack() builds a four-component
                    // float vector of exactly that type under the original id.
                    const uint32_t *vec = typeWords(w[1], spv::OpTypeVector);
                    if (vec == nullptr || vec[2] != floatType || vec[3] != 4)
                        return fail("a texel fetch of an unpacked texel buffer gives no vec4");
                    // The fetch gets a fresh id and the unsigned vector type; its image,
                    // coordinate and further operands stay. The unpacking follows at once, so the
                    // original id is defined before anything that reads it.
                    const uint32_t fetched = bound++;
                    out[start + 1] = uvec4Type;
                    out[start + 2] = fetched;
                    unpack(out, fetched, w[1], w[2]);
                }
                break;
            case spv::OpPhi:
            case spv::OpSelect:
            case spv::OpStore:
            case spv::OpReturnValue:
                // These ops can hand a sampler or pointer on without followCalls() noticing, which
                // would leave a float type on an unsigned value. The module is refused instead.
                for (uint32_t k = 1; k < in.count; ++k)
                    if (derived.count(w[k]) != 0)
                        return fail("an unpacked texel buffer is passed on by an instruction "
                                    "the unpacking does not follow");
                break;
            default:
                break;
            }
        }
        if (!placed)
            return fail("module without a function");
        /* Constants the unpacking added after the declarations were
         * placed: put them before the first function too. */
        if (!decls.empty()) {
            // The offsets in list describe the old stream, so the new one is parsed again to find
            // its first function. The types the constants need already stand before that point.
            std::vector<TscInstruction> outList;
            std::string ignored;
            if (!tsc_instructionsOf(out, &outList, &ignored))
                return fail("the unpacked module is malformed");
            for (const TscInstruction &in : outList)
                if (in.op == spv::OpFunction) {
                    out.insert(out.begin() + static_cast<std::ptrdiff_t>(in.at), decls.begin(),
                               decls.end());
                    // Stops at the first function; the insertion has also made the remaining
                    // offsets in outList stale.
                    break;
                }
        }
        out[kTscSpvBoundWord] = bound;
        code.swap(out);
        return true;
    }
};

} // namespace tsc_link_texel

// Returns true both when the fetches were unpacked and when no entry concerns this stage; false
// comes with a reason in why.
bool tsc_unpackTexelFetches(std::vector<uint32_t> &code, uint32_t stageBit,
                            const std::vector<TscLinkEntry> &entries, std::string *why) {
    std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> targets;
    // The first name of an entry is its library function. Entries for the same set and binding
    // merge into one group of elements, so an array with elements 0 and 1 listed separately ends
    // up as {0, 1}.
    for (const TscLinkEntry &e : entries)
        if ((e.entry.stageMask & stageBit) != 0 && !e.names.empty() &&
            tsc_link_texel::isTexelFunction(e.names[0]))
            targets[{e.entry.arg0, e.entry.arg1}].insert(e.entry.arg2);
    if (targets.empty())
        return true;
    // The rewriter holds a reference to this copy, so it must outlive r; the caller's vector is
    // replaced only after run() succeeds.
    std::vector<uint32_t> patched = code;
    tsc_link_texel::Rewriter r(patched, why);
    if (!r.run(targets))
        return false;
    code.swap(patched);
    return true;
}
