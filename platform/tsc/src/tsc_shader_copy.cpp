/* libTSC stand-in: deep copy of a shader object. The copy owns every
 * array and string it holds, so either object can be destroyed first. */
#include <cstring>

#include "kal_os.h"
#include "tsc.h"

namespace {

/* count elements of elem bytes into a fresh block (NULL for none). */
int32_t copyArray(const void *from, uint32_t count, size_t elem, void **out) {
    *out = nullptr;
    // Nothing to copy counts as success with a null result. Callers therefore test the pointer as
    // well as the status, and reset their count or size when it is null.
    if (count == 0 || from == nullptr)
        return 0;
    void *p = nullptr;
    const int32_t status = qxoOS_Allocate(nullptr, count * elem, &p);
    if (status < 0)
        return status;
    std::memcpy(p, from, count * elem);
    *out = p;
    return 0;
}

// Copies records byte for byte, so a pointer inside a record still refers to the source's memory.
// A caller whose records own something must replace those pointers before the copy can be
// destroyed.
template <typename T> int32_t copyRecords(const T *from, uint32_t count, T **out) {
    void *p = nullptr;
    // On failure p is still null, so *out ends null rather than unset.
    const int32_t status = copyArray(from, count, sizeof(T), &p);
    *out = static_cast<T *>(p);
    return status;
}

// A record without a name is valid: null stays null and the status is 0.
int32_t copyName(const char *from, char **out) {
    *out = nullptr;
    return from == nullptr ? 0 : qxoOS_StrDup(nullptr, from, out);
}

// Overload resolution prefers this non-template version for uniforms, the record type here that
// owns an array besides its name. The template below does nothing for the other types.
void clearOwned(qxUNIFORM *u) {
    u->dimensions = nullptr;
}
template <typename T> void clearOwned(T *) {}

/* Named records: the names (and a uniform's dimensions) are copied one by
 * one, and *count is how many the copy holds when a copy fails. */
template <typename T>
int32_t copyNamed(const T *from, uint32_t n, T **out, uint32_t *count, uint32_t *capacity) {
    *count = *capacity = 0;
    int32_t status = copyRecords(from, n, out);
    // When the source has no records, the count and capacity stay at the 0 set above, matching the
    // null array.
    if (status < 0 || *out == nullptr)
        return status;
    *capacity = n;
    // All borrowed pointers are cleared before the first name is duplicated. If this were done
    // inside the copying loop, a failure halfway would leave later records pointing at the
    // source's strings.
    for (uint32_t i = 0; i < n; ++i) {
        (*out)[i].name = nullptr;
        clearOwned(&(*out)[i]);
    }
    // The count is raised before the name is copied, so the record being worked on is already
    // covered. If the third of five names fails, the count is 3 and the last two records hold null
    // names.
    for (uint32_t i = 0; i < n; ++i) {
        *count = i + 1;
        status = copyName(from[i].name, &(*out)[i].name);
        if (status < 0)
            return status;
    }
    return 0;
}

int32_t copyList(const qxSHADER_LIST *from, qxSHADER_LIST **out) {
    *out = nullptr;
    // tail is the address of the link to fill next, first the head and then the last element's
    // next, which keeps the order and needs no special case for the first element.
    qxSHADER_LIST **tail = out;
    for (; from != nullptr; from = from->next) {
        void *p = nullptr;
        const int32_t status = qxoOS_Allocate(nullptr, sizeof(qxSHADER_LIST), &p);
        if (status < 0)
            return status;
        qxSHADER_LIST *e = static_cast<qxSHADER_LIST *>(p);
        *e = *from;
        // The copied next still points into the source's list. Clearing it before linking keeps
        // the new list terminated at every step, even when a later allocation fails.
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
    }
    return 0;
}

// functions is an array of pointers, so the table and the function objects are allocated
// separately. functionCount grows as entries are filled, and on failure covers just the filled
// slots.
int32_t copyFunctions(const qxSHADER *from, qxSHADER *to) {
    to->functionCount = to->functionCapacity = 0;
    to->functions = nullptr;
    if (from->functionCount == 0)
        return 0;
    void *p = nullptr;
    int32_t status = qxoOS_Allocate(nullptr, from->functionCount * sizeof(qxFUNCTION *), &p);
    if (status < 0)
        return status;
    to->functions = static_cast<qxFUNCTION **>(p);
    to->functionCapacity = from->functionCount;
    for (uint32_t i = 0; i < from->functionCount; ++i) {
        const qxFUNCTION *f = from->functions[i];
        status = qxoOS_Allocate(nullptr, sizeof(qxFUNCTION), &p);
        if (status < 0)
            return status;
        qxFUNCTION *g = static_cast<qxFUNCTION *>(p);
        *g = *f;
        // These pointers came over with the struct assignment and belong to the source. They are
        // cleared before the function enters the table, as destroying the copy would otherwise
        // reach them.
        g->name = nullptr;
        g->arguments = nullptr;
        g->argumentCapacity = 0;
        // The back pointer has to name the new shader, or the copied function would refer to the
        // source and dangle once that is destroyed.
        g->shader = to;
        // The function is entered before its name and arguments are copied, so that a failure
        // there leaves it reachable from the copy and not leaked.
        to->functions[to->functionCount++] = g;
        status = copyName(f->name, &g->name);
        if (status < 0)
            return status;
        status = copyRecords(f->arguments, f->argumentCount, &g->arguments);
        if (status < 0)
            return status;
        g->argumentCapacity = g->arguments != nullptr ? f->argumentCount : 0;
        if (g->arguments == nullptr)
            g->argumentCount = 0;
    }
    return 0;
}

/* Fills to (a copy of from's fields whose owned pointers are cleared) with
 * copies of what from owns. On failure to holds exactly what was copied,
 * so destroying it frees that. */
int32_t copyOwned(const qxSHADER *from, qxSHADER *to) {
    int32_t status;
    // The chain stops at the first negative status, which status then holds. Arrays after that
    // point keep the null pointers and zero counts that qxSHADER_Copy gave them.
    if ((status = copyNamed(from->attributes, from->attributeCount, &to->attributes,
                            &to->attributeCount, &to->attributeCapacity)) < 0 ||
        (status = copyNamed(from->uniformBlocks, from->uniformBlockCount, &to->uniformBlocks,
                            &to->uniformBlockCount, &to->uniformBlockCapacity)) < 0 ||
        (status = copyNamed(from->storageBlocks, from->storageBlockCount, &to->storageBlocks,
                            &to->storageBlockCount, &to->storageBlockCapacity)) < 0 ||
        (status = copyNamed(from->outputs, from->outputCount, &to->outputs, &to->outputCount,
                            &to->outputCapacity)) < 0 ||
        (status = copyNamed(from->variables, from->variableCount, &to->variables,
                            &to->variableCount, &to->variableCapacity)) < 0)
        return status;
    if ((status = copyNamed(from->uniforms, from->uniformCount, &to->uniforms, &to->uniformCount,
                            &to->uniformCapacity)) < 0)
        return status;
    // Dimensions need a second pass because copyNamed handles names alone; until then they are
    // null. The bound is the copy's count, which is 0 if no uniform array was made.
    for (uint32_t i = 0; i < to->uniformCount; ++i) {
        const qxUNIFORM &u = from->uniforms[i];
        if ((status = copyRecords(u.dimensions, u.dimensionCount, &to->uniforms[i].dimensions)) < 0)
            return status;
    }
    if ((status = copyRecords(from->code, from->codeCount, &to->code)) < 0)
        return status;
    // Capacity is set to the number copied, not to the source's capacity, because the new block
    // has room for exactly that many. The count was 0 until this point, so a failed copy leaves
    // none claimed.
    to->codeCount = to->codeCapacity = to->code != nullptr ? from->codeCount : 0;
    if ((status = copyRecords(from->labels, from->labelCount, &to->labels)) < 0)
        return status;
    to->labelCount = to->labelCapacity = to->labels != nullptr ? from->labelCount : 0;
    if ((status = copyFunctions(from, to)) < 0 ||
        (status =
             copyArray(from->constantMemory, from->constantMemorySize, 1, &to->constantMemory)) < 0)
        return status;
    if (to->constantMemory == nullptr)
        to->constantMemorySize = 0;
    if ((status = copyArray(from->binary, from->binarySize, 1, &to->binary)) < 0)
        return status;
    if (to->binary == nullptr)
        to->binarySize = 0;
    // copyArray writes through a void pointer, so the char pointer goes through a temporary.
    // Exactly sourceLength bytes are copied, with no terminator added.
    void *source = nullptr;
    if ((status = copyArray(from->source, from->sourceLength, 1, &source)) < 0)
        return status;
    to->source = static_cast<char *>(source);
    if (to->source == nullptr)
        to->sourceLength = 0;
    if ((status = copyList(from->wClipList, &to->wClipList)) < 0)
        return status;
    return copyList(from->wClipForUniformList, &to->wClipForUniformList);
}

} // namespace

