#version 430
// Tiled matrix product C = alpha * A * B + beta * C with shared-memory tiles
// and an optional bias and activation on the result.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std140, binding = 0) uniform Shape {
    uint m;
    uint n;
    uint k;
    uint activation;
    float alpha;
    float beta;
    float leak;
    float clampMax;
};

layout(std430, binding = 1) readonly buffer MatrixA {
    float a[];
};

layout(std430, binding = 2) readonly buffer MatrixB {
    float b[];
};

layout(std430, binding = 3) buffer MatrixC {
    float c[];
};

layout(std430, binding = 4) readonly buffer Bias {
    float bias[];
};

shared float tileA[256];
shared float tileB[256];

float activate(float x, uint kind) {
    switch (kind) {
    case 1u:
        return max(x, 0.0);
    case 2u:
        return x > 0.0 ? x : x * leak;
    case 3u:
        return clamp(x, 0.0, clampMax);
    case 4u:
        return 1.0 / (1.0 + exp(-x));
    default:
        return x;
    }
}

float loadA(uint row, uint col) {
    return (row < m && col < k) ? a[row * k + col] : 0.0;
}

float loadB(uint row, uint col) {
    return (row < k && col < n) ? b[row * n + col] : 0.0;
}

void main() {
    uint row = gl_GlobalInvocationID.y;
    uint col = gl_GlobalInvocationID.x;
    uint ly = gl_LocalInvocationID.y;
    uint lx = gl_LocalInvocationID.x;
    float sum = 0.0;
    uint tiles = (k + 15u) / 16u;
    for (uint t = 0u; t < tiles; ++t) {
        tileA[ly * 16u + lx] = loadA(row, t * 16u + lx);
        tileB[ly * 16u + lx] = loadB(t * 16u + ly, col);
        barrier();
        for (uint i = 0u; i < 16u; ++i)
            sum += tileA[ly * 16u + i] * tileB[i * 16u + lx];
        barrier();
    }
    if (row >= m || col >= n)
        return;
    uint at = row * n + col;
    float value = alpha * sum + bias[col];
    if (beta != 0.0)
        value += beta * c[at];
    c[at] = activate(value, activation);
}
