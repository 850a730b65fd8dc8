/* libTSC stand-in: decode, compile and link of pipeline stages. The
 * decoder reads the module's entry points and interface (locations,
 * built-ins, set/binding decorations, specialisation ids); compile marks a
 * stage compiled under the option bits then in force; link pairs the
 * fragment outputs with hardware registers. Every record given is kept as
 * a deep copy for the test control. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

#include "kal_lasting.h"
#include "gpu_hw.h"
#include "tsc_pipeline.h"
#include "kal_shader_core.h"
#include "kal_os.h"
#include "tsc_pipeline_testctl.h"
#include "tsc_internal.h"
#include "tsc_link_patch.h"
#include "tsc_program.h"

namespace {

struct DecodeCopy {
    tscDECODE_PARAMS params;
    tscSPEC_LIST list;
    std::string entry;
    uint32_t specCount;
    std::vector<tscSTAGE_BINDING> bindings;
    std::vector<tscSTAGE_RANGE> ranges;
};
struct CompileCopy {
    tscCOMPILE_PARAMS params;
    uint32_t stage;
    uint64_t optionBits;
    std::vector<tscRECOMPILE_ENTRY> recompiles;
    uint32_t backEndOptions;
};
struct LinkCopy {
    tscLINK_PARAMS params;
    uint32_t backEndOptions;
    std::vector<tscLIBRARY_LINK> entries;
    std::vector<std::vector<std::string>> names;    /* function, then parameter names */
    std::vector<std::vector<tscLINK_PARAM>> values; /* parameter records, names cleared */
};

/* A log of the calls of one kind, read by their number since the last
 * reset. The entries of a finished generation of programs, or of more
 * calls than anyone reads (see trimLogs), go; their numbers stay taken. */
template <typename T> struct Log {
    std::vector<T> items;
    uint64_t dropped = 0;
    const T *at(uint64_t n) const {
        return n >= dropped && n - dropped < items.size() ? &items[n - dropped] : nullptr;
    }
    void drop() {
        dropped += items.size();
        std::vector<T>().swap(items);
    }
    void clear() {
        std::vector<T>().swap(items);
        dropped = 0;
    }
};

/* The module a stage runs, as the simulated GPU's shader core is handed
 * it at a link (specialised, its sets renamed into one, a fragment
 * stage's input attachments lowered), the function it runs and the stage
 * shaders holding it. */
struct StageModule {
    std::vector<uint32_t> code;
    std::string function;
    uint32_t holders = 0;
};

struct State {
    std::mutex mutex;
    Log<DecodeCopy> decodes;
    Log<CompileCopy> compiles;
    Log<LinkCopy> links;
    bool readerKeepsLogs = false; /* set by tsc_pipe_testctl_reset */
    uint64_t calls[TSC_PIPE_CALL_COUNT] = {};
    uint64_t failAt[TSC_PIPE_CALL_COUNT] = {};
    uint32_t registerBase = 1;
    uint32_t descriptorEntries = 0;
    uint32_t defaultUniformSize = 0;
    uint32_t stageWord = 0;
    uint32_t nextId = 1;
    bool privatesSet = false;
    tscPROGRAM_PRIVATES privates{};
    /* The module each stage shader runs, by the shader's id: a copy keeps
     * its original's id, and the module goes with the last stage shader
     * holding it. A shader loaded from a saved binary gets an id of its own
     * and the module the binary carries. */
    std::map<uint32_t, StageModule> modules;
    bool computeSet = false;
    tscCOMPUTE_PROGRAM compute{};
    bool fieldsSet = false;
    tscPROGRAM_FIELDS fields{};
    std::vector<tscRESOURCE_USAGE> usage;
    uint32_t uniformBlockVec4 = 0; /* placement of the next links */
    uint32_t pushInMemory = 0;
};

/* Kept until the library goes, not only until its exit handlers: the
 * driver destroys its stage shaders when the application destroys its
 * pipelines, which it may do from an exit handler (kal_lasting.h). */
State &state() {
    static kal::Lasting<State> s;
    return *s;
}

std::atomic<int64_t> g_liveShaders{0};
std::atomic<uint64_t> g_optionBits{0};
std::atomic<uint32_t> g_compileMicros{0};

/* The back-end option word of a call: the word at byte 336 of the
 * compiler context it was given (0 without a context). */
uint32_t backEndOptionsOf(uint64_t context) {
    if (context == 0)
        return 0;
    return reinterpret_cast<const tscCOMPILER_CONTEXT *>(context)->backEndOptions;
}

/* Counts the call; true when it is scripted to fail (caller holds the
 * mutex). */
bool countCall(State &s, tsc_pipeline_call call) {
    const uint64_t n = ++s.calls[call];
    return s.failAt[call] != 0 && n == s.failAt[call];
}

/* SPIR-V opcodes and enums the decoder reads. */
enum : uint32_t {
    kOpName = 5,
    kOpEntryPoint = 15,
    kOpExecutionMode = 16,
    kOpFunction = 54,
    kOpSpecConstantTrue = 48,
    kOpSpecConstantOp = 52,
    kOpConstant = 43,
    kOpTypeImage = 25,
    kOpTypeArray = 28,
    kOpTypeRuntimeArray = 29,
    kOpTypePointer = 32,
    kOpVariable = 59,
    kOpLoad = 61,
    kOpAccessChain = 65,
    kOpInBoundsAccessChain = 66,
    kOpSampledImage = 86,
    kOpFunctionParameter = 55,
    kOpFunctionCall = 57,
    kOpDecorate = 71,
    kOpMemberDecorate = 72,
    kDecorationSpecId = 1,
    kDecorationBuiltIn = 11,
    kDecorationLocation = 30,
    kDecorationBinding = 33,
    kDecorationDescriptorSet = 34,
    kBuiltInNumWorkgroups = 24,
    kExecutionModeLocalSize = 17,
    kStorageInput = 1,
    kStorageOutput = 3,
    kModelVertex = 0,
    kModelFragment = 4,
};

/* Stage slot of a SPIR-V execution model, -1 for the others. */
constexpr uint32_t kVertexSlot = 0;
constexpr uint32_t kFragmentSlot = 4;
/* Vulkan stage bits of the stages a link entry applies to. */
constexpr uint32_t kVertexStageBit = 0x1u;
constexpr uint32_t kFragmentStageBit = 0x10u;
constexpr uint32_t kComputeStageBit = 0x20u;

/* The stages between vertex and fragment: their slots, in the shader
 * core's order of them. */
constexpr uint32_t kMiddleSlots[] = {1, 2, 3};
constexpr uint32_t kMiddleSlotCount = sizeof kMiddleSlots / sizeof kMiddleSlots[0];
/* Vulkan stage bit of a stage slot (the slot is the bit's position). */
constexpr uint32_t stageBitOf(uint32_t slot) {
    return 1u << slot;
}

/* Whether a link has no compute stage: the graphics stages alone. */
bool graphicsStagesOnly(const tscLINK_PARAMS *params) {
    for (uint32_t k = 0; k < sizeof params->shaders / sizeof params->shaders[0]; ++k)
        if (params->shaders[k] != 0 && k > kFragmentSlot)
            return false;
    return true;
}

int32_t slotOfModel(uint32_t model) {
    static const int32_t kSlots[] = {0, 1, 2, 3, 4, 5};
    return model < 6 ? kSlots[model] : -1;
}

struct Var {
    uint32_t type = 0; /* pointer type */
    uint32_t storage = 0;
    int64_t location = -1;
    bool builtin = false;
    bool groupCount = false; /* the NumWorkgroups built-in */
    bool bound = false;
    uint32_t set = 0;
    uint32_t binding = 0;
};

/* Reads a literal string of at most words words; false when it is not
 * terminated inside them. */
bool readString(const uint32_t *w, uint32_t words, std::string *out, uint32_t *used) {
    const char *c = reinterpret_cast<const char *>(w);
    const size_t bytes = static_cast<size_t>(words) * 4u;
    const void *z = std::memchr(c, 0, bytes);
    if (z == nullptr)
        return false;
    const size_t len = static_cast<const char *>(z) - c;
    out->assign(c, len);
    *used = static_cast<uint32_t>(len / 4u + 1u);
    return true;
}

