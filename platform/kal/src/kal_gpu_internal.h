/* Hooks shared by the simulated GPU and the services of kal_gpu.h. */
#ifndef KAL_GPU_INTERNAL_H
#define KAL_GPU_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <memory>
#include <string>
#include <vector>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"

namespace kal_gpu {

/* Settings of the simulator that the services report. */
uint64_t physicalMemory();
/* False when no name was set by a test: report the real one. */
bool processName(std::string *name);

/* Physical address map (kal_gpu_testctl_set_physical_map). */
void physicalMap(uint64_t *baseAddress, uint64_t *gpuOffset);
/* True when [p, p + bytes) lies inside one live shared-memory block. */
bool sharedMemoryHolds(const void *p, size_t bytes);
/* True when handle is a live signal of qxoOS_CreateSignal. */
bool isLiveSignal(const void *handle);
/* Sets a live signal as the kernel does when the GPU reaches a signal
 * event; false (and nothing set) for a handle that is not a live signal. */
bool signalFromKernel(const void *handle);
/* Hands fd (a descriptor the signal then owns) to a live signal: it becomes
 * readable when the signal is next set, at once when it is set now. False
 * (fd untouched) for a handle that is not a live signal. */
bool attachNativeFence(const void *handle, int fd);

/* The virtual clock's time in microseconds; false while it is off. */
bool virtualTime(uint64_t *micros);

/* Forgets the services' scripted failures and call counts (and turns the
 * virtual clock off). */
void resetServices();

/* The simulated GPU's clock: nanoseconds since its first read, strictly
 * increasing from one read to the next (timestamps of work that runs
 * later are later). */
uint64_t gpuClock();

/* The front end (sim/kal_sim_frontend.cpp): parses one committed stream,
 * counting it when it breaks the command-stream rules (or when valid is
 * false: its reserves did not fit the record); reset forgets the count.
 * Returns whether the stream may run. */
bool frontEndParse(const uint32_t *words, size_t count, bool valid);
void frontEndReset();
/* The front end's work log: frees it (and its storage); its entries and
 * the heap they hold. */
void frontEndFreeLog();
void frontEndLogFootprint(size_t *blocks, size_t *bytes);
/* A stream that decodes (one that does not runs not at all) on its way
 * through the front end. frontEndBegin copies its words and gives it the
 * next committed stream number; frontEndRun runs it on from where it
 * stands: keeps the register file of each core, logs the work started
 * (kal_gpu_testctl.h) and runs the memory writes in stream order: a load of
 * HW_FE_MEM_WRITE_LOW (or HW_BLT_MEM_LOW) writes the u64 made of the
 * latched high register and the loaded low value at the latched address.
 * toCpu turns a GPU address into the host address of 8 bytes, NULL when
 * they lie in no node (the write is then dropped and counted). */
typedef void *(*GpuToCpu)(void *context, uint32_t gpuAddress);
struct StreamRun;
/* gpuMask: the GPUs present, each with a register file and a BLT engine
 * of its own; coreMask: the ones among them the commit runs on (0: all);
 * state loads reach the selected ones among those. streamCores: the cores
 * whose copy of the stream this is (0: all of the commit's); a shader
 * launch runs once for each of them the chip select chose, so a stream
 * copied to every GPU launches each kernel once per selected GPU, not once
 * per copy. */
std::shared_ptr<StreamRun> frontEndBegin(const uint32_t *words, size_t count, uint32_t coreMask,
                                         uint32_t gpuMask, uint32_t streamCores);
/* Runs the stream on to its end (true). With stopAtWaits, a fence wait
 * that the memory does not satisfy yet (kal_cmdstream.h) stops it there
 * (false); the next call tries the wait again. Without, the stream runs
 * past such a wait (a binary one is counted as hung). */
bool frontEndRun(StreamRun &run, GpuToCpu toCpu, void *context, bool stopAtWaits);
/* The cores the stream runs on; the index of its next word to run. */
uint32_t frontEndCores(const StreamRun &run);
size_t frontEndPosition(const StreamRun &run);
/* The BLT engine: runs command (the value loaded into 0x5018) on the
 * engine registers 0x5000..0x50FA (regs[i] holds register 0x5000 + i);
 * endLoaded says whether 0x50CD was loaded for this operation (a fill from
 * tile status is bounded by it only then). */
void bltRun(const uint32_t *regs, uint32_t command, bool endLoaded, GpuToCpu toCpu, void *context);
void bltReset();
/* The engine registers of a stream, one set per core. A load of 0x50CE
 * selects the cores (bits 0..7) later loads reach; the start register runs
 * the command on each selected core with its own registers. Until a select
 * only core 0 is reached. The engine configuration 0x5019 is one register
 * of the whole engine: its loads reach every core. */
struct BltRegisters {
    uint32_t banks[8][0xFB] = {};
    bool endLoaded[8] = {};
    uint32_t selected = 1;
    void write(uint32_t reg, uint32_t value, GpuToCpu toCpu, void *context);
};
/* The resolve engine on the register file of the kicking core (values and
 * loaded flags by address): rsKick at a load of HW_RS_KICK_GO into
 * HW_RS_KICK, rsTileStatusFill at a load of HW_RS_TS_FILL_SIZE. */
void rsKick(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context);
void rsTileStatusFill(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context);
void rsReset();
/* A compute launch with the register file of the launching core (values
 * and loaded flags by address), kal_shader_core.h. */
void shaderLaunch(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context);
/* What one program reads, gathered from the register file and video memory
 * for the shader core: its set-0 bindings (textures through the texture
 * units' descriptors, uniform, storage and texel buffers, storage images)
 * and push constants, where its slots say (fixedSlots: the fixed launch
 * slots of a library kernel). Compute launches and draws both read their
 * programs' resources with it. */
/* What a module's words tell of one function's bindings. */
struct ProgramShape;

class ProgramResources {
  public:
    ProgramResources();
    ~ProgramResources();
    ProgramResources(const ProgramResources &) = delete;
    ProgramResources &operator=(const ProgramResources &) = delete;

