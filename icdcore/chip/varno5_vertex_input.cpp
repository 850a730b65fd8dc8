/* Vertex input state words of both chip generations. */
#include "gpu_hw.h"
#include "varno5_vertex_input.h"

#include <algorithm>

#include "varno5_vkformat.h"

namespace {

/* Vertex format table: format, fetch type, component code, mode, integer,
 * size in bytes, size class. */
struct VertexFormat {
    // The mode tells apart formats that share a fetch type: type 1 is UNORM with mode 2 and
    // USCALED with mode 0, type 14 is SINT with mode 2 and UINT with mode 0. The component code is
    // the component count, except that four components are coded 0, which fits a two-bit field.
    uint32_t format, fetchType, componentCode, mode, integer, size, sizeClass;
};
// Rows are found by their format value, so their order is free. The size must be the real byte
// size of the format, because the grouping of attributes adds it to offsets: three 16-bit channels
// give 6.
const VertexFormat kVertexFormats[] = {
    {VARNO5_VKF(37, R8G8B8A8_UNORM), 1, 0, 2, 0, 4, 0},
    {VARNO5_VKF(23, R8G8B8_UNORM), 1, 3, 2, 0, 3, 0},
    {VARNO5_VKF(16, R8G8_UNORM), 1, 2, 2, 0, 2, 0},
    {VARNO5_VKF(9, R8_UNORM), 1, 1, 2, 0, 1, 0},
    {VARNO5_VKF(39, R8G8B8A8_USCALED), 1, 0, 0, 0, 4, 0},
    {VARNO5_VKF(25, R8G8B8_USCALED), 1, 3, 0, 0, 3, 0},
    {VARNO5_VKF(18, R8G8_USCALED), 1, 2, 0, 0, 2, 0},
    {VARNO5_VKF(11, R8_USCALED), 1, 1, 0, 0, 1, 0},
    {VARNO5_VKF(41, R8G8B8A8_UINT), 14, 0, 0, 1, 4, 0},
    {VARNO5_VKF(27, R8G8B8_UINT), 14, 3, 0, 1, 3, 0},
    {VARNO5_VKF(20, R8G8_UINT), 14, 2, 0, 1, 2, 0},
    {VARNO5_VKF(13, R8_UINT), 14, 1, 0, 1, 1, 0},
    {VARNO5_VKF(38, R8G8B8A8_SNORM), 0, 0, 2, 0, 4, 0},
    {VARNO5_VKF(24, R8G8B8_SNORM), 0, 3, 2, 0, 3, 0},
    {VARNO5_VKF(17, R8G8_SNORM), 0, 2, 2, 0, 2, 0},
    {VARNO5_VKF(10, R8_SNORM), 0, 1, 2, 0, 1, 0},
    {VARNO5_VKF(40, R8G8B8A8_SSCALED), 0, 0, 0, 0, 4, 0},
    {VARNO5_VKF(26, R8G8B8_SSCALED), 0, 3, 0, 0, 3, 0},
    {VARNO5_VKF(19, R8G8_SSCALED), 0, 2, 0, 0, 2, 0},
    {VARNO5_VKF(12, R8_SSCALED), 0, 1, 0, 0, 1, 0},
    {VARNO5_VKF(42, R8G8B8A8_SINT), 14, 0, 2, 1, 4, 0},
    {VARNO5_VKF(28, R8G8B8_SINT), 14, 3, 2, 1, 3, 0},
    {VARNO5_VKF(21, R8G8_SINT), 14, 2, 2, 1, 2, 0},
    {VARNO5_VKF(14, R8_SINT), 14, 1, 2, 1, 1, 0},
    {VARNO5_VKF(91, R16G16B16A16_UNORM), 3, 0, 2, 0, 8, 1},
    {VARNO5_VKF(84, R16G16B16_UNORM), 3, 3, 2, 0, 6, 1},
    {VARNO5_VKF(77, R16G16_UNORM), 3, 2, 2, 0, 4, 1},
    {VARNO5_VKF(70, R16_UNORM), 3, 1, 2, 0, 2, 1},
    {VARNO5_VKF(93, R16G16B16A16_USCALED), 3, 0, 0, 0, 8, 1},
    {VARNO5_VKF(86, R16G16B16_USCALED), 3, 3, 0, 0, 6, 1},
    {VARNO5_VKF(79, R16G16_USCALED), 3, 2, 0, 0, 4, 1},
    {VARNO5_VKF(72, R16_USCALED), 3, 1, 0, 0, 2, 1},
    {VARNO5_VKF(95, R16G16B16A16_UINT), 15, 0, 0, 1, 8, 1},
    {VARNO5_VKF(88, R16G16B16_UINT), 15, 3, 0, 1, 6, 1},
    {VARNO5_VKF(81, R16G16_UINT), 15, 2, 0, 1, 4, 1},
    {VARNO5_VKF(74, R16_UINT), 15, 1, 0, 1, 2, 1},
    {VARNO5_VKF(92, R16G16B16A16_SNORM), 2, 0, 2, 0, 8, 1},
    {VARNO5_VKF(85, R16G16B16_SNORM), 2, 3, 2, 0, 6, 1},
    {VARNO5_VKF(78, R16G16_SNORM), 2, 2, 2, 0, 4, 1},
    {VARNO5_VKF(71, R16_SNORM), 2, 1, 2, 0, 2, 1},
    {VARNO5_VKF(94, R16G16B16A16_SSCALED), 2, 0, 0, 0, 8, 1},
    {VARNO5_VKF(87, R16G16B16_SSCALED), 2, 3, 0, 0, 6, 1},
    {VARNO5_VKF(80, R16G16_SSCALED), 2, 2, 0, 0, 4, 1},
    {VARNO5_VKF(73, R16_SSCALED), 2, 1, 0, 0, 2, 1},
    {VARNO5_VKF(96, R16G16B16A16_SINT), 15, 0, 2, 1, 8, 1},
    {VARNO5_VKF(89, R16G16B16_SINT), 15, 3, 2, 1, 6, 1},
    {VARNO5_VKF(82, R16G16_SINT), 15, 2, 2, 1, 4, 1},
    {VARNO5_VKF(75, R16_SINT), 15, 1, 2, 1, 2, 1},
    {VARNO5_VKF(109, R32G32B32A32_SFLOAT), 8, 0, 0, 0, 16, 2},
    {VARNO5_VKF(106, R32G32B32_SFLOAT), 8, 3, 0, 0, 12, 2},
    {VARNO5_VKF(103, R32G32_SFLOAT), 8, 2, 0, 0, 8, 2},
    {VARNO5_VKF(100, R32_SFLOAT), 8, 1, 0, 0, 4, 2},
    {VARNO5_VKF(108, R32G32B32A32_SINT), 8, 0, 0, 1, 16, 2},
    {VARNO5_VKF(105, R32G32B32_SINT), 8, 3, 0, 1, 12, 2},
    {VARNO5_VKF(102, R32G32_SINT), 8, 2, 0, 1, 8, 2},
    {VARNO5_VKF(99, R32_SINT), 8, 1, 0, 1, 4, 2},
    {VARNO5_VKF(107, R32G32B32A32_UINT), 8, 0, 0, 1, 16, 2},
    {VARNO5_VKF(104, R32G32B32_UINT), 8, 3, 0, 1, 12, 2},
    {VARNO5_VKF(101, R32G32_UINT), 8, 2, 0, 1, 8, 2},
    {VARNO5_VKF(98, R32_UINT), 8, 1, 0, 1, 4, 2},
    {VARNO5_VKF(97, R16G16B16A16_SFLOAT), 9, 0, 0, 0, 8, 1},
    {VARNO5_VKF(90, R16G16B16_SFLOAT), 9, 3, 0, 0, 6, 1},
    {VARNO5_VKF(83, R16G16_SFLOAT), 9, 2, 0, 0, 4, 1},
    {VARNO5_VKF(76, R16_SFLOAT), 9, 1, 0, 0, 2, 1},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), 1, 0, 2, 0, 4, 2},
    {VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32), 0, 0, 2, 0, 4, 2},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), 14, 0, 0, 1, 4, 2},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), 14, 0, 2, 1, 4, 2},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), 7, 0, 2, 0, 4, 2},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), 10, 0, 2, 0, 4, 0},
    {VARNO5_VKF(66, A2B10G10R10_USCALED_PACK32), 7, 0, 0, 0, 4, 2},
    {VARNO5_VKF(65, A2B10G10R10_SNORM_PACK32), 6, 0, 2, 0, 4, 2},
    {VARNO5_VKF(67, A2B10G10R10_SSCALED_PACK32), 6, 0, 0, 0, 4, 2},
};
/* Chips with feature 0x222.5 fetch 32-bit integers with their own type:
 * these rows replace the table's rows of the same formats. */
