/* Colour outputs to targets kept in two parts (see tsc_link_patch.h).
 *
 * A target whose texels the chip keeps as two parts of half a texel each
 * is drawn as two render targets, the first part's after the output's own
 * render index, the second's right after it. The output conversion the
 * driver links for such a target ("_outputcvt_<whole>_2_<part format>",
 * argument 0 the output location, argument 1 the part count) turns the
 * program's one output into two: the output variable becomes a private
 * one, and before each return of the entry point its low components are
 * written to the first part's output and its high components to the
 * second's. The outputs are then numbered by render index. */
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <glslang/SPIRV/spirv.hpp>

#include "tsc_link_patch.h"

/* Named (not anonymous): the stand-in's sources build as one unit. */
namespace tsc_link_outputs {

constexpr uint32_t kFragmentModel = spv::ExecutionModelFragment;

/* The part format's component count from the function's name: the
 * channels named after "_2_" (R32G32SFLOAT: 2, R32UINT: 1). */
uint32_t partComponents(const std::string &function) {
    const size_t at = function.find("_2_");
    uint32_t n = 0;
    for (size_t i = at + 3; at != std::string::npos && i + 1 < function.size(); ++i)
        if (std::strchr("RGBA", function[i]) != nullptr && function[i + 1] >= '0' &&
            function[i + 1] <= '9')
            ++n;
    return n;
}

} // namespace tsc_link_outputs

std::map<uint32_t, uint32_t> tsc_twoPartOutputs(const std::vector<TscLinkEntry> &entries) {
    using namespace tsc_link_outputs;
    std::map<uint32_t, uint32_t> out;
    for (const TscLinkEntry &e : entries) {
        if ((e.entry.stageMask & TSC_FRAGMENT_STAGE_BIT) == 0 || e.names.empty() ||
            e.entry.arg1 != 2 || e.names[0].compare(0, 11, "_outputcvt_") != 0)
            continue;
        const uint32_t n = partComponents(e.names[0]);
        if (n != 0)
            out[e.entry.arg0] = n;
    }
    return out;
}

std::vector<uint32_t> tsc_renderOrder(std::vector<uint32_t> locations,
                                      const std::map<uint32_t, uint32_t> &split) {
    std::sort(locations.begin(), locations.end());
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    std::vector<uint32_t> order;
    for (uint32_t l : locations) {
        order.push_back(l);
        if (split.count(l) != 0)
            order.push_back(tsc_secondPartLocation(l));
    }
    return order;
}