    /* False with the reason when a binding the function uses cannot be
     * read (no descriptor, outside memory, a format the core does not
     * take). */
    bool read(const std::vector<uint32_t> &code, const std::string &function,
              const std::vector<kalScSlot> &slots, bool fixedSlots, const uint32_t *value,
              const uint8_t *loaded, GpuToCpu toCpu, void *context, std::string *reason);
    /* The same, with the shape of the function's bindings already read. */
    bool read(const ProgramShape &shape, const std::string &function,
              const std::vector<kalScSlot> &slots, bool fixedSlots, const uint32_t *value,
              const uint8_t *loaded, GpuToCpu toCpu, void *context, std::string *reason);
    /* The module's bindings, and the resources for them (the push-constant
     * block among them when the module has one). */
    const std::vector<kalScBinding> &layout() const;
    std::vector<kalScResource> &resources();
    /* The push-constant block: its size, bytes, and which bytes a slot
     * gave. */
    int32_t pushBytes() const;
    const uint8_t *push() const;
    bool pushHeld(uint32_t byte) const;
    /* After the run: the texels and bytes the program changed, written
     * into video memory. */
    void writeBack();

  private:
    struct State;
    std::unique_ptr<State> st_;
};
/* The live video memory nodes: GPU address, bytes and host memory (the
 * caller holds the simulator's lock, as toCpu's callers do; context is
 * toCpu's). */
struct NodeSpan {
    uint64_t gpu;
    uint64_t size;
    uint8_t *cpu;
};
std::vector<NodeSpan> nodeSpans(void *context);

/* Whether a module reaches memory through device addresses (declares the
 * PhysicalStorageBufferAddresses capability). */
bool usesDeviceAddresses(const std::vector<uint32_t> &code);

/* Guards every access of a module through a device address (loads,
 * stores, atomics, copies): an address outside the mirror of the run
 * becomes a scratch area's, so that the access cannot reach memory the
 * process does not have. A module without device addresses is left as it
 * is; false for words that are not a module. */
bool guardDeviceAddresses(std::vector<uint32_t> *module);

/* Video memory mirrored at its own GPU addresses in the host's address
 * space while a program that reaches buffers by device address runs
 * (compute or draw): lavapipe dereferences such an address as a host
 * pointer, so the bytes must be where the address points, with no address
 * in memory patched. One mirror exists at a time; a second waits in map
 * until the first is gone. */
class AddressMirror {
  public:
    AddressMirror();
    ~AddressMirror();
    AddressMirror(const AddressMirror &) = delete;
    AddressMirror &operator=(const AddressMirror &) = delete;

