#version 310 es
layout(local_size_x = 1) in;
layout(rgba8, binding = 0) readonly uniform highp image2D img;
layout(std430, binding = 1) coherent buffer B { float v[]; };
void main() {
    v[0] = imageLoad(img, ivec2(0)).x;
}
