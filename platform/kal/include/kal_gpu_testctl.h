/* Test control of the simulated GPU behind libKAL's device control, and of
 * the mutexes, signals and system queries of kal_gpu.h. Tests only.
 *
 * The same knobs are read from the environment when the simulator first
 * runs and at every kal_gpu_testctl_reset(), for programs that cannot call
 * this header (the Vulkan loader, vulkaninfo):
 *   KAL_GPU_CHIP_ROW    row of the chip feature table for the 3D core
 *                       (default 13: the SoC's 3D core M1, revision R1)
 *   KAL_GPU_2D_ROW      row for the 2D core, or "none" (default 1: M2, R5)
 *   KAL_GPU_COUNT       number of 3D cores, 1 to 8 (default 1)
 *   KAL_GPU_GROUPS      group count reported with the 3D identity (default 0)
 *   KAL_GPU_CHIP_FLAGS  chip flags of both identities (default 0)
 *   KAL_GPU_PHYS_MEM    physical system memory in bytes (default 4 GiB) */
#ifndef KAL_GPU_TESTCTL_H
#define KAL_GPU_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets scripted failures, reply patches, the request log and every
 * setting, then reads the environment again. Live video memory, contexts,
 * mutexes and signals are kept (they are real objects). */
void kal_gpu_testctl_reset(void);

/* The reason of the device's fault (work it could not do, such as a
 * compute launch the shader core cannot map), or NULL while it has none.
 * Meanwhile commits are refused and signal waits fail with
 * qxSTATUS_DEVICE_FAULT. A fault lasts until kal_gpu_testctl_reset(), or
 * until a context opens after every context that saw the fault has closed
 * (the GPU's reset: a device that saw the fault stays lost, a device made
 * after them all works). */
const char *kal_gpu_testctl_device_fault(void);

/* Chip identity from a row of the chip feature table (row2d -1: no 2D core).
 * Returns 0, or -1 for a row outside the table. */
int kal_gpu_testctl_set_chip_rows(int row3d, int row2d);
/* Free identity, for chips the table does not know. hardwareType is
 * qxHARDWARE_3D or qxHARDWARE_2D. */
void kal_gpu_testctl_set_identity(uint32_t hardwareType, uint32_t model, uint32_t revision,
                                  uint32_t product, uint32_t eco, uint32_t customer);
void kal_gpu_testctl_set_chip_flags(uint32_t chipFlags);
void kal_gpu_testctl_set_group_count(uint32_t groups);
/* Number of 3D cores in the GPU list and the core records (1 to 8). */
void kal_gpu_testctl_set_gpu_count(uint32_t count);
/* A u32 of the chip configuration reply (byte offset 40 to 284). */
void kal_gpu_testctl_set_config_u32(uint32_t offset, uint32_t value);
void kal_gpu_testctl_set_physical_memory(uint64_t bytes);
/* Physical address map: qxoHAL_GetBaseAddr reports baseAddress and
 * qxoOS_CPUPhysicalToGPUPhysical adds gpuOffset (both 0 by default). */
void kal_gpu_testctl_set_physical_map(uint64_t baseAddress, uint64_t gpuOffset);
/* Process name reported by qxoOS_QueryCurrentProcessName; NULL: the real one. */
void kal_gpu_testctl_set_process_name(const char *name);

/* Scripted failures of requests with the given command (or any command with
 * KAL_GPU_ANY_COMMAND): the nth such request from now on (1 = next) fails
 * with status; persistent non-zero fails every one from the nth on. With
 * inRecord 0 the transport call returns status; with inRecord non-zero the
 * call succeeds and the reply's status field holds it. */
#define KAL_GPU_ANY_COMMAND 0xFFFFFFFFu
void kal_gpu_testctl_fail_request(uint32_t command, uint64_t nth, int32_t status, int persistent,
                                  int inRecord);
/* Overwrites the u32 at offset of every later reply to command (within the
 * reply's size), after the simulator has answered; simulates a kernel that
 * replies garbage. */