const VertexFormat kInt32Formats[] = {
    {VARNO5_VKF(108, R32G32B32A32_SINT), 16, 0, 2, 1, 16, 2},
    {VARNO5_VKF(105, R32G32B32_SINT), 16, 3, 2, 1, 12, 2},
    {VARNO5_VKF(102, R32G32_SINT), 16, 2, 2, 1, 8, 2},
    {VARNO5_VKF(99, R32_SINT), 16, 1, 2, 1, 4, 2},
    {VARNO5_VKF(107, R32G32B32A32_UINT), 16, 0, 0, 1, 16, 2},
    {VARNO5_VKF(104, R32G32B32_UINT), 16, 3, 0, 1, 12, 2},
    {VARNO5_VKF(101, R32G32_UINT), 16, 2, 0, 1, 8, 2},
    {VARNO5_VKF(98, R32_UINT), 16, 1, 0, 1, 4, 2},
};
// Bit pattern of 1.0f, the default W of non-integer attributes; integer attributes get a plain 1
// instead.
constexpr uint32_t kFloatOne = 0x3F800000u;

// The array reference lets the compiler deduce N, so tables of different lengths share this scan
// and need no end marker.
template <size_t N>
const VertexFormat *findFormat(const VertexFormat (&table)[N], VkFormat format) {
    for (const VertexFormat &f : table)
        if (f.format == static_cast<uint32_t>(format))
            return &f;
    // No row is a normal outcome: for the small integer table it sends the caller on to the full
    // table.
    return nullptr;
}

