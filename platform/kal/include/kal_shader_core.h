/* The simulated GPU's shader core: runs one function of a compute module on
 * a software Vulkan device (lavapipe, its ICD loaded directly, never through
 * a loader) with the images and constants a launch binds, and hands back
 * the texels it wrote. Images travel as tightly packed texels; the caller
 * converts between them and the surfaces' own layouts. One run at a time
 * per process (calls from several threads are serialised). */
#ifndef KAL_SHADER_CORE_H
#define KAL_SHADER_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor kinds (VkDescriptorType values). */
#define KAL_SC_SAMPLER 0u /* a sampler alone */
#define KAL_SC_SAMPLED 1u
#define KAL_SC_SAMPLED_IMAGE 2u /* a sampled image alone */
#define KAL_SC_STORAGE 3u
#define KAL_SC_UNIFORM_TEXEL 4u
#define KAL_SC_STORAGE_TEXEL 5u
#define KAL_SC_UNIFORM 6u
#define KAL_SC_STORAGE_BUFFER 7u
/* Slots only: the texture unit of an input attachment (its binding is read
 * as a storage image), which the driver programs instead of the storage
 * words for the formats it reads through the texture unit. */
#define KAL_SC_INPUT_UNIT 8u
/* Slots only: the texture unit of the second part of a combined image
 * sampler whose texels the chip keeps as two parts of half the texel each
 * (the binding's own unit holds the first part, the low components). The
 * core samples the two as one texture of the whole texels. */
#define KAL_SC_SECOND_PART 9u
/* A storage image of more than one layer: its layer words (the layer
 * count and the bytes between layers, HW_IMAGE_LAYER_* of gpu_hw.h) in the
 * registers from reg; without them the image is its first layer. */
#define KAL_SC_IMAGE_LAYERS 10u

/* The push constants of a launch: a resource of this binding holds the
 * bytes of the push-constant block (at most KAL_SC_PUSH_BYTES), and a slot
 * of this kind says where the program reads some of them. */
#define KAL_SC_PUSH 0x100u
/* Push constants the program reads from memory: the slot's three
 * registers hold a buffer (as for a uniform buffer) of the block's bytes
 * from byte 0. */
#define KAL_SC_PUSH_MEMORY 0x101u
#define KAL_SC_PUSH_BINDING 0xFFFFFFFFu
#define KAL_SC_PUSH_BYTES 128u

/* Numeric kind of an image binding's texel type. */
#define KAL_SC_FLOAT 0u
#define KAL_SC_SINT 1u
#define KAL_SC_UINT 2u

/* Members after the first ones start at 0 in C++ where a list leaves them
 * out (C zeroes them anyway). */
#ifdef __cplusplus
#define KAL_SC_ZERO = 0
#else
#define KAL_SC_ZERO
#endif

/* One binding of the module's set 0, as it declares it. */
typedef struct kalScBinding {
    uint32_t binding;
    uint32_t kind; /* KAL_SC_* descriptor kind */
    uint32_t is3D; /* images: 3D, else 2D (or 1D, below) */
    /* Images: KAL_SC_FLOAT, _SINT or _UINT; samplers: that of the images
     * the module samples through them. */
    uint32_t numeric;
    uint32_t layered; /* 2D images: KAL_SC_LAYERS_* */
    /* Descriptors of the binding: an array of them when above 1 (0 and 1:
     * one). Each element is a resource, a slot and a descriptor of its
     * own. */
    uint32_t count KAL_SC_ZERO;
    /* Images: 1D (a 1D array when layered), bound to the engine as 1D
     * images and views, whose texels are one row (height 1). */
    uint32_t is1D KAL_SC_ZERO;
} kalScBinding;

/* Most descriptors of one binding the core binds: a launch or draw of a
 * longer array is refused. */
#define KAL_SC_MAX_ELEMENTS 256u

/* How a 2D image's layers are sampled: one layer, an array of layers
 * (the resource's depth), a cube's six faces, or an array of cubes (the
 * resource's depth: six faces a cube). */