void kal_gpu_testctl_patch_reply(uint32_t command, uint32_t offset, uint32_t value);

/* The request, commit and event logs keep the most recent entries, at most
 * this many each, so that a long-running process does not grow; index 0 is
 * the oldest entry kept. */
#define KAL_GPU_TESTCTL_LOG_LIMIT 4096u

/* Request log: the device-control calls since the last reset. */
typedef struct kal_gpu_request {
    uint32_t command;
    uint32_t hardwareType;
    uint32_t coreIndex;
    uint32_t inSize;
    uint32_t outSize;
    int32_t callStatus;  /* what qxoOS_DeviceControl returned */
    int32_t replyStatus; /* the reply's status field */
} kal_gpu_request;
size_t kal_gpu_testctl_request_count(void);
/* Returns 0 and fills *out, or -1 when there is no request i. */
int kal_gpu_testctl_request(size_t i, kal_gpu_request *out);
/* Copies up to size bytes of request i's input; returns its input size or -1. */
int64_t kal_gpu_testctl_request_bytes(size_t i, void *buf, size_t size);
/* Number of requests with the given command since the last reset (kept in
 * the log or not). */
size_t kal_gpu_testctl_count_command(uint32_t command);
/* Requests since the last reset that the log no longer keeps. */
size_t kal_gpu_testctl_requests_dropped(void);

/* Commits (command 18) with the command words they carried. */
typedef struct kal_gpu_commit {
    uint32_t engineCode;
    uint32_t coreMask; /* u32 at byte 184 of the request */
    uint32_t multiGpu; /* u32 at byte 168 */
    uint32_t recordCount;
    uint32_t wordCount; /* words of the first record */
} kal_gpu_commit;
size_t kal_gpu_testctl_commit_count(void);
int kal_gpu_testctl_commit(size_t i, kal_gpu_commit *out);
/* Copies up to count words of commit i's record r; returns the record's word
 * count or -1. */
int64_t kal_gpu_testctl_commit_words(size_t i, uint32_t record, uint32_t *words, size_t count);

/* Events the kernel handled: the records on the pending list of event
 * commits (command 17) and of commits (command 18), in list order. A
 * signal event (type 21) sets its signal, as the GPU does on reaching it. */
typedef struct kal_gpu_event {
    uint32_t command;   /* 17 or 18: the request that carried it */
    uint32_t type;      /* u32 at byte 8 of the record */
    uint64_t signal;    /* payload u64 at 0 (record byte 16) */
    uint64_t threadId;  /* payload u64 at 16 */
    uint32_t flag;      /* payload u32 at 24 */
    uint32_t signalled; /* 1 when a signal was set */
} kal_gpu_event;
size_t kal_gpu_testctl_event_count(void);
int kal_gpu_testctl_event(size_t i, kal_gpu_event *out);

/* Places the next video-memory allocation at gpuAddress (once; a reset
 * forgets it) when [gpuAddress, gpuAddress + size) is free and ends at or
 * below 4 GiB, beyond the window that first-fit allocation uses; so tests
 * can make memory whose end touches the top of the 32-bit GPU space. */
void kal_gpu_testctl_place_next_vidmem(uint64_t gpuAddress);

/* A GPU that has not reached its signal events yet: while held, signal
 * events are logged (signalled 0) and kept; release sets every kept signal
 * that is still alive and returns how many it set. */
void kal_gpu_testctl_hold_signals(int hold);
size_t kal_gpu_testctl_release_signals(void);
size_t kal_gpu_testctl_held_signals(void);

