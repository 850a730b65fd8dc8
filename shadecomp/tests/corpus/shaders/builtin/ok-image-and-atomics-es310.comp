#version 310 es
layout(local_size_x = 1) in;
layout(r32ui, binding = 0) uniform highp uimage2D img;
shared uint counter;
void main() {
    uint old = atomicAdd(counter, 1u);
    imageStore(img, ivec2(0), uvec4(old));
    memoryBarrierShared();
    barrier();
}