    /* Maps the span of every live node at its GPU address and copies the
     * nodes in (context is toCpu's); false (why says it) when the host has
     * that range in use. */
    bool map(void *context, std::string *why);
    /* Copies the bytes the run changed back into the nodes. */
    void writeBack();

  private:
    std::vector<NodeSpan> nodes_;
    void *base_ = nullptr;
    size_t bytes_ = 0;
    bool locked_ = false;
};

/* A fault of the device: work it was given could not be done. Logged
 * with the reason; from then on the device is lost to the driver: commits
 * are refused and waits on signals fail (qxSTATUS_DEVICE_FAULT) until the
 * test control resets the simulator. Any unit of the simulator may call it,
 * from any thread, with or without the simulator's lock held. */
void deviceFault(const std::string &reason);
bool deviceFaulted();
void deviceFaultReset();

/* The driver's stream of record r of kept commit i (the words between the
 * start and end reserves); false when there is none. */
bool commitStream(size_t i, uint32_t record, std::vector<uint32_t> *words);

/* Occlusion counting of the front end (kal_gpu_testctl.h); the caller
 * holds the front end's lock. A begin zeroes the counts of unit; a draw
 * counts on each unit of select. */
void occlusionBegin(uint32_t unit);
void occlusionDraw(uint32_t select);
/* The draw executor's count for one draw it ran: samples that passed the
 * per-fragment tests, over the GPUs of select (the draw's chip select).
 * Called once per executed draw, before or after occlusionDraw of that
 * draw and before the query ends: the samples count once, on the lowest
 * unit of select, and each unit of select notes the draw executed (a GPU
 * whose share passed nothing is covered by the same call). */
void occlusionSamples(uint32_t select, uint64_t samples);
/* An end writes the count of each unit of select at address[unit]
 * (loaded[unit] 0: no query begun there): the samples handed in, or the
 * scripted per-draw counts. When a unit counted a draw the executor did
 * not run (and no count was scripted), nothing is written and
 * unexecutedDraws says how many: the caller faults the device. */
struct OcclusionEnd {
    size_t dropped = 0; /* writes that fell outside every node */
    uint32_t unexecutedDraws = 0;
};
OcclusionEnd occlusionEnd(uint32_t select, const uint32_t *address, const uint8_t *loaded,
                          GpuToCpu toCpu, void *context);
/* A masked register (render target 0's configuration, the pixel engine's
 * masked configuration, the rasteriser's cull word) after a load into it:
 * only the fields whose enable bits the load clears change. */
uint32_t maskedMerge(uint32_t reg, uint32_t old, uint32_t load);
/* Runs the draw of a work entry with a core's registers; false when it was
 * refused (counted, with its reason). */
bool drawExecute(const kal_gpu_work &work, const uint32_t *value, const uint8_t *loaded,
                 uint32_t colorConfig, uint32_t maskedConfig, uint32_t cull, GpuToCpu toCpu,
                 void *context, uint64_t *samplesPassed);
void occlusionReset();

} // namespace kal_gpu

#endif
