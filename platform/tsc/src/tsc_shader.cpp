/* libTSC stand-in: the shader object. Everything given to an object is
 * recorded in its arrays; memory comes from libKAL so that the caller's
 * leak checks see it. */
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "kal_os.h"
#include "tsc.h"
#include "tsc_internal.h"

namespace {

// Shared by all shaders and atomic, so concurrent callers of qxSHADER_NextId get different
// numbers.
std::atomic<uint32_t> g_next_id{1};

/* Grows an array of elements of size elem to hold one more entry. */
int32_t grow(void **array, uint32_t *capacity, uint32_t count, size_t elem) {
    // Adders call this before each write, so count is at most the capacity and new memory is
    // needed only when the two are equal. Capacities run 8, 12, 18, 27 from an empty array.
    if (count < *capacity)
        return 0;
    /* Half as much again: the old and the new array are both held while the
     * entries move, so smaller steps keep that moment's high-water lower. */
    uint32_t wanted = *capacity < 8 ? 8 : *capacity + *capacity / 2;
    // The new block is obtained before the old one is touched. If that fails, the array, its
    // capacity and its entries stay as they were, and the adder can simply return the status.
    void *p = nullptr;
    int32_t status = qxoOS_Allocate(nullptr, wanted * elem, &p);
    if (status < 0)
        return status;
    /* The kept entries are copied; only the room after them starts zeroed. */
    const size_t kept = *array ? count * elem : 0;
    std::memset(static_cast<char *>(p) + kept, 0, wanted * elem - kept);
    // Entries are moved as raw bytes, so names and other blocks they point to keep their
    // addresses, but pointers to the entries themselves go stale. That is why a pointer handed out
    // by an adder holds only until its array next grows.
    if (*array) {
        std::memcpy(p, *array, kept);
        qxoOS_Free(nullptr, *array);
    }
    *array = p;
    *capacity = wanted;
    return 0;
}

/* A code of an instruction or source field one byte wide; false when the
 * value does not fit (the adder then refuses it rather than cut it short). */
bool byte_code(uint32_t value, uint8_t *field) {
    // The field is left unwritten on refusal. 0xFF passes and 0x100 does not.
    if (value > 0xFFu)
        return false;
    *field = static_cast<uint8_t>(value);
    return true;
}

// A null name is stored as an empty string, so entries that were added always have a name that
// strcmp can read, as qxSHADER_AddOutputIndexed does. The copy belongs to the entry and is freed
// in qxSHADER_Destroy or qxSHADER_AddUniformEx1's failure path.
int32_t dup_name(const char *name, char **out) {
    return qxoOS_StrDup(nullptr, name ? name : "", out);
}

// The null test must come first, since the tag is read through the pointer. qxSHADER_Construct
// stamps the tag and qxSHADER_Destroy clears it.
bool is_object(const qxSHADER *s) {
    return s && s->tag == qxSHADER_TAG;
}

// Common gate of the plain setters: it validates the object, then asks should_fail, and changes
// nothing itself. A setter must call it before writing any field, so that a refused call leaves
// the shader as it was.
int32_t setter(qxSHADER *shader) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_SETTER, &status))
        return status;
    return 0;
}

} // namespace

namespace tsc {
// Restarts the numbering at 1, so ids given out afterwards can repeat those of shaders that still
// exist.
void reset_shader_state() {
    g_next_id.store(1);
}
} // namespace tsc

extern "C" {

// Returns the value before the increment: the first call gives 1, the next 2. The number is not
// attached to any shader here; that takes qxSHADER_SetShaderID.
uint32_t qxSHADER_NextId(void) {
    return g_next_id.fetch_add(1);
}

// On success the caller owns the object and gives it back through qxSHADER_Destroy. *out is
// cleared first, so a failure after the null check never leaves an old pointer in it.
tscSTATUS qxSHADER_Construct(uint32_t kind, qxSHADER **out) {
    if (!out)
        return -1;
    *out = nullptr;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_CONSTRUCT, &status))
        return status;
    void *p = nullptr;
    status = qxoOS_Allocate(nullptr, sizeof(qxSHADER), &p);
    if (status < 0)
        return status;
    // Zeroing is what makes the new shader usable: all counts and capacities are 0, all arrays and
    // lists are null, and the instruction cursor is at slot 0 with currentSource 0, meaning
    // nothing is written there yet.
    std::memset(p, 0, sizeof(qxSHADER));
    qxSHADER *s = static_cast<qxSHADER *>(p);
    s->tag = qxSHADER_TAG;
    s->type = kind;
    tsc::count_shader(+1);
    *out = s;
    return 0;
}