#define KAL_SC_LAYERS_NONE 0u
#define KAL_SC_LAYERS_ARRAY 1u
#define KAL_SC_LAYERS_CUBE 2u
#define KAL_SC_LAYERS_CUBE_ARRAY 3u

/* One resource a launch binds. Images: vkFormat, extent and texels
 * (width x height x depth x texel bytes, tightly packed); storage images
 * get their texels back after the run. Uniform and storage buffers: bytes
 * of data. Texel buffers: vkFormat and bytes of data (a whole number of
 * texels). Storage buffers and storage texel buffers get their bytes back
 * after the run. */
typedef struct kalScResource {
    uint32_t binding;
    uint32_t vkFormat;
    uint32_t width, height, depth;
    uint32_t filter; /* sampled images: VkFilter, or a sampler word (below) */
    void *data;
    uint32_t bytes;
    /* Sampled images: the mip levels data holds (0 and 1: one), each
     * level's texels tightly packed after those of the level before, of
     * max(1, size >> level) texels in width, height and (3D) depth; and
     * the sampler's level-of-detail state: KAL_SC_MIP_* and the minimum,
     * maximum and bias of the level of detail. */
    uint32_t levels KAL_SC_ZERO;
    uint32_t mipmap KAL_SC_ZERO;
    float minLod KAL_SC_ZERO, maxLod KAL_SC_ZERO, lodBias KAL_SC_ZERO;
    /* Sampled images: the sampler's maximum anisotropy ratio; 0 and 1
     * filter isotropically. A ratio the shader core cannot filter fails
     * the run (KAL_SC_BAD_RESOURCE). */
    float maxAnisotropy KAL_SC_ZERO;
    /* The element of an array binding the resource is (0 for others). */
    uint32_t element KAL_SC_ZERO;
    /* Sampled images: where each component comes from, a VkComponentSwizzle
     * for red, green, blue and alpha in bytes 0 to 3 (0: all identity). */
    uint32_t components KAL_SC_ZERO;
} kalScResource;

/* How a sampled image's levels are filtered: from level 0 alone (no mip
 * filtering: the level of detail is clamped to 0), from the nearest
 * level, or between the two nearest. */
#define KAL_SC_MIP_NONE 0u
#define KAL_SC_MIP_NEAREST 1u
#define KAL_SC_MIP_LINEAR 2u

/* A sampled image's sampler word in kalScResource.filter: without
 * KAL_SC_SAMPLER_WORD the filter is a VkFilter both ways, clamped to the
 * edge; with it, the fields give the magnifying and minifying VkFilter,
 * the VkSamplerAddressMode of u, v and w, the VkBorderColor, the depth
 * comparison (0: none, else its VkCompareOp + 1) and, in
 * KAL_SC_SAMPLER_UNNORMALIZED, unnormalized coordinates. */
#define KAL_SC_SAMPLER_WORD 0x80000000u
#define KAL_SC_SAMPLER_FIELD 0xFu
#define KAL_SC_SAMPLER_MAG_SHIFT 0u
#define KAL_SC_SAMPLER_MIN_SHIFT 4u
#define KAL_SC_SAMPLER_U_SHIFT 8u
#define KAL_SC_SAMPLER_V_SHIFT 12u
#define KAL_SC_SAMPLER_W_SHIFT 16u
#define KAL_SC_SAMPLER_BORDER_SHIFT 20u
#define KAL_SC_SAMPLER_COMPARE_SHIFT 24u
#define KAL_SC_SAMPLER_UNNORMALIZED 0x10000000u

/* Status of a run. */
#define KAL_SC_OK 0
#define KAL_SC_NO_DEVICE (-1)      /* lavapipe could not be loaded or set up */
#define KAL_SC_NO_FUNCTION (-2)    /* the module has no such function */
#define KAL_SC_BAD_RESOURCE (-3)   /* unknown binding, format or size */
#define KAL_SC_DEVICE_FAILURE (-4) /* a Vulkan call of the run failed */

/* Bytes of one texel of a format the shader core can bind; 0 for others. */
uint32_t kal_shader_core_texel_bytes(uint32_t vkFormat);