int32_t decode(const tscDECODE_PARAMS *p, const tscSPEC_LIST *list, tscSTAGE_SHADER *out) {
    const uint32_t *w = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(p->code));
    if (w == nullptr || p->codeSize < 20 || p->codeSize % 4 != 0 || w[0] != 0x07230203u)
        return -1;
    const uint32_t count = p->codeSize / 4;
    std::map<uint32_t, Var> vars;
    struct Entry {
        uint32_t model;
        uint32_t id;
        std::string name;
        std::vector<uint32_t> interface;
    };
    std::vector<Entry> entries;
    std::map<uint32_t, std::string> names;
    std::vector<uint32_t> functionIds;
    uint32_t specIds = 0;
    /* Pointer and array types to what they hold; blocks with built-in
     * members (gl_PerVertex). */
    std::map<uint32_t, uint32_t> inner;
    std::map<uint32_t, bool> builtinBlocks;
    /* Array types to the id of their length, and the constants' values. */
    std::map<uint32_t, uint32_t> arrayLength, constants;
    /* Storage image types of 128-bit formats, and of more than one layer. */
    std::set<uint32_t> wideImages, layeredImages;
    /* Loads and access chains to the pointer they read, and the image and
     * sampler operands of each OpSampledImage. */
    std::map<uint32_t, uint32_t> sources;
    std::vector<std::pair<uint32_t, uint32_t>> sampled;
    /* The parameters of each function in their order, and each call's
     * function and arguments: an image or sampler a function combines may
     * be one its callers pass. */
    std::map<uint32_t, std::vector<uint32_t>> parameters;
    std::vector<std::vector<uint32_t>> calls;
    /* LocalSize execution modes by entry-point id. */
    std::map<uint32_t, std::vector<uint32_t>> localSizes;
    for (uint32_t at = 5; at < count;) {
        const uint32_t words = w[at] >> 16, op = w[at] & 0xFFFFu;
        if (words == 0 || words > count - at)
            return -1;
        const uint32_t *o = w + at + 1;
        const uint32_t n = words - 1;
        if (op == kOpName && n >= 2) {
            std::string name;
            uint32_t used = 0;
            if (readString(o + 1, n - 1, &name, &used))
                names[o[0]] = name;
        } else if (op == kOpFunction && n >= 2) {
            functionIds.push_back(o[1]);
        } else if (op == kOpFunctionParameter && n >= 2 && !functionIds.empty()) {
            parameters[functionIds.back()].push_back(o[1]);
        } else if (op == kOpFunctionCall && n >= 3) {
            calls.emplace_back(o + 2, o + n);
        } else if (op == kOpEntryPoint && n >= 3) {
            Entry e;
            e.model = o[0];
            e.id = o[1];
            uint32_t used = 0;
            if (!readString(o + 2, n - 2, &e.name, &used))
                return -1;
            e.interface.assign(o + 2 + used, o + n);
            entries.push_back(e);
        } else if ((op == kOpLoad || op == kOpAccessChain || op == kOpInBoundsAccessChain) &&
                   n >= 3) {
            sources[o[1]] = o[2];
        } else if (op == kOpSampledImage && n >= 4) {
            sampled.emplace_back(o[2], o[3]);
        } else if (op == kOpExecutionMode && n >= 5 && o[1] == kExecutionModeLocalSize) {
            localSizes[o[0]] = {o[2], o[3], o[4]};
        } else if (op == kOpTypeImage && n >= 8) {
            /* Storage images, not texel buffers (which hold texels whole). */
            constexpr uint32_t kStorageSampled = 2, kDim3D = 2, kDimCube = 3, kDimBuffer = 5;
            if (o[6] == kStorageSampled && o[2] != kDimBuffer &&
                tsc_twoPartImageFormat(o[7], nullptr))
                wideImages.insert(o[0]);
            if (o[6] == kStorageSampled && (o[2] == kDim3D || o[2] == kDimCube || o[4] != 0))
                layeredImages.insert(o[0]);
        } else if (op == kOpVariable && n >= 3) {
            vars[o[1]].type = o[0];
            vars[o[1]].storage = o[2];
        } else if ((op == kOpTypePointer && n >= 3) ||
                   ((op == kOpTypeArray && n >= 3) || (op == kOpTypeRuntimeArray && n >= 2))) {
            inner[o[0]] = op == kOpTypePointer ? o[2] : o[1];
            if (op == kOpTypeArray)
                arrayLength[o[0]] = o[2];
        } else if (op == kOpConstant && n >= 3) {
            constants[o[1]] = o[2];
        } else if (op == kOpMemberDecorate && n >= 3 && o[2] == kDecorationBuiltIn) {
            builtinBlocks[o[0]] = true;
        } else if (op == kOpDecorate && n >= 2) {
            if (o[1] == kDecorationLocation && n >= 3)
                vars[o[0]].location = o[2];
            else if (o[1] == kDecorationBuiltIn) {
                vars[o[0]].builtin = true;
                vars[o[0]].groupCount = n >= 3 && o[2] == kBuiltInNumWorkgroups;
            } else if (o[1] == kDecorationBinding && n >= 3) {
                vars[o[0]].bound = true;
                vars[o[0]].binding = o[2];
            } else if (o[1] == kDecorationDescriptorSet && n >= 3)
                vars[o[0]].set = o[2];
            else if (o[1] == kDecorationSpecId)
                ++specIds;
        }
        at += words;
    }
    std::set<std::string> functionNames;
    for (uint32_t id : functionIds)
        if (names.count(id) != 0)
            functionNames.insert(names[id]);
    const Entry *chosen = nullptr;
    for (const Entry &e : entries)
        if (e.name == list->entryName && slotOfModel(e.model) == static_cast<int32_t>(list->stage))
            chosen = &e;
    /* A compute library names its kernels by function: "name(" of a
     * function entered through the module's compute entry point. */
    const std::string wanted = std::string(list->entryName) + "(";
    const bool library = chosen == nullptr && list->stage == 5 && functionNames.count(wanted) != 0;
    if (library) {
        for (const Entry &e : entries)
            if (slotOfModel(e.model) == 5)
                chosen = &e;
        if (chosen != nullptr) {
            if (std::strlen(list->entryName) >= TSC_STAGE_MAX_NAME)
                return -1;
            std::memcpy(out->entry, list->entryName, std::strlen(list->entryName) + 1);
        }
    }
    if (chosen == nullptr || chosen->name.size() >= TSC_STAGE_MAX_NAME)
        return -1;
    if (out->entry[0] == '\0')
        std::memcpy(out->entry, chosen->name.c_str(), chosen->name.size() + 1);
    out->stage = list->stage;
    out->flags = p->flags;
    out->specCount = specIds;
    auto ls = localSizes.find(chosen->id);
    if (ls != localSizes.end())
        std::memcpy(out->localSize, ls->second.data(), sizeof out->localSize);
    /* Whether a type, or what its pointer and array types hold, is one of
     * a set (bounded: a malformed module may make them circular). */
    auto reaches = [&](uint32_t t, const auto &set) {
        for (uint32_t depth = 0; depth < 8; ++depth) {
            if (set.count(t) != 0)
                return true;
            auto in = inner.find(t);
            if (in == inner.end())
                return false;
            t = in->second;
        }
        return false;
    };
    /* The elements of a variable of the pointer type: the product of the
     * lengths of the arrays it holds (1 for none; -1 for a length that
     * is not a constant or is beyond every location a stage has). */
    auto elementsOf = [&](uint32_t pointer) -> int64_t {
        const auto p = inner.find(pointer);
        uint32_t t = p != inner.end() ? p->second : 0;
        int64_t elements = 1;
        for (uint32_t depth = 0; depth < 8; ++depth) {
            const auto a = arrayLength.find(t);
            if (a == arrayLength.end())
                return elements;
            const auto c = constants.find(a->second);
            if (c == constants.end() || c->second == 0)
                return -1;
            elements *= c->second;
            if (elements > static_cast<int64_t>(TSC_STAGE_MAX_INTERFACE))
                return -1;
            t = inner[t];
        }
        return -1;
    };
    for (uint32_t id : chosen->interface) {
        auto it = vars.find(id);
        if (it == vars.end())
            continue;
        const Var &v = it->second;
        /* A block with built-in members. */
        const bool builtinBlock = reaches(v.type, builtinBlocks);
        if (v.builtin || builtinBlock) {
            ++out->builtinCount;
            if (v.groupCount)
                out->readsGroupCount = 1;
            continue;
        }
        if (v.location < 0)
            continue;
        /* A vertex program's inputs and a fragment program's outputs
         * that are arrays take a location for each element (the other
         * stages' arrays are per vertex or per patch: one location). */
        const bool located = (v.storage == kStorageInput && chosen->model == kModelVertex) ||
                             (v.storage == kStorageOutput && chosen->model == kModelFragment);
        const int64_t elements = located ? elementsOf(v.type) : 1;
        if (elements < 0) {
            qxoOS_Print("tsc: the program cannot be compiled: an interface array whose length is "
                        "not a constant or beyond every location");
            return -1;
        }
        for (int64_t e = 0; e < elements; ++e) {
            const uint32_t l = static_cast<uint32_t>(v.location + e);
            if (v.storage == kStorageInput && out->inputCount < TSC_STAGE_MAX_INTERFACE)
                out->inputLocations[out->inputCount++] = l;
            else if (v.storage == kStorageOutput && out->outputCount < TSC_STAGE_MAX_INTERFACE)
                out->outputLocations[out->outputCount++] = l;
        }
    }
    for (const auto &kv : vars) {
        if (!kv.second.bound)
            continue;
        if (out->resourceCount < TSC_STAGE_MAX_INTERFACE) {
            out->resourceSets[out->resourceCount] = kv.second.set;
            out->resourceBindings[out->resourceCount] = kv.second.binding;
            ++out->resourceCount;
        }
        ++out->descriptorCount;
        /* A storage image of a 128-bit format. */
        if (reaches(kv.second.type, wideImages) && !library &&
            out->wideImageCount < TSC_STAGE_MAX_PAIRS) {
            out->wideImageSet[out->wideImageCount] = kv.second.set;
            out->wideImageBinding[out->wideImageCount] = kv.second.binding;
            ++out->wideImageCount;
        }
        if (reaches(kv.second.type, layeredImages) && !library &&
            out->layeredImageCount < TSC_STAGE_MAX_PAIRS) {
            out->layeredImageSet[out->layeredImageCount] = kv.second.set;
            out->layeredImageBinding[out->layeredImageCount] = kv.second.binding;
            ++out->layeredImageCount;
        }
    }
    /* The arguments each function parameter is given by the calls. */
    std::map<uint32_t, std::vector<uint32_t>> arguments;
    for (const std::vector<uint32_t> &call : calls) {
        const auto f = parameters.find(call[0]);
        if (f == parameters.end())
            continue;
        for (size_t k = 0; k < f->second.size() && k + 1 < call.size(); ++k)
            arguments[f->second[k]].push_back(call[k + 1]);
    }
    /* The bound variables a value may be loaded from: through loads and
     * access chains, and through function parameters to what every call
     * passes (bounded: chains of a malformed module may loop). */
    auto variablesOf = [&](uint32_t id) {
        std::vector<const Var *> found;
        std::vector<std::pair<uint32_t, uint32_t>> todo{{id, 0}};
        std::set<uint32_t> seen;
        while (!todo.empty() && seen.size() < 256) {
            const auto [at, depth] = todo.back();
            todo.pop_back();
            if (depth >= 16 || !seen.insert(at).second)
                continue;
            const auto v = vars.find(at);
            if (v != vars.end()) {
                if (v->second.bound)
                    found.push_back(&v->second);
                continue;
            }
            const auto src = sources.find(at);
            if (src != sources.end())
                todo.emplace_back(src->second, depth + 1);
            const auto args = arguments.find(at);
            if (args != arguments.end())
                for (uint32_t a : args->second)
                    todo.emplace_back(a, depth + 1);
        }
        return found;
    };
    for (const auto &pair : sampled)
        for (const Var *image : variablesOf(pair.first))
            for (const Var *sampler : variablesOf(pair.second)) {
                if (image == sampler)
                    continue;
                bool known = false;
                for (uint32_t i = 0; i < out->pairCount; ++i)
                    known |= out->pairImageSet[i] == image->set &&
                             out->pairImageBinding[i] == image->binding &&
                             out->pairSamplerSet[i] == sampler->set &&
                             out->pairSamplerBinding[i] == sampler->binding;
                if (known || out->pairCount >= TSC_STAGE_MAX_PAIRS)
                    continue;
                out->pairImageSet[out->pairCount] = image->set;
                out->pairImageBinding[out->pairCount] = image->binding;
                out->pairSamplerSet[out->pairCount] = sampler->set;
                out->pairSamplerBinding[out->pairCount] = sampler->binding;
                ++out->pairCount;
            }
    return 0;
}

