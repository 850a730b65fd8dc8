#version 430
layout(location = 3) uniform vec4 u;
void main() {
    gl_Position = u;
}