// The four 16-bit float formats, whose fetch type is replaced when the program wants the raw bits.
bool isHalfFloat(uint32_t f) {
    return f == VK_FORMAT_R16_SFLOAT || f == VK_FORMAT_R16G16_SFLOAT ||
           f == VK_FORMAT_R16G16B16_SFLOAT || f == VK_FORMAT_R16G16B16A16_SFLOAT;
}

// Adapts the three-way result to the strict "less than" that std::stable_sort requires; two equal
// records give false both ways round.
bool before(const varno5_attribRecord &a, const varno5_attribRecord &b) {
    return cmpfunc(&a, &b) < 0;
}

/* The streams: stride and step rate of each binding. */
void emitStreams(varno5_words *w, varno5_vertexInput *in, bool divisors) {
    // Without a state there are no bindings: no stream word is written and the recorded instance
    // fields stay as the caller set them.
    if (in->state == nullptr)
        return;
    for (uint32_t i = 0; i < in->state->vertexBindingDescriptionCount; ++i) {
        const VkVertexInputBindingDescription &b = in->state->pVertexBindingDescriptions[i];
        if (b.binding >= VARNO5_MAX_VERTEX_STREAMS)
            continue; /* no stream registers for it */
        // The stride word is left out only when it is dynamic state and the caller handles
        // divisors; the older generation passes false and so writes it here in every case.
        if (!divisors || in->dynamicStride == 0)
            varno5_load(w, HW_VS_VERTEX_STRIDE + b.binding, b.stride);
        // The enum value serves as the default rate: 0 for per-vertex and 1 for per-instance data.
        uint32_t rate = static_cast<uint32_t>(b.inputRate);
        // The first divisor entry of the binding replaces the default, so an instance binding with
        // divisor 4 gets step rate 4 instead of 1. With divisors false the loop does not run.
        for (uint32_t d = 0; divisors && d < in->divisorCount; ++d) {
            if (in->divisors[d].binding == b.binding) {
                rate = in->divisors[d].divisor;
                break;
            }
        }
        varno5_load(w, HW_VS_STEP_RATE + b.binding, rate);
        // The declared input rate decides here, not the divisor. Binding 3 sets mask bit 0x8. The
        // mask is only ever added to, so the caller must clear the recorded fields first. The
        // stream check above keeps the binding below 16, within both the mask and the stride
        // array.
        if (b.inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
            in->instanceBindingMask |= 1u << b.binding;
            in->instanceStrides[b.binding] = b.stride;
            if (divisors)
                in->hasInstanceBindings = 1;
        }
    }
}