// Releases the shader with all it owns. The failure check comes before anything is freed, so a
// refused call leaves the object whole and still in the caller's hands. It also comes before the
// null test, so even a null shader can return a failure status.
tscSTATUS qxSHADER_Destroy(qxSHADER *shader) {
    int32_t status;
    if (tsc::should_fail(TSC_SVC_DESTROY, &status))
        return status;
    if (!shader)
        return 0;
    if (!is_object(shader))
        return -1;
    // Blocks that entries point to are freed in these loops before the arrays that hold the
    // entries, because the pointers are read out of those arrays. An entry type that gains an
    // owned pointer needs its own release here.
    for (uint32_t i = 0; i < shader->attributeCount; ++i)
        qxoOS_Free(nullptr, shader->attributes[i].name);
    // Uniforms own two blocks each, the name and the copied dimension list made by
    // qxSHADER_AddUniformEx1.
    for (uint32_t i = 0; i < shader->uniformCount; ++i) {
        qxoOS_Free(nullptr, shader->uniforms[i].name);
        qxoOS_Free(nullptr, shader->uniforms[i].dimensions);
    }
    for (uint32_t i = 0; i < shader->uniformBlockCount; ++i)
        qxoOS_Free(nullptr, shader->uniformBlocks[i].name);
    for (uint32_t i = 0; i < shader->storageBlockCount; ++i)
        qxoOS_Free(nullptr, shader->storageBlocks[i].name);
    for (uint32_t i = 0; i < shader->outputCount; ++i)
        qxoOS_Free(nullptr, shader->outputs[i].name);
    for (uint32_t i = 0; i < shader->variableCount; ++i)
        qxoOS_Free(nullptr, shader->variables[i].name);
    qxoOS_Free(nullptr, shader->attributes);
    qxoOS_Free(nullptr, shader->uniforms);
    qxoOS_Free(nullptr, shader->uniformBlocks);
    qxoOS_Free(nullptr, shader->storageBlocks);
    qxoOS_Free(nullptr, shader->outputs);
    qxoOS_Free(nullptr, shader->variables);
    qxoOS_Free(nullptr, shader->code);
    qxoOS_Free(nullptr, shader->labels);
    // Functions are separate allocations reached through an array of pointers, so each one is
    // freed after its name and arguments, and the pointer array last.
    for (uint32_t i = 0; i < shader->functionCount; ++i) {
        qxoOS_Free(nullptr, shader->functions[i]->name);
        qxoOS_Free(nullptr, shader->functions[i]->arguments);
        qxoOS_Free(nullptr, shader->functions[i]);
    }
    qxoOS_Free(nullptr, shader->functions);
    qxoOS_Free(nullptr, shader->constantMemory);
    qxoOS_Free(nullptr, shader->binary);
    qxoOS_Free(nullptr, shader->source);
    // The shader owns the context set through qxSHADER_SetDebugInfo; with none set, the null
    // pointer is accepted and nothing happens. The returned status is not looked at, so the rest
    // of the release goes on regardless.
    tscDIDestroyContext(shader->debugInfo);
    // Only lists hanging from these two roots are released. Entries that qxSHADER_InsertList put
    // on some other root are not reached from here.
    for (qxSHADER_LIST *root : {shader->wClipList, shader->wClipForUniformList}) {
        while (root) {
            // The link is read before the entry is freed, since it lies inside that entry.
            qxSHADER_LIST *next = root->next;
            qxoOS_Free(nullptr, root);
            root = next;
        }
    }
    // The block stops passing is_object before it goes back to the allocator, and the live count
    // drops by the one that qxSHADER_Construct added.
    shader->tag = 0;
    tsc::count_shader(-1);
    return qxoOS_Free(nullptr, shader);
}

// Keeps a private copy of the bytes, so the caller may reuse its buffer at once. Null data is
// accepted only together with size 0, which still goes through the allocator but copies nothing.
tscSTATUS qxSHADER_Load(qxSHADER *shader, const void *data, uint32_t size) {
    if (!is_object(shader) || (size && !data))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_LOAD, &status))
        return status;
    void *copy = nullptr;
    status = qxoOS_Allocate(nullptr, size, &copy);
    if (status < 0)
        return status;
    if (size)
        std::memcpy(copy, data, size);
    // The old binary goes only once the new copy is complete. A failed allocation therefore keeps
    // the previous binary and size, and data may even point into the old binary.
    qxoOS_Free(nullptr, shader->binary);
    shader->binary = copy;
    shader->binarySize = size;
    return 0;
}

// pair must point to two values; both are copied.
tscSTATUS qxSHADER_SetCompilerVersion(qxSHADER *shader, const uint32_t *pair) {
    int32_t status = setter(shader);
    if (status < 0)
        return status;
    if (!pair)
        return -1;
    shader->compilerVersion[0] = pair[0];
    shader->compilerVersion[1] = pair[1];
    return 0;
}

// Generates a whole setter that passes through the setter gate and then stores v unchecked in the
// named field. Use it only for fields that take a single uint32_t and own no memory, as the old
// value is just overwritten.
#define TSC_SIMPLE_SETTER(fn, field)                                                               \
    tscSTATUS fn(qxSHADER *shader, uint32_t v) {                                                   \
        int32_t status = setter(shader);                                                           \
        if (status < 0)                                                                            \
            return status;                                                                         \
        shader->field = v;                                                                         \
        return 0;                                                                                  \
    }

// Each use expands to a complete function definition, so no semicolon follows.
TSC_SIMPLE_SETTER(qxSHADER_SetClientApiVersion, clientApiVersion)
TSC_SIMPLE_SETTER(qxSHADER_SetShaderID, id)
TSC_SIMPLE_SETTER(qxSHADER_SetDefaultUBO, defaultUBO)
TSC_SIMPLE_SETTER(qxSHADER_SetEarlyFragTest, earlyFragTest)
TSC_SIMPLE_SETTER(qxSHADER_SetNotStagesRelatedLinkError, notStagesRelatedLinkError)

tscSTATUS qxSHADER_SetConstantMemorySize(qxSHADER *shader, uint32_t size, const void *data) {
    int32_t status = setter(shader);
    if (status < 0)
        return status;
    // Size 0 is the way to drop the memory: no block is allocated, the old one is freed, and the
    // shader ends with a null pointer and size 0.
    if (size && !data)
        return -1;
    void *copy = nullptr;
    if (size) {
        status = qxoOS_Allocate(nullptr, size, &copy);
        if (status < 0)
            return status;
        std::memcpy(copy, data, size);
    }
    // Replaced last, so that a failed allocation leaves the earlier contents and their size in
    // agreement.
    qxoOS_Free(nullptr, shader->constantMemory);
    shader->constantMemory = copy;
    shader->constantMemorySize = size;
    return 0;
}

// The shader takes ownership of ctx and destroys it in qxSHADER_Destroy, so one context must not
// be given to two shaders. Passing null destroys the present context and leaves the shader without
// one.
tscSTATUS qxSHADER_SetDebugInfo(qxSHADER *shader, void *ctx) {
    int32_t status = setter(shader);
    if (status < 0)
        return status;
    // Setting the same context again must not destroy it, or the shader would keep a pointer to
    // freed memory.
    if (shader->debugInfo && shader->debugInfo != ctx)
        tscDIDestroyContext(shader->debugInfo);
    shader->debugInfo = ctx;
    return 0;
}

// Records that the step was requested by setting a flag; the uniforms and other arrays are not
// altered.
tscSTATUS qxSHADER_ExpandArraysOfArrays(qxSHADER *shader) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_EXPAND, &status))
        return status;
    shader->arraysOfArraysExpanded = 1;
    return 0;
}

