// Splits the rows of a full-resolution map among threads of the calling
// process: each thread computes a contiguous band of rows, so the result is
// the same bit for bit whatever the thread count.
#pragma once

#include <cstdint>
#include <functional>

namespace geomcorr {

// Threads a map call uses: the count set by bfSetNumThreads, or the number
// of processors the process may run on (processCpus).
int mapThreads();

// Processors in the calling thread's affinity mask (at least 1): the
// default for a count of worker threads.
int processCpus();

// Calls band(first, end) for chunks of `minRows` rows (the last one shorter)
// that cover rows [0, rows), on up to mapThreads() threads (the caller's
// among them); returns when every chunk is done. Threads that cannot be
// started leave their share to the others.
void splitRows(int rows, int minRows, const std::function<void(int, int)> &band);

} // namespace geomcorr