extern "C" tscSTATUS qxSHADER_Copy(const qxSHADER *shader, qxSHADER **copy) {
    if (copy == nullptr)
        return -1;
    *copy = nullptr;
    if (shader == nullptr || shader->tag != qxSHADER_TAG)
        return -1;
    qxSHADER *to = nullptr;
    int32_t status = qxSHADER_Construct(shader->type, &to);
    if (status < 0)
        return status;
    // Brings over the plain fields in one go, but also the source's pointers. Until the
    // assignments below have run, both objects refer to the same arrays, so nothing that can fail
    // may come in between.
    std::memcpy(static_cast<void *>(to), shader, sizeof *to);
    /* Nothing owned is shared: each pointer is cleared before its copy. */
    to->attributes = nullptr;
    to->uniforms = nullptr;
    to->uniformBlocks = nullptr;
    to->storageBlocks = nullptr;
    to->outputs = nullptr;
    to->variables = nullptr;
    to->code = nullptr;
    to->labels = nullptr;
    to->functions = nullptr;
    to->constantMemory = nullptr;
    to->binary = nullptr;
    to->source = nullptr;
    // copyOwned does not fill this one, so the copy ends up without debug info.
    to->debugInfo = nullptr;
    to->wClipList = nullptr;
    to->wClipForUniformList = nullptr;
    // The counts must go to 0 along with the pointers: if copyOwned fails early, the destroy below
    // would otherwise see counts for arrays that are null.
    to->attributeCount = to->uniformCount = to->uniformBlockCount = to->storageBlockCount = 0;
    to->outputCount = to->variableCount = to->codeCount = to->labelCount = 0;
    to->functionCount = 0;
    status = copyOwned(shader, to);
    if (status < 0) {
        // Frees the partial copy. *copy is still null from the start, so the caller gets no
        // half-built object.
        qxSHADER_Destroy(to);
        return status;
    }
    *copy = to;
    return 0;
}