/* A GPU that has not reached the work committed to it yet. Committed work
 * runs in commit order: each GPU's stream of a commit (command 18), then
 * the commit's events on the GPUs of its mask; an event commit's events
 * (command 17) on the GPU of its mask. While GPU gpu (0 to 7) is held,
 * work that names it waits, and so does later work of every GPU that
 * waiting work names. A stream that reaches a fence wait whose memory
 * does not satisfy it (kal_cmdstream.h) stops there until the word is
 * there, whoever writes it (the work of another GPU, or the host: work
 * left waiting is looked at again every millisecond), its GPUs' later work
 * behind it. With hold 0 the GPU is released and what can run runs.
 * Returns the work items still waiting; reset releases every GPU first and
 * runs work stopped at a wait on past it (a binary wait then counts as
 * hung). */
size_t kal_gpu_testctl_hold_gpu(uint32_t gpu, int hold);
size_t kal_gpu_testctl_waiting_work(void);

/* Virtual clock: while on, qxoOS_GetTime reports startMicros plus what
 * timed qxoOS_WaitSignal calls have waited: a timed wait on a signal that
 * is not set returns qxSTATUS_TIMEOUT at once and advances the clock by its
 * timeout. Reset turns it off. */
void kal_gpu_testctl_set_virtual_clock(int on, uint64_t startMicros);
uint64_t kal_gpu_testctl_virtual_micros(void);

/* Occlusion counting. A load of HW_FE_OQ_ADDRESS begins a query on the
 * selected units (chip-select bits) and zeroes their counts; each draw
 * counts on the units selected for it, and the draw executor hands in the
 * samples that passed in each draw it runs. A load of HW_FE_OQ_END_STOP
 * into HW_FE_OQ_END ends it: every selected unit whose address no lower
 * selected unit shares writes its count. A unit set here writes, for core
 * k < cores, the u32 perDraw[k] x its draws at its address + 4 k; any other
 * writes the u32 sum of the samples handed in (saturated) at its address,
 * and when one of its draws was not executed writes nothing: that is a
 * device fault, and its stream stops there. Reset forgets every setting;
 * cores 0 removes the unit's setting, cores above 8 count as 8. */
void kal_gpu_testctl_set_occlusion_samples(uint32_t unit, uint32_t cores, const uint32_t *perDraw);
/* The samples that passed in the draws the executor ran, counted on the
 * lowest unit of each draw's chip select, since that unit's query began
 * (or the last reset): what the query unit writes at the query's end. */
uint64_t kal_gpu_testctl_occlusion_samples_passed(uint32_t unit);

/* What the simulator's logs hold now: requests, commits, events and the
 * front end's work log. blocks counts entries, bytes the heap they hold
 * (entries and their copies of words, registers and request bytes). The
 * logs keep at most KAL_GPU_TESTCTL_LOG_LIMIT entries each, and what the
 * devices sent is freed once they are all gone: at the next attach of a
 * kernel context after the last one detached (so a process that creates
 * and destroys devices holds the logs of one device's life at most). */
void kal_gpu_testctl_log_footprint(size_t *blocks, size_t *bytes);

/* Live objects of the simulator and the services of kal_gpu.h. */
int64_t kal_gpu_testctl_live_vidmem_nodes(void);
int64_t kal_gpu_testctl_live_vidmem_bytes(void);
int64_t kal_gpu_testctl_live_contexts(void);
/* Kernel lock count of the live video-memory node with the given handle
 * (locks minus unlocks), or -1 when no such node is alive. */
int64_t kal_gpu_testctl_vidmem_lock_count(uint32_t handle);
int64_t kal_gpu_testctl_live_mutexes(void);
int64_t kal_gpu_testctl_live_signals(void);
int64_t kal_gpu_testctl_live_shared_memory(void); /* blocks */

