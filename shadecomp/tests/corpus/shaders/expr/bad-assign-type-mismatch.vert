#version 300 es
void main() {
    vec3 v = vec4(1.0);
    gl_Position = vec4(v, 1.0);
}
