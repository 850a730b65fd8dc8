/* Colour-value refresh at submission: recorded words that carry an image's
 * fast-clear value take the value the image-level target holds now, so a
 * command buffer submitted again after the image was cleared with another
 * colour reads the new value; clears recorded in the submitted words store
 * theirs into the target first. */
#include "gpu_hw.h"
#include "kal_gpu.h"

#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_image_target.h"
#include "vk_state_buffer.h"

namespace {

constexpr uint32_t kLoadOne = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
constexpr uint32_t kLoadTwo = HW_CMD_LOAD_STATE_HEADER | 2u << HW_CMD_LOAD_STATE_COUNT__SHIFT;

/* A record's location points at the value word of its state load; the
 * load's header is the word before it. Both lie in the block's words. */
bool inside(const __vkStateBuffer *sb, const uint32_t *p) {
    return p != nullptr && p > sb->words && p < sb->words + sb->used / 4u;
}

/* One four-word load of both values: header, low, high, filler. */
bool pairedLoad(const __vkStateBuffer *sb, const __vkClearValueFixup &f) {
    return f.location[1] == f.location[0] + 1 && inside(sb, f.location[1]) &&
           f.location[0][-1] == (kLoadTwo | hw_cmd_load_state_address(f.reg[0]));
}

void rewrite(const __vkStateBuffer *sb, const __vkClearValueFixup &f, uint32_t low, uint32_t high) {
    if (pairedLoad(sb, f)) {
        f.location[0][-1] = kLoadTwo + hw_cmd_load_state_address(f.reg[0]);
        f.location[0][0] = low;
        f.location[0][1] = high;
        return;
    }
    f.location[0][-1] = kLoadOne + hw_cmd_load_state_address(f.reg[0]);
    f.location[0][0] = low;
    f.location[1][-1] = kLoadOne + hw_cmd_load_state_address(f.reg[1]);
    f.location[1][0] = high;
}

/* Kinds 2, 5 and 6 rewrite both words, kind 4 the first; kinds 1 and 3
 * only carry a value (their words, when present, are not read here). */
bool usable(const __vkStateBuffer *sb, const __vkClearValueFixup &f) {
    switch (f.kind) {
    case 1:
    case 3:
        return (f.location[0] == nullptr || inside(sb, f.location[0])) &&
               (f.location[1] == nullptr || inside(sb, f.location[1]));
    case 4:
        return inside(sb, f.location[0]);
    case 2:
    case 5:
    case 6:
        return inside(sb, f.location[0]) && inside(sb, f.location[1]);
    default:
        return false;
    }
}

void apply(const __vkStateBuffer *sb, __vkClearValueFixup &f, __vkImageLevelTarget *t) {
    const bool differ = f.value[0] != t->value0 || f.value[1] != t->value1;
    switch (f.kind) {
    case 1:
        if (differ) {
            t->value0 = f.value[0];
            t->value1 = f.value[1];
        }
        break;
    case 3:
        t->value0 = f.value[0];
        t->value1 = f.value[1];
        break;
    case 4:
        if (f.value[0] != t->value0) {
            f.location[0][-1] = kLoadOne + hw_cmd_load_state_address(f.reg[0]);
            f.location[0][0] = t->value0;
            f.value[0] = t->value0;
        }
        break;
    case 2:
    case 5:
    case 6:
        if (differ) {
            rewrite(sb, f, t->value0, t->value1);
            if (f.kind != 2) {
                f.value[0] = t->value0;
                f.value[1] = t->value1;
            }
        }
        break;
    default:
        break;
    }
    if (f.mode == 2) {
        t->flag = 1;
    } else if (f.mode == 1) {
        t->flag = 0;
    } else if (f.mode == 3 && t->flag != 0 && inside(sb, f.mode3Location[0]) &&
               inside(sb, f.mode3Location[1])) {
        f.mode3Location[1][-1] = kLoadOne + hw_cmd_load_state_address(f.mode3Reg[1]);
        f.mode3Location[1][0] = 0;
        f.mode3Location[0][-1] = kLoadOne + hw_cmd_load_state_address(f.mode3Reg[0]);
        f.mode3Location[0][0] = 0;
    }
}

} // namespace

void __vk_ReProgramColorValueWAR(__vkDevice *device, __vkCommandBuffer *cb) {
    bool any = false;
    __vkStateBuffer *sb = cb->firstStateBuffer;
    for (uint32_t i = 0; sb != nullptr && i <= cb->chainedCount; ++i, sb = sb->next)
        any = any || (sb->used != 0 && sb->fixupCount != 0);
    if (!any)
        return;
    qxoOS_AcquireMutex(nullptr, device->imageTargetMutex, qxINFINITE);
    sb = cb->firstStateBuffer;
    for (uint32_t i = 0; sb != nullptr && i <= cb->chainedCount; ++i, sb = sb->next) {
        if (sb->used == 0 || sb->words == nullptr)
            continue;
        for (uint32_t k = 0; k < sb->fixupCount && k < __VK_STATE_FIXUPS; ++k) {
            __vkClearValueFixup &f = sb->fixups[k];
            if (!usable(sb, f))
                continue;
            __vkImageLevelTarget *t = __vkFindImageLevelTarget(device, f.key);
            if (t != nullptr)
                apply(sb, f, t);
        }
    }
    qxoOS_ReleaseMutex(nullptr, device->imageTargetMutex);
}