/* The compute record of a link of the compute stage: the scripted one, or
 * one derived from the stage. */
void fillCompute(const State &s, const tscSTAGE_SHADER *stage, tscCOMPUTE_PROGRAM *out) {
    if (s.computeSet) {
        *out = s.compute;
    } else {
        *out = tscCOMPUTE_PROGRAM{};
        for (int32_t &v : out->stateValues)
            v = -1;
        if (stage->readsGroupCount != 0)
            out->countConstants[0] = {0, HW_SH_COUNT_CONSTANTS, 1};
    }
    for (uint32_t k = 0; k < 3; ++k)
        if (out->workgroupSize[k] == 0)
            out->workgroupSize[k] = stage->localSize[k] != 0 ? stage->localSize[k] : 1;
}

/* One usage record per binding of the layout, with the scripted usage of
 * that set and binding when there is one. */
bool isStage(const void *p);

void fillResources(const State &s, const tscLINK_PARAMS *params, tscLINKED_PROGRAM *program) {
    const auto *layout = reinterpret_cast<const tscResLayout *>(params->resLayout);
    if (layout == nullptr || layout->sets == nullptr)
        return;
    /* How the linked stages sample each binding. */
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> sampled;
    for (uint64_t sh : params->shaders) {
        const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(sh);
        if (stage == nullptr || !isStage(stage))
            continue;
        const auto it = s.modules.find(stage->id);
        if (it != s.modules.end())
            tsc_bindingUsage(it->second.code, &sampled);
    }
    for (uint32_t set = 0; set < layout->setCount; ++set) {
        const tscRES_SET &rs = layout->sets[set];
        for (uint32_t b = 0; b < rs.bindingCount && rs.bindings != nullptr; ++b) {
            if (program->resourceCount >= TSC_MAX_RESOURCES)
                return;
            tscRESOURCE_USAGE r{};
            const auto used = sampled.find({rs.bindings[b].set, rs.bindings[b].binding});
            if (used != sampled.end() && used->second != 0) {
                /* Every element alike: an index the program computes may
                 * reach any of them. */
                r.elementCount = rs.bindings[b].count;
                for (uint32_t &word : r.usage)
                    word = used->second;
            }
            for (const tscRESOURCE_USAGE &u : s.usage)
                if (u.set == rs.bindings[b].set && u.binding == rs.bindings[b].binding)
                    r = u;
            r.set = rs.bindings[b].set;
            r.binding = rs.bindings[b].binding;
            r.type = rs.bindings[b].type;
            if (r.elementCount > TSC_USAGE_ELEMENTS)
                r.elementCount = TSC_USAGE_ELEMENTS;
            program->resources[program->resourceCount++] = r;
        }
    }
}

/* The module as the program runs it: the default of each specialisation
 * constant the list gives a value replaced by that value (the program is
 * compiled with them). */
void specialise(std::vector<uint32_t> *code, const tscSPEC_LIST *list) {
    constexpr uint32_t kOpSpecConstantTrue = 48, kOpSpecConstantFalse = 49, kOpSpecConstant = 50,
                       kOpDecorate = 71, kDecorationSpecId = 1;
    constexpr size_t kHeaderWords = 5;
    std::vector<uint32_t> &w = *code;
    std::map<uint32_t, uint32_t> specIdOf; /* result id -> SpecId */
    for (size_t i = kHeaderWords; i < w.size();) {
        const uint32_t count = w[i] >> 16;
        if (count == 0 || i + count > w.size())
            return;
        if ((w[i] & 0xFFFFu) == kOpDecorate && count >= 4 && w[i + 2] == kDecorationSpecId)
            specIdOf[w[i + 1]] = w[i + 3];
        i += count;
    }
    for (size_t i = kHeaderWords; i < w.size();) {
        const uint32_t count = w[i] >> 16;
        const uint32_t op = w[i] & 0xFFFFu;
        const bool isBool = op == kOpSpecConstantTrue || op == kOpSpecConstantFalse;
        if ((isBool && count >= 3) || (op == kOpSpecConstant && count >= 4)) {
            const auto id = specIdOf.find(w[i + 2]);
            for (const tscSPEC_NODE *n = list->first; id != specIdOf.end() && n != nullptr;
                 n = n->next) {
                if (n->constantId != id->second || n->data == nullptr)
                    continue;
                if (isBool && n->size >= 4) {
                    uint32_t v = 0;
                    std::memcpy(&v, n->data, 4);
                    w[i] = (w[i] & 0xFFFF0000u) |
                           (v != 0 ? kOpSpecConstantTrue : kOpSpecConstantFalse);
                } else if (op == kOpSpecConstant && n->size == 4u * (count - 3u)) {
                    std::memcpy(&w[i + 3], n->data, n->size);
                }
            }
        }
        i += count;
    }
}

/* Whether function is the name of one of the module's entry points (an
 * application's program), rather than a function of a kernel library. */