/* Scripted failures of the services of kal_gpu.h, like kal_testctl.h's. */
typedef enum kal_gpu_service {
    KAL_GPU_SVC_CREATE_MUTEX = 0,
    KAL_GPU_SVC_ACQUIRE_MUTEX,
    KAL_GPU_SVC_CREATE_SIGNAL,
    KAL_GPU_SVC_WAIT_SIGNAL,
    KAL_GPU_SVC_PROCESS_NAME,
    KAL_GPU_SVC_PHYSICAL_MEMORY,
    KAL_GPU_SVC_BASE_ADDRESS,
    KAL_GPU_SVC_PHYSICAL_TO_GPU,
    KAL_GPU_SVC_ALLOCATE_SHARED,
    KAL_GPU_SVC_CACHE_FLUSH,
    KAL_GPU_SVC_CACHE_INVALIDATE,
    KAL_GPU_SVC_WAIT_NATIVE_FENCE,
    KAL_GPU_SVC_COUNT
} kal_gpu_service;
void kal_gpu_testctl_fail_service(kal_gpu_service svc, uint64_t nth, int32_t status,
                                  int persistent);
uint64_t kal_gpu_testctl_service_calls(kal_gpu_service svc);

/* Work the front end started, in stream order over every commit since the
 * last reset (at most KAL_GPU_TESTCTL_LOG_LIMIT kept): draws, indirect
 * draws and dispatches (kind = the command's opcode, kal_cmdstream.h) and
 * BLT-engine starts (kind KAL_GPU_WORK_BLT_START, count = the operation
 * loaded into 0x5018: 1 clear, 2 copy, 3 linear copy, 4 tile-status fill). The front end keeps a
 * register file per GPU core present (kal_gpu_testctl_set_gpu_count); state
 * loads go to the cores the last chip select chose among the commit's core
 * mask (all of those at the start of each stream), and each entry
 * keeps the registers of its core as they were when the work started. Each
 * GPU present has a BLT engine of its own: its registers take the loads of
 * the streams that select that GPU, and a start runs on every selected
 * GPU's engine with that engine's registers. */
#define KAL_GPU_WORK_BLT_START 0x100u
/* A direct dispatch: the kick-off register 0x0248 loaded with
 * KAL_GPU_DISPATCH_KICKOFF; its group counts are registers 0x0250 to
 * 0x0252 (each the count minus 1). */
#define KAL_GPU_WORK_DISPATCH 0x101u
#define KAL_GPU_DISPATCH_KICKOFF 0xBADABEEBu
/* Indirect draws and dispatches read their record from memory when the
 * front end reaches them: a draw record is {vertexCount, instanceCount,
 * firstVertex, firstInstance}, an indexed one {indexCount, instanceCount,
 * firstIndex, vertexOffset, firstInstance}, a dispatch record {x, y, z}
 * (u32 each). The values go to the entry's count, instanceCount, first,
 * firstInstance, firstIndex and groups fields; recordRead is 0 (and those
 * fields 0) when no live video memory holds the whole record. */
typedef struct kal_gpu_work {
    uint32_t kind;
    uint32_t core;   /* lowest selected core */
    uint32_t stream; /* committed stream number since the last reset, from 0 */
    uint32_t indexed;
    uint32_t primitive;
    uint32_t instanceCount;
    uint32_t count; /* vertex or index count */
    uint32_t first; /* first vertex, or the vertex offset */
    uint32_t firstInstance;
    uint32_t firstIndex;
    uint32_t address;    /* indirect record address */
    uint32_t groups[3];  /* dispatches: workgroup counts */
    uint32_t recordRead; /* indirect work: 1 when the record was read */
} kal_gpu_work;
size_t kal_gpu_testctl_work_count(void);
int kal_gpu_testctl_work(size_t i, kal_gpu_work *out);
/* Register reg of work entry i's core when it started: 0 and *value, or -1
 * when no stream had loaded it (or there is no entry i). */
int kal_gpu_testctl_work_register(size_t i, uint32_t reg, uint32_t *value);

/* Host pointer of the video memory at a GPU address (NULL when no live
 * node covers it), so tests can read what the GPU would. */
void *kal_gpu_testctl_gpu_to_cpu(uint32_t gpuAddress);

