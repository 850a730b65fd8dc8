#version 300 es
const vec2 k = vec2(1.0, 2.0);
void main() {
    const float f = k.x + k.y;
    gl_Position = vec4(f);
}