bool isEntryPoint(const std::vector<uint32_t> &code, const std::string &function) {
    constexpr uint32_t kOpEntryPoint = 15;
    constexpr size_t kHeaderWords = 5;
    for (size_t i = kHeaderWords; i < code.size();) {
        const uint32_t count = code[i] >> 16;
        if (count == 0 || i + count > code.size())
            return false;
        if ((code[i] & 0xFFFFu) == kOpEntryPoint && count >= 4) {
            std::string name;
            for (size_t k = i + 3; k < i + count; ++k)
                for (int b = 0; b < 4; ++b) {
                    const char c = static_cast<char>(code[k] >> (8 * b) & 0xFFu);
                    if (c == '\0')
                        goto done;
                    name.push_back(c);
                }
        done:
            if (name == function)
                return true;
        }
        i += count;
    }
    return false;
}

/* Where a stage of a linked program reads its bindings, as the
 * resource layout placed them, for the simulated GPU's shader core;
 * a uniform block copied into constants has no slot (the core reads
 * blocks through their address). */
/* Stage slot of the compute stage, and the Vulkan descriptor types of the
 * layout's bindings that the shader core binds. */
constexpr uint32_t kComputeSlot = 5;
enum : uint32_t {
    kCombinedImageSampler = 1,
    kStorageImage = 3,
    kUniformTexelBuffer = 4,
    kStorageTexelBuffer = 5,
    kUniformBuffer = 6,
    kStorageBuffer = 7,
    kUniformBufferDynamic = 8,
    kStorageBufferDynamic = 9,
    kInputAttachment = 10,
};

/* Whether the shader core can bind a binding of the set (renamed into its
 * one set, kal_shader_core_flatten_sets). */
bool inCoreSets(uint32_t set, uint32_t binding) {
    return set < KAL_SC_SETS && (set == 0 || binding < KAL_SC_SET_STRIDE);
}

std::vector<kalScSlot> stageSlots(const tscLINK_PARAMS *params, const tscPROGRAM_RESOURCES &r,
                                  uint32_t stage) {
    std::vector<kalScSlot> slots;
    const auto *layout = reinterpret_cast<const tscResLayout *>(params->resLayout);
    if (layout == nullptr)
        return slots;
    /* A layout of push constants alone has no sets. */
    auto typeOf = [&](uint32_t set, uint32_t binding, uint32_t *type, uint32_t *count) {
        for (uint32_t s = 0; layout->sets != nullptr && s < layout->setCount; ++s)
            for (uint32_t b = 0; b < layout->sets[s].bindingCount && layout->sets[s].bindings;
                 ++b) {
                const tscRES_BINDING &rb = layout->sets[s].bindings[b];
                if (rb.set == set && rb.binding == binding) {
                    *type = rb.type;
                    *count = rb.count;
                    return true;
                }
            }
        return false;
    };
    for (uint32_t i = 0; i < r.entryCount && i < TSC_RES_MAX_ENTRIES; ++i) {
        const tscRESOURCE_ENTRY &e = r.entries[i];
        /* The depth texture of the depth-bounds test: a texture unit. */
        if (e.kind == TSC_RES_DEPTH_TEXTURE) {
            if ((e.stageMask >> stage & 1u) != 0 && e.samplerSlot[stage] != TSC_RES_NO_SLOT)
                slots.push_back({KAL_SC_SET_BINDING(e.set, e.binding), KAL_SC_SAMPLED,
                                 r.samplerBase[stage] + e.samplerSlot[stage], 0, 0});
            continue;
        }
        uint32_t type = 0, count = 0;
        if ((e.stageMask >> stage & 1u) == 0 || !inCoreSets(e.set, e.binding) ||
            !typeOf(e.set, e.binding, &type, &count))
            continue;
        const tscUNIFORM_RECORD &u = e.uniform[stage];
        const uint32_t row = r.constantBase[stage] / 4u + u.baseIndex * 4u + u.registerBase;
        kalScSlot slot{KAL_SC_SET_BINDING(e.set, e.binding), 0, row, 0, 0};
        /* The elements of an array: a texture unit each after the first
         * one's, or four registers each after the first one's (those the
         * uniform record gives rows). */
        uint32_t elements = u.arraySize;
        uint32_t stride = 4;
        switch (type) {
        case kCombinedImageSampler:
            slot.kind = KAL_SC_SAMPLED;
            slot.reg = r.samplerBase[stage] + e.samplerSlot[stage];
            elements = count;
            stride = 1;
            /* A texture kept in two parts: the second part's units. */
            if (e.pairedSlot[stage] != TSC_RES_NO_SLOT)
                for (uint32_t k = 0; k < count; ++k)
                    slots.push_back({slot.binding, KAL_SC_SECOND_PART,
                                     r.samplerBase[stage] + e.pairedSlot[stage] + k, 0, 0, k});
            break;
        case kStorageImage:
            slot.kind = KAL_SC_STORAGE;
            /* A storage image of a 128-bit format: its second part's
             * descriptors at a binding of their own (the program's second
             * variable, tsc_splitTwoPartImages). */
            if (e.secondPart[stage].arraySize != 0)
                for (uint32_t k = 0; k < e.secondPart[stage].arraySize; ++k)
                    slots.push_back({KAL_SC_SET_BINDING(e.set, tsc_secondPartBinding(e.binding)),
                                     KAL_SC_STORAGE,
                                     r.constantBase[stage] / 4u +
                                         (e.secondPart[stage].baseIndex + k) * 4u +
                                         e.secondPart[stage].registerBase,
                                     0, 0, k});
            /* A storage image of more than one layer: its layer words, which
             * its second part (of a 128-bit format) shares. */
            for (uint32_t k = 0; k < e.layers[stage].arraySize; ++k) {
                const uint32_t words = r.constantBase[stage] / 4u +
                                       (e.layers[stage].baseIndex + k) * 4u +
                                       e.layers[stage].registerBase;
                slots.push_back({slot.binding, KAL_SC_IMAGE_LAYERS, words, 0, 0, k});
                if (e.secondPart[stage].arraySize > k)
                    slots.push_back({KAL_SC_SET_BINDING(e.set, tsc_secondPartBinding(e.binding)),
                                     KAL_SC_IMAGE_LAYERS, words, 0, 0, k});
            }
            break;
        case kInputAttachment:
            /* Read through its storage descriptor words, or through its
             * texture unit for the formats the driver reads as textures. */
            if (u.arraySize == 0)
                continue;
            for (uint32_t k = 0; k < u.arraySize; ++k)
                slots.push_back({slot.binding, KAL_SC_INPUT_UNIT,
                                 r.samplerBase[stage] + e.samplerSlot[stage] + k, 0, 0, k});
            slot.kind = KAL_SC_STORAGE;
            break;
        case kUniformTexelBuffer:
            slot.kind = KAL_SC_UNIFORM_TEXEL;
            break;
        case kStorageTexelBuffer:
            slot.kind = KAL_SC_STORAGE_TEXEL;
            break;
        case kUniformBuffer:
        case kUniformBufferDynamic:
            if (e.access == TSC_RES_IN_CONSTANTS)
                continue;
            slot.kind = KAL_SC_UNIFORM;
            break;
        case kStorageBuffer:
        case kStorageBufferDynamic:
            slot.kind = KAL_SC_STORAGE_BUFFER;
            break;
        default:
            continue;
        }
        for (uint32_t k = 0; k < elements; ++k) {
            slots.push_back(slot);
            slots.back().reg = slot.reg + stride * k;
            slots.back().element = k;
        }
    }
    /* A separate image and sampler sampled together: the unit of the
     * combination (sampler element i, image element j) holds both, so
     * image element j is read from the unit of (first sampler, j) and
     * sampler element i from that of (i, first image). An element several
     * pairs reach is read from the first one's unit. */
    auto held = [&](uint32_t binding, uint32_t kind, uint32_t element) {
        return std::any_of(slots.begin(), slots.end(), [&](const kalScSlot &s) {
            return s.binding == binding && s.kind == kind && s.element == element;
        });
    };
    for (uint32_t i = 0; i < r.pairCount && i < TSC_RES_MAX_PAIRS; ++i) {
        const tscTEXTURE_PAIR &p = r.pairs[i];
        if ((p.stageMask >> stage & 1u) == 0 || !inCoreSets(p.imageSet, p.imageBinding) ||
            !inCoreSets(p.samplerSet, p.samplerBinding) || p.imageCount == 0 || p.samplerCount == 0)
            continue;
        const uint32_t unit = r.samplerBase[stage] + p.slot[stage];
        const uint32_t image = KAL_SC_SET_BINDING(p.imageSet, p.imageBinding);
        const uint32_t sampler = KAL_SC_SET_BINDING(p.samplerSet, p.samplerBinding);
        for (uint32_t j = 0; j < p.imageCount; ++j)
            if (!held(image, KAL_SC_SAMPLED_IMAGE, p.imageFirst + j))
                slots.push_back({image, KAL_SC_SAMPLED_IMAGE, unit + j, 0, 0, p.imageFirst + j});
        for (uint32_t k = 0; k < p.samplerCount; ++k)
            if (!held(sampler, KAL_SC_SAMPLER, p.samplerFirst + k))
                slots.push_back(
                    {sampler, KAL_SC_SAMPLER, unit + k * p.imageCount, 0, 0, p.samplerFirst + k});
    }
    /* Push constants: from the start of the 16-byte row of each range's
     * first byte in constant registers, or the block's bytes in memory. */
    for (uint32_t i = 0; i < r.pushCount && i < TSC_RES_MAX_PUSH; ++i) {
        const tscPUSH_ENTRY &p = r.push[i];
        const tscUNIFORM_RECORD &u = p.uniform[stage];
        if ((p.stageMask >> stage & 1u) == 0 || u.arraySize == 0 || p.size == 0)
            continue;
        const uint32_t reg = r.constantBase[stage] / 4u + u.baseIndex * 4u + u.registerBase;
        if (p.kind != 0)
            slots.push_back({KAL_SC_PUSH_BINDING, KAL_SC_PUSH_MEMORY, reg, 0, p.offset + p.size});
        else
            slots.push_back({KAL_SC_PUSH_BINDING, KAL_SC_PUSH, reg, p.offset & ~15u,
                             4u * ((p.offset % 16u + p.size + 3u) / 4u)});
    }
    return slots;
}