/* Records of the program's located inputs and the index register (-1
 * when none). */
uint32_t collect(const varno5_vertexInput *in, varno5_attribRecord *records, int32_t *idRegister) {
    *idRegister = -1;
    uint32_t count = 0;
    // Zero attributes for a null state keeps the inner loop from reading through the null pointer.
    const uint32_t attributes =
        in->state != nullptr ? in->state->vertexAttributeDescriptionCount : 0;
    for (uint32_t p = 0; p < in->inputCount; ++p) {
        const varno5_programInput &input = in->inputs[p];
        // Index inputs have no locations and make no record; only their register is kept. The mask
        // bounds it to 0..63, so -1 stays free to mean "none".
        if (input.kind == VARNO5_INPUT_VERTEX_INDEX || input.kind == VARNO5_INPUT_INSTANCE_INDEX) {
            *idRegister = static_cast<int32_t>(input.registers[0] & 0x3Fu);
            continue;
        }
        // Clamped because locations and registers hold four entries each, whatever count the
        // program gives.
        const uint32_t locations = std::min(input.locationCount, VARNO5_MAX_INPUT_LOCATIONS);
        for (uint32_t l = 0; l < locations; ++l) {
            for (uint32_t a = 0; a < attributes; ++a) {
                const VkVertexInputAttributeDescription &d =
                    in->state->pVertexAttributeDescriptions[a];
                // A location that no attribute describes runs through the whole list and yields no
                // record, so count can be lower than the number of locations read.
                if (d.location != input.locations[l])
                    continue;
                // The caller's array holds 32 records; further matches are dropped without an
                // error.
                if (count < VARNO5_MAX_VERTEX_ATTRIBS) {
                    records[count] = varno5_attribRecord{};
                    // The record points into the pipeline's attribute array rather than copying
                    // it, so the state must stay valid while the records are in use.
                    records[count].attribute = &d;
                    records[count].raw = (input.flags >> 1) & 1u;
                    ++count;
                }
                // The first attribute with a matching location is taken; the search then moves to
                // the next location of the input.
                break;
            }
        }
    }
    return count;
}

/* The register the program reads a location from (0 when none does). */
uint32_t registerOf(const varno5_vertexInput *in, uint32_t location) {
    // Sorting takes the records out of program order, so the emitters look each register up again
    // by location instead of by position.
    for (uint32_t p = 0; p < in->inputCount; ++p) {
        const varno5_programInput &input = in->inputs[p];
        // Skipped because their location entries carry no meaning and could match by chance.
        if (input.kind == VARNO5_INPUT_VERTEX_INDEX || input.kind == VARNO5_INPUT_INSTANCE_INDEX)
            continue;
        const uint32_t locations = std::min(input.locationCount, VARNO5_MAX_INPUT_LOCATIONS);
        for (uint32_t l = 0; l < locations; ++l)
            if (input.locations[l] == location)
                return input.registers[l] & 0x3Fu;
    }
    // Register 0 is also a valid number, so the result does not show a miss. The emitters ask only
    // for locations that collect matched to an input, which are found above.
    return 0;
}

/* Map words: four 6-bit registers per word, written when full. */
struct MapWriter {
    varno5_words *w;
    uint32_t base;
    // The word being filled; it is back to 0 after each write.
    uint32_t word = 0;
    // Next free byte lane of the word, 0 to 3 between calls.
    uint32_t slot = 0;
    // Number of words written so far, used as the offset from the base register.
    uint32_t index = 0;
    void add(uint32_t reg) {
        // Each six-bit register sits in a byte lane of its own: registers 5 and 6 give 0x0605.
        word |= (reg & 0x3Fu) << (8 * slot);
        if (++slot == 4)
            flush();
    }
    void flush() {
        // After a multiple of four registers nothing is pending, so the closing flush writes no
        // extra word.
        if (slot == 0)
            return;
        varno5_load(w, base + index, word);
        ++index;
        word = 0;
        slot = 0;
    }
};

} // namespace