// Sets a flag only; the recorded code and symbols stay as they are.
tscSTATUS qxSHADER_Pack(qxSHADER *shader) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_PACK, &status))
        return status;
    shader->packed = 1;
    return 0;
}

// Stores whether the flag was nonzero, so a later call with 0 clears an earlier mark.
tscSTATUS qxSHADER_AnalyzeFunctions(qxSHADER *shader, uint32_t flag) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_ANALYZE, &status))
        return status;
    shader->functionsAnalyzed = flag ? 1 : 0;
    return 0;
}

// Reserves a run of consecutive registers by moving a counter: with tempRegCount at 10, a count of
// 4 returns 10 and leaves 14, so registers 10 to 13 belong to the caller. The result is a register
// number, not a status; a bad object gives 0, which is also the first number of a new shader.
uint32_t qxSHADER_NewTempRegs(qxSHADER *shader, uint32_t count, uint32_t) {
    if (!is_object(shader))
        return 0;
    uint32_t first = shader->tempRegCount;
    shader->tempRegCount += count;
    return first;
}

// Gate of the calls that add symbols. It runs before the arrays are grown, so a refusal leaves
// them unchanged.
static int32_t add_symbol_check(qxSHADER *shader) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_ADD_SYMBOL, &status))
        return status;
    return 0;
}

// Shows the order the symbol adders share: check, make room, clear the slot, copy the name, fill
// in the fields, and raise the count last. The pointer put in out leads into the array and holds
// until that array grows or is reallocated; the index stays valid.
tscSTATUS qxSHADER_AddAttributeWithLocation(qxSHADER *shader, const char *name, uint32_t dataType,
                                            uint32_t precision, uint32_t length,
                                            uint32_t lengthCount, uint32_t isTexture,
                                            uint32_t shaderMode, int32_t location,
                                            int32_t extraIndex, uint32_t invariant,
                                            uint32_t precise, qxATTRIBUTE **out) {
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&shader->attributes), &shader->attributeCapacity,
                  shader->attributeCount, sizeof(qxATTRIBUTE));
    if (status < 0)
        return status;
    qxATTRIBUTE *a = &shader->attributes[shader->attributeCount];
    // The slot may hold remains of an earlier attempt that failed after this point, since such an
    // attempt leaves the count unchanged.
    std::memset(a, 0, sizeof *a);
    status = dup_name(name, &a->name);
    if (status < 0)
        return status;
    a->dataType = dataType;
    a->precision = precision;
    a->arrayLength = length;
    a->arrayLengthCount = lengthCount;
    a->isTexture = isTexture;
    a->shaderMode = shaderMode;
    a->location = location;
    a->extraIndex = extraIndex;
    a->invariant = invariant;
    a->precise = precise;
    // Counting the entry is the final step, so a failed name copy leaves no half-filled attribute
    // visible to searches or to qxSHADER_Destroy. The index equals the array position: the first
    // attribute gets 0.
    a->index = shader->attributeCount++;
    if (out)
        *out = a;
    return 0;
}

// Serves uniform and storage blocks alike, which share one entry type but live in separate arrays.
// Each array numbers its blocks from 0, so an index means something only together with the kind of
// block.
static int32_t add_block(qxSHADER *shader, qxUNIFORM_BLOCK **array, uint32_t *capacity,
                         uint32_t *count, const char *name, uint8_t memoryLayout,
                         int16_t uniformIndex, qxUNIFORM_BLOCK **out) {
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(array), capacity, *count, sizeof(qxUNIFORM_BLOCK));
    if (status < 0)
        return status;
    qxUNIFORM_BLOCK *b = &(*array)[*count];
    std::memset(b, 0, sizeof *b);
    status = dup_name(name, &b->name);
    if (status < 0)
        return status;
    b->memoryLayout = memoryLayout;
    b->uniformIndex = uniformIndex;
    b->index = (*count)++;
    if (out)
        *out = b;
    return 0;
}

tscSTATUS qxSHADER_AddUniformBlock(qxSHADER *shader, const char *name, uint8_t memoryLayout,
                                   int16_t uniformIndex, qxUNIFORM_BLOCK **out) {
    // Checked here although add_block checks too, because the call below takes addresses of
    // members inside shader and so needs a real object first.
    if (!is_object(shader))
        return -1;
    return add_block(shader, &shader->uniformBlocks, &shader->uniformBlockCapacity,
                     &shader->uniformBlockCount, name, memoryLayout, uniformIndex, out);
}

tscSTATUS qxSHADER_AddStorageBlock(qxSHADER *shader, const char *name, uint8_t memoryLayout,
                                   int16_t uniformIndex, qxUNIFORM_BLOCK **out) {
    if (!is_object(shader))
        return -1;
    return add_block(shader, &shader->storageBlocks, &shader->storageBlockCapacity,
                     &shader->storageBlockCount, name, memoryLayout, uniformIndex, out);
}

// Like the other lookups here, this tests for null pointers but not the tag, and never asks
// should_fail.
tscSTATUS qxSHADER_GetStorageBlockCount(qxSHADER *shader, uint32_t *count) {
    if (!shader || !count)
        return -1;
    *count = shader->storageBlockCount;
    return 0;
}

// Hands out a pointer into the array, not a copy. It goes stale when a further storage block makes
// the array grow, so fetch it again by index after adding.
tscSTATUS qxSHADER_GetStorageBlock(qxSHADER *shader, uint32_t index, qxUNIFORM_BLOCK **out) {
    if (!shader || !out || index >= shader->storageBlockCount)
        return -1;
    *out = &shader->storageBlocks[index];
    return 0;
}

tscSTATUS qxSHADER_GetUniformBlockCount(qxSHADER *shader, uint32_t *count) {
    if (!shader || !count)
        return -1;
    *count = shader->uniformBlockCount;
    return 0;
}

tscSTATUS qxSHADER_GetUniformBlock(qxSHADER *shader, uint32_t index, qxUNIFORM_BLOCK **out) {
    if (!shader || !out || index >= shader->uniformBlockCount)
        return -1;
    *out = &shader->uniformBlocks[index];
    return 0;
}