/* Whether the simulated GPU's shader core can run the function of the
 * module; a program it cannot run is refused here, at the link, with the
 * reason printed, so that the pipeline is never created to lose the device
 * at its first launch or draw. */
bool runnable(const std::vector<uint32_t> &code, const std::string &function) {
    char why[256] = {};
    if (kal_shader_core_check(code.data(), code.size() * 4, function.c_str(), why, sizeof why) ==
        KAL_SC_OK)
        return true;
    qxoOS_Print("tsc: the program cannot run on the shader core: %s", why);
    return false;
}

bool isStage(const void *p) {
    return p != nullptr && static_cast<const tscSTAGE_SHADER *>(p)->magic == TSC_STAGE_MAGIC;
}

/* Calls of one kind whose copies are kept while no test reads them. */
constexpr size_t kUnreadLogLimit = 1024;

/* The copies of the calls are kept while anything they made lives: once
 * every stage shader and linked program is gone (the last device of a
 * process destroyed, say), the next call drops them first, so that what a
 * device built does not outlive it here either. While something lives for
 * good (a pipeline cache holds its stages as long as the application
 * keeps it), no more than kUnreadLogLimit calls of a kind are kept. A test
 * that has reset the logs to read them keeps them whole until its next
 * reset. Caller holds the mutex. */
void trimLogs(State &s) {
    if (s.readerKeepsLogs)
        return;
    const bool idle = g_liveShaders.load() == 0 && tsc_testctl_live_program_allocations() == 0;
    const bool full = s.decodes.items.size() >= kUnreadLogLimit ||
                      s.compiles.items.size() >= kUnreadLogLimit ||
                      s.links.items.size() >= kUnreadLogLimit;
    if (!idle && !full)
        return;
    s.decodes.drop();
    s.compiles.drop();
    s.links.drop();
}

tscSTAGE_SHADER *newShader() {
    auto *s = static_cast<tscSTAGE_SHADER *>(std::calloc(1, sizeof(tscSTAGE_SHADER)));
    if (s != nullptr) {
        s->magic = TSC_STAGE_MAGIC;
        ++g_liveShaders;
    }
    return s;
}

} // namespace

extern "C" {

int32_t qxSPV_Decode(const tscDECODE_PARAMS *params, tscSTAGE_SHADER **shader) {
    if (shader == nullptr)
        return -1;
    *shader = nullptr;
    if (params == nullptr || params->specList == 0)
        return -1;
    const auto *list =
        reinterpret_cast<const tscSPEC_LIST *>(static_cast<uintptr_t>(params->specList));
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        DecodeCopy c;
        c.params = *params;
        c.list = *list;
        c.entry = list->entryName != nullptr ? list->entryName : "";
        c.specCount = 0;
        for (const tscSPEC_NODE *n = list->first; n != nullptr; n = n->next)
            ++c.specCount;
        if (params->resLayout != 0) {
            const auto *l = reinterpret_cast<const tscSTAGE_RES_LAYOUT *>(params->resLayout);
            if (l->bindings != nullptr)
                c.bindings.assign(l->bindings, l->bindings + l->bindingCount);
            if (l->ranges != nullptr)
                c.ranges.assign(l->ranges, l->ranges + l->rangeCount);
        }
        trimLogs(s);
        s.decodes.items.push_back(c);
        if (countCall(s, TSC_PIPE_DECODE))
            return -1;
    }
    if (list->entryName == nullptr)
        return -1;
    tscSTAGE_SHADER *out = newShader();
    if (out == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        out->id = s.nextId++;
    }
    if (decode(params, list, out) != 0) {
        tscDestroyStageShader(out);
        return -1;
    }
    /* Every stage's module is kept for the simulated GPU's shader core,
     * which runs them at launches and draws. */
    if (out->stage <= 5) {
        const auto *w = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(params->code));
        std::vector<uint32_t> code(w, w + params->codeSize / 4);
        specialise(&code, list);
        /* The shader core binds one set: the bindings of sets 1 and up
         * are renamed into it as the slots below name them (a module it
         * cannot rename keeps its sets, and the core refuses to run it). */
        kal_shader_core_flatten_sets(code.data(), code.size() * 4);
        /* Its input attachments are read as the storage images their
         * descriptor words describe, at the fragment's position. */
        if (out->stage == kFragmentSlot) {
            std::vector<uint32_t> lowered(code.size() * 5 + 64);
            const int32_t words = kal_shader_core_lower_subpass_inputs(
                code.data(), code.size() * 4, lowered.data(), lowered.size());
            if (words > 0) {
                lowered.resize(static_cast<size_t>(words));
                code.swap(lowered);
            }
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.modules[out->id] = {std::move(code), std::string(out->entry), 1};
    }
    *shader = out;
    return 0;
}

int32_t tscCompileShader(const tscCOMPILE_PARAMS *params, uint32_t) {
    if (params == nullptr || !isStage(reinterpret_cast<void *>(params->shader)))
        return -1;
    auto *shader = reinterpret_cast<tscSTAGE_SHADER *>(params->shader);
    /* The option bits in force while the compile runs: at its start and,
     * after the scripted compile time, at its end. */
    uint64_t bits = g_optionBits.load();
    const uint32_t delay = g_compileMicros.load();
    if (delay != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        bits |= g_optionBits.load();
    }
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    CompileCopy c{*params, shader->stage, bits, {}, backEndOptionsOf(params->context)};
    if (params->recompileList != 0) {
        const auto *l = reinterpret_cast<const tscRECOMPILE_LIST *>(params->recompileList);
        if (l->entries != nullptr)
            c.recompiles.assign(l->entries, l->entries + l->count);
    }
    trimLogs(s);
    s.compiles.items.push_back(std::move(c));
    if (countCall(s, TSC_PIPE_COMPILE))
        return -1;
    shader->compiled = 1;
    shader->options = params->options;
    return 0;
}

