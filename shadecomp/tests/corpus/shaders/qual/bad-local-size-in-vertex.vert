#version 310 es
layout(local_size_x = 8) in;
void main() {
    gl_Position = vec4(0.0);
}
