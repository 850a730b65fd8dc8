#version 310 es
layout(std430) uniform B {
    vec4 k;
};
void main() {
    gl_Position = k;
}