int32_t tscLinkProgram(const tscLINK_PARAMS *params, tscPEP *pep,
                       tscHW_PIPELINE_SHADERS_STATES *states) {
    if (params == nullptr || pep == nullptr || states == nullptr)
        return -1;
    std::memset(pep, 0, sizeof *pep);
    std::memset(states, 0, sizeof *states);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    LinkCopy c;
    c.params = *params;
    c.backEndOptions = backEndOptionsOf(params->context);
    if (params->linkList != 0) {
        const auto *l = reinterpret_cast<const tscLINK_LIST *>(params->linkList);
        for (uint32_t e = 0; e < l->count; ++e) {
            const tscLIBRARY_LINK &entry = l->entries[e];
            c.entries.push_back(entry);
            std::vector<std::string> names{entry.function != nullptr ? entry.function : ""};
            std::vector<tscLINK_PARAM> values;
            for (uint32_t k = 0; k < entry.paramCount; ++k) {
                names.emplace_back(entry.params[k].name != nullptr ? entry.params[k].name : "");
                values.push_back(entry.params[k]);
                values.back().name = nullptr; /* the caller's text; kept in names */
            }
            c.names.push_back(names);
            c.values.push_back(values);
        }
    }
    trimLogs(s);
    s.links.items.push_back(c);
    if (countCall(s, TSC_PIPE_LINK))
        return -1;
    const tscSTAGE_SHADER *fragment = nullptr;
    const tscSTAGE_SHADER *compute = nullptr;
    uint32_t descriptors = 0;
    bool any = false;
    for (uint64_t sh : params->shaders) {
        if (sh == 0)
            continue;
        const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(sh);
        /* A lone compute stage is compiled by the link itself. */
        if (!isStage(stage) || (!stage->compiled && stage->stage != 5))
            return -1;
        any = true;
        descriptors += stage->descriptorCount;
        if (stage->stage == 4)
            fragment = stage;
        if (stage->stage == 5)
            compute = stage;
    }
    if (!any)
        return -1;
    auto *program = static_cast<tscLINKED_PROGRAM *>(std::calloc(1, sizeof(tscLINKED_PROGRAM)));
    if (program == nullptr)
        return -1;
    /* The library functions the entries name, applied to each stage's
     * module as the back end links them; one it cannot apply fails the
     * link. */
    std::vector<TscLinkEntry> linked;
    for (size_t e = 0; e < c.entries.size(); ++e)
        linked.push_back({c.entries[e], c.names[e], c.values[e]});
    /* Colour outputs to two-part targets: each written as two outputs, the
     * second part's after the first's, in render order. The first part's
     * register names the second part's location. */
    const std::map<uint32_t, uint32_t> split = tsc_twoPartOutputs(linked);
    std::vector<uint32_t> outputOrder;
    if (fragment != nullptr) {
        outputOrder.assign(fragment->outputLocations,
                           fragment->outputLocations + fragment->outputCount);
        bool splits = false;
        for (uint32_t l : outputOrder)
            splits = splits || split.count(l) != 0;
        if (splits)
            outputOrder = tsc_renderOrder(outputOrder, split);
        if (outputOrder.size() > TSC_STAGE_MAX_INTERFACE)
            outputOrder.resize(TSC_STAGE_MAX_INTERFACE);
        program->outputCount = static_cast<uint32_t>(outputOrder.size());
        for (uint32_t o = 0; o < program->outputCount; ++o) {
            const uint32_t l = outputOrder[o];
            program->locations[o] = l;
            program->registers[o].hwRegister =
                split.count(l) != 0 ? tsc_secondPartLocation(l) : s.registerBase + l;
            program->outputs[o].flags = 1;
            program->outputs[o].location = &program->locations[o];
            program->outputs[o].reg = &program->registers[o];
        }
    }
    program->descriptorEntryCount = s.descriptorEntries != 0 ? s.descriptorEntries : descriptors;
    tsc_buildProgramResources(params, &program->resourceLayout, s.uniformBlockVec4, s.pushInMemory);
    program->privates.defaultUniformIndex = -1;
    if (s.privatesSet) {
        /* The scripted lists, their mappings moved into the program. */
        program->privates = s.privates;
        tscPROGRAM_PRIVATES &p = program->privates;
        auto reaim = [&](tscPRIVATE_ENTRY &e) {
            const tscCONSTANT_MAPPING *from = e.mapping;
            if (from >= s.privates.mappings && from < s.privates.mappings + 2u * TSC_MAX_PRIVATE)
                e.mapping = p.mappings + (from - s.privates.mappings);
        };
        for (tscPRIVATE_ENTRY &e : p.privateConstants)
            reaim(e);
        for (tscPRIVATE_ENTRY &e : p.privateUniforms)
            reaim(e);
    }
    program->defaultUniformSize = s.defaultUniformSize;
    program->fields = s.fieldsSet ? s.fields : tsc_pipe_testctl_neutral_fields();
    if (!s.fieldsSet && fragment != nullptr) {
        tscPROGRAM_FIELDS &f = program->fields;
        for (uint32_t o = 0; o < fragment->outputCount && o < TSC_OUTPUT_TABLE_ENTRIES; ++o) {
            const uint32_t location = fragment->outputLocations[o];
            tscOUTPUT_TABLE_ENTRY &entry = f.outputTable[f.outputTableCount++];
            entry.locationCount = 1;
            entry.locations[0] = location;
            if (split.count(location) != 0)
                entry.locations[entry.locationCount++] = tsc_secondPartLocation(location);
            if (location < TSC_RENDER_TARGETS)
                f.renderTargets[location] = static_cast<int32_t>(location);
        }
    }
    program->libraryLinkCount = static_cast<uint32_t>(c.entries.size());
    if (compute != nullptr)
        fillCompute(s, compute, &program->compute);
    fillResources(s, params, program);
    /* The allocation is released by tscFinalizePEP. */
    std::string refusal;
    /* An application's program (not a library kernel, which reads its
     * parts itself) also reads and writes its storage images of 128-bit
     * formats through both parts. A module the rewrites changed is checked
     * as it leaves them (tsc_checkEditedModule), so that one they broke is
     * refused here, with the validator's reason. */
    auto patchedModule = [&](const std::vector<uint32_t> &code, uint32_t stageBit,
                             std::vector<uint32_t> *out, bool application = true) {
        *out = code;
        if (tsc_applyLinkEntries(*out, stageBit, linked, &refusal) &&
            (!application || tsc_splitTwoPartImages(*out, &refusal)) &&
            (*out == code || tsc_checkEditedModule(*out, &refusal)))
            return true;
        qxoOS_Print("tsc: the program cannot be linked: %s", refusal.c_str());
        return false;
    };
    /* A lone compute stage: its state words name the program to the
     * simulated GPU's shader core. */
    uint32_t programId = 0;
    if (params->shaders[5] != 0) {
        const auto *stage = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[5]);
        const auto it = s.modules.find(stage->id);
        if (it != s.modules.end()) {
            /* An application's program reads its bindings where the
             * resource layout placed them, its buffers with their bounds
             * (the core binds a buffer's range); a library kernel reads the
             * fixed launch slots. */
            std::vector<uint32_t> code;
            if (!patchedModule(it->second.code, kComputeStageBit, &code,
                               isEntryPoint(it->second.code, it->second.function))) {
                std::free(program);
                return -1;
            }
            const std::string &function = it->second.function;
            if (!runnable(code, function)) {
                std::free(program);
                return -1;
            }
            std::vector<kalScSlot> slots;
            if (isEntryPoint(code, function)) {
                slots = stageSlots(params, program->resourceLayout, kComputeSlot);
                program->resourceLayout.boundsCheckedStages |= 1u << kComputeSlot;
            }
            programId = kal_shader_core_register_program_slots(code.data(), code.size() * 4,
                                                               function.c_str(), slots.data(),
                                                               static_cast<uint32_t>(slots.size()));
        }
    }
    /* The graphics stages (a vertex stage, tessellation and geometry
     * stages where the pipeline has them, a fragment stage or none): the
     * program's state words name them too. */
    uint32_t graphicsId = 0;
    if (programId == 0 && params->shaders[kVertexSlot] != 0 && graphicsStagesOnly(params)) {
        const auto *vs = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[kVertexSlot]);
        const auto *fs = reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[kFragmentSlot]);
        const auto v = s.modules.find(vs->id);
        const auto f = fs != nullptr ? s.modules.find(fs->id) : s.modules.end();
        std::vector<uint32_t> vertexCode, fragmentCode;
        if (v != s.modules.end() &&
            (!patchedModule(v->second.code, kVertexStageBit, &vertexCode) ||
             (f != s.modules.end() &&
              !patchedModule(f->second.code, kFragmentStageBit, &fragmentCode)))) {
            std::free(program);
            return -1;
        }
        /* The middle stages' modules, patched alike. */
        std::vector<uint32_t> middleCode[kMiddleSlotCount];
        std::string middleEntry[kMiddleSlotCount];
        bool middleKept = true;
        for (uint32_t k = 0; k < kMiddleSlotCount; ++k) {
            const auto *ms =
                reinterpret_cast<const tscSTAGE_SHADER *>(params->shaders[kMiddleSlots[k]]);
            if (ms == nullptr)
                continue;
            const auto m = s.modules.find(ms->id);
            if (m == s.modules.end()) {
                middleKept = false;
                continue;
            }
            if (!patchedModule(m->second.code, stageBitOf(kMiddleSlots[k]), &middleCode[k])) {
                std::free(program);
                return -1;
            }
            middleEntry[k] = m->second.function;
        }
        if (v != s.modules.end() &&
            (!runnable(vertexCode, v->second.function) ||
             (f != s.modules.end() && !runnable(fragmentCode, f->second.function)))) {
            std::free(program);
            return -1;
        }
        for (uint32_t k = 0; k < kMiddleSlotCount; ++k)
            if (!middleCode[k].empty() && !runnable(middleCode[k], middleEntry[k])) {
                std::free(program);
                return -1;
            }
        if (v != s.modules.end() && (fs == nullptr || f != s.modules.end()) && middleKept) {
            /* Each stage reads its bindings where the resource layout
             * placed them for it, its buffers with their bounds. */
            const std::vector<kalScSlot> vertexSlots =
                stageSlots(params, program->resourceLayout, kVertexSlot);
            const std::vector<kalScSlot> fragmentSlots =
                fs != nullptr ? stageSlots(params, program->resourceLayout, kFragmentSlot)
                              : std::vector<kalScSlot>();
            program->resourceLayout.boundsCheckedStages |= 1u << kVertexSlot;
            if (fs != nullptr)
                program->resourceLayout.boundsCheckedStages |= 1u << kFragmentSlot;
            graphicsId = kal_shader_core_register_graphics_slots(
                vertexCode.data(), vertexCode.size() * 4, v->second.function.c_str(),
                fs != nullptr ? fragmentCode.data() : nullptr,
                fs != nullptr ? fragmentCode.size() * 4 : 0,
                fs != nullptr ? f->second.function.c_str() : nullptr, vertexSlots.data(),
                static_cast<uint32_t>(vertexSlots.size()), fragmentSlots.data(),
                static_cast<uint32_t>(fragmentSlots.size()));
            for (uint32_t k = 0; k < kMiddleSlotCount && graphicsId != 0; ++k) {
                if (middleCode[k].empty())
                    continue;
                const std::vector<kalScSlot> slots =
                    stageSlots(params, program->resourceLayout, kMiddleSlots[k]);
                program->resourceLayout.boundsCheckedStages |= 1u << kMiddleSlots[k];
                if (kal_shader_core_add_graphics_stage(graphicsId, k, middleCode[k].data(),
                                                       middleCode[k].size() * 4,
                                                       middleEntry[k].c_str(), slots.data(),
                                                       static_cast<uint32_t>(slots.size())) != 0) {
                    kal_shader_core_unregister_graphics(graphicsId);
                    graphicsId = 0;
                }
            }
        }
    }
    tscPEP filled{};
    tscHW_PIPELINE_SHADERS_STATES hw{};
    if (tsc_testctl_fill_program(&filled, 1, &hw, programId != 0 || graphicsId != 0 ? 8u : 0u) !=
        0) {
        kal_shader_core_unregister_program(programId);
        kal_shader_core_unregister_graphics(graphicsId);
        std::free(program);
        return -1;
    }
    if (programId != 0 || graphicsId != 0) {
        auto *w = static_cast<uint32_t *>(hw.stateBuffer);
        const uint32_t reg = programId != 0 ? HW_SH_PROGRAM : HW_SH_GRAPHICS_PROGRAM;
        w[0] = HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | reg;
        w[1] = programId != 0 ? programId : graphicsId;
    }
    std::free(filled.entries);
    filled.entries = program;
    *pep = filled;
    *states = hw;
    for (uint32_t k = 0; k < TSC_HW_PIPELINE_STAGES; ++k)
        states->stageWords[k] = s.stageWord;
    return 0;
}

