#version 300 es
float f(float x) { return x; }
void main() {
    gl_Position = vec4(f(vec3(1.0)));
}