bool tsc_splitTwoPartOutputs(std::vector<uint32_t> &code, const std::vector<TscLinkEntry> &entries,
                             std::string *why) {
    using namespace tsc_link_outputs;
    const std::map<uint32_t, uint32_t> split = tsc_twoPartOutputs(entries);
    if (split.empty())
        return true;
    std::vector<TscInstruction> list;
    if (!tsc_instructionsOf(code, &list, why))
        return false;
    /* Declarations: types, pointers, output variables and their
     * locations, the fragment entry point. */
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> vectorOf; /* id -> component, count */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> vectorType;
    std::set<uint32_t> scalars;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointerOf; /* id -> storage, pointee */
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> arrayOf;   /* id -> element, length id */
    std::map<uint32_t, uint32_t> constants;                      /* id -> value */
    std::map<uint32_t, size_t> outputVar;                        /* id -> instruction index */
    std::map<uint32_t, uint32_t> locationOf;
    std::set<uint32_t> builtin, component;
    size_t entryAt = list.size();
    uint32_t entryFunction = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        if ((in.op == spv::OpTypeInt || in.op == spv::OpTypeFloat) && in.count >= 3)
            scalars.insert(w[1]);
        if (in.op == spv::OpTypeVector && in.count >= 4) {
            vectorOf[w[1]] = {w[2], w[3]};
            vectorType.insert({{w[2], w[3]}, w[1]});
        }
        if (in.op == spv::OpTypeArray && in.count >= 4)
            arrayOf[w[1]] = {w[2], w[3]};
        if (in.op == spv::OpConstant && in.count >= 4)
            constants[w[2]] = w[3];
        if (in.op == spv::OpTypePointer && in.count >= 4)
            pointerOf[w[1]] = {w[2], w[3]};
        if (in.op == spv::OpVariable && in.count >= 4 && w[3] == spv::StorageClassOutput)
            outputVar[w[2]] = k;
        if (in.op == spv::OpDecorate && in.count >= 4 && w[2] == spv::DecorationLocation)
            locationOf[w[1]] = w[3];
        if (in.op == spv::OpDecorate && in.count >= 3 && w[2] == spv::DecorationBuiltIn)
            builtin.insert(w[1]);
        if (in.op == spv::OpDecorate && in.count >= 3 && w[2] == spv::DecorationComponent)
            component.insert(w[1]);
        if (in.op == spv::OpEntryPoint && in.count >= 4 && w[1] == kFragmentModel &&
            entryAt == list.size()) {
            entryAt = k;
            entryFunction = w[2];
        }
    }
    if (entryAt == list.size())
        return true; /* not a fragment module */
    /* The located outputs. Each one that is split, and each array (whose
     * elements' render indices may no longer follow one another), is
     * rewritten: the variable becomes private and its elements are
     * written to outputs of their own. */
    struct Rewritten {
        uint32_t var, location;
        uint32_t pointee;  /* the variable's type */
        uint32_t elements; /* of an array; 0 for a scalar or vector */
        uint32_t element;  /* the element type (the pointee itself when no array) */
    };
    std::vector<uint32_t> locations;
    std::vector<Rewritten> rewritten;
    bool splits = false;
    for (const auto &v : outputVar) {
        if (builtin.count(v.first) != 0 || locationOf.count(v.first) == 0)
            continue;
        const uint32_t l = locationOf[v.first];
        const auto p = pointerOf.find(code[list[v.second].at + 1]);
        const uint32_t pointee = p != pointerOf.end() ? p->second.second : 0;
        Rewritten r{v.first, l, pointee, 0, pointee};
        const auto a = arrayOf.find(pointee);
        if (a != arrayOf.end()) {
            const auto n = constants.find(a->second.second);
            r.element = a->second.first;
            r.elements = n != constants.end() ? n->second : 0u;
            if (r.elements == 0 || r.elements > TSC_RENDER_TARGETS) {
                *why = "a colour output array of unknown length beside a two-part output";
                return false;
            }
        }
        if (scalars.count(r.element) == 0 && vectorOf.count(r.element) == 0) {
            *why = "a colour output that is not a scalar or vector beside a two-part one";
            return false;
        }
        bool anySplit = false;
        for (uint32_t e = 0; e < std::max(r.elements, 1u); ++e) {
            locations.push_back(l + e);
            anySplit = anySplit || split.count(l + e) != 0;
        }
        if (!anySplit && r.elements == 0)
            continue;
        if (component.count(v.first) != 0) {
            *why = "a two-part colour output sharing its location with another";
            return false;
        }
        splits = splits || anySplit;
        rewritten.push_back(r);
    }
    if (!splits)
        return true; /* the program does not write the targets */
    const std::vector<uint32_t> order = tsc_renderOrder(locations, split);
    auto renderIndex = [&](uint32_t location) {
        return static_cast<uint32_t>(std::find(order.begin(), order.end(), location) -
                                     order.begin());
    };

    uint32_t bound = code[kTscSpvBoundWord];
    /* Words to insert after an instruction, instructions dropped, words
     * to insert before one (returns). */
    TscModuleEdits edits;
    auto &after = edits.after;
    auto &before = edits.before;
    auto &dropped = edits.dropped;
    std::vector<uint32_t> patched(code.begin(), code.end());
    /* The new declarations, and the rewritten variables declared again, go
     * after every other global declaration: before the first function. */
    size_t firstFunction = list.size();
    for (size_t k = 0; k < list.size() && firstFunction == list.size(); ++k)
        if (list[k].op == spv::OpFunction)
            firstFunction = k;
    if (firstFunction == list.size()) {
        *why = "a fragment module without functions";
        return false;
    }
    std::vector<uint32_t> &globals = before[firstFunction];
    /* Output pointer types reached through the rewritten variables' access
     * chains -> their private form. */
    std::map<uint32_t, uint32_t> privatePointer;
    auto privateOf = [&](uint32_t outputPointer) {
        const auto it = privatePointer.find(outputPointer);
        if (it != privatePointer.end())
            return it->second;
        const uint32_t id = bound++;
        privatePointer[outputPointer] = id;
        tsc_emit(globals, {spv::OpTypePointer, id, spv::StorageClassPrivate,
                           pointerOf[outputPointer].second});
        return id;
    };
    /* One element's outputs: the whole element's, or its two parts'. */
    struct Part {
        uint32_t var, element; /* the rewritten variable; the element index, or ~0u */
        uint32_t location, type, undef;
        uint32_t pointee, count, components, scalar; /* components 0: not split */
        uint32_t outputs[2];
    };
    std::vector<Part> parts;
    std::set<uint32_t> reached; /* the rewritten variables and chains of them */
    for (const Rewritten &r : rewritten) {
        const size_t varAt = outputVar[r.var];
        const uint32_t pointerType = code[list[varAt].at + 1];
        /* The variable becomes private; its elements' outputs follow it. */
        dropped.insert(varAt);
        const uint32_t privateType = privateOf(pointerType);
        if (list[varAt].count >= 5) /* with its initializer */
            tsc_emit(globals, {spv::OpVariable, privateType, r.var, spv::StorageClassPrivate,
                               code[list[varAt].at + 4]});
        else
            tsc_emit(globals, {spv::OpVariable, privateType, r.var, spv::StorageClassPrivate});
        reached.insert(r.var);
        for (uint32_t e = 0; e < std::max(r.elements, 1u); ++e) {
            Part p{};
            p.var = r.var;
            p.element = r.elements != 0 ? e : ~0u;
            p.location = r.location + e;
            p.pointee = r.element;
            const auto vec = vectorOf.find(p.pointee);
            p.scalar = vec != vectorOf.end() ? vec->second.first : p.pointee;
            p.count = vec != vectorOf.end() ? vec->second.second : 1u;
            const auto sp = split.find(p.location);
            p.components = sp != split.end() ? sp->second : 0u;
            /* The output type: the element's own, or the part type (the
             * scalar, or a vector of the part's count). */
            std::vector<uint32_t> &types = globals;
            if (p.components == 0) {
                p.type = p.pointee;
            } else if (p.components == 1) {
                p.type = p.scalar;
            } else {
                const auto t = vectorType.find({p.scalar, p.components});
                if (t != vectorType.end()) {
                    p.type = t->second;
                } else {
                    p.type = bound++;
                    vectorType[{p.scalar, p.components}] = p.type;
                    tsc_emit(types, {spv::OpTypeVector, p.type, p.scalar, p.components});
                }
            }
            const uint32_t outputPointer = bound++;
            tsc_emit(types, {spv::OpTypePointer, outputPointer, spv::StorageClassOutput, p.type});
            if (p.components != 0) {
                p.undef = bound++;
                tsc_emit(types, {spv::OpUndef, p.scalar, p.undef});
            }
            for (uint32_t q = 0; q < (p.components != 0 ? 2u : 1u); ++q) {
                p.outputs[q] = bound++;
                tsc_emit(globals,
                         {spv::OpVariable, outputPointer, p.outputs[q], spv::StorageClassOutput});
            }
            parts.push_back(p);
        }
    }
    /* Locations by render index; the rewritten variables lose theirs to
     * their elements' outputs. */
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        const uint32_t *w = &code[in.at];
        if (in.op != spv::OpDecorate || in.count < 4 || w[2] != spv::DecorationLocation ||
            outputVar.count(w[1]) == 0)
            continue;
        if (std::none_of(rewritten.begin(), rewritten.end(),
                         [&](const Rewritten &r) { return r.var == w[1]; })) {
            patched[in.at + 3] = renderIndex(w[3]);
            continue;
        }
        dropped.insert(k);
        for (const Part &p : parts) {
            if (p.var != w[1])
                continue;
            tsc_emit(after[k], {spv::OpDecorate, p.outputs[0], spv::DecorationLocation,
                                renderIndex(p.location)});
            if (p.components != 0)
                tsc_emit(after[k], {spv::OpDecorate, p.outputs[1], spv::DecorationLocation,
                                    renderIndex(tsc_secondPartLocation(p.location))});
        }
    }
    /* Access chains into the rewritten variables point to private memory. */
    for (const TscInstruction &in : list) {
        const uint32_t *w = &code[in.at];
        if ((in.op != spv::OpAccessChain && in.op != spv::OpInBoundsAccessChain) || in.count < 4 ||
            reached.count(w[3]) == 0)
            continue;
        reached.insert(w[2]);
        const auto ptr = pointerOf.find(w[1]);
        if (ptr == pointerOf.end() || ptr->second.first != spv::StorageClassOutput) {
            *why = "an access chain into a two-part colour output of unknown type";
            return false;
        }
        patched[in.at + 1] = privateOf(w[1]);
    }
    /* The writes of the elements' outputs before each return of the entry
     * point. */
    bool inEntry = false;
    for (size_t k = 0; k < list.size(); ++k) {
        const TscInstruction &in = list[k];
        if (in.op == spv::OpFunction && in.count >= 3)
            inEntry = code[in.at + 2] == entryFunction;
        if (in.op == spv::OpFunctionEnd)
            inEntry = false;
        if (!inEntry || in.op != spv::OpReturn)
            continue;
        std::vector<uint32_t> &out = before[k];
        std::map<uint32_t, uint32_t> loaded; /* variable -> its value here */
        for (const Rewritten &r : rewritten) {
            const uint32_t whole = bound++;
            tsc_emit(out, {spv::OpLoad, r.pointee, whole, r.var});
            loaded[r.var] = whole;
        }
        for (const Part &p : parts) {
            uint32_t whole = loaded[p.var];
            if (p.element != ~0u) {
                const uint32_t element = bound++;
                tsc_emit(out, {spv::OpCompositeExtract, p.pointee, element, whole, p.element});
                whole = element;
            }
            if (p.components == 0) {
                tsc_emit(out, {spv::OpStore, p.outputs[0], whole});
                continue;
            }
            for (uint32_t q = 0; q < 2; ++q) {
                std::vector<uint32_t> values;
                for (uint32_t c = 0; c < p.components; ++c) {
                    const uint32_t index = q * p.components + c;
                    if (index >= p.count) {
                        values.push_back(p.undef);
                    } else if (p.count == 1) {
                        values.push_back(whole);
                    } else {
                        values.push_back(bound++);
                        tsc_emit(out,
                                 {spv::OpCompositeExtract, p.scalar, values.back(), whole, index});
                    }
                }
                uint32_t value = values[0];
                if (p.components > 1) {
                    value = bound++;
                    out.push_back((3u + p.components) << 16 | spv::OpCompositeConstruct);
                    out.push_back(p.type);
                    out.push_back(value);
                    out.insert(out.end(), values.begin(), values.end());
                }
                tsc_emit(out, {spv::OpStore, p.outputs[q], value});
            }
        }
    }
    /* The entry point's interface: the elements' outputs in place of the
     * variables (kept too from SPIR-V 1.4 on, which lists private ones). */
    {
        const TscInstruction &in = list[entryAt];
        const uint32_t *w = &code[in.at];
        /* Words after the name: the interface ids. */
        const size_t interface = tsc_entryInterface(w, in.count);
        std::vector<uint32_t> words(w, w + interface);
        for (size_t i = interface; i < in.count; ++i) {
            const bool isRewritten = std::any_of(rewritten.begin(), rewritten.end(),
                                                 [&](const Rewritten &r) { return r.var == w[i]; });
            if (!isRewritten || code[kTscSpvVersionWord] >= kTscSpvVersionAllGlobals)
                words.push_back(w[i]);
            for (const Part &p : parts) {
                if (p.var != w[i])
                    continue;
                words.push_back(p.outputs[0]);
                if (p.components != 0)
                    words.push_back(p.outputs[1]);
            }
        }
        words[0] = static_cast<uint32_t>(words.size()) << 16 | spv::OpEntryPoint;
        dropped.insert(entryAt);
        after[entryAt] = words;
    }
    std::vector<uint32_t> result = tsc_rebuildModule(patched, list, edits, bound);
    code.swap(result);
    return true;
}
