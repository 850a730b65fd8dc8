#version 310 es
uniform B {
    layout(location = 1) vec4 k;
};
void main() {
    gl_Position = k;
}
