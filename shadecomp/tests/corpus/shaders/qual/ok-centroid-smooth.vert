#version 300 es
centroid out vec2 t;
smooth out vec3 n;
void main() {
    t = vec2(0.0);
    n = vec3(1.0);
    gl_Position = vec4(1.0);
}