/* Runs function ("name" as written in the source, without its signature;
 * "main" for the module's entry point) over groups of the module's local
 * size. A NULL layout is read from the module (kal_shader_core_layout).
 * Bindings the layout has but the launch does not supply get a 1 x 1
 * placeholder. A resource of binding KAL_SC_PUSH_BINDING is the
 * push-constant block. On failure the message says why (error may be
 * NULL). */
int32_t kal_shader_core_run(const uint32_t *code, size_t codeBytes, const char *function,
                            const kalScBinding *layout, uint32_t layoutCount,
                            const kalScResource *resources, uint32_t resourceCount,
                            uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ, char *error,
                            size_t errorSize);

/* The set-0 bindings the module declares (combined image samplers, storage
 * images, uniform blocks), read from its decorations and types: their
 * number (at most max are written), or -1 for words that are not SPIR-V. */
int32_t kal_shader_core_layout(const uint32_t *code, size_t codeBytes, kalScBinding *out,
                               uint32_t max);

/* The set-0 bindings function uses (reads, writes, atomics, copies or
 * passes on a pointer to, directly or through the functions it calls), at
 * most max written: their number, or -1 when the module is not SPIR-V or
 * has no such function. */
int32_t kal_shader_core_used_bindings(const uint32_t *code, size_t codeBytes, const char *function,
                                      uint32_t *bindings, uint32_t max);

/* Whether function reaches the module's push-constant block in the same
 * sense: 1 or 0, or -1 as above. A block a function never reads needs no
 * push constants at its launches. */
int32_t kal_shader_core_reads_push(const uint32_t *code, size_t codeBytes, const char *function);

/* Descriptor sets: the core binds one set (0). A program of several sets
 * is given to it with binding b of set s (s < KAL_SC_SETS, b below
 * KAL_SC_SET_STRIDE) renamed binding KAL_SC_SET_BINDING(s, b) of set 0;
 * set 0's bindings keep their numbers. */
#define KAL_SC_SETS 4u
#define KAL_SC_SET_STRIDE 1024u
#define KAL_SC_SET_BINDING(set, binding) ((set)*KAL_SC_SET_STRIDE + (binding))

/* Renames the module's bindings in place as above: KAL_SC_OK, -1 for words
 * that are not SPIR-V, KAL_SC_BAD_RESOURCE (the module unchanged) when a
 * set or binding lies outside the ranges above. */
int32_t kal_shader_core_flatten_sets(uint32_t *code, size_t codeBytes);

/* Input attachments: the core reads a single-sampled input attachment as
 * the storage image its descriptor words describe, at the fragment's own
 * position. Writes into out (capacity words) the module with every subpass
 * input turned into a 2D storage image read at gl_FragCoord: the number of
 * words, -1 for words that are not SPIR-V, KAL_SC_BAD_RESOURCE for
 * multisampled subpass inputs or an out too small (five words for each
 * word of the input, plus 64, always suffice). A module without subpass
 * inputs is copied as it is. */
int32_t kal_shader_core_lower_subpass_inputs(const uint32_t *code, size_t codeBytes, uint32_t *out,
                                             size_t capacity);

/* Multiview: a draw runs once per view, the view's index in the shader
 * view-index register. Writes into out (capacity words) the module with
 * every load of gl_ViewIndex replaced by the constant view: the number of
 * words, -1 for words that are not SPIR-V, KAL_SC_BAD_RESOURCE for an out
 * too small (the input's words plus 16 always suffice). A module that does
 * not read gl_ViewIndex is copied as it is. */
int32_t kal_shader_core_set_view_index(const uint32_t *code, size_t codeBytes, uint32_t view,
                                       uint32_t *out, size_t capacity);

/* The highest descriptor set the module decorates a variable with (0 when
 * none), or -1 for words that are not SPIR-V. The core runs modules of set
 * 0 alone and refuses others. */
int32_t kal_shader_core_highest_set(const uint32_t *code, size_t codeBytes);

/* Bytes of the module's push-constant block (0: it has none), or -1 for
 * words that are not SPIR-V. */
int32_t kal_shader_core_push_bytes(const uint32_t *code, size_t codeBytes);

/* Most bindings a module's function may use. */
#define KAL_SC_MAX_BINDINGS 64u