int cmpfunc(const void *a, const void *b) {
    const VkVertexInputAttributeDescription *x =
        static_cast<const varno5_attribRecord *>(a)->attribute;
    const VkVertexInputAttributeDescription *y =
        static_cast<const varno5_attribRecord *>(b)->attribute;
    // The fields are compared, not subtracted: they are unsigned, and a wrapped difference would
    // give the wrong sign.
    if (x->binding != y->binding)
        return x->binding < y->binding ? -1 : 1;
    if (x->offset != y->offset)
        return x->offset < y->offset ? -1 : 1;
    return 0;
}

VkResult varno5_helper_convert_VertexAttribDesc(const qxsCHIP_FEATURE_RECORD *row, uint32_t count,
                                                varno5_attribRecord *records) {
    // Whatever its name suggests, this feature bit selects the table of 32-bit integer rows here.
    const bool int32Type = varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0;
    /* A strict order: equal keys keep the order the program gave them. */
    std::stable_sort(records, records + count, before);
    VkResult result = VK_SUCCESS;
    // Bytes of the packed group so far. With 12 bytes at offset 0, 8 at 12 and 4 at 24 in one
    // binding, the running offsets are 12, 20 and 4: the second record ends at 20, not 24, so it
    // closes its group and the sum restarts.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        varno5_attribRecord &r = records[i];
        const VkVertexInputAttributeDescription &d = *r.attribute;
        // The small table is asked first so that its rows win; formats it lacks fall through to
        // the full table.
        const VertexFormat *f = int32Type ? findFormat(kInt32Formats, d.format) : nullptr;
        if (f == nullptr)
            f = findFormat(kVertexFormats, d.format);
        r.fetchType = r.componentCode = r.mode = r.integer = 0;
        // An unknown format has no size, so it cannot carry a group on: it closes its own and the
        // next record starts from 0. The error is kept while the loop goes on filling the others.
        if (f == nullptr) {
            result = VK_ERROR_FORMAT_NOT_SUPPORTED;
            r.runningOffset = 0;
            r.endOfGroup = 1;
            sum = 0;
            continue;
        }
        r.fetchType = f->fetchType;
        r.componentCode = f->componentCode;
        r.mode = f->mode;
        r.integer = f->integer;
        /* A group runs on while the next attribute of the binding starts
         * where this one ends. */
        bool ends = true;
        // Only the next record needs checking because the sort has made bindings contiguous with
        // rising offsets. The last record, and the last of each binding, keep the default and end
        // their group.
        if (i + 1 < count && records[i + 1].attribute->binding == d.binding)
            ends = d.offset + f->size != records[i + 1].attribute->offset;
        r.runningOffset = sum + f->size;
        r.endOfGroup = ends ? 1u : 0u;
        sum = ends ? 0u : r.runningOffset;
        // Raw half floats take type 15, the one of the 16-bit integer rows. The integer flag is
        // left as the table gave it, so the default W is still 1.0f.
        if (r.raw != 0 && isHalfFloat(f->format))
            r.fetchType = 15;
    }
    return result;
}

