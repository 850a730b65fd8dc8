#version 300 es
in vec4 p;
out vec2 t;
void main() {
    t = p.xy;
    gl_Position = p;
}
