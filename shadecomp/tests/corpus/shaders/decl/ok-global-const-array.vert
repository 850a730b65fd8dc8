#version 300 es
const float k[3] = float[3](1.0, 2.0, 3.0);
void main() {
    gl_Position = vec4(k[1]);
}
