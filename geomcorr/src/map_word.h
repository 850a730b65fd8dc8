// Map-word packing shared by the grid map generators.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace geomcorr {

// (int)v truncated toward zero. Values outside the int range (and NaN) give
// INT32_MIN, so a wild source position never invokes undefined behaviour.
inline int32_t truncToInt(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// One u32 word: low half X, high half Y, each the low 16 bits of the
// coordinate already scaled to fixed point.
inline uint32_t packMapWord(int32_t ix, int32_t iy) {
    return (static_cast<uint32_t>(ix) & 0xffffu) | ((static_cast<uint32_t>(iy) & 0xffffu) << 16);
}

// Destination of the map words of one grid: `bits` chooses the word layout
// (<= 16 one packed word, 17..31 two int32 planes, >= 32 nothing).
struct MapWriter {
    uint32_t *map;
    size_t gridCols;
    size_t planeWords; // gridCols * gridRows: offset of the y plane
    int bits;

    MapWriter(uint32_t *m, int cols, int rows, int b)
        : map(m), gridCols(cols > 0 ? static_cast<size_t>(cols) : 0),
          planeWords(gridCols * (rows > 0 ? static_cast<size_t>(rows) : 0)), bits(b) {}

    // Writes already-scaled fixed-point coordinates at grid (col, row).
    inline void put(size_t col, size_t row, int32_t ix, int32_t iy) const {
        const size_t idx = row * gridCols + col;
        if (bits <= 16) {
            map[idx] = packMapWord(ix, iy);
        } else if (bits < 32) {
            map[idx] = static_cast<uint32_t>(ix);
            map[planeWords + idx] = static_cast<uint32_t>(iy);
        }
    }
};

// Number of grid points along a dimension of `size` pixels sampled every
// `step` pixels (both positive), the last one at size - 1. In 64 bits: a
// size of INT_MAX with step 1 has one point more than an int holds.
inline int64_t gridCount(int size, int step) {
    return static_cast<int64_t>(size / step) + (size % step == 0 ? 1 : 2);
}

// Pixel position of grid point i of gridCount(size, step) points (every
// position but the last is at most size, so it fits an int).
inline int gridPos(int64_t i, int64_t count, int size, int step) {
    return i == count - 1 ? size - 1 : static_cast<int>(i * step);
}

// A grid of W x H pixels on stepX x stepY fits a buffer of gridCols x
// gridRows words: every size and step positive and the grid no larger.
inline bool gridFits(int gridCols, int gridRows, int W, int H, int stepX, int stepY) {
    return W > 0 && H > 0 && stepX > 0 && stepY > 0 && gridCount(W, stepX) <= gridCols &&
           gridCount(H, stepY) <= gridRows;
}

// Every value finite (no NaN, no infinity).
inline bool allFinite(const double *v, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The 12.4 fixed-point maps of n pixels at source positions (u, v): xy gets
// int16 pairs (floor(16 u) >> 4, floor(16 v) >> 4) and idx the sub-pixel
// index (floor(16 v) & 15) * 16 + (floor(16 u) & 15), with floor(16 p)
// clamped to [-32768 * 16, 32767 * 16 + 15] and NaN taken as the lowest.
void storeFixedRow(const double *u, const double *v, int n, int16_t *xy, uint16_t *idx);

} // namespace geomcorr
