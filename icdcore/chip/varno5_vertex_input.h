/* Vertex input state words: the vertex streams (strides and step rates),
 * the attribute fetch descriptors and the attribute-to-register map that
 * pipeline creation appends to a graphics pipeline's state words, for the
 * varno5 generation and the older one. */
#ifndef VARNO5_VERTEX_INPUT_H
#define VARNO5_VERTEX_INPUT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attributes one pipeline programs; vertex streams the registers address;
 * bindings whose instance stride a pipeline keeps. */
#define VARNO5_MAX_VERTEX_ATTRIBS 32u
#define VARNO5_MAX_VERTEX_STREAMS 16u
#define VARNO5_MAX_VERTEX_BINDINGS 32u
/* Locations of one program input. */
#define VARNO5_MAX_INPUT_LOCATIONS 4u

/* Program input kinds without locations. */
#define VARNO5_INPUT_VERTEX_INDEX 14u
#define VARNO5_INPUT_INSTANCE_INDEX 16u

/* One vertex input of the linked program, as the back end fills it. */
typedef struct varno5_programInput {
    uint32_t flags; /* bit 1: integer (raw) input */
    uint32_t kind;  /* VARNO5_INPUT_* for the index inputs */
    uint32_t locationCount;
    uint32_t locations[VARNO5_MAX_INPUT_LOCATIONS];
    /* 6-bit hardware register per location; registers[0] for the index
     * inputs. */
    uint32_t registers[VARNO5_MAX_INPUT_LOCATIONS];
} varno5_programInput;

/* What the emitters read of a pipeline and what they record in it. */
typedef struct varno5_vertexInput {
    const VkPipelineVertexInputStateCreateInfo *state; /* NULL: no bindings, no attributes */
    const VkVertexInputBindingDivisorDescriptionEXT *divisors;
    uint32_t divisorCount;
    uint32_t dynamicStride; /* the binding stride is dynamic state */
    const varno5_programInput *inputs;
    uint32_t inputCount;
    /* Recorded: instance-rate bindings, their strides, and (varno5 only)
     * whether there is any. */
    uint32_t instanceBindingMask;
    uint32_t instanceStrides[VARNO5_MAX_VERTEX_BINDINGS];
    uint32_t hasInstanceBindings;
} varno5_vertexInput;

/* One attribute being programmed. */
typedef struct varno5_attribRecord {
    const VkVertexInputAttributeDescription *attribute;
    uint32_t runningOffset; /* bytes of its packed group up to and including it */
    uint32_t endOfGroup;
    uint32_t fetchType;
    uint32_t componentCode;
    uint32_t mode;
    uint32_t integer;
    uint32_t raw; /* the program input's bit 1 */
} varno5_attribRecord;

/* Sorts the records by binding, then offset (ties keep their order), and
 * fills each from the vertex format table of the chip (the second table
 * with feature 0x222.5). A format without a row leaves that record's
 * fields 0 and gives VK_ERROR_FORMAT_NOT_SUPPORTED; the other records are
 * still filled. */
VkResult varno5_helper_convert_VertexAttribDesc(const qxsCHIP_FEATURE_RECORD *row, uint32_t count,
                                                varno5_attribRecord *records);
/* Order of two records: -1 when a comes first, 1 when b does, 0 for equal
 * binding and offset. */
int cmpfunc(const void *a, const void *b);

/* The vertex input words of the varno5 and the older generation at the
 * writer; always VK_SUCCESS (an attribute without a format row is
 * programmed with zero fields). */
VkResult varno5_pip_emit_vsinput(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                 varno5_vertexInput *input);
VkResult varno2_pip_emit_vsinput(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                 varno5_vertexInput *input);

#ifdef __cplusplus
}
#endif

#endif