// An index equal to uniformCount is refused; slots between the count and the capacity are spare
// room, not uniforms.
tscSTATUS qxSHADER_GetUniform(qxSHADER *shader, uint32_t index, qxUNIFORM **out) {
    if (!shader || !out || index >= shader->uniformCount)
        return -1;
    *out = &shader->uniforms[index];
    return 0;
}

// Besides the entry itself it copies the dimension list and derives the total array size. The
// parent, sibling and member numbers are stored as given, without checking that such uniforms
// exist.
tscSTATUS qxSHADER_AddUniformEx1(qxSHADER *shader, const char *name, uint32_t dataType,
                                 uint32_t precision, int32_t location, int32_t binding,
                                 int32_t offset, uint32_t dimensionCount,
                                 const uint32_t *dimensions, uint32_t kind, uint16_t memberCount,
                                 int16_t parent, int16_t prevSibling, uint16_t imageFormat,
                                 int16_t *index, qxUNIFORM **out) {
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    if (dimensionCount && !dimensions)
        return -1;
    status = grow(reinterpret_cast<void **>(&shader->uniforms), &shader->uniformCapacity,
                  shader->uniformCount, sizeof(qxUNIFORM));
    if (status < 0)
        return status;
    qxUNIFORM *u = &shader->uniforms[shader->uniformCount];
    std::memset(u, 0, sizeof *u);
    status = dup_name(name, &u->name);
    if (status < 0)
        return status;
    // Starts at 1 so that a uniform without dimensions counts as one element and the product below
    // has a neutral start.
    u->arraySize = 1;
    if (dimensionCount) {
        void *dims = nullptr;
        status = qxoOS_Allocate(nullptr, dimensionCount * sizeof(uint32_t), &dims);
        // The name must be freed here: the uniform is not counted yet, so qxSHADER_Destroy would
        // never reach it, and the next add clears the slot.
        if (status < 0) {
            qxoOS_Free(nullptr, u->name);
            u->name = nullptr;
            return status;
        }
        std::memcpy(dims, dimensions, dimensionCount * sizeof(uint32_t));
        u->dimensions = static_cast<uint32_t *>(dims);
        // Dimensions {3, 4} give 1 * 3 * 4 = 12 elements; a dimension of 0 makes the total 0.
        for (uint32_t i = 0; i < dimensionCount; ++i)
            u->arraySize *= dimensions[i];
    }
    u->dataType = dataType;
    u->precision = precision;
    u->location = location;
    u->binding = binding;
    u->offset = offset;
    u->dimensionCount = dimensionCount;
    u->category = static_cast<uint8_t>(kind);
    u->memberCount = memberCount;
    u->parent = parent;
    u->prevSibling = prevSibling;
    u->imageFormat = imageFormat;
    // These links have no parameter. They are set to -1 because the zero left by memset would be a
    // valid index.
    u->blockIndex = -1;
    u->baseBindingUniform = -1;
    u->extraIndex = -1;
    u->index = shader->uniformCount++;
    // The index and the pointer can each be left out by passing null.
    if (index)
        *index = static_cast<int16_t>(u->index);
    if (out)
        *out = u;
    return 0;
}

// Follows the same steps as the attribute adder. Names are not compared with existing outputs,
// which lets qxSHADER_AddOutputIndexed record several entries under one name.
tscSTATUS qxSHADER_AddOutputWithLocation(qxSHADER *shader, const char *name, uint32_t dataType,
                                         uint32_t precision, uint32_t isArray, uint32_t length,
                                         uint32_t tempRegister, uint32_t shaderMode,
                                         int32_t location, int32_t extraIndex, uint32_t invariant,
                                         uint32_t precise, qxOUTPUT **out) {
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&shader->outputs), &shader->outputCapacity,
                  shader->outputCount, sizeof(qxOUTPUT));
    if (status < 0)
        return status;
    qxOUTPUT *o = &shader->outputs[shader->outputCount];
    std::memset(o, 0, sizeof *o);
    status = dup_name(name, &o->name);
    if (status < 0)
        return status;
    o->dataType = dataType;
    o->precision = precision;
    o->isArray = isArray;
    o->arrayLength = length;
    o->tempIndex = tempRegister;
    o->shaderMode = shaderMode;
    o->location = location;
    o->extraIndex = extraIndex;
    o->invariant = invariant;
    o->precise = precise;
    o->index = shader->outputCount++;
    if (out)
        *out = o;
    return 0;
}

// Finds the first output of that name whose array length covers index, then adds a new output for
// that one element. An unknown name or an index beyond the length gives -1. The array must have
// been added before its elements.
tscSTATUS qxSHADER_AddOutputIndexed(qxSHADER *shader, const char *name, uint32_t index,
                                    uint32_t tempRegister) {
    // should_fail is asked here and again inside qxSHADER_AddOutputWithLocation, so one successful
    // call passes the symbol check twice.
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    for (uint32_t i = 0; i < shader->outputCount; ++i) {
        qxOUTPUT *o = &shader->outputs[i];
        if (std::strcmp(o->name, name ? name : "") == 0 && index < o->arrayLength) {
            /* Elements are recorded as outputs of their own with their register. */
            qxOUTPUT copy = *o;
            // The values are taken from a copy because adding may grow the outputs array and free
            // the memory o points into. copy.name stays readable, since growth moves the entries
            // but not their name blocks.
            qxOUTPUT *added = nullptr;
            // An element gets length 1 and its own register. Its location follows from the array:
            // location 2 with index 3 gives 5, while a negative location stays unassigned as -1.
            status = qxSHADER_AddOutputWithLocation(
                shader, copy.name, copy.dataType, copy.precision, copy.isArray, 1, tempRegister,
                copy.shaderMode,
                copy.location < 0 ? -1 : copy.location + static_cast<int32_t>(index),
                copy.extraIndex, copy.invariant, copy.precise, &added);
            if (status < 0)
                return status;
            // The adder has no parameter for the layout qualifier, so it is carried over
            // afterwards. It must be set on the array output before its elements are added, since
            // later changes do not reach them.
            added->layoutQualifier = copy.layoutQualifier;
            return 0;
        }
    }
    return -1;
}