namespace {

/* One more stage shader with the id holds its module, if it has one. */
void holdModule(uint32_t id) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto held = s.modules.find(id);
    if (held != s.modules.end())
        ++held->second.holders;
}

/* A saved stage shader (little-endian): this head, then the stage record
 * with its id cleared (ids are the process's own), then the module's
 * words. The head holds the CRC-32 of everything after it, so a damaged
 * byte anywhere is refused rather than run. */
struct BinaryHead {
    uint32_t magic;       /* kBinaryMagic */
    uint32_t version;     /* kBinaryVersion */
    uint32_t recordBytes; /* sizeof(tscSTAGE_SHADER) */
    uint32_t moduleWords;
    uint32_t crc;      /* CRC-32 (zlib's) of the record and the module */
    uint32_t reserved; /* 0 */
};
static_assert(sizeof(BinaryHead) == 24, "the head of a saved stage is 24 bytes");
constexpr uint32_t kBinaryMagic = 0x42435354u; /* "TSCB" */
constexpr uint32_t kBinaryVersion = 1;
/* SPIR-V's magic number and header words. */
constexpr uint32_t kSpirvMagic = 0x07230203u;
constexpr uint32_t kSpirvHeaderWords = 5;

/* Bytes of the saved form of a stage whose module has the words. */
uint64_t binaryBytes(size_t moduleWords) {
    return sizeof(BinaryHead) + sizeof(tscSTAGE_SHADER) + 4ull * moduleWords;
}

/* The CRC-32 of what follows the head of size bytes of a saved stage. */
uint32_t crcOf(const uint8_t *saved, uint32_t size) {
    return static_cast<uint32_t>(
        crc32(crc32(0, Z_NULL, 0), saved + sizeof(BinaryHead), size - sizeof(BinaryHead)));
}

/* Whether the words are a SPIR-V module whose instructions each lie
 * inside it. */
bool wellFormed(const std::vector<uint32_t> &code) {
    if (code.size() <= kSpirvHeaderWords || code[0] != kSpirvMagic)
        return false;
    for (size_t i = kSpirvHeaderWords; i < code.size();) {
        const uint32_t count = code[i] >> 16;
        if (count == 0 || count > code.size() - i)
            return false;
        i += count;
    }
    return true;
}

/* Whether a stage record read from outside keeps its counts within the
 * record (and those of what its module declares within the module's words)
 * and its entry name terminated. */
bool recordInBounds(const tscSTAGE_SHADER &r, size_t moduleWords) {
    return r.magic == TSC_STAGE_MAGIC && r.stage < TSC_STAGE_SLOTS &&
           r.builtinCount <= moduleWords && r.descriptorCount <= moduleWords &&
           r.specCount <= moduleWords && r.inputCount <= TSC_STAGE_MAX_INTERFACE &&
           r.outputCount <= TSC_STAGE_MAX_INTERFACE && r.resourceCount <= TSC_STAGE_MAX_INTERFACE &&
           r.pairCount <= TSC_STAGE_MAX_PAIRS && r.wideImageCount <= TSC_STAGE_MAX_PAIRS &&
           r.layeredImageCount <= TSC_STAGE_MAX_PAIRS &&
           std::memchr(r.entry, 0, TSC_STAGE_MAX_NAME) != nullptr && r.entry[0] != '\0';
}

} // namespace

int32_t tscQueryShaderBinarySize(const tscSTAGE_SHADER *shader, uint32_t *size) {
    if (!isStage(shader) || size == nullptr)
        return -1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.modules.find(shader->id);
    if (it == s.modules.end() || binaryBytes(it->second.code.size()) > UINT32_MAX)
        return -1;
    *size = static_cast<uint32_t>(binaryBytes(it->second.code.size()));
    return 0;
}

int32_t tscSaveStageShader(const tscSTAGE_SHADER *shader, void *dst, uint32_t size) {
    if (!isStage(shader) || dst == nullptr)
        return -1;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.modules.find(shader->id);
    if (it == s.modules.end() || size != binaryBytes(it->second.code.size()))
        return -1;
    const std::vector<uint32_t> &code = it->second.code;
    auto *out = static_cast<uint8_t *>(dst);
    /* The record as it stands, its id and the bytes past its last field
     * cleared, so that the same stage always saves the same bytes. */
    tscSTAGE_SHADER record;
    std::memcpy(&record, shader, sizeof record);
    record.id = 0;
    constexpr size_t kUsed =
        offsetof(tscSTAGE_SHADER, layeredImageBinding) + sizeof record.layeredImageBinding;
    std::memset(reinterpret_cast<uint8_t *>(&record) + kUsed, 0, sizeof record - kUsed);
    uint8_t *body = out + sizeof(BinaryHead);
    std::memcpy(body, &record, sizeof record);
    std::memcpy(body + sizeof record, code.data(), code.size() * 4);
    const BinaryHead head{kBinaryMagic,          kBinaryVersion,   sizeof(tscSTAGE_SHADER),
                          uint32_t(code.size()), crcOf(out, size), 0};
    std::memcpy(out, &head, sizeof head);
    return 0;
}

int32_t tsc_pipe_testctl_seal_binary(void *bytes, uint32_t size) {
    if (bytes == nullptr || size < sizeof(BinaryHead))
        return -1;
    auto *b = static_cast<uint8_t *>(bytes);
    const uint32_t crc = crcOf(b, size);
    std::memcpy(b + offsetof(BinaryHead, crc), &crc, sizeof crc);
    return 0;
}

int32_t tscLoadStageShader(const void *src, uint32_t size, tscSTAGE_SHADER **shader) {
    if (shader == nullptr)
        return -1;
    *shader = nullptr;
    BinaryHead head;
    if (src == nullptr || size < sizeof head)
        return -1;
    const auto *in = static_cast<const uint8_t *>(src);
    std::memcpy(&head, in, sizeof head);
    if (head.magic != kBinaryMagic || head.version != kBinaryVersion ||
        head.recordBytes != sizeof(tscSTAGE_SHADER) || size != binaryBytes(head.moduleWords) ||
        head.reserved != 0 || head.crc != crcOf(in, size))
        return -1;
    const uint8_t *body = in + sizeof head;
    tscSTAGE_SHADER record;
    std::memcpy(&record, body, sizeof record);
    std::vector<uint32_t> code(head.moduleWords);
    std::memcpy(code.data(), body + sizeof record, code.size() * 4);
    if (!recordInBounds(record, code.size()) || !wellFormed(code))
        return -1;
    tscSTAGE_SHADER *out = newShader();
    if (out == nullptr)
        return -1;
    *out = record;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    out->id = s.nextId++;
    s.modules[out->id] = {std::move(code), std::string(out->entry), 1};
    *shader = out;
    return 0;
}