/* Whether the shader core can run function of the module (after
 * kal_shader_core_flatten_sets) as far as the module alone tells:
 * KAL_SC_OK, or KAL_SC_NO_FUNCTION / KAL_SC_BAD_RESOURCE with the reason
 * in why (sets or bindings outside the flattened ranges, bindings of kinds
 * it cannot bind, descriptor arrays or push-constant blocks larger than it
 * holds). A back end refuses such a program when it links it, so the
 * pipeline fails to be created instead of losing the device at launch. */
int32_t kal_shader_core_check(const uint32_t *code, size_t codeBytes, const char *function,
                              char *why, size_t whySize);

/* Whether the module has an entry point of that name: 1 or 0. */
int kal_shader_core_entry_named(const uint32_t *code, size_t codeBytes, const char *function);

/* The module with its entry point moved to function; 0, or
 * KAL_SC_NO_FUNCTION. out receives codeBytes bytes. A function that is an
 * entry point of the module is left as it stands (it runs by its name). */
int32_t kal_shader_core_retarget(const uint32_t *code, size_t codeBytes, const char *function,
                                 uint32_t *out);

/* ---- Launches of the simulated GPU.
 * A linked compute program is registered here by the back end, which puts
 * its id in the program's state words (a load of HW_SH_PROGRAM of the GPU
 * vocabulary, gpu_hw.h). A load of HW_SH_LAUNCH_GO into HW_SH_LAUNCH runs
 * the program over the HW_SH_GROUPS registers + 1 groups with the resources
 * the registers describe: binding b's storage image in the four registers
 * at HW_SH_IMAGE + 4 b (GPU address, row pitch, width | height << 16, image
 * format word), the uniform block in the HW_SH_CONSTANTS registers. */
/* The image format word's bits beside the format (always set, tiled,
 * super-tiled) are HW_IMAGE_FORMAT_* of gpu_hw.h. */

/* Registers a copy of a module and the function a program runs: its id
 * (non-zero), or 0 when there is no memory. Such a program (a kernel of a
 * driver's library) reads the fixed launch slots above: binding b's
 * storage image at HW_SH_IMAGE + 4 b, its texture at texture unit b, its
 * uniform block in the registers at HW_SH_CONSTANTS. */
uint32_t kal_shader_core_register_program(const uint32_t *code, size_t codeBytes,
                                          const char *function);

/* Registers in the register file of a core. */
#define KAL_SC_REGISTERS 0x10000u

/* Where a program reads one set-0 binding, as its back end placed it:
 * - storage images and texel buffers: four registers from reg (GPU
 *   address, row pitch, width | height << 16, image format word);
 * - uniform and storage buffers: three registers from reg (GPU address,
 *   the address again, the address of the last byte);
 * - sampled images, and separate sampled images and samplers: texture
 *   unit reg (a separate image and sampler sampled together share the
 *   unit of their pair);
 * - push constants (binding KAL_SC_PUSH_BINDING, kind KAL_SC_PUSH): bytes
 *   bytes of the block from byte offset in the registers from reg. */
typedef struct kalScSlot {
    uint32_t binding;
    uint32_t kind; /* KAL_SC_* */
    uint32_t reg;
    uint32_t offset; /* push constants: first byte the registers hold */
    uint32_t bytes;  /* push constants: bytes the registers hold */
    /* The element of an array binding the slot holds (0 for others). */
    uint32_t element KAL_SC_ZERO;
} kalScSlot;

/* As kal_shader_core_register_program, for a program that reads its
 * bindings where slots say (count entries; a binding the function uses
 * without a slot makes its launches fail). */
uint32_t kal_shader_core_register_program_slots(const uint32_t *code, size_t codeBytes,
                                                const char *function, const kalScSlot *slots,
                                                uint32_t count);
/* Forgets a program; unknown ids are ignored. */
void kal_shader_core_unregister_program(uint32_t id);
/* Programs registered and not yet forgotten. */
size_t kal_shader_core_live_programs(void);
/* The Vulkan format a storage image of the word is bound as; 0 for none. */
uint32_t kal_shader_core_format_of_word(uint32_t formatWord);