// Gives back the index alone, not a pointer, so the result is not affected when the variables
// array moves.
tscSTATUS qxSHADER_AddVariableEx1(qxSHADER *shader, const char *name, uint32_t tempRegister,
                                  uint32_t dataType, uint32_t kind, uint32_t flags,
                                  uint32_t arrayLength, int16_t *index) {
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&shader->variables), &shader->variableCapacity,
                  shader->variableCount, sizeof(qxVARIABLE));
    if (status < 0)
        return status;
    qxVARIABLE *v = &shader->variables[shader->variableCount];
    std::memset(v, 0, sizeof *v);
    status = dup_name(name, &v->name);
    if (status < 0)
        return status;
    v->tempIndex = tempRegister;
    v->dataType = dataType;
    v->kind = kind;
    v->flags = flags;
    v->arrayLength = arrayLength;
    v->index = shader->variableCount++;
    if (index)
        *index = static_cast<int16_t>(v->index);
    return 0;
}

// Puts the new entry at the head, so the newest comes first and duplicate keys are allowed. The
// root may be one of the two lists in the shader, which qxSHADER_Destroy frees, or a list the
// caller keeps.
tscSTATUS qxSHADER_InsertList(qxSHADER *shader, qxSHADER_LIST **root, uint32_t key, uint32_t data0,
                              uint32_t data1) {
    if (!is_object(shader) || !root)
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_ADD_SYMBOL, &status))
        return status;
    void *p = nullptr;
    status = qxoOS_Allocate(nullptr, sizeof(qxSHADER_LIST), &p);
    if (status < 0)
        return status;
    qxSHADER_LIST *entry = static_cast<qxSHADER_LIST *>(p);
    entry->key = key;
    entry->data[0] = data0;
    entry->data[1] = data1;
    // The entry is linked to the old head before the root is switched; the other order would lose
    // the rest of the list.
    entry->next = *root;
    *root = entry;
    return 0;
}

// Returns 1 or 0 rather than a status. With duplicate keys it finds the entry inserted last, and
// on a miss *entry is left as it was, so test the result before using it.
int32_t qxSHADER_FindList(qxSHADER *shader, qxSHADER_LIST *root, uint32_t key,
                          qxSHADER_LIST **entry) {
    if (!is_object(shader))
        return 0;
    for (; root; root = root->next) {
        if (root->key == key) {
            if (entry)
                *entry = root;
            return 1;
        }
    }
    return 0;
}

// The index is the one assigned when the uniform was added, which is also its position in the
// array and the number that instruction sources store.
tscSTATUS qxUNIFORM_GetIndex(const qxUNIFORM *uniform, uint32_t *index) {
    if (!uniform || !index)
        return -1;
    *index = uniform->index;
    return 0;
}

tscSTATUS qxATTRIBUTE_GetIndex(const qxATTRIBUTE *attribute, uint32_t *index) {
    if (!attribute || !index)
        return -1;
    *index = attribute->index;
    return 0;
}

// Changes the entry in place through the caller's pointer, so that pointer must be newer than the
// last growth of the uniforms array.
tscSTATUS qxUNIFORM_SetFormat(qxUNIFORM *uniform, uint32_t format, uint32_t isPointer) {
    (void)isPointer;
    if (!uniform)
        return -1;
    uniform->format = format;
    return 0;
}

// Affects this entry only; elements that were already split off by qxSHADER_AddOutputIndexed keep
// their own value.
tscSTATUS qxOUTPUT_SetLayoutQualifier(qxOUTPUT *output, uint32_t layoutQualifier) {
    if (!output)
        return -1;
    output->layoutQualifier = layoutQualifier;
    return 0;
}

/* Where the next opcode goes: the current slot when nothing of it is
 * written yet, else the next one (at most the end). */
static uint32_t next_slot(const qxSHADER *shader) {
    // A new shader has cursor 0, currentSource 0 and codeCount 0, giving slot 0. After one opcode
    // currentSource is 1 and codeCount 1, so the slot moves on to 1, the end. The 64-bit type
    // allows signed comparison with the unsigned count.
    int64_t slot = shader->currentCode < 0 ? 0 : shader->currentCode;
    if (shader->currentSource != 0 && slot < shader->codeCount)
        ++slot;
    if (slot > shader->codeCount)
        slot = shader->codeCount;
    return static_cast<uint32_t>(slot);
}

// Gate of the calls that add opcodes, sources, labels and NOPs, with its own service code so they
// can be made to fail apart from the symbol adders.
static int32_t add_code_check(qxSHADER *shader) {
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_ADD_CODE, &status))
        return status;
    return 0;
}

// Writes the instruction that later source, rounding, saturation and type calls act on. Call it
// first, then its sources in order. When the cursor stands before the end, the next instruction is
// overwritten, not pushed along.
tscSTATUS qxSHADER_AddOpcodeConditionIndexedWithPrecision(qxSHADER *shader, uint32_t opcode,
                                                          uint32_t condition,
                                                          uint32_t targetRegister, uint32_t enable,
                                                          uint32_t indexMode,
                                                          uint16_t indexRegister, uint32_t format,
                                                          uint32_t precision, uint32_t srcLoc) {
    int32_t status = add_code_check(shader);
    if (status < 0)
        return status;
    // Values too wide for their byte are refused before the code array or the cursor changes.
    if (opcode >= qxSL_OPCODE_COUNT || format > 0xFFu || precision > 0xFFu)
        return -1;
    const uint32_t slot = next_slot(shader);
    // Only a slot at the end needs room and raises the count; an earlier slot already exists.
    if (slot == shader->codeCount) {
        status = grow(reinterpret_cast<void **>(&shader->code), &shader->codeCapacity,
                      shader->codeCount, sizeof(qxSL_INSTRUCTION));
        if (status < 0)
            return status;
        ++shader->codeCount;
    }
    shader->currentCode = static_cast<int32_t>(slot);
    // 1 means the opcode is written and its first source comes next; it also makes next_slot step
    // past this instruction.
    shader->currentSource = 1;
    qxSL_INSTRUCTION *c = &shader->code[slot];
    // Clears sources and label of whatever instruction was in this slot before, so sourceCount
    // starts at 0.
    std::memset(c, 0, sizeof *c);
    c->opcode = static_cast<uint8_t>(opcode);
    c->condition = static_cast<uint8_t>(condition);
    c->indexRegister = indexRegister;
    // The low four bits hold the enable mask and bits 4 to 6 the index mode: enable 0xF with mode
    // 2 gives 0x2F. Higher bits of either value are dropped.
    c->control = static_cast<uint8_t>((enable & 0xF) | ((indexMode & 0x7) << 4));
    c->targetRegister = targetRegister;
    c->format = static_cast<uint8_t>(format);
    c->precision = static_cast<uint8_t>(precision);
    c->srcLoc = srcLoc;
    return 0;
}

