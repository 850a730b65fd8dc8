// Camera host stand-in: the host's device-memory allocator service.
//
// Device addresses are u64 values of the device's address space; a CPU
// mapping is obtained with map() and given back with unmap().
#pragma once

#include <cstdint>

class IMemoryAllocator {
  public:
    // The host's allocator (never null in this stand-in).
    static IMemoryAllocator *inst();

    virtual ~IMemoryAllocator();
    // Allocates `size` bytes of device memory; returns its address, 0 on failure.
    virtual uint64_t alloc(uint32_t size) = 0;
    // Releases an allocation made by alloc().
    virtual void free(uint64_t address, uint32_t size) = 0;
    // Maps device memory for the CPU; all bits set (MAP_FAILED) on failure.
    virtual void *map(uint64_t address, uint32_t size) = 0;
    // Ends a mapping made by map().
    virtual void unmap(void *pointer, uint32_t size) = 0;
};
