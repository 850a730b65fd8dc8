#version 300 es
vec4 scale(vec4 v, float s) {
    return v * s;
}
void main() {
    gl_Position = scale(vec4(1.0), 2.0);
}