// The unconditional, unindexed form of the call above.
tscSTATUS qxSHADER_AddOpcode(qxSHADER *shader, uint32_t opcode, uint32_t targetRegister,
                             uint32_t enable, uint32_t format, uint32_t precision,
                             uint32_t srcLoc) {
    return qxSHADER_AddOpcodeConditionIndexedWithPrecision(shader, opcode, qxSL_ALWAYS,
                                                           targetRegister, enable, qxSL_NOT_INDEXED,
                                                           0, format, precision, srcLoc);
}

// Attaches one source to the current instruction. The bounds check also rejects a source given
// before any opcode, when currentSource is still 0.
static int32_t add_source(qxSHADER *shader, const qxSL_SOURCE &source) {
    int32_t status = add_code_check(shader);
    if (status < 0)
        return status;
    if (shader->currentCode < 0 ||
        static_cast<uint32_t>(shader->currentCode) >= shader->codeCount ||
        shader->currentSource < 1 || shader->currentSource > 2)
        return -1;
    qxSL_INSTRUCTION *c = &shader->code[shader->currentCode];
    // currentSource counts from 1 and the array from 0. The first source goes to source[0] and
    // sets sourceCount to 1, the second to source[1] and sets it to 2; currentSource is then 3 and
    // a third source is refused.
    c->source[shader->currentSource - 1] = source;
    c->sourceCount = static_cast<uint8_t>(shader->currentSource++);
    return 0;
}

tscSTATUS qxSHADER_AddSourceIndexedWithPrecision(qxSHADER *shader, uint32_t kind, uint32_t index,
                                                 uint32_t swizzle, uint32_t indexMode,
                                                 uint16_t indexRegister, uint32_t format,
                                                 uint32_t precision) {
    // The source is built on the side and handed over complete, so a value that does not fit
    // leaves the instruction untouched. The object itself is checked later, in add_source.
    qxSL_SOURCE s{};
    if (!byte_code(kind, &s.kind) || !byte_code(swizzle, &s.swizzle) ||
        !byte_code(indexMode, &s.indexMode) || !byte_code(format, &s.format) ||
        !byte_code(precision, &s.precision))
        return -1;
    s.index = index;
    s.indexRegister = indexRegister;
    return add_source(shader, s);
}

tscSTATUS qxSHADER_AddSourceConstantFormattedWithPrecision(qxSHADER *shader, const void *value,
                                                           uint32_t format, uint32_t precision) {
    if (!value)
        return -1;
    qxSL_SOURCE s{};
    if (!byte_code(format, &s.format) || !byte_code(precision, &s.precision))
        return -1;
    s.kind = qxSL_SOURCE_CONSTANT;
    // Copies the full size of the value field whatever the format, so value must point to at least
    // that many readable bytes. Copying bytes also avoids any demand on its alignment or type.
    std::memcpy(&s.value, value, sizeof s.value);
    return add_source(shader, s);
}

tscSTATUS qxSHADER_AddSourceConstantFormatted(qxSHADER *shader, const void *value,
                                              uint32_t format) {
    return qxSHADER_AddSourceConstantFormattedWithPrecision(shader, value, format,
                                                            qxSHADER_PRECISION_DEFAULT);
}

// Changes the instruction last written, so it has to come after its opcode and before the next
// one. Without any instruction it gives -1.
tscSTATUS qxSHADER_UpdateResOpType(qxSHADER *shader, uint32_t type) {
    if (!is_object(shader) || shader->currentCode < 0 ||
        static_cast<uint32_t>(shader->currentCode) >= shader->codeCount)
        return -1;
    return byte_code(type, &shader->code[shader->currentCode].resOpType) ? 0 : -1;
}

// Works on the whole current instruction, not on one source, and can be called before or after the
// sources are added.
tscSTATUS qxSHADER_AddRoundingMode(qxSHADER *shader, uint32_t rounding) {
    if (!is_object(shader) || shader->currentCode < 0 ||
        static_cast<uint32_t>(shader->currentCode) >= shader->codeCount)
        return -1;
    return byte_code(rounding, &shader->code[shader->currentCode].rounding) ? 0 : -1;
}

// Writing the next opcode in the same slot would reset this, as the opcode call clears the
// instruction.
tscSTATUS qxSHADER_AddSaturation(qxSHADER *shader, uint32_t saturation) {
    if (!is_object(shader) || shader->currentCode < 0 ||
        static_cast<uint32_t>(shader->currentCode) >= shader->codeCount)
        return -1;
    return byte_code(saturation, &shader->code[shader->currentCode].saturation) ? 0 : -1;
}