VkResult varno5_pip_emit_vsinput(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                 varno5_vertexInput *in) {
    // The streams come first, ahead of the early return, so bindings are programmed even when the
    // program has no inputs.
    emitStreams(w, in, true);
    if (in->inputCount == 0) {
        varno5_load(w, HW_VS_NO_ATTRIBUTES, 1);
        varno5_load(w, HW_VS_INDEX_CONFIG, HW_VS_INDEX_CONFIG_BASE);
        varno5_load(w, HW_VS_MAP, 0);
        return VK_SUCCESS;
    }
    varno5_attribRecord records[VARNO5_MAX_VERTEX_ATTRIBS];
    int32_t id = -1;
    const uint32_t count = collect(in, records, &id);
    (void)varno5_helper_convert_VertexAttribDesc(row, count, records);
    // The map is filled in step with the fetch slots: entry i must name the register for fetch
    // word i, so both are written in the same loop after the sort.
    MapWriter map{w, HW_VS_MAP};
    for (uint32_t i = 0; i < count; ++i) {
        const varno5_attribRecord &r = records[i];
        const VkVertexInputAttributeDescription &d = *r.attribute;
        // The type is split over two fields because type 16 of the 32-bit integer rows needs a
        // fifth bit: 16 >> 4 puts 1 in the high part. Group offsets and ends are not used by this
        // generation's word.
        varno5_load(w, HW_VS_FETCH + i,
                    hw_vs_fetch_type_low(r.fetchType) | hw_vs_fetch_type_high(r.fetchType >> 4) |
                        hw_vs_fetch_binding(d.binding) | hw_vs_fetch_components(r.componentCode) |
                        hw_vs_fetch_mode(r.mode) | d.offset << HW_VS_FETCH_OFFSET__SHIFT);
        varno5_load(w, HW_VS_DEFAULT_W + i, r.integer != 0 ? 1u : kFloatOne);
        map.add(registerOf(in, d.location));
    }
    // Without an index input the configuration word is 0, and the flush writes out a last map word
    // holding fewer than four registers.
    if (id < 0) {
        varno5_load(w, HW_VS_INDEX_CONFIG, 0);
        map.flush();
        return VK_SUCCESS;
    }
    const uint32_t r = static_cast<uint32_t>(id);
    varno5_load(w, HW_VS_INDEX_CONFIG,
                hw_vs_index_config_id_register(r) | hw_vs_index_config_id_register_copy(r) |
                    HW_VS_INDEX_CONFIG_BASE);
    if (count == 0)
        varno5_load(w, HW_VS_NO_ATTRIBUTES, 1);
    // The index register takes the map entry right after the last attribute. With four attributes
    // the first word is already written, so it opens the second one.
    map.add(r);
    map.flush();
    return VK_SUCCESS;
}

VkResult varno2_pip_emit_vsinput(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                 varno5_vertexInput *in) {
    emitStreams(w, in, false);
    if (in->inputCount == 0)
        return VK_SUCCESS;
    varno5_attribRecord records[VARNO5_MAX_VERTEX_ATTRIBS];
    int32_t id = -1;
    const uint32_t count = collect(in, records, &id);
    (void)varno5_helper_convert_VertexAttribDesc(row, count, records);
    MapWriter map{w, HW_VS_MAP_OLD};
    for (uint32_t i = 0; i < count; ++i) {
        const varno5_attribRecord &r = records[i];
        const VkVertexInputAttributeDescription &d = *r.attribute;
        // Type in bits 0 to 3, group end in 7, binding from 8, components from 12, mode from 14,
        // offset from 16, running offset from 24. A lone R32G32B32_SFLOAT at binding 0, offset 0
        // gives 0x0C003088: 12 << 24, 3 << 12, 0x80 and type 8.
        varno5_load(w, HW_VS_FETCH_OLD + i,
                    (r.fetchType & 0xFu) | (r.endOfGroup & 1u) << 7 | (d.binding & 0xFu) << 8 |
                        (r.componentCode & 3u) << 12 | (r.mode & 3u) << 14 |
                        (d.offset & 0xFFu) << 16 | r.runningOffset << 24);
        varno5_load(w, HW_VS_DEFAULT_W + i, r.integer != 0 ? 1u : kFloatOne);
        map.add(registerOf(in, d.location));
    }
    if (id >= 0) {
        const uint32_t r = static_cast<uint32_t>(id);
        // Only a program that reads an index and no attributes, on a chip without the feature,
        // needs the placeholder fetch; the other cases go on to the common path below.
        if (count == 0 && varno5_feature(row, HW_FEATURE_ATTRIB_ID_REG) == 0) {
            /* A fetch of no attribute: the end of a packed group of four
             * bytes. */
            varno5_load(w, HW_VS_FETCH_OLD,
                        hw_vs_fetch_old_group_offset(4) | hw_vs_fetch_old_end_group(1) |
                            hw_vs_fetch_old_bits_6_4(4));
            // The first byte lane belongs to the placeholder fetch, so the index register goes
            // into the second. Returning here keeps the map writer from overwriting this word.
            varno5_load(w, HW_VS_MAP_OLD, r << 8);
            return VK_SUCCESS;
        }
        if (count == 0)
            varno5_load(w, HW_VS_NO_ATTRIBUTES, 1);
        map.add(r);
    }
    map.flush();
    return VK_SUCCESS;
}
