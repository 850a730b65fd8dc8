// Camera host stand-in: the host's frame buffer queues.
//
// Buffers are device addresses (u64, 0 = none) kept in FIFO queues keyed by
// (owner, queue, index). The dewarp library uses queue 0 for input frames
// (index = path), queue 1 for free output buffers (index 0) and queue 2 for
// finished output frames (index = path). Thread-safe.
#pragma once

#include <cstdint>

class BufferManager {
  public:
    // The process-wide instance.
    static BufferManager *inst();

    // Non-zero when the queue holds a buffer.
    int query(void *owner, int queue, int index);
    // Removes and returns the oldest buffer of the queue, 0 when empty.
    uint64_t pop(void *owner, int queue, int index);
    // Appends a buffer to the queue.
    void push(void *owner, int queue, int index, uint64_t address);

  private:
    BufferManager() = default;
};
