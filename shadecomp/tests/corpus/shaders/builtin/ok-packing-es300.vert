#version 300 es
void main() {
    uint p = packHalf2x16(vec2(1.0)) + packSnorm2x16(vec2(0.5));
    gl_Position = vec4(unpackHalf2x16(p), unpackUnorm2x16(p));
}
