#version 300 es
uniform Lights {
    vec4 color;
} lights[2];
void main() {
    gl_Position = lights[1].color;
}
