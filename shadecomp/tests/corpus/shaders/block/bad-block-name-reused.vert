#version 300 es
uniform B {
    vec4 k;
};
uniform B {
    vec4 j;
};
void main() {
    gl_Position = k + j;
}
