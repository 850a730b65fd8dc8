#version 300 es
// Three mistakes the front end reports: a swizzle past the vector's size,
// a constructor with too few values and an assignment to a uniform.
precision mediump float;
uniform vec2 offset;
out vec4 colour;
void main() {
    float z = offset.z;
    vec4 c = vec4(1.0, 0.5);
    offset = vec2(0.0);
    colour = c * z;
}