/* ---- Draws of the simulated GPU.
 * A graphics program (a vertex module and an optional fragment module, each
 * with its entry point) is registered by the back end, which puts its id in
 * the program's state words (a load of the graphics program register). The
 * draw commands run it with the state the registers hold. */
uint32_t kal_shader_core_register_graphics(const uint32_t *vertex, size_t vertexBytes,
                                           const char *vertexEntry, const uint32_t *fragment,
                                           size_t fragmentBytes, const char *fragmentEntry);
/* As kal_shader_core_register_graphics, for stages that read their set-0
 * bindings and push constants where their slots say (see kalScSlot; each
 * stage has its own registers). */
uint32_t kal_shader_core_register_graphics_slots(
    const uint32_t *vertex, size_t vertexBytes, const char *vertexEntry, const uint32_t *fragment,
    size_t fragmentBytes, const char *fragmentEntry, const kalScSlot *vertexSlots,
    uint32_t vertexSlotCount, const kalScSlot *fragmentSlots, uint32_t fragmentSlotCount);
/* Adds a stage between vertex and fragment to the registered graphics
 * program id: stage 0 tessellation control, 1 tessellation evaluation, 2
 * geometry, with its entry point and slots as above. 0 on success; -1 for
 * an unknown id or stage or a missing module. */
int kal_shader_core_add_graphics_stage(uint32_t id, uint32_t stage, const uint32_t *code,
                                       size_t bytes, const char *entry, const kalScSlot *slots,
                                       uint32_t slotCount);
/* Forgets a graphics program; unknown ids are ignored. */
void kal_shader_core_unregister_graphics(uint32_t id);
/* Test control: draws run, and draws refused (state the executor cannot
 * run, memory outside every node, a failed run) since the process began,
 * with the last refusal's reason. */
size_t kal_shader_core_testctl_draws(void);
/* Test control: the draw pipelines the shader core keeps (at most 64; a
 * graphics program's go when it is unregistered). */
size_t kal_shader_core_testctl_draw_pipelines(void);
size_t kal_shader_core_testctl_refused_draws(void);
const char *kal_shader_core_testctl_last_refusal(void);
/* Test control: whether the shader core executes draws (1, the default,
 * for the whole process until set again). A refused draw is a fault of the
 * device. With 0 the front end still decodes and logs every draw, but none
 * is run, refused or counted: for tests of the driver's words whose draws
 * name no program the core could run (their occlusion counts scripted with
 * kal_gpu_testctl_set_occlusion_samples). */
void kal_shader_core_testctl_set_draws_executed(int on);

/* Test control: launches run and launches that could not be mapped (no
 * program, a descriptor the core cannot bind, memory outside every node,
 * a failed run) since the last reset; the last unmapped launch's reason.
 * An unmapped launch is also a fault of the device (kal_gpu_testctl.h). */
size_t kal_shader_core_testctl_launches(void);
/* Test control: the compute programs the shader core keeps compiled (at
 * most 64; a registered program's go when it is unregistered). */
size_t kal_shader_core_testctl_compute_pipelines(void);
size_t kal_shader_core_testctl_unmapped(void);
const char *kal_shader_core_testctl_last_error(void);
void kal_shader_core_testctl_reset(void);
/* Test control: whether every module the shader core hands lavapipe is
 * checked by the SPIR-V validator first (1) or not (0), for the whole
 * process; until set, the environment variable KAL_SHADER_CORE_VALIDATE
 * decides (on unless empty or "0"; the tree's test programs set it). A
 * module the validator refuses fails its launch or draw, a fault of the
 * device, with the validator's message. And the modules checked since the
 * process began. */
void kal_shader_core_testctl_set_validation(int on);
/* The same check of a module made elsewhere (the back end's link
 * rewrites): KAL_SC_OK when the validator accepts it or validation is off,
 * else KAL_SC_DEVICE_FAILURE with the validator's message in error. */
int32_t kal_shader_core_validate(const uint32_t *code, size_t codeBytes, char *error,
                                 size_t errorSize);
size_t kal_shader_core_testctl_validated_modules(void);

#ifdef __cplusplus
}
#endif

#endif
