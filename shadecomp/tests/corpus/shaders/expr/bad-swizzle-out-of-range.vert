#version 300 es
void main() {
    vec2 v = vec2(1.0);
    gl_Position = vec4(v.z);
}