// Opens a gap of count empty instructions in front of index; an index equal to codeCount appends
// them. The last two parameters have no effect.
tscSTATUS qxSHADER_InsertNOP2BeforeCode(qxSHADER *shader, uint32_t index, uint32_t count,
                                        uint32_t retargetJumps, uint32_t mergeLabels) {
    (void)retargetJumps;
    (void)mergeLabels;
    int32_t status = add_code_check(shader);
    if (status < 0)
        return status;
    // The last test keeps codeCount + count from wrapping around in 32 bits, on which the capacity
    // test and the sizes below rely.
    if (count == 0 || index > shader->codeCount || count > UINT32_MAX - shader->codeCount)
        return -1;
    // Grows to exactly the size needed, unlike grow. The new block need not be zeroed, since the
    // copy, the move and the clearing together fill every slot.
    if (shader->codeCount + count > shader->codeCapacity) {
        void *p = nullptr;
        const uint32_t wanted = shader->codeCount + count;
        status =
            qxoOS_Allocate(nullptr, static_cast<size_t>(wanted) * sizeof(qxSL_INSTRUCTION), &p);
        if (status < 0)
            return status;
        if (shader->code)
            std::memcpy(p, shader->code, shader->codeCount * sizeof(qxSL_INSTRUCTION));
        qxoOS_Free(nullptr, shader->code);
        shader->code = static_cast<qxSL_INSTRUCTION *>(p);
        shader->codeCapacity = wanted;
    }
    // The ranges can overlap, hence memmove. With 5 instructions, index 2 and count 2, slots 2 to
    // 4 move to 4 to 6, slots 2 and 3 are cleared, and the count becomes 7.
    std::memmove(&shader->code[index + count], &shader->code[index],
                 (shader->codeCount - index) * sizeof(qxSL_INSTRUCTION));
    std::memset(&shader->code[index], 0, count * sizeof(qxSL_INSTRUCTION)); /* qxSL_NOP */
    shader->codeCount += count;
    /* A label at or after index keeps marking the instruction it marked. */
    for (uint32_t i = 0; i < shader->labelCount; ++i)
        if (shader->labels[i].code >= index)
            shader->labels[i].code += count;
    // The cursor follows its instruction so that further sources still reach it: in the same
    // example 4 becomes 6. codeCount already includes the gap, so count is taken off to compare
    // with the old end.
    if (shader->currentCode >= 0 && static_cast<uint32_t>(shader->currentCode) >= index &&
        static_cast<uint32_t>(shader->currentCode) < shader->codeCount - count)
        shader->currentCode += static_cast<int32_t>(count);
    return 0;
}

// Common part of the attribute, uniform and output sources. The symbol is stored by its index, so
// the instruction stays correct when the symbol arrays move; reg goes to the offset field.
static int32_t add_symbol_source(qxSHADER *shader, uint32_t kind, uint32_t index, uint32_t swizzle,
                                 uint32_t reg, uint32_t indexMode, uint32_t indexLevel,
                                 uint16_t indexRegister, uint32_t format, uint32_t precision) {
    qxSL_SOURCE s{};
    if (!byte_code(kind, &s.kind) || !byte_code(swizzle, &s.swizzle) ||
        !byte_code(indexMode, &s.indexMode) || !byte_code(format, &s.format) ||
        !byte_code(precision, &s.precision))
        return -1;
    s.index = index;
    s.offset = reg;
    s.indexLevel = indexLevel;
    s.indexRegister = indexRegister;
    return add_source(shader, s);
}

// The attribute is only read for its index and is not checked to belong to this shader.
tscSTATUS qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(
    qxSHADER *shader, qxATTRIBUTE *attribute, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint16_t indexRegister, uint32_t format, uint32_t precision) {
    if (!attribute)
        return -1;
    return add_symbol_source(shader, qxSL_SOURCE_ATTRIBUTE, attribute->index, swizzle, reg,
                             indexMode, 0, indexRegister, format, precision);
}

// Of the three symbol sources only this one passes an index level on; the other two give 0.
tscSTATUS qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(
    qxSHADER *shader, qxUNIFORM *uniform, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint32_t indexLevel, uint16_t indexRegister, uint32_t format, uint32_t precision) {
    if (!uniform)
        return -1;
    return add_symbol_source(shader, qxSL_SOURCE_UNIFORM, uniform->index, swizzle, reg, indexMode,
                             indexLevel, indexRegister, format, precision);
}

// For an element added by qxSHADER_AddOutputIndexed, pass that element's own entry, as it has an
// index different from its array's.
tscSTATUS qxSHADER_AddSourceOutputIndexedFormattedWithPrecision(
    qxSHADER *shader, qxOUTPUT *output, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint16_t indexRegister, uint32_t format, uint32_t precision) {
    if (!output)
        return -1;
    return add_symbol_source(shader, qxSL_SOURCE_OUTPUT, output->index, swizzle, reg, indexMode, 0,
                             indexRegister, format, precision);
}

// Writes an opcode with no target register and an empty enable mask, then stores the label number.
// The label need not exist yet, so forward jumps can be recorded.
tscSTATUS qxSHADER_AddOpcodeConditionalFormatted(qxSHADER *shader, uint32_t opcode,
                                                 uint32_t condition, uint32_t format,
                                                 uint32_t label, uint32_t srcLoc) {
    int32_t status = qxSHADER_AddOpcodeConditionIndexedWithPrecision(
        shader, opcode, condition, 0, 0, qxSL_NOT_INDEXED, 0, format, 0, srcLoc);
    if (status < 0)
        return status;
    // currentCode was just set by the successful call above, so it names the new instruction.
    shader->code[shader->currentCode].label = label;
    return 0;
}

tscSTATUS qxSHADER_AddOpcodeConditional(qxSHADER *shader, uint32_t opcode, uint32_t condition,
                                        uint32_t label, uint32_t srcLoc) {
    return qxSHADER_AddOpcodeConditionalFormatted(shader, opcode, condition, qxSL_FLOAT, label,
                                                  srcLoc);
}

// Marks the place where the next opcode will go. Until that opcode is added the recorded slot can
// equal codeCount, one past the last instruction.
tscSTATUS qxSHADER_AddLabel(qxSHADER *shader, uint32_t label) {
    int32_t status = add_code_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&shader->labels), &shader->labelCapacity,
                  shader->labelCount, sizeof(qxSL_LABEL));
    if (status < 0)
        return status;
    shader->labels[shader->labelCount].label = label;
    shader->labels[shader->labelCount].code = next_slot(shader);
    ++shader->labelCount;
    return 0;
}

// Returns the instruction slot, or -1 when there is none. Labels are not kept unique; of
// duplicates, the one added first wins.
int32_t qxSHADER_FindLabel(const qxSHADER *shader, uint32_t label) {
    if (!is_object(shader))
        return -1;
    for (uint32_t i = 0; i < shader->labelCount; ++i)
        if (shader->labels[i].label == label)
            return static_cast<int32_t>(shader->labels[i].code);
    return -1;
}

uint32_t qxSHADER_GetInstructionCount(const qxSHADER *shader) {
    return is_object(shader) ? shader->codeCount : 0;
}