int32_t tscCopyStageShader(const tscSTAGE_SHADER *shader, tscSTAGE_SHADER **copy) {
    if (copy == nullptr)
        return -1;
    *copy = nullptr;
    if (!isStage(shader))
        return -1;
    tscSTAGE_SHADER *out = newShader();
    if (out == nullptr)
        return -1;
    *out = *shader;
    holdModule(out->id);
    *copy = out;
    return 0;
}

int32_t tscDestroyStageShader(tscSTAGE_SHADER *shader) {
    if (shader == nullptr)
        return 0;
    if (!isStage(shader))
        return -1;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto held = s.modules.find(shader->id);
        if (held != s.modules.end() && --held->second.holders == 0)
            s.modules.erase(held);
    }
    shader->magic = 0;
    std::free(shader);
    --g_liveShaders;
    return 0;
}

uint32_t tscQueryImgLdStSuppport(const void *hwCaps, uint32_t) {
    return hwCaps != nullptr;
}

int32_t qxOPT_SetFeature(uint64_t bits) {
    g_optionBits |= bits;
    return 0;
}

int32_t qxOPT_ResetFeature(uint64_t bits) {
    g_optionBits &= ~bits;
    return 0;
}

void tsc_pipe_testctl_reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.decodes.clear();
    s.compiles.clear();
    s.links.clear();
    s.readerKeepsLogs = true;
    std::memset(s.calls, 0, sizeof s.calls);
    std::memset(s.failAt, 0, sizeof s.failAt);
    s.registerBase = 1;
    s.descriptorEntries = 0;
    s.defaultUniformSize = 0;
    s.stageWord = 0;
    s.privatesSet = false;
    s.computeSet = false;
    s.fieldsSet = false;
    s.usage.clear();
    s.uniformBlockVec4 = 0;
    s.pushInMemory = 0;
    g_optionBits = 0;
    g_compileMicros = 0;
}

void tsc_pipe_testctl_set_compute(const tscCOMPUTE_PROGRAM *compute) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.computeSet = compute != nullptr;
    if (compute != nullptr)
        s.compute = *compute;
}

tscPROGRAM_FIELDS tsc_pipe_testctl_neutral_fields(void) {
    tscPROGRAM_FIELDS f{};
    f.sampleMaskRegister = -1;
    f.fe8 = -1;
    for (auto &list : f.stateValues)
        for (int32_t &v : list)
            v = -1;
    for (int32_t &t : f.renderTargets)
        t = -1;
    return f;
}

void tsc_pipe_testctl_set_program_fields(const tscPROGRAM_FIELDS *fields) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fieldsSet = fields != nullptr;
    if (fields != nullptr)
        s.fields = *fields;
}

void tsc_pipe_testctl_set_usage(const tscRESOURCE_USAGE *usage) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (usage != nullptr)
        s.usage.push_back(*usage);
}

void tsc_pipe_testctl_set_compile_time(uint32_t micros) {
    g_compileMicros = micros;
}

void tsc_pipe_testctl_fail(tsc_pipeline_call call, uint64_t nth) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failAt[call] = nth == 0 ? 0 : s.calls[call] + nth;
}

uint64_t tsc_pipe_testctl_calls(tsc_pipeline_call call) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[call];
}

int64_t tsc_pipe_testctl_live_shaders(void) {
    return g_liveShaders.load();
}

int64_t tsc_pipe_testctl_live_modules(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int64_t>(s.modules.size());
}

void tsc_pipe_testctl_set_link_privates(const tscPROGRAM_PRIVATES *privates) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.privatesSet = privates != nullptr;
    if (privates != nullptr)
        s.privates = *privates;
}

void tsc_pipe_testctl_set_placement(uint32_t uniformBlockVec4, uint32_t pushInMemory) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.uniformBlockVec4 = uniformBlockVec4;
    s.pushInMemory = pushInMemory;
}

void tsc_pipe_testctl_set_link_values(uint32_t registerBase, uint32_t descriptorEntries,
                                      uint32_t defaultUniformSize, uint32_t stageWord) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registerBase = registerBase;
    s.descriptorEntries = descriptorEntries;
    s.defaultUniformSize = defaultUniformSize;
    s.stageWord = stageWord;
}

int tsc_pipe_testctl_decode(uint64_t n, tscDECODE_PARAMS *params, tscSPEC_LIST *list,
                            char entry[TSC_STAGE_MAX_NAME], uint32_t *specCount) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.decodes.at(n) == nullptr)
        return -1;
    const DecodeCopy &c = *s.decodes.at(n);
    if (params != nullptr)
        *params = c.params;
    if (list != nullptr)
        *list = c.list;
    if (entry != nullptr) {
        std::strncpy(entry, c.entry.c_str(), TSC_STAGE_MAX_NAME - 1);
        entry[TSC_STAGE_MAX_NAME - 1] = 0;
    }
    if (specCount != nullptr)
        *specCount = c.specCount;
    return 0;
}

int tsc_pipe_testctl_decode_layout(uint64_t n, tscSTAGE_BINDING *bindingOut, uint32_t maxBindings,
                                   uint32_t *bindings, tscSTAGE_RANGE *rangeOut, uint32_t maxRanges,
                                   uint32_t *ranges) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.decodes.at(n) == nullptr)
        return -1;
    const DecodeCopy &c = *s.decodes.at(n);
    for (uint32_t i = 0; bindingOut != nullptr && i < maxBindings && i < c.bindings.size(); ++i)
        bindingOut[i] = c.bindings[i];
    for (uint32_t i = 0; rangeOut != nullptr && i < maxRanges && i < c.ranges.size(); ++i)
        rangeOut[i] = c.ranges[i];
    if (bindings != nullptr)
        *bindings = static_cast<uint32_t>(c.bindings.size());
    if (ranges != nullptr)
        *ranges = static_cast<uint32_t>(c.ranges.size());
    return 0;
}

int tsc_pipe_testctl_compile(uint64_t n, tscCOMPILE_PARAMS *params, uint32_t *stage,
                             uint64_t *optionBitsSeen) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const CompileCopy *c = s.compiles.at(n);
    if (c == nullptr)
        return -1;
    if (params != nullptr)
        *params = c->params;
    if (stage != nullptr)
        *stage = c->stage;
    if (optionBitsSeen != nullptr)
        *optionBitsSeen = c->optionBits;
    return 0;
}

int64_t tsc_pipe_testctl_backend_options(tsc_pipeline_call call, uint64_t n) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (call == TSC_PIPE_COMPILE && s.compiles.at(n) != nullptr)
        return s.compiles.at(n)->backEndOptions;
    if (call == TSC_PIPE_LINK && s.links.at(n) != nullptr)
        return s.links.at(n)->backEndOptions;
    return -1;
}

int tsc_pipe_testctl_compile_recompiles(uint64_t n, tscRECOMPILE_ENTRY *entries, uint32_t max) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.compiles.at(n) == nullptr)
        return -1;
    const auto &r = s.compiles.at(n)->recompiles;
    for (uint32_t e = 0; entries != nullptr && e < max && e < r.size(); ++e)
        entries[e] = r[e];
    return static_cast<int>(r.size());
}

int tsc_pipe_testctl_link(uint64_t n, tscLINK_PARAMS *params, tscLIBRARY_LINK *entries,
                          uint32_t max, uint32_t *count) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.links.at(n) == nullptr)
        return -1;
    const LinkCopy &c = *s.links.at(n);
    if (params != nullptr)
        *params = c.params;
    for (uint32_t e = 0; e < max && e < c.entries.size() && entries != nullptr; ++e)
        entries[e] = c.entries[e];
    if (count != nullptr)
        *count = static_cast<uint32_t>(c.entries.size());
    return 0;
}

int tsc_pipe_testctl_link_param(uint64_t n, uint32_t e, uint32_t param, tscLINK_PARAM *out) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const LinkCopy *c = s.links.at(n);
    if (out == nullptr || c == nullptr || e >= c->values.size() || param >= c->values[e].size())
        return -1;
    *out = c->values[e][param];
    return 0;
}

const char *tsc_pipe_testctl_link_name(uint64_t n, uint32_t e, int32_t param) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const LinkCopy *c = s.links.at(n);
    if (c == nullptr || e >= c->names.size() || param + 1 < 0 ||
        static_cast<size_t>(param + 1) >= c->names[e].size())
        return "";
    return c->names[e][static_cast<size_t>(param + 1)].c_str();
}

} // extern "C"
