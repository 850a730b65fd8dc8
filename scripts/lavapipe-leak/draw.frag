// Fragment shader of the lavapipe draw reproduction (draw.cpp): each pixel
// writes its x + 16 y to its word of the storage buffer.
#version 450
layout(set = 0, binding = 0, std430) buffer Out { uint words[]; };
void main() {
    uint i = uint(gl_FragCoord.x) + 16u * uint(gl_FragCoord.y);
    words[i] = i;
}