/* Grows a table's capacity to count entries (never shrinks). */
static int32_t reserve(qxSHADER *shader, void **array, uint32_t *capacity, uint32_t used,
                       uint32_t count, size_t elem) {
    // The failure check precedes the capacity test, so a call can be refused even when there is
    // already enough room.
    if (!is_object(shader))
        return -1;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_ADD_SYMBOL, &status))
        return status;
    if (count <= *capacity)
        return 0;
    void *p = nullptr;
    status = qxoOS_Allocate(nullptr, static_cast<size_t>(count) * elem, &p);
    if (status < 0)
        return status;
    // Clears the whole new table, then copies the used entries over its start. As with grow,
    // pointers to entries in the old table go stale.
    std::memset(p, 0, static_cast<size_t>(count) * elem);
    if (*array) {
        std::memcpy(p, *array, used * elem);
        qxoOS_Free(nullptr, *array);
    }
    *array = p;
    *capacity = count;
    return 0;
}

// Reserving for the expected number up front avoids repeated growth and keeps entry pointers valid
// until that number is passed. The entry count itself does not change.
tscSTATUS qxSHADER_ReallocateAttributes(qxSHADER *shader, uint32_t count) {
    return reserve(shader, reinterpret_cast<void **>(&shader->attributes),
                   &shader->attributeCapacity, shader->attributeCount, count, sizeof(qxATTRIBUTE));
}

tscSTATUS qxSHADER_ReallocateUniforms(qxSHADER *shader, uint32_t count) {
    return reserve(shader, reinterpret_cast<void **>(&shader->uniforms), &shader->uniformCapacity,
                   shader->uniformCount, count, sizeof(qxUNIFORM));
}

tscSTATUS qxSHADER_ReallocateVariables(qxSHADER *shader, uint32_t count) {
    return reserve(shader, reinterpret_cast<void **>(&shader->variables), &shader->variableCapacity,
                   shader->variableCount, count, sizeof(qxVARIABLE));
}

tscSTATUS qxSHADER_ReallocateOutputs(qxSHADER *shader, uint32_t count) {
    return reserve(shader, reinterpret_cast<void **>(&shader->outputs), &shader->outputCapacity,
                   shader->outputCount, count, sizeof(qxOUTPUT));
}

// The elements are pointers, so only the table moves; qxFUNCTION pointers held by callers stay
// valid.
tscSTATUS qxSHADER_ReallocateFunctions(qxSHADER *shader, uint32_t count) {
    return reserve(shader, reinterpret_cast<void **>(&shader->functions), &shader->functionCapacity,
                   shader->functionCount, count, sizeof(qxFUNCTION *));
}

// Each function gets its own allocation, so unlike the other symbols its pointer holds until the
// shader is destroyed.
tscSTATUS qxSHADER_AddFunction(qxSHADER *shader, const char *name, qxFUNCTION **out) {
    if (!out)
        return -1;
    *out = nullptr;
    int32_t status = add_symbol_check(shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&shader->functions), &shader->functionCapacity,
                  shader->functionCount, sizeof(qxFUNCTION *));
    if (status < 0)
        return status;
    void *p = nullptr;
    status = qxoOS_Allocate(nullptr, sizeof(qxFUNCTION), &p);
    if (status < 0)
        return status;
    std::memset(p, 0, sizeof(qxFUNCTION));
    qxFUNCTION *f = static_cast<qxFUNCTION *>(p);
    status = dup_name(name, &f->name);
    if (status < 0) {
        // The function is not in the table yet, so nothing else would free it.
        qxoOS_Free(nullptr, f);
        return status;
    }
    f->index = shader->functionCount;
    // Labels follow from the index: the third function gets the base plus 2. Other code labels
    // should keep out of this range, since qxSHADER_FindLabel compares plain numbers.
    f->label = qxFUNCTION_LABEL_BASE + f->index;
    // The back pointer lets the begin and end calls reject a function of another shader, and gives
    // qxFUNCTION_AddArgument an object to check.
    f->shader = shader;
    shader->functions[shader->functionCount++] = f;
    *out = f;
    return 0;
}

// Places the function's label at the next free slot, so calls can find the body. qxSHADER_AddLabel
// also does the object check.
tscSTATUS qxSHADER_BeginFunction(qxSHADER *shader, qxFUNCTION *function) {
    if (!function || function->shader != shader)
        return -1;
    const int32_t status = qxSHADER_AddLabel(shader, function->label);
    if (status == 0) {
        // Gives the same slot the label recorded, as adding a label does not move the cursor.
        function->codeStart = next_slot(shader);
        function->hasBody = 0;
    }
    return status;
}

tscSTATUS qxSHADER_EndFunction(qxSHADER *shader, qxFUNCTION *function) {
    if (!is_object(shader) || !function || function->shader != shader)
        return -1;
    // The end is exclusive: with instructions in slots 4 and 5, codeStart is 4 and codeEnd 6. A
    // function with no instructions has both equal.
    function->codeEnd = next_slot(shader);
    function->hasBody = 1;
    return 0;
}

// The label exists as soon as the function is added, so calls to it can be written before its
// body.
tscSTATUS qxFUNCTION_GetLabel(const qxFUNCTION *function, uint32_t *label) {
    if (!function || !label)
        return -1;
    *label = function->label;
    return 0;
}

// Appends in call order, and the arguments array belongs to the function. The variable and
// register numbers are stored without being looked up.
tscSTATUS qxFUNCTION_AddArgument(qxFUNCTION *function, uint32_t variableIndex, uint32_t tempIndex,
                                 uint32_t enable, uint32_t qualifier, uint32_t precision,
                                 uint32_t flags) {
    if (!function)
        return -1;
    int32_t status = add_symbol_check(function->shader);
    if (status < 0)
        return status;
    status = grow(reinterpret_cast<void **>(&function->arguments), &function->argumentCapacity,
                  function->argumentCount, sizeof(qxFUNCTION_ARGUMENT));
    if (status < 0)
        return status;
    qxFUNCTION_ARGUMENT &a = function->arguments[function->argumentCount++];
    a.variableIndex = variableIndex;
    a.tempIndex = tempIndex;
    a.enable = enable;
    a.qualifier = qualifier;
    a.precision = precision;
    a.flags = flags;
    return 0;
}

} // extern "C"