/* The simulated BLT engine. It runs when a stream loads its command
 * register 0x5018: 1 clears (or fills) the destination rectangle with the
 * 64-bit pattern of 0x5011/0x5012 under the bit mask of 0x5013/0x5014; 2
 * copies a rectangle from the source surface to the destination surface; 3
 * copies the 0x5015 bytes at the source address to the destination
 * address; 4 fills from the tile status: 0x501A tiles from the address
 * 0x5006 on, whose status (from 0x5008 + 0x50FA on, one byte per two
 * tiles) is not the fill value 0, get the fast-clear value of 0x500F/0x5010
 * and are marked 0. Its tiles are 128 bytes, 256 with bit 10 of 0x5019
 * (bit 11 must be set); bits 15-17 of 0x5019 are log2 of the bytes per
 * pixel. A fill is bounded by 0x50CD only when that was loaded for it.
 * 0x5019 is the whole engine's register: its loads reach every core.
 *
 * Surfaces are described by their configuration word (0x5002 source, 0x5009
 * destination): bits 0-20 the byte stride of one row of samples, bits 21-26
 * the format code, bits 27-28 the multisample mode (1: 2 samples side by
 * side, 3: 2 x 2), bit 29 tiled, bits 29 and 30 super-tiled. Layouts:
 *   linear       sample (x, y) at y * stride + x * bpp
 *   tiled        4 x 4 tiles, each 16 samples row by row; the tiles of
 *                four sample rows (a tile row, 4 * stride bytes) in order
 *   super-tiled  64 x 64 super tiles of 16 x 16 such tiles row by row; the
 *                super tiles of 64 sample rows (64 * stride bytes) in order
 * Tiled widths are taken as multiples of the tile width (the driver aligns
 * them). Multisampled surfaces: a surface of W x H pixels with several
 * samples is a surface of samples, its pixels' samples side by side in
 * one of the layouts above; sample i of pixel (x, y) is sample
 *   (sx * x + i % sx, sy * y + i / sx)
 * of a (sx * W) x (sy * H) surface, sx x sy = 2 x 1 for mode 1 (2
 * samples) and 2 x 2 for mode 3 (4 samples: i & 1 across, i >> 1 down).
 * The shader core's texture unit reads a descriptor with the multisample
 * flag as mode 3 and binds its samples as the texels of a texture of
 * 2W x 2H, so a kernel fetches sample i of pixel (x, y) at texel
 * (2x + (i & 1), 2y + (i >> 1)).
 * Tile status, as the chips with the BLT engine keep it (4 bits for
 * each tile of 128 bytes, 256 bytes in multisample mode 3), read and
 * written a byte at a time: one byte per KAL_GPU_BLT_TS_BLOCK bytes of
 * surface memory (KAL_GPU_BLT_TS_BLOCK_WIDE in mode 3; block k covers
 * bytes [B k, B (k + 1)) from the surface's address) at the
 * tile-status address; 0 (the fill value) means the block holds plain
 * samples, any other value that it holds the fast-clear value. A clear
 * (0x500D/0x500E: the fast-clear value) first writes that value over the
 * blocks it touches that hold it and marks them plain.
 * A copy whose source tile status is in use (bit 0 of 0x5003) reads such
 * blocks as the fast-clear value; without it the engine reads the memory
 * as it stands (stale).
 *
 * Copies keep bytes as they are when both sides have the same format code
 * and swizzle; the codes of 8-bit components (6: blue, green, red, alpha
 * in memory order; 35: red; 36: red, green) honour the swizzles (0x502F:
 * four 3-bit selects each of red 0, green 1, blue 2, alpha 3, zero 4 or
 * one 5; identity 0x688), convert into one another through the components
 * and honour the sRGB bits (bit 8 of the tile-status words 0x5003,
 * 0x500A). A source with more samples than
 * the destination is resolved: the samples of each destination sample are
 * averaged (8-bit components of code 6), or sample 0 is taken when bit 12
 * of 0x5019 is set or the format is not code 6.
 *
 * Faults: an operation that would read past 0x503D or write past 0x50CD,
 * touches memory no live node holds, or asks for a combination the engine
 * does not model is not carried out, is counted and is a device fault;
 * the last fault's text is kept. */
#define KAL_GPU_BLT_TS_BLOCK 256u
#define KAL_GPU_BLT_TS_BLOCK_WIDE 512u
size_t kal_gpu_testctl_blt_operations(void);
size_t kal_gpu_testctl_blt_faults(void);
/* Copies the last fault's text (NUL-terminated, cut to size). */
void kal_gpu_testctl_blt_last_fault(char *text, size_t size);
/* The simulated resolve engine of chips without the BLT engine, on the
 * same layouts and tile-status model. A load of HW_RS_KICK_GO into
 * 0x0580 runs the loaded operation on the register file of the lowest
 * selected core: a clear when 0x058F is not 0, else a copy.
 *   0x0581  source code bits 0-4, downsampling bit 5 (2 samples across
 *           become one) and bit 6 (2 down), source tiled bit 7,
 *           destination code bits 8-12, destination tiled bit 14,
 *           red/blue swap bit 29. Codes and bytes per pixel: 0x10 1;
 *           1, 3, 4, 5 2; 6, 22 4; 0x15 8 (clears only).
 *   0x0583, 0x0585  source and destination stride words: bits 0-19 the
 *           row pitch (of a tile row, four sample rows, when tiled), bit 31
 *           super-tiled; bit 29 of 0x0583 multisample layout 2.
 *   0x0588  window width | height << 16 in (source) samples; 0x05C0 the
 *           origin x | y << 16 (13 bits each), the same texels on both
 *           sides (a downsampled destination at the origin divided by the
 *           sample factor).
 *   0x058F  clears: byte enables, bytes 0-3 of the pattern in bits 0-3,
 *           bytes 4-7 in bits 4-7 (0x3FFFF: every byte); pattern
 *           0x0591:0x0590, byte k of it for byte addresses k mod 4
 *           (pixels of 4 bytes or less) or k mod 8.
 *   Copies keep bytes when the codes are equal (other pairs are refused);
 *   the swap exchanges red and blue of codes 6, 4 and 22; a downsampled
 *   code-6 source is averaged per byte unless 0x05AE is 3 (sample 0).
 *   0x0595 = 2: source blocks whose tile-status byte (0x0596 + block of
 *   1024 bytes from 0x0597) is not 0 read as the fast-clear value
 *   0x05AF:0x0598.
 * A load of 0x05AC fills from the tile status: the blocks of the surface
 * at 0x0597 whose byte at 0x0596 is not 0 get the fast-clear value and are
 * marked 0; the surface is 0x05AC << 6 bytes, << 8 with bit 29 of 0x0583
 * or 0x11000000 in 0x05A8, << 7 with bit 28 alone in 0x05A8.
 * End registers 0x069A (source) and 0x06B9 (destination) bound one
 * operation when loaded for it. */
size_t kal_gpu_testctl_rs_operations(void);
size_t kal_gpu_testctl_rs_faults(void);
void kal_gpu_testctl_rs_last_fault(char *text, size_t size);
/* Byte offset of sample (x, y) from the start of a surface with the given
 * configuration word and bytes per sample, in the layouts above. */
uint64_t kal_gpu_testctl_texel_offset(uint32_t config, uint32_t bytesPerSample, uint32_t x,
                                      uint32_t y);
/* Multisample modes of the configuration word's bits 27-28. */
#define KAL_GPU_MSAA_NONE 0u
#define KAL_GPU_MSAA_2X1 1u
#define KAL_GPU_MSAA_2X2 3u
/* Byte offset of sample i of pixel (x, y) from the start of a surface with
 * the given configuration word (its multisample mode included) and bytes
 * per sample, in the layouts above; UINT64_MAX for a sample the mode does
 * not have or an unknown mode. */
uint64_t kal_gpu_testctl_sample_offset(uint32_t config, uint32_t bytesPerSample, uint32_t x,
                                       uint32_t y, uint32_t sample);

#ifdef __cplusplus
}
#endif

#endif
